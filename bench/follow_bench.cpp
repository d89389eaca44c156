// Following the kernel's table, in a test namespace of 10240 entries (9984 permanent on
// veth0, 256 stale ones that churn, on veth0 and veth2), the window shown offscreen:
//   - idle: the process's CPU time over a spell with the window following, beside the
//     same spell with following off (the "Follow changes" item);
//   - churn at 1000 changes a second on a socket of the bench's own (MAC replaced, new
//     addresses added, the oldest deleted, veth2 taken down and up every 2 s): the
//     program's CPU time (the churning thread's own taken out), the longest event-loop
//     stall seen by a 1 ms timer (in a churn of its own, so that the timer's cost is not
//     in the CPU figure), and the full reads the overruns caused; each beside the same
//     churn with following off, and again with the watch's receive buffer capped as
//     Debian's default net.core.rmem_max caps it (this machine's may allow more);
//   - one change of a row in view (its MAC replaced) from just before the request is sent
//     to the kernel to the end of the first frame flushed that shows it (frame_clock.h);
//   - resident memory across churn that brings new addresses, at its start, end and most;
//   - a Refresh with following on, and one with it off, each paired with the bare dump
//     (bare_dump.h) as refresh_bench pairs them.
// Usage: follow_bench [--smoke]: --smoke runs every part briefly (CI), not for figures.
// Not root: prints SKIP and the reason, and exits 0.
#include "bench/bare_dump.h"
#include "bench/frame_clock.h"
#include "bench/main_window_watch.h"
#include "bench/stats.h"
#include "model/arp_snapshot.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "tests/support/netns.h"
#include "ui/follow_view.h"
#include "ui/main_window.h"
#include "worker/follower.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <malloc.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The batches the window takes, seen on their way (linked with --wrap, bench only): the
// follower's count of full reads rides on each.
std::atomic<uint32_t> fullReadsSeen = 0;
std::atomic<uint64_t> batchesTaken = 0;
extern "C" bool __real__Z19TakeFollowedChangesR11FollowBatch(FollowBatch& batch);
extern "C" bool __wrap__Z19TakeFollowedChangesR11FollowBatch(FollowBatch& batch) {
    const bool taken = __real__Z19TakeFollowedChangesR11FollowBatch(batch);
    if (taken) {
        fullReadsSeen = batch.fullReads;
        ++batchesTaken;
    }
    return taken;
}

// The receive buffer a socket may ask for, as net.core.rmem_max caps it (0: as the
// machine has it): the watch's, reopened under a cap, overruns as on a machine with
// Debian's default of 212992 bytes. Linked with --wrap, bench only.
std::atomic<int> receiveBufferCap = 0;
extern "C" int __real_setsockopt(int fd, int level, int name, const void* value, socklen_t length);
extern "C" int __wrap_setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    const int cap = receiveBufferCap;
    if (cap > 0 && level == SOL_SOCKET && name == SO_RCVBUF && length == sizeof(int) &&
        *static_cast<const int*>(value) > cap) {
        return __real_setsockopt(fd, level, name, &cap, sizeof cap);
    }
    return __real_setsockopt(fd, level, name, value, length);
}

namespace {

using bench::Median;
using bench::Quantile;
using Clock = std::chrono::steady_clock;

constexpr int TABLE_ENTRIES = 10240;
constexpr int CHURN_POOL = 256;
constexpr int PERMANENT_ENTRIES = TABLE_ENTRIES - CHURN_POOL;
constexpr int CHURN_RATE = 1000;
constexpr auto CHURN_TURN = std::chrono::milliseconds(10);
constexpr auto FLAP_EVERY = std::chrono::seconds(2);
constexpr auto FLAP_DOWN_FOR = std::chrono::milliseconds(100);
constexpr int PROBE_INTERVAL_MS = 1;
constexpr int SETTLE_MS = 300;
constexpr int NOTHING_TO_PAINT_MS = 50;
constexpr int WAIT_LIMIT_MS = 60000;
constexpr int LATENCY_LIMIT_MS = 1000;
constexpr double KIB = 1024.0;
constexpr int DEBIAN_RMEM_MAX = 212992;

constexpr double IDLE_TARGET_PERCENT = 0.5;
constexpr double CHURN_TARGET_PERCENT = 10.0;
constexpr double STALL_TARGET_MS = 4.0;
constexpr double LATENCY_MEDIAN_TARGET_MS = 1.0;
constexpr double LATENCY_P99_TARGET_MS = 4.0;
constexpr double REFRESH_RATIO_TARGET = 1.5;

struct Plan {
    int idleMs;
    int churnMs;
    int latencySamples;
    int memoryMs;
    int refreshPairs;
    // After following is turned on it reads the whole table once; what is timed starts
    // this much later.
    int followStartMs;
};
constexpr Plan FULL = {60000, 20000, 1000, 600000, 15, 3000};
constexpr Plan SMOKE = {1000, 1000, 20, 2000, 2, 300};
Plan plan = FULL;
int exitStatus = 0;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long VmRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- The bench's own rtnetlink socket ----

// Each whole message of a datagram of n bytes (NLMSG_OK compares signed with unsigned).
template <class F>
void ForEachMessage(char* buffer, size_t n, F f) {
    size_t at = 0;
    while (at + sizeof(nlmsghdr) <= n) {
        auto* h = reinterpret_cast<nlmsghdr*>(buffer + at);
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > n - at) {
            return;
        }
        if (!f(h)) {
            return;
        }
        at += NLMSG_ALIGN(h->nlmsg_len);
    }
}

class Rtnl {
  public:
    Rtnl() {
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Rtnl() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Rtnl(const Rtnl&) = delete;
    Rtnl& operator=(const Rtnl&) = delete;
    bool Ok() const { return fd_ >= 0; }

    // Queued; Flush sends them. A stale entry with mac, or a delete when mac is null.
    void Neigh(uint32_t address, int ifindex, const uint8_t* mac, uint16_t state = NUD_STALE) {
        const bool set = mac != nullptr;
        Begin(set ? RTM_NEWNEIGH : RTM_DELNEIGH,
              NLM_F_REQUEST | NLM_F_ACK | (set ? NLM_F_CREATE | NLM_F_REPLACE : 0));
        ndmsg ndm{};
        ndm.ndm_family = AF_INET;
        ndm.ndm_ifindex = ifindex;
        ndm.ndm_state = set ? state : 0;
        Append(&ndm, sizeof ndm);
        Attribute(NDA_DST, &address, sizeof address);
        if (set) {
            Attribute(NDA_LLADDR, mac, 6);
        }
    }
    void Link(int ifindex, bool up) {
        Begin(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
        ifinfomsg ifi{};
        ifi.ifi_family = AF_UNSPEC;
        ifi.ifi_index = ifindex;
        ifi.ifi_flags = up ? IFF_UP : 0;
        ifi.ifi_change = IFF_UP;
        Append(&ifi, sizeof ifi);
    }
    // Sends what is queued and reads every ack; the number refused, or -1 when the
    // socket failed.
    int Flush() {
        const uint32_t count = queued_;
        queued_ = 0;
        if (count == 0) {
            return 0;
        }
        const ssize_t sent = send(fd_, queue_.data(), queue_.size(), 0);
        queue_.clear();
        if (sent < 0) {
            return -1;
        }
        int refused = 0;
        for (uint32_t acked = 0; acked < count;) {
            alignas(nlmsghdr) char buffer[8192];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) {
                return -1;
            }
            ForEachMessage(buffer, static_cast<size_t>(n), [&](nlmsghdr* h) {
                if (h->nlmsg_type == NLMSG_ERROR) {
                    refused += static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error != 0;
                    ++acked;
                }
                return true;
            });
        }
        return refused;
    }

  private:
    void Begin(uint16_t type, uint16_t flags) {
        start_ = queue_.size();
        nlmsghdr h{};
        h.nlmsg_type = type;
        h.nlmsg_flags = flags;
        h.nlmsg_seq = ++seq_;
        Append(&h, sizeof h);
        ++queued_;
    }
    void Append(const void* data, size_t size) {
        const size_t at = queue_.size();
        queue_.resize(at + NLMSG_ALIGN(size));
        std::memcpy(queue_.data() + at, data, size);
        reinterpret_cast<nlmsghdr*>(queue_.data() + start_)->nlmsg_len =
            static_cast<uint32_t>(queue_.size() - start_);
    }
    void Attribute(uint16_t type, const void* data, size_t size) {
        rtattr rta{};
        rta.rta_type = type;
        rta.rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
        const size_t at = queue_.size();
        queue_.resize(at + RTA_SPACE(size));
        std::memcpy(queue_.data() + at, &rta, sizeof rta);
        std::memcpy(queue_.data() + at + RTA_LENGTH(0), data, size);
        reinterpret_cast<nlmsghdr*>(queue_.data() + start_)->nlmsg_len =
            static_cast<uint32_t>(queue_.size() - start_);
    }

    int fd_ = -1;
    uint32_t seq_ = 0;
    uint32_t queued_ = 0;
    std::vector<char> queue_;
    size_t start_ = 0;
};

// ---- The churn: a ring of CHURN_POOL stale entries, each of a new address ----

int veth0 = 0;
int veth2 = 0;

struct Live {
    uint32_t address; // network byte order
    int ifindex;
};

class Churn {
  public:
    // The n-th address: 10.2.0.0 onwards, never one of the permanent entries' 10.1.x.y.
    static uint32_t AddressOf(uint32_t n) { return htonl((10u << 24 | 2u << 16) + n); }

    // Fills the ring, before the window opens.
    bool Fill() {
        while (live_.size() < CHURN_POOL) {
            Add();
        }
        return rtnl_.Flush() == 0;
    }

    struct Outcome {
        long changes = 0;
        long refused = 0;
        int flaps = 0;
        double cpuSeconds = 0; // the churning thread's own
        bool socketOk = true;
    };

    // For ms, CHURN_RATE changes a second, on the thread that calls it.
    Outcome Run(int ms) {
        Outcome out;
        const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + std::chrono::milliseconds(ms);
        Clock::time_point next = start;
        Clock::time_point nextFlap = start + FLAP_EVERY;
        constexpr int PER_TURN = CHURN_RATE / 100;
        static_assert(CHURN_TURN == std::chrono::milliseconds(10));
        while (Clock::now() < end) {
            for (int k = 0; k < PER_TURN; ++k) {
                OneChange();
            }
            const int refused = rtnl_.Flush();
            out.socketOk &= refused >= 0;
            out.refused += std::max(refused, 0);
            out.changes += PER_TURN;
            if (Clock::now() >= nextFlap) {
                nextFlap += FLAP_EVERY;
                Flap();
                ++out.flaps;
            }
            next += CHURN_TURN;
            std::this_thread::sleep_until(next);
        }
        out.cpuSeconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        return out;
    }
    uint32_t AddressesUsed() const { return next_; }

  private:
    void Mac(uint8_t (&mac)[6]) {
        mac[0] = 0x02;
        for (int b = 1; b < 6; ++b) {
            mac[b] = static_cast<uint8_t>(random_());
        }
    }
    void Add() {
        uint8_t mac[6];
        Mac(mac);
        // Every eighth on veth2, which flaps.
        const Live entry{AddressOf(next_), next_ % 8 == 0 ? veth2 : veth0};
        ++next_;
        rtnl_.Neigh(entry.address, entry.ifindex, mac);
        live_.push_back(entry);
    }
    // Half replace a MAC, the rest add a new address or delete the oldest, keeping the
    // ring full.
    void OneChange() {
        if (random_() % 2 == 0 && !live_.empty()) {
            uint8_t mac[6];
            Mac(mac);
            const Live& entry = live_[random_() % live_.size()];
            rtnl_.Neigh(entry.address, entry.ifindex, mac);
        } else if (live_.size() < CHURN_POOL) {
            Add();
        } else {
            rtnl_.Neigh(live_.front().address, live_.front().ifindex, nullptr);
            live_.pop_front();
        }
    }
    void Flap() {
        rtnl_.Link(veth2, false);
        rtnl_.Flush();
        // Its entries went with it.
        std::erase_if(live_, [](const Live& e) { return e.ifindex == veth2; });
        std::this_thread::sleep_for(FLAP_DOWN_FOR);
        rtnl_.Link(veth2, true);
        rtnl_.Flush();
    }

    Rtnl rtnl_;
    std::deque<Live> live_;
    uint32_t next_ = 0;
    std::minstd_rand random_{20270104};
};

Churn* churn = nullptr;

// ---- The window ----

bench::FrameClockApp* app = nullptr;
using bench::mainWindow;

QAbstractItemModel* ViewModel() {
    QAbstractItemView* view = bench::MainWindowView();
    return view != nullptr ? view->model() : nullptr;
}

bool SetFollowingTo(bool on) {
    if (FollowingOn() != on) {
        WinSendMsg(mainWindow, WM_COMMAND, MPFROM2SHORT(IDM_FOLLOW, 0),
                   MPFROM2SHORT(CMDSRC_MENU, FALSE));
    }
    if (FollowingOn() != on) {
        std::fprintf(stderr, "the Follow changes item left following %s\n", on ? "off" : "on");
        exitStatus = 1;
        return false;
    }
    RunEvents(on ? plan.followStartMs : SETTLE_MS);
    return true;
}

// The process's CPU time over ms of the event loop, in % of one core.
double IdleCpuPercent(int ms) {
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point start = Clock::now();
    RunEvents(ms);
    const double wall = Ms(Clock::now() - start) / 1000.0;
    return (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / wall * 100.0;
}

struct ChurnFigures {
    double cpuPercent = 0; // the process's, the churning thread's own taken out
    double stallMs = 0;    // the longest gap between two probe ticks (probe runs only)
    long stallsOver = 0;   // gaps over STALL_TARGET_MS
    double stallP999 = 0;
    uint32_t fullReads = 0;
    uint64_t batches = 0;
    Churn::Outcome outcome;
};

// A churn of plan.churnMs on a thread of the bench's, the window's events run meanwhile;
// with probe, a 1 ms timer on the window thread measures the gaps between its ticks.
ChurnFigures RunChurn(bool probe) {
    ChurnFigures f;
    std::vector<double> gaps;
    gaps.reserve(static_cast<size_t>(plan.churnMs) * 2);
    QTimer timer;
    Clock::time_point lastTick{};
    if (probe) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(PROBE_INTERVAL_MS);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            gaps.push_back(Ms(now - lastTick));
            lastTick = now;
        });
    }
    const uint32_t readsBefore = fullReadsSeen;
    const uint64_t batchesBefore = batchesTaken;
    std::atomic<bool> done = false;
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point start = Clock::now();
    lastTick = start;
    if (probe) {
        timer.start();
    }
    std::thread thread([&] {
        f.outcome = churn->Run(plan.churnMs);
        done = true;
    });
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done) {
            loop.quit();
        }
    });
    // The check's own wake-ups are 20 a second, against the churn's 100 turns.
    QTimer::singleShot(plan.churnMs, Qt::PreciseTimer, [&] { check.start(50); });
    loop.exec();
    thread.join();
    // What the last changes brought is applied within this.
    RunEvents(SETTLE_MS);
    timer.stop();
    const double wall = Ms(Clock::now() - start) / 1000.0;
    const double cpuUsed = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu - f.outcome.cpuSeconds;
    f.cpuPercent = cpuUsed / wall * 100.0;
    if (!gaps.empty()) {
        f.stallMs = Quantile(gaps, 1);
        f.stallP999 = Quantile(gaps, 0.999);
        f.stallsOver =
            std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > STALL_TARGET_MS; });
    }
    f.fullReads = fullReadsSeen - readsBefore;
    f.batches = batchesTaken - batchesBefore;
    if (!f.outcome.socketOk || f.outcome.changes == 0) {
        std::fprintf(stderr, "churn: the bench's rtnetlink socket failed\n");
        exitStatus = 1;
    }
    return f;
}

// ---- One change of a row in view to the frame that shows it ----

std::string MacText(const uint8_t* mac) {
    char text[MAC_TEXT_WIDTH];
    std::snprintf(text, sizeof text, "%02x%02x-%02x%02x-%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

std::vector<double> TimeRowChanges(int samples, int& missed) {
    std::vector<double> times;
    QAbstractItemModel* model = ViewModel();
    QAbstractItemView* view = bench::MainWindowView();
    Rtnl rtnl;
    if (model == nullptr || view == nullptr || !rtnl.Ok()) {
        exitStatus = 1;
        return times;
    }
    // The rows wholly in view at the top that hold permanent entries of veth0 (10.1.x.y).
    std::vector<int> rows;
    for (int row = 0; row < model->rowCount() &&
                      view->viewport()->rect().contains(view->visualRect(model->index(row, 1)));
         ++row) {
        if (model->data(model->index(row, 0)).toString().startsWith("10.1.")) {
            rows.push_back(row);
        }
    }
    if (rows.empty()) {
        std::fprintf(stderr, "row changes: no permanent entry's row in view\n");
        exitStatus = 1;
        return times;
    }
    std::minstd_rand random(7);
    for (int i = 0; i < samples; ++i) {
        const int row = rows[static_cast<size_t>(i) % rows.size()];
        const std::string ip = model->data(model->index(row, 0)).toString().toStdString();
        in_addr address{};
        if (inet_pton(AF_INET, ip.c_str(), &address) != 1) {
            std::fprintf(stderr, "row changes: row %d reads %s\n", row, ip.c_str());
            exitStatus = 1;
            return times;
        }
        const uint8_t mac[6] = {0x02,
                                0xfe,
                                static_cast<uint8_t>(i >> 16),
                                static_cast<uint8_t>(i >> 8),
                                static_cast<uint8_t>(i),
                                0x01};
        const QString shown = QString::fromStdString(MacText(mac));
        QEventLoop loop;
        bool seen = false;
        Clock::time_point seenAt{};
        app->onFrame = [&](Clock::time_point at) {
            if (!seen && model->data(model->index(row, 1)).toString().startsWith(shown)) {
                seen = true;
                seenAt = at;
                loop.quit();
            }
        };
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(LATENCY_LIMIT_MS);
        const Clock::time_point start = Clock::now();
        rtnl.Neigh(address.s_addr, veth0, mac, NUD_PERMANENT);
        if (rtnl.Flush() != 0) {
            std::fprintf(stderr, "row changes: the replace of %s was refused\n", ip.c_str());
            exitStatus = 1;
        }
        loop.exec();
        app->onFrame = nullptr;
        if (seen) {
            times.push_back(Ms(seenAt - start));
        } else {
            ++missed;
        }
        // Apart, at no fixed phase to the window's one-second tick.
        RunEvents(5 + static_cast<int>(random() % 20));
    }
    return times;
}

// ---- Refresh, with following on and off, beside the bare dump ----

// RequestRefresh to the first frame after its last row is in and WM_REFRESH_DONE was
// handled (or, with nothing left to paint, the later of the two), as refresh_bench times
// it; -1 when it did not end.
double TimeRefresh(int rows) {
    QAbstractItemModel* model = ViewModel();
    QEventLoop loop;
    bool cleared = false, done = false, rowsIn = false, painted = false;
    Clock::time_point doneAt{}, lastRowAt{}, paintedAt{};
    QTimer settled;
    settled.setSingleShot(true);
    QObject::connect(&settled, &QTimer::timeout, [&] {
        if (!painted) {
            painted = true;
            paintedAt = std::max(doneAt, lastRowAt);
            loop.quit();
        }
    });
    auto checkRows = [&] {
        if (cleared && !rowsIn && model->rowCount() == rows) {
            rowsIn = true;
            lastRowAt = Clock::now();
            if (done) {
                settled.start(NOTHING_TO_PAINT_MS);
            }
        }
    };
    bench::onRefreshDone = [&] {
        done = true;
        doneAt = Clock::now();
        checkRows();
        if (rowsIn && !settled.isActive()) {
            settled.start(NOTHING_TO_PAINT_MS);
        }
    };
    QMetaObject::Connection reset =
        QObject::connect(model, &QAbstractItemModel::modelReset, [&] { cleared = true; });
    QMetaObject::Connection inserted =
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { checkRows(); });
    app->onFrame = [&](Clock::time_point at) {
        if (done && rowsIn && !painted) {
            painted = true;
            paintedAt = at;
            loop.quit();
        }
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(WAIT_LIMIT_MS);
    const Clock::time_point start = Clock::now();
    RequestRefresh(mainWindow);
    loop.exec();
    QObject::disconnect(reset);
    QObject::disconnect(inserted);
    bench::onRefreshDone = nullptr;
    app->onFrame = nullptr;
    if (!painted) {
        std::fprintf(stderr, "refresh of %d rows: not painted (%d rows, %s)\n", rows,
                     model->rowCount(), done ? "done" : "not done");
        exitStatus = 1;
        return -1;
    }
    return Ms(paintedAt - start);
}

double TimeBareDump(int rows) {
    const Clock::time_point start = Clock::now();
    const int count = bare::DumpNeighbours();
    const double ms = Ms(Clock::now() - start);
    if (count != rows) {
        std::fprintf(stderr, "bare dump: %d entries, %d expected\n", count, rows);
        exitStatus = 1;
    }
    return ms;
}

struct RefreshPairs {
    std::vector<double> refresh;
    std::vector<double> dump;
    std::vector<double> ratios;
};

RefreshPairs RunRefreshPairs(int rows) {
    RefreshPairs p;
    TimeRefresh(rows); // one unmeasured, as refresh_bench has
    TimeBareDump(rows);
    for (int i = 0; i < plan.refreshPairs; ++i) {
        double r = 0;
        double d = 0;
        if (i % 2 == 0) {
            r = TimeRefresh(rows);
            d = TimeBareDump(rows);
        } else {
            d = TimeBareDump(rows);
            r = TimeRefresh(rows);
        }
        if (r > 0 && d > 0) {
            p.refresh.push_back(r);
            p.dump.push_back(d);
            p.ratios.push_back(r / d);
        }
    }
    return p;
}

void PrintRefreshPairs(const char* what, const RefreshPairs& p) {
    const double ratio = Median(p.ratios);
    std::printf("refresh of %d entries, %s: %.2f ms, bare dump %.2f ms (medians of %zu pairs); "
                "paired ratio %.2f, quartiles %.2f–%.2f (refresh_bench's target <= %.1f: %s)\n",
                TABLE_ENTRIES, what, Median(p.refresh), Median(p.dump), p.ratios.size(), ratio,
                Quantile(p.ratios, 0.25), Quantile(p.ratios, 0.75), REFRESH_RATIO_TARGET,
                Verdict(ratio <= REFRESH_RATIO_TARGET));
}

void PrintChurn(const char* what, const ChurnFigures& cpu, const ChurnFigures& stall) {
    std::printf("  following %s: CPU %.2f %% of one core; %ld changes (%ld refused), %d flaps; "
                "with the probe: longest stall %.2f ms, 99.9th percentile %.2f ms, %ld gaps over "
                "%.0f ms; %llu batches taken, %u full reads\n",
                what, cpu.cpuPercent, cpu.outcome.changes, cpu.outcome.refused, cpu.outcome.flaps,
                stall.stallMs, stall.stallP999, stall.stallsOver, STALL_TARGET_MS,
                static_cast<unsigned long long>(cpu.batches + stall.batches),
                cpu.fullReads + stall.fullReads);
}

void Script() {
    bench::SettleFirstRefresh([] { return TABLE_ENTRIES; }, SETTLE_MS);
    QAbstractItemModel* model = ViewModel();
    if (model == nullptr || model->rowCount() != TABLE_ENTRIES || !FollowingOn()) {
        std::fprintf(stderr, "the first refresh listed %d rows of %d, following %s\n",
                     model != nullptr ? model->rowCount() : -1, TABLE_ENTRIES,
                     FollowingOn() ? "on" : "off");
        exitStatus = 1;
        WinSendMsg(mainWindow, WM_CLOSE, MPVOID, MPVOID);
        return;
    }
    RunEvents(plan.followStartMs);

    // Refresh, following on then off (the table stands still meanwhile).
    const RefreshPairs refreshOn = RunRefreshPairs(TABLE_ENTRIES);
    SetFollowingTo(false);
    const RefreshPairs refreshOff = RunRefreshPairs(TABLE_ENTRIES);

    // Idle, following off then on.
    const double idleOff = IdleCpuPercent(plan.idleMs);
    SetFollowingTo(true);
    const double idleOn = IdleCpuPercent(plan.idleMs);

    // One change of a row in view at a time.
    int missed = 0;
    const std::vector<double> latency = TimeRowChanges(plan.latencySamples, missed);

    // Churn: CPU, then stalls, each on and off.
    const ChurnFigures cpuOn = RunChurn(false);
    const ChurnFigures stallOn = RunChurn(true);
    SetFollowingTo(false);
    const ChurnFigures cpuOff = RunChurn(false);
    const ChurnFigures stallOff = RunChurn(true);
    // The same churn followed through a watch reopened under Debian's rmem_max.
    receiveBufferCap = DEBIAN_RMEM_MAX;
    SetFollowingTo(true);
    const ChurnFigures cpuCapped = RunChurn(false);
    const ChurnFigures stallCapped = RunChurn(true);
    SetFollowingTo(false);
    receiveBufferCap = 0;
    SetFollowingTo(true);

    // Memory across churn of new addresses.
    const long rssStart = VmRssKib();
    const uint32_t macsStart = RememberedMacs();
    const uint32_t addressesStart = churn->AddressesUsed();
    long rssMax = rssStart;
    Churn::Outcome memoryOutcome;
    std::atomic<bool> memoryDone = false;
    std::thread memoryThread([&] {
        memoryOutcome = churn->Run(plan.memoryMs);
        memoryDone = true;
    });
    while (!memoryDone) {
        RunEvents(std::min(1000, plan.memoryMs / 4));
        rssMax = std::max(rssMax, VmRssKib());
    }
    memoryThread.join();
    RunEvents(SETTLE_MS);
    const long rssEnd = VmRssKib();
    rssMax = std::max(rssMax, rssEnd);
    const uint32_t newAddresses = churn->AddressesUsed() - addressesStart;

    std::printf("\nfollowing the table of %d entries (%s run)\n", TABLE_ENTRIES,
                plan.idleMs == FULL.idleMs ? "full" : "smoke");
    std::printf("idle, %.0f s each: following %.3f %% of one core, not following %.3f %% "
                "(target <= %.1f: %s)\n",
                plan.idleMs / 1000.0, idleOn, idleOff, IDLE_TARGET_PERCENT,
                Verdict(idleOn <= IDLE_TARGET_PERCENT));
    std::printf("churn at %d changes a second, %.0f s a run:\n", CHURN_RATE, plan.churnMs / 1000.0);
    PrintChurn("on", cpuOn, stallOn);
    PrintChurn("off", cpuOff, stallOff);
    PrintChurn("on, the watch's buffer capped at 212992 bytes", cpuCapped, stallCapped);
    std::printf("  following: CPU target <= %.0f %%: %s; stall target none over %.0f ms: %s\n",
                CHURN_TARGET_PERCENT, Verdict(cpuOn.cpuPercent <= CHURN_TARGET_PERCENT),
                STALL_TARGET_MS, Verdict(stallOn.stallsOver == 0));
    std::printf("one change of a row in view to the first frame showing it, %zu samples (%d "
                "missed): median %.3f ms (target <= %.0f: %s), 99th percentile %.3f ms (target "
                "<= %.0f: %s), max %.3f ms\n",
                latency.size(), missed, Median(latency), LATENCY_MEDIAN_TARGET_MS,
                Verdict(!latency.empty() && Median(latency) <= LATENCY_MEDIAN_TARGET_MS),
                Quantile(latency, 0.99), LATENCY_P99_TARGET_MS,
                Verdict(!latency.empty() && Quantile(latency, 0.99) <= LATENCY_P99_TARGET_MS),
                Quantile(latency, 1));
    std::printf("resident (VmRSS) across %.0f s of churn, %u new addresses (%ld changes): start "
                "%ld KiB, end %ld KiB (%+.2f MiB), max %ld KiB; MACs remembered %u -> %u\n",
                plan.memoryMs / 1000.0, newAddresses, memoryOutcome.changes, rssStart, rssEnd,
                (rssEnd - rssStart) / KIB, rssMax, macsStart, RememberedMacs());
    PrintRefreshPairs("following", refreshOn);
    PrintRefreshPairs("not following", refreshOff);
    if (missed > 0) {
        exitStatus = 1;
    }
    std::fflush(stdout);
    WinSendMsg(mainWindow, WM_CLOSE, MPVOID, MPVOID);
}

} // namespace

int main(int argc, char** argv) {
    netns::EnterTestNamespace();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            plan = SMOKE;
        } else {
            std::fprintf(stderr, "usage: %s [--smoke]\n", argv[0]);
            return 2;
        }
    }
    if (!netns::InTestNamespace()) {
        std::printf("SKIP: %s\n", netns::TestNamespaceSkipReason().c_str());
        return 0;
    }
    if (!netns::AddVethPair("veth0", "veth1", "10.0.0.1/8").empty() ||
        !netns::AddVethPair("veth2", "veth3", "198.51.100.1/24").empty()) {
        std::fprintf(stderr, "the namespace's interfaces could not be made\n");
        return 1;
    }
    veth0 = static_cast<int>(if_nametoindex("veth0"));
    veth2 = static_cast<int>(if_nametoindex("veth2"));
    // Before the window: its first refresh lists the whole table.
    Churn ring;
    churn = &ring;
    if (!netns::AddPermanentEntries(0, PERMANENT_ENTRIES) || !ring.Fill() ||
        bare::DumpNeighbours() != TABLE_ENTRIES) {
        std::fprintf(stderr, "the table of %d entries could not be made\n", TABLE_ENTRIES);
        return 1;
    }

    noFollowOption = FALSE;
    bench::FrameClockApp application(argc, argv);
    app = &application;
    QApplication::setFont(pmint::FontFromPresParam(nullptr)); // as WinInitialize sets it
    bench::RunWatchedMainWindow(Script);
    std::quick_exit(exitStatus);
}
