#pragma once
// The programs as real processes in tests: a free loopback port, a child
// started in a folder of its own, and waiting for a condition or an exit.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

// A loopback port nothing listens on right now.
int FreePort();

// `condition` true within `limit`, asked every 20 ms.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Starts `program` with `args`, in `folder` when one is given.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args = {}, const std::string& folder = {});

// Exit code of `pid` (128 + signal when a signal ended it) if it ends
// within `limit`, nullopt otherwise.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit);

}  // namespace tavrin::test
