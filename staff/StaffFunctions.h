#pragma once
// Registers what the staff screens open from the main window's menus.

namespace tavrin {

// funcMyPass: the password dialog.
void RegisterStaffFunctions();
// The staff list (template type 1).
void RegisterStaffList();

}  // namespace tavrin
