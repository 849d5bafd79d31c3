#pragma once
// config.ini and the other INI files of the installation. Sections and keys
// match without regard to letter case; the first occurrence of a key wins.
#include <string>
#include <vector>

namespace tavrin {

// Value of `key` in `section`, or `def` when the file, the section or the key
// is missing or the file cannot be read.
std::string IniReadString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& def);

// Whole decimal number of `key`; `def` when missing, unreadable, not a
// number, or out of the range of int.
int IniReadInt(const std::string& file, const std::string& section, const std::string& key, int def);

struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
};

// Writes `key=value` into `section`, keeping every other line and comment
// as it is: an existing key line is replaced, a missing key is added at the
// end of its section, a missing section at the end of the file. A new file
// is created readable by its owner only. The file is replaced atomically.
// Returns false (file untouched) when a name or value holds a line break,
// a resulting line would be longer than the reader accepts, or the file
// cannot be written.
bool IniWriteValue(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value);

// Several keys in one replacement of the file.
bool IniWriteValues(const std::string& file, const std::vector<IniEntry>& entries);

// Longest line (without its line break) that the reader accepts; longer
// lines are ignored when reading.
constexpr std::size_t kIniMaxLineLength = 197;

}  // namespace tavrin
