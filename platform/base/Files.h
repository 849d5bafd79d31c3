#pragma once
// Files of a folder.
#include <string>
#include <vector>

namespace tavrin {

// Fills `target` (when given; cleared first) with the full paths of the files
// in `folder` whose names match `mask` ("*.dbb"; letter case ignored), no
// folders. With `sortByCreation` the oldest file comes first (whole seconds;
// equal times keep the listing order), else the file system's order.
// Unreadable entries are skipped. Always returns 0.
int ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>* target,
              bool sortByCreation);

}  // namespace tavrin
