// The main window following the kernel's table through churn.
//
// In a namespace of the test's own (veth0 192.0.2.1/24, veth2 198.51.100.1/24, veth4
// 10.0.0.1/8), a thread makes changes for about 15 s on an rtnetlink socket of its own:
// adds and replaces with another MAC in every state a dump lists or leaves out, valid
// entries made FAILED, deletes, proxy adds and deletes, bursts that outrun the window's
// watch, and veth2 taken down and up (which flushes its entries, its proxies without a
// word), ending with a burst. Once it stops and the window has had time to read the
// proxies again, every row (address, MAC, flags, interface) must be the kernel's entry,
// read on a socket of the test's own, and no other.
#include "model/arp_snapshot.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "tests/support/main_window_harness.h"
#include "tests/support/netns_gtest.h"
#include "ui/details_view.h"
#include "ui/follow_view.h"
#include "worker/follower.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dlgtest::EndsWith;
using dlgtest::MainWindow;
using Clock = std::chrono::steady_clock;

constexpr auto CHURN_TIME = 15s;
// Ordinary changes a second outside the bursts; a burst is sent as fast as acks come.
constexpr int STEADY_RATE = 600;
constexpr int BURST_CHANGES = 4000;
constexpr int BURST_DATAGRAM = 2000;
constexpr auto BURST_EVERY = 5s;
constexpr auto FLAP_EVERY = 3s;
constexpr auto FLAP_DOWN_FOR = 200ms;
// No PROBE this close to the end: its probes run out into FAILED on the kernel's timer.
constexpr auto NO_PROBE_BEFORE_END = 5s;
// Announcements take the window well under this; proxies wait for their timer.
constexpr auto ORDINARY_SETTLE = 100ms;
constexpr auto PROXY_SETTLE = std::chrono::milliseconds(PROXY_READ_TICKS * FOLLOW_TICK_MS) + 500ms;
constexpr int COMPARE_ATTEMPTS = 5;
constexpr unsigned SEED = 20270104;
// The kernel's NUD_VALID, which its uapi headers leave out.
constexpr uint16_t NUD_VALID_STATES =
    NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

// ---- The test's own rtnetlink socket ----

struct KernelRow {
    std::string address;
    std::string mac; // as the list writes it: "0200-0000-0001"
    bool completed;
    bool permanent;
    bool published;
    std::string interface;
    auto operator<=>(const KernelRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KernelRow& r) {
    return out << r.address << " " << r.mac << " " << (r.completed ? "C" : "-")
               << (r.permanent ? "P" : "-") << (r.published ? "U" : "-") << " " << r.interface;
}

std::string MacText(const uint8_t* mac) {
    char text[MAC_TEXT_WIDTH];
    std::snprintf(text, sizeof text, "%02x%02x-%02x%02x-%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

std::string InterfaceName(int index) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(static_cast<unsigned>(index), name) != nullptr ? name : "";
}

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
        // Room for the acks of a whole burst, sent in one datagram (root may exceed rmem_max).
        const int room = 16 << 20;
        if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                         setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)) {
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

    // Queues a neighbour request; Flush sends what is queued.
    void Neigh(uint16_t type, uint32_t address, int ifindex, uint16_t state, bool proxy,
               const uint8_t* mac) {
        const uint16_t flags =
            NLM_F_REQUEST | NLM_F_ACK | (type == RTM_NEWNEIGH ? NLM_F_CREATE | NLM_F_REPLACE : 0);
        nlmsghdr* h = Begin(type, flags);
        auto* ndm = Append<ndmsg>(h);
        ndm->ndm_family = AF_INET;
        ndm->ndm_ifindex = ifindex;
        ndm->ndm_state = proxy ? NUD_NONE : state;
        ndm->ndm_flags = proxy ? NTF_PROXY : 0;
        Attribute(h, NDA_DST, &address, sizeof address);
        if (mac != nullptr && !proxy && type == RTM_NEWNEIGH) {
            Attribute(h, NDA_LLADDR, mac, 6);
        }
    }
    void Link(int ifindex, bool up) {
        nlmsghdr* h = Begin(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
        auto* ifi = Append<ifinfomsg>(h);
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = ifindex;
        ifi->ifi_flags = up ? IFF_UP : 0;
        ifi->ifi_change = IFF_UP;
    }
    // Sends the queued requests and reads their acks; each errno is counted (0: done).
    bool Flush(std::map<int, int>& outcomes) {
        const uint32_t first = sentUpTo_ + 1;
        const uint32_t last = seq_;
        sentUpTo_ = seq_;
        if (queue_.empty()) {
            return true;
        }
        const ssize_t sent = send(fd_, queue_.data(), queue_.size(), 0);
        queue_.clear();
        if (sent < 0) {
            return false;
        }
        uint32_t acked = 0;
        while (acked < last - first + 1) {
            alignas(nlmsghdr) char buffer[16384];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) {
                return false;
            }
            ForEachMessage(buffer, static_cast<size_t>(n), [&](nlmsghdr* h) {
                if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_seq >= first && h->nlmsg_seq <= last) {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    ++outcomes[-error->error];
                    ++acked;
                }
                return true;
            });
        }
        return true;
    }

    // The IPv4 neighbour entries a dump lists (none of only NOARP or no state), then the
    // proxy entries; empty with ok false when the kernel's answer could not be read.
    std::vector<KernelRow> Table(bool& ok) {
        std::vector<KernelRow> rows;
        ok = Dump(false, rows) && Dump(true, rows);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

  private:
    nlmsghdr* Begin(uint16_t type, uint16_t flags) {
        start_ = queue_.size();
        queue_.resize(start_ + NLMSG_HDRLEN);
        nlmsghdr* h = Header();
        h->nlmsg_len = NLMSG_HDRLEN;
        h->nlmsg_type = type;
        h->nlmsg_flags = flags;
        h->nlmsg_seq = ++seq_;
        return h;
    }
    nlmsghdr* Header() { return reinterpret_cast<nlmsghdr*>(queue_.data() + start_); }
    template <class T>
    T* Append(nlmsghdr*) {
        const size_t at = queue_.size();
        queue_.resize(at + NLMSG_ALIGN(sizeof(T)));
        Header()->nlmsg_len = static_cast<uint32_t>(queue_.size() - start_);
        return reinterpret_cast<T*>(queue_.data() + at);
    }
    void Attribute(nlmsghdr*, uint16_t type, const void* data, size_t size) {
        const size_t at = queue_.size();
        queue_.resize(at + RTA_SPACE(size));
        auto* rta = reinterpret_cast<rtattr*>(queue_.data() + at);
        rta->rta_type = type;
        rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(rta), data, size);
        Header()->nlmsg_len = static_cast<uint32_t>(queue_.size() - start_);
    }

    // One dump, read again from the start when the kernel says it was interrupted.
    bool Dump(bool proxies, std::vector<KernelRow>& rows) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::vector<KernelRow> read;
            bool interrupted = false;
            nlmsghdr* h = Begin(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP);
            auto* ndm = Append<ndmsg>(h);
            ndm->ndm_family = AF_INET;
            ndm->ndm_flags = proxies ? NTF_PROXY : 0;
            const uint32_t seq = seq_;
            sentUpTo_ = seq_;
            const ssize_t sent = send(fd_, queue_.data(), queue_.size(), 0);
            queue_.clear();
            if (sent < 0) {
                return false;
            }
            bool done = false;
            while (!done) {
                alignas(nlmsghdr) char buffer[65536];
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n < 0) {
                    return false;
                }
                bool failed = false;
                ForEachMessage(buffer, static_cast<size_t>(n), [&](nlmsghdr* m) {
                    if (m->nlmsg_seq != seq) {
                        return true;
                    }
                    interrupted |= (m->nlmsg_flags & NLM_F_DUMP_INTR) != 0;
                    if (m->nlmsg_type == NLMSG_DONE) {
                        done = true;
                        return false;
                    }
                    if (m->nlmsg_type == NLMSG_ERROR) {
                        failed = true;
                        return false;
                    }
                    if (m->nlmsg_type == RTM_NEWNEIGH) {
                        Decode(m, read);
                    }
                    return true;
                });
                if (failed) {
                    return false;
                }
            }
            if (!interrupted) {
                rows.insert(rows.end(), read.begin(), read.end());
                return true;
            }
        }
        return false;
    }
    static void Decode(nlmsghdr* m, std::vector<KernelRow>& rows) {
        if (m->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
            return;
        }
        const auto* ndm = static_cast<const ndmsg*>(NLMSG_DATA(m));
        if (ndm->ndm_family != AF_INET) {
            return;
        }
        const bool proxy = (ndm->ndm_flags & NTF_PROXY) != 0;
        if (!proxy && (ndm->ndm_state & ~NUD_NOARP) == 0) {
            return;
        }
        uint32_t address = 0;
        uint8_t mac[6] = {};
        int length = static_cast<int>(NLMSG_PAYLOAD(m, sizeof(ndmsg)));
        for (auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(NLMSG_DATA(m)) +
                                                   NLMSG_ALIGN(sizeof(ndmsg)));
             RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
            if (rta->rta_type == NDA_DST && RTA_PAYLOAD(rta) == sizeof address) {
                std::memcpy(&address, RTA_DATA(rta), sizeof address);
            } else if (rta->rta_type == NDA_LLADDR && RTA_PAYLOAD(rta) == sizeof mac && !proxy) {
                std::memcpy(mac, RTA_DATA(rta), sizeof mac);
            }
        }
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address, text, sizeof text);
        KernelRow row{text,
                      MacText(mac),
                      !proxy && (ndm->ndm_state & NUD_VALID_STATES) != 0,
                      proxy || (ndm->ndm_state & NUD_PERMANENT) != 0,
                      proxy,
                      InterfaceName(ndm->ndm_ifindex)};
        rows.push_back(row);
    }

    int fd_ = -1;
    uint32_t seq_ = 0;
    uint32_t sentUpTo_ = 0;
    std::vector<char> queue_;
    size_t start_ = 0;
};

// ---- The rows as the list shows them ----

std::vector<KernelRow> ListedRows(const MainWindow& w) {
    std::vector<KernelRow> rows;
    const HWND list = WinWindowFromID(w.hwnd(), IDC_CONTAINER);
    auto* record = static_cast<EntryRecord*>(PVOIDFROMMR(
        WinSendMsg(list, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
    while (record != nullptr) {
        // A live row's MAC may carry a mark after it ("0200-0000-0001 !").
        std::string mac(record->macText);
        mac.resize(std::min(mac.size(), MAC_TEXT_WIDTH - 1));
        rows.push_back({record->ipText, mac, std::strcmp(record->completedMark, "Y") == 0,
                        std::strcmp(record->permanentMark, "Y") == 0,
                        std::strcmp(record->publicMark, "Y") == 0, record->interfaceText});
        record = static_cast<EntryRecord*>(PVOIDFROMMR(WinSendMsg(
            list, CM_QUERYRECORD, MPFROMP(record), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What one side has and the other lacks, a few lines of each.
std::string Difference(const std::vector<KernelRow>& kernel, const std::vector<KernelRow>& rows) {
    std::vector<KernelRow> missing;
    std::vector<KernelRow> extra;
    std::set_difference(kernel.begin(), kernel.end(), rows.begin(), rows.end(),
                        std::back_inserter(missing));
    std::set_difference(rows.begin(), rows.end(), kernel.begin(), kernel.end(),
                        std::back_inserter(extra));
    std::ostringstream out;
    out << missing.size() << " of the kernel's " << kernel.size() << " entries not listed, "
        << extra.size() << " of " << rows.size() << " rows not the kernel's";
    for (size_t i = 0; i < std::min<size_t>(missing.size(), 8); ++i) {
        out << "\n  kernel only: " << missing[i];
    }
    for (size_t i = 0; i < std::min<size_t>(extra.size(), 8); ++i) {
        out << "\n  list only:   " << extra[i];
    }
    return out.str();
}

// ---- The churn ----

struct Interface {
    const char* name;
    int index;
    uint32_t firstHost; // host byte order
    uint32_t hosts;
};

struct ChurnResult {
    int changes = 0;
    int flaps = 0;
    std::map<int, int> outcomes; // errno (0: done) -> count
    bool socketOk = true;
};

class Churn {
  public:
    explicit Churn(std::vector<Interface> interfaces, int flapIndex)
        : interfaces_(std::move(interfaces)), flapIndex_(flapIndex), random_(SEED) {}

    ChurnResult Run() {
        ChurnResult result;
        if (!rtnl_.Ok()) {
            result.socketOk = false;
            return result;
        }
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + CHURN_TIME;
        Clock::time_point nextBurst = start + BURST_EVERY;
        Clock::time_point nextFlap = start + FLAP_EVERY;
        Clock::time_point next = start;
        constexpr auto TURN = 10ms;
        constexpr int PER_TURN = STEADY_RATE / 100;
        for (Clock::time_point now = start; now < end; now = Clock::now()) {
            const bool probes = now < end - NO_PROBE_BEFORE_END;
            if (now >= nextBurst) {
                nextBurst += BURST_EVERY;
                Burst(probes, result);
            } else {
                for (int k = 0; k < PER_TURN; ++k) {
                    OneChange(probes);
                }
                result.socketOk &= rtnl_.Flush(result.outcomes);
                result.changes += PER_TURN;
            }
            if (now >= nextFlap && now < end - FLAP_DOWN_FOR) {
                nextFlap += FLAP_EVERY;
                Flap(result);
            }
            next += TURN;
            std::this_thread::sleep_until(next);
        }
        // Last, a burst that nothing after it repairs: what its overrun lost is only
        // listed right if the window reads the whole table again.
        Burst(false, result);
        return result;
    }

  private:
    // What the test knows of each ordinary entry it made: whether it is valid and stays
    // so whatever the kernel's timers do (PROBE runs out into FAILED).
    using Key = std::pair<int, uint32_t>; // interface, address in network order
    enum Known { VALID, OTHER };

    Key PickKey() {
        const Interface& i = interfaces_[Pick(interfaces_.size())];
        return {i.index, htonl(i.firstHost + static_cast<uint32_t>(Pick(i.hosts)))};
    }
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    // Sent in datagrams of BURST_DATAGRAM requests, which the kernel carries out at its
    // own pace: faster than the window's watch is read, so that it overruns.
    void Burst(bool probes, ChurnResult& result) {
        for (int k = 0; k < BURST_CHANGES; ++k) {
            OneChange(probes);
            if ((k + 1) % BURST_DATAGRAM == 0) {
                result.socketOk &= rtnl_.Flush(result.outcomes);
            }
        }
        result.socketOk &= rtnl_.Flush(result.outcomes);
        result.changes += BURST_CHANGES;
    }

    void OneChange(bool probes) {
        uint8_t mac[6] = {0x02, 0x00, 0, 0, 0, 0};
        for (int b = 2; b < 6; ++b) {
            mac[b] = static_cast<uint8_t>(Pick(256));
        }
        const size_t what = Pick(100);
        if (what < 45) {
            // An add, or a replace with another MAC and state.
            static constexpr uint16_t STATES[] = {NUD_PERMANENT, NUD_STALE, NUD_REACHABLE,
                                                  NUD_NOARP, NUD_PROBE};
            const uint16_t state = STATES[Pick(probes ? 5 : 4)];
            const Key key = PickKey();
            rtnl_.Neigh(RTM_NEWNEIGH, key.second, key.first, state, false, mac);
            known_[key] = state == NUD_PROBE ? OTHER : VALID;
        } else if (what < 55) {
            // A valid entry made FAILED. Only one known to be valid: the kernel announces
            // nothing of an entry made FAILED that was not valid, or made so from nothing.
            const Key key = PickKey();
            auto it = known_.find(key);
            if (it == known_.end() || it->second != VALID) {
                return;
            }
            rtnl_.Neigh(RTM_NEWNEIGH, key.second, key.first, NUD_FAILED, false, nullptr);
            it->second = OTHER;
        } else if (what < 75) {
            const Key key = PickKey();
            rtnl_.Neigh(RTM_DELNEIGH, key.second, key.first, 0, false, nullptr);
            known_.erase(key);
        } else if (what < 90) {
            const Key key = ProxyKey();
            rtnl_.Neigh(RTM_NEWNEIGH, key.second, key.first, 0, true, nullptr);
        } else {
            const Key key = ProxyKey();
            rtnl_.Neigh(RTM_DELNEIGH, key.second, key.first, 0, true, nullptr);
        }
    }
    // Proxy entries on any of the interfaces, from 203.0.113.0/24.
    Key ProxyKey() {
        const Interface& i = interfaces_[Pick(interfaces_.size())];
        return {i.index, htonl((203u << 24 | 0u << 16 | 113u << 8) + 1 + Pick(60))};
    }

    void Flap(ChurnResult& result) {
        const int index = interfaces_[static_cast<size_t>(flapIndex_)].index;
        rtnl_.Link(index, false);
        result.socketOk &= rtnl_.Flush(result.outcomes);
        // Going down took every entry of its own.
        std::erase_if(known_, [&](const auto& k) { return k.first.first == index; });
        std::this_thread::sleep_for(FLAP_DOWN_FOR);
        rtnl_.Link(index, true);
        result.socketOk &= rtnl_.Flush(result.outcomes);
        ++result.flaps;
    }

    std::vector<Interface> interfaces_;
    int flapIndex_;
    std::mt19937 random_;
    Rtnl rtnl_;
    std::map<Key, Known> known_;
};

class FollowChurnTest : public netns::TwoLinkNamespace {
  protected:
    void SetUp() override {
        netns::TwoLinkNamespace::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(netns::AddVethPair("veth4", "veth5", "10.0.0.1/8"), "");
        // A table to start from: the first refresh lists it, the churn goes on from it.
        netns::CheckIp({"neigh", "replace", "192.0.2.250", "lladdr", "02:00:00:00:02:fa", "nud",
                        "permanent", "dev", "veth0"});
        netns::CheckIp({"neigh", "replace", "198.51.100.250", "lladdr", "02:00:00:00:64:fa", "nud",
                        "stale", "dev", "veth2"});
        netns::CheckIp({"neigh", "add", "proxy", "203.0.113.200", "dev", "veth4"});
    }
    void TearDown() override {
        if (netns::InTestNamespace()) {
            netns::RunIp({"link", "del", "veth4"});
        }
        netns::TwoLinkNamespace::TearDown();
    }
};

TEST_F(FollowChurnTest, RowsAreTheKernelsTableAfterChurn) {
    const std::vector<Interface> interfaces = {
        {"veth0", static_cast<int>(if_nametoindex("veth0")), 0xC0000202, 200}, // 192.0.2.2
        {"veth2", static_cast<int>(if_nametoindex("veth2")), 0xC6336402, 100}, // 198.51.100.2
        {"veth4", static_cast<int>(if_nametoindex("veth4")), 0x0A010000, 300}, // 10.1.0.0
    };
    for (const Interface& i : interfaces) {
        ASSERT_GT(i.index, 0) << i.name;
    }
    bool scriptRan = false;
    const ULONG result = dlgtest::RunMainWindow(
        EndsWith(DID_CANCEL),
        {dlgtest::FirstRefresh(),
         {"churn, then the rows against the kernel's table",
          [&](MainWindow& w) {
              Rtnl own;
              ASSERT_TRUE(own.Ok());
              bool read = false;
              ASSERT_EQ(ListedRows(w), own.Table(read)) << "before the churn";
              ASSERT_TRUE(read);

              std::atomic<bool> churned = false;
              ChurnResult churn;
              std::thread thread([&] {
                  churn = Churn(interfaces, 1).Run();
                  churned = true;
              });
              const bool ended = dlgtest::WaitUntil([&] { return churned.load(); }, 30s);
              thread.join();
              ASSERT_TRUE(ended);
              ASSERT_TRUE(churn.socketOk);
              std::ostringstream outcomes;
              for (const auto& [error, count] : churn.outcomes) {
                  outcomes << " " << (error == 0 ? "done" : std::strerror(error)) << " " << count;
              }
              std::printf("churn: %d changes, %d flaps;%s\n", churn.changes, churn.flaps,
                          outcomes.str().c_str());
              EXPECT_GT(churn.changes, 8000);
              EXPECT_GE(churn.flaps, 4);
              EXPECT_GT(churn.outcomes[0], churn.changes / 2) << outcomes.str();

              dlgtest::Pump(std::max<std::chrono::milliseconds>(ORDINARY_SETTLE, PROXY_SETTLE));
              // The kernel's own timers may still change an entry: compare against a table
              // that stood still while the rows were read.
              std::vector<KernelRow> kernel;
              std::vector<KernelRow> rows;
              for (int attempt = 0; attempt < COMPARE_ATTEMPTS; ++attempt) {
                  kernel = own.Table(read);
                  ASSERT_TRUE(read);
                  dlgtest::Pump(ORDINARY_SETTLE);
                  rows = ListedRows(w);
                  bool again = false;
                  if (own.Table(again) == kernel && again) {
                      break;
                  }
              }
              ASSERT_EQ(rows.size(), w.RowCount());
              EXPECT_GT(kernel.size(), 100u);
              EXPECT_TRUE(rows == kernel) << Difference(kernel, rows);
              // Under Debian's default net.core.rmem_max (212992) the bursts overrun the
              // watch and the rows come back through whole reads; under a larger one none.
              std::printf("whole reads of the table while following: %u\n",
                          static_cast<unsigned>(FollowerFullReads()));
              scriptRan = true;
          }},
         {"close",
          [](MainWindow& w) {
              ASSERT_TRUE(dlgtest::WaitUntil([] { return dlgtest::RefreshPostCount() == 0; }));
              w.Send(WM_CLOSE, MPVOID, MPVOID);
          }}},
        dlgtest::Following::On);
    EXPECT_EQ(result, DID_CANCEL);
    EXPECT_TRUE(scriptRan);
}

} // namespace
