/*
 * Turns a short text into upper-case hex digits and back. ScrambleText pads the text, writes
 * length and bytes as hex, swaps each digit and puts a check value in front. UnscrambleText first
 * proves the digits and the check, then swaps back and cuts the padding off by the stored length.
 * Both directions share one digit table, so changing the table or the layout makes stored values
 * unreadable.
 */
#include "platform/base/Scramble.h"

#include <array>
#include <random>
#include <stdexcept>

namespace tavrin {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
// Pairs 0-9, 1-E, 2-7, 3-C, 4-B, 5-F, 6-D, 8-A: every digit maps to its
// partner, so one table scrambles and unscrambles.
constexpr char kSwap[] = "9E7CBFD2A0843615";
constexpr std::size_t kMinPadded = 32;
constexpr std::size_t kMaxLength = 0xFFFF;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character must be an upper-case hex digit: DigitValue gives -1 for others, which would index
// before the table.
char Swap(char c) { return kSwap[DigitValue(c)]; }

void AppendHex(std::string& out, unsigned value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

char RandomCapital() {
    thread_local std::mt19937 rng{std::random_device{}()};
    return static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(rng));
}

}  // namespace

std::string ScrambleText(std::string_view clear) {
    if (clear.empty()) return {};
    if (clear.size() > kMaxLength) throw std::length_error("text too long to scramble");
    std::string padded(clear);
    while (padded.size() < kMinPadded) padded += RandomCapital();

    std::string body;
    body.reserve(4 + padded.size() * 2);
    // The length of the unpadded text goes in, so 5 bytes give 0005 followed by 32 padded bytes,
    // 70 digits in all with the check.
    AppendHex(body, static_cast<unsigned>(clear.size()), 4);
    for (unsigned char c : padded) AppendHex(body, c, 2);

    unsigned check = 0;
    for (char& c : body) {
        c = Swap(c);
        check ^= static_cast<unsigned char>(c);
    }
    std::string out;
    AppendHex(out, check, 2);
    return out + body;
}

std::string UnscrambleText(std::string_view s) {
    if (s.size() <= 6 || s.size() % 2 != 0) return {};
    for (char c : s)
        if (DigitValue(c) < 0) return {};

    unsigned check = static_cast<unsigned>(DigitValue(s[0]) * 16 + DigitValue(s[1]));
    // The check was taken over the swapped digits, so XOR-ing them again must end at 0.
    for (std::size_t i = 2; i < s.size(); ++i) check ^= static_cast<unsigned char>(s[i]);
    if (check != 0) return {};

    std::string body;
    body.reserve(s.size() - 2);
    for (std::size_t i = 2; i < s.size(); ++i) body += Swap(s[i]);

    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = length * 16 + static_cast<std::size_t>(DigitValue(body[i]));
    // A length that points past the data means a damaged value, not a
    // shorter password.
    if (length > (body.size() - 4) / 2) return {};

    std::string clear;
    clear.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        std::size_t p = 4 + i * 2;
        clear += static_cast<char>(DigitValue(body[p]) * 16 + DigitValue(body[p + 1]));
    }
    return clear;
}

}  // namespace tavrin
