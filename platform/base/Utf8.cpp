/*
 * Checks UTF-8 one sequence at a time and replaces what does not fit. RepairUtf8 walks the text by
 * the lengths Utf8SequenceLength returns, where 0 marks a bad byte.
 */
#include "platform/base/Utf8.h"

namespace tavrin {

size_t Utf8SequenceLength(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < s.size() && byte(k) >= lo && byte(k) <= hi;
    };
    // The caller must pass i below s.size(); only the following bytes are checked against the end,
    // so a sequence cut short gives 0.
    unsigned char c = byte(i);
    if (c >= 0x01 && c <= 0x7F) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // Narrowing the second byte shuts out overlong forms after E0 and surrogates after ED.
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;  // NUL, stray continuation byte, overlong or out-of-range lead
}

void RepairUtf8(std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return;
    std::string out(text, 0, i);
    while (i < text.size()) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the bytes ED A0 80 become three replacement characters.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    text = std::move(out);
}

}  // namespace tavrin
