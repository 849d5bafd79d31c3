// The upload dialogs as a page could drive them: names the page announces
// or posts are display text only, a file counts only once this dialog's
// own post stored it, nothing posted outlives its dialog, and a reopened
// dialog starts empty.
#include "kit/DialogMultiFileUpload.h"
#include "kit/DialogSelectUploadFile.h"
#include "kit/LumoUniHTMLMemo.h"
#include "kit/UniFileUpload.h"
#include "kit/UploadStaging.h"
#include "platform/base/StartPath.h"
#include "platform/web/TestDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavrin;
using web::MessageKind;

namespace {

// The memo is the way in for the picker tests: its LumoUniguiUploadFile event opens the picker,
// which in turn opens the upload dialog.
class Host : public web::Form {
public:
    explicit Host(web::Session& session) : Form(session, "Host", web::FormKind::Main) {
        edtNote = Add<kit::TLumoUniHTMLMemo>("edtNote");
    }
    kit::TLumoUniHTMLMemo* edtNote;
};

// Only the first form is hooked up; these tests need neither a main module nor a database.
web::AppHooks HostHooks() {
    web::AppHooks hooks;
    hooks.showFirstForm = [](web::Session& s) { s.CreateForm<Host>()->Show(); };
    return hooks;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// comparing with known content also proves that the file exists.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts regular files at any depth, not folders. With the error code a missing folder gives 0
// instead of an exception, so 0 can mean empty or absent.
size_t FilesBelow(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) ++n;
    return n;
}

// Every test works in its own start folder under the temp directory, with a driver that holds one
// session. Post builds a request, Send delivers it to a callback URL, and d.Ajax plays the page's
// own events.
class Uploads : public ::testing::Test {
protected:
    void SetUp() override {
        start = fs::temp_directory_path() / ("tavrin-kit-uploads-" + std::to_string(::getpid()));
        // The name depends only on the process id, so tests of one run share it and leftovers must
        // go first.
        fs::remove_all(start);
        fs::create_directories(start);
        // The start path must be set before d.Start(), so that the session already runs against
        // the temp folder.
        SetStartPath(start.string());
        // What a forged name would aim at: a file of the server.
        std::ofstream(start / "config.ini") << "[Database]\nPassword=secret\n";
        d.Start();
    }
    void TearDown() override {
        SetStartPath("");
        fs::remove_all(start);
    }

    // A post as the listener hands it over: fields, then the spooled file.
    web::CallbackRequest Post(const std::string& filename, const std::string& content, const char* nameField = nullptr) {
        // The counter gives each post its own spool file, so a second post in a test never
        // overwrites the first one's content.
        const fs::path spooled = start / ("spool-" + std::to_string(++spools));
        std::ofstream(spooled, std::ios::binary) << content;
        web::CallbackRequest r;
        r.method = "POST";
        // The optional name field carries its value in the part itself, while the file part below
        // carries only a path to the spooled content and its size.
        if (nameField) r.parts.push_back({"name", "", "", nameField, "", std::string(nameField).size()});
        r.parts.push_back({"Filedata", filename, "application/octet-stream", "", spooled.string(), content.size()});
        return r;
    }
    // Sends a post to a callback URL through the session; "" when the URL is dead.
    std::string Send(const std::string& url, const web::CallbackRequest& request) {
        if (url.find("api/callback/") == std::string::npos) return "";
        // 13 is the length of "api/callback/". For "x/api/callback/abc?t=1" the text is found at
        // 2, at becomes 15 and the id is "abc". Without a "?" the count is huge and substr stops
        // at the end of the URL.
        const size_t at = url.find("api/callback/") + 13;
        const std::string id = url.substr(at, url.find('?') - at);
        web::CallbackResponse response;
        // A refused callback gives "", which tells it apart from a stored post ("{success:true}")
        // and a rejected one ("{success:false}").
        if (!d.GetSession().ProcessCallback(id, request, response)) return "";
        return response.body;
    }

    // Single hands out the session's one instance, so a reference taken once still serves after
    // the dialog is closed and opened again.
    kit::TDialogFileUpload& MultiUpload() { return d.GetSession().Single<kit::TDialogFileUpload>(); }
    // The editor's "上传文件" opens the picker, whose "上传" opens the upload dialog.
    void OpenPickerUpload() {
        // The ASSERTs here leave only this helper, not the calling test. FileType=other decides
        // that accepted files end up in OtherFolder().
        d.Ajax("edtNote", "LumoUniguiUploadFile", {"FileType=other"});
        ASSERT_EQ(d.TopForm()->Name(), "DialogSelectUploadFile");
        d.Click("btnUpload");
        ASSERT_EQ(d.TopForm()->Name(), "DialogFileUpload");
    }
    fs::path OtherFolder() const { return start / "files/tinymce/upload/other"; }

    fs::path start;
    int spools = 0;
    web::TestDriver d{HostHooks()};
};

// Each row plays a whole round: announce a name, perhaps post a file, claim it finished, press OK,
// then look at what the picker lists and what is on disk.
TEST_F(Uploads, AnnouncedOrPostedNamesNeverReachAFileOfTheServer) {
    struct Case {
        const char* what;
        const char* announced;
        const char* posted;     // file name of the post; nullptr: nothing posted
        const char* nameField;  // the panel's "name" field, if sent
        const char* answer;     // the post's answer
        const char* message;    // at OK; nullptr: the dialog closes
        const char* listed;     // what the picker then lists
    };
    // The length is given because the constructor would otherwise stop at the NUL: 10 characters
    // of "config.ini", the NUL and 4 of ".png" make 15.
    static const std::string withNul("config.ini\0.png", 15);
    // A name of only dots gets the message for no chosen file; the other rows without a stored
    // post get the one for a file not yet uploaded. Where a path is both announced and posted,
    // only its last part survives, so the file is stored and listed as config.ini in the upload
    // folder.
    const Case cases[] = {
        {"a path announced, nothing posted", "../../config.ini", nullptr, nullptr, "", "请上传选择的文件！", ""},
        {"a Windows path announced, nothing posted", "..\\..\\config.ini", nullptr, nullptr, "", "请上传选择的文件！", ""},
        {"an absolute path announced", "/etc/passwd", nullptr, nullptr, "", "请上传选择的文件！", ""},
        {"a NUL inside the name", withNul.c_str(), nullptr, nullptr, "",
         "请上传选择的文件！", ""},
        {"nothing but dots", "..", nullptr, nullptr, "", "请选择文件并上传！", ""},
        {"a post of another name", "a.txt", "b.txt", nullptr, "{success:false}", "请上传选择的文件！", ""},
        {"a path posted for a path announced", "../../config.ini", "../../config.ini", nullptr, "{success:true}",
         nullptr, "config.ini"},
        {"quotes escaped by the browser", "a\"b.txt", "a%22b.txt", "a\"b.txt", "{success:true}", nullptr, "a\"b.txt"},
        {"a percent sign", "100%.txt", "100%.txt", "100%.txt", "{success:true}", nullptr, "100%.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the target folder, so that items[0] below can only come from this row.
        fs::remove_all(OtherFolder());
        OpenPickerUpload();
        auto& upload = MultiUpload();
        // A const char* cannot carry the text behind a NUL, so that row is recognised by its
        // pointer and replaced by the full 15-character string.
        const std::string announced = c.announced == withNul.c_str() ? withNul : std::string(c.announced);
        d.Ajax("UniHTMLFrame1", "addfile", {"name=" + announced, "size=5"});
        std::string answer;
        if (c.posted) answer = Send(upload.CallbackUrl(), Post(c.posted, "hello", c.nameField));
        EXPECT_EQ(answer, c.answer);
        // The page reports the file as finished in every row, posted or not, so it is the server's
        // own record that must decide at OK.
        d.Ajax("UniHTMLFrame1", "updatefile", {"name=" + announced, "size=5", "status=-4"});
        d.Click("DialogFileUpload.btnOK");
        // A refused OK leaves the dialog open behind the message, so it has to be cancelled to get
        // back to the picker; an accepted one closes by itself.
        if (c.message) {
            ASSERT_FALSE(d.Messages().empty());
            EXPECT_EQ(d.TopMessage().text, c.message);
            d.AnswerMessage();
            d.Click("DialogFileUpload.btnCancel");
        }
        ASSERT_EQ(d.TopForm()->Name(), "DialogSelectUploadFile");
        const auto& items = d.Get<web::ListBox>("lstFileNames").Items();
        EXPECT_EQ(items.empty() ? "" : items[0], c.listed);
        // Tests for a non-empty expected name; with an empty one the path would be the folder
        // itself.
        if (*c.listed) {
            EXPECT_EQ(ReadFile(OtherFolder() / c.listed), "hello");
        }
        d.Click("DialogSelectUploadFile.btnCancel");
        // The server's own file is where it was, as it was, and nothing waits.
        EXPECT_EQ(ReadFile(start / "config.ini"), "[Database]\nPassword=secret\n");
        EXPECT_EQ(FilesBelow(start / "Uploads"), 0u);
    }
}

// Covers three ways for a posted file to go away: Cancel, removal from the queue and the end of
// the session.
TEST_F(Uploads, NothingPostedOutlivesItsDialog) {
    OpenPickerUpload();
    auto& upload = MultiUpload();
    // Kept as a copy because the last check needs the path after the session, and the dialog with
    // it, has ended.
    const std::string folder = upload.SaveDir();
    // rfind with position 0 matches only at the start, so this checks that the folder begins with
    // the staging root.
    EXPECT_EQ(folder.rfind(kit::UploadStagingRoot(), 0), 0u) << "never below the served files folder";
    // Cancel drops what was posted.
    d.Ajax("UniHTMLFrame1", "addfile", {"name=big.bin", "size=5"});
    EXPECT_EQ(Send(upload.CallbackUrl(), Post("big.bin", "12345")), "{success:true}");
    // Shows that the file really was stored; without this the zero after Cancel would prove
    // nothing.
    EXPECT_EQ(FilesBelow(folder), 1u);
    d.Click("DialogFileUpload.btnCancel");
    EXPECT_EQ(FilesBelow(folder), 0u);
    // Removing a file from the queue drops its stored copy.
    d.Click("btnUpload");
    d.Ajax("UniHTMLFrame1", "addfile", {"name=a.bin", "size=1"});
    Send(upload.CallbackUrl(), Post("a.bin", "a"));
    d.Ajax("UniHTMLFrame1", "removefile", {"name=a.bin", "size=1"});
    EXPECT_EQ(FilesBelow(folder), 0u);
    EXPECT_TRUE(upload.SentNames().empty());
    // A session that ends with a file posted takes the dialog's folder along.
    d.Ajax("UniHTMLFrame1", "addfile", {"name=b.bin", "size=1"});
    Send(upload.CallbackUrl(), Post("b.bin", "b"));
    EXPECT_EQ(FilesBelow(folder), 1u);
    // Ends the session without closing the dialog first. From here on only the saved path is used,
    // and the folder itself must be gone, not just its files.
    d.GetSession().Manager().End(d.GetSession().Id());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Uploads, ASweepAtStartRemovesWhatACrashLeft) {
    // This staging folder is made directly and belongs to no dialog, so no close or session end
    // would remove it.
    const fs::path left = fs::path(kit::NewStagingFolder()) / "upload.xlsx";
    std::ofstream(left) << "x";
    ASSERT_TRUE(fs::exists(left));
    kit::SweepUploadStaging();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(FilesBelow(start / "Uploads"), 0u);
}

TEST_F(Uploads, AReopenedUploadDialogStartsEmpty) {
    OpenPickerUpload();
    auto& upload = MultiUpload();
    // Reads the number the server sends to the page as "reset"; -1 stands for a property that is
    // missing or not an integer, which the ASSERT_GE below rules out.
    auto reset = [&] {
        const web::PropValue* p = d.Prop("UniHTMLFrame1", "reset");
        return p && std::holds_alternative<int64_t>(*p) ? std::get<int64_t>(*p) : int64_t{-1};
    };
    const int64_t before = reset();
    ASSERT_GE(before, 0);
    d.Ajax("UniHTMLFrame1", "addfile", {"name=one.txt", "size=3"});
    Send(upload.CallbackUrl(), Post("one.txt", "one"));
    d.Click("DialogFileUpload.btnOK");
    ASSERT_EQ(d.TopForm()->Name(), "DialogSelectUploadFile");

    d.Click("btnUpload");
    EXPECT_TRUE(upload.SentNames().empty());
    // The number must grow with each opening. A value that stayed the same would leave the page no
    // change to react to.
    EXPECT_GT(reset(), before) << "the page's queue is emptied too";
    d.Ajax("UniHTMLFrame1", "addfile", {"name=two.txt", "size=3"});
    Send(upload.CallbackUrl(), Post("two.txt", "two"));
    d.Click("DialogFileUpload.btnOK");
    EXPECT_TRUE(d.Messages().empty());
    ASSERT_EQ(d.TopForm()->Name(), "DialogSelectUploadFile");
    // The picker stayed open throughout, so it lists one.txt from the first round and two.txt from
    // the second.
    EXPECT_EQ(d.Get<web::ListBox>("lstFileNames").Count(), 2);
}

// Goes through the dialog's life in order: refusals with nothing stored, a replaced post,
// completion, a late post to the old URL, then reopening and Cancel.
TEST_F(Uploads, TheStandardDialogHandsOverOnlyWhatItsPostStored) {
    auto& upload = d.GetSession().Single<kit::TUniFileUpload>();
    std::string gotName, gotPath, gotContent;
    auto open = [&] {
        // Execute is called straight from the test and not by a page event, so the call needs a
        // session scope of its own.
        web::SessionScope request(d.GetSession());
        upload.Title = "上传文件";
        upload.Messages = {};
        upload.OnCompleted = [&](kit::TUniFileUpload&, const std::string& name, const std::string& path) {
            gotName = name;
            gotPath = path;
            // The content is read inside the handler, because the file no longer exists once the
            // handler has returned.
            gotContent = ReadFile(path);
        };
        upload.Execute();
    };
    open();
    EXPECT_EQ(d.TopForm()->Title(), "上传文件");
    // Upload pressed with nothing chosen, or finished without a stored file.
    d.Ajax("UploadField", "nofile");
    EXPECT_EQ(d.TopMessage().text, "请选择要上传的文件");
    d.AnswerMessage();
    // The page's ok=1 alone is not enough: with no stored post the dialog reports an error, stays
    // open and does not call the handler.
    d.Ajax("UploadField", "uploaded", {"ok=1"});
    EXPECT_EQ(d.TopMessage().text, "上传错误");
    EXPECT_EQ(d.TopMessage().kind, MessageKind::Error);
    d.AnswerMessage();
    EXPECT_EQ(d.TopForm()->Name(), "UniFileUpload");
    EXPECT_TRUE(gotPath.empty());

    // A second post replaces the first; the handler gets a plain name and
    // a file of the dialog's own folder.
    EXPECT_EQ(Send(upload.CallbackUrl(), Post("first.xlsx", "1")), "{success:true}");
    // The Windows path is cut down to its last part, while the blank and the quotes in the name
    // are kept for display.
    EXPECT_EQ(Send(upload.CallbackUrl(), Post("..\\..\\名单 \"A\".xlsx", "2")), "{success:true}");
    EXPECT_EQ(FilesBelow(upload.FolderPath()), 1u);
    // Taken before completion, so that the late post below goes to the URL that was valid for this
    // upload.
    const std::string usedUrl = upload.CallbackUrl();
    d.Ajax("UploadField", "uploaded", {"ok=1"});
    EXPECT_NE(d.TopForm()->Name(), "UniFileUpload");
    EXPECT_EQ(gotName, "名单 \"A\".xlsx");
    EXPECT_EQ(gotContent, "2");
    EXPECT_EQ(gotPath.rfind(upload.FolderPath(), 0), 0u);
    // The handler did not take it: it is gone, and the URL is dead.
    EXPECT_EQ(FilesBelow(upload.FolderPath()), 0u);
    EXPECT_EQ(Send(usedUrl, Post("late.xlsx", "3")), "");

    // Reopened, it starts empty; Cancel drops a posted file.
    gotPath.clear();
    open();
    EXPECT_TRUE(upload.StoredPath().empty());
    Send(upload.CallbackUrl(), Post("big.xlsx", std::string(1000, 'x')));
    EXPECT_EQ(FilesBelow(upload.FolderPath()), 1u);
    d.Ajax("UploadField", "cancel");
    EXPECT_EQ(FilesBelow(upload.FolderPath()), 0u);
    // gotPath was cleared before reopening, so an empty value shows that Cancel did not call
    // OnCompleted.
    EXPECT_TRUE(gotPath.empty());
}

// Pictures are told by content: the PNG bytes give an image even for kind "other", and the PDF
// under a .png name gives a link even for kind "image". For media the name's extension picks the
// player, in either case of letters. In each result the doubled slash of the URL is reduced to
// one, and the link text is HTML-escaped.
TEST(UploadedFileHtml, PicturesAsImagesMediaAsPlayersAndOtherFilesAsLinks) {
    const fs::path dir = fs::temp_directory_path() / ("tavrin-kit-html-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The first file starts like a PNG and the second like a PDF. Neither has an extension on
    // disk, so only the name passed in can supply one.
    std::ofstream(dir / "p") << std::string("\x89PNG", 4);
    std::ofstream(dir / "t") << "%PDF-1.4";
    struct Case {
        const char* kind;
        const char* name;
        const char* file;
        const char* html;
    } cases[] = {
        {"image", "a.png", "p", "<img style=\"max-width:100%\" src=\"/files/up/a.png\">"},
        {"other", "a.png", "p", "<img style=\"max-width:100%\" src=\"/files/up/a.png\">"},
        {"other", "说明<b>\".pdf", "t", "<a href=\"/files/up/a.png\">说明&lt;b&gt;&quot;.pdf</a>"},
        {"media", "歌.MP3", "t", "<audio controls=\"controls\" src=\"/files/up/a.png\"></audio>"},
        {"media", "片.mp4", "t", "<video controls=\"controls\" style=\"max-width:100%\" src=\"/files/up/a.png\"></video>"},
        {"image", "not-a-picture.png", "t", "<a href=\"/files/up/a.png\">not-a-picture.png</a>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::TLumoUniHTMLMemo::UploadedFileHtml(c.kind, "/files//up/a.png", c.name, (dir / c.file).string()),
                  c.html)
            << c.kind << " " << c.name;
    fs::remove_all(dir);
}

}  // namespace
