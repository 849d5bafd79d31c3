// sms_bench [--customers 100000] [--records 1000] [--runs 2] [--gateway-ms 0]
//
// 1. Sends one text to `customers` customers (the whole query) through the
//    customer screen's 短信 (test driver, in this process, no HTTP) and the
//    stand-in gateway on loopback, with SmsSendNumberCountNormal 50000 and
//    500: time from 发送 to the summary, split into 发送's own request
//    (every number recorded as pending) and the batch requests (each batch
//    marked, posted and its outcome recorded), and the growth of the
//    process's peak resident memory. Side by side: the same batches posted
//    bare through the gateway client (no database). With --gateway-ms the
//    stand-in takes that long to answer each send, as a real gateway does.
// 2. Opens the 短信发送记录 tab of a customer with `records` records (moving
//    the customer list's cursor to it) against the tab's page and count
//    statements run bare on a separate connection.
// Prints medians and ratios; never fails on figures.
#include "bench/support/BenchData.h"
#include "customers/CustomerRecordScreens.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/Statement.h"
#include "platform/web/Session.h"
#include "platform/web/TestDriver.h"
#include "session/SmsPassword.h"
#include "shell/Application.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "sms/DialogSendSms.h"
#include "sms/SmsInterface.h"
#include "sms/SmsScreens.h"
#include "staff/StaffFunctions.h"
#include "tests/support/SmsStandIn.h"
#include "tests/support/TestDb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPassword = "bench-Admin#15";

// The next `sends` sends are answered as the gateway does, after `ms`.
void StandInReplyFor(test::SmsStandIn& gateway, size_t sends, int ms) {
    for (size_t n = 1; n <= sends; ++n) {
        test::StandInReply slow = test::StandInReply::Status("0");
        slow.delay = std::chrono::milliseconds(ms);
        gateway.QueueNthSend(static_cast<int>(n), slow);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int customers = 100000, records = 1000, runs = 2, gatewayMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--customers")) customers = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--gateway-ms")) gatewayMs = std::atoi(argv[i + 1]);
    }
    const std::string folder = PrepareStartFolder(kPassword);
    test::ResetDatabase();
    RegisterStaffFunctions();
    RegisterCustomerRecordScreens();
    RegisterListFrameFunctions();
    RegisterSmsScreens();

    test::SmsStandIn gateway;
    gateway.SetRecordBodies(false);
    gateway.SetProducts({{"P1", "100000000", "标准通道"}});
    gateway.Start();

    sql::Connection db;
    db.Connect(BenchDatabase());
    db.Execute("insert into UserInfo (UserCode, RealName, UserPass) values ('admin', '管理员', '" + MD5Hex(kPassword) + "')");
    db.Execute("replace into SystemParams (ParamName, ParamValue) values ('ServerIp', :Ip)", {{"Ip", gateway.HostPort()}});
    db.Execute("insert into SystemCodeInfo (Type, Code, Name, Note) values (5, '1', 'acct', :Note)",
               {{"Note", ProtectSmsPassword("pw")}});
    db.Execute("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime, LinkPhone1) select concat('客户', seq), "
               "'admin', 'admin', '2024-01-01' + interval seq second, concat('138', lpad(seq, 8, '0')) from seq_1_to_" +
               std::to_string(customers));
    sql::RunStatement(db, "analyze table CustomerInfo", {}, nullptr);
    const std::string text = "【天润】尊敬的客户，本周末全场八折，详情请致电400-123-4567。回T退订";
    std::printf("%d customers, one number each; text of %lld units; %d runs; the stand-in answers a send after %d ms\n",
                customers, static_cast<long long>(SmsBillingOf(text, 70, 67).units), runs, gatewayMs);

    web::TestDriver d(ShellAppHooks());
    d.Start();
    d.SetText("edtUserId", "admin");
    d.SetText("edtUserPass", kPassword);
    d.Click("btnOK");
    auto* screen = dynamic_cast<TFrameCustomerInfo*>(d.GetSession().FindForm<TMainForm>()->FunctionFrame(funcCustomer));
    if (!screen) {
        std::fprintf(stderr, "no customer screen\n");
        return 1;
    }

    const std::string summary = TDialogSendSms::SummaryText(customers, customers);
    for (const int batch : {50000, 500}) {
        db.Execute("replace into SystemParams (ParamName, ParamValue) values ('SmsSendNumberCountNormal', :B)",
                   {{"B", std::to_string(batch)}});
        // The same batches, posted bare through the gateway client.
        std::vector<std::string> batches;
        {
            std::string numbers;
            for (int k = 1; k <= customers; ++k) {
                char n[16];
                std::snprintf(n, sizeof n, "138%08d", customers + 1 - k);
                numbers += (numbers.empty() ? "" : ",") + std::string(n);
                if (k % batch == 0 || k == customers) batches.push_back(std::move(numbers)), numbers.clear();
            }
        }
        // The stand-in's answer to every send of a run, delayed as asked.
        auto queueAnswers = [&] {
            if (gatewayMs <= 0) return;
            StandInReplyFor(gateway, batches.size(), gatewayMs);
        };
        std::vector<double> prepare, steps, bare;
        long peakKb = 0;
        for (int run = 0; run < runs; ++run) {
            d.Click("FrameCustomerList.btnSendSms");
            d.SelectIndex("DialogSendSms.cmbSelectType", TDialogSendSms::kWholeQuery);
            d.SetText("DialogSendSms.memSmsNote", text);
            const long before = StatusKb("VmRSS:");
            ResetPeak();
            queueAnswers();
            const size_t from = d.Calls().size();
            prepare.push_back(Ms([&] { d.Click("DialogSendSms.btnOK"); }));
            steps.push_back(Ms([&] { test::FollowScriptedAjax(d, from, TDialogSendSms::kBatchEvent); }));
            peakKb = std::max(peakKb, StatusKb("VmHWM:") - before);
            if (d.Messages().empty() || d.TopMessage().text != summary) {
                std::fprintf(stderr, "batch %d: %s\n", batch, d.Messages().empty() ? "no message" : d.TopMessage().text.c_str());
                return 1;
            }
            d.AnswerMessage();
            d.Click("DialogSendSms.btnCancel");

            TSmsInterface client;
            client.Login("acct", "pw", gateway.BaseUrl());
            queueAnswers();
            bare.push_back(Ms([&] {
                for (const std::string& numbers : batches)
                    if (!client.SendSmsNormal(0, numbers, text, "", false).empty()) std::fprintf(stderr, "bare send failed\n");
            }));
        }
        const double b = Median(bare), p = Median(prepare), st = Median(steps);
        std::printf("batch %5d (%3zu requests): bare gateway requests %8.1f ms; batch requests with their records %8.1f ms "
                    "x%.3f (records +%.1f%%); 发送 (numbers recorded as pending) %8.1f ms; 发送 to summary %8.1f ms x%.2f; "
                    "peak resident memory +%ld kB\n",
                    batch, batches.size(), b, st, st / b, (st - b) / b * 100, p, p + st, (p + st) / b, peakKb);
    }
    std::printf("SmsRecordDetails rows now: %s\n", FirstValue(db, "select count(*) from SmsRecordDetails").c_str());

    // A customer with `records` records: the one second in the list.
    const std::string target = FirstValue(db, "select ID from CustomerInfo order by CreateTime desc, ID desc limit 1 offset 1");
    db.Execute("insert into SmsRecords (UserCode, SendType, SendTime, TotalCount, SendCount, SmsNote) values "
               "('admin', '1', now(), 1, 1, :Note)", {{"Note", text}});
    const std::string recordId = FirstValue(db, "select max(ID) from SmsRecords");
    db.Execute("insert into SmsRecordDetails (RecordId, CustomerId, SendTime, Success, SmsCount, MobileNumber, ErrCode) "
               "select " + recordId + ", " + target + ", '2024-01-01' + interval seq minute, '1', 1, '13800000000', '' "
               "from seq_1_to_" + std::to_string(records));
    sql::RunStatement(db, "analyze table SmsRecordDetails", {}, nullptr);
    const int shown = std::atoi(FirstValue(db, "select count(*) from SmsRecordDetails where CustomerId=" + target).c_str());
    std::vector<double> tab, bareTab;
    // The records are read while their tab is shown.
    d.Send(screen->UniPageControl1->ClientId(), "tab",
           {{"index", std::to_string(screen->UniPageControl1->PageIndexOf(screen->TabSheetSmsRecords))}});
    for (int run = 0; run < std::max(3, runs); ++run) {
        d.GridSelectRow("FrameCustomerList.UniDBGrid1", 0);
        tab.push_back(Ms([&] { d.GridSelectRow("FrameCustomerList.UniDBGrid1", 1); }));
        if (screen->FrameSmsRecords->RecordCount() != shown) {
            std::fprintf(stderr, "tab shows %d records\n", screen->FrameSmsRecords->RecordCount());
            return 1;
        }
        bareTab.push_back(Ms([&] {
            sql::Connection bareDb;
            bareDb.Connect(BenchDatabase());
            sql::DataSet rows;
            sql::RunStatement(bareDb, "select count(*) from SmsRecordDetails where CustomerId=:C", {{"C", target}}, &rows);
            sql::RunStatement(bareDb,
                              "select SmsRecordDetails.ID,SmsRecordDetails.MobileNumber,SmsRecords.SmsNote,"
                              "SmsRecordDetails.SendTime,SmsRecordDetails.ErrCode,UserInfo.RealName from SmsRecordDetails "
                              "left join SmsRecords on SmsRecords.ID=SmsRecordDetails.RecordId left join UserInfo on "
                              "UserInfo.UserCode=SmsRecords.UserCode where SmsRecordDetails.CustomerId=:C order by "
                              "SmsRecordDetails.SendTime desc,SmsRecordDetails.ID desc limit 20",
                              {{"C", target}}, &rows);
        }));
    }
    std::printf("短信发送记录 of a customer with %d records: bare count + page (connect included) %6.2f ms; "
                "moving the cursor there (tab, details, follow-ups) %6.2f ms  x%.2f\n",
                shown, Median(bareTab), Median(tab), Median(tab) / Median(bareTab));
    gateway.Stop();
    return 0;
}
