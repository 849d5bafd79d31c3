#pragma once
// Digests, Base64 and random tokens (OpenSSL). Hex output is upper-case.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// MD5 of the bytes (a password's UTF-8 bytes): 32 upper-case hex digits,
// the stored form of staff passwords.
std::string MD5Hex(std::string_view data);

// SHA-256 of the bytes: 64 upper-case hex digits.
std::string Sha256Hex(std::string_view data);

// Standard Base64 with padding, no line breaks.
std::string Base64Encode(std::string_view data);

// Strict standard Base64 (padding required, no spaces or line breaks);
// nullopt on anything else.
std::optional<std::string> Base64Decode(std::string_view text);

// `bytes` random bytes from OpenSSL's generator as upper-case hex.
// Throws std::runtime_error when the generator fails.
std::string RandomHex(std::size_t bytes);

}  // namespace tavrin
