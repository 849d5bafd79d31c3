#include "server/App.h"

#include "articles/FrameArticle.h"
#include "customers/CustomerRecordScreens.h"
#include "customers/CustomerScreens.h"
#include "kit/ClientLibraries.h"
#include "reports/ExportGrid.h"
#include "reports/FrameSumReportFlowupCustomerCount.h"
#include "session/FunctionCodes.h"
#include "settings/DialogSystemSet.h"
#include "shell/Application.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/FunctionRegistry.h"
#include "shell/MainForm.h"
#include "sms/SmsScreens.h"
#include "staff/StaffFunctions.h"

#include <mutex>

namespace tavrin {

void RegisterAllFunctions() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each feature folder registers the frames and dialogs of its
        // functions here as its screens are built.
        RegisterStaffFunctions();
        // The bare lists of the main window (code list, audit log, follow-up
        // query) and the Excel export of every list frame.
        RegisterListFrameFunctions();
        TFrameFunctionTemplate::RegisterExporter(
            [](web::DBGrid& grid, const std::string& title, const ChunkProducer& produce) {
                ExportList(grid, title, produce);
            });
        RegisterArticleScreens();
        kit::RegisterKitClientLibraries();
        RegisterCustomerRecordScreens();
        RegisterCustomerFieldDialogs();
        RegisterReportFunctions();
        RegisterSystemSettings();
        RegisterSmsScreens();
    });
}

web::AppHooks TavrinAppHooks() {
    RegisterAllFunctions();
    return ShellAppHooks();
}

}  // namespace tavrin
