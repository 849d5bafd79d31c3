/*
 * Wraps OpenSSL for digests, Base64 encoding and random tokens; digests and random bytes share one
 * hex writer. Decoding is done by hand, so that it can refuse what is not canonical Base64.
 * OpenSSL failures in digests and random numbers surface as exceptions, bad Base64 text as
 * nullopt.
 */
#include "platform/base/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace tavrin {
namespace {

std::string Hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xAF becomes "AF".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::string Digest(const EVP_MD* md, std::string_view data) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), buf, &size, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return Hex(buf, size);
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' lands here too, so padding in a wrong place is refused by the caller.
    return -1;
}

}  // namespace

std::string MD5Hex(std::string_view data) { return Digest(EVP_md5(), data); }

std::string Sha256Hex(std::string_view data) { return Digest(EVP_sha256(), data); }

std::string Base64Encode(std::string_view data) {
    // Each started group of three bytes gives four characters, and EVP_EncodeBlock adds a zero
    // byte: one input byte needs 4 + 1. The resize drops that extra byte.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only as the third or fourth character of the last group.
            if (c == '=' && last && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = Base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits: "TQ==" gives 19 and 16, so 0x4D0000 and the single byte
        // "M". "TR==" gives 0x4D1000 and is refused below for its leftover bits.
        unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // The bits beyond the last byte must be zero in the canonical form.
        if ((pad == 1 && (triple & 0xFF)) || (pad == 2 && (triple & 0xFFFF))) return std::nullopt;
        out += static_cast<char>(triple >> 16);
        if (pad < 2) out += static_cast<char>((triple >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(triple & 0xFF);
    }
    return out;
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    // Zero bytes skip the generator and give an empty string.
    if (bytes > 0 && RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("random generator failed");
    return Hex(buf.data(), buf.size());
}

}  // namespace tavrin
