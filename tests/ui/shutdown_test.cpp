// The program ended in the middle of a refresh of 10240 entries, by each of its three
// ways out and at several moments of the worker's work, many times over: every run
// must end by itself with status 0 and no sanitizer report.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int RUNS = 50;
constexpr int RUN_LIMIT_MS = 60000;

struct Outcome {
    int status = -1; // exit status, or -1 when killed or not run
    std::string output;
    std::string errors;
};

// Reads both pipes until the child closes them or the limit passes.
Outcome RunChild(int way, int at) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // With position 0, rfind matches only at the start of the entry, so inherited settings
        // with this prefix are dropped and the child finds just the two pushed below.
        if (entry.rfind("TAVNIK_EXIT_", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("TAVNIK_EXIT_WAY=" + std::to_string(way));
    env.push_back("TAVNIK_EXIT_AT=" + std::to_string(at));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    // envp points into the strings of env, so env must neither change nor go away before
    // posix_spawn has returned.
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char path[] = EXIT_CHILD_PATH;
    char* argv[] = {path, nullptr};

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends: while it held them, the reads below would never
    // see end of file and each run would last until the limit.
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        outcome.errors = "posix_spawn failed";
        return outcome;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // One deadline serves the whole loop, so output that keeps coming cannot extend it. What
        // was read before the kill stays in the outcome.
        if (left <= 0) {
            kill(pid, SIGKILL);
            outcome.errors += "\n(killed: the program did not end)";
            break;
        }
        // A timeout (0) or an interrupted wait (-1) goes back to the top, where the deadline
        // decides.
        if (poll(fds, 2, static_cast<int>(left)) <= 0) {
            continue;
        }
        for (pollfd& p : fds) {
            // A finished pipe has fd -1, which poll skips. POLLHUP counts too, because a closed
            // pipe with nothing left to read may report only that, and the read returning 0 is
            // what ends it.
            if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
            } else {
                (p.fd == out[0] ? outcome.output : outcome.errors).append(buffer, n);
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal, the kill above included, has no exit status and gives -1, which
    // fails the test's check for 0.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(Shutdown, EndingMidRefreshEndsTheProcessCleanlyEveryTime) {
    const int moments[] = {0, 1, 2, 500, 5000};
    int pending = 0;
    for (int run = 0; run < RUNS; ++run) {
        // The way changes with each run and the moment after every third, giving 15 pairs: run 7
        // has way 1 and moments[2], which is 2. Fifty runs cover each pair at least three times.
        int way = run % 3;
        int at = moments[(run / 3) % 5];
        Outcome o = RunChild(way, at);
        SCOPED_TRACE("run " + std::to_string(run) + " way " + std::to_string(way) + " at " +
                     std::to_string(at));
        EXPECT_EQ(o.status, 0) << o.errors;
        EXPECT_EQ(o.errors.find("Sanitizer"), std::string::npos) << o.errors;
        // UBSan by default prints its report and lets the program go on, so status 0 alone would
        // not rule one out.
        EXPECT_EQ(o.errors.find("runtime error"), std::string::npos) << o.errors;
        EXPECT_NE(o.output.find("exit pending="), std::string::npos) << o.output;
        if (o.output.find("exit pending=0 ") == std::string::npos) {
            ++pending;
        }
    }
    // The point is to leave while the worker works: most runs must have done so.
    EXPECT_GE(pending, RUNS / 2);
}

} // namespace
