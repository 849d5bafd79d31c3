#pragma once
// UTF-8 checks: a workbook, a gateway reply or a typed keyword may carry
// bytes (or character references such as "&#xD800;") that are no
// character, and such text must never reach a page or another workbook.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one (NUL,
// a stray continuation byte, an overlong form, a surrogate, past U+10FFFF).
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Replaces every byte that starts no valid sequence by U+FFFD, in place;
// valid text is left as it is without a copy.
void RepairUtf8(std::string& text);

}  // namespace tavrin
