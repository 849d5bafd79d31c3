#pragma once
// TAutoFreeValueDictionary: an integer-keyed dictionary that owns its values
// (string lists by default): a value is destroyed when its entry is removed,
// cleared or replaced, and handed back, not destroyed, when extracted.
#include "kit/LumoStringList.h"

#include <map>
#include <memory>
#include <stdexcept>

namespace tavrin::kit {

template <class V = TLumoStringList>
class TAutoFreeValueDictionary {
public:
    // Adds an entry; a key already present is an error (the value is destroyed).
    void Add(int key, std::unique_ptr<V> value) {
        if (map_.count(key)) throw std::invalid_argument("duplicate key " + std::to_string(key));
        map_.emplace(key, std::move(value));
    }
    // Adds or replaces; a replaced value is destroyed.
    void AddOrSetValue(int key, std::unique_ptr<V> value) { map_[key] = std::move(value); }
    // Removes and destroys; false when absent.
    bool Remove(int key) { return map_.erase(key) > 0; }
    // Removes without destroying: the caller owns the value (nullptr when absent).
    std::unique_ptr<V> Extract(int key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        std::unique_ptr<V> value = std::move(it->second);
        map_.erase(it);
        return value;
    }
    void Clear() { map_.clear(); }

    V* TryGetValue(int key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second.get();
    }
    bool ContainsKey(int key) const { return map_.count(key) > 0; }
    int Count() const noexcept { return static_cast<int>(map_.size()); }
    auto begin() const { return map_.begin(); }
    auto end() const { return map_.end(); }

private:
    std::map<int, std::unique_ptr<V>> map_;
};

}  // namespace tavrin::kit
