#pragma once
// One cell or parameter value of the data layer.
//
// A Value is null, a 64-bit integer, a double, a decimal number kept as its
// exact text, or text. Dates, date-times and times are text in the fixed
// forms "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" and "HH:mm:ss".
//
// The object is 16 bytes: texts of up to 14 bytes live inside it, longer
// ones on the heap (or, for cells of a DataSet, in the dataset's own text
// arena; copying such a cell always yields a value that owns its text).
// Cells are handed out as const references, so they can only be copied.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::sql {

class DataSet;

class Value {
public:
    enum class Kind : uint8_t { Null, Int, Double, Decimal, Text };

    Value() noexcept { Reset(); }
    Value(std::nullptr_t) noexcept { Reset(); }
    template <std::integral T>
    Value(T v) noexcept {
        Reset();
        SetInt(static_cast<int64_t>(v));
    }
    Value(double v) noexcept;
    Value(float v) noexcept;
    Value(const char* text);
    Value(std::string_view text);
    Value(const std::string& text) : Value(std::string_view(text)) {}

    // A decimal number kept exactly as the given text ("12.50" stays
    // "12.50"); reads as a number in AsInt / AsDouble.
    static Value Decimal(std::string_view text);

    // A text (or decimal) value that refers to characters owned elsewhere,
    // for loaders that hand a fetch buffer to DataSet::AppendRow without a
    // copy. Valid only while those characters live; a copy of it owns its
    // text, a move still refers to the same characters.
    static Value Unowned(std::string_view text, bool decimal = false) noexcept;

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { Release(); }

    Kind GetKind() const noexcept;
    bool IsNull() const noexcept { return Tag() == kNull; }
    bool IsNumber() const noexcept;  // Int, Double or Decimal
    bool IsText() const noexcept { return GetKind() == Kind::Text; }

    // Null gives "". Integers in decimal, doubles in their shortest exact
    // form ("0.1", "12", "1.5e+20"), decimals and texts as stored.
    std::string AsString() const;
    // The stored characters of a Text or Decimal value without a copy; empty
    // for the other kinds.
    std::string_view TextView() const noexcept;

    // Conversions give `def` when the value is null or does not convert.
    // Text converts only when it is a whole integer (surrounding blanks
    // allowed); doubles and decimals round to the nearest integer.
    int AsInt(int def = 0) const noexcept;
    int64_t AsInt64(int64_t def = 0) const noexcept;
    double AsDouble(double def = 0) const noexcept;

    void Clear() noexcept {
        Release();
        Reset();
    }

    // Same kind and same content (text compares by bytes).
    friend bool operator==(const Value& a, const Value& b) noexcept;

private:
    friend class DataSet;

    enum Tag : uint8_t { kNull = 0, kInt, kDouble, kInline, kHeap, kBorrowed };
    static constexpr uint8_t kDecimalFlag = 0x80;
    static constexpr size_t kInlineMax = 14;

    uint8_t RawTag() const noexcept { return raw_[15]; }
    uint8_t Tag() const noexcept { return raw_[15] & ~kDecimalFlag; }
    bool DecimalFlag() const noexcept { return raw_[15] & kDecimalFlag; }
    void Reset() noexcept {
        for (auto& b : raw_) b = 0;
    }
    void Release() noexcept {
        if (Tag() == kHeap) FreeHeap();
    }
    void FreeHeap() noexcept;
    void SetInt(int64_t v) noexcept;
    void SetText(std::string_view text, bool decimal);
    void CopyFrom(const Value& other);

    alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Value) == 16);

// Values for the named markers of a statement: (":Name" without the colon,
// value). Names compare without regard to letter case.
using Params = std::vector<std::pair<std::string, Value>>;

}  // namespace tavrin::sql
