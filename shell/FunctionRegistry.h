#pragma once
// What each menu function opens. The main window knows the menu, the tabs
// and the order of things; the screens of the feature folders register here
// at process start (before the listener runs) how their function is shown:
// a frame in a tab of its own, or a modal dialog. A function with nothing
// registered opens nothing.
#include "platform/web/Controls.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

class TMainForm;

// A function shown as a frame in a tab of the main window.
struct FunctionFrameClass {
    // Class name of the frame ("TFrameCustomerInfo"). The main window names
    // the frame after it without the first letter, followed by the function
    // code ("FrameCustomerInfo1").
    std::string className;
    // Creates the frame as a child of `tab` under the component name `name`
    // and configures it for the function (rights, list kind). The main
    // window then aligns it to the tab, hides it until the tab is shown and
    // tags it with the tab's index.
    std::function<web::Frame*(web::Control& tab, uint8_t functionCode, const std::string& name)> create;
    // Optional: runs every time the function's tab has been shown; `created`
    // is true right after the frame was made. List frames show their list
    // when created and refresh it otherwise.
    std::function<void(web::Frame& frame, bool created)> shown;
};

// A function shown as a modal dialog over the main window. The opener shows
// the dialog; for the field definition dialogs it calls
// TMainForm::FieldsChanged() when the dialog closed having changed fields.
using FunctionDialogOpener = std::function<void(TMainForm& mainForm, uint8_t functionCode)>;

// Registration replaces an earlier entry of the same function.
void RegisterFunctionFrame(uint8_t functionCode, FunctionFrameClass frameClass);
void RegisterFunctionDialog(uint8_t functionCode, FunctionDialogOpener open);
// Removes what was registered for a function (tests).
void UnregisterFunction(uint8_t functionCode);

std::optional<FunctionFrameClass> FindFunctionFrame(uint8_t functionCode);
std::optional<FunctionDialogOpener> FindFunctionDialog(uint8_t functionCode);

}  // namespace tavrin
