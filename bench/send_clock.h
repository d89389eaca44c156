// The way of a refresh from the Refresh button's release to the kernel and back, step by
// step, for refresh_bench. The program's calls on that way are wrapped at link time
// (bench/CMakeLists.txt: --wrap) and the sends and receives interposed (defined here,
// forwarded to libc by dlsym(RTLD_NEXT)), each noting when it ran while the clock is
// armed. Only the benchmark is built with this; the program never is.
#pragma once

#include <chrono>
#include <cstdint>

namespace bench::steps {

using Clock = std::chrono::steady_clock;

// Moments of one refresh, each the first since Arm() unless it says otherwise.
enum Mark : int {
    RELEASE,        // the benchmark, just before it hands the button's release to Qt
    COMMAND_POSTED, // the button's WM_COMMAND posted (window thread)
    REQUEST,        // RequestRefresh entered
    REQUEST_END,    // RequestRefresh returned
    SEM_POSTED,     // DosPostEventSem entered
    WORKER_WOKEN,   // the worker's DosWaitEventSem returned
    REMOVE_POSTED,  // the worker's remove-all of the rows posted (WinPostMsg entered)
    CLEAR,          // ClearArpSnapshot entered
    CLEAR_END,      // and returned
    FOLLOWER,       // FollowerBeforeDump entered
    FOLLOWER_END,   // and returned
    READER_WOKEN,   // the dump thread's arp_table_watch(progress), its first call after waking
    SOCKET,         // tcpip::socket entered on the dump thread
    SOCKET_END,     // and returned
    QUERY,          // arp_table_query entered on the dump thread
    FIRST_SEND,     // the neighbour dump's request: send entered, on a thread not the bench's
    FIRST_RECV,     // that thread's first receive returned
    LAST_RECV,      // its last receive returned (the last one so far)
    QUERY_END,      // arp_table_query returned on the dump thread
    DONE_POSTED,    // WM_REFRESH_DONE posted by the worker (WinPostMsg entered)
    MARK_COUNT
};

// Time spent inside calls since Arm(), summed.
enum Span : int {
    FOCUS,       // WinSetFocus on the window thread
    DISABLE,     // WinEnableWindow(FALSE) on the window thread
    ENABLE,      // WinEnableWindow(TRUE) on the window thread
    SEM_POST,    // DosPostEventSem
    REMOVE_POST, // the worker's WinPostMsg of the remove-all
    SPAN_COUNT
};

// Window thread (the benchmark's): forgets every mark and span and starts noting them;
// the calling thread is the benchmark's from now on, whose sends are never the dump's.
void Arm();
// Stops noting; the marks stay readable.
void Disarm();
// The benchmark's own marks (RELEASE): now, if not yet noted.
void Note(Mark mark);
// The time of a mark, or a default time point when it was not reached.
Clock::time_point At(Mark mark);
bool Reached(Mark mark);
Clock::duration Spent(Span span);

} // namespace bench::steps
