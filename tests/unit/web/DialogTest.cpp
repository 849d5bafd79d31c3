// The dialog base: its OK/Cancel pair, what OK and Cancel close with, and
// the typed margins setter that replaces raw protocol text in screens.
#include "platform/web/Dialog.h"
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
