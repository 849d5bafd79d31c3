#pragma once
#include <string>

namespace tavrin::kit {

// One folder of uploaded files offered by the file picker.
struct TUploadedFileInfo {
    std::string SaveDir;  // server folder, ending with a separator
    std::string URLPath;  // URL path of the same files, ending with "/"
    std::string Name;     // caption in the picker's folder selector
};

}  // namespace tavrin::kit
