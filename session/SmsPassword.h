#pragma once
// SMS account passwords at rest. The gateway needs the password itself, so
// it cannot be stored as a digest: SystemCodeInfo.Note holds it encrypted
// (AES-256-GCM, a fresh random nonce per value) under a key kept in
// config.ini, section Params, key "SmsPasswordKey" (64 hex digits; the file
// is kept readable by its owner only). The key is made at the first save
// that needs it.
//
// Stored form: "enc1:" + Base64(nonce | ciphertext | tag). A value without
// that prefix is a plain value written before encryption existed: it is
// still read as it is and is encrypted at its next save.
//
// Neither the password nor the key is ever written to the log.
#include <optional>
#include <string>

namespace tavrin {

inline constexpr const char* kSmsPasswordPrefix = "enc1:";
inline constexpr const char* kSmsPasswordKeyName = "SmsPasswordKey";

// Whether a stored value is in the encrypted form.
bool IsProtectedSmsPassword(const std::string& stored);

// The stored form of `plain` under the key of `configFile` (default: the
// program's config.ini), making and saving the key when there is none yet.
// Throws std::runtime_error when no key can be had or encryption fails.
std::string ProtectSmsPassword(const std::string& plain, const std::string& configFile = {});

// The password of a stored value: a plain value as it is, an encrypted one
// decrypted. nullopt when an encrypted value cannot be decrypted (no key,
// another key, damaged text).
std::optional<std::string> RecoverSmsPassword(const std::string& stored, const std::string& configFile = {});

}  // namespace tavrin
