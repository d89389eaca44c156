// The yardstick of the program's start: a Qt "hello world" window. Prints the
// CLOCK_MONOTONIC time of its first frame in nanoseconds and ends; refresh_bench starts
// it beside startup_program and compares the two, each from its own exec.
#include "bench/frame_clock.h"

#include <QLabel>

#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    bench::FrameClockApp app(argc, argv);
    app.onFrame = [](bench::FrameClockApp::Clock::time_point) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        _exit(0);
    };
    QLabel hello(QStringLiteral("Hello, world"));
    hello.show();
    return app.exec();
}
