/*
 * Encrypts SMS passwords for storage and recovers them, using AES-256-GCM with a key kept as hex
 * text in the configuration file. A protected value is a fixed prefix followed by the Base64 form
 * of nonce, ciphertext and tag, in that order; both directions must agree on this layout. Writing
 * creates the key when none can be read, while reading never does. Failures throw when protecting
 * and give nullopt when recovering.
 */
#include "session/SmsPassword.h"

#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/Settings.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace tavrin {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Binds a ciphertext to its use: a value copied from elsewhere under the
// same key does not decrypt as an SMS password.
constexpr std::string_view kAssociatedData = "tavrin-sms-password";

// Key creation: two sessions saving at once must not each make a key.
std::mutex g_keyMutex;

// Frees the context on every way out, including a throw. `ctx` is null when allocation failed, so
// users test it before the first call.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string ConfigOf(const std::string& configFile) { return configFile.empty() ? ConfigFilePath() : configFile; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The key of config.ini; nullopt when missing or not 64 hex digits.
std::optional<std::string> ReadKey(const std::string& config) {
    const std::string hex = IniReadString(config, "Params", kSmsPasswordKeyName, "");
    // This length check also keeps the index 2 * i + 1 below inside the string.
    if (hex.size() != kKeyBytes * 2) return std::nullopt;
    std::string key(kKeyBytes, '\0');
    for (size_t i = 0; i < kKeyBytes; ++i) {
        const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "7F" gives 7 * 16 + 15 = 127.
        key[i] = static_cast<char>(hi * 16 + lo);
    }
    return key;
}

// The lock covers both the look-up and the creation, so a second thread waits and then finds the
// first one's key.
std::string KeyForWriting(const std::string& config) {
    std::lock_guard lock(g_keyMutex);
    if (auto key = ReadKey(config)) return *key;
    if (!IniWriteValue(config, "Params", kSmsPasswordKeyName, RandomHex(kKeyBytes)))
        throw std::runtime_error("cannot store the SMS password key in " + config);
    ::chmod(config.c_str(), 0600);
    // Read back: what is in the file is what later reads will use.
    if (auto key = ReadKey(config)) return *key;
    throw std::runtime_error("the SMS password key of " + config + " cannot be read back");
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool IsProtectedSmsPassword(const std::string& stored) { return stored.rfind(kSmsPasswordPrefix, 0) == 0; }

std::string ProtectSmsPassword(const std::string& plain, const std::string& configFile) {
    const std::string key = KeyForWriting(ConfigOf(configFile));
    // One buffer holds all three parts: an 8-byte password takes 12 + 8 + 16 = 36 bytes.
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    // GCM must not reuse a nonce under one key, so each call draws a new one. Protecting the same
    // password twice therefore gives different texts.
    if (RAND_bytes(data, static_cast<int>(kNonceBytes)) != 1) throw std::runtime_error("no random nonce");
    CipherCtx c;
    int n = 0;
    // The order matters: the nonce length is set before key and nonce, the associated data goes in
    // before the text, and the tag exists only after the final step.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, Bytes(key), data) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &n, Bytes(kAssociatedData), static_cast<int>(kAssociatedData.size())) != 1 ||
        EVP_EncryptUpdate(c.ctx, data + kNonceBytes, &n, Bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, data + kNonceBytes + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            data + kNonceBytes + plain.size()) != 1)
        throw std::runtime_error("encrypting an SMS password failed");
    return kSmsPasswordPrefix + Base64Encode(out);
}

std::optional<std::string> RecoverSmsPassword(const std::string& stored, const std::string& configFile) {
    // A value without the prefix is taken as plain text and returned unchanged.
    if (!IsProtectedSmsPassword(stored)) return stored;
    const std::optional<std::string> raw = Base64Decode(std::string_view(stored).substr(std::string_view(kSmsPasswordPrefix).size()));
    // Anything under 28 bytes cannot hold nonce and tag; exactly 28 is an empty password.
    if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::nullopt;
    const std::optional<std::string> key = ReadKey(ConfigOf(configFile));
    if (!key) return std::nullopt;
    const size_t size = raw->size() - kNonceBytes - kTagBytes;
    const auto* data = Bytes(*raw);
    std::string plain(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::string tag = raw->substr(kNonceBytes + size);
    CipherCtx c;
    int n = 0;
    // The final step compares the tag, so a wrong key or an altered value fails there and the
    // decrypted bytes are not returned.
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, Bytes(*key), data) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &n, Bytes(kAssociatedData), static_cast<int>(kAssociatedData.size())) != 1 ||
        EVP_DecryptUpdate(c.ctx, out, &n, data + kNonceBytes, static_cast<int>(size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, out + n, &n) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace tavrin
