// File, process and text helpers.
#include "platform/base/Files.h"
#include "session/Helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// A fresh folder under the system's temp folder, removed with the object.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "tavrin-helpers.XXXXXX").string();
        // mkdtemp fills in the X's within templ and returns a pointer into that same buffer; the
        // assignment copies the text before templ goes out of scope.
        path = mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // content is on disk before the caller gets the path.
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }
};

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(HelpersTest, IsMobileNumber) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"13812345678", true},   {"  13812345678  ", true}, {"\t13812345678\n", true},
        {"23812345678", false},  {"1381234567", false},     {"138123456789", false},
        {"1381234a678", false},  {"", false},               {"1381234 5678", false},
        {"+8613812345678", false}, {"１3812345678", false},  // a full-width digit is no digit
    };
    for (const auto& c : cases) EXPECT_EQ(IsMobileNumber(c.text), c.expected) << "\"" << c.text << "\"";
}

TEST(HelpersTest, QuoteSqlText) {
    // Only the single quote changes, by doubling: O'Brien's has two and gets two more characters.
    // The result carries no enclosing quotes.
    EXPECT_EQ(QuoteSqlText("plain text"), "plain text");
    EXPECT_EQ(QuoteSqlText("O'Brien's"), "O''Brien''s");
    EXPECT_EQ(QuoteSqlText("''"), "''''");
}

// Blanks separate items just as the delimiter does, but blanks around a delimiter add no items: "
// 1 ; 2 " gives two. Two delimiters in a row, or one at the end, do give an empty item. Within
// double quotes a blank is text and a doubled quote stands for one. Text of nothing but blanks
// gives no items at all.
TEST(HelpersTest, SplitDelimitedTextLikeADelimitedList) {
    struct Case {
        const char* text;
        char delimiter;
        std::vector<std::string> items;
    } cases[] = {
        {"12345;67890", ';', {"12345", "67890"}},
        {"12345 67890", ';', {"12345", "67890"}},
        {" 1 ; 2 ", ';', {"1", "2"}},
        {"1;;2", ';', {"1", "", "2"}},
        {"1;", ';', {"1", ""}},
        {"\"a b\";c", ';', {"a b", "c"}},
        {"\"say \"\"hi\"\"\"", ';', {"say \"hi\""}},
        {"", ';', {}},
        {"   ", ';', {}},
        {"a,b;c", ',', {"a", "b;c"}},
        {"客服一 客服二", ';', {"客服一", "客服二"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitDelimitedText(c.text, c.delimiter), c.items) << c.text;
}

TEST(HelpersTest, SqlIdentifiers) {
    for (const char* good : {"CustomerInfo", "ID", "_x1", "customerinfo"}) EXPECT_TRUE(IsSqlIdentifier(good)) << good;
    for (const char* bad : {"", "1abc", "Customer Info", "ID;drop", "a.b", "ID=ID", "`ID`", "客户", "a--"})
        EXPECT_FALSE(IsSqlIdentifier(bad)) << bad;
    // The second argument permits one dot, between two full names. A second dot or an empty part
    // before the dot is still refused.
    EXPECT_TRUE(IsSqlIdentifier("CustomerInfo.UserCode", true));
    EXPECT_FALSE(IsSqlIdentifier("a.b.c", true));
    EXPECT_FALSE(IsSqlIdentifier(".b", true));
}

TEST(HelpersTest, ListFilesByMaskAndCreationTime) {
    TempDir dir;
    dir.Write("b-older.dbb", "1");
    // 1100 ms is more than a second, so the two files fall into different whole seconds wherever
    // in a second the first was written.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // times compare at whole seconds
    dir.Write("a-newer.DBB", "2");
    dir.Write("other.txt", "3");
    // A folder whose name fits the mask, to show that only files are listed.
    fs::create_directory(dir.path / "sub.dbb");

    // The leftover entry shows that ListFiles replaces the content of the list instead of
    // appending to it.
    std::vector<std::string> files{"stale entry"};
    // The result is 0 although two files are found, so it is not a count. The mask ignores case:
    // *.dbb also finds a-newer.DBB.
    EXPECT_EQ(ListFiles(dir.path.string(), "*.dbb", &files, true), 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (dir.path / "b-older.dbb").string());  // oldest first, not by name
    EXPECT_EQ(files[1], (dir.path / "a-newer.DBB").string());

    ListFiles(dir.path.string() + "/", "*.dbb", &files, false);
    // Without the last argument no order is promised, so the test sorts before it compares. The
    // slash added to the folder must not show up doubled in the paths.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{(dir.path / "a-newer.DBB").string(), (dir.path / "b-older.dbb").string()}));

    // An empty or missing folder name empties the list, which still holds the two files of the
    // call before.
    ListFiles("", "*", &files, false);
    EXPECT_TRUE(files.empty());
    ListFiles((dir.path / "missing").string(), "*", &files, true);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(ListFiles(dir.path.string(), "*", nullptr, true), 0);
}

TEST(HelpersTest, DeleteFolderRemovesEverything) {
    TempDir dir;
    fs::create_directories(dir.path / "x" / "y" / "z");
    std::ofstream(dir.path / "x" / "y" / "f.txt") << "data";
    EXPECT_TRUE(DeleteFolder((dir.path / "x").string()));
    EXPECT_FALSE(fs::exists(dir.path / "x"));
    // A folder that does not exist counts as deleted.
    EXPECT_TRUE(DeleteFolder((dir.path / "never-was").string()));
}

TEST(HelpersTest, RunProgramRedirectsWithoutAShell) {
    TempDir dir;
    std::string in = dir.Write("in.txt", "line one\n行二\n");
    std::string out = (dir.path / "out.txt").string();
    auto pid = RunProgram("cat", {}, false, in, out);
    ASSERT_TRUE(pid.has_value());
    // WaitProgram must come before the output is read, since the program may still be writing
    // until then.
    EXPECT_EQ(WaitProgram(*pid), 0);
    EXPECT_EQ(ReadAll(out), "line one\n行二\n");

    // Arguments reach the program as they are: nothing is expanded or run.
    std::string marker = (dir.path / "pwned").string();
    // echo joins its arguments with one blank each, so the line read back shows all three as they
    // arrived. A shell in between would have run touch and created the marker file.
    auto echo = RunProgram("echo", {"$(touch " + marker + ")", "; touch " + marker, "a b"}, true, std::nullopt, out);
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(WaitProgram(*echo), 0);
    // The same output file served the run before; the exact match shows that its old content is
    // gone.
    EXPECT_EQ(ReadAll(out), "$(touch " + marker + ") ; touch " + marker + " a b\n");
    EXPECT_FALSE(fs::exists(marker));

    // The error text goes to its own file, readable by the owner only.
    std::string err = (dir.path / "err.txt").string();
    // Here the shell is the program asked for, so it is sh itself that handles the >&2.
    auto noisy = RunProgram("sh", {"-c", "echo out; echo oops >&2"}, false, std::nullopt, out, err);
    ASSERT_TRUE(noisy.has_value());
    EXPECT_EQ(WaitProgram(*noisy), 0);
    EXPECT_EQ(ReadAll(out), "out\n");
    EXPECT_EQ(ReadAll(err), "oops\n");
    // The mask leaves only the permission bits for owner, group and others, so this compares with
    // 0600.
    EXPECT_EQ(fs::status(err).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto failing = RunProgram("sh", {"-c", "exit 3"});
    ASSERT_TRUE(failing.has_value());
    EXPECT_EQ(WaitProgram(*failing), 3);

    // A program that cannot be started, or an input file that cannot be opened, is reported by the
    // missing pid and not by an exit code.
    EXPECT_FALSE(RunProgram((dir.path / "no-such-program").string(), {}).has_value());
    EXPECT_FALSE(RunProgram("cat", {}, false, (dir.path / "missing-input").string(), out).has_value());
}
