/*
 * Turns a filter expression into a tree of nodes and tests rows against that tree. Parsing is
 * recursive descent with one token of lookahead: every parse method finds its first token already
 * in tok_ and leaves the token after its own part there. Field names become column indexes while
 * parsing, so Evaluate looks up no names, but a tree fits only rows laid out like the field list
 * it was parsed with. Evaluate then walks the tree for one row, with LikeMatch and Compare
 * deciding the pattern and operator leaves.
 */
#include "platform/sql/DataSetFilter.h"

#include "platform/sql/Connection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace tavrin::sql::filter {

enum class Op : uint8_t { Eq, Ne, Lt, Gt, Le, Ge };

// One side of a comparison. The literal counts only while field is negative.
struct Operand {
    int field = -1;  // >= 0: a field of the row
    Value literal;
};

// Which members matter depends on kind: Or, And and Not use children; Compare and Like use left
// and right, IsNull only left. op belongs to Compare, negated to "not like" and "is not null".
struct Node {
    enum class Kind : uint8_t { Or, And, Not, Compare, Like, IsNull } kind;
    std::vector<std::shared_ptr<Node>> children;
    Operand left, right;
    Op op = Op::Eq;
    bool negated = false;
};

namespace {

// Folds A to Z only, independent of the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
int FoldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Orders by folded bytes taken as unsigned, so non-ASCII text sorts after ASCII. When one text is
// a prefix of the other the shorter comes first: "ab" before "ABC".
int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = FoldCase(a[i]), y = FoldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Returns false unless the whole value reads as a finite number; out is meaningful only on true.
// Text may have spaces around it, so " +12 " gives 12, while "12 kg" and an empty text are
// refused.
bool ReadNumber(const Value& v, double& out) {
    if (v.IsNull()) return false;
    if (v.IsNumber()) {
        out = v.AsDouble();
        return true;
    }
    std::string_view s = v.TextView();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // from_chars does not accept a leading plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The end check rejects trailing characters, and isfinite rejects words such as "inf" and
    // "nan", which from_chars would take as numbers.
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

const Value& Resolve(const Operand& o, const Value* row) {
    return o.field >= 0 ? row[o.field] : o.literal;
}

// ---- tokens ----------------------------------------------------------------

struct Token {
    enum class Kind { End, Name, Number, String, Op, LParen, RParen } kind = Kind::End;
    std::string text;
};

class Parser {
public:
    // Loads the first token, which the parse methods expect to find in tok_.
    Parser(std::string_view text, const std::vector<FieldDef>& fields) : s_(text), fields_(fields) { Advance(); }

    // The End check catches leftovers after a complete expression, such as the B in "A = 1 B". An
    // empty expression fails earlier, in ParseOperand.
    std::shared_ptr<Node> ParseAll() {
        auto node = ParseOr();
        if (tok_.kind != Token::Kind::End) Fail("unexpected \"" + tok_.text + "\"");
        return node;
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw Error("filter \"" + std::string(s_) + "\": " + what);
    }

    static bool IsNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }

    // Keywords are ordinary name tokens recognised by position; brackets turn that off, so [or]
    // can name a field.
    bool IsKeyword(std::string_view word) const {
        return tok_.kind == Token::Kind::Name && !bracketed_ && CompareNoCase(tok_.text, word) == 0;
    }

    // Replaces tok_, so text needed from the current token must be used before this call. At the
    // end of the input tok_ stays an End token, however often this is called.
    void Advance() {
        bracketed_ = false;
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        tok_ = Token{};
        if (pos_ >= s_.size()) return;
        char c = s_[pos_];
        if (c == '(' || c == ')') {
            tok_.kind = c == '(' ? Token::Kind::LParen : Token::Kind::RParen;
            tok_.text = c;
            ++pos_;
        } else if (c == '\'' || c == '"') {
            tok_.kind = Token::Kind::String;
            ++pos_;
            for (;;) {
                if (pos_ >= s_.size()) Fail("unterminated text");
                // A doubled quote counts only for the kind that opened the text: 'it''s' yields
                // it's, while a double quote inside single quotes is an ordinary character.
                if (s_[pos_] == c) {
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
                        tok_.text += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                tok_.text += s_[pos_++];
            }
        } else if (c == '[') {
            size_t end = s_.find(']', pos_);
            if (end == std::string_view::npos) Fail("unterminated [field name]");
            tok_.kind = Token::Kind::Name;
            tok_.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            bracketed_ = true;
            pos_ = end + 1;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   ((c == '-' || c == '+' || c == '.') && pos_ + 1 < s_.size() &&
                    (std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])) || s_[pos_ + 1] == '.'))) {
            // There is no arithmetic in the grammar, so a sign before a digit or point belongs to
            // the number. Only digits and points are collected; ParseOperand rejects shapes such
            // as 1.2.3.
            tok_.kind = Token::Kind::Number;
            size_t start = pos_++;
            while (pos_ < s_.size() &&
                   (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.'))
                ++pos_;
            tok_.text = std::string(s_.substr(start, pos_ - start));
        } else if (c == '=' || c == '<' || c == '>' || c == '!') {
            tok_.kind = Token::Kind::Op;
            tok_.text = c;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '=' || (c == '<' && s_[pos_] == '>'))) tok_.text += s_[pos_++];
            if (tok_.text == "!") Fail("unexpected \"!\"");
        } else if (IsNameChar(c)) {
            tok_.kind = Token::Kind::Name;
            size_t start = pos_;
            while (pos_ < s_.size() && (IsNameChar(s_[pos_]) || s_[pos_] == '.')) ++pos_;
            // Dots are kept, so "A.Name" is one token for FindField to split.
            tok_.text = std::string(s_.substr(start, pos_ - start));
        } else {
            Fail(std::string("unexpected \"") + c + "\"");
        }
    }

    // "or" binds weaker than "and" because its terms come from ParseAnd: "a=1 or b=2 and c=3"
    // groups the last two. A single term is returned without a wrapping node.
    std::shared_ptr<Node> ParseOr() {
        auto left = ParseAnd();
        if (!IsKeyword("or")) return left;
        auto node = std::make_shared<Node>(Node{Node::Kind::Or, {left}, {}, {}});
        while (IsKeyword("or")) {
            Advance();
            node->children.push_back(ParseAnd());
        }
        return node;
    }

    std::shared_ptr<Node> ParseAnd() {
        auto left = ParseNot();
        if (!IsKeyword("and")) return left;
        auto node = std::make_shared<Node>(Node{Node::Kind::And, {left}, {}, {}});
        while (IsKeyword("and")) {
            Advance();
            node->children.push_back(ParseNot());
        }
        return node;
    }

    // "not" takes just the next factor, so "not a=1 and b=2" negates the first comparison alone.
    // Parentheses restart at ParseOr and leave no node of their own.
    std::shared_ptr<Node> ParseNot() {
        if (IsKeyword("not")) {
            Advance();
            return std::make_shared<Node>(Node{Node::Kind::Not, {ParseNot()}, {}, {}});
        }
        if (tok_.kind == Token::Kind::LParen) {
            Advance();
            auto inner = ParseOr();
            if (tok_.kind != Token::Kind::RParen) Fail("missing \")\"");
            Advance();
            return inner;
        }
        return ParseComparison();
    }

    Operand ParseOperand() {
        Operand o;
        switch (tok_.kind) {
            case Token::Kind::Name: {
                std::string_view name = tok_.text;
                int f = FindField(name);
                if (f < 0) Fail("no field \"" + tok_.text + "\"");
                o.field = f;
                break;
            }
            case Token::Kind::Number: {
                int64_t i;
                const char* b = tok_.text.data();
                const char* e = b + tok_.text.size();
                if (*b == '+') ++b;
                auto [p, ec] = std::from_chars(b, e, i);
                // Whole numbers stay integers so that Compare can keep them exact. A fraction, or
                // a number too large for int64_t, falls through to double.
                if (ec == std::errc() && p == e) {
                    o.literal = Value(i);
                } else {
                    double d;
                    auto [p2, ec2] = std::from_chars(b, e, d);
                    if (ec2 != std::errc() || p2 != e) Fail("bad number \"" + tok_.text + "\"");
                    o.literal = Value(d);
                }
                break;
            }
            case Token::Kind::String:
                o.literal = Value(tok_.text);
                break;
            default:
                Fail(tok_.kind == Token::Kind::End ? "unexpected end" : "unexpected \"" + tok_.text + "\"");
        }
        Advance();
        return o;
    }

    // Tries the full name first, then the part after the last dot. That part has no dot left, so
    // the recursion goes one level deep at most.
    int FindField(std::string_view name) const {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (CompareNoCase(fields_[i].name, name) == 0) return static_cast<int>(i);
        // "Table.Field" names the field of the result.
        size_t dot = name.rfind('.');
        if (dot != std::string_view::npos) return FindField(name.substr(dot + 1));
        return -1;
    }

    // The left operand is read before the form is known; the token after it then selects "is",
    // "like" or an operator, and kind is changed from Compare accordingly.
    std::shared_ptr<Node> ParseComparison() {
        auto node = std::make_shared<Node>(Node{Node::Kind::Compare, {}, {}, {}});
        node->left = ParseOperand();
        if (IsKeyword("is")) {
            Advance();
            node->kind = Node::Kind::IsNull;
            if (IsKeyword("not")) {
                node->negated = true;
                Advance();
            }
            if (!IsKeyword("null")) Fail("\"null\" expected after \"is\"");
            Advance();
            return node;
        }
        if (IsKeyword("not")) {
            node->negated = true;
            Advance();
            if (!IsKeyword("like")) Fail("\"like\" expected after \"not\"");
        }
        if (IsKeyword("like")) {
            Advance();
            node->kind = Node::Kind::Like;
            node->right = ParseOperand();
            return node;
        }
        if (tok_.kind != Token::Kind::Op) Fail("comparison expected");
        // t refers to the text inside tok_, so op must be settled before Advance replaces the
        // token.
        const std::string& t = tok_.text;
        if (t == "=") node->op = Op::Eq;
        else if (t == "<>" || t == "!=") node->op = Op::Ne;
        else if (t == "<") node->op = Op::Lt;
        else if (t == ">") node->op = Op::Gt;
        else if (t == "<=") node->op = Op::Le;
        else if (t == ">=") node->op = Op::Ge;
        else Fail("unknown operator \"" + t + "\"");
        Advance();
        node->right = ParseOperand();
        return node;
    }

    std::string_view s_;
    const std::vector<FieldDef>& fields_;
    size_t pos_ = 0;
    Token tok_;
    bool bracketed_ = false;
};

// A null on either side gives false for every operator, including Ne.
bool Compare(const Value& a, const Value& b, Op op) {
    if (a.IsNull() || b.IsNull()) return false;
    int c;
    double x, y;
    // Integers are compared without going through double, which cannot tell neighbouring values
    // apart beyond 2^53.
    if (a.GetKind() == Value::Kind::Int && b.GetKind() == Value::Kind::Int) {
        int64_t i = a.AsInt64(), j = b.AsInt64();
        c = i < j ? -1 : (i > j ? 1 : 0);
    } else if ((a.IsNumber() || b.IsNumber()) && ReadNumber(a, x) && ReadNumber(b, y)) {
        c = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        // Two texts land here even when both look numeric, so '10' sorts before '9'; against the
        // number 9, the text '10' would compare as greater.
        std::string sa = a.AsString(), sb = b.AsString();
        c = CompareNoCase(sa, sb);
    }
    switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Gt: return c > 0;
        case Op::Le: return c <= 0;
        case Op::Ge: return c >= 0;
    }
    return false;
}

// Length of the UTF-8 sequence that starts with byte c (1 for stray bytes).
size_t Utf8Length(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

}  // namespace

// When a match fails, only the latest % needs retrying, since it can absorb whatever an earlier
// one could. For "abcbd" and "%bd", the attempt at the first b fails on c, the start moves on, and
// the second b succeeds.
bool LikeMatch(std::string_view text, std::string_view pattern) {
    // Iterative matcher with one backtrack point per '%'.
    size_t t = 0, p = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '_') {
            // "_" consumes a whole UTF-8 character, and the min stops a truncated sequence from
            // stepping past the end of the text.
            t += std::min(Utf8Length(text[t]), text.size() - t);
            ++p;
            continue;
        }
        if (p < pattern.size() && FoldCase(pattern[p]) == FoldCase(text[t])) {
            ++p;
            ++t;
            continue;
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        // Lets the % swallow one more whole character, so that a retry does not begin in the
        // middle of one.
        starT += std::min(Utf8Length(text[starT]), text.size() - starT);
        t = starT;
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    // With the text used up, only trailing % may remain: "abc" matches "abc%" but not "abc_".
    return p == pattern.size();
}

std::shared_ptr<Node> Parse(std::string_view expression, const std::vector<FieldDef>& fields) {
    return Parser(expression, fields).ParseAll();
}

// row must point to cells in the field order given to Parse, as indexes are not checked here. Or
// and And stop at the first child that decides the result.
bool Evaluate(const Node& node, const Value* row) {
    switch (node.kind) {
        case Node::Kind::Or:
            for (const auto& c : node.children)
                if (Evaluate(*c, row)) return true;
            return false;
        case Node::Kind::And:
            for (const auto& c : node.children)
                if (!Evaluate(*c, row)) return false;
            return true;
        case Node::Kind::Not:
            return !Evaluate(*node.children.front(), row);
        case Node::Kind::IsNull:
            return Resolve(node.left, row).IsNull() != node.negated;
        case Node::Kind::Like: {
            const Value& a = Resolve(node.left, row);
            const Value& b = Resolve(node.right, row);
            // Tested before negated is applied, so a null operand fails "not like" as well as
            // "like".
            if (a.IsNull() || b.IsNull()) return false;
            bool m = a.IsText() && b.IsText() ? LikeMatch(a.TextView(), b.TextView())
                                              : LikeMatch(a.AsString(), b.AsString());
            return m != node.negated;
        }
        case Node::Kind::Compare:
            return Compare(Resolve(node.left, row), Resolve(node.right, row), node.op);
    }
    return false;
}

}  // namespace tavrin::sql::filter
