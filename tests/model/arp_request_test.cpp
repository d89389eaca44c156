// Requests and the Add and Change operations against the simulated stack.
#include "model/arp_request.h"
#include "model/entry_form.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using simstack::Call;

Bytes BytesOf(const ArpRequest& request) {
    Bytes bytes(sizeof request);
    std::memcpy(bytes.data(), &request, sizeof request);
    return bytes;
}

// The request for 10.1.2.3 at 00:A0:C9:14:C8:29, byte by byte.
Bytes Expected10123(uint8_t flags) {
    Bytes bytes(36, 0);
    bytes[1] = 2;
    const uint8_t ip[] = {0x0A, 0x01, 0x02, 0x03};
    const uint8_t mac[] = {0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29};
    std::memcpy(&bytes[4], ip, sizeof ip);
    std::memcpy(&bytes[18], mac, sizeof mac);
    bytes[32] = flags;
    return bytes;
}

ArpTableEntry EntryOf(const simstack::Entry& e) {
    ArpTableEntry entry = {};
    entry.ipAddress = e.ipAddress;
    std::memcpy(entry.macAddress, e.macAddress.data(), sizeof entry.macAddress);
    entry.lastUsed = e.lastUsed;
    entry.flags = e.flags;
    return entry;
}

ArpRequest FormRequest(const char* ip, const char* m1, const char* m2, const char* m3,
                       bool permanent, bool publish) {
    EntryForm form = {};
    std::strcpy(form.ipInput, ip);
    std::strcpy(form.macInputs[0], m1);
    std::strcpy(form.macInputs[1], m2);
    std::strcpy(form.macInputs[2], m3);
    form.permanent = permanent;
    form.publish = publish;
    EntryParse parse = ParseEntryForm(form);
    EXPECT_TRUE(parse.valid);
    return parse.request;
}

TEST(ArpRequestBytes, BothSourcesFillTheSameBytes) {
    ArpTableEntry fromStack = EntryOf(simstack::MakeEntry("10.1.2.3", "00a0-c914-c829", 0x06, 77));
    std::memset(fromStack.reserved1, 0xEE, sizeof fromStack.reserved1);
    std::memset(fromStack.reserved2, 0xEE, sizeof fromStack.reserved2);
    ArpTableEntry allFlags = fromStack;
    allFlags.flags = 0xFF;

    struct Case {
        const char* name;
        ArpRequest request;
        uint8_t flags;
    };
    const Case cases[] = {
        {"entry with flags 0x06", RequestFromEntry(fromStack), 0x06},
        {"entry with every flag bit", RequestFromEntry(allFlags), 0xFF},
        {"form, both boxes", FormRequest("10.1.2.3", "00a0", "C914", "c829", true, true), 0x0C},
        {"form, permanent", FormRequest("10.1.2.3", "00A0", "c914", "C829", true, false), 0x04},
        {"form, public", FormRequest("10.1.2.3", "00a0", "c914", "c829", false, true), 0x08},
        {"form, neither", FormRequest("10.1.2.3", "00a0", "c914", "c829", false, false), 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BytesOf(c.request), Expected10123(c.flags)) << c.name;
    }
}

// One expected call: its kind, its request code, and the request it carries.
struct Step {
    Call call;
    uint32_t request = 0;
    std::optional<Bytes> bytes = std::nullopt;
};

void ExpectCalls(const std::vector<Step>& expected) {
    std::vector<simstack::CallRecord> calls = simstack::Calls();
    ASSERT_EQ(calls.size(), expected.size());
    ASSERT_EQ(calls[0].call, Call::Socket);
    EXPECT_EQ(calls[0].domain, tcpip::AF_INET);
    EXPECT_EQ(calls[0].type, tcpip::SOCK_DGRAM);
    EXPECT_EQ(calls[0].protocol, tcpip::IPPROTO_UDP);
    for (size_t k = 1; k < calls.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(calls[k].call, expected[k].call);
        EXPECT_EQ(calls[k].socket, calls[0].socket) << "every call on the one socket";
        if (expected[k].call == Call::Ioctl) {
            EXPECT_EQ(calls[k].request, expected[k].request);
            EXPECT_EQ(calls[k].length, 36);
            EXPECT_EQ(calls[k].bytes, expected[k].bytes);
        }
    }
    EXPECT_EQ(simstack::OpenSocketCount(), 0);
}

class CacheChangeTest : public testing::Test {
  protected:
    void SetUp() override { simstack::Reset(); }

    const simstack::Entry oldEntry = simstack::MakeEntry("192.0.2.1", "0011-2233-4455", 0x06, 9);
    const ArpRequest newRequest = FormRequest("192.0.2.2", "00a0", "c914", "c829", true, false);
    const Bytes oldBytes = BytesOf(RequestFromEntry(EntryOf(oldEntry)));
    const Bytes newBytes = BytesOf(newRequest);
};

TEST_F(CacheChangeTest, Add) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<Step> calls;
        int result;
        bool added;
    };
    const Step open{Call::Socket};
    const Step set{Call::Ioctl, tcpip::SIOCSARP, newBytes};
    const Step close{Call::Soclose};
    const Case cases[] = {
        {"set works", [] {}, {open, set, close}, 0, true},
        {"set refused",
         [] { simstack::FailNextRequest(tcpip::SIOCSARP, EPERM); },
         {open, set, close},
         EPERM,
         false},
        {"no socket", [] { simstack::FailNext(Call::Socket, EMFILE); }, {open}, EMFILE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        c.arrange();
        EXPECT_EQ(AddArpEntry(newRequest), c.result);
        ExpectCalls(c.calls);
        std::optional<simstack::Entry> added = simstack::FindEntry("192.0.2.2");
        ASSERT_EQ(added.has_value(), c.added);
        if (added) {
            EXPECT_EQ(added->macAddress, (simstack::Mac{0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29}));
            EXPECT_EQ(added->flags, tcpip::ATF_PERM | tcpip::ATF_COM);
        }
    }
}

TEST_F(CacheChangeTest, Change) {
    // Calls by index: 0 socket, 1 delete, 2 set, 3 restore or close.
    struct Case {
        const char* name;
        bool oldInTable;
        std::function<void()> arrange;
        std::vector<Step> calls;
        int result;
        bool oldAfter;
        bool newAfter;
    };
    const Step open{Call::Socket};
    const Step del{Call::Ioctl, tcpip::SIOCDARP, oldBytes};
    const Step set{Call::Ioctl, tcpip::SIOCSARP, newBytes};
    const Step restore{Call::Ioctl, tcpip::SIOCSARP, oldBytes};
    const Step close{Call::Soclose};
    const Case cases[] = {
        {"delete then set", true, [] {}, {open, del, set, close}, 0, false, true},
        {"set refused after the delete: old entry put back",
         true,
         [] { simstack::FailCall(2, EPERM); },
         {open, del, set, restore, close},
         EPERM,
         true,
         false},
        {"old entry gone already", false, [] {}, {open, del, set, close}, 0, false, true},
        {"old entry gone and set refused: nothing to put back",
         false,
         [] { simstack::FailCall(2, EPERM); },
         {open, del, set, close},
         EPERM,
         false,
         false},
        {"delete refused, set works",
         true,
         [] { simstack::FailCall(1, EPERM); },
         {open, del, set, close},
         EPERM,
         true,
         true},
        {"delete and set refused",
         true,
         [] {
             simstack::FailCall(1, EPERM);
             simstack::FailCall(2, EACCES);
         },
         {open, del, set, close},
         EACCES,
         true,
         false},
        {"no socket",
         true,
         [] { simstack::FailNext(Call::Socket, ENFILE); },
         {open},
         ENFILE,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Reset();
        if (c.oldInTable) {
            simstack::AddEntry(oldEntry);
        }
        c.arrange();
        EXPECT_EQ(ChangeArpEntry(EntryOf(oldEntry), newRequest), c.result);
        ExpectCalls(c.calls);
        std::optional<simstack::Entry> old = simstack::FindEntry(oldEntry.ipAddress);
        ASSERT_EQ(old.has_value(), c.oldAfter);
        if (old) {
            EXPECT_EQ(old->macAddress, oldEntry.macAddress);
            EXPECT_EQ(old->flags, oldEntry.flags);
        }
        EXPECT_EQ(simstack::FindEntry("192.0.2.2").has_value(), c.newAfter);
    }
}

TEST_F(CacheChangeTest, ChangeKeepingTheAddressReplacesTheEntry) {
    simstack::AddEntry(oldEntry);
    ArpRequest sameAddress = FormRequest("192.0.2.1", "00a0", "c914", "c829", true, false);
    EXPECT_EQ(ChangeArpEntry(EntryOf(oldEntry), sameAddress), 0);
    ASSERT_EQ(simstack::Table().size(), 1u);
    EXPECT_EQ(simstack::Table()[0].macAddress, (simstack::Mac{0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29}));
    EXPECT_EQ(simstack::Table()[0].flags, tcpip::ATF_PERM | tcpip::ATF_COM);
}

} // namespace
