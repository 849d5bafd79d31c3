/*
 * Holds the digest, Base64 and random-hex helpers to known answers and round trips. The tests
 * share no state and can run in any order. Digests are compared as upper-case hex text, so a
 * change of letter case fails just like a wrong byte.
 */
#include "platform/base/Crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrin {
namespace {

TEST(Crypto, MD5OfKnownTexts) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"密码", "A8105204604A0B11E916F3879AAE3B0B"},  // digest of the UTF-8 bytes
        {"Tavrin营销CRM", "4F905DC2805C7E7F89C121BDB3559C7F"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(MD5Hex(text), digest) << text;
}

TEST(Crypto, Sha256OfKnownText) {
    EXPECT_EQ(Sha256Hex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(Crypto, Base64BothWays) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"营", "6JCl"},
    };
    for (const auto& [clear, encoded] : cases) {
        EXPECT_EQ(Base64Encode(clear), encoded);
        EXPECT_EQ(Base64Decode(encoded), std::optional<std::string>(clear)) << encoded;
    }
    // All byte values, NUL included, must survive the round trip; 256 bytes are 85 groups of three
    // plus one, so padding is exercised too.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
    // The bits split into 62, 63 and 60, which reaches both symbols outside letters and digits.
    EXPECT_EQ(Base64Encode("\xFB\xFF"), "+/8=");
}

TEST(Crypto, Base64RejectsMalformedText) {
    // Zh== has a valid shape, but h is 33 (100001) and its low four bits belong to no byte; only
    // zeros are accepted there.
    const char* bad[] = {"Zg", "Zg=", "Zg=a", "Z===", "====", "Zm9v YmFy", "Zm9v\nYmFy", "Zh==", "Zm9=", "@@@@",
                         "Zg==Zg=="};
    for (const char* text : bad) EXPECT_EQ(Base64Decode(text), std::nullopt) << text;
}

TEST(Crypto, RandomHexIsFreshUpperCaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // The argument counts bytes, at two digits each.
        std::string h = RandomHex(16);
        ASSERT_EQ(h.size(), 32u);
        EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        seen.insert(h);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(RandomHex(0), "");
}

}  // namespace
}  // namespace tavrin
