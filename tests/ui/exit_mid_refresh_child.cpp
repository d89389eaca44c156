// Linked beside the program's own main() (ui/main.cpp) on the simulated stack: fills
// the table with 10240 entries before main runs, and ends the main window the way and
// at the moment the environment asks, while the refresh worker is still busy.
//
//   TAVNIK_EXIT_WAY  0: the Exit button's command, 1: the frame's Close, 2: a command the
//                    window does not know; posted to the main window
//   TAVNIK_EXIT_AT   0: while the first dump is held, 1: as soon as it is let go,
//                    n > 1: once n entries have been formatted
//
// On the way out it prints "exit pending=<post count> entries=<entryCount>".
#include "model/arp_snapshot.h"
#include "platform/pm/pm.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "worker/refresh_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int TABLE_ENTRIES = 10240;
constexpr auto HOLD_LIMIT = std::chrono::seconds(60);
constexpr auto REASK_INTERVAL = std::chrono::microseconds(200);

int EnvNumber(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : 0;
}

// What each way out sends the main window: the Exit button's command (Ctrl+Q's too), the
// frame's Close, and a command the window does not know, which default processing ends it
// on.
constexpr USHORT UNKNOWN_COMMAND = 999;
struct WayOut {
    ULONG msg;
    MPARAM mp1;
};
constexpr WayOut WAYS_OUT[] = {
    {WM_COMMAND, MPFROM2SHORT(IDB_EXIT, 0)},
    {WM_CLOSE, MPVOID},
    {WM_COMMAND, MPFROM2SHORT(UNKNOWN_COMMAND, 0)},
};
constexpr int WAY_COUNT = sizeof WAYS_OUT / sizeof WAYS_OUT[0];

void Drive() {
    int way = EnvNumber("TAVNIK_EXIT_WAY");
    int at = EnvNumber("TAVNIK_EXIT_AT");
    // The first dump is waiting: the main window has been set up, Qt is running.
    if (!simstack::WaitForHeldDump(HOLD_LIMIT)) {
        std::fprintf(stderr, "the first refresh never reached its dump\n");
        std::abort();
    }
    if (at >= 1) {
        simstack::ReleaseDumps();
    }
    while (at > 1 && entryCount.load() < at) {
        std::this_thread::yield();
    }
    // Posted like the worker's own messages, so that it reaches the window in the
    // middle of them; a handle is looked up under the window system's lock.
    const WayOut& out = WAYS_OUT[way % WAY_COUNT];
    WinPostMsg(WinWindowFromID(HWND_DESKTOP, IDD_MAIN), out.msg, out.mp1, MPVOID);
    // The worker posts far faster than the window thread handles, so it would often be
    // done before the way out is reached; asking again and again keeps it busy until the
    // process ends.
    if (at >= 1) {
        for (;;) {
            DosPostEventSem(hevRefresh);
            std::this_thread::sleep_for(REASK_INTERVAL);
        }
    }
}

void Report() {
    static bool reported = false;
    if (reported) {
        return;
    }
    reported = true;
    ULONG postCount = 0;
    DosQueryEventSem(hevRefresh, &postCount);
    std::printf("exit pending=%u entries=%d\n", static_cast<unsigned>(postCount),
                static_cast<int>(entryCount.load()));
    std::fflush(stdout);
}

struct Setup {
    Setup() {
        std::vector<simstack::Entry> entries;
        for (int i = 0; i < TABLE_ENTRIES; ++i) {
            std::string ip = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            entries.push_back(simstack::MakeEntry(ip.c_str(), "02:00:00:00:00:01"));
        }
        simstack::SetTable(entries);
        simstack::HoldDumps();
        std::at_quick_exit(Report);
        std::atexit(Report);
        std::thread(Drive).detach();
    }
};

const Setup setup;

} // namespace
