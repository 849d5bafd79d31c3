#pragma once
// Small text helpers shared by every layer.
#include <string>
#include <string_view>

namespace tavrin {

enum class FullWidthBlanks { Trim, Keep };

// Text without blanks at either end: ASCII spaces and control characters,
// and the ideographic space (U+3000) that Chinese input methods type. Text
// that is sent as it is (an SMS) keeps its ideographic spaces, which indent
// a paragraph there.
std::string_view TrimmedView(std::string_view text, FullWidthBlanks fullWidth = FullWidthBlanks::Trim);
// The same as a string of its own.
std::string TrimText(std::string_view text, FullWidthBlanks fullWidth = FullWidthBlanks::Trim);

}  // namespace tavrin
