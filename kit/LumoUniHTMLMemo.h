#pragma once
// TLumoUniHTMLMemo: the rich-text editor of article bodies and comments.
// Its text is the HTML of the edited content. The editor offers source
// editing, the fonts installed on the server and, with CanUploadFile,
// upload buttons by kind of file; a button raises "LumoUniguiUploadFile"
// with "FileType", which opens the file picker (or OnUploadImageFile).
// Pictures pasted or dropped into the editor are posted to the memo's own
// callback URL (UploadUrl) and inserted by the URL they are stored under,
// never as data inside the text; a text larger than MaxTextBytes is
// refused with a message instead of being sent.
#include "kit/UploadedFileInfo.h"
#include "platform/web/Controls.h"
#include "platform/web/Session.h"

#include <functional>
#include <string>
#include <vector>

namespace tavrin::kit {

class TLumoUniHTMLMemo : public web::HtmlMemo {
public:
    explicit TLumoUniHTMLMemo(web::Control& parent, std::string name = {});
    ~TLumoUniHTMLMemo() override;

    bool CanUploadFile = true;
    std::string UploadUrl;
    int ImageFileSize = 5;
    std::string ImageFileExt = ".jpg;.png;.jpeg;.bmp;.gif";
    int MediaFileSize = 100;
    std::string MediaFileExt =
        "*.flv;*.mpeg;*.mpg;*.asf;*.dat;*.mpga;*.avi;*.mov;*.ra;*.rm;*.rmvb;*.wmv;*.swf;*.vob;*.flv;*.swf;*.ts;*.mid;"
        "*.rmi;*.midi;*.wav;*.snd;*.au;*.wma;*.wmx;*.asx;*.mp2;*.mp3;*.mid;*.rmi;*.midi;*.wav;*.snd;*.au;*.wma;*.wmx;"
        "*.asx;*.mp2;*.mp3";
    int OtherFileSize = 100;
    std::string OtherFileExt = "*.*";
    // When set, replaces the built-in upload handling.
    std::function<void(TLumoUniHTMLMemo& sender)> OnUploadImageFile;
    // Extra folders offered by the file picker (none in this system).
    std::vector<TUploadedFileInfo> UploadedFolders;
    // Where pasted pictures are stored (under a time-stamp name) and the URL
    // path they are served under.
    std::string PictureFolder;
    std::string PictureUrlPath = "/UploadFiles/";
    // The largest text the editor hands to the server.
    int64_t MaxTextBytes = 4 << 20;

    // Sends the editor's options (after changing the properties above).
    void ApplyOptions();
    // Inserts HTML at the editor's cursor.
    void InsertHtml(const std::string& html);
    // Inserts a picture of `url` at the cursor ("//" becomes "/").
    void InsertAtCursor(std::string url);
    // Inserts an uploaded file at the cursor: a picture (known by its first
    // bytes at `path`) as an image, an audio or video file of kind "media"
    // as a player, anything else as a link showing `fileName`.
    void InsertUploadedFile(const std::string& kind, const std::string& url, const std::string& fileName,
                            const std::string& path);
    // The HTML InsertUploadedFile inserts.
    static std::string UploadedFileHtml(const std::string& kind, std::string url, const std::string& fileName,
                                        const std::string& path);
    // The "FileType" of the upload button last pressed ("image", "media", "other").
    const std::string& RequestedFileType() const noexcept { return requestedFileType_; }

    // Font family names installed on the server (read once).
    static const std::vector<std::string>& ServerFonts();

    bool ApplyClientValue(const web::ClientValue& value) override;
    std::string RefusalText(const web::ClientValue& value) const override;

    // Stores a pasted picture posted to UploadUrl (field "file"); answers
    // {"location": URL} or {"error": message}.
    void UploadPastedPicture(const web::CallbackRequest& request, web::CallbackResponse& response);

protected:
    void HandleEvent(std::string_view name, const web::Params& params) override;

private:
    void UploadFile(const std::string& fileType);
    int64_t insertSeq_ = 0;
    std::string requestedFileType_ = "image";
};

}  // namespace tavrin::kit
