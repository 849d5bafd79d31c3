#pragma once
// Registers the customer screen and its record dialogs: the customer tab of
// the main window (funcCustomer), the customer dialog of the customer list
// (template type 6) and the follow-up dialog of the follow-up list (type 8).
// Call once at process start, before sessions run.

namespace tavrin {

void RegisterCustomerRecordScreens();

// The lists of template types 3, 6, 8, 9 and 13.
void RegisterCustomerLists();

}  // namespace tavrin
