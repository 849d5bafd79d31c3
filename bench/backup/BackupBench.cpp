// backup_bench [--customers 100000] [--flowups 500000] [--seconds 15] [--keep]
//
// Backup and restore of a large generated database through the settings
// dialog (test driver, in this process), while another signed-in session
// keeps selecting rows of its customer list. Prints:
//   - the time of the dialog's backup and restore, side by side with the
//     same dump and replay run bare through the command-line tools (the
//     restore through the dialog also strips definers and checks the latest
//     follow-ups afterwards);
//   - p50, p99 and the longest of the other session's events (a row of its
//     customer list selected: details and follow-ups loaded) while idle,
//     during the backup and during the restore, and their ratios to idle.
// Never fails on figures.
//
// Fills the database "tavrincrm" of TAVRIN_TEST_DB_* (dropped and re-created
// unless --keep).
#include "bench/support/BenchData.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/Statement.h"
#include "platform/web/TestDriver.h"
#include "server/App.h"
#include "session/Helpers.h"
#include "session/LatestFlowups.h"
#include "settings/DatabaseBackup.h"
#include "settings/DialogSystemSet.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "tests/support/TestDb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPassword = "bench-Admin#1";

struct Options {
    int customers = 100000;
    int flowups = 500000;
    int idleSeconds = 15;
    bool keep = false;
};

void Generate(const Options& o) {
    std::printf("generating %d customers, %d follow-ups\n", o.customers, o.flowups);
    const auto start = Clock::now();
    test::ResetDatabase();
    sql::Connection db;
    db.Connect(BenchDatabase());
    InsertBenchStaff(db, kPassword);
    InsertInSlices(db, o.customers,
                   "insert into CustomerInfo (ID, Name, UserCode, LinkMan1, LinkPhone1, FlowupType, CustomerClass, "
                   "CreateUserCode, CreateTime) select seq, concat('客户', seq), concat('u', seq % 50 + 1), "
                   "concat('联系人', seq), concat('138', lpad(seq, 8, '0')), seq % 3 + 1, seq % 2 + 1, 'admin', "
                   "'2020-01-01' + interval seq minute");
    // In bulk without the triggers; the repair rebuilds the latest follow-ups.
    for (const char* trigger : {"LatestFlowupsAfterInsert", "LatestFlowupsAfterUpdate", "LatestFlowupsAfterDelete"})
        db.Execute(std::string("drop trigger if exists ") + trigger);
    InsertInSlices(db, o.flowups,
                   "insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo, "
                   "PlanBuyMoney, SaleMoney, PayBankCode) select seq % " + std::to_string(o.customers) +
                       " + 1, '2021-01-01' + interval seq minute, seq % 3 + 1, concat('跟进内容', seq), "
                       "seq % 1000, seq % 100, 1");
    for (const char* table : {"CustomerInfo", "CustomerFlowupInfo", "tmpCustomerFlowupInfo"})
        sql::RunStatement(db, std::string("analyze table ") + table, {}, nullptr);
    CheckLatestFlowups(db);
    std::printf("  generated in %.1f s\n\n", MsSince(start) / 1000);
}

std::unique_ptr<web::TestDriver> SignedIn() {
    auto d = std::make_unique<web::TestDriver>(TavrinAppHooks());
    d->Start();
    d->SetText("edtUserId", "admin");
    d->SetText("edtUserPass", kPassword);
    d->Click("btnOK");
    if (!d->GetSession().FindForm<TMainForm>()) throw std::runtime_error("sign-in failed");
    return d;
}

// The other session: selects rows of its customer list at random, one
// event after the other, and keeps each event's time under the phase it
// ran in; an event that ended with a message box counts as failed.
class Prober {
public:
    Prober() : driver_(SignedIn()) {
        auto* screen = dynamic_cast<TFrameCustomerInfo*>(
            driver_->GetSession().FindForm<TMainForm>()->FunctionFrame(funcCustomer));
        if (!screen) throw std::runtime_error("the customer screen did not open");
        list_ = screen->FrameCustomerList;
        thread_ = std::thread([this] { Run(); });
    }
    ~Prober() {
        stop_ = true;
        thread_.join();
    }
    void SetPhase(int phase) { phase_ = phase; }
    std::vector<double> Times(int phase) {
        std::lock_guard lock(mutex_);
        return times_[phase];
    }
    int Failures(int phase) {
        std::lock_guard lock(mutex_);
        return failures_[phase];
    }

private:
    void Run() {
        std::mt19937 random(7);
        const int rows = std::min(list_->RecordCount(), TFrameFunctionTemplate::kPageSize);
        while (!stop_) {
            const int phase = phase_;
            // A row of the shown page: the screen loads that customer's
            // details and follow-ups.
            const int row = static_cast<int>(random() % static_cast<unsigned>(std::max(1, rows)));
            const auto start = Clock::now();
            driver_->Send(list_->UniDBGrid1->ClientId(), "row", {{"row", std::to_string(row)}});
            const double ms = MsSince(start);
            bool failed = false;
            while (!driver_->Messages().empty()) {
                failed = true;
                driver_->AnswerMessage();
            }
            std::lock_guard lock(mutex_);
            times_[phase].push_back(ms);
            if (failed) ++failures_[phase];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::unique_ptr<web::TestDriver> driver_;
    TFrameFunctionTemplate* list_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> phase_{0};
    std::mutex mutex_;
    std::vector<double> times_[3];
    int failures_[3] = {0, 0, 0};
};

// The same tools run bare on the test server's tavrincrm, with the options
// the product gives them: ms until `program` ended.
double BareToolMs(const std::string& program, const std::vector<std::string>& options,
                  const std::optional<std::string>& stdinFile, const std::optional<std::string>& stdoutFile) {
    const test::DbSettings db = test::TestDb();
    setenv("MYSQL_PWD", db.password.c_str(), 1);
    std::vector<std::string> args = {"--no-defaults", "--host=" + db.host, "--port=" + std::to_string(db.port),
                                     "--user=" + db.user};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--default-character-set=utf8mb4", "tavrincrm"});
    const auto start = Clock::now();
    auto pid = RunProgram(program, args, false, stdinFile, stdoutFile);
    if (!pid || WaitProgram(*pid) != 0) throw std::runtime_error("bare " + program + " failed");
    return MsSince(start);
}

// The dump to a file and the replay of it.
double BareDumpMs(const std::string& file) {
    return BareToolMs("mariadb-dump", {"--single-transaction", "--routines", "--triggers", "--no-tablespaces"},
                      std::nullopt, file);
}

double BareReplayMs(const std::string& file) { return BareToolMs("mariadb", {}, file, std::nullopt); }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (!std::strcmp(argv[i], "--customers")) o.customers = std::atoi(next());
        else if (!std::strcmp(argv[i], "--flowups")) o.flowups = std::atoi(next());
        else if (!std::strcmp(argv[i], "--seconds")) o.idleSeconds = std::max(1, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--keep")) o.keep = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = PrepareStartFolder(kPassword);
    try {
        if (!o.keep) Generate(o);
        RegisterAllFunctions();

        // The bare dump first, so that both dumps find the data cached.
        const std::string bareFile = folder + "/bare.sql";
        const double bareDump = BareDumpMs(bareFile);

        auto prober = std::make_unique<Prober>();
        std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));

        auto admin = SignedIn();
        admin->Click("MainMenuBar9");
        auto& dialog = *admin->GetSession().FindForm<TDialogSystemSet>();

        prober->SetPhase(1);
        auto start = Clock::now();
        admin->Click("btnBackup");
        const double backupMs = MsSince(start);
        prober->SetPhase(0);
        const std::string answer = admin->TopMessage().text;
        admin->AnswerMessage();
        if (dialog.lstBackups->Count() != 1) throw std::runtime_error("backup: " + answer);
        const std::string name = dialog.lstBackups->Items()[0];
        const auto size = std::filesystem::file_size(BackupFolder() + name);
        std::this_thread::sleep_for(std::chrono::seconds(2));

        prober->SetPhase(2);
        start = Clock::now();
        admin->SelectIndex("lstBackups", 0);
        admin->Click("btnRestore");
        admin->AnswerMessage(web::ModalResult::Yes);
        admin->Ajax("btnRestore", TDialogSystemSet::kRestoreEvent);
        const double restoreMs = MsSince(start);
        prober->SetPhase(0);
        const std::string restored = admin->TopMessage().text;
        admin->AnswerMessage();
        if (restored != TDialogSystemSet::kRestoreDone) throw std::runtime_error("restore: " + restored);
        std::vector<double> phases[3];
        int failures[3];
        for (int p = 0; p < 3; ++p) {
            phases[p] = prober->Times(p);
            failures[p] = prober->Failures(p);
        }
        prober.reset();

        const double bareReplay = BareReplayMs(bareFile);
        sql::Connection db;
        db.Connect(BenchDatabase());
        const auto checkStart = Clock::now();
        CheckLatestFlowups(db);
        const double checkMs = MsSince(checkStart);

        std::printf("backup file: %.1f MB\n", static_cast<double>(size) / 1e6);
        std::printf("%-36s %10s %10s %7s\n", "", "dialog s", "bare s", "ratio");
        std::printf("%-36s %10.1f %10.1f %7.2f\n", "backup (dump to file)", backupMs / 1000, bareDump / 1000,
                    backupMs / bareDump);
        std::printf("%-36s %10.1f %10.1f %7.2f\n", "restore (+ definers, + check)", restoreMs / 1000,
                    bareReplay / 1000, restoreMs / bareReplay);
        std::printf("%-36s %10.1f\n\n", "  of which the check afterwards ~", checkMs / 1000);

        std::printf("other session, selecting rows of its customer list:\n");
        std::printf("%-16s %8s %9s %9s %9s %9s %9s\n", "", "events", "failed", "p50 ms", "p99 ms", "max ms", "p99/idle");
        const char* names[3] = {"idle", "during backup", "during restore"};
        const double idleP99 = Percentile(phases[0], 0.99);
        for (int p = 0; p < 3; ++p) {
            const double p99 = Percentile(phases[p], 0.99);
            std::printf("%-16s %8zu %9d %9.1f %9.1f %9.1f %9.2f\n", names[p], phases[p].size(), failures[p],
                        Percentile(phases[p], 0.5), p99, Percentile(phases[p], 1.0), idleP99 > 0 ? p99 / idleP99 : 0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench stopped: %s\n", e.what());
        return 1;
    }
    return 0;
}
