#pragma once
// TUniFileUpload: the standard single-file upload dialog: a file field with
// a browse button, "upload" and "cancel". The chosen file is posted to the
// dialog's callback URL and waits in a private folder of the dialog; when
// the upload has finished the dialog closes and OnCompleted receives the
// file's name (display text only) and the server path of the stored copy.
// The handler moves what it keeps; anything left is deleted at once, and a
// dialog that goes with its session takes its folder with it.
#include "platform/web/Controls.h"
#include "platform/web/Form.h"
#include "platform/web/Session.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin::kit {

// The client-side field (kind "fileupload"): name box, browse, upload,
// cancel; it posts the file itself and then raises "uploaded" (ok=1|0),
// "nofile" or "cancel".
class TFileUploadField : public web::Control {
public:
    explicit TFileUploadField(web::Control& parent, std::string name = {});
};

class TUniFileUpload : public web::Form {
public:
    // The texts of the dialog.
    struct TMessages {
        std::string Uploading = "上传中...";
        std::string PleaseWait = "请稍候...";
        std::string Cancel = "取消";
        std::string Processing = "处理中...";
        std::string UploadError = "上传错误";
        std::string Upload = "上传";
        std::string NoFile = "请选择要上传的文件";
        std::string BrowseText = "浏览...";
    };
    // sender, the file's name as sent (made a plain name), the stored copy.
    using CompletedCallback =
        std::function<void(TUniFileUpload& sender, const std::string& fileName, const std::string& path)>;

    static constexpr int kDefaultMaxMB = 50;

    explicit TUniFileUpload(web::Session& session);
    ~TUniFileUpload() override;

    // Set before Execute. The callback runs once, for this showing.
    std::string Title;
    TMessages Messages;
    int MaxFileSizeMB = kDefaultMaxMB;
    std::string Filter;  // the browser's file filter (".xlsx,.xls"), "" for any file
    CompletedCallback OnCompleted;

    // Shows the dialog modally, empty.
    void Execute();

    const std::string& CallbackUrl() const noexcept { return callbackUrl_; }
    const std::string& FolderPath() const noexcept { return folder_; }
    // The file a post of this showing stored ("" before).
    const std::string& StoredPath() const noexcept { return storedPath_; }

    // A post of the field (the callback URL's handler).
    void UniFormAjaxEvent(const web::CallbackRequest& request, web::CallbackResponse& response);

    TFileUploadField* UploadField;

private:
    void FieldAjaxEvent(const std::string& event);
    void UniFormClose(web::ModalResult result);
    void Discard();

    std::string folder_;
    std::string callbackUrl_;
    std::string fileName_, storedPath_;
    int64_t resets_ = 0;
};

}  // namespace tavrin::kit
