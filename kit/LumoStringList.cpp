/*
 * Cuts a text into list fields by searching from one delimiter to the next; what follows the last
 * delimiter, even nothing, becomes the final field.
 */
#include "kit/LumoStringList.h"

namespace tavrin::kit {

void TLumoStringList::SetDelimitedText(const std::string& text) {
    if (text == delimitedText_) return;
    delimitedText_ = text;
    // A zero Delimiter counts as a comma.
    const char delimiter = Delimiter == '\0' ? ',' : Delimiter;
    strings_.clear();
    size_t start = 0;
    while (true) {
        const size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            strings_.push_back(text.substr(start));
            break;
        }
        strings_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace tavrin::kit
