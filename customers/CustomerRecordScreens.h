#pragma once
// Registers the customer screen and its record dialogs: the customer tab of
// the main window (funcCustomer), the customer dialog of the customer list
// (template type 6) and the follow-up dialog of the follow-up list (type 8).
// Call once at process start, before sessions run.

#include <cstdint>
#include <string>

namespace tavrin::web {
class Control;
}

namespace tavrin {

// The function code of the audit rows written when a customer or a
// follow-up is saved (code 7, not the customer function's own code: the
// stored audit rows and their reports use it).
inline constexpr uint8_t kRecordSaveLogFunction = 7;

inline constexpr const char* kRecordGoneText = "该记录已不存在！";
inline constexpr const char* kRecordDbFailedText = "操作数据库失败！";

// How a record dialog's read of its record went (a new record needs none).
// A read that failed is not a record that is gone: each says its own text.
enum class RecordRead { Done, Gone, Failed };

// Whether the record dialog whose fields are `fields` may write now: the
// record was read (a new one always is), the user holds the add or edit right
// of `functionCode` at this moment (not only at sign-in), and every field
// holds a value it can take. Otherwise tells the user why and returns false.
bool RecordMayBeSaved(web::Control& fields, RecordRead read, bool adding, uint8_t functionCode);

void RegisterCustomerRecordScreens();

// The lists of template types 3, 6, 8, 9 and 13.
void RegisterCustomerLists();

}  // namespace tavrin
