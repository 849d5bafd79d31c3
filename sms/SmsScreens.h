#pragma once
// Registers the SMS screens: the sending dialog behind the customer list's
// 短信 button. Call once at process start, before sessions run.
namespace tavrin {

void RegisterSmsScreens();

}  // namespace tavrin
