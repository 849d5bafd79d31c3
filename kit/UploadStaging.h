#pragma once
// Where posted files wait until the dialog that received them hands them
// over: one private folder per upload dialog, below a root of this machine
// that is never served. A dialog removes its folder when it goes (and with
// it the session); what a crash left behind is swept at process start.
#include <string>

namespace tavrin::kit {

// "<start>/Uploads/staging/<host>/": the host keeps machines that share
// the program's folder out of each other's way.
std::string UploadStagingRoot();

// A new empty folder below the root, readable by the server only, with a
// trailing '/'; "" when it cannot be made.
std::string NewStagingFolder();

// Removes everything below the root (process start: no dialog lives yet).
void SweepUploadStaging();

}  // namespace tavrin::kit
