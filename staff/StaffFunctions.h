#pragma once
// Registers what the staff screens open from the main window's menus.

namespace tavrin {

// funcMyPass: the password dialog; funcUser: the staff screen with the staff
// dialog of its list.
void RegisterStaffFunctions();
// The staff list (template type 1); RegisterStaffFunctions registers it too.
void RegisterStaffList();

}  // namespace tavrin
