#include "kit/DialogMultiFileUpload.h"

#include "kit/LumoUniCommon.h"
#include "kit/ParsePostFile.h"
#include "kit/UploadStaging.h"
#include "platform/base/StartPath.h"
#include "platform/web/Session.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavrin::kit {

namespace {

std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The millisecond tick of the server (time since the machine started).
int64_t TickCount() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TUploadPanel::TUploadPanel(web::Control& parent, std::string name) : web::Control(parent, "uploadpanel", std::move(name)) {}

TDialogFileUpload::TDialogFileUpload(web::Session& session)
    : RecordDialog(session, "DialogFileUpload",
                   {.title = "文件上传", .clientWidth = 619, .rows = {.columns = {0}, .padding = {8, 8, 8, 0}}}) {
    UniHTMLFrame1 = AddCell<TUploadPanel>({}, "UniHTMLFrame1");
    UniHTMLFrame1->SetHeight(408);
    UniHTMLFrame1->OnAjaxEvent.Connect(
        [this](const std::string& event, const web::Params& params) { UniHTMLFrame1AjaxEvent(event, params); });
    FitHeight(BodyHeight());
    OnShow.Connect([this] { UniFormShow(); });
    OnCloseQuery = [this](web::ModalResult result) { return UniFormCloseQuery(result); };
    OnClose.Connect([this](web::ModalResult result) { UniFormClose(result); });
    UniFormCreate();
}

TDialogFileUpload::~TDialogFileUpload() {
    // The session ends: nothing posted here outlives it.
    std::error_code ec;
    if (!saveDir_.empty()) fs::remove_all(saveDir_, ec);
}

void TDialogFileUpload::UniFormCreate() {
    ClearQueue();
    defaultRoot_ = WithSeparator(StartPath()) + "Uploads/";
    std::error_code ec;
    fs::create_directories(defaultRoot_, ec);
    saveDir_ = NewStagingFolder();
    Configure(false, kDefaultMaxMB, "所有文件", "*.*");
}

void TDialogFileUpload::UniFormShow() {
    // Every opening starts with an empty queue, in the page as here.
    ClearQueue();
    EmptySaveDir();
    UniHTMLFrame1->SetProp("reset", ++resets_);
}

void TDialogFileUpload::EmptySaveDir() {
    std::error_code ec;
    if (saveDir_.empty()) return;
    for (const auto& entry : fs::directory_iterator(saveDir_, ec)) fs::remove_all(entry.path(), ec);
}

void TDialogFileUpload::Configure(bool singleMode, int maxFileSizeMB, std::string fileDesc, std::string fileExts) {
    maxFileSizeMB_ = std::max(1, maxFileSizeMB);
    // The listener refuses a post over the limit before it writes a byte;
    // the URL of an earlier limit stops working.
    web::Session& session = GetSession();
    if (!callbackUrl_.empty()) session.UnregisterCallback(callbackUrl_);
    web::CallbackLimits limits;
    limits.maxFileBytes = static_cast<uint64_t>(maxFileSizeMB_) << 20;
    limits.maxBodyBytes = limits.maxFileBytes + (64u << 10);  // room for the part headers
    callbackUrl_ = TLumoUniCommon::CheckCallbackUrl(session.RegisterCallback(
        *this,
        [this](const web::CallbackRequest& request, web::CallbackResponse& response) {
            UniFormAjaxEvent("SWFUploadFiles", request, response);
        },
        limits));
    UniHTMLFrame1->SetProp("url", callbackUrl_);
    UniHTMLFrame1->SetProp("single", singleMode);
    UniHTMLFrame1->SetProp("maxFileSize", int64_t{maxFileSizeMB_});
    UniHTMLFrame1->SetProp("fileDesc", std::move(fileDesc));
    UniHTMLFrame1->SetProp("fileExts", std::move(fileExts));
    SetTitle(std::string("文件上传") + (singleMode ? "（单文件）" : "（多文件）") + "，允许最大为" +
             std::to_string(maxFileSizeMB_) + "M");
}

int TDialogFileUpload::QueueIndex(const std::string& name) const {
    auto it = std::find(sentNames_.begin(), sentNames_.end(), name);
    return it == sentNames_.end() ? -1 : static_cast<int>(it - sentNames_.begin());
}

void TDialogFileUpload::ClearQueue() {
    sentNames_.clear();
    storedNames_.clear();
    sizes_.clear();
    written_.clear();
}

void TDialogFileUpload::UniHTMLFrame1AjaxEvent(const std::string& event, const web::Params& params) {
    // The queue knows files by their names as display text; a name with
    // path parts is queued as its last part, the way a post of it is read.
    const std::string name = SafeUploadName(params.Get("name"));
    if (event == "addfile") {
        if (name.empty() || QueueIndex(name) >= 0) return;
        sentNames_.push_back(name);
        storedNames_.emplace_back();  // none until a post of this dialog stored it
        sizes_.push_back(params.Get("size"));
        written_.push_back(false);
    } else if (event == "removefile") {
        const int i = QueueIndex(name);
        if (i < 0) return;
        if (written_[static_cast<size_t>(i)]) {
            std::error_code ec;
            fs::remove(fs::path(saveDir_) / storedNames_[static_cast<size_t>(i)], ec);
        }
        sentNames_.erase(sentNames_.begin() + i);
        storedNames_.erase(storedNames_.begin() + i);
        sizes_.erase(sizes_.begin() + i);
        written_.erase(written_.begin() + i);
    } else if (event == "clearfile") {
        ClearQueue();
        EmptySaveDir();
    } else if (event == "updatefile") {
        // The page's word that a file is complete proves nothing: a file is
        // uploaded once a post of this dialog stored it.
    } else if (event == "startupload") {
        uploading_ = true;
        btnOK->SetEnabled(false);
        btnCancel->SetEnabled(false);
    } else if (event == "endupload") {
        uploading_ = false;
        btnOK->SetEnabled(true);
        btnCancel->SetEnabled(true);
    }
}

void TDialogFileUpload::UniFormAjaxEvent(const std::string& event, const web::CallbackRequest& request,
                                         web::CallbackResponse& response) {
    if (event != "SWFUploadFiles") return;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "{success:false}";
    // Only a file of the queue is taken; anything else stays in the
    // listener's spool, which drops it after this handler.
    const web::CallbackRequest::Part* file = PostedFile(request);
    const int i = file ? QueueIndex(PostedFileName(request, *file)) : -1;
    if (i < 0 || saveDir_.empty()) return;
    const size_t at = static_cast<size_t>(i);
    std::error_code ec;
    fs::create_directories(saveDir_, ec);
    std::string stem;
    if (!NamePattern.empty()) {
        stem = NamePattern;
        const size_t at = stem.find("%d");
        if (at != std::string::npos) stem.replace(at, 2, std::to_string(TickCount()));
    }
    std::string stored;
    const std::string sent = ParsePostFile(request, saveDir_, stem, "Filedata", &stored);
    if (sent.empty()) return;
    // A second post of the same file replaces the first.
    if (written_[at]) fs::remove(fs::path(saveDir_) / storedNames_[at], ec);
    // The name it really got (a taken name is never replaced).
    storedNames_[at] = stored;
    written_[at] = true;
    if (!stem.empty()) {
        // A picture whose name lies about its kind gets its real extension too.
        const std::string real = ImageSignatureExt(saveDir_ + stored);
        const std::string claimed = ExtensionOf(sent);
        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
            return s;
        };
        if (!real.empty() && lower(real) != lower(claimed)) {
            const std::string renamed = StoreWithoutOverwrite(saveDir_ + stored, saveDir_, stored + real);
            if (!renamed.empty()) storedNames_[at] = renamed;
        }
    }
    response.body = "{success:true}";
}

bool TDialogFileUpload::OnAccept() {
    web::Session& session = GetSession();
    if (sentNames_.empty()) {
        session.MessageDlg("请选择文件并上传！", web::MessageKind::Info);
        return false;
    }
    if (std::find(written_.begin(), written_.end(), false) != written_.end()) {
        session.MessageDlg("请上传选择的文件！", web::MessageKind::Info);
        return false;
    }
    return true;
}

bool TDialogFileUpload::UniFormCloseQuery(web::ModalResult) { return !uploading_; }

void TDialogFileUpload::UniFormClose(web::ModalResult result) {
    // The callback runs once; a caller that opens the dialog again sets its own.
    OkCallback callback = std::move(OnOK);
    OnOK = nullptr;
    if (result == web::ModalResult::OK && callback) callback(*this, sentNames_, storedNames_, sizes_);
    // What the caller did not take, and everything after Cancel, goes.
    EmptySaveDir();
    ClearQueue();
}

}  // namespace tavrin::kit
