// The program as ui/main.cpp starts it, its command line read first, up to its first
// frame: prints the CLOCK_MONOTONIC time of that frame in nanoseconds and ends. The one
// difference is the application object, the benchmarks' own (frame_clock.h), made
// before WinInitialize, which then takes it as it is; the program's default font is set
// as WinInitialize sets it.
#include "bench/frame_clock.h"
#include "platform/pm/command_line.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "ui/main_window.h"
#include "ui/program.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (!PmSetCommandLine(argc, argv, PROGRAM_COMMAND_LINE)) {
        return 1;
    }
    bench::FrameClockApp app(argc, argv);
    QApplication::setFont(pmint::FontFromPresParam(nullptr));
    app.onFrame = [](bench::FrameClockApp::Clock::time_point) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        _exit(0); // the worker may be in its first refresh
    };
    HAB hab = WinInitialize(0);
    if (hab == NULLHANDLE) {
        return 1;
    }
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, 0, IDD_MAIN, nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 1; // closed before its first frame
}
