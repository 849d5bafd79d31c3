/*
 * Runs a modal single-file upload from showing to hand-over. Execute registers a fresh callback
 * URL and shows the form; the post handler puts the file in the dialog's staging folder and
 * records it in storedPath_; the field's "uploaded" event then closes the form. Closing with OK
 * passes name and path to the completion callback, and whatever is still stored is deleted
 * afterwards. storedPath_ links the steps: while it is empty, no upload counts as finished.
 */
#include "kit/UniFileUpload.h"

#include "kit/LumoUniCommon.h"
#include "kit/ParsePostFile.h"
#include "kit/UploadStaging.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavrin::kit {

TFileUploadField::TFileUploadField(web::Control& parent, std::string name)
    : web::Control(parent, "fileupload", std::move(name)) {}

TUniFileUpload::TUniFileUpload(web::Session& session) : Form(session, "UniFileUpload") {
    SetClientSize(420, 110);
    UploadField = Add<TFileUploadField>("UploadField");
    UploadField->SetAlign(web::Align::Client);
    UploadField->OnAjaxEvent.Connect([this](const std::string& event, const web::Params&) { FieldAjaxEvent(event); });
    OnClose.Connect([this](web::ModalResult result) { UniFormClose(result); });
    // An empty result is kept: the post handler then answers every post with failure.
    folder_ = NewStagingFolder();
}

TUniFileUpload::~TUniFileUpload() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

void TUniFileUpload::Execute() {
    Discard();
    web::Session& session = GetSession();
    // A new URL for every showing, with this showing's size limit: the
    // listener refuses a larger post before it writes a byte.
    if (!callbackUrl_.empty()) session.UnregisterCallback(callbackUrl_);
    web::CallbackLimits limits;
    // At least 1 MB, widened before the shift: 50 becomes 50 << 20 = 52428800 bytes. The body
    // limit adds 64 KiB for the rest of the post.
    limits.maxFileBytes = static_cast<uint64_t>(std::max(1, MaxFileSizeMB)) << 20;
    limits.maxBodyBytes = limits.maxFileBytes + (64u << 10);
    callbackUrl_ = TLumoUniCommon::CheckCallbackUrl(session.RegisterCallback(
        *this,
        [this](const web::CallbackRequest& request, web::CallbackResponse& response) {
            UniFormAjaxEvent(request, response);
        },
        limits));
    SetTitle(Title);
    UploadField->SetProp("url", callbackUrl_);
    UploadField->SetProp("accept", Filter);
    UploadField->SetProp("maxFileSize", int64_t{std::max(1, MaxFileSizeMB)});
    UploadField->SetProp("browse", Messages.BrowseText);
    UploadField->SetProp("upload", Messages.Upload);
    UploadField->SetProp("cancel", Messages.Cancel);
    UploadField->SetProp("noFile", Messages.NoFile);
    UploadField->SetProp("uploading", Messages.Uploading);
    UploadField->SetProp("pleaseWait", Messages.PleaseWait);
    UploadField->SetProp("processing", Messages.Processing);
    UploadField->SetProp("reset", ++resets_);
    ShowModal();
}

void TUniFileUpload::UniFormAjaxEvent(const web::CallbackRequest& request, web::CallbackResponse& response) {
    response.contentType = "text/plain; charset=utf-8";
    // Failure is the preset answer, so each early return below reports it.
    response.body = "{success:false}";
    if (!Showing() || folder_.empty()) return;
    const web::CallbackRequest::Part* file = PostedFile(request);
    if (!file || file->size == 0) return;
    const std::string name = PostedFileName(request, *file);
    if (name.empty()) return;
    // One file per showing: a new post replaces the one before. The stored
    // name is ours; the sent one is kept as text.
    Discard();
    const std::string stored = StoreWithoutOverwrite(file->path, folder_, "upload" + SafeExtension(name));
    if (stored.empty()) return;
    fileName_ = name;
    // folder_ ends with '/', so the two parts join into a full path.
    storedPath_ = folder_ + stored;
    response.body = "{success:true}";
}

void TUniFileUpload::FieldAjaxEvent(const std::string& event) {
    web::Session& session = GetSession();
    if (event == "nofile") {
        session.MessageDlg(Messages.NoFile, web::MessageKind::Warning);
    } else if (event == "cancel") {
        Close(web::ModalResult::Cancel);
    } else if (event == "uploaded") {
        // The client's event is not enough: a post must have stored a file, else the form stays
        // open.
        if (storedPath_.empty()) {
            session.MessageDlg(Messages.UploadError, web::MessageKind::Error);
            return;
        }
        Close(web::ModalResult::OK);
    }
}

void TUniFileUpload::UniFormClose(web::ModalResult result) {
    // Taken out of the member first, so the handler runs at most once and may set OnCompleted for
    // a later showing.
    CompletedCallback callback = std::move(OnCompleted);
    OnCompleted = nullptr;
    if (!callbackUrl_.empty()) GetSession().UnregisterCallback(callbackUrl_);
    callbackUrl_.clear();
    // The references point at members that Discard clears, so the handler must move the file and
    // copy the texts before it returns.
    if (result == web::ModalResult::OK && callback && !storedPath_.empty()) callback(*this, fileName_, storedPath_);
    Discard();
}

void TUniFileUpload::Discard() {
    std::error_code ec;
    if (!storedPath_.empty()) fs::remove(storedPath_, ec);
    storedPath_.clear();
    fileName_.clear();
}

}  // namespace tavrin::kit
