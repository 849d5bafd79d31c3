// tavrin-admin: writes the installation's settings into config.ini.
//
//   tavrin-admin --config FILE [--port N] [--db-server H] [--db-port N]
//                [--db-user U] [--db-password-env VAR] [--admin-password-env VAR]
//   tavrin-admin --config FILE --print-port
//
// Secrets are taken from the environment variables named on the command
// line, never from the command line itself, which any local user can read
// in the process list. The database password is stored scrambled, the
// administrator password only as its MD5 digest. The file is left readable
// by its owner only.
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/Scramble.h"
#include "platform/base/Settings.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: tavrin-admin --config FILE [--port N] [--db-server HOST] [--db-port N] [--db-user USER]\n"
    "                    [--db-password-env VAR] [--admin-password-env VAR]\n"
    "       tavrin-admin --config FILE --print-port\n";

// Returns the exit code 2 itself, so that main can report and leave in one return statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "tavrin-admin: %s\n", message.c_str());
    return 2;
}

// from_chars takes no leading blank or '+', and the check of end refuses leftovers: "80x" stops at
// the 'x' and gives nullopt. "65536" parses but fails the range, and a number too large for int is
// caught by ec.
std::optional<int> ParsePort(std::string_view s) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 1 || v > 65535) return std::nullopt;
    return v;
}

// The bytes are read as unsigned so that UTF-8 text, whose bytes from 0x80 up would be negative in
// a signed char, does not count as below 0x20.
bool HasControlChars(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

// Parses the options, then checks them and collects the entries, and only then touches the file. A
// malformed port or an unset variable is refused before the first chmod, so it leaves the file as
// it was.
int main(int argc, char** argv) {
    using namespace tavrin;

    static const std::vector<std::string> valueOptions{"--config",  "--port",    "--db-server",       "--db-port",
                                                       "--db-user", "--db-password-env", "--admin-password-env"};
    // A repeated option overwrites the earlier one.
    std::map<std::string, std::string> opts;
    bool printPort = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--print-port") {
            printPort = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Only the first '=' separates, so --db-user=a=b yields the value "a=b".
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        bool known = false;
        for (const auto& o : valueOptions) known = known || o == arg;
        if (!known) {
            std::fputs(kUsage, stderr);
            return Fail("unknown option " + arg);
        }
        if (!inlineValue) {
            if (i + 1 >= argc) return Fail(arg + " needs a value");
            value = argv[++i];
        }
        opts[arg] = value;
    }
    if (!opts.count("--config") || opts["--config"].empty()) {
        std::fputs(kUsage, stderr);
        return Fail("--config is required");
    }
    const std::string config = opts["--config"];

    // Asking for the port wins over the setting options: their values are neither checked nor
    // written.
    if (printPort) {
        std::printf("%d\n", ReadServerPort(config));
        return 0;
    }

    // The option holds the name of a variable, not the secret. Unset gives nullopt and set but
    // empty gives "", which lets the callers tell the two apart.
    auto secret = [&](const char* option) -> std::optional<std::string> {
        const char* value = std::getenv(opts[option].c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    // The number is printed anew, so "08080" is stored as 8080.
    auto port = [&](const char* option) -> std::optional<std::string> {
        auto p = ParsePort(opts[option]);
        return p ? std::optional<std::string>(std::to_string(*p)) : std::nullopt;
    };

    std::vector<IniEntry> entries;
    if (opts.count("--port")) {
        auto p = port("--port");
        if (!p) return Fail("--port must be a number from 1 to 65535");
        entries.push_back({"Params", "ServerPort", *p});
    }
    for (auto [o, key] : {std::pair{"--db-server", "Server"}, std::pair{"--db-user", "Username"}}) {
        if (!opts.count(o)) continue;
        if (opts[o].empty() || HasControlChars(opts[o])) return Fail(std::string(o) + " is empty or malformed");
        entries.push_back({"Database", key, opts[o]});
    }
    if (opts.count("--db-password-env")) {
        auto password = secret("--db-password-env");
        if (!password) return Fail("environment variable " + opts["--db-password-env"] + " is not set");
        // Counts the bytes before scrambling; 65535 still pass. An empty database password is
        // accepted, unlike the administrator's below.
        if (password->size() > 0xFFFF) return Fail("the database password is too long");
        entries.push_back({"Database", "Password", ScrambleText(*password)});
    }
    if (opts.count("--db-port")) {
        auto p = port("--db-port");
        if (!p) return Fail("--db-port must be a number from 1 to 65535");
        entries.push_back({"Database", "Port", *p});
    }
    if (opts.count("--admin-password-env")) {
        auto password = secret("--admin-password-env");
        if (!password) return Fail("environment variable " + opts["--admin-password-env"] + " is not set");
        if (password->empty()) return Fail("the administrator password must not be empty");
        entries.push_back({"Admin", "InitialPasswordDigest", MD5Hex(*password)});
    }

    // An existing file is made private before the secrets go in; a new one
    // is created private.
    struct stat st {};
    // When stat fails, as it does for a file not there yet, the chmod is skipped.
    if (::stat(config.c_str(), &st) == 0 && ::chmod(config.c_str(), 0600) != 0)
        return Fail("cannot make " + config + " private");
    if (!IniWriteValues(config, entries)) {
        // Looks for the cause only after the write failed. The length is that of the line
        // key=value, the 1 being the '=': ServerPort with 8080 makes 10 + 1 + 4 = 15.
        for (const auto& e : entries) {
            if (e.key.size() + 1 + e.value.size() > kIniMaxLineLength)
                return Fail("the value of [" + e.section + "] " + e.key + " is too long for config.ini");
        }
        return Fail("cannot write " + config);
    }
    // Repeated so that the mode holds for whatever file stands at the path after the write. A
    // failure here gives exit code 2 although the settings are already stored.
    if (::chmod(config.c_str(), 0600) != 0) return Fail("cannot make " + config + " private");
    return 0;
}
