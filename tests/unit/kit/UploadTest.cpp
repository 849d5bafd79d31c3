// Files posted to a callback: safe names, never replacing a stored file,
// taking the posted file out of the request, the picture signatures.
#include "kit/ParsePostFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// A scratch folder that lives as long as the object. The process id keeps parallel runs apart, but
// the path is the same within a process, so a second Folder would empty the first; use one at a
// time.
struct Folder {
    Folder() : path(fs::temp_directory_path() / ("tavrin-kit-upload-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    std::string File(const std::string& name, const std::string& content) const {
        const fs::path p = path / name;
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path path;
};

// Puts an unrelated text field first, so the file must be found by its field and not by its
// position. The file's content is not in the part itself, only the path of the spooled file.
web::CallbackRequest Posted(const std::string& field, const std::string& filename, const std::string& spooled,
                            uint64_t size) {
    web::CallbackRequest r;
    r.parts.push_back({"other", "", "", "x", "", 1});
    r.parts.push_back({field, filename, "application/octet-stream", "", spooled, size});
    return r;
}

}  // namespace

// Both kinds of slash separate directories, whichever system the browser ran on. An empty result
// means that no usable name is left. The literal with control characters is split before the b,
// which would otherwise be read as another hex digit of \x7f.
TEST(Upload, NamesLoseTheirPathsAndControlCharacters) {
    struct Case {
        const char* sent;
        const char* safe;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"..\\..\\x.txt", "x.txt"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\a\\报告 2024.docx", "报告 2024.docx"},
        {"a\x01\x1f\x7f" "b.txt", "ab.txt"},
        {"dir/", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kit::SafeUploadName(c.sent), c.safe) << c.sent;
    // A name that is too long is given up altogether, not shortened.
    EXPECT_EQ(kit::SafeUploadName(std::string(300, 'a')), "") << "longer than the file system takes";
}

TEST(Upload, AStoredFileIsNeverReplaced) {
    Folder f;
    // Only "in" is created here; the target folder is left for the function to make.
    fs::create_directories(f.path / "in");
    const std::string target = (f.path / "out").string();
    for (int i = 0; i < 3; ++i) {
        const std::string src = (f.path / "in" / "src").string();
        std::ofstream(src, std::ios::binary) << "copy " << i;
        const std::string stored = kit::StoreWithoutOverwrite(src, target, "a.txt");
        // The number goes before the extension: a.txt, then a(1).txt, then a(2).txt.
        EXPECT_EQ(stored, i == 0 ? "a.txt" : "a(" + std::to_string(i) + ").txt");
        EXPECT_FALSE(fs::exists(src)) << "moved, not copied";
    }
    EXPECT_EQ(f.Read("out/a.txt"), "copy 0");
    EXPECT_EQ(f.Read("out/a(2).txt"), "copy 2");
}

// The return value is the name the browser sent, without directories, while `stored` receives the
// name used on disk. With the stem 123456, pic.PNG is returned but 123456.PNG is stored, its
// extension in the same letter case.
TEST(Upload, ThePostedFileIsTakenByItsField) {
    Folder f;
    const std::string out = (f.path / "out").string() + "/";
    std::string stored;
    // A name with directory parts is stored, and named, by its last component.
    EXPECT_EQ(kit::ParsePostFile(Posted("Filedata", "..\\..\\x.txt", f.File("s1", "data"), 4), out, "", "Filedata",
                                 &stored),
              "x.txt");
    EXPECT_EQ(stored, "x.txt");
    EXPECT_EQ(f.Read("out/x.txt"), "data");
    // With a stem: the stem and the sent extension.
    EXPECT_EQ(kit::ParsePostFile(Posted("Filedata", "pic.PNG", f.File("s2", "p"), 1), out, "123456", "Filedata", &stored),
              "pic.PNG");
    EXPECT_EQ(stored, "123456.PNG");
    struct Refused {
        const char* what;
        web::CallbackRequest request;
    } refused[] = {
        {"another field", Posted("Other", "a.txt", f.File("s3", "x"), 1)},
        {"an empty file", Posted("Filedata", "a.txt", f.File("s4", ""), 0)},
        {"no usable name", Posted("Filedata", "..", f.File("s5", "x"), 1)},
        {"a field without a file", [] {
             web::CallbackRequest r;
             r.parts.push_back({"Filedata", "", "", "text", "", 4});
             return r;
         }()},
    };
    // All four refusals look alike to the caller: an empty name.
    for (auto& r : refused) EXPECT_EQ(kit::ParsePostFile(r.request, out, "", "Filedata", &stored), "") << r.what;
}

TEST(Upload, ThePanelsNameFieldOutranksTheEscapedFileName) {
    Folder f;
    // Browsers send a"b.xlsx as a%22b.xlsx in the part header.
    web::CallbackRequest r = Posted("Filedata", "a%22b.xlsx", f.File("s", "x"), 1);
    r.parts.push_back({"name", "", "", "..\\a\"b.xlsx", "", 9});
    ASSERT_NE(kit::PostedFile(r), nullptr);
    EXPECT_EQ(kit::PostedFileName(r, *kit::PostedFile(r)), "a\"b.xlsx");
    // Only the part after the last dot counts. An extension with an odd character or too many
    // letters is dropped whole, not repaired, and a name that merely starts with a dot has none.
    struct Case {
        const char* sent;
        const char* ext;
    } cases[] = {{"a.XLSX", ".XLSX"}, {"a", ""}, {"a.tar.gz", ".gz"}, {"a.x\"y", ""}, {"a.%2e", ""},
                 {"a.", ""},          {".profile", ""}, {"x/..", ""}, {"a.verylongextension", ""}};
    for (const Case& c : cases) EXPECT_EQ(kit::SafeExtension(c.sent), c.ext) << c.sent;
}

TEST(Upload, PicturesAreKnownByTheirFirstTwoBytes) {
    Folder f;
    struct Case {
        std::string bytes;
        const char* ext;
    } cases[] = {
        {std::string("\x89PNG", 4), ".png"}, {"\xFF\xD8\xFF", ".jpg"}, {"GIF89a", ".gif"}, {"BM..", ".bmp"},
        {"II*\0", ".tiff"},                  {"8BPS", ".psd"},         {"<svg", ""},       {"", ""},
        {"P", ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The files are named f0, f1 and so on without an extension, so the answer can come only
        // from their content. Empty and one-byte files are too short for a signature and give an
        // empty result.
        const std::string path = f.File("f" + std::to_string(i++), c.bytes);
        EXPECT_EQ(kit::ImageSignatureExt(path), c.ext) << c.bytes;
    }
    // A file that cannot be opened counts as no picture and raises no error.
    EXPECT_EQ(kit::ImageSignatureExt((f.path / "missing").string()), "");
}
