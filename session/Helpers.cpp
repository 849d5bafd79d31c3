/*
 * Starts and awaits child processes, removes folders, and quotes, splits and checks text. The
 * functions share no state of their own. The two process functions form a pair: the pid from
 * RunProgram goes to WaitProgram once, and until then an ended child stays a zombie. For SQL,
 * QuoteSqlText prepares the content of literals, while IsSqlIdentifier judges names, which it
 * accepts or refuses but does not alter.
 */
#include "session/Helpers.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrin {
namespace {

// The cast keeps UTF-8 bytes from 0x80 up from counting as blanks where char is signed.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::optional<pid_t> RunProgram(const std::string& program, const std::vector<std::string>& args, bool /*minimised*/,
                                const std::optional<std::string>& stdinFile,
                                const std::optional<std::string>& stdoutFile,
                                const std::optional<std::string>& stderrFile) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    // Carries the first failure past the remaining steps, so that the actions are destroyed on
    // every path once their init succeeded.
    bool ok = true;
    if (stdinFile) ok = ok && posix_spawn_file_actions_addopen(&actions, 0, stdinFile->c_str(), O_RDONLY, 0) == 0;
    if (stdoutFile)
        ok = ok && posix_spawn_file_actions_addopen(&actions, 1, stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                    0666) == 0;
    if (stderrFile)
        ok = ok && posix_spawn_file_actions_addopen(&actions, 2, stderrFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                    0600) == 0;
    // The server's sockets and files stay with the server.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

    // The pointers refer to program and args, which outlive the call; posix_spawnp needs the
    // closing nullptr to find the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ok ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || pid <= 0) return std::nullopt;
    return pid;
}

std::optional<int> WaitProgram(pid_t pid) {
    int status = 0;
    pid_t r;
    // A signal may interrupt the wait before the child ends; without the retry its exit code would
    // be lost.
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool DeleteFolder(const std::string& folder) {
    if (folder.empty()) return true;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return true;
}

std::string QuoteSqlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

bool IsMobileNumber(std::string_view text) {
    text = TrimmedView(text, FullWidthBlanks::Keep);
    // The size is tested first because front() needs a non-empty view.
    if (text.size() != 11 || text.front() != '1') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter) {
    std::vector<std::string> out;
    size_t p = 0, n = text.size();
    auto skipBlanks = [&] {
        while (p < n && IsBlank(text[p])) ++p;
    };
    skipBlanks();
    while (p < n) {
        std::string item;
        // Delimiters and blanks inside the quotes belong to the item, so "a;b" in quotes stays
        // whole. An unclosed quote takes the rest of the text.
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            // At a delimiter this loop takes nothing: that is how "1;;2" gets its empty middle
            // item, and the step over the delimiter below moves p on.
            size_t start = p;
            while (p < n && !IsBlank(text[p]) && text[p] != delimiter) ++p;
            item.assign(text.substr(start, p - start));
        }
        out.push_back(std::move(item));
        skipBlanks();
        if (p < n && text[p] == delimiter) {
            if (p + 1 == n) out.emplace_back();  // a trailing delimiter ends with an empty item
            ++p;
            skipBlanks();
        }
    }
    return out;
}

// Each part may have up to 64 characters. The split is at the first dot, so in "a.b.c" the second
// part "b.c" still holds a dot and fails.
bool IsSqlIdentifier(std::string_view name, bool allowQualified) {
    auto plain = [](std::string_view s) {
        if (s.empty() || s.size() > 64) return false;
        auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
        if (!alpha(s.front())) return false;
        return std::all_of(s.begin(), s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
    };
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return plain(name);
    return allowQualified && plain(name.substr(0, dot)) && plain(name.substr(dot + 1));
}

}  // namespace tavrin
