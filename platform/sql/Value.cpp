/*
 * Stores a null, integer, double, text or decimal in sixteen bytes and converts between them. The
 * last byte is a tag that says how to read the rest, and the accessors look at it first. Short
 * text lies inside the value, longer text on the heap, and Unowned merely points to characters
 * kept elsewhere. Copying gives the new value its own text, while moving hands over the bytes as
 * they are.
 */
#include "platform/sql/Value.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tavrin::sql {
namespace {

// Layout of raw_: integers and doubles in bytes 0..7; inline text in bytes
// 0..13 with its length in byte 14; heap or borrowed text as a pointer in
// bytes 0..7 and a 32-bit length in bytes 8..11; the tag in byte 15.
struct External {
    const char* data;
    uint32_t size;
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Takes the whole text or fails: " +42 " gives 42, while "42x" and numbers beyond 64 bits are
// refused. std::from_chars accepts no leading plus, hence its removal. On failure out may still
// have been written.
bool ParseInt64(std::string_view s, int64_t& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // std::from_chars also reads "inf" and "nan", which the last test turns away.
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

int64_t RoundToInt64(double d, int64_t def) {
    // The bound is 2^63, just above INT64_MAX, so the top needs >= while -2^63 itself still fits.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) return def;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llround(d);
}

}  // namespace

// Call only while raw_ holds heap text. The old pointer stays behind, so the caller must overwrite
// it.
void Value::FreeHeap() noexcept {
    External e;
    std::memcpy(&e, raw_, sizeof e);
    delete[] e.data;
}

void Value::SetInt(int64_t v) noexcept {
    std::memcpy(raw_, &v, sizeof v);
    raw_[15] = kInt;
}

Value::Value(double v) noexcept {
    Reset();
    std::memcpy(raw_, &v, sizeof v);
    raw_[15] = kDouble;
}

Value::Value(float v) noexcept {
    // Take the float's shortest decimal form, so 1.1f reads as 1.1 and not
    // as 1.100000023841858.
    Reset();
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    double d = v;
    if (ec == std::errc()) std::from_chars(buf, p, d);
    std::memcpy(raw_, &d, sizeof d);
    raw_[15] = kDouble;
}

Value::Value(const char* text) {
    Reset();
    if (text) SetText(text, false);
}

Value::Value(std::string_view text) {
    Reset();
    SetText(text, false);
}

Value Value::Decimal(std::string_view text) {
    Value v;
    v.SetText(text, true);
    return v;
}

Value Value::Unowned(std::string_view text, bool decimal) noexcept {
    Value v;
    if (text.size() > UINT32_MAX) text = text.substr(0, UINT32_MAX);
    External e{text.data(), static_cast<uint32_t>(text.size())};
    std::memcpy(v.raw_, &e, sizeof e);
    // Must follow the memcpy: with its padding, External can span all sixteen bytes and would
    // overwrite the tag.
    v.raw_[15] = static_cast<uint8_t>(kBorrowed | (decimal ? kDecimalFlag : 0));
    return v;
}

// Overwrites raw_ without freeing it, so the value must not own heap text. Allocation comes before
// any change to raw_, so a failure leaves it as it was.
void Value::SetText(std::string_view text, bool decimal) {
    uint8_t flag = decimal ? kDecimalFlag : 0;
    if (text.size() <= kInlineMax) {
        std::memcpy(raw_, text.data(), text.size());
        raw_[14] = static_cast<unsigned char>(text.size());
        raw_[15] = static_cast<uint8_t>(kInline | flag);
        return;
    }
    if (text.size() > UINT32_MAX) text = text.substr(0, UINT32_MAX);
    char* data = new char[text.size()];
    std::memcpy(data, text.data(), text.size());
    External e{data, static_cast<uint32_t>(text.size())};
    std::memcpy(raw_, &e, sizeof e);
    raw_[15] = static_cast<uint8_t>(kHeap | flag);
}

void Value::CopyFrom(const Value& other) {
    // Heap text needs a buffer of its own and borrowed text becomes owned; the other kinds lie
    // wholly in raw_.
    uint8_t tag = other.Tag();
    if (tag == kHeap || tag == kBorrowed) {
        SetText(other.TextView(), other.DecimalFlag());
    } else {
        std::memcpy(raw_, other.raw_, sizeof raw_);
    }
}

Value::Value(const Value& other) {
    Reset();
    CopyFrom(other);
}

Value::Value(Value&& other) noexcept {
    // A moved unowned text still refers to the same characters.
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.Reset();
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // Copying first leaves this value unchanged if the allocation throws.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // Must precede the memcpy, which would lose the pointer to any heap text.
    Release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.Reset();
    return *this;
}

Value::Kind Value::GetKind() const noexcept {
    switch (Tag()) {
        case kNull: return Kind::Null;
        case kInt: return Kind::Int;
        case kDouble: return Kind::Double;
        default: return DecimalFlag() ? Kind::Decimal : Kind::Text;
    }
}

bool Value::IsNumber() const noexcept {
    Kind k = GetKind();
    return k == Kind::Int || k == Kind::Double || k == Kind::Decimal;
}

// A view of inline text points into this object, so it does not survive a change or move of the
// value. Null and the binary numbers give an empty view.
std::string_view Value::TextView() const noexcept {
    switch (Tag()) {
        case kInline:
            return {reinterpret_cast<const char*>(raw_), raw_[14]};
        case kHeap:
        case kBorrowed: {
            External e;
            std::memcpy(&e, raw_, sizeof e);
            return {e.data, e.size};
        }
        default:
            return {};
    }
}

std::string Value::AsString() const {
    switch (Tag()) {
        case kNull: return {};
        case kInt: {
            int64_t v;
            std::memcpy(&v, raw_, sizeof v);
            return std::to_string(v);
        }
        case kDouble: {
            double v;
            std::memcpy(&v, raw_, sizeof v);
            char buf[32];
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
            return ec == std::errc() ? std::string(buf, p) : std::string();
        }
        default:
            return std::string(TextView());
    }
}

int64_t Value::AsInt64(int64_t def) const noexcept {
    switch (Tag()) {
        case kNull: return def;
        case kInt: {
            int64_t v;
            std::memcpy(&v, raw_, sizeof v);
            return v;
        }
        case kDouble: {
            double v;
            std::memcpy(&v, raw_, sizeof v);
            return RoundToInt64(v, def);
        }
        default: {
            int64_t v;
            if (ParseInt64(TextView(), v)) return v;
            double d;
            // Only decimals are rounded: Decimal "12.7" gives 13, while Text "12.7" gives def.
            if (DecimalFlag() && ParseDouble(TextView(), d)) return RoundToInt64(d, def);
            return def;
        }
    }
}

int Value::AsInt(int def) const noexcept {
    // INT64_MIN lies outside the int range, so null and unreadable values fail the same test as
    // 3000000000 does, and give def.
    int64_t v = AsInt64(INT64_MIN);
    if (v < INT_MIN || v > INT_MAX) return def;
    return static_cast<int>(v);
}

double Value::AsDouble(double def) const noexcept {
    switch (Tag()) {
        case kNull: return def;
        case kInt: {
            int64_t v;
            std::memcpy(&v, raw_, sizeof v);
            return static_cast<double>(v);
        }
        case kDouble: {
            double v;
            std::memcpy(&v, raw_, sizeof v);
            return v;
        }
        default: {
            double d;
            return ParseDouble(TextView(), d) ? d : def;
        }
    }
}

// Kinds are not converted: Int 1 and Double 1.0 differ, and so do the decimals "1.5" and "1.50",
// because their texts are compared.
bool operator==(const Value& a, const Value& b) noexcept {
    Value::Kind ka = a.GetKind();
    if (ka != b.GetKind()) return false;
    switch (ka) {
        case Value::Kind::Null: return true;
        case Value::Kind::Int: return a.AsInt64() == b.AsInt64();
        case Value::Kind::Double: return a.AsDouble() == b.AsDouble();
        default: return a.TextView() == b.TextView();
    }
}

}  // namespace tavrin::sql
