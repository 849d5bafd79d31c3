#pragma once
// The product's session flow (sign-in form, main window) with the customer
// screens registered, a fresh database per test, and helpers that act on the
// controls of the customer screen by pointer (the screen holds three lists
// whose buttons share their names).
#include "customers/CustomerRecordScreens.h"
#include "customers/FrameCustomeFlowup.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/web/TestDriver.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "session/MainModule.h"
#include "shell/Application.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "tests/support/ScreenFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::test {

inline constexpr const char* kAdminPassword = "客户Admin#7";
// Paths of the customer screen's lists for the test driver.
inline const std::string kCustomerList = "FrameCustomerList";
inline const std::string kFlowupList = "FrmCustomerFlowup.FrameFlowupList";

class CustomerScreenTest : public ScreenTest {
protected:
    static void SetUpTestSuite() {
        RegisterCustomerRecordScreens();
        RegisterListFrameFunctions();
    }
    void SetUp() override { UseFolder(StartFolder(kAdminPassword)); }

    // A browser signed in as `user`, showing the main window.
    static std::unique_ptr<web::TestDriver> SignedIn(const std::string& user = "admin",
                                                     const std::string& password = kAdminPassword) {
        auto d = std::make_unique<web::TestDriver>(ShellAppHooks());
        d->Start();
        d->SetText("edtUserId", user);
        d->SetText("edtUserPass", password);
        d->Click("btnOK");
        EXPECT_TRUE(d->GetSession().FindForm<TMainForm>() && d->GetSession().FindForm<TMainForm>()->Showing())
            << "sign-in of " << user << " failed";
        return d;
    }

    static TMainForm& Main(web::TestDriver& d) { return *d.GetSession().FindForm<TMainForm>(); }
    static TFrameCustomerInfo* Screen(web::TestDriver& d) {
        return dynamic_cast<TFrameCustomerInfo*>(Main(d).FunctionFrame(funcCustomer));
    }
    static TFrameFunctionTemplate& Customers(web::TestDriver& d) { return *Screen(d)->FrameCustomerList; }
    // The user picks a tab of the detail area (its list is read then).
    static void ShowTab(web::TestDriver& d, web::TabSheet* sheet) {
        web::PageControl& tabs = *Screen(d)->UniPageControl1;
        d.Send(tabs.ClientId(), "tab", {{"index", std::to_string(tabs.PageIndexOf(sheet))}});
    }
    // The follow-up list, its tab shown as a user would to work with it.
    static TFrameFunctionTemplate& Flowups(web::TestDriver& d) {
        if (Screen(d)->UniPageControl1->ActivePageIndex() != Screen(d)->UniPageControl1->PageIndexOf(Screen(d)->TabSheetFlowup))
            ShowTab(d, Screen(d)->TabSheetFlowup);
        return *Screen(d)->FrmCustomerFlowup->FrameFlowupList;
    }

    static void Click(web::TestDriver& d, web::Control& c) { d.Send(c.ClientId(), "click"); }
    // Acting on a list by its path (the lists' buttons share their names):
    // kCustomerList, kFlowupList or a frame's name.
    static void Link(web::TestDriver& d, const std::string& list, const std::string& event, const std::string& id) {
        d.Send(d.Get(list + ".UniDBGrid1").ClientId(), "ajax", {{"event", event}, {"ID", id}});
    }
    static void SelectRow(web::TestDriver& d, const std::string& list, int row) {
        d.Send(d.Get(list + ".UniDBGrid1").ClientId(), "row", {{"row", std::to_string(row)}});
    }
    static void Tick(web::TestDriver& d, const std::string& list, const std::vector<std::string>& keys) {
        d.GridTick(list + ".UniDBGrid1", keys);
    }
    // The texts of one column of a list, in view order (all rows).
    static std::vector<std::string> Column(TFrameFunctionTemplate& list, const std::string& field) {
        std::vector<std::string> out;
        const sql::DataSet& data = list.ClientDataSet1;
        for (int r = 0; r < data.RecordCount(); ++r) out.push_back(data.Cell(r, field).AsString());
        return out;
    }
    // The texts the browser was sent for one column of a list's shown page.
    static std::vector<std::string> ShownCells(TFrameFunctionTemplate& list, const std::string& field) {
        std::vector<std::string> out;
        auto& grid = *list.UniDBGrid1;
        int index = -1, i = 0;
        for (auto& c : grid.Columns())
            if (c.visible) {
                if (c.field == field) index = i;
                ++i;
            }
        if (index < 0) return out;
        for (auto& row : grid.ShownRows()) out.push_back(row.cells[static_cast<size_t>(index)]);
        return out;
    }

    // Staff who sign in with "pw".
    static void AddUser(const std::string& code, const std::string& realName, int departmentId, int deleted = 0) {
        ScreenTest::AddUser(code, realName, "pw", deleted, departmentId);
    }
    // A customer row; returns its ID.
    static std::string AddCustomer(const std::string& name, const std::string& owner,
                                   const std::string& createTime = "2024-01-01 10:00:00") {
        RunSql("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime) values ('" + name + "', '" +
               owner + "', '" + owner + "', '" + createTime + "')");
        return Sql("select max(ID) from CustomerInfo");
    }
    static std::string AddFlowup(const std::string& customerId, const std::string& time, int type,
                                 const std::string& memo, const std::string& money = "",
                                 const std::string& sale = "NULL") {
        RunSql("insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo, PlanBuyMoney, SaleMoney) "
               "values (" + customerId + ", '" + time + "', '" + std::to_string(type) + "', '" + memo + "', '" + money +
               "', " + sale + ")");
        return Sql("select max(ID) from CustomerFlowupInfo");
    }
    static std::vector<std::string> MessageTexts(web::TestDriver& d) {
        std::vector<std::string> out;
        for (auto& m : d.Messages()) out.push_back(m.text);
        return out;
    }
    static std::string TopName(web::TestDriver& d) {
        web::Form* top = d.TopForm();
        return top ? top->Name() : std::string();
    }
};

}  // namespace tavrin::test
