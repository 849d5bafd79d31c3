/*
 * Checks that a named lock admits one process at a time and is freed both by the guard's
 * destructor and by the death of its process. Competing guards are taken in forked children, which
 * report the outcome through their exit code. The last test covers how the lock's name and path
 * are chosen.
 */
#include "platform/base/SingleInstance.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrin {
namespace {

// Outcome of a guard taken in a separate process: 0 acquired, 1 held
// elsewhere, 2 error.
int GuardInChild(const std::string& name) {
    // The child leaves through _exit, so it runs none of the test framework's exit handlers; its
    // lock ends with the process. A child that dies by a signal gives -1.
    pid_t pid = ::fork();
    if (pid == 0) {
        SingleInstanceGuard guard(name);
        ::_exit(guard.Acquired() ? 0 : guard.HeldElsewhere() ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    std::string name = "tavrin-test-guard-" + std::to_string(::getpid());
    void TearDown() override { ::unlink(InstanceLockPath(name).c_str()); }
};

TEST_F(SingleInstanceTest, SecondProcessSeesTheLockUntilTheFirstReleasesIt) {
    {
        SingleInstanceGuard first(name);
        ASSERT_TRUE(first.Acquired()) << first.Error();
        EXPECT_FALSE(first.HeldElsewhere());
        EXPECT_EQ(GuardInChild(name), 1);
        EXPECT_EQ(GuardInChild(name), 1);  // a refused start changes nothing
        // Another name is another lock, free even while the first is held.
        EXPECT_EQ(GuardInChild(name + "-other"), 0);
        ::unlink(InstanceLockPath(name + "-other").c_str());
    }
    // The guard's scope has ended, so its destructor has released the lock.
    EXPECT_EQ(GuardInChild(name), 0);
}

TEST_F(SingleInstanceTest, LockDiesWithItsProcess) {
    // The pipe tells the parent when the child has tried the lock; without it the check could run
    // too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        SingleInstanceGuard guard(name);
        char ok = guard.Acquired() ? '1' : '0';
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0
    // instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, '1');
    EXPECT_EQ(GuardInChild(name), 1);
    ::kill(holder, SIGKILL);  // no destructor runs
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(GuardInChild(name), 0);
}

TEST(SingleInstanceName, EnvironmentOverrideTakesOnlyPlainNames) {
    // The name becomes part of a file path, so a slash, a leading dot or an empty value selects
    // the default name.
    const std::pair<const char*, std::string> cases[] = {
        {"tavrin-test_1.a", "tavrin-test_1.a"},
        {"../etc/passwd", SingleInstanceGuard::kDefaultName},
        {"a/b", SingleInstanceGuard::kDefaultName},
        {".hidden", SingleInstanceGuard::kDefaultName},
        {"", SingleInstanceGuard::kDefaultName},
    };
    for (const auto& [value, expected] : cases) {
        ::setenv("TAVRIN_INSTANCE_LOCK", value, 1);
        EXPECT_EQ(InstanceLockName(), expected) << value;
    }
    ::unsetenv("TAVRIN_INSTANCE_LOCK");
    EXPECT_EQ(InstanceLockName(), "LumoToAll_TAVRINCRM");
    std::string path = InstanceLockPath("LumoToAll_TAVRINCRM");
    // The lock's folder depends on the machine, so either place is accepted.
    EXPECT_TRUE(path == "/run/lock/LumoToAll_TAVRINCRM.lock" || path == "/tmp/LumoToAll_TAVRINCRM.lock") << path;
}

}  // namespace
}  // namespace tavrin
