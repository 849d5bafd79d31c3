/*
 * Signs test users in through the web test driver and gives tests short ways to read and change
 * what the staff and customer screens show. A test inserts its rows with the Add helpers, takes a
 * driver from SignedIn, and then works on forms found in that driver's session. References
 * returned by Main, Staff and CustomerScreen point into the session, so the driver has to outlive
 * them. The helpers keep no state of their own: what connects them is the database, read and
 * written directly beside the screens. That lets a test compare what a screen claims with what was
 * stored.
 */
#pragma once
// The product's session flow with the staff and customer screens
// registered, a fresh database per test, and helpers for the staff screen,
// the staff dialog's rights grid and the customer list.
#include "customers/CustomerRecordScreens.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/web/Session.h"
#include "platform/web/TestDriver.h"
#include "session/MainModule.h"
#include "shell/Application.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "staff/DialogUserInfo.h"
#include "staff/FrameUserInfo.h"
#include "staff/StaffFunctions.h"
#include "tests/support/ScreenFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

// Used both to create the start folder and as SignedIn's default, so the two cannot drift apart.
inline constexpr const char* kAdminPassword = "员工Admin#9";

class StaffScreenTest : public ScreenTest {
protected:
    // GoogleTest runs this once per suite, and derived fixtures inherit it, so the registrations
    // repeat when several suites share a process.
    static void SetUpTestSuite() {
        RegisterStaffFunctions();
        RegisterCustomerRecordScreens();
        RegisterListFrameFunctions();
    }
    // A derived fixture that overrides this calls it first, before adding rows.
    void SetUp() override { UseFolder(StartFolder(kAdminPassword)); }

    static std::unique_ptr<web::TestDriver> SignedIn(const std::string& user = "admin",
                                                     const std::string& password = kAdminPassword) {
        auto d = std::make_unique<web::TestDriver>(ShellAppHooks());
        d->Start();
        d->SetText("edtUserId", user);
        d->SetText("edtUserPass", password);
        d->Click("btnOK");
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The driver is returned even after a failed sign-in.
        EXPECT_TRUE(d->GetSession().FindForm<TMainForm>() && d->GetSession().FindForm<TMainForm>()->Showing())
            << "sign-in of " << user << " failed";
        return d;
    }
    // Whether `user` gets past the sign-in form with `password`.
    static bool CanSignIn(const std::string& user, const std::string& password) {
        // A separate driver leaves the caller's session alone, and a refused sign-in is an answer
        // here, not a test failure.
        web::TestDriver d(ShellAppHooks());
        d.Start();
        d.SetText("edtUserId", user);
        d.SetText("edtUserPass", password);
        d.Click("btnOK");
        auto* main = d.GetSession().FindForm<TMainForm>();
        return main && main->Showing();
    }
    // Requires a signed-in driver, as the form pointer is dereferenced unchecked.
    static TMainForm& Main(web::TestDriver& d) { return *d.GetSession().FindForm<TMainForm>(); }
    static void Open(web::TestDriver& d, uint8_t function) {
        web::SessionScope request(d.GetSession());
        Main(d).OpenFunction(function);
    }
    // The staff screen, opened when needed.
    static TFrameUserInfo& Staff(web::TestDriver& d) {
        // An open screen is reused with its filters and selection as they stand.
        if (!Main(d).FunctionFrame(funcUser)) {
            Open(d, funcUser);
            // An answer to the browser shows the page (and its row links).
            d.Click("FrameUserList.btnRefresh");
        }
        auto* screen = dynamic_cast<TFrameUserInfo*>(Main(d).FunctionFrame(funcUser));
        if (!screen) throw std::runtime_error("no staff screen");
        return *screen;
    }
    // Unlike Staff, this opens nothing and throws if the screen is not already there.
    static TFrameCustomerInfo& CustomerScreen(web::TestDriver& d) {
        auto* screen = dynamic_cast<TFrameCustomerInfo*>(Main(d).FunctionFrame(funcCustomer));
        if (!screen) throw std::runtime_error("no customer screen");
        return *screen;
    }
    static void Click(web::TestDriver& d, web::Control& c) { d.Send(c.ClientId(), "click"); }
    // One column of a list's shown rows.
    static std::vector<std::string> Column(const TFrameFunctionTemplate& list, const std::string& field) {
        std::vector<std::string> out;
        for (int r = 0; r < list.ClientDataSet1.RecordCount(); ++r) out.push_back(list.ClientDataSet1.Cell(r, field).AsString());
        return out;
    }
    static std::string TopName(web::TestDriver& d) {
        web::Form* top = d.TopForm();
        // With no form open the name is empty, so a comparison fails instead of crashing.
        return top ? top->Name() : std::string();
    }
    static std::vector<std::string> MessageTexts(web::TestDriver& d) {
        // Comparing the whole list also proves that no second message is open.
        std::vector<std::string> out;
        for (auto& m : d.Messages()) out.push_back(m.text);
        return out;
    }
    // Ticks exactly `pairs` ("function:action") in the staff dialog's rights grid.
    static void TickRights(web::TestDriver& d, const std::set<std::string>& pairs) {
        auto& dialog = d.Get<TDialogUserInfo>("DialogUserInfo");
        sql::DataSet& rights = dialog.ClientDataSet1;
        for (int r = 0; r < rights.RecordCount(); ++r) {
            const std::string pair = rights.Cell(r, "FunctionCode").AsString() + ":" + rights.Cell(r, "ActionCode").AsString();
            const int want = pairs.count(pair) ? 1 : 0;
            // Only cells that differ are sent, as a user would click them. A pair absent from the
            // grid is skipped silently.
            if (rights.Cell(r, "Checked").AsInt(0) != want) d.GridCellCheck("DialogUserInfo.UniDBGrid1", r, "Checked", want);
        }
    }
    static std::vector<std::string> RightsOf(const std::string& user) {
        // The cast sorts functions as numbers, so 7:1003 comes before 17:1003; as text, 17 would
        // come first.
        return Rows("select concat(FunctionCode, ':', ActionCode) from UserFunctionActionInfo where UserCode='" + user +
                    "' order by cast(FunctionCode as signed), ActionCode");
    }
    static std::string AddDepartment(const std::string& name) {
        RunSql("insert into DepartmentInfo (Name) values ('" + name + "')");
        return Sql("select ID from DepartmentInfo where Name='" + name + "'");
    }
    static std::string AddPost(const std::string& name) {
        RunSql("insert into PostInfo (Name) values ('" + name + "')");
        return Sql("select ID from PostInfo where Name='" + name + "'");
    }
    static std::string AddCustomer(const std::string& name, const std::string& owner,
                                   const std::string& createTime = "2024-01-01 10:00:00") {
        RunSql("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime) values ('" + name + "', '" +
               owner + "', '" + owner + "', '" + createTime + "')");
        // The newest ID is this row's as long as nothing else inserts in between.
        return Sql("select max(ID) from CustomerInfo");
    }
    // Gives an empty string when there is no such user, which the deletion tests rely on.
    static std::string UserId(const std::string& code) { return Sql("select ID from UserInfo where UserCode='" + code + "'"); }
};

}  // namespace tavrin::test
