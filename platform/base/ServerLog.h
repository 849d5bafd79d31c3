#pragma once
// The server log: one line per event, safe to call from any thread.
#include <string>
#include <string_view>

namespace tavrin {

// Sends the log to the rotating file "tavrin-crm.log" in `folder` (10 MB a
// file, five files kept). Until this is called, and when the file cannot be
// opened, lines go to standard error.
void InitServerLog(const std::string& folder);

// Appends one line; line breaks and other control characters in `line`
// become spaces, so one call is always one line.
void ServerLog(std::string_view line);

// Appends "[tag] line".
void ServerLogTag(std::string_view tag, std::string_view line);

}  // namespace tavrin
