#include "settings/DatabaseBackup.h"

#include "kit/TimeNamedFile.h"
#include "platform/base/Files.h"
#include "platform/base/StartPath.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "session/Helpers.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupExtension = ".dbb";
constexpr size_t kNameDigits = 17;
constexpr std::string_view kDumpTrailer = "-- Dump completed";
// The tool's error text kept for the log.
constexpr size_t kMaxDetail = 2000;

// A file of our own in the system's temporary folder, readable by the
// server's account only (mkstemp), removed when the owner goes.
class PrivateTempFile {
public:
    explicit PrivateTempFile(const std::string& folder, const std::string& prefix) {
        std::string pattern = folder;
        if (!pattern.empty() && pattern.back() != '/') pattern += '/';
        pattern += prefix + "XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const int fd = mkstemp(buf.data());
        if (fd < 0) return;
        close(fd);
        path_.assign(buf.data());
    }
    ~PrivateTempFile() { Remove(); }
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    void Remove() {
        if (!path_.empty()) std::remove(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
};

std::string SystemTempFolder() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : p.string();
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

std::string ReadDetail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxDetail, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string ToolPath(const char* bundled, const char* system) {
    const std::string local = StartPath() + "mysqltavrin/bin/" + bundled;
    std::error_code ec;
    if (fs::is_regular_file(local, ec)) return local;
    return system;
}

// The arguments every tool run starts with: the option file first (the
// tools accept it only there), then where the server is and who connects.
std::vector<std::string> ConnectionArgs(const BackupTarget& target, const std::string& optionFile) {
    std::vector<std::string> args{"--defaults-extra-file=" + optionFile};
    if (!target.host.empty()) args.push_back("--host=" + target.host);
    if (target.port > 0) args.push_back("--port=" + std::to_string(target.port));
    args.push_back("--user=" + target.user);
    args.push_back("--default-character-set=utf8mb4");
    return args;
}

// Runs a tool with the password in an option file that lives only as long
// as the run; standard error is kept for the log.
ToolOutcome RunTool(const std::string& tool, const BackupTarget& target, std::vector<std::string> extraArgs,
                    const std::optional<std::string>& input, const std::optional<std::string>& output) {
    const std::string tmp = SystemTempFolder();
    PrivateTempFile options(tmp, "tavrin-db-");
    PrivateTempFile errors(tmp, "tavrin-db-err-");
    if (!options.Ok() || !errors.Ok()) return {false, "cannot create a temporary file in " + tmp};
    if (!WriteWhole(options.Path(), ClientOptionFileText(target.password)))
        return {false, "cannot write the option file"};

    std::vector<std::string> args = ConnectionArgs(target, options.Path());
    for (auto& a : extraArgs) args.push_back(std::move(a));
    const std::optional<pid_t> pid = RunProgram(tool, args, false, input, output, errors.Path());
    if (!pid) {
        options.Remove();
        return {false, "cannot start " + tool};
    }
    const std::optional<int> status = WaitProgram(*pid);
    options.Remove();
    std::string detail = ReadDetail(errors.Path());
    if (!status) return {false, tool + " was killed. " + detail};
    if (*status != 0) return {false, tool + " ended with status " + std::to_string(*status) + ". " + detail};
    return {true, detail};
}

void SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Skips a quoted (`...`, '...', "...") or bare account part at `p`;
// npos when there is none.
size_t SkipAccountPart(std::string_view s, size_t p) {
    if (p >= s.size()) return std::string_view::npos;
    const char q = s[p];
    if (q == '`' || q == '\'' || q == '"') {
        for (size_t i = p + 1; i < s.size(); ++i) {
            if (q != '`' && s[i] == '\\') {
                ++i;
                continue;
            }
            if (s[i] == q) {
                if (i + 1 < s.size() && s[i + 1] == q) {
                    ++i;
                    continue;
                }
                return i + 1;
            }
        }
        return std::string_view::npos;
    }
    size_t i = p;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.' ||
                            s[i] == '%' || s[i] == '-'))
        ++i;
    return i == p ? std::string_view::npos : i;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// `name` as a quoted identifier (names come from the server's metadata).
std::string Ident(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

// Old tables wait in the scratch database under this prefix until it is dropped.
constexpr std::string_view kReplacedPrefix = "replaced$";
constexpr size_t kMaxNameLength = 64;

// A restore through a scratch database: the file is replayed there, and
// only a replay that succeeded is swapped in, all tables in one RENAME
// TABLE. Triggers cannot move between databases: they are dropped on both
// sides and created again on the live tables. The scratch database (with
// the replaced tables) is dropped when this ends. One restore per database
// at a time (a named server lock).
class ScratchRestore {
public:
    ScratchRestore(sql::Connection& db, std::string live, std::string scratch)
        : db_(db), live_(std::move(live)), scratch_(std::move(scratch)) {}
    ~ScratchRestore() {
        try {
            if (created_) db_.Execute("drop database if exists " + Ident(scratch_));
            if (locked_) sql::RunStatement(db_, "select release_lock(:Lock)", {{"Lock", LockName()}}, nullptr);
        } catch (const std::exception&) {
            // The next restore drops what is left.
        }
    }
    ScratchRestore(const ScratchRestore&) = delete;
    ScratchRestore& operator=(const ScratchRestore&) = delete;

    const std::string& Name() const { return scratch_; }

    // Takes the lock and creates an empty scratch database like the live
    // one; "" or why not.
    std::string Prepare() {
        try {
            if (Strings("select get_lock(:Lock, 0)", {{"Lock", LockName()}}) != std::vector<std::string>{"1"})
                return "another restore of " + live_ + " is running";
            locked_ = true;
            db_.Execute("drop database if exists " + Ident(scratch_));
            sql::DataSet schema;
            sql::RunStatement(db_,
                              "select DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME from "
                              "information_schema.SCHEMATA where SCHEMA_NAME=:Live",
                              {{"Live", live_}}, &schema);
            std::string create = "create database " + Ident(scratch_);
            if (schema.RecordCount() == 1)
                create += " character set " + Ident(schema.Cell(0, 0).AsString()) + " collate " +
                          Ident(schema.Cell(0, 1).AsString());
            db_.Execute(create);
            created_ = true;
            return {};
        } catch (const sql::Error& e) {
            return std::string("cannot prepare the scratch database: ") + e.what();
        }
    }

    // Puts the scratch tables in place of the live tables of the same
    // names (live tables the backup does not hold stay); "" or why not, and
    // then the live database is as it was.
    std::string SwapIn() {
        std::vector<std::string> tables;
        std::vector<Trigger> restored, replaced;
        std::set<std::string> live;
        try {
            sql::DataSet kinds;
            sql::RunStatement(db_,
                              "select TABLE_NAME, TABLE_TYPE from information_schema.TABLES where TABLE_SCHEMA=:Db "
                              "order by TABLE_NAME",
                              {{"Db", scratch_}}, &kinds);
            for (int r = 0; r < kinds.RecordCount(); ++r) {
                if (kinds.Cell(r, 1).AsString() != "BASE TABLE") return "the backup holds a view, which is not restored";
                tables.push_back(kinds.Cell(r, 0).AsString());
            }
            if (tables.empty()) return "the backup holds no table";
            for (auto& t : Strings("select TABLE_NAME from information_schema.TABLES where TABLE_SCHEMA=:Db",
                                   {{"Db", live_}}))
                live.insert(std::move(t));
            const std::set<std::string> incoming(tables.begin(), tables.end());
            for (const std::string& t : tables)
                if (t.size() + kReplacedPrefix.size() > kMaxNameLength ||
                    incoming.count(std::string(kReplacedPrefix) + t))
                    return "the backup's table " + t + " cannot be swapped in";
            restored = TriggersOf(scratch_, incoming);
            replaced = TriggersOf(live_, incoming);
            // Sessions keep working meanwhile; a long transaction of theirs
            // makes the swap give up rather than wait.
            db_.Execute("set session lock_wait_timeout=60");
            for (const Trigger& t : restored) db_.Execute("drop trigger " + Ident(scratch_) + "." + Ident(t.name));
        } catch (const sql::Error& e) {
            return std::string("cannot read the restored tables: ") + e.what();
        }

        std::string forward, back;
        for (const std::string& t : tables) {
            const std::string liveName = Ident(live_) + "." + Ident(t);
            const std::string oldName = Ident(scratch_) + "." + Ident(std::string(kReplacedPrefix) + t);
            const std::string newName = Ident(scratch_) + "." + Ident(t);
            if (live.count(t)) {
                forward += (forward.empty() ? "" : ", ") + liveName + " to " + oldName;
            }
            forward += (forward.empty() ? "" : ", ") + newName + " to " + liveName;
            back += (back.empty() ? "" : ", ") + liveName + " to " + newName;
            if (live.count(t)) back += ", " + oldName + " to " + liveName;
        }

        size_t dropped = 0, created = 0;
        try {
            for (; dropped < replaced.size(); ++dropped)
                db_.Execute("drop trigger " + Ident(live_) + "." + Ident(replaced[dropped].name));
            db_.Execute("rename table " + forward);
            try {
                for (; created < restored.size(); ++created) Create(restored[created]);
            } catch (...) {
                for (size_t i = 0; i < created; ++i) DropQuietly(restored[i]);
                db_.Execute("rename table " + back);
                throw;
            }
            return {};
        } catch (const sql::Error& e) {
            std::string why = std::string("cannot swap the restored tables in: ") + e.what();
            try {
                for (size_t i = 0; i < dropped; ++i) Create(replaced[i]);
            } catch (const sql::Error& again) {
                why += std::string("; the live triggers could not be created again: ") + again.what();
            }
            return why;
        }
    }

private:
    struct Trigger {
        std::string name, table, timing, event, statement, sqlMode;
    };

    std::string LockName() const { return "tavrin restore " + live_; }

    std::vector<std::string> Strings(const std::string& statement, const sql::Params& params) {
        sql::DataSet rows;
        sql::RunStatement(db_, statement, params, &rows);
        std::vector<std::string> out;
        for (int r = 0; r < rows.RecordCount(); ++r) out.push_back(rows.Cell(r, 0).AsString());
        return out;
    }

    // The triggers of `schema` on `tables`, in the order they fire.
    std::vector<Trigger> TriggersOf(const std::string& schema, const std::set<std::string>& tables) {
        sql::DataSet rows;
        sql::RunStatement(db_,
                          "select TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                          "ACTION_STATEMENT, SQL_MODE from information_schema.TRIGGERS where TRIGGER_SCHEMA=:Db "
                          "order by EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER",
                          {{"Db", schema}}, &rows);
        std::vector<Trigger> out;
        for (int r = 0; r < rows.RecordCount(); ++r) {
            Trigger t{rows.Cell(r, 0).AsString(), rows.Cell(r, 1).AsString(), rows.Cell(r, 2).AsString(),
                      rows.Cell(r, 3).AsString(), rows.Cell(r, 4).AsString(), rows.Cell(r, 5).AsString()};
            if (tables.count(t.table)) out.push_back(std::move(t));
        }
        return out;
    }

    // Creates `t` on the live table of its name, under the restoring account.
    void Create(const Trigger& t) {
        db_.Execute("set session sql_mode=:Mode", {{"Mode", t.sqlMode}});
        const auto word = [](const std::string& w) {
            // Timing and event come from the server: BEFORE/AFTER, INSERT/UPDATE/DELETE.
            for (char c : w)
                if (!std::isalpha(static_cast<unsigned char>(c))) throw sql::Error("unexpected trigger word " + w);
            return w;
        };
        db_.Execute("create trigger " + Ident(live_) + "." + Ident(t.name) + " " + word(t.timing) + " " +
                    word(t.event) + " on " + Ident(live_) + "." + Ident(t.table) + " for each row " + t.statement);
    }

    void DropQuietly(const Trigger& t) {
        try {
            db_.Execute("drop trigger if exists " + Ident(live_) + "." + Ident(t.name));
        } catch (const sql::Error&) {
        }
    }

    sql::Connection& db_;
    std::string live_, scratch_;
    bool locked_ = false;
    bool created_ = false;
};

}  // namespace

BackupTarget BackupTargetOf(const sql::ConnectionSettings& settings) {
    return {settings.host, settings.port, settings.user, settings.password, settings.database};
}

std::string BackupFolder() {
    return StartPath() + "mysqltavrin/backups/";
}

bool EnsureBackupFolder(const std::string& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    // New folders hold copies of every customer: owner only.
    const mode_t old = umask(077);
    fs::create_directories(folder, ec);
    umask(old);
    return fs::is_directory(folder, ec);
}

std::string BackupFileName(std::chrono::system_clock::time_point when) {
    return kit::TimeName(when) + std::string(kBackupExtension);
}

bool IsBackupFileName(std::string_view name) {
    if (name.size() != kNameDigits + kBackupExtension.size()) return false;
    for (size_t i = 0; i < kNameDigits; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.substr(kNameDigits) == kBackupExtension;
}

std::optional<std::vector<std::string>> ListBackups(const std::string& folder) {
    // The listing skips what it cannot reach; a folder it cannot open at
    // all is a failure, not an empty list.
    std::error_code ec;
    fs::directory_iterator probe(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> paths;
    ListFiles(folder, "*.dbb", &paths, false);
    std::vector<std::string> names;
    for (const std::string& p : paths) {
        std::string name = fs::path(p).filename().string();
        if (IsBackupFileName(name)) names.push_back(std::move(name));
    }
    return names;
}

std::string DumpToolPath() {
    return ToolPath("mariadb-dump", "mariadb-dump");
}

std::string ClientToolPath() {
    return ToolPath("mariadb", "mariadb");
}

std::string ClientOptionFileText(std::string_view password) {
    // The option file reader drops a value's surrounding quotes and reads
    // these escapes; everything else inside the quotes is taken as it is.
    std::string value;
    for (char c : password) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '"': value += "\\\""; break;
            case '\'': value += "\\'"; break;
            case '\n': value += "\\n"; break;
            case '\r': value += "\\r"; break;
            case '\t': value += "\\t"; break;
            case '\b': value += "\\b"; break;
            default: value += c;
        }
    }
    return "[client]\npassword=\"" + value + "\"\n";
}

std::string WithoutDefiner(std::string_view line) {
    // Only statement heads carry a definer; table data and column
    // definitions never start like this.
    if (!StartsWith(line, "/*!50") && !StartsWith(line, "CREATE ")) return std::string(line);
    constexpr std::string_view kDefiner = "DEFINER=";
    std::string out;
    size_t copied = 0;  // line[0, copied) is in `out` or left out
    size_t search = 0;
    while (true) {
        const size_t at = line.find(kDefiner, search);
        if (at == std::string_view::npos) break;
        search = at + kDefiner.size();
        size_t end = search;
        if (line.substr(end, 12) == "CURRENT_USER") {
            end += 12;
            if (line.substr(end, 2) == "()") end += 2;
        } else {
            const size_t user = SkipAccountPart(line, end);
            if (user == std::string_view::npos || user >= line.size() || line[user] != '@') continue;
            end = SkipAccountPart(line, user + 1);
            if (end == std::string_view::npos) continue;
        }
        out.append(line.substr(copied, at - copied));
        copied = search = end;
    }
    out.append(line.substr(copied));
    return out;
}

bool IsCompleteDump(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 512);
    if (tail <= 0) return false;
    in.seekg(size - tail);
    std::string text(static_cast<size_t>(tail), '\0');
    in.read(text.data(), tail);
    if (in.gcount() != tail) return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t lineStart = text.rfind('\n');
    const std::string_view last =
        std::string_view(text).substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    return StartsWith(last, kDumpTrailer);
}

ToolOutcome BackupDatabase(const BackupTarget& target, const std::string& folder, const std::string& name,
                           const std::string& tool) {
    if (!IsBackupFileName(name)) return {false, "not a backup name: " + name};
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    const std::string final = base + name;
    // Not "*.dbb": the list never shows a backup still being written.
    const std::string part = final + ".part";
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {false, "cannot create " + part + ": " + std::strerror(errno)};
    close(fd);

    ToolOutcome outcome = RunTool(tool, target,
                                  {"--single-transaction", "--routines", "--triggers", "--no-tablespaces",
                                   target.database},
                                  std::nullopt, part);
    if (outcome.ok && !IsCompleteDump(part)) outcome = {false, "the dump is incomplete. " + outcome.detail};
    if (outcome.ok) {
        SyncFile(part);
        // A backup of the same millisecond is never overwritten.
        if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0)
            outcome = {false, "cannot rename to " + final + ": " + std::strerror(errno)};
    }
    if (!outcome.ok) std::remove(part.c_str());
    return outcome;
}

std::string RestoreScratchDatabase(std::string_view database) { return std::string(database) + "_restore"; }

bool SwitchesDatabase(std::string_view line) {
    // "USE `db`;", "CREATE DATABASE ...", also inside version comments.
    std::string_view head = line;
    if (StartsWith(head, "/*!")) {
        size_t i = 3;
        while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i]))) ++i;
        head.remove_prefix(std::min(i, head.size()));
        while (!head.empty() && head.front() == ' ') head.remove_prefix(1);
    }
    auto startsNoCase = [&](std::string_view word) {
        if (head.size() < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(head[i])) != word[i]) return false;
        return true;
    };
    return startsNoCase("USE ") || startsNoCase("USE`") || startsNoCase("CREATE DATABASE") ||
           startsNoCase("CREATE SCHEMA") || startsNoCase("DROP DATABASE") || startsNoCase("DROP SCHEMA");
}

ToolOutcome RestoreDatabase(const BackupTarget& target, const std::string& file, const std::string& tool) {
    if (!IsCompleteDump(file)) return {false, file + " is not a complete dump"};
    // The replayed copy, without definers, beside the backup and as private.
    PrivateTempFile replay(fs::path(file).parent_path().string(), ".restore-");
    if (!replay.Ok()) return {false, "cannot create a temporary file beside " + file};
    {
        std::ifstream in(file, std::ios::binary);
        std::ofstream out(replay.Path(), std::ios::binary | std::ios::trunc);
        std::string line;
        while (std::getline(in, line)) {
            // The replay goes into the scratch database; a file that names
            // a database of its own would write past it.
            if (SwitchesDatabase(line)) return {false, file + " switches the database: " + line.substr(0, 80)};
            out << WithoutDefiner(line) << '\n';
        }
        out.flush();
        if (!in.eof() || !out) return {false, "cannot copy " + file + " for the replay"};
    }

    sql::Connection db;
    try {
        db.Connect({target.host, target.port, target.user, target.password, target.database});
    } catch (const sql::Error& e) {
        return {false, e.what()};
    }
    ScratchRestore scratch(db, target.database, RestoreScratchDatabase(target.database));
    if (std::string failed = scratch.Prepare(); !failed.empty()) return {false, failed};
    // Whatever the replay does, it does to the scratch database: a file that
    // fails halfway leaves the live tables as they were.
    ToolOutcome outcome = RunTool(tool, target, {scratch.Name()}, replay.Path(), std::nullopt);
    if (!outcome.ok) return outcome;
    if (std::string failed = scratch.SwapIn(); !failed.empty()) return {false, failed + ". " + outcome.detail};
    return outcome;
}

}  // namespace tavrin
