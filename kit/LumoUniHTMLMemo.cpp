/*
 * Runs the server side of a rich-text editor: it sends the browser options and HTML to insert,
 * takes the edited text back within a size limit, and handles two ways for files to arrive. A
 * pasted picture is posted to the callback registered in the constructor, stored, and answered
 * with its URL as JSON. An upload button comes in as an event instead and opens the file picker,
 * and the chosen file is turned into markup that goes out through InsertHtml.
 */
#include "kit/LumoUniHTMLMemo.h"

#include "kit/DialogSelectUploadFile.h"
#include "kit/HtmlCleaner.h"
#include "kit/LumoUniCommon.h"
#include "kit/ParsePostFile.h"
#include "kit/TimeNamedFile.h"
#include "platform/base/ServerLog.h"
#include "platform/base/StartPath.h"
#include "platform/web/Form.h"
#include "platform/web/Html.h"
#include "platform/web/Session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

namespace tavrin::kit {

TLumoUniHTMLMemo::TLumoUniHTMLMemo(web::Control& parent, std::string name) : web::HtmlMemo(parent, std::move(name)) {
    PictureFolder = StartPath();
    if (!PictureFolder.empty() && PictureFolder.back() != '/') PictureFolder += '/';
    PictureFolder += "UploadFiles/";
    if (web::Form* form = OwnerForm()) {
        // The listener refuses a post over the picture limit before it
        // writes a byte of it.
        web::CallbackLimits limits;
        // The size is in MiB: 5 gives 5 << 20 = 5242880 bytes. The floor of 1 keeps a zero or
        // negative size from becoming a zero or huge unsigned limit.
        limits.maxFileBytes = static_cast<uint64_t>(std::max(1, ImageFileSize)) << 20;
        // The extra 64 KiB leave room for what surrounds the file in the post, such as part
        // headers and other fields.
        limits.maxBodyBytes = limits.maxFileBytes + (64u << 10);
        UploadUrl = TLumoUniCommon::CheckCallbackUrl(GetSession().RegisterCallback(
            *form,
            [this](const web::CallbackRequest& request, web::CallbackResponse& response) {
                UploadPastedPicture(request, response);
            },
            limits));
    }
    // Has to follow the registration, since the options carry UploadUrl; without an owner form
    // that URL stays empty.
    ApplyOptions();
}

TLumoUniHTMLMemo::~TLumoUniHTMLMemo() = default;

// Runs fc-list on the first call only; call_once makes other threads wait for that result. If the
// command cannot be started, the list stays empty for the life of the process.
const std::vector<std::string>& TLumoUniHTMLMemo::ServerFonts() {
    static std::vector<std::string> fonts;
    static std::once_flag once;
    std::call_once(once, [] {
        std::set<std::string> names;
        if (FILE* pipe = ::popen("fc-list : family 2>/dev/null", "r")) {
            char line[1024];
            while (std::fgets(line, sizeof line, pipe)) {
                std::string name(line);
                // "Noto Sans CJK SC,Noto Sans CJK SC Regular": the first name.
                name = name.substr(0, name.find_first_of(",\r\n"));
                while (!name.empty() && name.back() == ' ') name.pop_back();
                if (!name.empty() && name.find_first_of("\"\\") == std::string::npos) names.insert(name);
            }
            ::pclose(pipe);
        }
        // The set has already sorted the names and dropped the duplicates that fc-list prints for
        // the styles of one family.
        fonts.assign(names.begin(), names.end());
    });
    return fonts;
}

void TLumoUniHTMLMemo::ApplyOptions() {
    nlohmann::json o;
    o["uploadButtons"] = CanUploadFile;
    o["sourceEdit"] = true;
    o["imageUploadUrl"] = UploadUrl;
    o["imageFileSize"] = ImageFileSize;
    o["maxBytes"] = MaxTextBytes;
    o["fontFamilies"] = ServerFonts();
    // The replace handler turns invalid UTF-8, which a font name or URL might hold, into U+FFFD;
    // the default handler would throw.
    SetOptionsJson(o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void TLumoUniHTMLMemo::InsertHtml(const std::string& html) {
    nlohmann::json o;
    // The rising number makes two insertions of the same HTML differ as property values: seq 1,
    // then seq 2.
    o["seq"] = ++insertSeq_;
    o["html"] = html;
    SetProp("insert", web::RawJson{o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void TLumoUniHTMLMemo::InsertAtCursor(std::string url) {
    // Searching from the start each time also collapses longer runs: "a///b" becomes "a//b", then
    // "a/b". This suits site paths; the "//" after a scheme would be shortened too.
    for (size_t at; (at = url.find("//")) != std::string::npos;) url.replace(at, 2, "/");
    InsertHtml("<img style=\"max-width:100%\" src=\"" + web::HtmlEscape(url) + "\">");
}

// The server's own check of the limit the browser was told in maxBytes. With the default, 4194304
// bytes still pass and one more returns false before the base class sees the value.
bool TLumoUniHTMLMemo::ApplyClientValue(const web::ClientValue& value) {
    // The browser sends the text's size in place of a text too large to send.
    const auto* text = std::get_if<std::string>(&value);
    if (!text || static_cast<int64_t>(text->size()) > MaxTextBytes) return false;
    return web::HtmlMemo::ApplyClientValue(value);
}

// Tests the same conditions as ApplyClientValue, with an integer standing for the size of a text
// that was not sent, so the message fits the refusal. Keep the two in step.
std::string TLumoUniHTMLMemo::RefusalText(const web::ClientValue& value) const {
    if (std::holds_alternative<int64_t>(value) ||
        (std::holds_alternative<std::string>(value) && static_cast<int64_t>(std::get<std::string>(value).size()) > MaxTextBytes))
        return HtmlCleanRefusal(HtmlCleanStatus::TooLarge);
    return web::HtmlMemo::RefusalText(value);
}

void TLumoUniHTMLMemo::UploadPastedPicture(const web::CallbackRequest& request, web::CallbackResponse& response) {
    response.contentType = "application/json; charset=utf-8";
    auto answer = [&](int status, const char* key, const std::string& text) {
        nlohmann::json o;
        o[key] = text;
        response.status = status;
        response.body = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const web::CallbackRequest::Part* file = nullptr;
    // There is no break, so the last file part named "file" wins.
    for (const auto& part : request.parts)
        if (part.name == "file" && part.IsFile()) file = &part;
    if (!file || file->size == 0) return answer(400, "error", "没有收到图片！");
    // The kind the file is, whatever its name says; only what a browser shows.
    const std::string ext = ImageSignatureExt(file->path);
    // ImageSignatureExt also knows kinds such as .psd and .tiff; those are turned away here along
    // with unrecognised files, whose extension is empty.
    if (ext != ".png" && ext != ".jpg" && ext != ".gif" && ext != ".bmp")
        return answer(415, "error", "只能插入图片（jpg、png、gif、bmp）！");
    // The extension comes from the content, so a PNG posted as "x.jpg" is stored with ".png". An
    // empty name means the file could not be stored.
    const std::string name = StoreUnderTimeName(file->path, PictureFolder, ext, 0644);
    if (name.empty()) {
        ServerLogTag("kit", "storing a pasted picture in " + PictureFolder + " failed");
        return answer(500, "error", "图片保存失败！");
    }
    // PictureUrlPath must lead to PictureFolder, or the returned location points nowhere.
    answer(200, "location", PictureUrlPath + name);
}

std::string TLumoUniHTMLMemo::UploadedFileHtml(const std::string& kind, std::string url,
                                               const std::string& fileName, const std::string& path) {
    for (size_t at; (at = url.find("//")) != std::string::npos;) url.replace(at, 2, "/");
    const std::string src = web::HtmlEscape(url);
    // Content is tested before kind, so a picture uploaded through the "media" or "other" button
    // still becomes an image.
    if (!ImageSignatureExt(path).empty()) return "<img style=\"max-width:100%\" src=\"" + src + "\">";
    if (kind == "media") {
        std::string ext = ExtensionOf(fileName);
        // Lower case first, so that ".MP3" matches ".mp3"; media whose extension is not in the set
        // gets the video player.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        static const std::set<std::string> audio = {".mp3", ".mp2", ".mpga", ".wav", ".wma", ".mid", ".midi", ".rmi",
                                                    ".snd", ".au",  ".ogg", ".oga",  ".m4a", ".aac", ".flac"};
        if (audio.count(ext)) return "<audio controls=\"controls\" src=\"" + src + "\"></audio>";
        return "<video controls=\"controls\" style=\"max-width:100%\" src=\"" + src + "\"></video>";
    }
    return "<a href=\"" + src + "\">" + web::HtmlEscape(fileName.empty() ? url : fileName) + "</a>";
}

void TLumoUniHTMLMemo::InsertUploadedFile(const std::string& kind, const std::string& url,
                                          const std::string& fileName, const std::string& path) {
    InsertHtml(UploadedFileHtml(kind, url, fileName, path));
}

void TLumoUniHTMLMemo::HandleEvent(std::string_view name, const web::Params& params) {
    // Every "ajax" event ends here, known or not; other events go on to the base class.
    if (name == "ajax") {
        if (params.Get("event") == "LumoUniguiUploadFile") UploadFile(params.Get("FileType"));
        return;
    }
    web::HtmlMemo::HandleEvent(name, params);
}

void TLumoUniHTMLMemo::UploadFile(const std::string& fileType) {
    if (!CanUploadFile) return;  // no buttons were offered
    // Recorded before OnUploadImageFile runs, because that handler can learn the button only
    // through RequestedFileType(). An unknown type counts as "other".
    requestedFileType_ = fileType == "image" || fileType == "media" ? fileType : "other";
    if (OnUploadImageFile) {
        OnUploadImageFile(*this);
        return;
    }
    auto& picker = GetSession().Single<TDialogSelectUploadFile>();
    if (fileType == "image") {
        picker.SetTitle("图片上传...");
        picker.FileType = "image";
        picker.MaxFileSizeMB = ImageFileSize;
        picker.FileExts = ImageFileExt;
    } else if (fileType == "media") {
        picker.SetTitle("音视频上传...");
        picker.FileType = "media";
        picker.MaxFileSizeMB = MediaFileSize;
        picker.FileExts = MediaFileExt;
    } else {
        picker.SetTitle("文件上传...");
        picker.FileType = "other";
        picker.MaxFileSizeMB = OtherFileSize;
        picker.FileExts = OtherFileExt;
    }
    picker.FoldersSetByCaller = false;
    // Cleared first so that folders from an earlier opening do not pile up in the picker.
    picker.Folders.clear();
    for (auto& f : UploadedFolders) picker.AddFolder(f);
    // Replaces the handler of any earlier opening, so the chosen file goes into the memo that
    // opened the picker last.
    picker.OnChoose = [this](TDialogSelectUploadFile& sender, const std::string& name, const std::string& url) {
        InsertUploadedFile(sender.FileType, url, name, sender.SelectedPath());
    };
    picker.ShowModal();
}

}  // namespace tavrin::kit
