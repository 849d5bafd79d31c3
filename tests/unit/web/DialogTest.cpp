// The dialog base: its OK/Cancel pair, what OK and Cancel close with, and
// the typed margins setter that replaces raw protocol text in screens.
#include "platform/web/Dialog.h"
#include "platform/web/Layout.h"
#include "platform/web/RecordDialog.h"
#include "platform/web/Session.h"
#include "platform/web/SessionManager.h"
#include "platform/web/TestDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>

using namespace tavrin::web;
using nlohmann::json;

namespace {

// Answers OK with `answer`; counts how often it was asked.
struct AskingDialog : Dialog {
    explicit AskingDialog(Session& s) : Dialog(s, "AskingDialog") {
        SetClientSize(300, 120);
        AddButtonBar(*this, {.left = 10, .top = 80, .width = 70, .gap = 5, .cancelCaption = "返回"});
    }
    void AnswerYes() { SetAcceptResult(ModalResult::Yes); }
    bool answer = false;
    int asked = 0;

protected:
    bool OnAccept() override {
        ++asked;
        return answer;
    }
};

// Opens the dialog from a button, as screens do.
struct Host : Form {
    explicit Host(Session& s) : Form(s, "Host", FormKind::Main) {
        dialog = s.CreateForm<AskingDialog>();
        Add<Button>("btnOpen")->OnClick.Connect([this] {
            closedWith.reset();
            dialog->ShowModal([this](ModalResult r) { closedWith = r; });
        });
    }
    AskingDialog* dialog;
    std::optional<ModalResult> closedWith;
};

struct DialogFixture : ::testing::Test {
    TestDriver d{[] {
        AppHooks h;
        h.showFirstForm = [](Session& s) { s.CreateForm<Host>()->Show(); };
        return h;
    }()};
    Host* host = nullptr;
    AskingDialog* dialog = nullptr;

    void SetUp() override {
        d.Start();
        host = &dynamic_cast<Host&>(*d.TopForm());
        dialog = host->dialog;
    }
    void Open() { d.Click("Host.btnOpen"); }
    const std::optional<ModalResult>& ClosedWith() const { return host->closedWith; }
};

TEST_F(DialogFixture, ButtonBarPlacesThePairSideBySide) {
    const Button& ok = d.Get<Button>("AskingDialog.btnOK");
    const Button& cancel = d.Get<Button>("AskingDialog.btnCancel");
    EXPECT_EQ(&ok, dialog->btnOK);
    EXPECT_EQ(&cancel, dialog->btnCancel);
    EXPECT_EQ(ok.Caption(), "确定");
    EXPECT_EQ(cancel.Caption(), "返回");
    EXPECT_EQ((std::array{ok.Left(), ok.Top(), ok.Width(), ok.Height()}), (std::array{10, 80, 70, 28}));
    EXPECT_EQ((std::array{cancel.Left(), cancel.Top(), cancel.Width(), cancel.Height()}), (std::array{85, 80, 70, 28}));
}

TEST_F(DialogFixture, OkClosesOnlyWhenTheDialogAccepts) {
    Open();
    d.Click("AskingDialog.btnOK");
    EXPECT_EQ(dialog->asked, 1);
    EXPECT_TRUE(dialog->Showing());
    EXPECT_FALSE(ClosedWith());

    dialog->answer = true;
    d.Click("AskingDialog.btnOK");
    EXPECT_EQ(dialog->asked, 2);
    EXPECT_FALSE(dialog->Showing());
    EXPECT_EQ(ClosedWith(), ModalResult::OK);

    // A question dialog answers Yes instead.
    dialog->AnswerYes();
    Open();
    d.Click("AskingDialog.btnOK");
    EXPECT_EQ(ClosedWith(), ModalResult::Yes);
}

// Cancel, the header × and Esc never ask the dialog.
TEST_F(DialogFixture, CancelAndCloseRejectWithoutAsking) {
    dialog->answer = true;
    Open();
    d.Click("AskingDialog.btnCancel");
    EXPECT_EQ(ClosedWith(), ModalResult::Cancel);
    Open();
    d.CloseTopForm();
    EXPECT_EQ(ClosedWith(), ModalResult::Cancel);
    EXPECT_EQ(dialog->asked, 0);
}

// A record dialog of two fields, opened fresh for each showing.
struct NameDialog : RecordDialog {
    explicit NameDialog(Session& s)
        : RecordDialog(s, "NameDialog", {.title = "名称", .clientWidth = 300, .rows = {.columns = {60, 0}, .columnGap = 4,
                                                                                  .rowGap = 10, .padding = {16, 12, 16, 12}}}) {
        name = AddField<Edit>("名称：", {}, "edtName");
        name->SetHeight(24);
        note = AddField<Memo>("备注", {}, "memNote");
        note->SetHeight(60);
    }
    Edit* name;
    Memo* note;
};

struct RecordHost : Form {
    explicit RecordHost(Session& s) : Form(s, "RecordHost", FormKind::Main) {
        Add<Button>("btnOpen")->OnClick.Connect([this] {
            auto* dialog = GetSession().CreateForm<NameDialog>();
            ++opened;
            dialog->ShowOnce([this, dialog](ModalResult r) {
                closedWith = r;
                stillThere = GetSession().FindForm<NameDialog>() == dialog;
            });
        });
    }
    int opened = 0;
    std::optional<ModalResult> closedWith;
    bool stillThere = false;
};

TEST(RecordDialogs, RowsFooterAndOneDialogPerShowing) {
    TestDriver d{[] {
        AppHooks h;
        h.showFirstForm = [](Session& s) { s.CreateForm<RecordHost>()->Show(); };
        return h;
    }()};
    d.Start();
    auto& host = dynamic_cast<RecordHost&>(*d.TopForm());
    d.Click("RecordHost.btnOpen");
    auto& dialog = d.Get<NameDialog>("NameDialog");
    EXPECT_EQ(dialog.Title(), "名称");
    // Label beside field, the memo's row as tall as the memo; the name of a
    // value is its label without the colon.
    const auto body = LayoutChildren(*dialog.body, 300, 0);
    EXPECT_EQ(body, (std::vector<Rect>{{16, 12, 60, 24}, {80, 12, 204, 24}, {16, 46, 60, 60}, {80, 46, 204, 60}}));
    EXPECT_EQ(dialog.name->ValueCaption(), "名称");
    EXPECT_EQ(dialog.note->ValueCaption(), "备注");
    // The pair on the right of the footer, under the line.
    EXPECT_EQ(LayoutRect(*dialog.btnOK).width, 80);
    EXPECT_EQ(LayoutRect(*dialog.buttons), (Rect{300 - 16 - 172, 10, 172, 28}));
    EXPECT_EQ(LayoutRect(*dialog.btnCancel).left, 92);
    EXPECT_EQ(dialog.FooterHeight(), 10 + 28 + 10 + 1);
    EXPECT_EQ(dialog.btnOK->Mask(), "正在保存...");
    // The window fits the rows and the footer, within the page.
    dialog.FitHeight(dialog.BodyHeight());
    EXPECT_EQ(dialog.ClientHeight(), 12 + 24 + 10 + 60 + 12 + 49);
    dialog.FitHeight(1000, 600);
    EXPECT_EQ(dialog.ClientHeight(), 560);

    // Closing destroys the dialog once its callback ran; the next showing is a
    // new one, without what was typed into the last.
    d.SetText("NameDialog.edtName", "typed");
    d.Click("NameDialog.btnCancel");
    EXPECT_EQ(host.closedWith, ModalResult::Cancel);
    EXPECT_TRUE(host.stillThere);
    EXPECT_EQ(d.GetSession().FindForm<NameDialog>(), nullptr);
    d.Click("RecordHost.btnOpen");
    EXPECT_EQ(d.Get<Edit>("NameDialog.edtName").Text(), "");
    d.Click("NameDialog.btnOK");
    EXPECT_EQ(host.closedWith, ModalResult::OK);
    EXPECT_EQ(host.opened, 2);
    EXPECT_EQ(d.GetSession().FindForm<NameDialog>(), nullptr);
}

TEST(Margins, SentAsTheFourSidesTheClientReads) {
    SessionManager manager{AppHooks{}};
    std::shared_ptr<Session> session = manager.Create({}, {});
    Form* form = session->CreateForm<Form>("F");
    auto* panel = form->Add<Panel>("p");
    panel->SetMargins({.left = 2, .top = 6, .right = 3, .bottom = 5});
    EXPECT_EQ(json::parse(std::get<RawJson>(*panel->Prop("margins")).text),
              json::parse(R"({"left":2,"top":6,"right":3,"bottom":5})"));
}

}  // namespace
