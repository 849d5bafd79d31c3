#pragma once
// Small value types shared by every part of the web UI layer.
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::web {

enum class Align : uint8_t { None, Top, Bottom, Left, Right, Client };
const char* AlignName(Align align) noexcept;

// Result of a modal form or a message box.
enum class ModalResult : uint8_t { None, OK, Cancel, Yes, No, Abort, Retry, Ignore, Close };

enum class MessageKind : uint8_t { Warning, Error, Info, Confirm };
const char* MessageKindName(MessageKind kind) noexcept;

enum class FormKind : uint8_t { Main, Login, Dialog };

// A failure whose text is meant for the user: an event handler that throws
// it stops there, and the session shows the text as one error box instead
// of the generic message.
class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parameters of an event ("k=v" pairs of ajaxRequest, grid event fields).
class Params {
public:
    Params() = default;
    Params(std::initializer_list<std::pair<const std::string, std::string>> init) : map_(init) {}

    // Empty text when missing.
    const std::string& Get(std::string_view name) const;
    bool Has(std::string_view name) const { return map_.find(name) != map_.end(); }
    // Integer value, `def` when missing or not a whole number.
    int64_t GetInt(std::string_view name, int64_t def = 0) const;
    void Set(std::string name, std::string value) { map_[std::move(name)] = std::move(value); }
    // List parameters (a JSON array in the request) are kept joined by '\n'.
    std::vector<std::string> GetList(std::string_view name) const;
    void SetList(std::string name, const std::vector<std::string>& items);
    const std::map<std::string, std::string, std::less<>>& Items() const noexcept { return map_; }
    bool Empty() const noexcept { return map_.empty(); }

private:
    std::map<std::string, std::string, std::less<>> map_;
};

// Space kept around an aligned control, in pixels.
struct Margins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// A control value as the browser reports it (see the protocol's "values").
using ClientValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

// Property values kept per control. RawJson holds JSON text the layer built
// itself (grid rows, menu trees) and is written into answers as it is.
struct RawJson {
    std::string text;
    bool operator==(const RawJson&) const = default;
};
using StringList = std::vector<std::string>;
using PropValue = std::variant<std::monostate, bool, int64_t, double, std::string, StringList, RawJson>;

// Case-insensitive comparison of ASCII letters (component names, headers).
bool SameText(std::string_view a, std::string_view b) noexcept;
// A decimal number as a database takes it: an optional sign, digits and at
// most one point (none with `whole`). An empty text counts as a number (no
// value).
bool IsNumberText(std::string_view text, bool whole = false);

}  // namespace tavrin::web
