#pragma once
// A list of texts whose items carry integer values (the codes, IDs and user
// lists behind drop-downs).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

struct StringList {
    std::vector<std::string> items;
    std::vector<int64_t> values;  // values[i] belongs to items[i]

    void Clear() {
        items.clear();
        values.clear();
    }
    void Add(std::string text, int64_t value = 0) {
        items.push_back(std::move(text));
        values.push_back(value);
    }
    size_t Count() const { return items.size(); }
    bool Empty() const { return items.empty(); }
    // Position of the first item carrying `value`, -1 when none.
    int IndexOfValue(int64_t value) const {
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == value) return static_cast<int>(i);
        return -1;
    }
    // Position of the first item with this text, -1 when none.
    int IndexOf(const std::string& text) const {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == text) return static_cast<int>(i);
        return -1;
    }
};

}  // namespace tavrin
