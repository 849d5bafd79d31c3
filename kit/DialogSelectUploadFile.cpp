/*
 * Lets the user pick a file from one of several server folders, with a preview for pictures, and
 * add files through the shared upload dialog. Showing the form builds the folder list, choosing a
 * folder fills the file list, and choosing a file updates the preview. The position in the folder
 * drop-down is also the index into Folders, so both must keep the same order. Unless the caller
 * sets the folders, the upload folder goes in at the front on show and comes out on close.
 */
#include "kit/DialogSelectUploadFile.h"

#include "kit/DialogMultiFileUpload.h"
#include "kit/LumoUniCommon.h"
#include "kit/ParsePostFile.h"
#include "platform/base/Files.h"
#include "platform/base/StartPath.h"
#include "platform/web/Html.h"
#include "platform/web/Session.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavrin::kit {

namespace {

const int kWidth = 688;
const int kHeight = 556;

std::string FilesFolder() {
    std::string start = StartPath();
    if (!start.empty() && start.back() != '/') start += '/';
    return start + "files/";
}

}  // namespace

// The final slash matters, because file names are joined to the folder by plain concatenation.
// Kind "image" ends in "files/tinymce/upload/image/".
std::string TDialogSelectUploadFile::UploadFolderOf(const std::string& kind) {
    return FilesFolder() + "tinymce/upload/" + kind + "/";
}

std::string TDialogSelectUploadFile::UploadUrlOf(const std::string& kind) {
    const web::Session* session = web::CurrentSession();
    const std::string filesUrl = (session ? session->BasePath() : std::string("/")) + "files/";
    return "/" + filesUrl + "/tinymce/upload/" + kind + "/";
}

TDialogSelectUploadFile::TDialogSelectUploadFile(web::Session& session) : Form(session, "DialogSelectUploadFile") {
    SetClientSize(kWidth, kHeight);
    lblFiles = Add<web::Label>("lblFiles", "文件列表");
    lblFiles->SetBounds(10, 12, 80, 22);
    btnUpload = Add<web::Button>("btnUpload", "<i class=\"icon-upload-alt\"></i> 上传");
    btnUpload->SetBounds(190, 8, 80, 26);
    btnUpload->OnClick.Connect([this] { btnUploadClick(); });
    cmbLocalFileType = Add<web::ComboBox>("cmbLocalFileType");
    cmbLocalFileType->SetBounds(10, 40, 260, 24);
    cmbLocalFileType->OnChange.Connect([this] { cmbLocalFileTypeChange(); });
    lstFileNames = Add<TLumoUniListBox>("lstFileNames");
    lstFileNames->SetBounds(10, 70, 260, kHeight - 120);
    lstFileNames->OnChange.Connect([this] { lstFileNamesChange(); });

    pnlImageView = Add<web::Panel>("pnlImageView");
    // The panel spans 280 to 678 of the 688 width and ends at 506, above the buttons at 516.
    pnlImageView->SetBounds(280, 8, kWidth - 290, kHeight - 58);
    lblPreview = pnlImageView->Add<web::Label>("lblPreview", "图片预览");
    lblPreview->SetBounds(0, 4, 120, 22);
    sbImagePreview = pnlImageView->Add<web::ScrollBox>("sbImagePreview");
    sbImagePreview->SetBounds(0, 32, kWidth - 290, kHeight - 90);
    sbImagePreview->SetStyle("overflow:auto;border:1px solid #d0d0d0;background:#fafafa");
    ImagePreview = sbImagePreview->Add<web::HtmlFrame>("ImagePreview");
    ImagePreview->SetAlign(web::Align::Client);

    btnOK = Add<web::Button>("btnOK", "确定");
    btnOK->SetBounds(kWidth - 190, kHeight - 40, 80, 28);
    btnOK->OnClick.Connect([this] { btnOKClick(); });
    btnCancel = Add<web::Button>("btnCancel", "取消");
    btnCancel->SetBounds(kWidth - 100, kHeight - 40, 80, 28);
    btnCancel->OnClick.Connect([this] { Close(web::ModalResult::Cancel); });

    OnShow.Connect([this] { UniFormShow(); });
    OnClose.Connect([this](web::ModalResult) { UniFormClose(); });
    UniFormCreate();
}

TDialogSelectUploadFile::~TDialogSelectUploadFile() = default;

void TDialogSelectUploadFile::UniFormCreate() {
    const int screen = GetSession().PageHeight();
    if (screen > 0 && screen < kHeight + 40) SetClientSize(kWidth, std::max(300, screen - 40));
    cmbLocalFileType->Clear();
}

void TDialogSelectUploadFile::AddFolder(TUploadedFileInfo info) { Folders.push_back(std::move(info)); }

void TDialogSelectUploadFile::UniFormShow() {
    std::error_code ec;
    if (!FoldersSetByCaller) {
        const std::string folder = UploadFolderOf(FileType);
        fs::create_directories(folder, ec);
        // The front position is relied on elsewhere: UploadDone copies into Folders[0] and
        // UniFormClose erases the first entry. Folders from AddFolder follow it.
        Folders.insert(Folders.begin(), {folder, UploadUrlOf(FileType), "已上传的文件"});
    }
    cmbLocalFileType->Clear();
    for (auto& f : Folders) cmbLocalFileType->AddItem(f.Name);
    cmbLocalFileType->SetItemIndex(Folders.empty() ? -1 : 0);
    cmbLocalFileType->SetVisible(Folders.size() > 1);
    const bool image = FileType == "image";
    pnlImageView->SetVisible(image);
    // Without the preview the form takes three quarters of its size, in whole numbers: 688 by 556
    // becomes 516 by 417. The list height and button positions below use the same reduced values,
    // so the four lines must change together.
    SetClientSize(image ? kWidth : kWidth * 3 / 4, image ? kHeight : kHeight * 3 / 4);
    lstFileNames->SetHeight((image ? kHeight : kHeight * 3 / 4) - 120);
    btnOK->SetBounds((image ? kWidth : kWidth * 3 / 4) - 190, (image ? kHeight : kHeight * 3 / 4) - 40, 80, 28);
    btnCancel->SetBounds((image ? kWidth : kWidth * 3 / 4) - 100, (image ? kHeight : kHeight * 3 / 4) - 40, 80, 28);
    cmbLocalFileTypeChange();
}

// Returns null when nothing is selected. The pointer leads into the Folders vector, so it must not
// be kept across an insert or erase.
const TUploadedFileInfo* TDialogSelectUploadFile::SelectedFolder() const {
    const int i = cmbLocalFileType->ItemIndex();
    return i >= 0 && i < static_cast<int>(Folders.size()) ? &Folders[static_cast<size_t>(i)] : nullptr;
}

void TDialogSelectUploadFile::cmbLocalFileTypeChange() {
    lstFileNames->Clear();
    // Cleared first, so an empty folder or an unreadable first picture does not leave the previous
    // folder's preview standing.
    ImagePreview->SetHtml("");
    const TUploadedFileInfo* folder = SelectedFolder();
    if (!folder) return;
    std::vector<std::string> files;
    ListFiles(folder->SaveDir, "*", &files, false);
    // The list holds bare names; SaveDir or URLPath is put in front again when a file is used.
    for (auto& f : files) lstFileNames->AddItem(fs::path(f).filename().string());
    if (lstFileNames->Count() > 0) {
        lstFileNames->SetItemIndex(0);
        lstFileNamesChange();
    }
}

void TDialogSelectUploadFile::lstFileNamesChange() {
    if (FileType != "image") return;
    const TUploadedFileInfo* folder = SelectedFolder();
    const std::string name = lstFileNames->Text();
    if (!folder || name.empty()) return;
    // Only a readable picture replaces the preview.
    if (ImageSignatureExt(folder->SaveDir + name).empty()) return;
    std::string url = folder->URLPath;
    while (url.find("//") != std::string::npos) url.replace(url.find("//"), 2, "/");
    // The two encodings do different jobs: percent-encoding keeps characters such as # or ? inside
    // the file name, and HTML escaping then keeps the finished URL inside the quoted attribute.
    ImagePreview->SetHtml("<div class=\"t-image-preview\"><img alt=\"\" src=\"" +
                          web::HtmlEscape(url + web::PercentEncode(name)) + "\"></div>");
}

// With no file selected the form warns and stays open. OnChoose runs before Close, so the callback
// can still call SelectedPath while the folder list is intact.
void TDialogSelectUploadFile::btnOKClick() {
    const TUploadedFileInfo* folder = SelectedFolder();
    if (lstFileNames->ItemIndex() < 0 || !folder) {
        GetSession().MessageDlg("请选择一个文件！", web::MessageKind::Warning);
        return;
    }
    const std::string name = lstFileNames->Text();
    if (OnChoose) OnChoose(*this, name, folder->URLPath + web::PercentEncode(name));
    Close(web::ModalResult::OK);
}

void TDialogSelectUploadFile::btnUploadClick() {
    // The upload dialog is shared within the session and may carry another caller's settings, so
    // callback, name pattern and limits are all set before it is shown. The callback is also used
    // up at each close. An empty pattern keeps the sent names.
    auto& upload = GetSession().Single<TDialogFileUpload>();
    upload.OnOK = [this](TDialogFileUpload& sender, const std::vector<std::string>& sent,
                         const std::vector<std::string>& stored,
                         const std::vector<std::string>&) { UploadDone(sender.SaveDir(), sent, stored); };
    upload.NamePattern.clear();
    const char* desc = FileType == "image" ? "图片文件" : FileType == "media" ? "音视频文件" : "所有文件";
    upload.Configure(false, MaxFileSizeMB, desc, FileExts);
    upload.ShowModal();
}

// Runs while the upload dialog is closing. That dialog empties its folder once this returns, so
// the files have to be copied here and not later.
void TDialogSelectUploadFile::UploadDone(const std::string& saveDir, const std::vector<std::string>& sentNames,
                                         const std::vector<std::string>& storedNames) {
    if (Folders.empty()) return;
    const std::string& target = Folders[0].SaveDir;
    for (size_t i = 0; i < sentNames.size() && i < storedNames.size(); ++i) {
        // The upload dialog hands over only what its posts stored; the file
        // keeps its sent name, which the dialog has reduced to a plain name.
        const std::string name = SafeUploadName(sentNames[i]);
        if (name.empty() || storedNames[i].empty()) continue;
        bool listed = false;
        for (int j = 0; j < lstFileNames->Count() && !listed; ++j) listed = lstFileNames->Items()[j] == name;
        if (listed) continue;
        std::error_code ec;
        // Never over a file already there (another user's upload of the same name).
        fs::copy_file(saveDir + storedNames[i], target + name, fs::copy_options::none, ec);
        lstFileNames->AddItem(name);
    }
    // If another folder was on display, switching to the first one reads its list afresh from
    // disk, which replaces the names added above.
    if (cmbLocalFileType->ItemIndex() != 0) {
        cmbLocalFileType->SetItemIndex(0);
        cmbLocalFileTypeChange();
    }
}

// Gives the path on disk, not the URL, and an empty string when no file is selected.
std::string TDialogSelectUploadFile::SelectedPath() const {
    const TUploadedFileInfo* folder = SelectedFolder();
    if (!folder || lstFileNames->ItemIndex() < 0) return {};
    return folder->SaveDir + lstFileNames->Text();
}

void TDialogSelectUploadFile::UniFormClose() {
    // The folders are computed again at the next show.
    if (!FoldersSetByCaller && !Folders.empty()) Folders.erase(Folders.begin());
}

}  // namespace tavrin::kit
