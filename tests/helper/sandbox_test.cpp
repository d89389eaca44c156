// The helper's system-call filter, entered by a probe (sandbox_probe.cpp) as the helper
// enters it: what the helper does still works, anything else ends the probe by SIGSYS.
#include "helper/sandbox.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#ifndef PROBE_PATH
#error "PROBE_PATH: the built helper_sandbox_probe"
#endif

namespace {

// The probe's wait status after CALL.
int Probe(const char* call) {
    pid_t child = fork();
    if (child == 0) {
        execl(PROBE_PATH, PROBE_PATH, call, nullptr);
        _exit(127);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

TEST(HelperSandbox, AllowsWhatTheHelperDoesAndKillsTheRest) {
    if (!helper_sandbox_filters()) {
        GTEST_SKIP() << "built with a sanitizer: the helper runs without its filter here";
    }
    struct Case {
        const char* call;
        int exitStatus; // -1: killed by SIGSYS
    };
    const Case cases[] = {
        {"allowed", 0},
        {"error path", 3},
        {"open", -1},
        {"exec", -1},
        {"packet socket", -1},
        {"stream socket", -1},
        {"datagram socket", -1},
        {"local socket", -1},
        {"generic netlink socket", -1},
        {"an ioctl", -1},
        {"executable memory", -1},
        {"socket option", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const int status = Probe(c.call);
        if (c.exitStatus < 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), SIGSYS);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
        }
    }
}

} // namespace
