#include "kit/LumoUniHTMLMemo.h"

#include "kit/DialogSelectUploadFile.h"
#include "platform/web/Html.h"
#include "platform/web/Session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

namespace tavrin::kit {

TLumoUniHTMLMemo::TLumoUniHTMLMemo(web::Control& parent, std::string name) : web::HtmlMemo(parent, std::move(name)) {
    ApplyOptions();
}

TLumoUniHTMLMemo::~TLumoUniHTMLMemo() = default;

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
        fonts.assign(names.begin(), names.end());
    });
    return fonts;
}

void TLumoUniHTMLMemo::ApplyOptions() {
    nlohmann::json o;
    o["uploadButtons"] = CanUploadFile;
    o["sourceEdit"] = true;
    o["imageUploadUrl"] = UploadUrl;
    o["fontFamilies"] = ServerFonts();
    SetOptionsJson(o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void TLumoUniHTMLMemo::InsertHtml(const std::string& html) {
    nlohmann::json o;
    o["seq"] = ++insertSeq_;
    o["html"] = html;
    SetProp("insert", web::RawJson{o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void TLumoUniHTMLMemo::InsertAtCursor(std::string url) {
    for (size_t at; (at = url.find("//")) != std::string::npos;) url.replace(at, 2, "/");
    InsertHtml("<img style=\"max-width:100%\" src=\"" + web::HtmlEscape(url) + "\">");
}

void TLumoUniHTMLMemo::HandleEvent(std::string_view name, const web::Params& params) {
    if (name == "ajax") {
        if (params.Get("event") == "LumoUniguiUploadFile") UploadFile(params.Get("FileType"));
        return;
    }
    web::HtmlMemo::HandleEvent(name, params);
}

void TLumoUniHTMLMemo::UploadFile(const std::string& fileType) {
    if (!CanUploadFile) return;  // no buttons were offered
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
    picker.Folders.clear();
    for (auto& f : UploadedFolders) picker.AddFolder(f);
    picker.OnChoose = [this](TDialogSelectUploadFile&, const std::string&, const std::string& url) {
        InsertAtCursor(url);
    };
    picker.ShowModal();
}

}  // namespace tavrin::kit
