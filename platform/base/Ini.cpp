/*
 * Reads and edits INI files. Reading loads the whole file and lets inih parse it from memory,
 * keeping the first value that matches section and key regardless of letter case. Writing does not
 * go through inih: the file is split into lines, each line is classified, the entries are replaced
 * or inserted, and the result takes the file's place in one rename. Comments, order and unrelated
 * lines thus survive a write.
 */
#include "platform/base/Ini.h"

#include <ini.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace tavrin {
namespace {

// The lengths must match too, since both ends are given. The casts matter: tolower on a negative
// char is undefined.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Line feeds are left out: text that gets here has been split at them or checked for them.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::string> ReadWholeFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // An empty file inserts nothing, which only sets the failbit of ss; the result is then an
    // empty string, not nullopt.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// Feeds inih one line at a time. A line that does not fit inih's buffer is
// handed over as an empty line: split in two, its tail would otherwise be
// parsed as a line of its own.
struct LineSource {
    std::string text;
    std::size_t pos = 0;
};

// Plays the part of fgets for inih: one line with its '\n' per call, null at the end of the text.
char* ReadLine(char* str, int num, void* stream) {
    auto* src = static_cast<LineSource*>(stream);
    if (src->pos >= src->text.size() || num < 2) return nullptr;
    std::size_t end = src->text.find('\n', src->pos);
    std::size_t next = end == std::string::npos ? src->text.size() : end + 1;
    std::string_view line(src->text.data() + src->pos, next - src->pos);
    src->pos = next;
    // pos is already past the line, so all of it is skipped: with num 200, 199 characters fit
    // beside the final zero and 200 do not.
    if (line.size() + 1 > static_cast<std::size_t>(num)) line = "\n";
    std::memcpy(str, line.data(), line.size());
    str[line.size()] = '\0';
    return str;
}

// section and key are views of the strings given to Find and hold only for that call.
struct Lookup {
    std::string_view section;
    std::string_view key;
    std::optional<std::string> value;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    // The first match wins; later repeats of the key are ignored.
    if (!lookup->value && EqualNoCase(section, lookup->section) && EqualNoCase(name, lookup->key))
        lookup->value = value;
    // Nonzero tells inih that the line was handled.
    return 1;
}

// nullopt means an unreadable file or an absent key; a key written as "key=" gives an empty
// string.
std::optional<std::string> Find(const std::string& file, const std::string& section, const std::string& key) {
    auto text = ReadWholeFile(file);
    if (!text) return std::nullopt;
    LineSource src{std::move(*text)};
    Lookup lookup{section, key, std::nullopt};
    // Malformed lines are skipped; the keys around them still count.
    ini_parse_stream(ReadLine, &src, OnValue, &lookup);
    return lookup.value;
}

// ---- writer ---------------------------------------------------------------

// How inih sees one line of the file.
struct LineInfo {
    enum Kind { Other, Section, Key } kind = Other;
    std::string name;
};

// afterKey says that a key line came earlier in the same section, which makes an indented line a
// continuation instead of a new key.
LineInfo Classify(std::string_view raw, bool afterKey) {
    LineInfo info;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') return info;
    // An indented line after a key continues that key's value.
    if (afterKey && IsSpace(raw.front())) return info;
    if (line.front() == '[') {
        auto close = line.find(']');
        if (close != std::string_view::npos) {
            info.kind = LineInfo::Section;
            info.name = line.substr(1, close - 1);
        }
        return info;
    }
    // The first separator of either kind counts: "a:b=c" has the key "a".
    auto sep = line.find_first_of("=:");
    if (sep != std::string_view::npos) {
        info.kind = LineInfo::Key;
        info.name = Trim(line.substr(0, sep));
    }
    return info;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool ValidEntry(const IniEntry& e) {
    if (e.section.empty() || e.key.empty()) return false;
    // A line break in a value would start a new line, and so perhaps a key or section of its own.
    if (HasLineBreak(e.section) || HasLineBreak(e.key) || HasLineBreak(e.value)) return false;
    // The first ']' closes a header, so the name would be cut there.
    if (e.section.find(']') != std::string::npos) return false;
    if (e.key.find_first_of("=:;#[") != std::string::npos || Trim(e.key) != e.key) return false;
    if (Trim(e.value) != e.value) return false;  // the reader would drop the spaces
    // The 1 is for the "=", the 2 in the next check for the brackets.
    if (e.key.size() + 1 + e.value.size() > kIniMaxLineLength) return false;
    if (e.section.size() + 2 > kIniMaxLineLength) return false;
    return true;
}

// Replaces the first matching key in any section of that name; otherwise adds the key to the first
// such section, or to a new section at the end.
void Apply(std::vector<std::string>& lines, const IniEntry& e) {
    std::string newLine = e.key + "=" + e.value;
    bool inSection = false;       // inside any section of that name
    bool inFirstSection = false;  // inside the first one, where new keys go
    bool afterKey = false;
    std::optional<std::size_t> insertAt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineInfo info = Classify(lines[i], afterKey);
        if (info.kind == LineInfo::Section) {
            inSection = EqualNoCase(info.name, e.section);
            // insertAt is set at the first header, so a later section of the same name is searched
            // but takes no new key.
            inFirstSection = inSection && !insertAt;
            if (inFirstSection) insertAt = i + 1;
            afterKey = false;
        } else if (info.kind == LineInfo::Key) {
            afterKey = true;
            if (inSection && EqualNoCase(info.name, e.key)) {
                lines[i] = newLine;
                return;
            }
            // For "[a]", "x=1", "", "[b]" the position goes from 1 to 2, so a new key lands above
            // the blank line.
            if (inFirstSection) insertAt = i + 1;
        }
    }
    if (insertAt) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), newLine);
        return;
    }
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + e.section + "]");
    lines.push_back(newLine);
}

bool WriteAtomically(const fs::path& target, const std::string& content) {
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    // The temporary file sits beside the target, so rename stays within one file system and
    // readers see the old or the new content, not a part.
    std::string tmpl = target.string() + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    // mkstemp creates with 0600; an existing file's mode is carried over to its replacement.
    bool ok = ::fchmod(fd, exists ? (st.st_mode & 07777) : 0600) == 0;
    if (ok && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Keep the owner when we are allowed to (root editing a service's file).
        [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    const char* p = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        // write may take only part of the data, so the rest is offered again; an interrupted call
        // is repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // Data goes to disk before the rename; otherwise a crash could leave the name on an incomplete
    // file.
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

}  // namespace

std::string IniReadString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& def) {
    auto v = Find(file, section, key);
    return v ? *v : def;
}

int IniReadInt(const std::string& file, const std::string& section, const std::string& key, int def) {
    auto v = Find(file, section, key);
    if (!v) return def;
    std::string_view s = *v;
    // from_chars takes no plus sign, so "+5" needs this to give 5. "12px" and 99999999999 give
    // def: the whole value must be a number that fits an int.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int result = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), result);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return def;
    return result;
}

bool IniWriteValue(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value) {
    return IniWriteValues(file, {IniEntry{section, key, value}});
}

bool IniWriteValues(const std::string& file, const std::vector<IniEntry>& entries) {
    // All entries are checked before the file is touched, so one bad entry leaves it as it was.
    for (const auto& e : entries)
        if (!ValidEntry(e)) return false;

    // Write through a symbolic link to the file it names.
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::path(file), ec);
    if (ec) target = file;

    std::string text;
    if (fs::exists(target, ec)) {
        auto existing = ReadWholeFile(target.string());
        // Going on without the old text would drop it from the file.
        if (!existing) return false;
        text = std::move(*existing);
    }

    std::string bom;
    // A byte order mark would hide a '[' on the first line from Classify; it is put back on
    // output.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        bom = text.substr(0, 3);
        text.erase(0, 3);
    }
    // One CRLF anywhere makes the whole file CRLF when it is written.
    bool crlf = text.find("\r\n") != std::string::npos;

    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }

    // The order counts: of two entries for one key the later wins.
    for (const auto& e : entries) Apply(lines, e);

    std::string out = bom;
    for (const auto& line : lines) out += line + (crlf ? "\r\n" : "\n");
    return WriteAtomically(target, out);
}

}  // namespace tavrin
