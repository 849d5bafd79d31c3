#pragma once
// Stateless helpers for files, processes, text and mobile numbers.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tavrin {

// What a user is told when the database failed him.
inline constexpr const char* kDbFailedText = "操作数据库失败！";

// Starts `program` with `args` (each one argument; no shell is involved)
// without waiting. Standard input is read from `stdinFile` and standard
// output written to `stdoutFile` (created or truncated) when given, standard
// error likewise to `stderrFile` (created readable by the owner only). The
// process inherits no descriptors beyond 0..2. `minimised` has no meaning
// without windows and is accepted for the callers' sake. nullopt when the
// program could not be started (also when a redirection file cannot be
// opened).
std::optional<pid_t> RunProgram(const std::string& program, const std::vector<std::string>& args,
                                bool minimised = false, const std::optional<std::string>& stdinFile = std::nullopt,
                                const std::optional<std::string>& stdoutFile = std::nullopt,
                                const std::optional<std::string>& stderrFile = std::nullopt);
// Waits for a process of RunProgram; its exit code, or nullopt when it was
// killed by a signal or cannot be waited for.
std::optional<int> WaitProgram(pid_t pid);

// Deletes the folder with everything in it; failures are not reported.
bool DeleteFolder(const std::string& folder);

// Every "'" doubled, for text placed inside a quoted SQL literal.
std::string QuoteSqlText(std::string_view text);

// After trimming blanks: "1" followed by exactly ten digits.
bool IsMobileNumber(std::string_view text);

// Splits like a delimited string list: at `delimiter` and at blanks
// (characters up to ' ') outside double quotes; quotes are removed and a
// doubled quote inside them stands for one. "1;2" and "1 2" both give
// {"1", "2"}; "1;;2" gives {"1", "", "2"}.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter);

// A plain SQL identifier: a letter or '_' followed by letters, digits, '_'
// (ASCII). With allowQualified, one "Table.Column" dot is accepted.
bool IsSqlIdentifier(std::string_view name, bool allowQualified = false);

}  // namespace tavrin
