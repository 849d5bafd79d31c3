#pragma once
// The system settings dialog: the server's port (config.ini) and the
// backups of the database. Only the administrator opens it; every action
// asks again.
#include "kit/LumoUniListBox.h"
#include "platform/web/Controls.h"
#include "platform/web/Form.h"

#include <string>

namespace tavrin {

class TDialogSystemSet : public web::Form {
public:
    static constexpr const char* kCaption = "系统设置";
    static constexpr const char* kInvalidPort = "无效端口号！";
    static constexpr const char* kSaved = "保存成功！";
    static constexpr const char* kPortChanged = "端口号已改变，需要重启程序才生效！";
    static constexpr const char* kSaveFailed = "保存失败！";
    static constexpr const char* kBackupDone = "备份完成！";
    static constexpr const char* kBackupFailed = "备份失败！";
    static constexpr const char* kSelectRestore = "请选择要恢复的备份！";
    static constexpr const char* kRestoreDone = "恢复完成！";
    static constexpr const char* kRestoreFailed = "恢复失败！";
    static constexpr const char* kSelectDelete = "请选择要删除的备份！";
    static constexpr const char* kConfirmDelete = "确认要删除当前备份吗？";
    static constexpr const char* kDeleteFailed = "删除失败！";
    static constexpr const char* kListFailed = "读取备份列表失败！";
    static constexpr const char* kBackupMask = "正在备份...";
    static constexpr const char* kRestoreMask = "正在恢复...";
    // The ajax event by which the browser starts a confirmed restore, so
    // that the restore runs under btnRestore's wait mask.
    static constexpr const char* kRestoreEvent = "RunRestore";

    // "确认要用备份 <name> 恢复数据库吗？..." naming the backup.
    static std::string RestoreQuestion(const std::string& name);

    explicit TDialogSystemSet(web::Session& session);

    web::PageControl* UniPageControl1;
    web::TabSheet* tabBasic;
    web::Label* UniLabel1;
    web::Edit* edtPort;
    web::Button* btnOK;
    web::TabSheet* tabBackup;
    web::Label* UniLabel2;
    kit::TLumoUniListBox* lstBackups;
    web::Panel* pnlBackupTools;
    web::Button* btnBackup;
    web::Button* btnRestore;
    web::Button* btnDeleteBackup;

private:
    void UniFormCreate();
    void UniFormShow();
    void btnOKClick();
    void btnBackupClick();
    void btnRestoreClick();
    void btnDeleteBackupClick();
    void btnRestoreAjaxEvent(const std::string& event);
    void RunRestore(const std::string& name);
    // The selected backup's name; "" when none is selected.
    std::string SelectedBackup() const;
    void RemoveBackupItem(const std::string& name);
    bool Allowed() const;

    std::string backupFolder_;
    // The backup the user confirmed; the next restore event replays it.
    std::string confirmedRestore_;
};

// The port the listener serves on now (set at start by the server).
void SetListeningPort(int port);
int ListeningPort();

// funcSystemSet opens the dialog.
void RegisterSystemSettings();

}  // namespace tavrin
