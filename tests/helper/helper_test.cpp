// tavnik-helper as the program starts it, over a socket pair, in a network namespace
// of the test's own: it refuses bad records one by one and goes on, sets and deletes
// on the real table, holds nothing it does not need, and ends with its socket.
#include "helper/sandbox.h"
#include "platform/tcpip/linux/helper_client.h"
#include "platform/tcpip/tcpip.h"
#include "tests/helper/overrun.h"
#include "tests/support/netns_gtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef HELPER_PATH
#error "HELPER_PATH: the built tavnik-helper"
#endif

namespace {

using netns::IpNeighRecord;

constexpr uint32_t PERMANENT = 0x04;

struct Arp {
    uint8_t bytes[HELPER_ARP_LENGTH];
};

Arp Request(const char* address, uint32_t key, uint32_t flags) {
    Arp arp{};
    arp.bytes[1] = 2;
    uint32_t ip = netns::AddressOf(address);
    std::memcpy(arp.bytes + 4, &ip, 4);
    std::memcpy(arp.bytes + HELPER_KEY_OFFSET, &key, 4);
    const uint8_t mac[] = {0x02, 0x00, 0x5e, 0x00, 0x02, 0x07};
    std::memcpy(arp.bytes + 18, mac, 6);
    std::memcpy(arp.bytes + 32, &flags, 4);
    return arp;
}

bool HasNeighbour(const std::string& address, const std::string& device) {
    std::vector<IpNeighRecord> all = netns::ShowNeighbours();
    return std::any_of(all.begin(), all.end(), [&](const IpNeighRecord& n) {
        return n.address == address && n.device == device && n.state == "PERMANENT";
    });
}

// The helper, started as the program starts it, for one test.
class Helper : public netns::TwoLinkNamespace {
  protected:
    void SetUp() override {
        netns::TwoLinkNamespace::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        fd_ = helper_spawn(HELPER_PATH, &pid_);
        ASSERT_GE(fd_, 0) << std::strerror(-fd_);
    }
    void TearDown() override {
        if (fd_ >= 0) {
            close(fd_);
            waitpid(pid_, nullptr, 0);
        }
        netns::TwoLinkNamespace::TearDown();
    }
    // Ends the helper by closing its socket: its exit status, -1 if it did not end.
    int CloseAndWait() {
        close(fd_);
        fd_ = -1;
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        return -1;
    }
    std::string Proc(const char* what) const {
        return "/proc/" + std::to_string(pid_) + "/" + what;
    }
    int fd_ = -1;
    int pid_ = 0;
};

TEST_F(Helper, SetsAndDeletesOnTheTable) {
    Arp arp = Request("192.0.2.7", HELPER_KEY_ONLINK, PERMANENT);
    ASSERT_EQ(helper_exchange(fd_, HELPER_OP_SET, 1, arp.bytes), 0);
    EXPECT_TRUE(HasNeighbour("192.0.2.7", "veth0"));
    ASSERT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, 2, arp.bytes), 0);
    EXPECT_FALSE(HasNeighbour("192.0.2.7", "veth0"));
    // What the kernel says comes back as it is.
    EXPECT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, 3, arp.bytes), -ENXIO);
    Arp offLink = Request("203.0.113.9", HELPER_KEY_ONLINK, PERMANENT);
    EXPECT_EQ(helper_exchange(fd_, HELPER_OP_SET, 4, offLink.bytes), -ENETUNREACH);
}

// Records sent raw, as a hostile or broken peer could: each is answered with an error
// and its sequence number, nothing reaches the table, and the next one is served.
TEST_F(Helper, RefusesEachBadRecordAndGoesOn) {
    struct Bad {
        const char* name;
        std::vector<uint8_t> record;
        int error;
    };
    auto recordOf = [](uint32_t op, uint32_t seq, const Arp& arp) {
        HelperRequestRecord r{};
        r.op = op;
        r.seq = seq;
        std::memcpy(r.arp, arp.bytes, sizeof r.arp);
        const auto* b = reinterpret_cast<const uint8_t*>(&r);
        return std::vector<uint8_t>(b, b + sizeof r);
    };
    const Arp good = Request("192.0.2.7", HELPER_KEY_ONLINK, PERMANENT);
    std::vector<Bad> bad = {
        {"short", recordOf(HELPER_OP_SET, 11, good), EMSGSIZE},
        {"long", recordOf(HELPER_OP_SET, 12, good), EMSGSIZE},
        {"unknown operation", recordOf(9, 13, good), EOPNOTSUPP},
        {"loopback", recordOf(HELPER_OP_SET, 14, Request("127.0.0.9", 0, PERMANENT)), EINVAL},
        {"a flag never sent", recordOf(HELPER_OP_SET, 15, Request("192.0.2.7", 0, 0x44)), EINVAL},
        {"an interface that does not exist",
         recordOf(HELPER_OP_SET, 16, Request("192.0.2.7", 999999, PERMANENT)), ENODEV},
    };
    bad[0].record.resize(20);
    bad[1].record.resize(200, 0xAA);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(send(fd_, b.record.data(), b.record.size(), 0),
                  static_cast<ssize_t>(b.record.size()));
        HelperReplyRecord reply{};
        ASSERT_EQ(recv(fd_, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
        uint32_t seq;
        std::memcpy(&seq, b.record.data() + 4, 4);
        EXPECT_EQ(reply.seq, seq);
        EXPECT_EQ(reply.error, b.error);
    }
    EXPECT_TRUE(netns::ShowNeighbours().empty());
    EXPECT_EQ(helper_exchange(fd_, HELPER_OP_SET, 17, good.bytes), 0);
    EXPECT_TRUE(HasNeighbour("192.0.2.7", "veth0"));
}

// The helper remembers the interfaces it has seen, and the socket library their names:
// after a link changes, a key means what the kernel now says it means, and a request
// that the helper's own check lets through acts on that interface and no other.
TEST_F(Helper, KeysMeanWhatTheKernelNowSays) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> change;
        const char* device; // whose key, taken before the change, the request carries
        const char* address;
        int error;
        const char* lands; // the device the entry must be on; nullptr: on none
        std::vector<std::vector<std::string>> undo;
    };
    const std::vector<Case> cases = {
        {"an interface added since",
         {{"link", "add", "veth4", "type", "veth", "peer", "name", "veth5"},
          {"addr", "add", "203.0.113.1/24", "dev", "veth4"},
          {"link", "set", "veth4", "up"}},
         "veth4",
         "203.0.113.7",
         0,
         "veth4",
         {{"link", "del", "veth4"}}},
        {"an interface renamed",
         {{"link", "set", "veth0", "down"},
          {"link", "set", "veth0", "name", "vethr"},
          {"link", "set", "vethr", "up"}},
         "veth0",
         "192.0.2.7",
         0,
         "vethr",
         {{"link", "set", "vethr", "down"},
          {"link", "set", "vethr", "name", "veth0"},
          {"link", "set", "veth0", "up"}}},
        {"an interface gone, its name taken by a new one",
         {{"link", "del", "veth0"},
          {"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
          {"addr", "add", "192.0.2.1/24", "dev", "veth0"},
          {"link", "set", "veth0", "up"}},
         "veth0",
         "192.0.2.7",
         ENODEV,
         nullptr,
         {}},
    };
    uint32_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the helper and the socket library know of veth0 before the change.
        const uint32_t veth0 = if_nametoindex("veth0");
        ASSERT_NE(veth0, 0U);
        Arp seen = Request("192.0.2.9", veth0, PERMANENT);
        ASSERT_EQ(helper_exchange(fd_, HELPER_OP_SET, ++seq, seen.bytes), 0);
        ASSERT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, ++seq, seen.bytes), 0);

        uint32_t key = std::string(c.device) == "veth0" ? veth0 : 0;
        for (const std::vector<std::string>& step : c.change) {
            ASSERT_EQ(netns::RunIp(step).status, 0) << netns::DescribeIp(step);
        }
        if (key == 0) {
            key = if_nametoindex(c.device);
            ASSERT_NE(key, 0U);
        }
        Arp arp = Request(c.address, key, PERMANENT);
        EXPECT_EQ(helper_exchange(fd_, HELPER_OP_SET, ++seq, arp.bytes), -c.error);
        std::vector<IpNeighRecord> all = netns::ShowNeighbours();
        if (c.lands != nullptr) {
            EXPECT_TRUE(HasNeighbour(c.address, c.lands));
            EXPECT_EQ(all.size(), 1U);
            EXPECT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, ++seq, arp.bytes), 0);
        } else {
            EXPECT_TRUE(all.empty()) << all.front().address << " on " << all.front().device;
        }
        for (const std::vector<std::string>& step : c.undo) {
            ASSERT_EQ(netns::RunIp(step).status, 0) << netns::DescribeIp(step);
        }
    }
}

// The helper started as any member of the group may start it: from a process that has
// blocked and ignored signals, which exec hands on. The other end of the pair, or -1.
int SpawnFrom(const sigset_t& blocked, bool ignoreAll, int* pid) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
        return -1;
    }
    *pid = fork();
    if (*pid == 0) {
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        for (int s = 1; ignoreAll && s < NSIG; ++s) {
            signal(s, SIG_IGN); // SIGKILL, SIGSTOP and glibc's own refuse, as they may
        }
        int null = open("/dev/null", O_RDWR);
        if (dup2(pair[1], HELPER_SOCKET_FD) < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) {
            _exit(127);
        }
        close_range(HELPER_SOCKET_FD + 1, ~0U, 0);
        char* const argv[] = {const_cast<char*>(HELPER_PATH), nullptr};
        char* const envp[] = {nullptr};
        execve(HELPER_PATH, argv, envp);
        _exit(127);
    }
    close(pair[1]);
    if (*pid < 0) {
        close(pair[0]);
        return -1;
    }
    return pair[0];
}

std::string NameOf(uint32_t key) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(key, name) != nullptr ? name : "(gone)";
}

// veth0 and veth2 trade names, each with its addresses: a key names the same interface
// as before, under the other name.
void SwapNames() {
    netns::CheckIpBatch("link set veth0 down\nlink set veth2 down\n"
                        "link set veth0 name vethx\nlink set veth2 name veth0\n"
                        "link set vethx name veth2\nlink set veth0 up\nlink set veth2 up\n");
}

std::string StatusField(const std::string& status, const std::string& name) {
    size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) {
        return "";
    }
    size_t start = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Started with SIGIO (which the helper once waited for) or every signal blocked and
// ignored, the helper takes each rename as it comes: over many swaps of two interfaces'
// names, a set lands on the interface its key names and no other, and the key of an
// interface that went is refused, though a new one took its name.
TEST_F(Helper, KeysHoldWhateverSignalsItWasStartedWith) {
    struct Start {
        const char* name;
        bool blockAll;
        bool ignoreAll;
    };
    const Start starts[] = {{"SIGIO blocked", false, false},
                            {"every signal blocked and ignored", true, true}};
    constexpr int SWAPS = 20; // even: the names end where they began
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        sigset_t blocked;
        sigemptyset(&blocked);
        if (start.blockAll) {
            sigfillset(&blocked);
        }
        sigaddset(&blocked, SIGIO);
        ASSERT_EQ(CloseAndWait(), 0);
        fd_ = SpawnFrom(blocked, start.ignoreAll, &pid_);
        ASSERT_GE(fd_, 0);
        uint32_t seq = 0;
        const uint32_t first = if_nametoindex("veth0");
        const uint32_t second = if_nametoindex("veth2");
        ASSERT_NE(first, 0U);
        ASSERT_NE(second, 0U);
        Arp a = Request("192.0.2.9", first, PERMANENT);
        Arp b = Request("198.51.100.9", second, PERMANENT);
        // Its names are known to it before the first swap.
        ASSERT_EQ(helper_exchange(fd_, HELPER_OP_SET, ++seq, a.bytes), 0);
        ASSERT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, ++seq, a.bytes), 0);
        const std::string status = ReadAll(Proc("status"));
        EXPECT_EQ(StatusField(status, "SigBlk"), "0000000000000000");
        EXPECT_EQ(StatusField(status, "SigIgn"), "0000000000000000");
        int landed = 0;
        for (int i = 0; i < SWAPS; ++i) {
            SwapNames();
            ASSERT_EQ(helper_exchange(fd_, HELPER_OP_SET, ++seq, a.bytes), 0);
            ASSERT_EQ(helper_exchange(fd_, HELPER_OP_SET, ++seq, b.bytes), 0);
            const bool right = HasNeighbour("192.0.2.9", NameOf(first)) &&
                               HasNeighbour("198.51.100.9", NameOf(second));
            EXPECT_TRUE(right) << "swap " << i;
            landed += right ? 1 : 0;
            EXPECT_EQ(netns::ShowNeighbours().size(), 2U) << "swap " << i;
            EXPECT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, ++seq, a.bytes), 0) << "swap " << i;
            EXPECT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, ++seq, b.bytes), 0) << "swap " << i;
        }
        EXPECT_EQ(landed, SWAPS);

        ASSERT_EQ(NameOf(first), "veth0") << "an even number of swaps";
        netns::CheckIp({"link", "del", "veth0"});
        AddPair("veth0", "veth1", "192.0.2.1/24");
        EXPECT_EQ(helper_exchange(fd_, HELPER_OP_SET, ++seq, a.bytes), -ENODEV);
        EXPECT_TRUE(netns::ShowNeighbours().empty());
    }
}

// Stopped while the namespace changes under it, the helper finds on its events' socket
// more than it holds (the kernel drops the rest and says so, ENOBUFS): a request that is
// waiting when it goes on is served on what the kernel says now.
TEST_F(Helper, AnOverrunOfItsEventsForgetsWhatItKnew) {
    const uint32_t first = if_nametoindex("veth0");
    ASSERT_NE(first, 0U);
    Arp a = Request("192.0.2.9", first, PERMANENT);
    ASSERT_EQ(helper_exchange(fd_, HELPER_OP_SET, 1, a.bytes), 0);
    ASSERT_EQ(helper_exchange(fd_, HELPER_OP_DELETE, 2, a.bytes), 0);
    // Its events' socket is the one of its descriptors with groups in /proc/net/netlink.
    std::vector<ino_t> sockets;
    for (int fd = 4; fd < 8; ++fd) {
        struct stat st {};
        if (stat(Proc(("fd/" + std::to_string(fd)).c_str()).c_str(), &st) == 0) {
            sockets.push_back(st.st_ino);
        }
    }
    ASSERT_EQ(kill(pid_, SIGSTOP), 0);
    for (int i = 0; i < 100 && ReadAll(Proc("stat")).find(") T ") == std::string::npos; ++i) {
        usleep(10000);
    }
    SwapNames();
    netns::CheckIpBatch(helper_test::Flood(400));
    long long drops = 0;
    for (ino_t inode : sockets) {
        drops = std::max(drops, helper_test::NetlinkDrops(inode));
    }
    EXPECT_GT(drops, 0) << "its events' socket did not run over";
    // The request waits beside the overrun when the helper goes on.
    HelperRequestRecord record{HELPER_OP_SET, 3, {}};
    std::memcpy(record.arp, a.bytes, sizeof record.arp);
    ASSERT_EQ(send(fd_, &record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
    HelperReplyRecord reply{};
    ASSERT_EQ(recv(fd_, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(NameOf(first), "veth2");
    EXPECT_TRUE(HasNeighbour("192.0.2.9", NameOf(first)));
    EXPECT_EQ(netns::ShowNeighbours().size(), 1U);
    SwapNames();
}

// The deletes of entries planted on veth0 (10.1.x.y, as the benchmarks plant them), each
// by veth0's key, in the table's order.
std::vector<Arp> DeletesOfPlanted(int count) {
    const uint32_t veth0 = if_nametoindex("veth0");
    std::vector<Arp> arps;
    for (int i = 0; i < count; ++i) {
        const std::string address =
            "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        arps.push_back(Request(address.c_str(), veth0, PERMANENT));
    }
    return arps;
}

std::vector<const uint8_t*> PointersTo(const std::vector<Arp>& arps) {
    std::vector<const uint8_t*> pointers;
    for (const Arp& arp : arps) {
        pointers.push_back(arp.bytes);
    }
    return pointers;
}

// A Purge's deletes sent ahead of their answers, windows of them: one the kernel refuses
// (no such entry) and one the helper's own check refuses, each in a window of its own,
// are answered as such at their places, and every other entry goes.
TEST_F(Helper, DeletesSentAheadGoOnPastRefusals) {
    constexpr int PLANTED = 5 * HELPER_IN_FLIGHT;
    ASSERT_TRUE(netns::AddPermanentEntries(0, PLANTED));
    std::vector<Arp> arps = DeletesOfPlanted(PLANTED);
    constexpr size_t MISSING = HELPER_IN_FLIGHT + 3;
    constexpr size_t UNCHECKED = 3 * HELPER_IN_FLIGHT + 9;
    arps.insert(arps.begin() + MISSING, Request("10.2.0.1", if_nametoindex("veth0"), PERMANENT));
    // The key of no interface on an ordinary entry: the request parser's refusal.
    arps.insert(arps.begin() + UNCHECKED, Request("10.1.0.1", HELPER_KEY_NO_DEVICE, PERMANENT));
    std::vector<const uint8_t*> pointers = PointersTo(arps);
    std::vector<int> results(arps.size(), 1);
    ASSERT_EQ(helper_exchange_many(fd_, HELPER_OP_DELETE, 1, pointers.data(),
                                   static_cast<int>(arps.size()), results.data()),
              static_cast<int>(arps.size()));
    for (size_t i = 0; i < arps.size(); ++i) {
        const int expected = i == MISSING ? -ENXIO : i == UNCHECKED ? -EINVAL : 0;
        EXPECT_EQ(results[i], expected) << "request " << i;
    }
    EXPECT_TRUE(netns::ShowNeighbours().empty());
    // It goes on with requests one at a time after the batch.
    Arp arp = Request("192.0.2.7", HELPER_KEY_ONLINK, PERMANENT);
    EXPECT_EQ(
        helper_exchange(fd_, HELPER_OP_SET, static_cast<uint32_t>(arps.size()) + 1, arp.bytes), 0);
}

// A helper killed while it holds a window of requests: each of them, and those not yet
// sent, fails; none is lost, and none of the entries went.
TEST_F(Helper, AHelperKilledMidBatchFailsEveryUnansweredRequest) {
    constexpr int PLANTED = 3 * HELPER_IN_FLIGHT;
    ASSERT_TRUE(netns::AddPermanentEntries(0, PLANTED));
    const std::vector<Arp> arps = DeletesOfPlanted(PLANTED);
    std::vector<const uint8_t*> pointers = PointersTo(arps);
    std::vector<int> results(arps.size(), 1);
    ASSERT_EQ(kill(pid_, SIGSTOP), 0);
    int answered = -1;
    std::thread client([&] {
        answered = helper_exchange_many(fd_, HELPER_OP_DELETE, 1, pointers.data(), PLANTED,
                                        results.data());
    });
    usleep(100000); // the first window sent, the client waiting for its answers
    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    client.join();
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(std::count(results.begin(), results.end(), -EPIPE), PLANTED);
    EXPECT_EQ(netns::ShowNeighbours().size(), static_cast<size_t>(PLANTED));
}

// Permanent and proxy entries, which the kernel never collects, are bounded: with the
// namespace holding 10240 of them, planted by root, the helper adds no more of either
// kind, and goes on with dynamic entries, deletes, and adds again once one went.
TEST_F(Helper, AddsNoPermanentOrProxyEntryBeyondTheBound) {
    constexpr uint32_t PROXY = 0x08;
    constexpr int PLANTED = 10240;
    std::string batch;
    for (int i = 0; i < PLANTED; ++i) {
        // Half of them proxy entries, so that both kinds count.
        const std::string address =
            "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        batch += i % 2 == 0 ? "neigh add " + address +
                                  " lladdr 02:00:00:00:01:01 nud permanent "
                                  "dev veth0\n"
                            : "neigh add proxy " + address + " dev veth0\n";
    }
    netns::CheckIpBatch(batch);
    ASSERT_FALSE(HasFailure());
    struct Step {
        const char* name;
        uint32_t op;
        const char* address;
        uint32_t flags;
        int error;
    };
    const Step steps[] = {
        {"a permanent entry at the bound", HELPER_OP_SET, "192.0.2.20", PERMANENT, -EDQUOT},
        {"a proxy entry at the bound", HELPER_OP_SET, "192.0.2.21", PROXY, -EDQUOT},
        {"a dynamic entry", HELPER_OP_SET, "192.0.2.22", 0, 0},
        {"a delete of a planted one", HELPER_OP_DELETE, "10.1.0.1", PERMANENT, 0},
        {"a permanent entry below the bound", HELPER_OP_SET, "192.0.2.20", PERMANENT, 0},
        {"at the bound again", HELPER_OP_SET, "192.0.2.23", PERMANENT, -EDQUOT},
    };
    uint32_t seq = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const uint32_t key =
            step.op == HELPER_OP_DELETE ? if_nametoindex("veth0") : HELPER_KEY_ONLINK;
        Arp arp = Request(step.address, key, step.flags);
        EXPECT_EQ(helper_exchange(fd_, step.op, seq++, arp.bytes), step.error);
    }
    EXPECT_TRUE(HasNeighbour("192.0.2.20", "veth0"));
    EXPECT_FALSE(HasNeighbour("192.0.2.23", "veth0"));
}

TEST_F(Helper, HoldsOnlyWhatItNeedsAndEndsWithItsSocket) {
    // A descriptor the test holds open without close-on-exec must not reach it.
    int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    int again = 0;
    ASSERT_EQ((again = helper_spawn(HELPER_PATH, &pid_)) >= 0, true);
    close(stray);
    close(fd_);
    waitpid(-1, nullptr, WNOHANG);
    fd_ = again;
    // One round trip: it has dropped what it drops before it serves.
    Arp arp = Request("192.0.2.7", HELPER_KEY_ONLINK, PERMANENT);
    ASSERT_EQ(helper_exchange(fd_, HELPER_OP_SET, 1, arp.bytes), 0);

    std::ifstream file(Proc("status"));
    std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string netAdmin = "0000000000001000"; // bit 12
    EXPECT_EQ(StatusField(status, "CapEff"), netAdmin);
    EXPECT_EQ(StatusField(status, "CapPrm"), netAdmin);
    EXPECT_EQ(StatusField(status, "CapInh"), "0000000000000000");
    EXPECT_EQ(StatusField(status, "CapAmb"), "0000000000000000");
    EXPECT_EQ(StatusField(status, "CapBnd"), netAdmin); // started by root here
    EXPECT_EQ(StatusField(status, "NoNewPrivs"), "1");
    // Its filter (sandbox.cpp) holds while it serves: 2 is a filter of its own.
    EXPECT_EQ(StatusField(status, "Seccomp"), helper_sandbox_filters() ? "2" : "0");

    // 0 and 1 on /dev/null, 2 the test's stderr, 3 its end of the pair, and past that
    // only the sockets it opens itself: the ARP requests' and the link events'.
    std::vector<std::string> fds;
    if (DIR* dir = opendir(Proc("fd").c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                char target[256] = {};
                std::string link = Proc("fd") + "/" + e->d_name;
                readlink(link.c_str(), target, sizeof target - 1);
                std::string what = target;
                fds.push_back(std::string(e->d_name) + " " +
                              (what.rfind("socket:", 0) == 0 ? "socket" : what));
            }
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    char ourStderr[256] = {};
    readlink("/proc/self/fd/2", ourStderr, sizeof ourStderr - 1);
    std::string err = ourStderr;
    EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null",
                                             "2 " + (err.rfind("socket:", 0) == 0 ? "socket" : err),
                                             "3 socket", "4 socket", "5 socket"}));

    std::ifstream environ(Proc("environ"));
    EXPECT_EQ(environ.peek(), std::char_traits<char>::eof()) << "its environment is not empty";

    struct stat ours {};
    struct stat its {};
    ASSERT_EQ(stat("/proc/self/ns/net", &ours), 0);
    ASSERT_EQ(stat(Proc("ns/net").c_str(), &its), 0);
    EXPECT_EQ(ours.st_ino, its.st_ino) << "it is not in the namespace it was started in";

    EXPECT_EQ(CloseAndWait(), 0);
}

// A copy of the built helper in a folder of its own that every user can enter: the build
// tree may lie where another user cannot (a home folder of mode 0700, Debian's default).
class ReachableHelper {
  public:
    ReachableHelper() {
        char dir[] = "/tmp/tavnik-helper-test.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            error_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        dir_ = dir;
        path_ = dir_ + "/tavnik-helper";
        std::ifstream from(HELPER_PATH, std::ios::binary);
        std::ofstream to(path_, std::ios::binary);
        to << from.rdbuf();
        to.close();
        if (!from || !to || chmod(dir, 0755) < 0 || chmod(path_.c_str(), 0755) < 0) {
            error_ = "cannot copy " + std::string(HELPER_PATH) + " to " + path_;
            return;
        }
        struct statvfs fs {};
        noExec_ = statvfs(dir, &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0;
    }
    ~ReachableHelper() {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
        if (!dir_.empty()) {
            rmdir(dir_.c_str());
        }
    }
    ReachableHelper(const ReachableHelper&) = delete;
    ReachableHelper& operator=(const ReachableHelper&) = delete;
    const std::string& Error() const { return error_; }
    bool NoExec() const { return noExec_; }
    const char* Path() const { return path_.c_str(); }

  private:
    std::string dir_;
    std::string path_;
    std::string error_;
    bool noExec_ = false;
};

// Without its capability (not set up, or run by a user of no privilege) the helper
// ends before it answers anything.
TEST_F(Helper, EndsAtOnceWithoutItsCapability) {
    ReachableHelper helper;
    ASSERT_EQ(helper.Error(), "");
    if (helper.NoExec()) {
        GTEST_SKIP() << "/tmp is mounted noexec: nowhere to run the helper as another user";
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) < 0 || setresgid(65534, 65534, 65534) < 0 ||
            setresuid(65534, 65534, 65534) < 0) {
            _exit(10);
        }
        int pid = 0;
        int fd = helper_spawn(helper.Path(), &pid);
        if (fd < 0) {
            _exit(11);
        }
        Arp arp = Request("192.0.2.7", HELPER_KEY_ONLINK, PERMANENT);
        int rc = helper_exchange(fd, HELPER_OP_SET, 1, arp.bytes);
        int status = 0;
        waitpid(pid, &status, 0);
        _exit(rc == -EPIPE && WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop root, 11: no start, 12: it answered";
    EXPECT_TRUE(netns::ShowNeighbours().empty());
}

// The program's own client looks beside its executable: a test binary has no helper
// there, so the first change is refused as one that needs the group, and so is the
// next, without another try.
TEST(HelperClient, RefusesWhenNoHelperIsBesideTheProgram) {
    std::string path = helper_client_path();
    ASSERT_NE(path, "");
    ASSERT_NE(access(path.c_str(), F_OK), 0) << path << " exists";
    Arp arp = Request("192.0.2.7", HELPER_KEY_ONLINK, PERMANENT);
    EXPECT_EQ(helper_client_send(HELPER_OP_SET, arp.bytes), -EACCES);
    EXPECT_EQ(helper_client_send(HELPER_OP_DELETE, arp.bytes), -EACCES);
}

// The socket library's many requests at once, as root (made here) and, in a child of no
// privilege, through the helper (none is beside a test binary: EACCES): every request
// judged here, each one's result at its place, and the text of the first the rule refused
// kept for its index, also when later refusals and failures follow it.
TEST_F(Helper, ManyRequestsAtOnceKeepTheFirstRefusalsText) {
    constexpr uint32_t SIOCSARP = 0x8024691E;
    constexpr uint32_t SIOCDARP = 0x80246920;
    constexpr const char* BROADCAST = "192.0.2.255 is the broadcast address of veth0";
    struct Batch {
        const char* name;
        uint32_t request;
        std::vector<Arp> arps;
        std::vector<int> root;       // each one's errno as root
        std::vector<int> privileged; // those the rule passes fail EACCES without privilege
        int refused;                 // arp_refused_request()
        const char* text;            // arp_refusal_text()
    };
    const uint32_t veth0 = if_nametoindex("veth0");
    const std::vector<Batch> batches = {
        {"sets: a kernel's failure before the rule's refusals",
         SIOCSARP,
         {Request("192.0.2.7", veth0, PERMANENT), Request("203.0.113.9", 0, PERMANENT),
          Request("192.0.2.255", veth0, PERMANENT), Request("127.0.0.5", veth0, PERMANENT),
          Request("192.0.2.8", veth0, PERMANENT)},
         {0, ENETUNREACH, EADDRNOTAVAIL, EADDRNOTAVAIL, 0},
         {EACCES, EACCES, EADDRNOTAVAIL, EADDRNOTAVAIL, EACCES},
         2,
         BROADCAST},
        {"deletes: one missing, one of no interface",
         SIOCDARP,
         {Request("192.0.2.7", veth0, PERMANENT), Request("192.0.2.9", veth0, PERMANENT),
          Request("192.0.2.8", HELPER_KEY_NO_DEVICE, PERMANENT),
          Request("192.0.2.8", veth0, PERMANENT)},
         {0, ENXIO, EINVAL, 0},
         {EACCES, EACCES, EINVAL, EACCES},
         2,
         "only a published entry can be without an interface"},
        {"none refused", SIOCSARP, {Request("192.0.2.7", veth0, PERMANENT)}, {0}, {EACCES}, -1, ""},
    };
    // Each batch after a refusal of its own, which it must not leave behind.
    auto run = [&](const Batch& b, bool root) {
        const int s = tcpip::socket(2, 2, 17);
        Arp stale = Request("127.0.0.9", veth0, PERMANENT);
        tcpip::ioctl(s, SIOCSARP, stale.bytes, static_cast<int>(sizeof stale.bytes));
        std::vector<int> errors(b.arps.size(), -1);
        std::vector<uint8_t> all;
        for (const Arp& arp : b.arps) {
            all.insert(all.end(), arp.bytes, arp.bytes + sizeof arp.bytes);
        }
        const int rc = tcpip::arp_requests(s, b.request, all.data(),
                                           static_cast<int>(b.arps.size()), errors.data());
        tcpip::soclose(s);
        const std::vector<int>& expected = root ? b.root : b.privileged;
        if (rc == 0 && errors == expected && tcpip::arp_refused_request() == b.refused &&
            std::string(tcpip::arp_refusal_text()) == b.text) {
            return true;
        }
        std::string seen;
        for (int e : errors) {
            seen += std::to_string(e) + " ";
        }
        std::fprintf(stderr, "%s: rc %d, errors %s, refused %d, text \"%s\"\n",
                     root ? "root" : "unprivileged", rc, seen.c_str(), tcpip::arp_refused_request(),
                     tcpip::arp_refusal_text());
        return false;
    };
    for (const Batch& b : batches) {
        SCOPED_TRACE(b.name);
        // Each in a child of its own: whether this process holds the privilege is asked
        // once, and a fork inherits the answer.
        for (bool root : {true, false}) {
            SCOPED_TRACE(root ? "as root" : "without privilege");
            // Two entries for the deletes to find.
            netns::CheckIpBatch("neigh replace 192.0.2.7 lladdr 02:00:5e:00:02:07 nud permanent "
                                "dev veth0\nneigh replace 192.0.2.8 lladdr 02:00:5e:00:02:08 nud "
                                "permanent dev veth0\n");
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (!root && (setgroups(0, nullptr) < 0 || setresgid(65534, 65534, 65534) < 0 ||
                              setresuid(65534, 65534, 65534) < 0)) {
                    _exit(10);
                }
                _exit(run(b, root) ? 0 : 12);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop root, 12: another outcome";
        }
        for (const IpNeighRecord& n : netns::ShowNeighbours()) {
            netns::CheckIp({"neigh", "del", n.address, "dev", n.device});
        }
    }
    // The call's own failures, with nothing written (in a child too).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int s = tcpip::socket(2, 2, 17);
        Arp arp = Request("192.0.2.7", veth0, PERMANENT);
        int error = 7;
        const bool failed = tcpip::arp_requests(s, 0x8924, arp.bytes, 1, &error) == -1 &&
                            tcpip::sock_errno() == EINVAL &&
                            tcpip::arp_requests(s, SIOCSARP, arp.bytes, -1, &error) == -1 &&
                            tcpip::sock_errno() == EINVAL &&
                            tcpip::arp_requests(s, SIOCSARP, nullptr, 1, &error) == -1 &&
                            tcpip::sock_errno() == EFAULT &&
                            tcpip::arp_requests(s, SIOCSARP, arp.bytes, 0, nullptr) == 0;
        tcpip::soclose(s);
        const bool closed = tcpip::arp_requests(s, SIOCSARP, arp.bytes, 1, &error) == -1 &&
                            tcpip::sock_errno() == EBADF;
        _exit(failed && closed && error == 7 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(netns::ShowNeighbours().empty());
}

// The back end of a process of no privilege sends its changes to the helper: here none
// is beside the executable, so a set is refused with EACCES and the table is untouched.
TEST_F(Helper, BackEndOfAnUnprivilegedProcessAsksTheHelper) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) < 0 || setresgid(65534, 65534, 65534) < 0 ||
            setresuid(65534, 65534, 65534) < 0) {
            _exit(10);
        }
        // Numbers: the Linux headers here make macros of the socket library's names.
        int s = tcpip::socket(2, 2, 17);
        Arp arp = Request("192.0.2.7", HELPER_KEY_ONLINK, PERMANENT);
        int rc = tcpip::ioctl(s, tcpip::SIOCSARP, arp.bytes, static_cast<int>(sizeof arp.bytes));
        _exit(s >= 0 && rc == -1 && tcpip::sock_errno() == EACCES ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop root, 12: not refused with EACCES";
    EXPECT_TRUE(netns::ShowNeighbours().empty());
}

} // namespace
