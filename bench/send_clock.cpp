/*
 * Times the steps of a refresh by standing in front of libc's socket calls and the program's own
 * functions, and forwarding to the real ones. Arm clears the results and makes its caller the
 * bench thread; from then until Disarm the hooks record into two shared arrays, marks for moments
 * and spans for summed durations. Hooks tell threads apart by benchThread, by the reader that
 * arp_table_watch registers and by the thread that sent the dump request. At, Reached and Spent
 * read the results back.
 */
#include "bench/send_clock.h"

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "platform/tcpip/tcpip.h"
#include "worker/refresh_worker.h"

#include <dlfcn.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace bench::steps {

namespace {

std::atomic<bool> armed{false};
// Nanoseconds on Clock since its epoch, with 0 meaning not reached.
std::atomic<int64_t> marks[MARK_COUNT];
// Running totals in nanoseconds, summed over repeated calls.
std::atomic<int64_t> spans[SPAN_COUNT];
// The dump thread (the caller of arp_table_watch with a progress), and the thread that
// sent the neighbour dump's request, whose receives are the dump's.
std::atomic<pid_t> readerThread{0};
std::atomic<pid_t> dumpThread{0};
// Thread-local, so a hook learns whether it runs on the thread that called Arm without comparing
// ids.
thread_local bool benchThread = false;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Caches the id per thread, so hooks on frequent calls pay for the system call once.
pid_t OwnThread() {
    thread_local const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    return tid;
}

bool Armed() {
    return armed.load(std::memory_order_relaxed);
}

// Swaps only from 0, so the earliest caller wins even when threads race: First(m, 500) followed by
// First(m, 900) leaves 500.
void First(Mark mark, int64_t at) {
    int64_t none = 0;
    marks[mark].compare_exchange_strong(none, at, std::memory_order_relaxed);
}

// Two calls lasting 300 and 200 ns leave 500 in the span.
void Add(Span span, int64_t since) {
    spans[span].fetch_add(NowNs() - since, std::memory_order_relaxed);
}

bool OnReader() {
    return OwnThread() == readerThread.load(std::memory_order_relaxed);
}

// The request of a neighbour (not proxy) dump, as the back end sends it.
bool IsNeighbourDump(int fd, const void* data, size_t length) {
    // Both headers must fit before they are copied: 16 bytes of nlmsghdr plus 12 of ndmsg, so
    // anything under 28 bytes is rejected.
    if (data == nullptr || length < NLMSG_LENGTH(sizeof(ndmsg))) {
        return false;
    }
    nlmsghdr header;
    ndmsg body;
    // Copied out because the caller's buffer need not be aligned for these structs.
    std::memcpy(&header, data, sizeof header);
    std::memcpy(&body, static_cast<const char*>(data) + NLMSG_HDRLEN, sizeof body);
    // NLM_F_DUMP is made of two bits, so the test compares against the whole mask; one bit alone
    // is not a dump.
    if (header.nlmsg_type != RTM_GETNEIGH || (header.nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP ||
        body.ndm_family != AF_INET || (body.ndm_flags & NTF_PROXY) != 0) {
        return false;
    }
    // The socket check comes last because it costs a system call. It may also set errno, which the
    // sender must not see changed by the measurement.
    const int saved = errno;
    int domain = 0;
    socklen_t size = sizeof domain;
    const bool netlink =
        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_NETLINK;
    errno = saved;
    return netlink;
}

void NoteSend(int fd, const void* data, size_t length, int64_t at) {
    // The cheap tests run first, since this is reached on every send. Once FIRST_SEND is set,
    // later dumps are ignored and cannot take over dumpThread.
    if (!Armed() || benchThread || marks[FIRST_SEND].load(std::memory_order_relaxed) != 0 ||
        !IsNeighbourDump(fd, data, length)) {
        return;
    }
    // Stored before the real send runs, so replies read on this thread are already recognised.
    dumpThread.store(OwnThread(), std::memory_order_relaxed);
    First(FIRST_SEND, at);
}

// Receives are matched by thread, not by socket. With returns at 10, 20 and 30, FIRST_RECV stays
// 10 and LAST_RECV ends at 30.
void NoteReceive() {
    if (!Armed() || OwnThread() != dumpThread.load(std::memory_order_relaxed)) {
        return;
    }
    const int64_t at = NowNs();
    First(FIRST_RECV, at);
    marks[LAST_RECV].store(at, std::memory_order_relaxed);
}

// libc's own function of that name, past this executable's.
template <class F>
F Next(const char* name) {
    // RTLD_NEXT skips this executable's definition; a plain lookup could find the hook itself and
    // recurse without end.
    void* found = dlsym(RTLD_NEXT, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof found);
    // Copies the pointer's bytes rather than casting an object pointer to a function pointer. A
    // failed lookup stays null, which the hooks report as ENOSYS.
    std::memcpy(&f, &found, sizeof f);
    return f;
}

} // namespace

// Call it on the thread that drives the bench. Recording is switched off while the arrays are
// cleared and switched on again last.
void Arm() {
    benchThread = true;
    armed.store(false, std::memory_order_relaxed);
    for (auto& mark : marks) {
        mark.store(0, std::memory_order_relaxed);
    }
    for (auto& span : spans) {
        span.store(0, std::memory_order_relaxed);
    }
    // Until a new dump request is sent, no thread matches 0, so receives are not counted.
    dumpThread.store(0, std::memory_order_relaxed);
    armed.store(true, std::memory_order_seq_cst);
}

// Leaves marks and spans in place for reading.
void Disarm() {
    armed.store(false, std::memory_order_seq_cst);
}

// Does not look at armed itself; the hooks check before calling.
void Note(Mark mark) {
    First(mark, NowNs());
}

// An unreached mark yields the clock's epoch, so ask Reached first.
Clock::time_point At(Mark mark) {
    return Clock::time_point(std::chrono::nanoseconds(marks[mark].load(std::memory_order_relaxed)));
}

bool Reached(Mark mark) {
    return marks[mark].load(std::memory_order_relaxed) != 0;
}

Clock::duration Spent(Span span) {
    return std::chrono::nanoseconds(spans[span].load(std::memory_order_relaxed));
}

} // namespace bench::steps

using namespace bench::steps;

// ---- libc, interposed: the dump's request and its replies ----

extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
    // Looked up once, on the first call.
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
    NoteSend(fd, data, length, NowNs());
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, data, length, flags);
}

extern "C" ssize_t sendto(int fd, const void* data, size_t length, int flags,
                          const struct sockaddr* to, socklen_t toLength) {
    static const auto real =
        Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    NoteSend(fd, data, length, NowNs());
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, data, length, flags, to, toLength);
}

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static const auto real = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    // Only the first buffer is examined, so a request is recognised when both headers lie in it.
    if (message != nullptr && message->msg_iovlen > 0 && message->msg_iov != nullptr) {
        NoteSend(fd, message->msg_iov[0].iov_base, message->msg_iov[0].iov_len, NowNs());
    }
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, message, flags);
}

extern "C" ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    static const auto real = Next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t n = real(fd, message, flags);
    // The caller needs the real call's errno, for example to tell a retry from a failure.
    const int saved = errno;
    NoteReceive();
    errno = saved;
    return n;
}

// ---- The program's steps, wrapped (--wrap in bench/CMakeLists.txt) ----

extern "C" void __real__Z14RequestRefreshm(HWND hwndMain);
// With --wrap the linker sends calls of the mangled name here and resolves the __real_ name to the
// original. The mangled name encodes the parameter types, so changing the signature means changing
// both names and the build option.
extern "C" void __wrap__Z14RequestRefreshm(HWND hwndMain) {
    if (Armed()) {
        Note(REQUEST);
    }
    __real__Z14RequestRefreshm(hwndMain);
    if (Armed()) {
        Note(REQUEST_END);
    }
}

extern "C" BOOL __real__Z11WinSetFocusmm(HWND desktop, HWND hwnd);
extern "C" BOOL __wrap__Z11WinSetFocusmm(HWND desktop, HWND hwnd) {
    if (!Armed() || !benchThread) {
        return __real__Z11WinSetFocusmm(desktop, hwnd);
    }
    const int64_t start = NowNs();
    const BOOL result = __real__Z11WinSetFocusmm(desktop, hwnd);
    Add(FOCUS, start);
    return result;
}

extern "C" BOOL __real__Z15WinEnableWindowmj(HWND hwnd, BOOL enable);
extern "C" BOOL __wrap__Z15WinEnableWindowmj(HWND hwnd, BOOL enable) {
    if (!Armed() || !benchThread) {
        return __real__Z15WinEnableWindowmj(hwnd, enable);
    }
    const int64_t start = NowNs();
    const BOOL result = __real__Z15WinEnableWindowmj(hwnd, enable);
    // One function serves both directions, so the argument picks the total.
    Add(enable != FALSE ? ENABLE : DISABLE, start);
    return result;
}

extern "C" BOOL __real__Z10WinPostMsgmjmm(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
extern "C" BOOL __wrap__Z10WinPostMsgmjmm(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (!Armed() || (msg != WM_COMMAND && msg != CM_REMOVERECORD && msg != WM_REFRESH_DONE)) {
        return __real__Z10WinPostMsgmjmm(hwnd, msg, mp1, mp2);
    }
    const int64_t start = NowNs();
    if (msg == WM_COMMAND && benchThread) {
        First(COMMAND_POSTED, start);
    } else if (msg == WM_REFRESH_DONE && !benchThread) {
        // Marked before the post, because the receiver may act on the message before the post
        // returns.
        First(DONE_POSTED, start);
    }
    const BOOL result = __real__Z10WinPostMsgmjmm(hwnd, msg, mp1, mp2);
    if (msg == CM_REMOVERECORD && !benchThread) {
        // Recorded after the post but with the time from before it, so the mark is the start of
        // the first removal while REMOVE_POST sums them.
        First(REMOVE_POSTED, start);
        Add(REMOVE_POST, start);
    }
    return result;
}

extern "C" APIRET __real__Z15DosPostEventSemm(HEV hev);
extern "C" APIRET __wrap__Z15DosPostEventSemm(HEV hev) {
    if (!Armed()) {
        return __real__Z15DosPostEventSemm(hev);
    }
    const int64_t start = NowNs();
    First(SEM_POSTED, start);
    const APIRET rc = __real__Z15DosPostEventSemm(hev);
    Add(SEM_POST, start);
    return rc;
}

extern "C" APIRET __real__Z15DosWaitEventSemmj(HEV hev, ULONG timeout);
extern "C" APIRET __wrap__Z15DosWaitEventSemmj(HEV hev, ULONG timeout) {
    const APIRET rc = __real__Z15DosWaitEventSemmj(hev, timeout);
    // Checked after the wait, so a wait that began before Arm still counts when it ends
    // afterwards.
    if (Armed() && !benchThread) {
        Note(WORKER_WOKEN);
    }
    return rc;
}

extern "C" void __real__Z16ClearArpSnapshotv();
extern "C" void __wrap__Z16ClearArpSnapshotv() {
    if (Armed()) {
        Note(CLEAR);
    }
    __real__Z16ClearArpSnapshotv();
    if (Armed()) {
        Note(CLEAR_END);
    }
}

extern "C" void __real__Z18FollowerBeforeDumpv();
extern "C" void __wrap__Z18FollowerBeforeDumpv() {
    if (Armed()) {
        Note(FOLLOWER);
    }
    __real__Z18FollowerBeforeDumpv();
    if (Armed()) {
        Note(FOLLOWER_END);
    }
}

extern "C" void
__real__ZN5tcpip15arp_table_watchEPNS_18arp_table_progressE(tcpip::arp_table_progress* progress);
extern "C" void
__wrap__ZN5tcpip15arp_table_watchEPNS_18arp_table_progressE(tcpip::arp_table_progress* progress) {
    if (progress != nullptr && Armed() && !benchThread) {
        // Set before the real call, so that socket and query calls made inside it pass OnReader.
        readerThread.store(OwnThread(), std::memory_order_relaxed);
        Note(READER_WOKEN);
    }
    __real__ZN5tcpip15arp_table_watchEPNS_18arp_table_progressE(progress);
}

extern "C" int __real__ZN5tcpip6socketEiii(int domain, int type, int protocol);
extern "C" int __wrap__ZN5tcpip6socketEiii(int domain, int type, int protocol) {
    // Decided once, so a Disarm during the call cannot leave SOCKET without its SOCKET_END.
    const bool noted = Armed() && OnReader();
    if (noted) {
        Note(SOCKET);
    }
    const int s = __real__ZN5tcpip6socketEiii(domain, type, protocol);
    if (noted) {
        Note(SOCKET_END);
    }
    return s;
}

extern "C" int __real__ZN5tcpip15arp_table_queryEijPviPj(int s, uint32_t what, void* buffer,
                                                         int length, uint32_t* usedAges);
extern "C" int __wrap__ZN5tcpip15arp_table_queryEijPviPj(int s, uint32_t what, void* buffer,
                                                         int length, uint32_t* usedAges) {
    // Repeated queries keep the marks of the first one.
    const bool noted = Armed() && OnReader();
    if (noted) {
        Note(QUERY);
    }
    const int rc = __real__ZN5tcpip15arp_table_queryEijPviPj(s, what, buffer, length, usedAges);
    if (noted) {
        Note(QUERY_END);
    }
    return rc;
}
