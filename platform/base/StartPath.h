#pragma once
#include <string>

namespace tavrin {

// Folder that holds the program file, with a trailing '/'. config.ini, the
// log and the served folders live there.
std::string StartPath();

// Overrides the start folder (tests and tools); a trailing '/' is added when
// missing. An empty folder restores the program's own.
void SetStartPath(std::string folder);

}  // namespace tavrin
