#pragma once
// TDialogFileUpload: the modal multi-file upload dialog. Its upload panel
// posts each file to the dialog's callback URL and reports its queue as
// Ajax events; the dialog stores what arrives in a private folder of its
// own and hands the sent and stored names to its caller on OK.
//
// A name the page announces or posts is display text only: a file counts
// as uploaded only once this dialog's own post stored it, under a name the
// server chose, and whatever the caller did not take is deleted when the
// dialog closes or goes with its session.
#include "platform/web/Controls.h"
#include "platform/web/RecordDialog.h"
#include "platform/web/Session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::kit {

// The client-side upload panel (kind "uploadpanel"): the queue, the
// buttons, the posts. Its Ajax events arrive as OnAjaxEvent.
class TUploadPanel : public web::Control {
public:
    explicit TUploadPanel(web::Control& parent, std::string name = {});
};

class TDialogFileUpload : public web::RecordDialog {
public:
    static constexpr int kDefaultMaxMB = 50;
    // sent names, stored names, sizes (as sent by the panel), queue order.
    using OkCallback = std::function<void(TDialogFileUpload& sender, const std::vector<std::string>& sentNames,
                                          const std::vector<std::string>& storedNames,
                                          const std::vector<std::string>& sizes)>;

    explicit TDialogFileUpload(web::Session& session);
    ~TDialogFileUpload() override;

    // Single-file mode, the size limit of one file, the description of the
    // kinds of file and their extensions (".jpg;.png" or "*.*").
    void Configure(bool singleMode, int maxFileSizeMB, std::string fileDesc, std::string fileExts);

    // This dialog's private folder, where posted files wait (trailing '/').
    const std::string& SaveDir() const noexcept { return saveDir_; }
    std::string NamePattern;  // "" keeps the sent names; else "%d" is the millisecond tick
    OkCallback OnOK;

    const std::string& DefaultRoot() const noexcept { return defaultRoot_; }
    const std::string& CallbackUrl() const noexcept { return callbackUrl_; }
    int MaxFileSizeMB() const noexcept { return maxFileSizeMB_; }
    bool Uploading() const noexcept { return uploading_; }
    const std::vector<std::string>& SentNames() const noexcept { return sentNames_; }
    const std::vector<std::string>& StoredNames() const noexcept { return storedNames_; }
    const std::vector<std::string>& Sizes() const noexcept { return sizes_; }
    // A post of this dialog stored the queued file.
    bool Uploaded(size_t index) const { return index < written_.size() && written_[index]; }

    TUploadPanel* UniHTMLFrame1;

    // A post of the panel (the callback event "SWFUploadFiles").
    void UniFormAjaxEvent(const std::string& event, const web::CallbackRequest& request,
                          web::CallbackResponse& response);

protected:
    bool OnAccept() override;

private:
    void UniFormCreate();
    void UniFormShow();
    void UniHTMLFrame1AjaxEvent(const std::string& event, const web::Params& params);
    bool UniFormCloseQuery(web::ModalResult result);
    void UniFormClose(web::ModalResult result);
    int QueueIndex(const std::string& name) const;
    void ClearQueue();
    // Deletes every file of the save folder (what the caller did not take).
    void EmptySaveDir();

    std::string defaultRoot_;
    std::string saveDir_;
    std::string callbackUrl_;
    int maxFileSizeMB_ = kDefaultMaxMB;
    bool uploading_ = false;
    std::vector<std::string> sentNames_, storedNames_, sizes_;
    std::vector<bool> written_;  // stored by this dialog's posts
    int64_t resets_ = 0;
};

}  // namespace tavrin::kit
