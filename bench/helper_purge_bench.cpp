// helper_purge_bench PREFIX [PAIRS]: what going through tavnik-helper costs a Purge.
//
// In a network namespace of its own, with 10240 permanent entries on veth0, timed pair
// by pair in the same run:
//   (a) the Purge's requests made as root: one socket, one delete per dump entry,
//       straight to the kernel;
//   (b) the same Purge made by a member of the group tavnik, without privilege, so that
//       the Linux back end sends each delete through the helper installed under
//       PREFIX;
//   (c) 10240 round trips of an empty request (one the helper refuses at once) over
//       that same socket pair.
// The target: (b) <= (a) + (c). Prints the medians and the paired ratio b / (a + c).
// The helper is started before (b) by one empty request, as the program starts it at
// its first change, and its start is shown apart: it is paid once, not per request.
// (b) and (c) go in turns, 256 requests at a time, each turn's order swapped with the
// next, so that both meet the same load on a shared machine, where the time of one
// round trip drifts by half within a second.
// Beside each pair, the floor: the helper's own call (stack_arp_change) in a server of
// no checks, exec or capability (this program forked as root), over the same records:
// its ratio, and the time of one delete back to back and right after a wake-up.
// The unprivileged runs are this program again, copied beside a link to the installed
// helper, so that it finds the helper where an installed tavnik does. Needs root and an
// install made as root (the helper with its group, mode and capability).
#include "bench/stats.h"
#include "model/arp_request.h"
#include "model/arp_snapshot.h"
#include "platform/tcpip/linux/helper_client.h"
#include "platform/tcpip/tcpip.h"
#include "tests/support/netns.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;

constexpr int ENTRIES = 10240;
constexpr int DEFAULT_PAIRS = 5;
constexpr uid_t BENCH_UID = 64150; // an id no account has, as the tests use
// The socket library's numbers (its header's names are macros beside Linux headers).
constexpr int AF_INET_NUMBER = 2;
constexpr int SOCK_DGRAM_NUMBER = 2;
constexpr int UDP_NUMBER = 17;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool FillTable() {
    return netns::AddPermanentEntries(0, ENTRIES);
}

// The socket and the Purge's requests, one delete built from each dump entry: false
// when the table does not hold ENTRIES entries.
bool PurgeRequests(int* s, std::vector<ArpRequest>* requests) {
    static std::vector<uint8_t> table(tcpip::ARP_TABLE_LENGTH);
    std::fill(table.begin(), table.end(), 0);
    *s = tcpip::socket(AF_INET_NUMBER, SOCK_DGRAM_NUMBER, UDP_NUMBER);
    if (*s < 0 || tcpip::os2_ioctl(*s, tcpip::ARP_TABLE_QUERY, table.data(),
                                   static_cast<int>(table.size())) < 0) {
        std::fprintf(stderr, "dump: %s\n", std::strerror(tcpip::sock_errno()));
        return false;
    }
    requests->clear();
    for (int i = 0; i < ENTRIES; ++i) {
        ArpTableEntry entry;
        std::memcpy(&entry, table.data() + static_cast<size_t>(i) * sizeof entry, sizeof entry);
        if (entry.ipAddress == 0) {
            break;
        }
        requests->push_back(RequestFromEntry(entry));
    }
    if (requests->size() != static_cast<size_t>(ENTRIES)) {
        std::fprintf(stderr, "the table holds %zu entries\n", requests->size());
        return false;
    }
    return true;
}

// The deletes of requests [from, to): milliseconds, or -1 when one failed (the table
// must end empty).
double Delete(int s, std::vector<ArpRequest>& requests, size_t from, size_t to) {
    const Clock::time_point start = Clock::now();
    for (size_t i = from; i < to; ++i) {
        if (tcpip::ioctl(s, tcpip::SIOCDARP, &requests[i], sizeof requests[i]) < 0) {
            std::fprintf(stderr, "delete: %s\n", std::strerror(tcpip::sock_errno()));
            return -1;
        }
    }
    return Ms(Clock::now() - start);
}

// count empty round trips: milliseconds, or -1 when one was not refused as such.
double EmptyRoundTrips(int count) {
    const uint8_t empty[HELPER_ARP_LENGTH] = {};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (helper_client_send(0, empty) != -EOPNOTSUPP) {
            std::fprintf(stderr, "the empty request was not refused as such\n");
            return -1;
        }
    }
    return Ms(Clock::now() - start);
}

// (a): milliseconds, or -1.
double Purge() {
    int s = -1;
    std::vector<ArpRequest> requests;
    if (!PurgeRequests(&s, &requests)) {
        return -1;
    }
    const double ms = Delete(s, requests, 0, requests.size());
    tcpip::soclose(s);
    return ms;
}

// (b) and (c), as the unprivileged child: "<start ms> <purge ms> <round trips ms>" on
// stdout.
int RunAsMember() {
    if (!helper_client_needed()) {
        std::fprintf(stderr, "the member's run holds CAP_NET_ADMIN itself\n");
        return 1;
    }
    const double start = EmptyRoundTrips(1);
    int s = -1;
    std::vector<ArpRequest> requests;
    if (start < 0 || !PurgeRequests(&s, &requests)) {
        return 1;
    }
    constexpr size_t TURN = 256;
    double purge = 0;
    double trips = 0;
    for (size_t from = 0; from < requests.size(); from += TURN) {
        const size_t to = std::min(from + TURN, requests.size());
        const bool purgeFirst = from / TURN % 2 == 0;
        const double c1 = purgeFirst ? 0 : EmptyRoundTrips(static_cast<int>(to - from));
        const double b = Delete(s, requests, from, to);
        const double c2 = purgeFirst ? EmptyRoundTrips(static_cast<int>(to - from)) : 0;
        if (b < 0 || c1 < 0 || c2 < 0) {
            return 1;
        }
        purge += b;
        trips += c1 + c2;
    }
    tcpip::soclose(s);
    std::printf("%.3f %.3f %.3f\n", start, purge, trips);
    return 0;
}

// The floor: what the helper's own work costs in a process that is woken for each
// request. A server forked from this process, with no checks and no exec, deletes
// through the call the helper makes (stack_arp_change), turn by turn: 128 deletes
// back to back at one request, 128 deletes at a round trip each, 128 empty requests.
struct Floor {
    double hot = 0;   // milliseconds of the deletes back to back, as the server timed them
    double woken = 0; // of the deletes at a round trip each, as the server timed them
    double purge = 0; // of those round trips, as this process timed them
    double trips = 0; // of the empty round trips
    int count = 0;    // deletes of each kind, and empty requests
};

constexpr uint32_t FLOOR_BACK_TO_BACK = 3; // an operation of the floor's own
constexpr uint32_t FLOOR_PART = 128;

void FLOOR_Serve(int fd, int s, std::vector<ArpRequest>& requests) {
    double times[2] = {0, 0};
    HelperRequestRecord request{};
    while (recv(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        HelperReplyRecord reply{request.seq, EOPNOTSUPP};
        const bool many = request.op == FLOOR_BACK_TO_BACK;
        if ((many || request.op == HELPER_OP_DELETE) && request.seq < requests.size()) {
            const size_t to =
                std::min<size_t>(request.seq + (many ? FLOOR_PART : 1), requests.size());
            reply.error = 0;
            const Clock::time_point start = Clock::now();
            for (size_t i = request.seq; i < to && reply.error == 0; ++i) {
                uint8_t arp[HELPER_ARP_LENGTH];
                static_assert(sizeof requests[i] == sizeof arp);
                std::memcpy(arp, &requests[i], sizeof arp);
                reply.error = -stack_arp_change(s, HELPER_OP_DELETE, arp);
            }
            times[many ? 0 : 1] += Ms(Clock::now() - start);
        }
        send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    }
    send(fd, times, sizeof times, MSG_NOSIGNAL);
}

bool FLOOR_Trip(int fd, uint32_t op, uint32_t seq, int32_t expected) {
    HelperRequestRecord request{};
    request.op = op;
    request.seq = seq;
    HelperReplyRecord reply{};
    return send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request) &&
           recv(fd, &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply) &&
           reply.seq == seq && reply.error == expected;
}

bool MeasureFloor(Floor* floor) {
    int s = -1;
    std::vector<ArpRequest> requests;
    int pair[2];
    if (!FillTable() || !PurgeRequests(&s, &requests) ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
        return false;
    }
    const pid_t server = fork();
    if (server == 0) {
        close(pair[0]);
        FLOOR_Serve(pair[1], s, requests);
        _exit(0);
    }
    close(pair[1]);
    bool ok = server > 0;
    const auto count = static_cast<uint32_t>(requests.size());
    for (uint32_t from = 0; ok && from + 2 * FLOOR_PART <= count; from += 2 * FLOOR_PART) {
        ok = FLOOR_Trip(pair[0], FLOOR_BACK_TO_BACK, from, 0);
        for (int part = 0; part < 2 && ok; ++part) {
            const bool deletes = (part == 0) == (from / (2 * FLOOR_PART) % 2 == 0);
            const Clock::time_point start = Clock::now();
            for (uint32_t i = from + FLOOR_PART; i < from + 2 * FLOOR_PART && ok; ++i) {
                ok = deletes ? FLOOR_Trip(pair[0], HELPER_OP_DELETE, i, 0)
                             : FLOOR_Trip(pair[0], 0, i, EOPNOTSUPP);
            }
            (deletes ? floor->purge : floor->trips) += Ms(Clock::now() - start);
        }
        floor->count += static_cast<int>(FLOOR_PART);
    }
    shutdown(pair[0], SHUT_WR);
    double times[2] = {0, 0};
    ok = recv(pair[0], times, sizeof times, 0) == static_cast<ssize_t>(sizeof times) && ok;
    floor->hot = times[0];
    floor->woken = times[1];
    close(pair[0]);
    tcpip::soclose(s);
    int status = 0;
    return server > 0 && waitpid(server, &status, 0) == server && ok;
}

// This program copied to DIR/bin/, the installed helper linked at DIR/libexec/tavnik/.
bool Layout(const std::string& dir, const std::string& prefix) {
    const std::string bin = dir + "/bin";
    const std::string libexec = dir + "/libexec/tavnik";
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return false;
    }
    const std::string copy = "cp '" + std::string(self) + "' '" + bin + "/helper_purge_bench'";
    return mkdir(bin.c_str(), 0755) == 0 && mkdir((dir + "/libexec").c_str(), 0755) == 0 &&
           mkdir(libexec.c_str(), 0755) == 0 && std::system(copy.c_str()) == 0 &&
           symlink((prefix + "/libexec/tavnik/tavnik-helper").c_str(),
                   (libexec + "/tavnik-helper").c_str()) == 0;
}

// (b) and (c) in a process of the member's: false when it failed.
bool MemberRun(const std::string& program, gid_t group, double* start, double* purge,
               double* trips) {
    int out[2];
    if (pipe(out) < 0) {
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const gid_t groups[] = {group};
        if (setgroups(1, groups) < 0 || setresgid(BENCH_UID, BENCH_UID, BENCH_UID) < 0 ||
            setresuid(BENCH_UID, BENCH_UID, BENCH_UID) < 0) {
            _exit(2);
        }
        execl(program.c_str(), program.c_str(), "--member", static_cast<char*>(nullptr));
        _exit(3);
    }
    close(out[1]);
    char text[128] = {};
    ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text, "%lf %lf %lf", start, purge, trips) == 3;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--member") == 0) {
        return RunAsMember();
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: helper_purge_bench PREFIX [PAIRS]\n");
        return 2;
    }
    const std::string prefix = argv[1];
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : DEFAULT_PAIRS;
    netns::EnterTestNamespace();
    if (!netns::InTestNamespace()) {
        std::printf("SKIP: %s\n", netns::TestNamespaceSkipReason().c_str());
        return 0;
    }
    const group* tavnik = getgrnam("tavnik");
    if (tavnik == nullptr) {
        std::fprintf(stderr, "no group tavnik: install as root first\n");
        return 1;
    }
    char dir[] = "/tmp/tavnik-bench.XXXXXX";
    if (mkdtemp(dir) == nullptr || chmod(dir, 0755) < 0 || !Layout(dir, prefix)) {
        std::fprintf(stderr, "cannot lay out %s\n", dir);
        return 1;
    }
    const std::string program = std::string(dir) + "/bin/helper_purge_bench";
    if (!netns::AddVethPair("veth0", "veth1", "10.0.0.1/8").empty()) {
        return 1;
    }
    std::vector<double> root;
    std::vector<double> helper;
    std::vector<double> trips;
    std::vector<double> starts;
    std::vector<double> ratios;
    std::vector<double> floors;
    std::vector<double> hot;
    std::vector<double> woken;
    bool ok = true;
    for (int i = 0; i < pairs && ok; ++i) {
        double a = 0;
        double b = 0;
        double c = 0;
        double start = 0;
        Floor floor;
        ok = FillTable() && (a = Purge()) >= 0 && FillTable() &&
             MemberRun(program, tavnik->gr_gid, &start, &b, &c) && MeasureFloor(&floor);
        if (ok) {
            root.push_back(a);
            helper.push_back(b);
            trips.push_back(c);
            starts.push_back(start);
            ratios.push_back(b / (a + c));
            std::printf("pair %d: (a) root %.1f ms, (b) through the helper %.1f ms, "
                        "(c) empty round trips %.1f ms, b/(a+c) %.3f; per request "
                        "b-c %.2f us, a %.2f us; the helper's start %.2f ms\n",
                        i + 1, a, b, c, b / (a + c), (b - c) * 1000 / ENTRIES, a * 1000 / ENTRIES,
                        start);
            const double n = floor.count;
            floors.push_back(floor.purge / (floor.hot + floor.trips));
            hot.push_back(floor.hot * 1000 / n);
            woken.push_back(floor.woken * 1000 / n);
            std::printf("        floor, %d of each: deletes back to back %.1f ms, at a round trip "
                        "each %.1f ms, empty round trips %.1f ms, ratio %.3f; one delete "
                        "%.2f us back to back, %.2f us right after a wake-up\n",
                        floor.count, floor.hot, floor.purge, floor.trips, floors.back(), hot.back(),
                        woken.back());
        }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("Purge of %d entries, medians of %d pairs: (a) as root %.1f ms, (b) through "
                "the helper %.1f ms, (c) %d empty round trips %.1f ms; b / (a + c) = %.3f "
                "(target <= 1; pairs %.3f to %.3f); the helper's start %.2f ms apart\n",
                ENTRIES, pairs, Median(root), Median(helper), ENTRIES, Median(trips),
                Median(ratios), ratios.front(), ratios.back(), Median(starts));
    std::printf("The floor, the helper's call in a server of no checks, exec or capability of "
                "its own: ratio %.3f; one delete %.2f us back to back, %.2f us right after a "
                "wake-up\n",
                Median(floors), Median(hot), Median(woken));
    return 0;
}
