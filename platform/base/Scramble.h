#pragma once
// Scrambled form of short secrets (database password in config.ini, password
// of a sign-in link): upper-case hex with a check byte, the length, and the
// text padded to 32 characters, every digit passed through a fixed
// self-inverse substitution. This keeps a value from being read at a glance;
// it is not encryption.
#include <string>
#include <string_view>

namespace tavrin {

// Scrambled form of `clear` (its bytes; a UTF-8 text round-trips byte for
// byte). Empty stays empty. Throws std::length_error above 65535 bytes, the
// most the four-digit length can carry.
std::string ScrambleText(std::string_view clear);

// Clear text of a scrambled form. Never throws: a value that is too short,
// has an odd length, a character that is not an upper-case hex digit, a
// check byte that does not match, or a length beyond the data gives "".
std::string UnscrambleText(std::string_view scrambled);

}  // namespace tavrin
