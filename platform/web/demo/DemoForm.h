#pragma once
// The demo of the web layer: one main form and one dialog built only from
// platform/web. The browser journey and the screen tests drive it by the
// component names below; keep them stable.
#include "platform/sql/DataSet.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "platform/web/Dialog.h"
#include "platform/web/Form.h"
#include "platform/web/Menu.h"
#include "platform/web/Session.h"

namespace tavrin::webdemo {

class DemoDialog : public web::Dialog {
public:
    explicit DemoDialog(web::Session& session);

    web::Edit* edtValue;

protected:
    bool OnAccept() override;
};

class DemoForm : public web::Form {
public:
    explicit DemoForm(web::Session& session);

    web::Edit* edtName;
    web::Button* btnHello;
    web::Button* btnConfirm;
    web::Button* btnDialog;
    web::Button* btnDownload;
    web::Button* btnHidden;
    web::Button* btnDisabled;
    web::ComboBox* cmbKind;
    web::CheckBox* chkFlag;
    web::DatePicker* dtDate;
    web::Label* lblResult;
    web::Button* btnTicked;
    web::DBGrid* grdDemo;
    web::PopupMenu* PopupMenuDemo;
    web::MenuLabel* lblMenu;

private:
    void SetResult(const std::string& plainText);
    void btnHelloClick();
    void btnConfirmClick();
    void btnDialogClick();
    void btnDownloadClick();
    void btnTickedClick();
    void grdDemoAjaxEvent(const std::string& event, const web::Params& params);

    sql::DataSet data_;
};

// Hooks that open DemoForm as the first form of every session.
web::AppHooks DemoHooks();

}  // namespace tavrin::webdemo
