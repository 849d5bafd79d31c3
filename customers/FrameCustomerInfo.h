#pragma once
// The customer screen ("客户管理"): the customer list with its filter above,
// and below it the current customer's details, follow-ups and SMS records.
// The lower tabs always follow the current row of the customer list: after
// the user moves the cursor, after every load of the list (search, refresh,
// a saved dialog) and after a follow-up was saved or deleted.
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/Menu.h"
#include "platform/web/Types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

class TFrameFunctionTemplate;
class TFrameCustomeFlowup;

class TFrameCustomerInfo : public web::Frame {
public:
    static constexpr int kDetailsHeight = 230;
    static constexpr const char* kCopySmsCaption = "复制短信内容";

    // Dialogs of the customer list's toolbar that other folders provide.
    enum class Tool : uint8_t { Assign, Import, SendSms };
    // Shows the tool's dialog modally over the screen and calls `onClosed`
    // with its result once it has closed.
    using ToolOpener =
        std::function<void(TFrameCustomerInfo& screen, std::function<void(web::ModalResult)> onClosed)>;
    // Registration replaces what was registered before; an empty function
    // removes it. Until a tool is registered its button opens nothing.
    static void RegisterTool(Tool tool, ToolOpener opener);

    // Builds and configures the whole screen for the signed-in user (needs the
    // session module of the current request).
    TFrameCustomerInfo(web::Control& parent, std::string name);

    // Refreshes the detail area from the current customer row.
    void FrameCustomerListClientDataSet1AfterScroll();
    // The ID of the current customer ("0" with no current row) and its name.
    std::string CurrentCustomerId() const;
    std::string CurrentCustomerName() const;

    web::Panel* pnlClient;
    TFrameFunctionTemplate* FrameCustomerList;
    web::Splitter* UniSplitter2;
    web::Panel* UniPanelDetails;
    web::PageControl* UniPageControl1;
    web::TabSheet* TabSheetCustomerDetails;
    web::ScrollBox* sbCustomerDetail;
    web::TabSheet* TabSheetFlowup;
    TFrameCustomeFlowup* FrmCustomerFlowup;
    web::TabSheet* TabSheetSmsRecords;
    TFrameFunctionTemplate* FrameSmsRecords;
    web::PopupMenu* UniPopupMenuSmsNote;

    // The SMS text the context menu copies (the record right-clicked last).
    const std::string& SmsNoteToCopy() const noexcept { return smsNoteToCopy_; }

protected:
    // Catches loads of the customer list that moved no cursor through the
    // grid (searches, reloads): the detail area follows before the answer.
    void BeforeFlush() override;

private:
    void SetUpScreen();
    // Reads the detail list of the shown tab when the current customer
    // changed since it was read.
    void RefreshShownDetails();
    void FrameCustomerListToolClick(Tool tool);
    void FrameSmsRecordsUniDBGrid1CellContextClick(int row, const std::string& field, int x, int y);
    void N1Click();

    sql::Query UniQuery1;
    // What the detail area shows: the customer list's dataset version, row
    // and key at the last refresh.
    uint64_t shownVersion_ = 0;
    int shownRow_ = -2;
    std::string shownKey_;
    // The follow-ups and the SMS records are read only while their tab is
    // shown: a page turn or a sort of the customers then costs the customer
    // page alone. True while a list waits for its tab.
    bool flowupsStale_ = true;
    bool smsStale_ = true;
    // Their rights and columns too wait for the tab's first showing: a
    // sign-in reads what its first page shows.
    bool flowupsSetUp_ = false;
    bool smsSetUp_ = false;
    std::string smsNoteToCopy_;
};

}  // namespace tavrin
