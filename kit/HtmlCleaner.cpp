/*
 * Rebuilds HTML from lists of permitted elements, attributes and style properties, writing a new
 * string instead of editing the given one. CheckCost first scans the raw text against the limits,
 * and only input that passes is parsed by gumbo as the content of a body element. WriteTree then
 * walks the tree and asks TreatmentOf about elements and AttributeAllowed about attributes, which
 * in turn relies on CleanStyle and SafeUrl. DestroyFlat must come after WriteTree, because it
 * takes the tree's structure apart. Content that CleanHtml refuses can still be shown through
 * PlainText. The functions share no changing state; results travel through return values and the
 * output string.
 */
#include "kit/HtmlCleaner.h"

#include "platform/base/Text.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavrin::kit {

namespace {

// ---- small text helpers -----------------------------------------------------------------

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast matters for UTF-8: a byte above 127 is negative where char is signed, and tolower
    // is undefined for that. One byte gives one byte, so offsets in the result also fit the
    // source, which ValueAllowed relies on.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Markup's blanks are ASCII: an ideographic space is part of a value.
std::string_view Trim(std::string_view s) { return TrimmedView(s, FullWidthBlanks::Keep); }

// The colon belongs to a tag name such as Word's o:p. ValueAllowed excludes it again when it reads
// words in a style.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

template <class Set>
bool OneOf(std::string_view value, const Set& set) {
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}
// A braced list cannot be deduced by the template above, so calls that spell out their values in
// place need this overload.
bool OneOf(std::string_view value, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Quotes are escaped only inside attribute values, where they could end the value; in text they
// stay as they are. NUL bytes are left out.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\'': out += attribute ? "&#39;" : "'"; break;
            default:
                // U+00A0 as the entity editors write.
                if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
                    out += "&nbsp;";
                    // U+00A0 takes two bytes in UTF-8, C2 A0. The second one is skipped here, or
                    // it would be written alone as a broken character.
                    ++i;
                } else if (c != '\0') {
                    out += c;
                }
        }
    }
}

// ---- the cost check before parsing --------------------------------------------------------

constexpr std::string_view kVoidTags[] = {"area",  "base", "br",   "col",   "embed",  "hr",      "img",  "input",
                                          "link",  "meta", "param", "source", "track", "wbr", "keygen", "basefont"};
// Their content is text up to their own end tag.
constexpr std::string_view kRawTextTags[] = {"script", "style",   "textarea", "title",    "xmp",
                                             "iframe", "noembed", "noframes", "noscript", "plaintext"};
// A start tag of one of these closes an open one of the same name on top,
// whatever the context (outside a table a cell's tag is ignored, which
// only makes the count higher).
constexpr std::string_view kSiblingTags[] = {"p", "li", "dd", "dt", "tr", "td", "th", "option", "thead", "tbody",
                                             "tfoot"};

// Counts the tags of `html` and follows their nesting the way a parser at
// worst would: an end tag closes only the element on top, so the depth
// found is never below the parsed tree's. Stops as soon as a limit is
// passed.
HtmlCleanStatus CheckCost(std::string_view html, const HtmlCleanLimits& limits) {
    // Tested before anything else, so oversized input costs no scan at all.
    if (html.size() > limits.maxBytes) return HtmlCleanStatus::TooLarge;
    std::vector<std::string> open;
    size_t tags = 0;
    size_t i = 0;
    const size_t n = html.size();
    // Without the marker the rest of the input is skipped: i becomes n, the next search for a tag
    // finds nothing and the loop ends.
    auto skipPast = [&](std::string_view marker) {
        const size_t at = html.find(marker, i);
        i = at == std::string_view::npos ? n : at + marker.size();
    };
    while ((i = html.find('<', i)) != std::string_view::npos) {
        ++i;
        // i stands on the exclamation mark, so the search for the end may use the opening dashes
        // themselves. A comment that closes at once is therefore skipped correctly.
        if (html.substr(i, 3) == "!--") {
            skipPast("-->");
            continue;
        }
        if (i < n && (html[i] == '!' || html[i] == '?')) {
            skipPast(">");
            continue;
        }
        const bool closing = i < n && html[i] == '/';
        if (closing) ++i;
        const size_t nameStart = i;
        // A less-than sign that no letter follows opens no tag, as in "a < b"; it is not counted
        // and the search goes on behind it.
        if (i >= n || !std::isalpha(static_cast<unsigned char>(html[i]))) continue;  // text
        while (i < n && IsNameChar(html[i])) ++i;
        const std::string name = Lower(html.substr(nameStart, i - nameStart));
        // The rest of the tag, quoted values included.
        char quote = 0;
        for (; i < n; ++i) {
            if (quote) {
                if (html[i] == quote) quote = 0;
            } else if (html[i] == '"' || html[i] == '\'') {
                quote = html[i];
            } else if (html[i] == '>') {
                break;
            }
        }
        // Start and end tags both count, comments and declarations do not. Exactly maxTags tags
        // are still accepted.
        if (++tags > limits.maxTags) return HtmlCleanStatus::TooLarge;
        if (closing) {
            // An end tag that does not match the top is ignored. With b opened, i opened, b
            // closed, i closed, the third tag does nothing and the fourth removes i, so b stays on
            // the stack and the depth is counted as 1 instead of 0.
            if (!open.empty() && open.back() == name) open.pop_back();
            continue;
        }
        // Nothing can close plaintext: all that follows is text, so there are no more tags to
        // count.
        if (name == "plaintext") break;
        if (OneOf(name, kRawTextTags)) {
            // Up to "</name", in any letter case.
            const std::string lower = "</" + name;
            // Tags written inside such content are text and must not be counted. The search stops
            // on the end tag itself, which the main loop then counts; it pops nothing, since raw
            // text elements are not pushed.
            size_t at = i;
            while ((at = html.find("</", at)) != std::string_view::npos &&
                   Lower(html.substr(at, lower.size())) != lower)
                at += 2;
            i = at == std::string_view::npos ? n : at;
            continue;
        }
        // Void elements hold no children, so they add to the tag count but not to the depth.
        if (OneOf(name, kVoidTags)) continue;
        // The new element takes the place of the one it closes. A list of a thousand li tags
        // without end tags thus stays one level deep instead of reaching a thousand.
        if (!open.empty() && open.back() == name && OneOf(name, kSiblingTags)) continue;
        open.push_back(name);
        // A depth equal to maxDepth passes; the first level beyond it ends the scan.
        if (open.size() > static_cast<size_t>(limits.maxDepth)) return HtmlCleanStatus::TooDeep;
    }
    return HtmlCleanStatus::Clean;
}

// ---- URLs -------------------------------------------------------------------------------

enum class UrlUse { Link, Picture };

// Whether a URL may stand in a link (http, https, mail, phone, this site)
// or as a picture (this site, or a picture's data: URL). Browsers ignore
// control characters and spaces in a scheme, and take "/\" as "//".
bool SafeUrl(std::string_view raw, UrlUse use) {
    // The decision is made on a copy without blanks and control characters, so a scheme split by a
    // tab is judged as the browser will read it: "java", tab, "script:" counts as "javascript:".
    // The caller still writes the value as it was given.
    std::string url;
    for (char c : raw)
        if (static_cast<unsigned char>(c) > ' ') url += c;
    if (url.empty()) return false;
    const size_t colon = url.find(':');
    const size_t stop = url.find_first_of("/?#\\");
    // A colon ends a scheme only if it comes before the first slash, question mark, hash or
    // backslash. "mailto:x" has the scheme mailto, while "a/b:c" is a path on this site.
    if (colon != std::string::npos && (stop == std::string::npos || colon < stop)) {
        const std::string scheme = Lower(std::string_view(url).substr(0, colon));
        if (use == UrlUse::Link)
            return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
        // The semicolon is part of the match, so the type must be complete: "data:image/svg+xml;"
        // matches none of these. A picture with any other scheme, http included, is refused.
        const std::string lower = Lower(url);
        for (std::string_view type : {"data:image/png;", "data:image/jpeg;", "data:image/gif;", "data:image/webp;",
                                      "data:image/bmp;"})
            if (lower.rfind(type, 0) == 0) return true;
        return false;
    }
    // Without a scheme a link may go anywhere, including another host written as "//host";
    // pictures are held to this site below.
    if (use == UrlUse::Link) return true;
    // Another host without a scheme: //host, /\host, \\host.
    const bool otherHost = url.size() >= 2 && (url[0] == '/' || url[0] == '\\') && (url[1] == '/' || url[1] == '\\');
    return !otherHost;
}

// ---- styles ----------------------------------------------------------------------------

// What a property's lengths may be, in CSS pixels.
enum class Lengths { None, Size, Space, Font, Signed, Thin };

// One row of the table below. The kind of length applies to each number in the property's value
// outside functions, strings and # colours.
struct Property {
    std::string_view name;
    Lengths lengths;
};

constexpr double kMaxSize = 1920;  // a screen's width
constexpr double kMaxSpace = 200;
constexpr double kMaxFont = 200;
constexpr double kMaxThin = 50;

// A property without a row is dropped by CleanStyle. Names must be in lower case, because they are
// compared after Lower. The position, top, left and z-index properties have no row, so content
// cannot use them to leave its place on the page, and the font shorthand has none either.
constexpr Property kProperties[] = {
    {"color", Lengths::None},
    {"background-color", Lengths::None},
    {"background", Lengths::Thin},
    {"background-image", Lengths::None},
    {"background-repeat", Lengths::None},
    {"background-position", Lengths::Space},
    {"font-family", Lengths::None},
    {"font-size", Lengths::Font},
    {"font-weight", Lengths::None},
    {"font-style", Lengths::None},
    {"font-variant", Lengths::None},
    {"text-decoration", Lengths::None},
    {"text-decoration-line", Lengths::None},
    {"text-decoration-color", Lengths::None},
    {"text-decoration-style", Lengths::None},
    {"text-transform", Lengths::None},
    {"text-align", Lengths::None},
    {"text-indent", Lengths::Signed},
    {"letter-spacing", Lengths::Signed},
    {"word-spacing", Lengths::Signed},
    {"line-height", Lengths::Space},
    {"vertical-align", Lengths::Signed},
    {"white-space", Lengths::None},
    {"word-break", Lengths::None},
    {"overflow-wrap", Lengths::None},
    {"word-wrap", Lengths::None},
    {"direction", Lengths::None},
    {"display", Lengths::None},
    {"float", Lengths::None},
    {"clear", Lengths::None},
    {"list-style-type", Lengths::None},
    {"list-style-position", Lengths::None},
    {"width", Lengths::Size},
    {"height", Lengths::Size},
    {"min-width", Lengths::Size},
    {"min-height", Lengths::Size},
    {"max-width", Lengths::Size},
    {"max-height", Lengths::Size},
    {"margin", Lengths::Space},
    {"margin-top", Lengths::Space},
    {"margin-right", Lengths::Space},
    {"margin-bottom", Lengths::Space},
    {"margin-left", Lengths::Space},
    {"padding", Lengths::Space},
    {"padding-top", Lengths::Space},
    {"padding-right", Lengths::Space},
    {"padding-bottom", Lengths::Space},
    {"padding-left", Lengths::Space},
    {"border", Lengths::Thin},
    {"border-top", Lengths::Thin},
    {"border-right", Lengths::Thin},
    {"border-bottom", Lengths::Thin},
    {"border-left", Lengths::Thin},
    {"border-width", Lengths::Thin},
    {"border-style", Lengths::None},
    {"border-color", Lengths::None},
    {"border-top-color", Lengths::None},
    {"border-right-color", Lengths::None},
    {"border-bottom-color", Lengths::None},
    {"border-left-color", Lengths::None},
    {"border-top-style", Lengths::None},
    {"border-right-style", Lengths::None},
    {"border-bottom-style", Lengths::None},
    {"border-left-style", Lengths::None},
    {"border-top-width", Lengths::Thin},
    {"border-right-width", Lengths::Thin},
    {"border-bottom-width", Lengths::Thin},
    {"border-left-width", Lengths::Thin},
    {"border-radius", Lengths::Thin},
    {"border-collapse", Lengths::None},
    {"border-spacing", Lengths::Thin},
    {"table-layout", Lengths::None},
    {"caption-side", Lengths::None},
    {"empty-cells", Lengths::None},
    {"box-sizing", Lengths::None},
};

// The result points into the constant table and stays valid; null means the property is not
// permitted.
const Property* FindProperty(std::string_view name) {
    for (const Property& p : kProperties)
        if (p.name == name) return &p;
    return nullptr;
}

// A length in CSS pixels; false for a unit that is not allowed (viewport
// units, anything unknown).
bool ToPixels(double number, std::string_view unit, double& px) {
    struct Unit {
        std::string_view name;
        double px;
    };
    // CSS counts 96 pixels to the inch, so 12pt gives 12 * 4 / 3 = 16 pixels. Units that depend on
    // a font are estimated: em and rem as 16 pixels, ex and ch as 8. The empty unit lets bare
    // numbers through as pixels, such as the 1.5 of a line-height.
    static constexpr Unit kUnits[] = {{"", 1},    {"px", 1},      {"pt", 4.0 / 3}, {"pc", 16},   {"em", 16},
                                      {"rem", 16}, {"ex", 8},      {"ch", 8},       {"cm", 37.8}, {"mm", 3.78},
                                      {"in", 96},  {"q", 0.945}};
    for (const Unit& u : kUnits)
        if (u.name == unit) {
            px = number * u.px;
            return true;
        }
    return false;
}

bool LengthAllowed(Lengths kind, double number, std::string_view unit) {
    // Percentages are handled first because they have no size in pixels. The limit is the same for
    // the unsigned kinds, so a line-height of 150% is refused although 1.5 passes.
    if (unit == "%") {
        if (kind == Lengths::Signed) return number >= -100 && number <= 100;
        return number >= 0 && number <= 100;
    }
    double px = 0;
    if (!ToPixels(number, unit, px)) return false;
    // Both ends are included: a width of 20in is 1920 pixels and passes, 21in is 2016 and fails. A
    // margin of -5px fails because Space starts at 0, while a text-indent of -5px passes as
    // Signed.
    switch (kind) {
        case Lengths::None: return true;  // numbers in colours and weights
        case Lengths::Size: return px >= 0 && px <= kMaxSize;
        case Lengths::Space: return px >= 0 && px <= kMaxSpace;
        case Lengths::Font: return px >= 0 && px <= kMaxFont;
        case Lengths::Signed: return px >= -kMaxSpace && px <= kMaxSpace;
        case Lengths::Thin: return px >= 0 && px <= kMaxThin;
    }
    return false;
}

// The functions a value may call; url() only to this site.
bool FunctionAllowed(std::string_view name, std::string_view argument) {
    // One pair of matching quotes is taken off before the address is judged. A data: picture does
    // not get this far from a style: its semicolon has already made ValueAllowed refuse the value.
    if (name == "url") {
        argument = Trim(argument);
        if (argument.size() >= 2 && (argument.front() == '"' || argument.front() == '\'') &&
            argument.back() == argument.front())
            argument = argument.substr(1, argument.size() - 2);
        return SafeUrl(argument, UrlUse::Picture);
    }
    if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return false;
    // No letters and no parentheses, so a colour function cannot contain another call such as var
    // or calc.
    return std::all_of(argument.begin(), argument.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == ',' || c == '.' || c == '%' ||
               c == '/' || c == '-' || c == '+';
    });
}

// Checks every number, function and string of one declaration's value.
bool ValueAllowed(const Property& property, std::string_view value) {
    if (value.empty()) return false;
    // Escapes, comments and anything that ends the declaration or the tag.
    if (value.find_first_of("\\<>{};@") != std::string_view::npos || value.find("/*") != std::string_view::npos)
        return false;
    // Names and units are compared in lower case. The copy has the same length as value, so an
    // index found in one is used in the other below.
    const std::string lower = Lower(value);
    // Searched in the whole value, quoted strings included.
    if (lower.find("expression") != std::string::npos || lower.find("javascript") != std::string::npos) return false;
    const size_t n = lower.size();
    // The loop has no step of its own: each branch has to move i forward or return, otherwise it
    // would not end.
    for (size_t i = 0; i < n;) {
        const char c = lower[i];
        if (c == '"' || c == '\'') {
            // The content of a string is skipped, so digits in a quoted font name are not taken
            // for lengths. A string without its end refuses the whole value.
            const size_t end = lower.find(c, i + 1);
            if (end == std::string::npos) return false;
            i = end + 1;
        } else if (c == '#') {
            // The hash and what follows are passed as one piece; the digits of a colour such as
            // #336699 would otherwise be checked as a number of pixels.
            ++i;
            while (i < n && std::isalnum(static_cast<unsigned char>(lower[i]))) ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
                   (c == '-' && i + 1 < n && std::isalpha(static_cast<unsigned char>(lower[i + 1])))) {
            // A word is read to its end, digits and hyphens included, so the 2 in a name like
            // "h2-font" is not checked as a length. Words that call nothing are accepted as they
            // are.
            const size_t start = i;
            while (i < n && (IsNameChar(lower[i]) && lower[i] != ':')) ++i;
            if (i < n && lower[i] == '(') {
                const size_t close = lower.find(')', i);
                if (close == std::string::npos) return false;
                const std::string_view name = std::string_view(lower).substr(start, i - start);
                // The argument as written (a URL keeps its letter case).
                if (!FunctionAllowed(name, value.substr(i + 1, close - i - 1))) return false;
                // A colour's numbers are no lengths.
                i = close + 1;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
                   ((c == '-' || c == '+') && i + 1 < n &&
                    (std::isdigit(static_cast<unsigned char>(lower[i + 1])) || lower[i + 1] == '.'))) {
            char* end = nullptr;
            // strtod needs a terminated string, which lower is and the view value need not be. For
            // "1.5em" it returns 1.5 and stops at the e, because no exponent digits follow; the
            // unit is then "em" and the length 24 pixels.
            const double number = std::strtod(lower.c_str() + i, &end);
            size_t j = static_cast<size_t>(end - lower.c_str());
            // A lone dot looks like the start of a number but strtod reads nothing from it.
            // Without this test i would stay where it is and the loop would run forever.
            if (j == i) return false;
            const size_t unitStart = j;
            while (j < n && (std::isalpha(static_cast<unsigned char>(lower[j])) || lower[j] == '%')) ++j;
            const std::string_view unit = std::string_view(lower).substr(unitStart, j - unitStart);
            // One bad number refuses the whole value: "0 10px 300px" as a margin fails because of
            // its last part, which is over 200.
            if (!LengthAllowed(property.lengths, number, unit)) return false;
            i = j;
        } else {
            // Blanks, commas, slashes, the mark before "important" and the bytes of non-ASCII font
            // names pass without a check.
            ++i;
        }
    }
    return true;
}

// ---- elements and attributes ------------------------------------------------------------

enum class Treatment { Keep, Unwrap, Drop };

// An element in neither this list nor the next, such as section or form, is unwrapped: its tags go
// and its content is still visited.
constexpr std::string_view kKeptTags[] = {
    "a",     "abbr",  "address", "b",   "bdi",  "bdo",    "big",    "blockquote", "br",    "caption", "center",
    "cite",  "code",  "col",     "colgroup", "dd", "del", "dfn",    "div",        "dl",    "dt",      "em",
    "figcaption", "figure", "font", "h1", "h2", "h3",     "h4",     "h5",         "h6",    "hr",      "i",
    "img",   "ins",   "kbd",     "li",  "mark", "ol",     "p",      "pre",        "q",     "s",       "samp",
    "small", "span",  "strike",  "strong", "sub", "sup",  "table",  "tbody",      "td",    "tfoot",   "th",
    "thead", "tr",    "tt",      "u",   "ul",   "var",    "wbr"};
// Gone with everything inside them.
constexpr std::string_view kDroppedTags[] = {
    "script", "style",  "template", "iframe", "frame",  "frameset", "object",   "embed",  "applet",
    "noscript", "noembed", "noframes", "textarea", "select", "option", "optgroup", "datalist", "title",
    "head",   "meta",   "link",     "base",   "svg",    "math",     "input",    "button", "canvas",
    "audio",  "video",  "source",   "track",  "map",    "area",     "param"};

Treatment TreatmentOf(const GumboElement& element, std::string_view name) {
    // The namespace is tested before the name, because an element inside svg can carry the same
    // name as an HTML one, for example a or title.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return Treatment::Drop;  // svg, math
    if (element.tag == GUMBO_TAG_UNKNOWN) {
        // Word's <xml> islands go; its <o:p> and other unknown names keep their text.
        const GumboStringPiece& original = element.original_tag;
        // gumbo gives unknown elements an empty normalized name, so the tag as written in the
        // source has to be examined. An element inserted by the parser has no source text, hence
        // the test for null.
        const std::string_view tag(original.data ? original.data : "", original.length);
        return Lower(tag).rfind("<xml", 0) == 0 ? Treatment::Drop : Treatment::Unwrap;
    }
    if (OneOf(name, kDroppedTags)) return Treatment::Drop;
    if (OneOf(name, kKeptTags)) return Treatment::Keep;
    return Treatment::Unwrap;
}

bool IsVoid(std::string_view name) { return OneOf(name, kVoidTags); }

bool AllDigits(std::string_view s) {
    // At most six digits keep the number below 1000000, so the atoi calls that follow cannot
    // overflow. Signs, blanks and decimal points are refused, and so is an empty string.
    return !s.empty() && s.size() <= 6 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// width="600", height="40%" and the like, within a screen.
bool SizeAttributeAllowed(std::string_view value) {
    value = Trim(value);
    // atoi stops at the percent sign, so "40%" is compared as 40. The digits are checked without
    // the sign.
    if (!value.empty() && value.back() == '%') return AllDigits(value.substr(0, value.size() - 1)) &&
                                                       std::atoi(std::string(value).c_str()) <= 100;
    // "600px" is checked as 600, but the caller writes the attribute with its unit. The value "px"
    // alone is not shortened and fails the digit test.
    if (value.size() > 2 && value.substr(value.size() - 2) == "px") value.remove_suffix(2);
    return AllDigits(value) && std::atoi(std::string(value).c_str()) <= kMaxSize;
}

bool SmallNumber(std::string_view value, int max) {
    value = Trim(value);
    return AllDigits(value) && std::atoi(std::string(value).c_str()) <= max;
}

bool ColorAllowed(std::string_view value) {
    value = Trim(value);
    // Only the length and the characters are checked, not whether the colour exists.
    if (value.empty() || value.size() > 32) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '(' || c == ')' || c == ',' ||
               c == ' ' || c == '.' || c == '%';
    });
}

// The value to write for an attribute of an element, or false to leave it out.
bool AttributeAllowed(std::string_view tag, std::string_view name, std::string_view value, std::string& out) {
    // Set first, since most attributes are written unchanged; only style replaces it. When the
    // result is false the caller does not use out.
    out = std::string(value);
    if (name == "style") {
        out = CleanStyle(value);
        return !out.empty();
    }
    // The tests down to valign apply to every kept element; after them each element has its own
    // list. Names that appear in neither, such as class, id and the event handlers, end in false.
    if (name == "title" || name == "lang") return true;
    if (name == "dir") return OneOf(Lower(Trim(value)), {"ltr", "rtl", "auto"});
    if (name == "align")
        return OneOf(Lower(Trim(value)), {"left", "right", "center", "justify", "middle"});
    if (name == "valign")
        return OneOf(Lower(Trim(value)), {"top", "middle", "bottom", "baseline"});
    if (tag == "a") return name == "href" && SafeUrl(value, UrlUse::Link);
    if (tag == "img") {
        if (name == "src") return SafeUrl(value, UrlUse::Picture);
        if (name == "alt") return true;
        if (name == "width" || name == "height") return SizeAttributeAllowed(value);
        return name == "border" && SmallNumber(value, 20);
    }
    if (tag == "table" || tag == "td" || tag == "th" || tag == "col" || tag == "colgroup" || tag == "tr") {
        if (name == "width" || name == "height") return SizeAttributeAllowed(value);
        if (name == "border" || name == "cellpadding" || name == "cellspacing") return SmallNumber(value, 20);
        if (name == "colspan" || name == "rowspan" || name == "span") return SmallNumber(value, 1000);
        if (name == "bgcolor") return ColorAllowed(value);
        return name == "scope" && tag == "th";
    }
    if (tag == "ol") {
        if (name == "start") return SmallNumber(value, 100000);
        // The letter case is kept here, unlike for ul: "a" and "A" are different numberings.
        return name == "type" && OneOf(Trim(value), {"1", "a", "A", "i", "I"});
    }
    if (tag == "ul") return name == "type" && OneOf(Lower(Trim(value)), {"disc", "circle", "square"});
    if (tag == "font") {
        if (name == "color") return ColorAllowed(value);
        if (name == "size") return SmallNumber(value, 7);
        return name == "face" && value.find_first_of("<>\"'\\;{}()") == std::string_view::npos;
    }
    return false;
}

void WriteStartTag(std::string& out, std::string_view name, const GumboElement& element) {
    out += '<';
    out += name;
    bool link = false;
    std::string value;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        // Attributes keep their source order. Each accepted value is escaped and put in double
        // quotes, whatever quotes the source used, so it cannot end its attribute early.
        const std::string attribute = Lower(a->name);
        if (!AttributeAllowed(name, attribute, a->value, value)) continue;
        // Set only when the address was accepted. A link whose href was refused keeps its text and
        // its a element but gets no target. AttributeAllowed refuses target and rel from the
        // source, so the pair written below appears once.
        if (name == "a" && attribute == "href") link = true;
        out += ' ';
        out += attribute;
        out += "=\"";
        AppendEscaped(out, value, true);
        out += '"';
    }
    // A link opens outside the application.
    if (link) out += " target=\"_blank\" rel=\"noopener noreferrer\"";
    out += '>';
}

bool HasAllowedSource(const GumboElement& element) {
    // gumbo returns null when there is no src. WriteTree then leaves the picture out altogether
    // instead of writing an img that shows nothing.
    const GumboAttribute* src = gumbo_get_attribute(&element.attributes, "src");
    return src && SafeUrl(src->value, UrlUse::Picture);
}

const GumboVector* ChildrenOf(const GumboNode& node) {
    // The node's data is a union, so its type must be tested before a member is read. Text,
    // comments and other leaves give null.
    if (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE) return &node.v.element.children;
    if (node.type == GUMBO_NODE_DOCUMENT) return &node.v.document.children;
    return nullptr;
}

// Writes the children of `root`, walking with a stack of its own.
void WriteTree(std::string& out, const GumboNode& root, int maxDepth) {
    // One open element whose children are being written. The stack replaces recursion, so nesting
    // in the tree does not use up the call stack. closeTag refers to gumbo's constant tag names
    // and needs no copy.
    struct Frame {
        const GumboVector* children;
        unsigned next;
        std::string_view closeTag;  // "" when the element was unwrapped
    };
    std::vector<Frame> stack;
    stack.push_back({ChildrenOf(root), 0, {}});
    // Counts kept elements that are open, not unwrapped ones. With maxDepth 1, a div holding a b
    // holding "x" gives the div around plain "x": the div raises the count to 1, so the b is
    // unwrapped.
    int keptDepth = 0;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.children->length) {
            if (!top.closeTag.empty()) {
                out += "</";
                out += top.closeTag;
                out += '>';
                --keptDepth;
            }
            stack.pop_back();
            continue;
        }
        // The position is moved on before the child is handled. The push_back at the end of the
        // loop may move the frames in memory, after which top must not be used.
        const auto& node = *static_cast<const GumboNode*>(top.children->data[top.next++]);
        if (node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE) {
            AppendEscaped(out, node.v.text.text, false);
            continue;
        }
        if (node.type != GUMBO_NODE_ELEMENT) continue;  // comments, CDATA, templates
        const GumboElement& element = node.v.element;
        const std::string_view name = gumbo_normalized_tagname(element.tag);
        Treatment treatment = TreatmentOf(element, name);
        // No frame is pushed, so nothing below this element is visited or written.
        if (treatment == Treatment::Drop) continue;
        if (name == "img" && !HasAllowedSource(element)) continue;
        // Deeper than allowed: the text stays, the elements go.
        if (treatment == Treatment::Keep && keptDepth >= maxDepth) treatment = Treatment::Unwrap;
        std::string_view closeTag;
        if (treatment == Treatment::Keep) {
            WriteStartTag(out, name, element);
            // A void element gets no end tag and no frame, and it does not change keptDepth.
            if (IsVoid(name)) continue;
            closeTag = name;
            ++keptDepth;
            // The parser dropped a newline right after <pre>; it is written again.
            if (name == "pre" && element.children.length > 0) {
                // If the source had two newlines after the tag, the tree holds one. Written as it
                // is, that one would be dropped at the next parse; with the extra newline both are
                // there again and the text survives repeated cleaning.
                const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
                if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                    first->v.text.text[0] == '\n')
                    out += '\n';
            }
        }
        stack.push_back({&element.children, 0, closeTag});
    }
}

// gumbo frees its tree by recursion; the tree is first made flat (every
// node a child of the document) so that freeing never goes deeper than two.
void DestroyFlat(const GumboOptions& options, GumboOutput* output) {
    GumboNode* document = output->document;
    std::vector<GumboNode*> all;
    // The document itself goes only into pending, not into all, because it becomes the parent of
    // everything in all.
    std::vector<GumboNode*> pending(1, document);
    while (!pending.empty()) {
        GumboNode* node = pending.back();
        pending.pop_back();
        auto* children = const_cast<GumboVector*>(ChildrenOf(*node));
        if (!children) continue;
        for (unsigned i = 0; i < children->length; ++i) {
            auto* child = static_cast<GumboNode*>(children->data[i]);
            all.push_back(child);
            pending.push_back(child);
        }
        // The child is now listed in all and must not be reachable from its old parent too, or it
        // would be freed twice. The emptied array itself still belongs to the node and is freed
        // with it.
        if (node != document) children->length = 0;
    }
    GumboVector& top = document->v.document.children;
    // malloc matches the default allocator of gumbo, which will free this array. At least one
    // entry is requested because malloc(0) may return null, which would look like a failure.
    auto* data = static_cast<void**>(std::malloc(sizeof(void*) * std::max<size_t>(all.size(), 1)));
    if (!data) {
        gumbo_destroy_output(&options, output);  // no memory: as gumbo would
        return;
    }
    std::copy(all.begin(), all.end(), data);
    // Frees the document's old pointer array, not the nodes in it: these were copied into data
    // above.
    std::free(top.data);
    top.data = data;
    top.length = static_cast<unsigned>(all.size());
    top.capacity = static_cast<unsigned>(std::max<size_t>(all.size(), 1));
    gumbo_destroy_output(&options, output);
}

// The text of markup: tags left out, the rest escaped.
std::string PlainText(std::string_view html) {
    std::string text;
    bool inTag = false;
    // A greater-than sign outside a tag is ordinary text and is kept. After a less-than sign
    // everything is left out until the next greater-than sign, or to the end if there is none.
    for (char c : html) {
        if (c == '<') inTag = true;
        else if (c == '>' && inTag) inTag = false;
        else if (!inTag) text += c;
    }
    std::string out = "<p>";
    AppendEscaped(out, text, false);
    out += "</p>";
    return out;
}

}  // namespace

std::string CleanStyle(std::string_view style) {
    std::string out;
    size_t start = 0;
    char quote = 0;
    int parens = 0;
    // Runs one step past the end, where a semicolon is supplied, so the last declaration is
    // handled like the others even without its own.
    for (size_t i = 0; i <= style.size(); ++i) {
        const char c = i < style.size() ? style[i] : ';';
        if (quote) {
            if (c == quote) quote = 0;
            // At the supplied semicolon an open string no longer holds the declaration back; it is
            // cut here like any other and goes through the checks below.
            if (i < style.size()) continue;
        } else if (c == '"' || c == '\'') {
            quote = c;
            continue;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')') {
            --parens;
        }
        // A semicolon within parentheses does not split: a url with a data: picture stays one
        // declaration and is refused as a whole, instead of leaving its tail to be read as a new
        // declaration.
        if (c != ';' || (parens > 0 && i < style.size())) continue;
        const std::string_view declaration = style.substr(start, i - start);
        // The state is reset before the checks, so a declaration that is refused does not affect
        // the next one.
        start = i + 1;
        parens = 0;
        quote = 0;
        // The first colon separates name and value; later ones, as in an address, remain in the
        // value.
        const size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = Lower(Trim(declaration.substr(0, colon)));
        const std::string_view value = Trim(declaration.substr(colon + 1));
        const Property* property = FindProperty(name);
        // A refused declaration is dropped alone. "COLOR:red;position:fixed;width:9999px" gives
        // "color: red;": position has no row in the table and 9999 is above 1920.
        if (!property || !ValueAllowed(*property, value)) continue;
        if (!out.empty()) out += ' ';
        out += name;
        out += ": ";
        out += value;
        out += ';';
    }
    return out;
}

HtmlCleanResult CleanHtml(std::string_view html, const HtmlCleanLimits& limits) {
    HtmlCleanResult result;
    result.status = CheckCost(html, limits);
    // On refusal html stays empty, so callers must look at status before they use it.
    if (result.status != HtmlCleanStatus::Clean) return result;
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;  // errors are not looked at: not even recorded
    // The tree keeps pointers into html for the original tags, so the text must stay alive until
    // the tree is destroyed.
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) {
        result.status = HtmlCleanStatus::TooLarge;
        return result;
    }
    result.html.reserve(html.size());
    // Only the children of root are written, since root is the html element that gumbo puts around
    // a fragment. The text is copied into result.html, which therefore outlives the tree.
    WriteTree(result.html, *output->root, limits.maxDepth);
    DestroyFlat(options, output);
    return result;
}

std::string CleanHtmlForDisplay(std::string_view html) {
    HtmlCleanResult result = CleanHtml(html);
    // html is a member of a local object, which a plain return would copy; the move avoids that.
    if (result.status == HtmlCleanStatus::Clean) return std::move(result.html);
    // Refused content is shown as text, not as an error. Only the part up to maxBytes is used, so
    // the fallback's work stays limited as well.
    return PlainText(html.substr(0, HtmlCleanLimits{}.maxBytes));
}

// The message tells the user why the content cannot be saved; it is empty for Clean.
std::string HtmlCleanRefusal(HtmlCleanStatus status) {
    switch (status) {
        case HtmlCleanStatus::Clean: return {};
        case HtmlCleanStatus::TooLarge: return "内容过大，不能保存！请删减内容，图片请作为文件插入。";
        case HtmlCleanStatus::TooDeep: return "内容的格式嵌套过深，不能保存！";
    }
    return {};
}

}  // namespace tavrin::kit
