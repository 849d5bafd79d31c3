#pragma once
// Registers the customer screen and its record dialogs: the customer tab of
// the main window (funcCustomer), the customer dialog of the customer list
// (template type 6) and the follow-up dialog of the follow-up list (type 8).
// Call once at process start, before sessions run.

#include <cstdint>

namespace tavrin {

// The function code of the audit rows written when a customer or a
// follow-up is saved (code 7, not the customer function's own code: the
// stored audit rows and their reports use it).
inline constexpr uint8_t kRecordSaveLogFunction = 7;

void RegisterCustomerRecordScreens();

// The lists of template types 3, 6, 8, 9 and 13.
void RegisterCustomerLists();

}  // namespace tavrin
