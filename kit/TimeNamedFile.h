#pragma once
// Files kept under the moment they arrived: "yyyyMMddHHmmsszzz" + extension.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace tavrin::kit {

// "yyyyMMddHHmmsszzz" of a moment, local time.
std::string TimeName(std::chrono::system_clock::time_point t);

// Moves `source` into `folder` (made when missing) as the current time
// followed by `ext`, with permissions `mode`; two files in one millisecond
// (of any session) take the next free one. The new file's name, or "" when
// it could not be stored (the source is then left where it was).
std::string StoreUnderTimeName(const std::string& source, const std::string& folder, const std::string& ext,
                               mode_t mode);

}  // namespace tavrin::kit
