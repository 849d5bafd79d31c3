#pragma once
// TDialogSelectUploadFile: the file picker of the rich-text editor. Lists
// what was uploaded for one kind of file (image, media, other), previews
// pictures, uploads more through TDialogFileUpload and hands the chosen
// file's URL to its caller. Uploads wait in the upload dialog's own folder
// until they are copied into the kind's folder.
#include "kit/LumoUniListBox.h"
#include "kit/UploadedFileInfo.h"
#include "platform/web/Controls.h"
#include "platform/web/Form.h"

#include <functional>
#include <string>
#include <vector>

namespace tavrin::kit {

class TDialogSelectUploadFile : public web::Form {
public:
    // sender, chosen file name, its URL.
    using ChooseCallback = std::function<void(TDialogSelectUploadFile& sender, const std::string& fileName,
                                              const std::string& url)>;

    explicit TDialogSelectUploadFile(web::Session& session);
    ~TDialogSelectUploadFile() override;

    // Set by the caller before ShowModal.
    ChooseCallback OnChoose;
    std::string FileType = "image";  // "image", "media" or "other"
    int MaxFileSizeMB = 5;
    std::string FileExts;
    bool FoldersSetByCaller = false;  // the folders below are then not computed
    std::vector<TUploadedFileInfo> Folders;  // entry 0: the upload folder of the kind
    // Adds a further folder to offer (its name goes into the selector).
    void AddFolder(TUploadedFileInfo info);

    // The server path of the chosen file ("" when none is chosen).
    std::string SelectedPath() const;

    web::Label* lblFiles;
    web::Button* btnUpload;
    web::ComboBox* cmbLocalFileType;
    TLumoUniListBox* lstFileNames;
    web::Panel* pnlImageView;
    web::Label* lblPreview;
    web::ScrollBox* sbImagePreview;
    web::HtmlFrame* ImagePreview;
    web::Button* btnOK;
    web::Button* btnCancel;

    // The upload folder of a kind and its URL (files folder of the server).
    static std::string UploadFolderOf(const std::string& kind);
    static std::string UploadUrlOf(const std::string& kind);

private:
    void UniFormCreate();
    void UniFormShow();
    void cmbLocalFileTypeChange();
    void lstFileNamesChange();
    void btnOKClick();
    void btnUploadClick();
    void UniFormClose();
    void UploadDone(const std::string& saveDir, const std::vector<std::string>& sentNames,
                    const std::vector<std::string>& storedNames);
    const TUploadedFileInfo* SelectedFolder() const;
};

}  // namespace tavrin::kit
