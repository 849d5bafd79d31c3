/*
 * Exercises the INI reader and writer on real files, then the typed settings built on them.
 * Reading never reports an error: a missing file, section or key, or a malformed number, gives the
 * caller's default. Writing reports success as a bool and must leave unrelated lines and, after a
 * refusal, the whole file as they were. The settings tests add the rules for port ranges, limits,
 * scrambled passwords and paths.
 */
#include "platform/base/Ini.h"
#include "platform/base/Scramble.h"
#include "platform/base/Settings.h"
#include "platform/base/StartPath.h"
#include "tests/unit/server/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavrin {
namespace {

using test::ReadText;
using test::WriteText;

// Gives each test a fresh folder. The file does not exist until a test writes it, and dir must
// stay declared before file, whose initializer uses it.
class IniTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string file = dir.File("config.ini");
};

TEST_F(IniTest, ReadsValuesAndFallsBackToDefaults) {
    // The text mixes a byte order mark, an inline comment, a repeated key and Windows line ends in
    // one section, so that none of them disturbs the keys around it.
    WriteText(file,
              "\xEF\xBB\xBF; settings\n"
              "[Params]\n"
              "ServerPort = 9000 ; the listener\n"
              "Name=first\n"
              "name=second\n"
              "Bad=12x\n"
              "Big=99999999999\n"
              "Negative=-5\n"
              "Plus=+9\n"
              "Empty=\n"
              "[database]\r\n"
              "SERVER=db.example\r\n");
    EXPECT_EQ(IniReadInt(file, "Params", "ServerPort", 1), 9000);
    EXPECT_EQ(IniReadString(file, "PARAMS", "name", "x"), "first");  // case-insensitive, first wins
    EXPECT_EQ(IniReadString(file, "Database", "Server", "x"), "db.example");
    EXPECT_EQ(IniReadString(file, "Params", "Empty", "x"), "");  // present but empty is not missing

    struct Case {
        const char* key;
        int expected;
    };
    // A number must fill the whole value and fit an int: 12x and 99999999999 both give the default
    // 7, as does an empty value, although IniReadString treats that one as present.
    const Case ints[] = {{"Bad", 7}, {"Big", 7}, {"Empty", 7}, {"Missing", 7}, {"Negative", -5}, {"Plus", 9}};
    for (const auto& c : ints) EXPECT_EQ(IniReadInt(file, "Params", c.key, 7), c.expected) << c.key;

    EXPECT_EQ(IniReadString(file, "Nowhere", "Name", "def"), "def");
    EXPECT_EQ(IniReadString(dir.File("missing.ini"), "Params", "Name", "def"), "def");
    EXPECT_EQ(IniReadInt(dir.Path(), "Params", "ServerPort", 8), 8);  // a folder, not a file
}

// "Junk=" and 194 x's make exactly 199 characters, so the tail would start a piece of its own. The
// key after the long line must still be found.
TEST_F(IniTest, OverlongLineIsIgnoredAndItsTailNotReadAsAKey) {
    // Read in pieces of 199 characters, this line would yield "ServerPort=1234".
    WriteText(file, "[Params]\nJunk=" + std::string(194, 'x') + "ServerPort=1234\nOther=1\n");
    EXPECT_EQ(IniReadInt(file, "Params", "ServerPort", 8088), 8088);
    EXPECT_EQ(IniReadInt(file, "Params", "Other", 0), 1);
}

TEST_F(IniTest, WriterKeepsEveryOtherLine) {
    WriteText(file,
              "; installation settings\n"
              "[Params]\n"
              "# the port\n"
              "ServerPort=8088\n"
              "Theme=blue\n"
              "\n"
              "[Database]\n"
              "Server=10.0.0.5 ; primary\n"
              "\n"
              "; trailing comment\n");
    // Section and key match without regard to case, and the replaced line takes the key as the
    // caller spelled it, so ServerPort becomes serverport.
    ASSERT_TRUE(IniWriteValue(file, "params", "serverport", "9000"));
    // A new key goes after the section's last entry, before the blank line and comment that
    // follow; a new section goes to the end of the file.
    ASSERT_TRUE(IniWriteValue(file, "Database", "Port", "3307"));
    ASSERT_TRUE(IniWriteValue(file, "Admin", "InitialPasswordDigest", "ABC"));
    EXPECT_EQ(ReadText(file),
              "; installation settings\n"
              "[Params]\n"
              "# the port\n"
              "serverport=9000\n"
              "Theme=blue\n"
              "\n"
              "[Database]\n"
              "Server=10.0.0.5 ; primary\n"
              "Port=3307\n"
              "\n"
              "; trailing comment\n"
              "\n"
              "[Admin]\n"
              "InitialPasswordDigest=ABC\n");
    EXPECT_EQ(IniReadInt(file, "Params", "ServerPort", 0), 9000);
    EXPECT_EQ(IniReadString(file, "Database", "Server", ""), "10.0.0.5");
}

TEST_F(IniTest, WriterKeepsWindowsLineEndsAndFileMode) {
    WriteText(file, "[Params]\r\nServerPort=8088\r\n");
    ::chmod(file.c_str(), 0640);
    // Both the replaced and the added line must end in \r\n like the rest, and rewriting must not
    // reset the permissions to those of a new file.
    ASSERT_TRUE(IniWriteValues(file, {{"Params", "ServerPort", "9001"}, {"Params", "Extra", "1"}}));
    EXPECT_EQ(ReadText(file), "[Params]\r\nServerPort=9001\r\nExtra=1\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniTest, WriterCreatesAPrivateFile) {
    ASSERT_TRUE(IniWriteValue(file, "Params", "ServerPort", "9000"));
    EXPECT_EQ(ReadText(file), "[Params]\nServerPort=9000\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // A file the writer creates itself is readable by its owner alone, since it may come to hold
    // passwords.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniTest, WriterRefusesValuesThatWouldChangeOtherKeys) {
    const std::string original = "[Params]\nServerPort=8088\n";
    WriteText(file, original);
    // A line break in a value would start a new line, here even a new section; an equals sign in a
    // key or a bracket in a section name would read back as something else. The last value alone
    // fills the line limit, so "Long=" in front pushes it over.
    const IniEntry bad[] = {
        {"Params", "ServerPort", "9000\n[Database]\nPassword=x"},
        {"Params", "ServerPort", "9000\rX=1"},
        {"Params", "Server=Port", "1"},
        {"Par]ams", "Key", "1"},
        {"Params", "", "1"},
        {"Params", "Long", std::string(kIniMaxLineLength, 'v')},
    };
    for (const auto& e : bad) EXPECT_FALSE(IniWriteValues(file, {e})) << e.key << "=" << e.value;
    EXPECT_EQ(ReadText(file), original);

    // The longest value the reader takes back is accepted.
    std::string longest(kIniMaxLineLength - std::string("Long=").size(), 'v');
    ASSERT_TRUE(IniWriteValue(file, "Params", "Long", longest));
    EXPECT_EQ(IniReadString(file, "Params", "Long", ""), longest);
}

// ---- settings of config.ini ----

TEST_F(IniTest, ServerPortDefaultsTo8088) {
    EXPECT_EQ(ReadServerPort(dir.File("none.ini")), 8088);
    // Ports outside 1 to 65535 fall back to 8088 and are not clamped: 70000 gives 8088, not 65535.
    const std::pair<const char*, int> cases[] = {
        {"[Params]\nServerPort=9000\n", 9000},
        {"[Params]\nOther=1\n", 8088},
        {"[Other]\nServerPort=9000\n", 8088},
        {"[Params]\nServerPort=abc\n", 8088},
        {"[Params]\nServerPort=0\n", 8088},
        {"[Params]\nServerPort=70000\n", 8088},
        {"[Params]\nServerPort=65535\n", 65535},
    };
    for (const auto& [text, port] : cases) {
        WriteText(file, text);
        EXPECT_EQ(ReadServerPort(file), port) << text;
    }
}

TEST_F(IniTest, DatabaseSettingsUnscrambleThePassword) {
    DatabaseSettings none = ReadDatabaseSettings(dir.File("none.ini"));
    EXPECT_EQ(none.server, "127.0.0.1");
    EXPECT_EQ(none.username, "tavrin");
    EXPECT_EQ(none.password, "");
    EXPECT_EQ(none.port, 3306);

    // Scrambled text is plain hex digits, so the = and ; of the password never meet the INI
    // parser.
    WriteText(file, "[Database]\nServer=db.local\nUsername=crm\nPassword=" + ScrambleText("s3cr=t;x") +
                        "\nPort=3307\n");
    DatabaseSettings s = ReadDatabaseSettings(file);
    EXPECT_EQ(s.server, "db.local");
    EXPECT_EQ(s.username, "crm");
    EXPECT_EQ(s.password, "s3cr=t;x");
    EXPECT_EQ(s.port, 3307);

    // A password kept in clear or damaged is not handed to the server.
    WriteText(file, "[Database]\nPassword=plaintext\nPort=none\n");
    s = ReadDatabaseSettings(file);
    // Unscrambling yields empty text for a value that is not in scrambled form, and that empty
    // text is what the settings carry.
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.port, 3306);
}

TEST_F(IniTest, InitialAdminDigest) {
    // The file has not been written yet, so this is the answer for a missing file.
    EXPECT_EQ(ReadInitialAdminDigest(file), "");
    WriteText(file, "[Admin]\nInitialPasswordDigest=900150983CD24FB0D6963F7D28E17F72\n");
    EXPECT_EQ(ReadInitialAdminDigest(file), "900150983CD24FB0D6963F7D28E17F72");
}

// The server's [Params] in one read: defaults for what is missing or bad,
// limits of at least one, certificate names under the start folder, the
// proxies' list split at commas and blanks.
TEST_F(IniTest, ServerSettingsOfParams) {
    const ServerSettings none = ReadServerSettings(dir.File("none.ini"));
    EXPECT_EQ(none.port, 8088);
    EXPECT_EQ(none.maxSessions, 2000);
    EXPECT_EQ(none.maxSessionsPerAddress, 30);
    EXPECT_EQ(none.maxDatabaseConnections, 100);
    EXPECT_TRUE(none.certificateFile.empty());
    EXPECT_TRUE(none.trustedProxies.empty());

    WriteText(file,
              "[Params]\n"
              "ServerPort=9443\n"
              "SupportContact=请致电 400-000\n"
              "CertificateFile=tls/cert.pem\n"
              "PrivateKeyFile=/etc/tavrin/key.pem\n"
              "MaxSessions=0\n"
              "MaxSessionsPerAddress=-3\n"
              "MaxDatabaseConnections=abc\n"
              "TrustedProxies= 10.0.0.1,,10.0.0.2 10.0.0.3 ,\"10.0.0.4\"\n");
    const ServerSettings s = ReadServerSettings(file);
    EXPECT_EQ(s.port, 9443);
    EXPECT_EQ(s.supportContact, "请致电 400-000");
    // A relative name is joined to the program's start folder, not to the folder of the config
    // file; an absolute path stays as it is.
    EXPECT_EQ(s.certificateFile, StartPath() + "tls/cert.pem");
    EXPECT_EQ(s.privateKeyFile, "/etc/tavrin/key.pem");
    // 0 and -3 are valid numbers below the limit's minimum and are raised to 1, whereas abc is no
    // number and gives the default of 100.
    EXPECT_EQ(s.maxSessions, 1);
    EXPECT_EQ(s.maxSessionsPerAddress, 1);
    EXPECT_EQ(s.maxDatabaseConnections, 100);
    // The empty item between the two commas is dropped, and the quotes around the last address are
    // removed.
    EXPECT_EQ(s.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
}

}  // namespace
}  // namespace tavrin
