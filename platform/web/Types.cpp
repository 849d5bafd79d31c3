#include "platform/web/Types.h"

#include <charconv>

namespace tavrin::web {

const char* AlignName(Align align) noexcept {
    switch (align) {
        case Align::Top: return "top";
        case Align::Bottom: return "bottom";
        case Align::Left: return "left";
        case Align::Right: return "right";
        case Align::Client: return "client";
        case Align::None: break;
    }
    return "none";
}

const char* MessageKindName(MessageKind kind) noexcept {
    switch (kind) {
        case MessageKind::Warning: return "warning";
        case MessageKind::Error: return "error";
        case MessageKind::Info: return "info";
        case MessageKind::Confirm: return "confirm";
    }
    return "info";
}

const std::string& Params::Get(std::string_view name) const {
    static const std::string empty;
    auto it = map_.find(name);
    return it == map_.end() ? empty : it->second;
}

int64_t Params::GetInt(std::string_view name, int64_t def) const {
    const std::string& text = Get(name);
    if (text.empty()) return def;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return def;
    return v;
}

std::vector<std::string> Params::GetList(std::string_view name) const {
    std::vector<std::string> items;
    auto it = map_.find(name);
    if (it == map_.end() || it->second.empty()) return items;
    size_t start = 0;
    const std::string& text = it->second;
    while (true) {
        const size_t end = text.find('\n', start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

void Params::SetList(std::string name, const std::vector<std::string>& items) {
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) joined += '\n';
        joined += items[i];
    }
    map_[std::move(name)] = std::move(joined);
}

bool SameText(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace tavrin::web
