// Requests and the Add and Change operations against the simulated stack.
#include "model/arp_request.h"
#include "model/entry_form.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "platform/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

// Found by googletest through the argument's namespace, the global one.
void PrintTo(const ChangeResult& r, std::ostream* out) {
    *out << "{error " << r.error << (r.oldEntryGone ? ", old entry gone" : "") << ", restore "
         << r.restoreError << "}";
}

namespace {

using Bytes = std::vector<uint8_t>;
using simstack::Call;

// Copies the whole object, reserved bytes included, so a comparison also shows a byte that ought
// to have stayed zero.
Bytes BytesOf(const ArpRequest& request) {
    Bytes bytes(sizeof request);
    std::memcpy(bytes.data(), &request, sizeof request);
    return bytes;
}

// The request for 10.1.2.3 at 00:A0:C9:14:C8:29, byte by byte; key as the 4 bytes
// of the entry's interface key, in the order they lie in the entry.
Bytes Expected10123(uint8_t flags, std::array<uint8_t, 4> key = {}) {
    // The request is 36 bytes long, and whatever is not filled in below is expected to be zero.
    Bytes bytes(36, 0);
    bytes[1] = 2;
    const uint8_t ip[] = {0x0A, 0x01, 0x02, 0x03};
    const uint8_t mac[] = {0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29};
    std::memcpy(&bytes[4], ip, sizeof ip);
    // Bytes 8 to 11. The default key of zeros is what a request from the form carries, since the
    // form names no interface.
    std::memcpy(&bytes[8], key.data(), key.size());
    std::memcpy(&bytes[18], mac, sizeof mac);
    // The low byte of a four-byte field: 0x06 is expected as 06 00 00 00.
    bytes[32] = flags;
    return bytes;
}

// Turns an entry of the simulated stack into the form the program reads from a dump; the fields
// not copied, reserved2 among them, stay zero.
ArpTableEntry EntryOf(const simstack::Entry& e) {
    ArpTableEntry entry = {};
    entry.ipAddress = e.ipAddress;
    entry.interfaceKey = e.interfaceKey;
    std::memcpy(entry.macAddress, e.macAddress.data(), sizeof entry.macAddress);
    entry.lastUsed = e.lastUsed;
    entry.flags = e.flags;
    return entry;
}

// Goes through the form's own parser, so the tests send what a user's input would give. Each text
// must fit its field together with its terminating zero.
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
    // EXPECT and not ASSERT: googletest's ASSERT macros return without a value, which a function
    // that returns a request can't do.
    EXPECT_TRUE(parse.valid);
    return parse.request;
}

// A request made from a table entry and one made from the form must agree byte for byte, because a
// delete, a set and a restore are told apart by their code and not by their layout.
TEST(ArpRequestBytes, BothSourcesFillTheSameBytes) {
    ArpTableEntry fromStack = EntryOf(simstack::MakeEntry("10.1.2.3", "00a0-c914-c829", 0x06, 77));
    // Four different bytes, so a key copied in another order, or cut short, can't match by chance.
    const std::array<uint8_t, 4> key = {0x11, 0x22, 0x33, 0xF4};
    std::memcpy(&fromStack.interfaceKey, key.data(), key.size());
    // The entry's reserved bytes are not part of a request. Filled with 0xEE, any of them copied
    // by mistake would show against the zeros expected.
    std::memset(fromStack.reserved2, 0xEE, sizeof fromStack.reserved2);
    ArpTableEntry allFlags = fromStack;
    // RequestFromEntry passes on every flag bit as it is, even those without a meaning here; it
    // does not filter.
    allFlags.flags = 0xFF;

    struct Case {
        const char* name;
        ArpRequest request;
        uint8_t flags;
        std::array<uint8_t, 4> key = {};
    };
    const Case cases[] = {
        {"entry with flags 0x06", RequestFromEntry(fromStack), 0x06, key},
        {"entry with every flag bit", RequestFromEntry(allFlags), 0xFF, key},
        {"form, both boxes", FormRequest("10.1.2.3", "00a0", "C914", "c829", true, true), 0x0C},
        {"form, permanent", FormRequest("10.1.2.3", "00A0", "c914", "C829", true, false), 0x04},
        {"form, public", FormRequest("10.1.2.3", "00a0", "c914", "c829", false, true), 0x08},
        {"form, neither", FormRequest("10.1.2.3", "00a0", "c914", "c829", false, false), 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BytesOf(c.request), Expected10123(c.flags, c.key)) << c.name;
    }
}

// One expected call: its kind, its request code, and the request it carries.
struct Step {
    Call call;
    // Compared for an ioctl alone; for the other calls it is left at 0.
    uint32_t request = 0;
    // Without a value the bytes are not compared, as for the delete of an incomplete entry, whose
    // MAC differs from the one in oldBytes.
    std::optional<Bytes> bytes = std::nullopt;
};

// Compares the calls logged since the last ClearCalls with the ones expected, in order. An ASSERT
// that fails here ends this function and not the test that called it.
void ExpectCalls(const std::vector<Step>& expected) {
    std::vector<simstack::CallRecord> calls = simstack::Calls();
    // Must come first: the loop indexes both vectors by k, and the lines below read calls[0].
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
            if (expected[k].bytes) {
                EXPECT_EQ(calls[k].bytes, *expected[k].bytes);
            }
        }
    }
    // Holds after a failed socket call too, where there was nothing to close.
    EXPECT_EQ(simstack::OpenSocketCount(), 0);
}

// The old entry sits on the second interface, which does not reach its address: only
// its own key puts a request there.
class CacheChangeTest : public testing::Test {
  protected:
    void SetUp() override {
        simstack::Reset();
        first = simstack::AddInterface("veth0", "192.0.2.1/24");
        second = simstack::AddInterface("veth2", "198.51.100.1/24");
        // Its address belongs to the first interface's network but its key is second's. A restore
        // that lost the key would put it on the wrong interface, and the comparison of whole
        // entries would show it.
        oldEntry = simstack::MakeEntry("192.0.2.1", "0011-2233-4455", 0x06, 9, second);
        oldBytes = BytesOf(RequestFromEntry(EntryOf(oldEntry)));
    }

    uint32_t first = 0;
    uint32_t second = 0;
    simstack::Entry oldEntry;
    Bytes oldBytes;
    // Made when the fixture is constructed, before SetUp resets the stack; parsing the form needs
    // no interface. Its key is 0, so the stack picks the interface, here first.
    const ArpRequest newRequest = FormRequest("192.0.2.2", "00a0", "c914", "c829", true, false);
    const Bytes newBytes = BytesOf(newRequest);
};

// Adding is one socket, one set and one close. A refused set must still close the socket and hand
// back the set's errno; without a socket nothing else may be called.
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
        // From here call 0 of the log is this case's socket, as ExpectCalls takes it.
        simstack::ClearCalls();
        c.arrange();
        EXPECT_EQ(AddArpEntry(newRequest), c.result);
        ExpectCalls(c.calls);
        std::optional<simstack::Entry> added = simstack::FindEntry("192.0.2.2");
        // ASSERT, since the checks below read the entry.
        ASSERT_EQ(added.has_value(), c.added);
        if (added) {
            EXPECT_EQ(added->macAddress, (simstack::Mac{0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29}));
            // The form's request carries ATF_PERM, 0x04, alone; the stack adds ATF_COM to an entry
            // set with a MAC address.
            EXPECT_EQ(added->flags, tcpip::ATF_PERM | tcpip::ATF_COM);
            EXPECT_EQ(added->interfaceKey, first) << "the interface that reaches it";
        }
        // Takes the added entry out again, or the refused set of the next case would seem to have
        // worked.
        simstack::SetTable({});
    }
}

// A change is a delete of the old entry followed by a set of the new one, on one socket. Between
// the two the old entry is gone, so most cases are about what happens when the set then fails: put
// back, reported as lost, or nothing to put back.
TEST_F(CacheChangeTest, Change) {
    // Calls by index: 0 socket, 1 delete, 2 set, 3 restore or close.
    struct Case {
        const char* name;
        uint8_t oldFlags; // 0: not in the table
        std::function<void()> arrange;
        std::vector<Step> calls;
        // The set's or delete's error, whether the old entry was lost, and the restore's own
        // error.
        ChangeResult result;
        // Whether the table holds the old entry after the change, and below it the new one.
        bool oldAfter;
        bool newAfter;
    };
    const uint8_t permanent = tcpip::ATF_COM | tcpip::ATF_PERM;
    const uint8_t incomplete = 0x80; // no ATF_COM; a bit the stack passes on unseen
    const Step open{Call::Socket};
    // Delete and restore carry the same 36 bytes under different codes, so the entry comes back
    // with the key and flags it had.
    const Step del{Call::Ioctl, tcpip::SIOCDARP, oldBytes};
    const Step set{Call::Ioctl, tcpip::SIOCSARP, newBytes};
    const Step restore{Call::Ioctl, tcpip::SIOCSARP, oldBytes};
    const Step close{Call::Soclose};
    const Case cases[] = {
        {"delete then set", permanent, [] {}, {open, del, set, close}, {0, false, 0}, false, true},
        {"set refused after the delete: old entry put back",
         permanent,
         [] { simstack::FailCall(2, EPERM); },
         {open, del, set, restore, close},
         {EPERM, false, 0},
         true,
         false},
        {"set and restore refused: the old entry is gone, and why",
         permanent,
         [] {
             // Failures are given by call index because set and restore share the code SIOCSARP.
             // The result keeps both: ENETUNREACH from call 2 as the error, ENOBUFS from call 3 as
             // the reason the restore failed.
             simstack::FailCall(2, ENETUNREACH);
             simstack::FailCall(3, ENOBUFS);
         },
         {open, del, set, restore, close},
         {ENETUNREACH, true, ENOBUFS},
         false,
         false},
        {"incomplete old entry, set refused: no entry made up for it",
         incomplete,
         [] { simstack::FailCall(2, EPERM); },
         {open, {Call::Ioctl, tcpip::SIOCDARP}, set, close},
         {EPERM, true, 0},
         false,
         false},
        {"old entry gone already", 0, [] {}, {open, del, set, close}, {0, false, 0}, false, true},
        {"old entry gone and set refused: nothing to put back",
         0,
         [] { simstack::FailCall(2, EPERM); },
         {open, del, set, close},
         {EPERM, false, 0},
         false,
         false},
        {"old entry's interface gone: the new entry is set",
         permanent,
         [] { simstack::FailCall(1, ENODEV); },
         {open, del, set, close},
         {0, false, 0},
         true,
         true},
        {"delete refused: nothing set, nothing lost",
         permanent,
         [] { simstack::FailCall(1, EPERM); },
         {open, del, close},
         {EPERM, false, 0},
         true,
         false},
        {"no socket",
         permanent,
         [] { simstack::FailNext(Call::Socket, ENFILE); },
         {open},
         {ENFILE, false, 0},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::Entry old = oldEntry;
        // With oldFlags 0 the entry handed to ChangeArpEntry keeps the fixture's flags: the caller
        // still believes in an entry the table no longer has.
        old.flags = c.oldFlags != 0 ? c.oldFlags : oldEntry.flags;
        if (c.oldFlags == incomplete) {
            // An incomplete entry has no MAC address yet, so there is nothing to restore it with.
            old.macAddress = {};
        }
        simstack::SetTable({});
        if (c.oldFlags != 0) {
            simstack::AddEntry(old);
        }
        // After the table is filled, so that the indexes given to FailCall fit the log: 0 is the
        // socket, 1 the delete.
        simstack::ClearCalls();
        c.arrange();
        EXPECT_EQ(ChangeArpEntry(EntryOf(old), newRequest), c.result);
        ExpectCalls(c.calls);
        std::vector<simstack::Entry> table = simstack::Table();
        // Exactly as it was, but for the age, which is the stack's.
        auto isOld = [&](simstack::Entry e) {
            // e is a copy, so levelling its age leaves the table as it is, and the comparison then
            // covers every other field.
            e.lastUsed = old.lastUsed;
            return e == old;
        };
        EXPECT_EQ(std::count_if(table.begin(), table.end(), isOld), c.oldAfter ? 1 : 0)
            << "the old entry, exactly as it was";
        EXPECT_EQ(simstack::FindEntry("192.0.2.2").has_value(), c.newAfter);
        // Each bool counts as 0 or 1. Where the old entry's interface is gone both are true and
        // the table must hold two entries; a lost entry leaves 0.
        EXPECT_EQ(table.size(), size_t{c.oldAfter} + size_t{c.newAfter}) << "nothing else";
    }
}

// A proxy entry comes back as a proxy entry, on its own interface.
TEST_F(CacheChangeTest, RefusedChangeOfAProxyEntryPutsItBackWhereItWas) {
    // No ATF_COM and a MAC address of zeros, like an incomplete entry, but ATF_PUBL makes it one
    // that can be set again from its own fields.
    simstack::Entry proxy = simstack::MakeEntry("192.0.2.1", "0000-0000-0000",
                                                tcpip::ATF_PUBL | tcpip::ATF_PERM, 0, second);
    simstack::SetTable({proxy});
    // Outside both interfaces' networks, so the simulated stack refuses the set by itself and no
    // failure has to be arranged. The delete has worked by then.
    ArpRequest unreachable = FormRequest("10.200.0.1", "00a0", "c914", "c829", false, false);
    EXPECT_EQ(ChangeArpEntry(EntryOf(proxy), unreachable), (ChangeResult{ENETUNREACH, false, 0}));
    // The whole entry is compared, the key of the second interface included.
    EXPECT_EQ(simstack::Table(), std::vector<simstack::Entry>{proxy});
}

// Keeping the address keeps the interface, although a request typed into the form
// would land on the one that reaches the address; another address takes that one.
TEST_F(CacheChangeTest, ChangeKeepingTheAddressStaysOnTheOldEntrysInterface) {
    struct Case {
        const char* name;
        const char* address;
        // The key in the set request as the stack received it, 0 meaning that the stack chooses.
        uint32_t keySent;
        uint32_t keyAfter;
    };
    // For the same address the old entry's key is put into the form's request, which has 0 there;
    // for another address the 0 is sent as it is.
    const Case cases[] = {
        {"same address", "192.0.2.1", second, second},
        {"another address", "192.0.2.7", 0, first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simstack::SetTable({oldEntry});
        simstack::ClearCalls();
        ArpRequest changed = FormRequest(c.address, "00a0", "c914", "c829", true, false);
        EXPECT_EQ(ChangeArpEntry(EntryOf(oldEntry), changed), (ChangeResult{0, false, 0}));
        std::vector<simstack::CallRecord> sets = simstack::RequestsOf(tcpip::SIOCSARP);
        // Exactly one set: a second would be a restore, which has no place in a change that
        // worked.
        ASSERT_EQ(sets.size(), 1u);
        uint32_t keySent;
        // Bytes 8 to 11 hold the key.
        std::memcpy(&keySent, sets[0].bytes.data() + 8, sizeof keySent);
        EXPECT_EQ(keySent, c.keySent);
        std::vector<simstack::Entry> table = simstack::Table();
        // Also shows that the old entry was deleted on its own interface and not left beside the
        // new one.
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].ipAddress, tcpip::inet_addr(c.address));
        EXPECT_EQ(table[0].interfaceKey, c.keyAfter);
        EXPECT_EQ(table[0].macAddress, (simstack::Mac{0x00, 0xA0, 0xC9, 0x14, 0xC8, 0x29}));
        EXPECT_EQ(table[0].flags, tcpip::ATF_PERM | tcpip::ATF_COM);
    }
}

} // namespace
