// helper_purge_bench PREFIX [PAIRS]: what going through tavnik-helper costs a Purge.
//
// In a network namespace of its own, with 10240 permanent entries on veth0, timed pair
// by pair in the same run:
//   (a) the Purge as root: one socket, the deletes of every dump entry in one
//       arp_requests call, straight to the kernel;
//   (a') the bare in-process delete loop as root: one ioctl per entry, as the Purge
//       made its deletes before arp_requests (41.6 ms at 10240 in the last README run);
//   (b) the same Purge made by a member of the group tavnik, without privilege, so that
//       the Linux back end sends the deletes through the helper installed under PREFIX,
//       ahead of their answers;
//   (c) 10240 empty requests (ones the helper refuses at once), sent ahead the same way.
// (a) and (a') alternate which goes first. The target: (b) <= 1.5 x (a'). The helper is
// started before (b) by one empty request, as the program starts it at its first
// change, and its start is shown apart: it is paid once, not per request.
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

// The deletes as ioctls, one by one: milliseconds, or -1 when one failed (the table
// must end empty).
double DeleteOneByOne(int s, std::vector<ArpRequest>& requests) {
    const Clock::time_point start = Clock::now();
    for (ArpRequest& request : requests) {
        if (tcpip::ioctl(s, tcpip::SIOCDARP, &request, sizeof request) < 0) {
            std::fprintf(stderr, "delete: %s\n", std::strerror(tcpip::sock_errno()));
            return -1;
        }
    }
    return Ms(Clock::now() - start);
}

// The deletes in one arp_requests call, as Purge makes them: milliseconds, or -1 when
// one failed.
double DeleteAtOnce(int s, std::vector<ArpRequest>& requests) {
    std::vector<int> errors(requests.size(), -1);
    const Clock::time_point start = Clock::now();
    const int rc = tcpip::arp_requests(s, tcpip::SIOCDARP, requests.data(),
                                       static_cast<int>(requests.size()), errors.data());
    const double ms = Ms(Clock::now() - start);
    for (int error : errors) {
        if (rc < 0 || error != 0) {
            std::fprintf(stderr, "delete: %s\n",
                         std::strerror(rc < 0 ? tcpip::sock_errno() : error));
            return -1;
        }
    }
    return ms;
}

// count empty requests sent ahead: milliseconds, or -1 when one was not refused as such.
double EmptyRequests(int count) {
    const uint8_t empty[HELPER_ARP_LENGTH] = {};
    std::vector<const uint8_t*> arps(static_cast<size_t>(count), empty);
    std::vector<int> results(static_cast<size_t>(count), 0);
    const Clock::time_point start = Clock::now();
    helper_client_send_many(0, arps.data(), count, results.data());
    const double ms = Ms(Clock::now() - start);
    for (int rc : results) {
        if (rc != -EOPNOTSUPP) {
            std::fprintf(stderr, "the empty request was not refused as such\n");
            return -1;
        }
    }
    return ms;
}

// (a) or (a'): milliseconds, or -1.
double Purge(bool atOnce) {
    int s = -1;
    std::vector<ArpRequest> requests;
    if (!PurgeRequests(&s, &requests)) {
        return -1;
    }
    const double ms = atOnce ? DeleteAtOnce(s, requests) : DeleteOneByOne(s, requests);
    tcpip::soclose(s);
    return ms;
}

// (b) and (c), as the unprivileged child: "<start ms> <purge ms> <empty ms>" on stdout.
int RunAsMember() {
    if (!helper_client_needed()) {
        std::fprintf(stderr, "the member's run holds CAP_NET_ADMIN itself\n");
        return 1;
    }
    const double start = EmptyRequests(1);
    int s = -1;
    std::vector<ArpRequest> requests;
    if (start < 0 || !PurgeRequests(&s, &requests)) {
        return 1;
    }
    const double purge = DeleteAtOnce(s, requests);
    tcpip::soclose(s);
    const double empty = EmptyRequests(ENTRIES);
    if (purge < 0 || empty < 0) {
        return 1;
    }
    std::printf("%.3f %.3f %.3f\n", start, purge, empty);
    return 0;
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
    std::vector<double> loop;
    std::vector<double> helper;
    std::vector<double> empty;
    std::vector<double> starts;
    std::vector<double> ratios;
    bool ok = true;
    for (int i = 0; i < pairs && ok; ++i) {
        double a = 0;
        double bare = 0;
        double b = 0;
        double c = 0;
        double start = 0;
        const bool atOnceFirst = i % 2 == 0;
        ok = FillTable() && (atOnceFirst ? (a = Purge(true)) : (bare = Purge(false))) >= 0 &&
             FillTable() && (atOnceFirst ? (bare = Purge(false)) : (a = Purge(true))) >= 0 &&
             FillTable() && MemberRun(program, tavnik->gr_gid, &start, &b, &c);
        if (ok) {
            root.push_back(a);
            loop.push_back(bare);
            helper.push_back(b);
            empty.push_back(c);
            starts.push_back(start);
            ratios.push_back(b / a);
            std::printf("pair %d: (a) Purge as root %.1f ms, (a') ioctl loop as root %.1f ms, "
                        "(b) Purge through the helper %.1f ms, (c) %d empty requests %.1f ms; "
                        "b/a %.3f, b/a' %.3f; the helper's start %.2f ms\n",
                        i + 1, a, bare, b, ENTRIES, c, b / a, b / bare, start);
        }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("Purge of %d entries, medians of %d pairs: (a) as root %.1f ms, (a') the bare "
                "ioctl loop as root %.1f ms, (b) through the helper %.1f ms, (c) %d empty "
                "requests %.1f ms; b / a = %.3f (pairs %.3f to %.3f), b / a' = %.3f, "
                "b / 41.6 ms = %.3f (target <= 1.5); the helper's start %.2f ms apart\n",
                ENTRIES, pairs, Median(root), Median(loop), Median(helper), ENTRIES, Median(empty),
                Median(ratios), ratios.front(), ratios.back(), Median(helper) / Median(loop),
                Median(helper) / 41.6, Median(starts));
    return 0;
}
