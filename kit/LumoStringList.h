#pragma once
// TLumoStringList: a string list whose delimited text splits at every
// delimiter and keeps empty fields; quotes and spaces mean nothing special.
#include <string>
#include <vector>

namespace tavrin::kit {

class TLumoStringList {
public:
    char Delimiter = ',';

    // Splits `text` into the list ("a,,b" gives a, "" and b; "a," gives a and
    // ""). Setting the text the list already holds does nothing.
    void SetDelimitedText(const std::string& text);
    const std::string& DelimitedText() const noexcept { return delimitedText_; }

    int Count() const noexcept { return static_cast<int>(strings_.size()); }
    const std::string& Strings(int index) const { return strings_.at(static_cast<size_t>(index)); }
    const std::string& operator[](int index) const { return Strings(index); }
    const std::vector<std::string>& Items() const noexcept { return strings_; }
    void Add(std::string s) { strings_.push_back(std::move(s)); }
    void Clear() { strings_.clear(); }

private:
    std::vector<std::string> strings_;
    std::string delimitedText_;
};

}  // namespace tavrin::kit
