#include "platform/web/demo/DemoForm.h"

#include "platform/web/Html.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace tavrin::webdemo {

using web::Align;
using web::MessageKind;
using web::ModalResult;

DemoDialog::DemoDialog(web::Session& session) : Dialog(session, "DemoDialog") {
    SetTitle("演示对话框");
    SetBounds(0, 0, 320, 200);
    edtValue = Add<web::Edit>("edtValue");
    edtValue->SetBounds(20, 20, 270, 26);
    AddButtonBar(*this, {.left = 60, .top = 100, .width = 90, .gap = 20});
    btnOK->SetDefault(true);
    OnShow.Connect([this] { edtValue->SetText(""); });
}

bool DemoDialog::OnAccept() {
    if (!edtValue->Text().empty()) return true;
    GetSession().MessageDlg("请输入内容！", MessageKind::Warning);
    return false;
}

DemoForm::DemoForm(web::Session& session) : Form(session, "DemoForm", web::FormKind::Main) {
    SetTitle("Tavrin营销CRM");
    SetBorder(false);
    SetClosable(false);
    SetBounds(0, 0, 1024, 700);
    SetMaximized(true);

    edtName = Add<web::Edit>("edtName");
    edtName->SetBounds(20, 20, 160, 26);
    edtName->SetPlaceholder("姓名");

    btnHello = Add<web::Button>("btnHello", "<i class=\"icon-ok\"></i>问候");
    btnHello->SetBounds(190, 20, 90, 28);
    btnHello->OnClick.Connect([this] { btnHelloClick(); });

    btnConfirm = Add<web::Button>("btnConfirm", "<i class=\"icon-trash\"></i>删除");
    btnConfirm->SetBounds(290, 20, 90, 28);
    btnConfirm->OnClick.Connect([this] { btnConfirmClick(); });

    btnDialog = Add<web::Button>("btnDialog", "<i class=\"icon-edit\"></i>对话框");
    btnDialog->SetBounds(390, 20, 90, 28);
    btnDialog->OnClick.Connect([this] { btnDialogClick(); });

    btnDownload = Add<web::Button>("btnDownload", "<i class=\"icon-download\"></i>下载");
    btnDownload->SetBounds(490, 20, 90, 28);
    btnDownload->SetMask("正在处理中...");
    btnDownload->OnClick.Connect([this] { btnDownloadClick(); });

    btnHidden = Add<web::Button>("btnHidden", "隐藏");
    btnHidden->SetBounds(590, 20, 90, 28);
    btnHidden->SetVisible(false);
    btnHidden->OnClick.Connect([this] { SetResult("HACKED"); });

    btnDisabled = Add<web::Button>("btnDisabled", "禁用");
    btnDisabled->SetBounds(690, 20, 90, 28);
    btnDisabled->SetEnabled(false);
    btnDisabled->OnClick.Connect([this] { SetResult("HACKED"); });

    cmbKind = Add<web::ComboBox>("cmbKind");
    cmbKind->SetBounds(20, 60, 160, 26);
    cmbKind->SetItems({"甲", "乙", "丙"}, {1, 2, 3});
    cmbKind->OnChange.Connect([this] { SetResult("选择：" + cmbKind->Text()); });

    chkFlag = Add<web::CheckBox>("chkFlag", "标记");
    chkFlag->SetBounds(190, 60, 90, 26);

    dtDate = Add<web::DatePicker>("dtDate");
    dtDate->SetBounds(290, 60, 160, 26);

    lblResult = Add<web::Label>("lblResult");
    lblResult->SetBounds(20, 100, 600, 24);
    lblResult->SetHtml(true);  // built from escaped text only

    // A menu label opening a popup menu; its item writes its caption.
    PopupMenuDemo = Add<web::PopupMenu>("PopupMenuDemo");
    web::MenuItemState one;
    one.name = "mnuOne";
    one.caption = "菜单一";
    one.hasHandler = true;
    PopupMenuDemo->SetItems({one});
    PopupMenuDemo->OnItemClick.Connect([this](web::MenuItemState& item) { SetResult(item.caption); });
    lblMenu = Add<web::MenuLabel>("lblMenu", "<i class=\"icon-tasks\"></i>菜单");
    lblMenu->SetBounds(470, 60, 80, 26);
    lblMenu->SetHtml(true);
    lblMenu->SetMenu(PopupMenuDemo);

    btnTicked = Add<web::Button>("btnTicked", "已选");
    btnTicked->SetBounds(630, 96, 90, 28);
    btnTicked->OnClick.Connect([this] { btnTickedClick(); });

    data_.DefineFields({{"ID", sql::FieldType::Integer}, {"Name", sql::FieldType::Text}, {"Amount", sql::FieldType::Decimal}});
    for (int id = 1; id <= 45; ++id) {
        char name[16], amount[32];
        std::snprintf(name, sizeof name, "客户%02d", id);
        std::snprintf(amount, sizeof amount, "%d.50", id * 100);
        data_.AppendRow({sql::Value(id), sql::Value(id == 7 ? std::string("<b>x</b>") : std::string(name)),
                         sql::Value::Decimal(amount)});
    }
    data_.First();

    grdDemo = Add<web::DBGrid>("grdDemo");
    grdDemo->SetBounds(20, 130, 760, 560);
    grdDemo->SetDataSet(&data_);
    grdDemo->SetKeyField("ID");
    grdDemo->SetPageSize(20);
    grdDemo->SetTickColumn(true);
    grdDemo->SetLoadMask("正在加载...");
    grdDemo->AddColumn("ID", "ID", 60).align = "right";
    grdDemo->AddColumn("Name", "名称", 160);
    grdDemo->AddColumn("Amount", "金额", 120).align = "right";
    auto& ops = grdDemo->AddColumn("HtmlModify", "操作", 100);
    ops.html = true;
    ops.sortable = false;
    grdDemo->OnGetCellText = [this](int row, const web::GridColumn& column, std::string& text) {
        if (column.field == "HtmlModify") text = web::AjaxLink("ModifyRecord", "ID=" + data_.Cell(row, 0).AsString(), "修改");
    };
    grdDemo->OnGetTotals = [this](std::vector<std::string>& cells) {
        double sum = 0;
        for (int r = 0; r < data_.RecordCount(); ++r) sum += data_.Cell(r, 2).AsDouble();
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", sum);
        cells[0] = "合计";
        cells[2] = text;
    };
    grdDemo->OnAjaxEvent.Connect([this](const std::string& event, const web::Params& params) { grdDemoAjaxEvent(event, params); });
}

void DemoForm::SetResult(const std::string& plainText) { lblResult->SetCaption(web::HtmlEscape(plainText)); }

void DemoForm::btnHelloClick() { GetSession().MessageDlg("你好，" + edtName->Text(), MessageKind::Info); }

void DemoForm::btnConfirmClick() {
    GetSession().MessageDlg("确定要删除吗？", MessageKind::Confirm,
                            [this](ModalResult r) { SetResult(r == ModalResult::Yes ? "已确认" : "已取消"); });
}

void DemoForm::btnDialogClick() {
    DemoDialog& dialog = GetSession().Single<DemoDialog>();
    dialog.ShowModal([this, &dialog](ModalResult r) {
        if (r == ModalResult::OK) SetResult("对话框：" + dialog.edtValue->Text());
        else SetResult("对话框取消");
    });
}

void DemoForm::btnDownloadClick() {
    std::random_device rd;
    const auto path = std::filesystem::temp_directory_path() / ("tavrin-webdemo-" + std::to_string(rd()) + ".txt");
    {
        std::ofstream out(path, std::ios::binary);
        out << "Tavrin demo\n";
    }
    GetSession().SendFile(path.string(), "演示.txt", true);
}

void DemoForm::btnTickedClick() {
    std::vector<long long> ids;
    for (auto& key : grdDemo->TickedKeys()) ids.push_back(std::stoll(key));
    std::sort(ids.begin(), ids.end());
    std::string text = "已选 ";
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    SetResult(text);
}

void DemoForm::grdDemoAjaxEvent(const std::string& event, const web::Params& params) {
    if (event == "ModifyRecord") SetResult("修改 " + params.Get("ID"));
}

web::AppHooks DemoHooks() {
    web::AppHooks hooks;
    hooks.showFirstForm = [](web::Session& session) { session.CreateForm<DemoForm>()->Show(); };
    return hooks;
}

}  // namespace tavrin::webdemo
