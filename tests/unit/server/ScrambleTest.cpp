#include "platform/base/Scramble.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tavrin {
namespace {

const std::string kSwap = "9E7CBFD2A0843615";  // the installation-wide digit substitution

int Digit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Check byte over positions 3.. as the reader expects it.
std::string WithCheckByte(const std::string& body) {
    unsigned check = 0;
    for (unsigned char c : body) check ^= c;
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", check);
    return buf + body;
}

// Undoes the substitution of a scrambled value's body (positions 3..).
std::string PlainBody(const std::string& scrambled) {
    std::string out;
    for (std::size_t i = 2; i < scrambled.size(); ++i) out += kSwap[Digit(scrambled[i])];
    return out;
}

TEST(Scramble, RoundTripsEveryKindOfText) {
    const std::string cases[] = {
        "a",
        "secret",
        std::string(31, 'x'),
        std::string(32, 'y'),  // exactly the padded size: no padding
        std::string(33, 'z'),
        std::string(200, 'p') + "!",
        std::string("\x01\x7F\x80\xFF", 4),
        std::string("a\0b", 3),
        "密码Ümlaut",  // UTF-8 bytes come back byte for byte
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ",  // looks like padding
    };
    for (const auto& clear : cases) {
        std::string s = ScrambleText(clear);
        EXPECT_EQ(UnscrambleText(s), clear) << s;
        EXPECT_EQ(s.size(), 6 + 2 * std::max<std::size_t>(clear.size(), 32)) << clear;
        EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos) << s;
    }
    EXPECT_EQ(ScrambleText(""), "");
    EXPECT_EQ(UnscrambleText(""), "");
}

TEST(Scramble, LayoutIsLengthThenPaddedBytesThroughTheSubstitution) {
    // A value of 32 characters is not padded, so its form is fixed; values
    // already stored in config.ini files depend on it staying the same.
    EXPECT_EQ(ScrambleText("0123456789abcdefghijklmnopqrstuv"),
              "049979C9CEC7CCCBCFCDC2CAC0DED7DCDBDFDDD2DAD0D8D4D3D6D1D5292E272C2B2F2D");

    std::string body = PlainBody(ScrambleText("abc"));
    EXPECT_EQ(body.substr(0, 4), "0003");
    EXPECT_EQ(body.substr(4, 6), "616263");
    for (std::size_t i = 10; i < body.size(); i += 2) {
        int c = Digit(body[i]) * 16 + Digit(body[i + 1]);
        EXPECT_TRUE(c >= 'A' && c <= 'Z') << "padding byte " << c;
    }
    // Padding is random: the same text gives different forms.
    EXPECT_NE(ScrambleText("abc"), ScrambleText("abc"));
}

TEST(Scramble, DamagedValuesGiveEmptyText) {
    const std::string good = ScrambleText("password");
    ASSERT_EQ(UnscrambleText(good), "password");

    std::string badCheck = good;
    badCheck[1] = badCheck[1] == '0' ? '1' : '0';
    std::string badDigit = good;
    badDigit[10] = badDigit[10] == '0' ? '1' : '0';

    // Length field pointing past the data, with a check byte that matches.
    std::string plain = PlainBody(good);
    plain.replace(0, 4, "0040");
    std::string body;
    for (char c : plain) body += kSwap[Digit(c)];
    std::string longLength = WithCheckByte(body);

    std::string lowerCase = good;
    for (char& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const std::pair<const char*, std::string> cases[] = {
        {"check byte changed", badCheck},
        {"data digit changed", badDigit},
        {"length beyond data", longLength},
        {"odd length", good.substr(0, good.size() - 1)},
        {"not hex", good.substr(0, 20) + "G" + good.substr(21)},
        {"space inside", good.substr(0, 20) + " " + good.substr(21)},
        {"lower case", lowerCase},
        {"six characters", good.substr(0, 6)},
        {"two characters", "00"},
        {"plain password", "mypassword"},
    };
    for (const auto& [what, value] : cases) EXPECT_EQ(UnscrambleText(value), "") << what;
}

TEST(Scramble, RefusesTextsLongerThanTheLengthFieldCarries) {
    std::string longest(0xFFFF, 'q');
    EXPECT_EQ(UnscrambleText(ScrambleText(longest)), longest);
    EXPECT_THROW(ScrambleText(std::string(0x10000, 'q')), std::length_error);
}

}  // namespace
}  // namespace tavrin
