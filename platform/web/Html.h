#pragma once
// Escaping helpers. Any text that a user typed, a file held or a record
// stored must pass through HtmlEscape before it goes into an HTML property
// (a label with html=true, an HTML cell, an HTML frame).
#include <string>
#include <string_view>

namespace tavrin::web {

// & < > " ' become entities.
std::string HtmlEscape(std::string_view text);

// A JavaScript string literal in double quotes: quotes, backslashes, line
// breaks, control characters, U+2028/U+2029 and "</" are escaped, so the
// result is also safe inside an inline <script>.
std::string JsString(std::string_view text);

// A grid link that raises the grid's Ajax event `event` with `params`
// ("ID=15", several joined by '&'): <a class="x-common-font" data-ev=..
// data-p=..>text</a>. `text` is escaped.
std::string AjaxLink(std::string_view event, std::string_view params, std::string_view text,
                     std::string_view cssClass = "x-common-font");

// Percent-encoding of every byte outside A-Z a-z 0-9 - . _ ~ (RFC 3986
// unreserved), as used in filename*=UTF-8''... and cookie values.
std::string PercentEncode(std::string_view text);
// Decodes %XX sequences (invalid ones stay as they are); '+' is kept.
std::string PercentDecode(std::string_view text);

}  // namespace tavrin::web
