// The simulated stack's own controls, which the program's tests rely on. What it does
// with the calls of the socket library is the contract's (contract_test.cpp).
#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using simstack::Call;

// Drives the simulated stack through the tcpip calls a program would make and checks the answers
// against simstack's own view of its table, call log, sockets and watches. Request and Ioctl build
// and send raw ARP requests, while ReadAll turns watch changes into short strings that compare in
// order. The stack is one shared state, so the fixture resets it before each test, and a test sets
// failures, holds and capacities before the calls they are to affect.
constexpr int REQUEST = 36;
// 16 bytes of address, age and flags, then the 28 bytes of arp_entry_info.
constexpr int RECORD = 44;

// Lays out an ARP request by hand: two 16-byte socket addresses and a flags word, 36 bytes. The
// family goes in byte 1 and the IP address in bytes 4-7 of the first, the MAC in bytes 18-23 after
// the second one's length and family, and the flags in bytes 32-35 in host order.
std::vector<uint8_t> Request(const char* ip, const char* mac, uint32_t flags) {
    simstack::Entry e = simstack::MakeEntry(ip, mac);
    std::vector<uint8_t> bytes(REQUEST, 0);
    bytes[1] = 2;
    std::memcpy(&bytes[4], &e.ipAddress, 4);
    std::memcpy(&bytes[18], e.macAddress.data(), 6);
    std::memcpy(&bytes[32], &flags, 4);
    return bytes;
}

int Open() {
    return tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
}

// The result of one call, and its errno value when it failed.
struct Outcome {
    int result;
    int error;
    // Lets one EXPECT_EQ compare the result and the error together.
    bool operator==(const Outcome&) const = default;
};

// bytes is a copy, so whatever the call writes into its buffer does not reach the caller's
// request. The error is read only after a failure, which keeps an earlier call's error out of a
// successful Outcome.
Outcome Ioctl(int s, uint32_t code, std::vector<uint8_t> bytes, int length = REQUEST) {
    int result = tcpip::ioctl(s, code, bytes.data(), length);
    return {result, result < 0 ? tcpip::sock_errno() : 0};
}

class StackSimTest : public testing::Test {
  protected:
    void SetUp() override { simstack::Reset(); }
};

// What the program's tests build on: no interface to make for entries and requests
// that name none, until a test makes one.
TEST_F(StackSimTest, TheImplicitInterfaceReachesEveryAddressUntilOneIsMade) {
    int s = Open();
    EXPECT_EQ(Ioctl(s, tcpip::SIOCSARP, Request("10.200.0.1", "0000-0000-0001", 0)),
              (Outcome{0, 0}));
    EXPECT_EQ(simstack::Table(),
              std::vector<simstack::Entry>{simstack::MakeEntry("10.200.0.1", "0000-0000-0001")});
    EXPECT_EQ(simstack::InterfaceName(0), "sim0");

    uint32_t key = simstack::AddInterface("eth1", "192.0.2.1/24");
    // Key 0 belongs to the implicit interface, so a made one must differ from it.
    EXPECT_NE(key, 0u);
    EXPECT_EQ(simstack::InterfaceName(key), "eth1");
    EXPECT_EQ(simstack::InterfaceName(0), "");
    EXPECT_EQ(Ioctl(s, tcpip::SIOCSARP, Request("10.200.0.2", "0000-0000-0002", 0)),
              (Outcome{-1, ENETUNREACH}));
    EXPECT_EQ(Ioctl(s, tcpip::SIOCSARP, Request("192.0.2.9", "0000-0000-0009", 0)),
              (Outcome{0, 0}));
    tcpip::soclose(s);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(simstack::FindEntry("192.0.2.9").has_value());
    EXPECT_EQ(simstack::FindEntry("192.0.2.9")->interfaceKey, key);

    simstack::Reset();
    EXPECT_EQ(simstack::InterfaceName(0), "sim0");
    EXPECT_EQ(simstack::InterfaceName(key), "");
    EXPECT_NE(simstack::AddInterface("eth1", "192.0.2.1/24"), key) << "keys are never given twice";
}

TEST_F(StackSimTest, DumpWritesWholeRecordsThatFitAndNothingElse) {
    for (int i = 1; i <= 3; ++i) {
        simstack::Record record = {};
        record[0] = 10;
        record[3] = static_cast<uint8_t>(i);
        // A record's own account of itself arrives as it is.
        record[20] = 0x5A;
        record[40] = 0x5B;
        simstack::AddRecord(record);
    }
    // A value the records do not use, so that a stray write past the second one shows.
    const uint8_t filler = 0xAA;
    std::vector<uint8_t> buffer(RECORD * 3, filler);
    int s = Open();
    // Two fit; the result counts all three.
    EXPECT_EQ(tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, buffer.data(), 2 * RECORD + 43), 3);
    tcpip::soclose(s);
    std::vector<simstack::Record> records = simstack::Records();
    EXPECT_EQ(std::memcmp(buffer.data(), records[0].data(), RECORD), 0);
    EXPECT_EQ(std::memcmp(buffer.data() + RECORD, records[1].data(), RECORD), 0);
    // The length given was 131, one byte short of three records. Bytes 88-130 were therefore
    // within it, yet must be untouched too: a record is written whole or not at all.
    for (size_t k = 2 * RECORD; k < buffer.size(); ++k) {
        ASSERT_EQ(buffer[k], filler) << "byte " << k;
    }
}

TEST_F(StackSimTest, DumpThatWritesNothing) {
    simstack::AddEntry(simstack::MakeEntry("192.0.2.1", "0000-0000-0001"));
    simstack::AddEntry(simstack::MakeEntry("192.0.2.2", "0000-0000-0002"));
    const int length = tcpip::ARP_TABLE_LENGTH;
    std::vector<uint8_t> buffer(length, 0);
    int s = Open();
    simstack::SetDumpWritesNothing(true);
    // The result is 0 although the table holds two entries.
    EXPECT_EQ(tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, buffer.data(), length), 0);
    EXPECT_EQ(std::vector<uint8_t>(length, 0), buffer);
    tcpip::soclose(s);
}

// Bytes 16-43: what a record holds of them, the rest as the kernel has an entry just
// made, field by field.
TEST_F(StackSimTest, DumpGivesTheAccountOfAnEntryWhereItsRecordHoldsNone) {
    const uint32_t eth = simstack::AddInterface("eth7", "192.0.2.1/24");
    const uint32_t UNKNOWN = tcpip::ARP_AGE_UNKNOWN;
    // own holds a name but no state, ownState a state but no name. Each leaves one half for the
    // dump to supply, which shows that the halves are filled independently.
    tcpip::arp_entry_info own = {};
    std::memcpy(own.interfaceName, "own", 3);
    tcpip::arp_entry_info ownState = {};
    ownState.state = tcpip::ARP_STATE_PROBE;
    ownState.confirmedAge = 60;
    struct Case {
        const char* name;
        uint8_t flags;
        uint32_t key;
        const tcpip::arp_entry_info* held; // bytes 16-43 of the record, or none
        const char* ifname;
        uint16_t state;
        uint8_t neighbourFlags;
        uint32_t confirmed;
    };
    // Without a state of its own an entry gets one from its flags: ATF_PERM gives permanent,
    // ATF_COM alone stale, no flags incomplete. ATF_PUBL comes before ATF_PERM: a proxy has state
    // 0, the proxy flag and unknown ages. A key that names no interface gives an empty name.
    const Case cases[] = {
        {"permanent", tcpip::ATF_COM | tcpip::ATF_PERM, eth, nullptr, "eth7",
         tcpip::ARP_STATE_PERMANENT, 0, 0},
        {"completed", tcpip::ATF_COM, eth, nullptr, "eth7", tcpip::ARP_STATE_STALE, 0, 0},
        {"incomplete", 0, eth, nullptr, "eth7", tcpip::ARP_STATE_INCOMPLETE, 0, 0},
        {"proxy", tcpip::ATF_PUBL | tcpip::ATF_PERM, eth, nullptr, "eth7", 0,
         tcpip::ARP_NEIGH_PROXY, UNKNOWN},
        {"proxy of no interface", tcpip::ATF_PUBL | tcpip::ATF_PERM, 0xFFFFFFFF, nullptr, "", 0,
         tcpip::ARP_NEIGH_PROXY, UNKNOWN},
        {"its own name", tcpip::ATF_COM, eth, &own, "own", tcpip::ARP_STATE_STALE, 0, 0},
        {"its own state", tcpip::ATF_COM, eth, &ownState, "eth7", tcpip::ARP_STATE_PROBE, 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Entry entry = simstack::MakeEntry("192.0.2.9", "0200-0000-0009", c.flags);
        entry.interfaceKey = c.key;
        simstack::Record record = simstack::ToRecord(entry);
        if (c.held != nullptr) {
            std::memcpy(record.data() + tcpip::ARP_ENTRY_INFO_OFFSET, c.held, sizeof *c.held);
        }
        // Empties the table of the previous case's record, so that the dump counts exactly one.
        simstack::SetTable({});
        simstack::AddRecord(record);
        // Room for two records while the call is told of one; the second half catches a write past
        // the length.
        std::vector<uint8_t> buffer(2 * RECORD, 0xAA);
        int s = Open();
        ASSERT_EQ(tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, buffer.data(), RECORD), 1);
        tcpip::soclose(s);
        tcpip::arp_entry_info info;
        std::memcpy(&info, buffer.data() + tcpip::ARP_ENTRY_INFO_OFFSET, sizeof info);
        // The name may fill its 16 bytes without a terminating zero, so the length is bounded.
        EXPECT_EQ(std::string(info.interfaceName, strnlen(info.interfaceName, 16)), c.ifname);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.neighbourFlags, c.neighbourFlags);
        EXPECT_EQ(info.confirmedAge, c.confirmed);
        // In these cases only the proxies have neighbour flags, so a nonzero value stands for a
        // proxy here.
        EXPECT_EQ(info.updatedAge, c.neighbourFlags != 0 ? UNKNOWN : 0u);
        // The bytes before the account must come through exactly as the record had them.
        EXPECT_EQ(std::memcmp(buffer.data(), record.data(), tcpip::ARP_ENTRY_INFO_OFFSET), 0);
        EXPECT_EQ(buffer[RECORD], 0xAA);
    }
}

TEST_F(StackSimTest, LogsEveryCallInOrder) {
    int s = Open();
    std::vector<uint8_t> set = Request("192.0.2.7", "00a0-c914-c829", 4);
    Ioctl(s, tcpip::SIOCSARP, set);
    Ioctl(s, tcpip::SIOCDARP, Request("192.0.2.8", "0000-0000-0000", 0));
    std::vector<uint8_t> buffer(RECORD);
    tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, buffer.data(), RECORD);
    tcpip::soclose(s);

    std::vector<simstack::CallRecord> calls = simstack::Calls();
    // One socket, two ioctls, one os2_ioctl and one soclose; the refused delete is logged like the
    // others.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].call, Call::Socket);
    EXPECT_EQ(calls[0].result, s);
    EXPECT_EQ(calls[0].socket, s);
    // Plain numbers rather than the tcpip constants, so the test also pins the values of AF_INET,
    // SOCK_DGRAM and IPPROTO_UDP.
    EXPECT_EQ(calls[0].domain, 2);
    EXPECT_EQ(calls[0].type, 2);
    EXPECT_EQ(calls[0].protocol, 17);
    EXPECT_EQ(calls[1].call, Call::Ioctl);
    EXPECT_EQ(calls[1].request, tcpip::SIOCSARP);
    EXPECT_EQ(calls[1].bytes, set);
    EXPECT_EQ(calls[1].length, REQUEST);
    EXPECT_EQ(calls[1].result, 0);
    EXPECT_EQ(calls[2].request, tcpip::SIOCDARP);
    EXPECT_EQ(calls[2].result, -1);
    EXPECT_EQ(calls[2].error, ENXIO);
    EXPECT_EQ(calls[3].call, Call::Os2Ioctl);
    EXPECT_EQ(calls[3].request, tcpip::ARP_TABLE_QUERY);
    EXPECT_EQ(calls[3].length, RECORD);
    EXPECT_EQ(calls[4].call, Call::Soclose);
    EXPECT_EQ(calls[4].socket, s);
    // The dump shows the request's layout: family 02 in byte 1, then c0 00 02 08, which is
    // 192.0.2.8.
    EXPECT_EQ(simstack::Describe(calls[2]),
              "ioctl(" + std::to_string(s) +
                  ", SIOCDARP, 36: 00 02 00 00 c0 00 02 08 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00) = -1 (errno 6)");
    EXPECT_EQ(simstack::Describe(calls[0]), "socket(2, 2, 17) = " + std::to_string(s));
    EXPECT_EQ(simstack::RequestsOf(tcpip::SIOCSARP).size(), 1u);
    // Counts both request codes but not the table query, which is a kind of call of its own.
    EXPECT_EQ(simstack::CallsOf(Call::Ioctl).size(), 2u);
}

TEST_F(StackSimTest, InjectedFailuresAreUsedUpOnce) {
    simstack::FailNext(Call::Socket, EMFILE);
    simstack::FailNextRequest(tcpip::SIOCSARP, EPERM);
    simstack::FailCall(4, EIO); // the second soclose below
    std::vector<uint8_t> set = Request("192.0.2.7", "00a0-c914-c829", 0);

    EXPECT_EQ(Open(), -1);
    EXPECT_EQ(tcpip::sock_errno(), EMFILE);
    // The failure shows in the C library's errno as well as through sock_errno.
    EXPECT_EQ(errno, EMFILE);
    int s = Open();
    EXPECT_GE(s, 0);
    // The failure set for SIOCSARP is not spent on this call, which fails by itself because the
    // table is empty.
    EXPECT_EQ(Ioctl(s, tcpip::SIOCDARP, set), (Outcome{-1, ENXIO})); // not the code to fail
    EXPECT_EQ(Ioctl(s, tcpip::SIOCSARP, set), (Outcome{-1, EPERM}));
    // This is call 4, counting from 0 and including failed calls: two opens, two ioctls, then this
    // close.
    EXPECT_EQ(tcpip::soclose(s), -1);
    EXPECT_EQ(tcpip::sock_errno(), EIO);
    EXPECT_EQ(simstack::OpenSocketCount(), 1) << "a failed close leaves the socket open";
    // The same request now succeeds, which shows both that its failure was used up and that the
    // socket still works.
    EXPECT_EQ(Ioctl(s, tcpip::SIOCSARP, set), (Outcome{0, 0}));
    EXPECT_EQ(tcpip::soclose(s), 0);
    EXPECT_EQ(simstack::Table().size(), 1u);
}

TEST_F(StackSimTest, DescriptorsOfAnEarlierTestAreNotOpenAfterReset) {
    int s = Open();
    simstack::Reset();
    EXPECT_EQ(simstack::OpenSocketCount(), 0);
    // A new number, so a descriptor kept from before the reset cannot reach the new socket by
    // chance.
    EXPECT_NE(Open(), s);
    EXPECT_EQ(tcpip::soclose(s), -1);
    EXPECT_EQ(tcpip::sock_errno(), EBADF);
}

TEST_F(StackSimTest, HeldDumpWaitsAndThenReadsTheTableAsItIsThen) {
    simstack::AddEntry(simstack::MakeEntry("192.0.2.1", "0000-0000-0001"));
    // No dump is held yet, so the wait runs out and gives false.
    EXPECT_FALSE(simstack::WaitForHeldDump(std::chrono::milliseconds(1)));
    // Must come before the worker starts, or its dump could finish before the second entry is
    // added.
    simstack::HoldDumps();
    std::vector<uint8_t> buffer(RECORD * 2, 0);
    std::thread worker([&] {
        int s = Open();
        tcpip::os2_ioctl(s, tcpip::ARP_TABLE_QUERY, buffer.data(), RECORD * 2);
        tcpip::soclose(s);
    });
    // Only once the dump is known to be waiting does adding an entry prove that the table is read
    // after the release.
    ASSERT_TRUE(simstack::WaitForHeldDump(std::chrono::seconds(10)));
    // A held dump enters the log when it goes through, not when it arrives.
    EXPECT_TRUE(simstack::CallsOf(Call::Os2Ioctl).empty());
    simstack::AddEntry(simstack::MakeEntry("192.0.2.2", "0000-0000-0002"));
    // Release before join: the worker stays in its dump until then, and join would wait for ever.
    // The buffer is read only after the join, when the worker no longer writes to it.
    simstack::ReleaseDumps();
    worker.join();
    EXPECT_EQ(buffer[RECORD + 3], 2) << "the entry added while held is dumped";
    EXPECT_EQ(simstack::CallsOf(Call::Os2Ioctl).size(), 1u);
}

// ---- Watches ------------------------------------------------------------------------

bool Readable(int watch) {
    pollfd p{watch, POLLIN, 0};
    // A timeout of 0 looks without waiting. poll also returns 1 for an error or a closed
    // descriptor, so POLLIN itself is checked.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The kinds and last address bytes of what a read takes, such as "entry .3" or "lost".
std::vector<std::string> ReadAll(int watch, int max = 64) {
    std::vector<tcpip::arp_change> changes(static_cast<size_t>(max));
    int n = tcpip::arp_watch_read(watch, changes.data(), max);
    // A failed read fails the test but goes on; with n at -1 the loop is skipped and the list is
    // empty.
    EXPECT_GE(n, 0) << "errno " << tcpip::sock_errno();
    std::vector<std::string> seen;
    for (int i = 0; i < n; ++i) {
        const tcpip::arp_change& c = changes[static_cast<size_t>(i)];
        std::string kind = c.kind == tcpip::ARP_CHANGE_ENTRY  ? "entry"
                           : c.kind == tcpip::ARP_CHANGE_GONE ? "gone"
                           : c.kind == tcpip::ARP_CHANGE_LOST ? "lost"
                                                              : "link";
        // A loss concerns no single entry, so no address is shown for it.
        seen.push_back(c.kind == tcpip::ARP_CHANGE_LOST ? kind
                                                        : kind + " ." + std::to_string(c.entry[3]));
    }
    return seen;
}

using Strings = std::vector<std::string>;

// Every entry has the same MAC, so only the last address byte tells them apart; n must stay within
// 0-255.
simstack::Entry Numbered(int n) {
    std::string ip = "192.0.2." + std::to_string(n);
    return simstack::MakeEntry(ip.c_str(), "0200-0000-0001");
}

// Each watch has its own bounded queue: the one that overran drops what it held and
// begins with the loss; the other, read in time, loses nothing.
TEST_F(StackSimTest, AWatchThatOverrunsDropsWhatItHeldAndSaysSo) {
    simstack::SetWatchCapacity(3);
    int slow = tcpip::arp_watch_open();
    int quick = tcpip::arp_watch_open();
    ASSERT_GE(slow, 0);
    ASSERT_GE(quick, 0);
    EXPECT_FALSE(Readable(slow));
    for (int n = 1; n <= 3; ++n) {
        simstack::AddEntry(Numbered(n));
    }
    EXPECT_TRUE(Readable(slow));
    EXPECT_EQ(ReadAll(quick), (Strings{"entry .1", "entry .2", "entry .3"}));
    EXPECT_FALSE(Readable(quick)) << "read empty, the watch is no longer readable";
    simstack::AddEntry(Numbered(4)); // the slow one's fourth: overrun
    simstack::AddEntry(Numbered(5));
    // Room for one change takes just the loss. Entry .4, whose arrival caused the overrun, was
    // dropped with .1 to .3, so only .5 is left to read.
    EXPECT_EQ(ReadAll(slow, 1), Strings{"lost"});
    EXPECT_TRUE(Readable(slow));
    EXPECT_EQ(ReadAll(slow), Strings{"entry .5"});
    EXPECT_FALSE(Readable(slow));
    EXPECT_EQ(ReadAll(slow), Strings{});
    EXPECT_EQ(ReadAll(quick), (Strings{"entry .4", "entry .5"}));

    // Overrun again before the loss was read: still one loss, then what came after.
    for (int n = 6; n <= 12; ++n) { // 9 overruns, then 10 to 12 fit again
        simstack::AddEntry(Numbered(n));
    }
    // Starting empty, .6 to .8 fill the queue and .9 drops them and itself. The three that follow
    // all fit, so the loss takes none of the three places.
    EXPECT_EQ(ReadAll(slow), (Strings{"lost", "entry .10", "entry .11", "entry .12"}));
    EXPECT_EQ(tcpip::arp_watch_close(slow), 0);
    EXPECT_EQ(tcpip::arp_watch_close(quick), 0);
}

TEST_F(StackSimTest, AWatchIsANonBlockingCloseOnExecDescriptor) {
    int w = tcpip::arp_watch_open();
    ASSERT_GE(w, 0);
    EXPECT_NE(::fcntl(w, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(w, F_GETFD) & FD_CLOEXEC, 0);
    tcpip::arp_change change{};
    // Folds result and error into one value: the error for -1, and 0 for success, however many
    // changes were read.
    auto error = [](int result) { return result == -1 ? tcpip::sock_errno() : 0; };
    EXPECT_EQ(error(tcpip::arp_watch_read(w, &change, 0)), EINVAL);
    EXPECT_EQ(error(tcpip::arp_watch_read(w, nullptr, 1)), EFAULT);
    int s = Open();
    EXPECT_EQ(error(tcpip::arp_watch_read(s, &change, 1)), EBADF) << "a socket is no watch";
    EXPECT_EQ(error(tcpip::arp_watch_close(s)), EBADF);
    tcpip::soclose(s);
    EXPECT_EQ(tcpip::arp_watch_close(w), 0);
    EXPECT_EQ(error(tcpip::arp_watch_read(w, &change, 1)), EBADF);
    EXPECT_EQ(error(tcpip::arp_watch_close(w)), EBADF);
    // Asks the system itself, to show that the close reached the real descriptor and not just the
    // stack's list.
    EXPECT_EQ(::fcntl(w, F_GETFD), -1) << "closed";

    simstack::FailNext(Call::WatchOpen, EMFILE);
    EXPECT_EQ(error(tcpip::arp_watch_open()), EMFILE);
    EXPECT_EQ(simstack::OpenWatchCount(), 0);
}

// Reset drops the watches and what waits in them, but closes nothing the program holds:
// a watch left over reads EBADF and is closed by the program's close.
TEST_F(StackSimTest, ResetDropsWatchesButLeavesTheirDescriptorsOpen) {
    int w = tcpip::arp_watch_open();
    ASSERT_GE(w, 0);
    simstack::AddEntry(Numbered(1));
    ASSERT_TRUE(Readable(w));
    // Changed from the default so that the end of the test can show Reset restoring it.
    simstack::SetWatchCapacity(1);
    simstack::Reset();
    EXPECT_EQ(simstack::OpenWatchCount(), 0);
    EXPECT_NE(::fcntl(w, F_GETFD), -1) << "Reset closed the program's descriptor";
    EXPECT_FALSE(Readable(w));
    tcpip::arp_change change{};
    EXPECT_EQ(tcpip::arp_watch_read(w, &change, 1), -1);
    EXPECT_EQ(tcpip::sock_errno(), EBADF);
    simstack::AddEntry(Numbered(2));
    EXPECT_FALSE(Readable(w)) << "a dropped watch hears nothing";
    // The close succeeds although a read of the same watch gives EBADF; without it the descriptor
    // would stay open.
    EXPECT_EQ(tcpip::arp_watch_close(w), 0);
    EXPECT_EQ(::fcntl(w, F_GETFD), -1);

    // The capacity is back at 256.
    int fresh = tcpip::arp_watch_open();
    for (int n = 1; n <= 256; ++n) {
        // The remainder keeps the last address byte within 1-250; n = 250 wraps to .1. A repeated
        // address is still announced, so 256 additions make 256 changes.
        simstack::AddEntry(Numbered(n % 250 + 1));
    }
    // The read asks for more than 256, so its own limit does not decide the count. An overrun
    // would have left fewer.
    EXPECT_EQ(ReadAll(fresh, 300).size(), 256u);
    tcpip::arp_watch_close(fresh);
}

// What a test's controls announce, besides the contract's cases: SetTable its
// difference, use nothing.
TEST_F(StackSimTest, SetTableAnnouncesItsDifferenceAndUseNothing) {
    simstack::SetTable({Numbered(1), Numbered(2), Numbered(3)});
    // Opened after the first SetTable, so the three starting entries are not among its changes.
    int w = tcpip::arp_watch_open();
    simstack::Entry changed = Numbered(2);
    changed.macAddress[5] = 0x99;
    simstack::Entry used = Numbered(3);
    used.lastUsed = 40;
    simstack::Entry proxy =
        simstack::MakeEntry("192.0.2.9", "0000-0000-0000", tcpip::ATF_PUBL | tcpip::ATF_PERM);
    simstack::SetTable({changed, used, Numbered(4), proxy});
    // .1 is missing from the new table, .2 has another MAC and .4 is new. .3 differs only in
    // lastUsed and .9 is a proxy, so neither is announced. What went comes before what arrived.
    EXPECT_EQ(ReadAll(w), (Strings{"gone .1", "entry .2", "entry .4"}));
    // Key 0 is the implicit interface, as this test makes none.
    EXPECT_TRUE(simstack::UseEntry(tcpip::inet_addr("192.0.2.4"), 0, 1000));
    EXPECT_FALSE(simstack::UseEntry(tcpip::inet_addr("192.0.2.9"), 0, 1000)) << "a proxy";
    EXPECT_EQ(ReadAll(w), Strings{});
    EXPECT_EQ(simstack::FindEntry("192.0.2.4")->usedAge, 1000u);
    // lastUsed is a single byte in the record and stops at 255, while usedAge keeps the full 1000.
    EXPECT_EQ(simstack::FindEntry("192.0.2.4")->lastUsed, 255);
    tcpip::arp_watch_close(w);
}

TEST(StackSimEntry, MakeEntryTakesAnyGrouping) {
    simstack::Mac expected = {0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29};
    EXPECT_EQ(simstack::MakeEntry("10.1.2.3", "00:a0:c9:14:c8:29").macAddress, expected);
    EXPECT_EQ(simstack::MakeEntry("10.1.2.3", "00A0-C914-C829").macAddress, expected);
    simstack::Entry e = simstack::MakeEntry("10.1.2.3", "00a0c914c829", 0x06, 9);
    // Flags and age are set to nonzero values so that the round trip would show either being lost.
    EXPECT_EQ(simstack::FromRecord(simstack::ToRecord(e)), e);
    EXPECT_EQ(simstack::ToRecord(e)[15], 0x06);
    EXPECT_EQ(simstack::ToRecord(e)[14], 9);
    // Ten digits are too few for a MAC. The death test runs the statement in a child process, so
    // its end does not stop the test run.
    EXPECT_DEATH(simstack::MakeEntry("10.1.2.3", "00a0c914c8"), "fewer than 12");
}

} // namespace
