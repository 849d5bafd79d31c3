#pragma once
// A small streaming JSON writer for answers (faster than building a DOM and
// able to embed JSON text the layer built before). Internal to platform/web.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::web::detail {

void AppendJsonString(std::string& out, std::string_view text);

class JsonOut {
public:
    explicit JsonOut(std::string& out) : out_(out) {}
    JsonOut& BeginObject() { Sep(); out_ += '{'; first_.push_back(true); return *this; }
    JsonOut& EndObject() { out_ += '}'; first_.pop_back(); return *this; }
    JsonOut& BeginArray() { Sep(); out_ += '['; first_.push_back(true); return *this; }
    JsonOut& EndArray() { out_ += ']'; first_.pop_back(); return *this; }
    JsonOut& Key(std::string_view key) { Sep(); AppendJsonString(out_, key); out_ += ':'; afterKey_ = true; return *this; }
    JsonOut& String(std::string_view v) { Sep(); AppendJsonString(out_, v); return *this; }
    JsonOut& Int(int64_t v) { Sep(); out_ += std::to_string(v); return *this; }
    JsonOut& Bool(bool v) { Sep(); out_ += v ? "true" : "false"; return *this; }
    JsonOut& Null() { Sep(); out_ += "null"; return *this; }
    JsonOut& Double(double v);
    // JSON text produced elsewhere by this writer.
    JsonOut& Raw(std::string_view json) { Sep(); out_ += json; return *this; }

private:
    void Sep() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) out_ += ',';
            first_.back() = false;
        }
    }
    std::string& out_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

}  // namespace tavrin::web::detail
