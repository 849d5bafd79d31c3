/*
 * Appends strings and floating-point numbers as JSON text to a buffer the caller owns. JsonOut's
 * keys and strings go through AppendJsonString, which quotes and escapes them so that the result
 * may also sit inside an HTML script block. Double places its separator with Sep first, as the
 * other value writers do.
 */
#include "platform/web/internal/Json.h"

#include <charconv>
#include <cmath>

namespace tavrin::web::detail {

namespace {
// Bytes that need more than copying: '"', '\\', control characters, the '/'
// of "</" and the first byte of U+2028/U+2029.
inline bool Special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '/' || c == 0xE2; }
}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    size_t plain = 0;  // start of the run copied in one go
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!Special(c)) continue;
        const char* escape = nullptr;
        char buf[8];
        size_t skip = 0;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            case '/':
                // "</script>" must not appear when the JSON sits in a page.
                if (i > 0 && text[i - 1] == '<') escape = "\\/";
                break;
            case 0xE2:
                // The two separators are E2 80 A8 and E2 80 A9, so dropping the last bit of the
                // third byte matches both. Other characters starting with E2 stay in the plain
                // run.
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                    escape = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    skip = 2;
                }
                break;
            default:
                buf[0] = '\\';
                buf[1] = 'u';
                buf[2] = '0';
                buf[3] = '0';
                buf[4] = hex[c >> 4];
                buf[5] = hex[c & 15];
                buf[6] = '\0';
                escape = buf;
        }
        if (!escape) continue;
        out.append(text.data() + plain, i - plain);
        out += escape;
        i += skip;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

JsonOut& JsonOut::Double(double v) {
    Sep();
    // JSON has no NaN or infinity; null keeps the document parseable.
    if (!std::isfinite(v)) {
        out_ += "null";
        return *this;
    }
    char buf[32];
    // to_chars writes the shortest text that reads back as the same double, whatever the locale.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, ec == std::errc() ? end : buf);
    return *this;
}

}  // namespace tavrin::web::detail
