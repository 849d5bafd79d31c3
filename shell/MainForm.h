#pragma once
// The main window: the title bar with the menu, the online-support icons,
// the user's name and the system menu, and the tabs of the opened functions.
#include "kit/LumoUniPopupMenu.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/Form.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"

#include <map>
#include <string>
#include <vector>

namespace tavrin {

struct FunctionFrameClass;

class TMainForm : public web::Form {
public:
    static constexpr const char* kFieldsChanged = "字段已改变，需要重新登录！";
    static constexpr int kTitleHeight = 33;

    explicit TMainForm(web::Session& session);

    // Opens or shows the screen of a function; the entry point of the menus.
    void OpenFunction(uint8_t functionCode);
    // Creates the function's frame in a new tab when it has none, or opens
    // its modal dialog. True when a new frame was created.
    bool CreateFunctionFrame(uint8_t functionCode);
    // Creates a tab and the frame in it unless the function's frame still
    // stands in its tab. True when created.
    bool AddFrameTab(uint8_t functionCode, const FunctionFrameClass& frameClass);
    // Shows or hides a tab with its frame; index -1 does nothing.
    void ShowTab(int index, bool visible, const std::string& caption);
    static std::string GetFunctionCaption(uint8_t functionCode);

    // A field definition dialog closed having changed fields: the user is
    // told and the window closes with OK (back to the sign-in form).
    void FieldsChanged();

    // The frame of a function, nullptr when it has none.
    web::Frame* FunctionFrame(uint8_t functionCode) const;

    web::Panel* PanelTitle;
    web::Panel* pnlSoftTitle;
    kit::TLumoUniMenuLabel* LabelSystemMenu;
    web::Label* lblUserName;
    web::Label* lblSoftTitle;
    web::PageControl* UniPageControlClient;
    kit::TLumoUniPopupMenu* PopupMenuSystem;
    kit::TMenuItem* mnuModifyPass;
    kit::TMenuItem* mnuLogout;
    kit::TMenuItem* mnuExit;
    kit::TLumoUniPopupMenu* PopupMenuSumReport;
    kit::TMenuItem* mnuSumReportFlowupCustomerCount;

private:
    void UniFormCreate();
    void UniFormShow();
    // `open`: CanOpenFunction of each entry of the main menu, in its order.
    void AddMenuLabels(const std::vector<bool>& open);
    void AddServiceIcons();
    void UniPageControlClientTabClose(int index, bool& allow);
    web::TabSheet* TabOf(int index) const;
    bool BarIsEmpty() const;

    TUniMainModule& module_;
    sql::Query UniQuery1;
    std::map<uint8_t, web::Frame*> frames_;
};

}  // namespace tavrin
