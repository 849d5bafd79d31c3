#include "kit/DialogMultiFileUpload.h"

#include "kit/LumoUniCommon.h"
#include "kit/ParsePostFile.h"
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

TDialogFileUpload::TDialogFileUpload(web::Session& session) : Dialog(session, "DialogFileUpload") {
    SetTitle("文件上传");
    SetClientSize(619, 468);
    UniHTMLFrame1 = Add<TUploadPanel>("UniHTMLFrame1");
    UniHTMLFrame1->SetBounds(8, 8, 603, 408);
    UniHTMLFrame1->OnAjaxEvent.Connect(
        [this](const std::string& event, const web::Params& params) { UniHTMLFrame1AjaxEvent(event, params); });
    AddButtonBar(*this, {.left = 430, .top = 428});
    btnOK->SetMask("正在保存...");
    OnCloseQuery = [this](web::ModalResult result) { return UniFormCloseQuery(result); };
    OnClose.Connect([this](web::ModalResult result) { UniFormClose(result); });
    UniFormCreate();
}

TDialogFileUpload::~TDialogFileUpload() = default;

void TDialogFileUpload::UniFormCreate() {
    ClearQueue();
    defaultRoot_ = WithSeparator(StartPath()) + "Uploads/";
    std::error_code ec;
    fs::create_directories(defaultRoot_, ec);
    Configure(false, kDefaultMaxMB, "所有文件", "*.*");
    SaveDir = defaultRoot_;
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
    uploaded_.clear();
    written_.clear();
}

void TDialogFileUpload::UniHTMLFrame1AjaxEvent(const std::string& event, const web::Params& params) {
    const std::string& name = params.Get("name");
    if (event == "addfile") {
        if (name.empty() || QueueIndex(name) >= 0) return;
        sentNames_.push_back(name);
        storedNames_.push_back(name);
        sizes_.push_back(params.Get("size"));
        uploaded_.push_back(false);
        written_.push_back(false);
    } else if (event == "removefile") {
        const int i = QueueIndex(name);
        if (i < 0) return;
        sentNames_.erase(sentNames_.begin() + i);
        storedNames_.erase(storedNames_.begin() + i);
        sizes_.erase(sizes_.begin() + i);
        uploaded_.erase(uploaded_.begin() + i);
        written_.erase(written_.begin() + i);
    } else if (event == "clearfile") {
        ClearQueue();
    } else if (event == "updatefile") {
        const int i = QueueIndex(name);
        if (i >= 0 && params.Get("status") == "-4") uploaded_[static_cast<size_t>(i)] = true;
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
    std::error_code ec;
    fs::create_directories(SaveDir, ec);
    std::string stem;
    if (!NamePattern.empty()) {
        stem = NamePattern;
        const size_t at = stem.find("%d");
        if (at != std::string::npos) stem.replace(at, 2, std::to_string(TickCount()));
    }
    std::string stored;
    const std::string sent = ParsePostFile(request, WithSeparator(SaveDir), stem, "Filedata", &stored);
    const int i = sent.empty() ? -1 : QueueIndex(sent);
    if (i >= 0) {
        // The name it really got (a taken name is never replaced).
        storedNames_[static_cast<size_t>(i)] = stored;
        written_[static_cast<size_t>(i)] = true;
        if (!stem.empty()) {
            // A picture whose name lies about its kind gets its real extension too.
            const std::string real = ImageSignatureExt(WithSeparator(SaveDir) + stored);
            const std::string claimed = ExtensionOf(sent);
            auto lower = [](std::string s) {
                std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
                return s;
            };
            if (!real.empty() && lower(real) != lower(claimed)) {
                const std::string renamed = StoreWithoutOverwrite(WithSeparator(SaveDir) + stored, SaveDir, stored + real);
                if (!renamed.empty()) storedNames_[static_cast<size_t>(i)] = renamed;
            }
        }
    }
    response.body = sent.empty() ? "{success:false}" : "{success:true}";
}

bool TDialogFileUpload::OnAccept() {
    web::Session& session = GetSession();
    if (sentNames_.empty()) {
        session.MessageDlg("请选择文件并上传！", web::MessageKind::Info);
        return false;
    }
    if (std::find(uploaded_.begin(), uploaded_.end(), false) != uploaded_.end()) {
        session.MessageDlg("请上传选择的文件！", web::MessageKind::Info);
        return false;
    }
    return true;
}

bool TDialogFileUpload::UniFormCloseQuery(web::ModalResult) { return !uploading_; }

void TDialogFileUpload::UniFormClose(web::ModalResult result) {
    if (result == web::ModalResult::OK) {
        if (OnOK) OnOK(*this, sentNames_, storedNames_, sizes_);
    } else {
        for (size_t i = 0; i < storedNames_.size(); ++i) {
            std::error_code ec;
            // Only what this dialog stored: a name queued but never uploaded
            // may belong to an earlier file of the folder.
            if (written_[i]) fs::remove(fs::path(SaveDir) / storedNames_[i], ec);
        }
    }
    ClearQueue();
}

}  // namespace tavrin::kit
