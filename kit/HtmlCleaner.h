#pragma once
// The server's cleaner of HTML that users write (article bodies,
// comments). The text is parsed as a browser would (gumbo, an HTML5
// parser) and written out again keeping only an allow-list: formatting
// elements, a few attributes, links to http(s), mail and phone, pictures of
// this site and inline styles that stay in the text's flow (no position,
// z-index, negative margins, viewport units, sizes beyond a screen, nor
// url() to another host). Scripts, frames, forms, comments, classes and
// ids go. The walk is iterative, and a text that is too large or nested
// too deeply is refused before it is parsed.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::kit {

struct HtmlCleanLimits {
    size_t maxBytes = 4u << 20;  // of the text as written
    size_t maxTags = 250000;     // start and end tags
    int maxDepth = 256;          // nesting of elements
};

enum class HtmlCleanStatus { Clean, TooLarge, TooDeep };

struct HtmlCleanResult {
    HtmlCleanStatus status = HtmlCleanStatus::Clean;
    std::string html;  // the cleaned text; empty unless Clean
};

HtmlCleanResult CleanHtml(std::string_view html, const HtmlCleanLimits& limits = {});

// For showing a stored text: the cleaned HTML, or when the text is over
// the limits its plain text, escaped.
std::string CleanHtmlForDisplay(std::string_view html);

// One style attribute's declarations that pass the allow-list, written as
// "name: value;" separated by spaces; "" when none passes.
std::string CleanStyle(std::string_view style);

// The message that tells a user why a text was refused ("" for Clean).
std::string HtmlCleanRefusal(HtmlCleanStatus status);

}  // namespace tavrin::kit
