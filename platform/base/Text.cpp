/*
 * Strips blanks from both ends of a text without copying; the view it returns points into the
 * caller's text and must not outlive it.
 */
#include "platform/base/Text.h"

namespace tavrin {

std::string_view TrimmedView(std::string_view text, FullWidthBlanks fullWidth) {
    static constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    const bool ideographic = fullWidth == FullWidthBlanks::Trim;
    for (;;) {
        // The cast matters: with a signed char, UTF-8 bytes would be negative and pass as blanks.
        if (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
        else if (ideographic && text.substr(0, 3) == kIdeographicSpace) text.remove_prefix(3);
        else break;
    }
    for (;;) {
        // The size is tested before the subtraction below, which would wrap around on shorter
        // text.
        if (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
        else if (ideographic && text.size() >= 3 && text.substr(text.size() - 3) == kIdeographicSpace)
            text.remove_suffix(3);
        else break;
    }
    return text;
}

std::string TrimText(std::string_view text, FullWidthBlanks fullWidth) {
    return std::string(TrimmedView(text, fullWidth));
}

}  // namespace tavrin
