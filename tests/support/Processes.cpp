/*
 * Thin wrappers over POSIX sockets, fork/exec and waitpid. Spawn returns a pid that WaitExit later
 * reaps, and WaitExit gets its timing from WaitFor, which uses the steady clock so that wall-clock
 * changes do not matter.
 */
#include "tests/support/Processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace tavrin::test {

int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 makes the kernel pick a port; getsockname then reads which one.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try, so even a zero limit asks once.
    return condition();
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
    const pid_t pid = ::fork();
    // In the child, _exit(127) reports a failed chdir or exec without running the parent's exit
    // handlers.
    if (pid == 0) {
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    // WNOHANG keeps each poll from blocking. Success reaps the child; after a timeout it keeps
    // running.
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
    // SIGKILL, for instance, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tavrin::test
