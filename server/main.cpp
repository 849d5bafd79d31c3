// Process entry of the Tavrin CRM server.
#include "server/ServerModule.h"
#include "kit/UploadStaging.h"
#include "reports/ExcelExport.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Settings.h"
#include "platform/base/SingleInstance.h"
#include "platform/base/StartPath.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <locale>
#include <thread>

int main() {
    using namespace tavrin;

    // One server per machine; a second start ends at once and quietly.
    SingleInstanceGuard guard(InstanceLockName());
    if (guard.HeldElsewhere()) return 0;
    if (!guard.Acquired()) {
        std::fprintf(stderr, "tavrin-crm: %s\n", guard.Error().c_str());
        return 1;
    }

    // Numbers and texts in the "C" form whatever the machine's regional
    // settings; dates go through DateTime's fixed formats.
    std::locale::global(std::locale::classic());  // also sets the C library's locale

    InitServerLog(StartPath());

    // Ctrl-C and service stops are taken by one thread that closes the
    // listener; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A shell starts background programs with Ctrl-C ignored; we still want it.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    std::thread stopper([&stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        StopServer();
    });

    TUniServerModule& module = UniServerModule();
    module.ReadSettings(ConfigFilePath());
    // Workbooks whose download never came are not kept.
    SweepExportFolder(std::chrono::hours(24));
    // Posted files that a crash left waiting for their dialog.
    kit::SweepUploadStaging();
    int rc = RunServer(module.Settings.port);

    // Wake the stopper if the listener ended on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    ServerLog("server ended");
    return rc;
}
