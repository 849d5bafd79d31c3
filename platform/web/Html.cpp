/*
 * Rewrites text for the place it is going to: HTML, a JavaScript literal, a grid link or a
 * percent-encoded value, and back again from the last. The functions keep no state and return new
 * strings; AjaxLink passes each of its arguments through HtmlEscape.
 */
#include "platform/web/Html.h"

#include <cstdio>

namespace tavrin::web {

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Start of the run not copied yet. For a&b the loop appends a and the entity and sets plain to
    // 2; the tail b follows after the loop.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&#39;"; break;
            // Continues the for loop, not the switch, so an ordinary character stays in the
            // pending run.
            default: continue;
        }
        out.append(text.data() + plain, i - plain);
        out += entity;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
    return out;
}

std::string JsString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a UTF-8 byte would be negative and pass the test
        // for control characters below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':
                // "</script>" inside an inline script would end it.
                out += (i + 1 < text.size() && text[i + 1] == '/') ? "\\u003C" : "<";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // Line and paragraph separators end a JS string literal in old engines.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    // The separator is three UTF-8 bytes long; the loop's own increment skips the
                    // first and this the other two.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string AjaxLink(std::string_view event, std::string_view params, std::string_view text,
                     std::string_view cssClass) {
    std::string out = "<a href=\"javascript:void(0);\" class=\"";
    out += HtmlEscape(cssClass);
    out += "\" data-ev=\"";
    out += HtmlEscape(event);
    out += "\" data-p=\"";
    // An & that joins parameters becomes an entity here; the browser decodes the attribute, so its
    // script reads the original text.
    out += HtmlEscape(params);
    out += "\">";
    out += HtmlEscape(text);
    out += "</a>";
    return out;
}

std::string PercentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: byte 0x2F gives 2, then F. The unsigned loop variable keeps both
            // indexes within 0 to 15.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign, so a cut-off %4 at the end is copied as it
        // is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // After an invalid sequence only the percent sign is copied and the next character is
        // examined afresh: %%41 gives %A.
        out += text[i];
    }
    return out;
}

}  // namespace tavrin::web
