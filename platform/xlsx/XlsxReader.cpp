// .xlsx reading: the zip through minizip, the XML through pugixml. The
// sheet, shared-strings and styles parts are read as a stream: unzipped a
// piece at a time, cut before the last row (or string) that may be
// incomplete, and each piece parsed on its own, so a part of any length
// costs the memory of a piece. pugixml's tree of a piece takes up to about
// sixteen times its bytes (a node per four-byte "<c/>"), so pieces and
// single elements are kept small.
#include "platform/xlsx/ReaderFormats.h"
#include "platform/base/Utf8.h"

#include <minizip/unzip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>

namespace tavrin::xlsx::detail {
namespace {

using Kind = ReadError::Kind;

constexpr size_t kPiece = 256u << 10;         // bytes unzipped per read
constexpr size_t kMaxElement = 2u << 20;      // one row or string, at most
constexpr uint64_t kMaxSmallPart = 2u << 20;  // workbook and relationships, read whole

std::string_view LocalName(const char* name) {
    std::string_view n(name);
    const size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
    return {};
}

// An attribute by local name ("r:id" and "id" alike when `prefixed`).
const char* Attr(pugi::xml_node node, std::string_view local, bool prefixed = false) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n(a.name());
        if (n == local) return a.value();
        if (prefixed && LocalName(a.name()) == local && n.find(':') != std::string_view::npos) return a.value();
    }
    return nullptr;
}

// The text of a string item (<si>, <is>): its <t>, or the <t> of its runs;
// phonetic runs (<rPh>) are not part of the text. Walked without recursion:
// a file may nest runs hundreds of thousands deep.
void AppendText(pugi::xml_node item, std::string& out) {
    pugi::xml_node c = item.first_child();
    while (c) {
        if (c.type() == pugi::node_element) {
            const std::string_view name = LocalName(c.name());
            if (name == "t") {
                out += c.child_value();
            } else if (name == "r" && c.first_child()) {
                c = c.first_child();
                continue;
            }
        }
        while (c != item && !c.next_sibling()) c = c.parent();
        if (c == item) break;
        c = c.next_sibling();
    }
}

class Zip {
public:
    Zip(const std::string& path, uint64_t maxInflated) : zf_(unzOpen64(path.c_str())), budget_(maxInflated) {
        if (!zf_) throw ReadError(Kind::Damaged, "not a readable zip: " + path);
    }
    ~Zip() {
        if (zf_) unzClose(zf_);
    }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;
    bool Has(const std::string& name) { return unzLocateFile(zf_, name.c_str(), 2) == UNZ_OK; }
    unzFile Handle() { return zf_; }
    // Counts bytes unpacked from any part against the workbook's budget.
    void Spend(uint64_t bytes) {
        if (bytes > budget_) throw ReadError(Kind::TooLarge, "the workbook unpacks past the limit");
        budget_ -= bytes;
    }

private:
    unzFile zf_;
    uint64_t budget_;
};

// One part, unzipped as it is read; past `cap` bytes it refuses.
class PartStream {
public:
    PartStream(Zip& zip, const std::string& name, uint64_t cap)
        : zip_(zip), zf_(zip.Handle()), name_(name), cap_(cap) {
        if (unzLocateFile(zf_, name.c_str(), 2) != UNZ_OK) throw ReadError(Kind::Damaged, "missing part " + name);
        if (unzOpenCurrentFile(zf_) != UNZ_OK) throw ReadError(Kind::Damaged, "cannot unzip " + name);
        open_ = true;
    }
    ~PartStream() {
        if (open_) unzCloseCurrentFile(zf_);
    }
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;

    // Appends up to `n` bytes to `out`; 0 at the end of the part.
    size_t ReadInto(std::string& out, size_t n) {
        const size_t old = out.size();
        out.resize(old + n);
        const int got = unzReadCurrentFile(zf_, out.data() + old, static_cast<unsigned>(n));
        if (got < 0) {
            out.resize(old);
            throw ReadError(Kind::Damaged, "damaged part " + name_);
        }
        out.resize(old + static_cast<size_t>(got));
        // Counted as unpacked: the sizes the zip announces are not trusted.
        total_ += static_cast<uint64_t>(got);
        if (total_ > cap_) throw ReadError(Kind::TooLarge, "part " + name_ + " unpacks past the limit");
        zip_.Spend(static_cast<uint64_t>(got));
        if (got == 0) {
            // The end: the data must match its checksum.
            open_ = false;
            if (unzCloseCurrentFile(zf_) != UNZ_OK) throw ReadError(Kind::Damaged, "damaged part " + name_);
        }
        return static_cast<size_t>(got);
    }

private:
    Zip& zip_;
    unzFile zf_;
    std::string name_;
    uint64_t cap_;
    uint64_t total_ = 0;
    bool open_ = false;
};

std::string ReadWhole(Zip& zip, const std::string& name, uint64_t cap) {
    PartStream part(zip, name, cap);
    std::string out;
    while (part.ReadInto(out, kPiece) > 0) {
    }
    return out;
}

void ParseDom(pugi::xml_document& doc, std::string& text, const std::string& name) {
    const auto result = doc.load_buffer_inplace(text.data(), text.size(),
                                                pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result) throw ReadError(Kind::Damaged, "bad XML in " + name + ": " + result.description());
}

// The namespace prefix of the root element ("x:" or ""); false while the
// root has not been seen.
bool RootPrefix(const std::string& buf, std::string& prefix) {
    size_t at = 0;
    while ((at = buf.find('<', at)) != std::string::npos) {
        if (at + 1 >= buf.size()) return false;
        const char next = buf[at + 1];
        if (next == '?' || next == '!') {
            ++at;
            continue;
        }
        size_t end = at + 1;
        while (end < buf.size() && !std::strchr(" \t\r\n/>", buf[end])) ++end;
        if (end >= buf.size()) return false;
        const std::string name = buf.substr(at + 1, end - at - 1);
        const size_t colon = name.find(':');
        prefix = colon == std::string::npos ? "" : name.substr(0, colon + 1);
        return true;
    }
    return false;
}

// Start of the next element `<prefix+name` at or after `from`.
size_t FindTag(const std::string& buf, size_t from, const std::string& tag) {
    size_t at = from;
    while ((at = buf.find(tag, at)) != std::string::npos) {
        const size_t end = at + tag.size();
        if (end >= buf.size()) return std::string::npos;  // cannot tell yet
        if (std::strchr(" \t\r\n/>", buf[end])) return at;
        at = end;
    }
    return std::string::npos;
}

// Hands each element `element` of the part (children of `container`) to
// `onNode`, parsing the part a piece at a time. `onNode` returns false to
// stop.
void StreamElements(PartStream& part, const std::string& partName, const std::string& container,
                    const std::string& element, const std::function<bool(pugi::xml_node)>& onNode) {
    std::string buf;
    buf.reserve(2 * kPiece);
    std::string prefix;
    bool havePrefix = false, inside = false, started = false, eof = false;
    std::string open, tag, close;
    size_t closeFrom = 0;
    auto parse = [&](size_t length) {
        pugi::xml_document doc;
        const auto result = doc.load_buffer_inplace(
            buf.data(), length, pugi::parse_default | pugi::parse_fragment | pugi::parse_ws_pcdata_single,
            pugi::encoding_utf8);
        if (!result) throw ReadError(Kind::Damaged, "bad XML in " + partName + ": " + result.description());
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element && LocalName(n.name()) == element && !onNode(n)) return false;
        return true;
    };
    while (true) {
        if (!eof) eof = part.ReadInto(buf, kPiece) == 0;
        if (!havePrefix) {
            havePrefix = RootPrefix(buf, prefix);
            if (!havePrefix) {
                if (eof) return;
                continue;
            }
            open = "<" + prefix + container;
            tag = "<" + prefix + element;
            close = "</" + prefix + container;
        }
        if (!inside) {
            // Elements of the same name elsewhere in the part do not count.
            const size_t at = FindTag(buf, 0, open);
            if (at == std::string::npos) {
                if (eof) return;  // no container at all
                if (buf.size() > open.size() + 1) buf.erase(0, buf.size() - open.size() - 1);
                continue;
            }
            buf.erase(0, at + open.size());
            inside = true;
        }
        if (!started) {
            const size_t first = FindTag(buf, 0, tag);
            if (first == std::string::npos) {
                if (eof || buf.find(close) != std::string::npos) return;  // no element at all
                // Nothing but the part's head so far: keep a tail that may
                // hold the start of a tag.
                if (buf.size() > tag.size() + 1) buf.erase(0, buf.size() - tag.size() - 1);
                continue;
            }
            buf.erase(0, first);
            started = true;
            closeFrom = 0;
        }
        const size_t closing = buf.find(close, closeFrom);
        if (closing != std::string::npos) {
            parse(closing);
            return;
        }
        closeFrom = buf.size() > close.size() ? buf.size() - close.size() : 0;
        if (eof) throw ReadError(Kind::Damaged, "part " + partName + " ends early");
        // Cut before the last element start: everything before it is whole.
        size_t last = std::string::npos;
        for (size_t at = FindTag(buf, 1, tag); at != std::string::npos; at = FindTag(buf, at + 1, tag)) last = at;
        if (last != std::string::npos && last > 0) {
            if (!parse(last)) return;
            buf.erase(0, last);
            closeFrom = buf.size() > close.size() ? buf.size() - close.size() : 0;
        } else if (buf.size() > kMaxElement) {
            throw ReadError(Kind::TooLarge, "an element of " + partName + " is too long");
        }
    }
}

// "xl/worksheets/../x.xml" -> "xl/x.xml"; "/xl/a.xml" -> "xl/a.xml".
std::string ResolvePart(const std::string& baseDir, const std::string& target) {
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : baseDir + target;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= joined.size()) {
        size_t slash = joined.find('/', at);
        if (slash == std::string::npos) slash = joined.size();
        const std::string piece = joined.substr(at, slash - at);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        at = slash + 1;
    }
    std::string out;
    for (auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string DirOf(const std::string& part) {
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// Relationships of a part: id -> (type, resolved target).
std::map<std::string, std::pair<std::string, std::string>> ReadRels(Zip& zip, const std::string& part) {
    std::map<std::string, std::pair<std::string, std::string>> rels;
    const std::string relsName = DirOf(part) + "_rels/" + part.substr(DirOf(part).size()) + ".rels";
    if (!zip.Has(relsName)) return rels;
    std::string text = ReadWhole(zip, relsName, kMaxSmallPart);
    pugi::xml_document doc;
    ParseDom(doc, text, relsName);
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || LocalName(r.name()) != "Relationship") continue;
        const char* id = Attr(r, "Id");
        const char* type = Attr(r, "Type");
        const char* target = Attr(r, "Target");
        const char* mode = Attr(r, "TargetMode");
        if (!id || !target || (mode && std::string_view(mode) == "External")) continue;
        rels[id] = {type ? type : "", ResolvePart(DirOf(part), target)};
    }
    return rels;
}

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Column of a cell reference ("AB12" -> 27); -1 when it has none or is
// beyond the sheet's limits.
int ColumnOf(const char* ref) {
    int col = 0, letters = 0;
    for (; *ref; ++ref) {
        const char c = *ref;
        if (c >= 'A' && c <= 'Z') {
            col = col * 26 + (c - 'A' + 1);
        } else if (c >= 'a' && c <= 'z') {
            col = col * 26 + (c - 'a' + 1);
        } else {
            break;
        }
        if (++letters > 3) return -1;
    }
    return letters == 0 || col > kMaxCols ? -1 : col - 1;
}

bool ParseDouble(std::string_view s, double& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

class XlsxReader : public WorkbookReader {
public:
    XlsxReader(const std::string& path, const ReadLimits& limits)
        : zip_(path, limits.maxInflatedBytes), limits_(limits) {
        limits_.maxSharedStringBytes = std::min<size_t>(limits_.maxSharedStringBytes, UINT32_MAX);
        std::string workbook = "xl/workbook.xml";
        for (auto& [id, rel] : ReadRels(zip_, "_rels/.rels"))  // the package's own relationships
            if (EndsWith(rel.first, "/officeDocument")) workbook = rel.second;
        if (!zip_.Has(workbook)) throw ReadError(Kind::NotWorkbook, "no workbook in the zip");
        const auto rels = ReadRels(zip_, workbook);
        std::string text = ReadWhole(zip_, workbook, std::min(limits_.maxPartBytes, kMaxSmallPart));
        pugi::xml_document doc;
        ParseDom(doc, text, workbook);
        const pugi::xml_node root = doc.document_element();
        if (const pugi::xml_node pr = Child(root, "workbookPr")) {
            const char* d1904 = Attr(pr, "date1904");
            date1904_ = d1904 && (std::string_view(d1904) == "1" || std::string_view(d1904) == "true");
        }
        for (pugi::xml_node s = Child(Child(root, "sheets"), "sheet"); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element || LocalName(s.name()) != "sheet") continue;
            const char* name = Attr(s, "name");
            const char* id = Attr(s, "id", true);
            auto it = id ? rels.find(id) : rels.end();
            sheetNames_.push_back(name ? name : "");
            RepairUtf8(sheetNames_.back());
            sheetParts_.push_back(it != rels.end() ? it->second.second : "");
        }
        std::string styles = DirOf(workbook) + "styles.xml";
        sharedStrings_ = DirOf(workbook) + "sharedStrings.xml";
        for (auto& [id, rel] : rels) {
            if (EndsWith(rel.first, "/styles")) styles = rel.second;
            if (EndsWith(rel.first, "/sharedStrings")) sharedStrings_ = rel.second;
        }
        if (zip_.Has(styles)) ReadStyles(styles);
    }

    void ReadRows(int sheet, int firstRow, int maxCols, const RowHandler& onRow) override {
        CheckSheet(sheet);
        const std::string& partName = sheetParts_[static_cast<size_t>(sheet)];
        if (partName.empty() || !zip_.Has(partName)) return;  // a chart sheet or a missing part: no cells
        LoadSharedStrings();
        maxCols = std::clamp(maxCols, 0, kMaxCols);
        PartStream part(zip_, partName, limits_.maxPartBytes);
        std::vector<Cell> cells;
        int rowIndex = -1;
        uint64_t cellCount = 0;
        StreamElements(part, partName, "sheetData", "row", [&](pugi::xml_node row) {
            const char* r = Attr(row, "r");
            int number = 0;
            if (r && std::from_chars(r, r + std::strlen(r), number).ec == std::errc() && number > rowIndex + 1) {
                rowIndex = number - 1;
            } else {
                ++rowIndex;
            }
            if (rowIndex >= kMaxRows) return false;
            if (rowIndex < firstRow) return true;
            cells.clear();
            int col = -1;
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element || LocalName(c.name()) != "c") continue;
                if (++cellCount > limits_.maxCells) throw ReadError(Kind::TooLarge, "too many cells in " + partName);
                const char* ref = Attr(c, "r");
                const int at = ref ? ColumnOf(ref) : col + 1;
                if (at < 0) continue;
                col = at;
                if (col >= maxCols) continue;
                if (static_cast<size_t>(col) >= cells.size()) cells.resize(static_cast<size_t>(col) + 1);
                ReadCell(c, cells[static_cast<size_t>(col)]);
            }
            return onRow(rowIndex, cells);
        });
    }

private:
    // Which cell styles show dates: the number formats, then the cell
    // formats, each streamed (a styles part may be long).
    void ReadStyles(const std::string& name) {
        const uint64_t cap = std::min(limits_.maxPartBytes, uint64_t{64} << 20);
        constexpr size_t kMaxFormats = 4096;     // Excel allows about 250 of a workbook's own
        constexpr size_t kMaxStyles = 1u << 20;  // Excel allows 64000
        std::map<int, std::string> codes;
        {
            PartStream part(zip_, name, cap);
            StreamElements(part, name, "numFmts", "numFmt", [&](pugi::xml_node f) {
                const char* id = Attr(f, "numFmtId");
                const char* code = Attr(f, "formatCode");
                if (id && code) codes[std::atoi(id)] = std::string(code).substr(0, 255);
                if (codes.size() > kMaxFormats) throw ReadError(Kind::TooLarge, "too many number formats");
                return true;
            });
        }
        PartStream part(zip_, name, cap);
        StreamElements(part, name, "cellXfs", "xf", [&](pugi::xml_node xf) {
            if (dateStyles_.size() >= kMaxStyles) throw ReadError(Kind::TooLarge, "too many cell styles");
            const char* id = Attr(xf, "numFmtId");
            const int fmt = id ? std::atoi(id) : 0;
            auto it = codes.find(fmt);
            dateStyles_.push_back(IsDateFormat(it == codes.end() ? fmt : 0, it == codes.end() ? "" : it->second));
            timeOnlyStyles_.push_back((fmt >= 18 && fmt <= 21) || (fmt >= 45 && fmt <= 47) ||
                                      (it != codes.end() && it->second.find_first_of("yYdD") == std::string::npos &&
                                       dateStyles_.back()));
            return true;
        });
    }

    // The shared strings, one after the other in one buffer with the end
    // of each: a few bytes per string, not a string object each. Both are
    // reserved at their limits up front, which costs address space only,
    // so they never grow by copying.
    void LoadSharedStrings() {
        if (stringsLoaded_) return;
        stringsLoaded_ = true;
        if (!zip_.Has(sharedStrings_)) return;
        PartStream part(zip_, sharedStrings_, limits_.maxPartBytes);
        std::string text;
        StreamElements(part, sharedStrings_, "sst", "si", [&](pugi::xml_node si) {
            if (stringEnds_.empty()) {
                stringEnds_.reserve(limits_.maxSharedStrings);
                stringData_.reserve(limits_.maxSharedStringBytes);
            }
            if (stringEnds_.size() >= limits_.maxSharedStrings)
                throw ReadError(Kind::TooLarge, "too many shared strings");
            text.clear();
            AppendText(si, text);
            RepairUtf8(text);
            if (text.size() > limits_.maxSharedStringBytes - stringData_.size())
                throw ReadError(Kind::TooLarge, "the shared strings are too long");
            stringData_ += text;
            stringEnds_.push_back(static_cast<uint32_t>(stringData_.size()));
            return true;
        });
    }

    std::string_view SharedString(size_t index) const {
        const size_t begin = index == 0 ? 0 : stringEnds_[index - 1];
        return std::string_view(stringData_).substr(begin, stringEnds_[index] - begin);
    }

    void ReadCell(pugi::xml_node c, Cell& cell) {
        cell.kind = CellKind::Empty;
        cell.text.clear();
        cell.number = 0;
        const char* t = Attr(c, "t");
        const std::string_view type = t ? t : "n";
        const pugi::xml_node v = Child(c, "v");
        const char* value = v ? v.child_value() : "";
        if (type == "inlineStr") {
            if (const pugi::xml_node is = Child(c, "is")) AppendText(is, cell.text);
            RepairUtf8(cell.text);
            cell.kind = CellKind::Text;
            return;
        }
        if (!v) return;  // a formula without a cached result, or a styled blank
        if (type == "s") {
            size_t index = 0;
            const std::string_view s(value);
            if (std::from_chars(s.data(), s.data() + s.size(), index).ec == std::errc() &&
                index < stringEnds_.size()) {
                cell.kind = CellKind::Text;
                cell.text = SharedString(index);
            }
        } else if (type == "str") {
            cell.kind = CellKind::Text;
            cell.text = value;
            RepairUtf8(cell.text);
        } else if (type == "b") {
            cell.kind = CellKind::Boolean;
            cell.number = std::string_view(value) == "1" ? 1 : 0;
            cell.text = cell.number != 0 ? "TRUE" : "FALSE";
        } else if (type == "e") {
            cell.kind = CellKind::Error;
            cell.text = value;
            RepairUtf8(cell.text);
        } else if (type == "d") {
            cell = DateCellOfText(value);
            RepairUtf8(cell.text);
        } else {
            double number = 0;
            if (!ParseDouble(value, number)) {
                if (*value) {
                    cell.kind = CellKind::Text;
                    cell.text = value;
                    RepairUtf8(cell.text);
                }
                return;
            }
            cell.kind = CellKind::Number;
            cell.number = number;
            const char* s = Attr(c, "s");
            const size_t style = s ? static_cast<size_t>(std::atoi(s)) : 0;
            if (style < dateStyles_.size() && dateStyles_[style]) {
                const double serial = date1904_ ? number + 1462 : number;
                std::string text = SerialDateText(serial, timeOnlyStyles_[style]);
                if (!text.empty()) {
                    cell.kind = CellKind::Date;
                    cell.number = serial;
                    cell.text = std::move(text);
                    return;
                }
            }
            cell.text = GeneralNumberText(number);
        }
    }

    Zip zip_;
    ReadLimits limits_;
    bool date1904_ = false;
    std::vector<std::string> sheetParts_;
    std::string sharedStrings_;
    bool stringsLoaded_ = false;
    std::string stringData_;
    std::vector<uint32_t> stringEnds_;
    std::vector<bool> dateStyles_, timeOnlyStyles_;
};

}  // namespace

std::unique_ptr<WorkbookReader> OpenXlsx(const std::string& path, const ReadLimits& limits) {
    return std::make_unique<XlsxReader>(path, limits);
}

}  // namespace tavrin::xlsx::detail
