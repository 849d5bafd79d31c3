// SMS account passwords at rest: encrypted under the key of config.ini, the
// key made once (also when sessions race for it) and kept private, plain
// values of before still read, and nothing decrypts that was changed or
// encrypted under another key.

#include "platform/base/Ini.h"
#include "session/SmsPassword.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

namespace tavrin::test {
namespace {

// Gives a config.ini that has a setting but no key yet. It is made readable for all on purpose, so
// that the 0600 found later can only come from saving the key.
std::string NewConfig() {
    const std::string config = TempFolder() + "/config.ini";
    IniWriteValue(config, "Params", "ServerPort", "8088");
    ::chmod(config.c_str(), 0644);
    return config;
}

TEST(SmsPasswordTest, EncryptsUnderAKeyMadeOnceAndKeptPrivate) {
    const std::string config = NewConfig();
    EXPECT_EQ(IniReadString(config, "Params", kSmsPasswordKeyName, ""), "");
    const std::string secret = "p@ss&word=1 密码😀";
    // The first call makes the key and writes it to config; the later calls must find it there.
    const std::string a = ProtectSmsPassword(secret, config);
    const std::string key = IniReadString(config, "Params", kSmsPasswordKeyName, "");
    EXPECT_EQ(key.size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "config.ini holds a key now";
    EXPECT_EQ(IniReadString(config, "Params", "ServerPort", ""), "8088") << "other settings stay";

    EXPECT_TRUE(IsProtectedSmsPassword(a));
    EXPECT_EQ(a.find("pass"), std::string::npos);
    const std::string b = ProtectSmsPassword(secret, config);
    EXPECT_NE(a, b) << "a fresh nonce for every value";
    EXPECT_EQ(IniReadString(config, "Params", kSmsPasswordKeyName, ""), key) << "the key is made only once";
    EXPECT_EQ(RecoverSmsPassword(a, config), secret);
    EXPECT_EQ(RecoverSmsPassword(b, config), secret);
    // An empty password comes back as an empty string, which callers can tell from the nullopt of
    // a failure.
    EXPECT_EQ(RecoverSmsPassword(ProtectSmsPassword("", config), config), "");
}

TEST(SmsPasswordTest, PlainValuesOfBeforeAreReadAsTheyAre) {
    const std::string config = NewConfig();
    // Only the exact prefix enc1: marks an encrypted value. Another digit or upper case makes it
    // plain text, returned unchanged.
    for (const std::string plain : {"", "secret", "enc0:abc", "ENC1:abc"})
        EXPECT_EQ(RecoverSmsPassword(plain, config), plain) << plain;
}

TEST(SmsPasswordTest, NothingDecryptsThatWasChangedOrHasAnotherKey) {
    const std::string config = NewConfig();
    const std::string stored = ProtectSmsPassword("secret", config);
    std::string flipped = stored;
    // The replacement always differs from the character it replaces. Base64 ends in at most two
    // padding signs, so the third character from the end carries data.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(RecoverSmsPassword(flipped, config), std::nullopt);
    // With the prefix a value counts as encrypted, so one that cannot be decoded gives nullopt and
    // is not handed back as plain text.
    EXPECT_EQ(RecoverSmsPassword("enc1:", config), std::nullopt);
    EXPECT_EQ(RecoverSmsPassword("enc1:not base64!", config), std::nullopt);
    EXPECT_EQ(RecoverSmsPassword(stored, NewConfig()), std::nullopt) << "no key there";
    const std::string other = NewConfig();
    // Called only to give the other file a key of its own.
    ProtectSmsPassword("x", other);
    EXPECT_EQ(RecoverSmsPassword(stored, other), std::nullopt) << "another key";
}

TEST(SmsPasswordTest, SessionsSavingAtOnceShareOneKey) {
    const std::string config = NewConfig();
    // Sized before the threads start: each one writes its own element and the vector never moves,
    // so no lock is needed.
    std::vector<std::string> stored(8);
    std::vector<std::thread> threads;
    // i is captured by value, since the loop goes on counting while the thread runs.
    for (size_t i = 0; i < stored.size(); ++i)
        threads.emplace_back([&, i] { stored[i] = ProtectSmsPassword("pw" + std::to_string(i), config); });
    for (auto& t : threads) t.join();
    // Had two threads each made a key, only one would be left in config.ini, and the values
    // encrypted under the other would come back as nullopt.
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(RecoverSmsPassword(stored[i], config), "pw" + std::to_string(i));
}

}  // namespace
}  // namespace tavrin::test
