// The simulated stack: the socket library over an in-memory ARP table (stack_sim.h).
#include "platform/tcpip/sim/stack_sim.h"

#include "platform/tcpip/backend.h"
#include "platform/tcpip/set_rule.h"
#include "platform/tcpip/tcpip.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <sys/eventfd.h>
#include <unistd.h>

namespace simstack {

namespace {

// Where the fields lie in a dump record and in a request.
constexpr size_t RECORD_IP = 0;
constexpr size_t RECORD_KEY = tcpip::ARP_ENTRY_KEY_OFFSET;
constexpr size_t RECORD_MAC = 8;
constexpr size_t RECORD_LAST_USED = 14;
constexpr size_t RECORD_FLAGS = 15;
constexpr size_t REQUEST_FAMILY = 1;
constexpr size_t REQUEST_IP = 4;
constexpr size_t REQUEST_KEY = tcpip::ARP_REQUEST_KEY_OFFSET;
constexpr size_t REQUEST_MAC = 18;
constexpr size_t REQUEST_FLAGS = 32;
// These tie the offsets above to the lengths the library publishes, so a changed record or request
// layout stops the build instead of shifting fields silently. The request's four flag bytes at 32
// are its last.
static_assert(RECORD_LENGTH == tcpip::ARP_TABLE_ENTRY_LENGTH);
static_assert(REQUEST_LENGTH == tcpip::ARP_REQUEST_LENGTH);
static_assert(RECORD_FLAGS < RECORD_LENGTH && REQUEST_FLAGS + 4 == REQUEST_LENGTH);

// What the kernel's dump shows of a proxy entry.
constexpr uint8_t PROXY_FLAGS = tcpip::ATF_PUBL | tcpip::ATF_PERM;
// Socket descriptors are plain counted numbers above the three standard streams, unlike a watch's,
// which is a real eventfd.
constexpr int FIRST_DESCRIPTOR = 3;
// In a request, key 0 means the implicit interface until the first AddInterface, and from then on
// the interface found by the address. Made interfaces are numbered from 1 so that none of them can
// have it.
constexpr uint32_t IMPLICIT_KEY = 0;
constexpr const char* IMPLICIT_NAME = "sim0";
constexpr uint32_t ADDRESS_BITS = 32;
constexpr size_t DEFAULT_WATCH_CAPACITY = 256;
constexpr uint8_t LAST_USED_MAX = 255;
// The states in which the kernel keeps and shows the hardware address (NUD_VALID).
constexpr uint16_t STATES_WITH_ADDRESS = tcpip::ARP_STATE_PERMANENT | tcpip::ARP_STATE_NOARP |
                                         tcpip::ARP_STATE_REACHABLE | tcpip::ARP_STATE_PROBE |
                                         tcpip::ARP_STATE_STALE | tcpip::ARP_STATE_DELAY;

// ParseCidr fills in the address fields and keeps network equal to address & mask, which the
// subnet test in ResolveInterface relies on. A link that is down stays in the list and can still
// be named by its key.
struct Interface {
    uint32_t key;
    std::string name;
    uint32_t address; // host byte order, like network and mask
    uint32_t network;
    uint32_t mask;
    uint32_t prefixLength;
    InterfaceKind kind;
    bool up = true;
};

// One entry as the table holds it, with its used age beyond what byte 14 can say.
struct Held {
    // The record keeps its bytes as they were given; what a dump adds to it is worked out on a
    // copy each time.
    Record record;
    uint32_t usedAge = tcpip::ARP_AGE_UNKNOWN; // unknown: byte 14 says it
};

// A watch's queue, bounded as a socket's receive buffer is: an announcement that finds
// it full empties it, and the next read begins with ARP_CHANGE_LOST.
struct Watch {
    std::deque<tcpip::arp_change> queue;
    bool lost = false;
    bool signalled = false; // the eventfd reads readable
};

// The match says which one of call, request and index is compared; the other fields hold fillers.
// Each failure is used up by the first call it fits.
struct PendingFailure {
    enum class Match { Call, Request, Index } match;
    Call call;
    uint32_t request;
    size_t index;
    int error;
};

// One mutex guards all of it. The functions that take a State expect the caller to hold that
// mutex, and the public ones lock it themselves. It is not recursive, so a public function must
// not be called while it is held.
struct State {
    std::mutex mutex;
    std::condition_variable holdChanged;
    // Set requests and Put keep ordinary entries ahead of proxy ones, as the dump's order;
    // AddRecord and AddEntry append whatever they are given.
    std::vector<Held> table;
    std::vector<CallRecord> log;
    std::vector<PendingFailure> failures;
    std::set<int> openSockets;
    std::vector<Interface> interfaces;
    // Set by the first AddInterface and cleared by Reset alone. Removing the last interface does
    // not bring the implicit one back: a request with key 0 then finds no route.
    bool interfacesMade = false;  // until then, the implicit interface
    std::map<int, Watch> watches; // by descriptor
    std::set<int> droppedWatches; // descriptors of watches a Reset dropped
    size_t watchCapacity = DEFAULT_WATCH_CAPACITY;
    // Neither this counter nor the next is set back by Reset, so a key or socket descriptor kept
    // from before it does not come to name a new interface or socket.
    uint32_t nextKey = IMPLICIT_KEY + 1;
    int nextDescriptor = FIRST_DESCRIPTOR;
    bool dumpWritesNothing = false;
    bool changesPermitted = true;
    bool holdDumps = false;
    bool holdAfterPending = false; // HoldNextDumpAfter
    size_t holdAfter = 0;
    bool interruptPending = false; // InterruptNextDump
    size_t interruptAfter = 0;
    int interruptError = 0;
    int dumpsWaiting = 0;
};

State& TheState() {
    static State state;
    return state;
}

// Copied rather than cast, since a field need not be aligned in the buffer. The value keeps the
// order of the bytes, so an address read this way is still in network order.
uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void Store32(uint8_t* p, uint32_t value) {
    std::memcpy(p, &value, sizeof value);
}

// Takes the first pending failure that matches the call about to be logged; 0 if none.
int TakeFailure(State& s, Call call, uint32_t request) {
    // The call is logged when it finishes, so the size of the log now is the index this call will
    // have. This must therefore run before Finish and under the same lock.
    size_t index = s.log.size();
    for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
        bool matches = false;
        switch (it->match) {
        case PendingFailure::Match::Call:
            matches = it->call == call;
            break;
        case PendingFailure::Match::Request:
            // The request code counts for the three calls that carry one. An arp_table_query is
            // matched by ARP_TABLE_QUERY, the code Dump is given for it.
            matches = (call == Call::Ioctl || call == Call::Os2Ioctl || call == Call::TableQuery) &&
                      it->request == request;
            break;
        case PendingFailure::Match::Index:
            matches = it->index == index;
            break;
        }
        if (matches) {
            int error = it->error;
            s.failures.erase(it);
            return error;
        }
    }
    return 0;
}

// Logs the call and returns its result the way the library does.
int Finish(State& s, CallRecord record, int result, int error) {
    // An error overrides the result, whatever was passed. Calls that fail are logged too, so they
    // move the index that FailCall counts by.
    record.result = error != 0 ? -1 : result;
    record.error = error;
    s.log.push_back(std::move(record));
    if (error != 0) {
        return tcpip::backend::Fail(error);
    }
    return result;
}

// Takes the first entry with the address, on whichever interface and of either kind; FindEntryOn
// is the exact look-up.
std::vector<Held>::iterator FindAddress(State& s, uint32_t ipAddress) {
    return std::find_if(s.table.begin(), s.table.end(), [&](const Held& h) {
        return Load32(h.record.data() + RECORD_IP) == ipAddress;
    });
}

bool IsProxy(const Record& record) {
    return (record[RECORD_FLAGS] & tcpip::ATF_PUBL) != 0;
}
bool IsProxy(const Held& held) {
    return IsProxy(held.record);
}

uint32_t KeyOf(const Record& record) {
    return Load32(record.data() + RECORD_KEY);
}

// The entry of one kind for an address on one interface.
std::vector<Held>::iterator FindEntryOn(State& s, uint32_t ipAddress, uint32_t key, bool proxy) {
    // Address, interface and kind together identify an entry. An ordinary and a proxy entry for
    // the same address on one interface are two entries, and replacing or deleting one leaves the
    // other.
    return std::find_if(s.table.begin(), s.table.end(), [&](const Held& h) {
        return Load32(h.record.data() + RECORD_IP) == ipAddress && KeyOf(h.record) == key &&
               IsProxy(h) == proxy;
    });
}

const Interface* FindInterface(const State& s, uint32_t key) {
    for (const Interface& i : s.interfaces) {
        if (i.key == key) {
            return &i;
        }
    }
    return nullptr;
}

uint32_t HostOrder(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// The interface a request acts on: the one its key names, or for key 0 the one whose
// subnet holds the address, the longest prefix winning as a route would. 0 or errno.
int ResolveInterface(const State& s, uint32_t ipAddress, uint32_t key, uint32_t* resolved) {
    // While no interface has been made, each key but 0 is unknown, the key of no interface
    // included, so a proxy entry for all interfaces needs an AddInterface first.
    if (!s.interfacesMade) {
        if (key != IMPLICIT_KEY) {
            return ENODEV;
        }
        *resolved = IMPLICIT_KEY;
        return 0;
    }
    if (key == tcpip::ARP_KEY_NO_INTERFACE) {
        *resolved = key; // the rule lets only a proxy entry have it
        return 0;
    }
    // A key given outright is taken whether the link is up or down and whether or not the address
    // lies in its subnet.
    if (key != IMPLICIT_KEY) {
        if (FindInterface(s, key) == nullptr) {
            return ENODEV;
        }
        *resolved = key;
        return 0;
    }
    const Interface* best = nullptr;
    uint32_t host = HostOrder(ipAddress);
    for (const Interface& i : s.interfaces) {
        // A link that is down has no prefix route.
        if (i.up && (host & i.mask) == i.network &&
            (best == nullptr || i.prefixLength > best->prefixLength)) {
            best = &i;
        }
    }
    if (best == nullptr) {
        return ENETUNREACH;
    }
    *resolved = best->key;
    return 0;
}

// The rule of set_rule.h over the stack's own interfaces and prefixes: the request's
// interface resolved first, as the kernel's back end finds it, then judged. 0 or errno,
// with the refusal's text remembered for the calling thread.
int Judge(const State& s, const uint8_t* request, bool set, uint32_t* resolved) {
    // Cleared before anything can return, so that an ENODEV does not leave the text of an earlier
    // request to be read as its reason.
    setrule::Forget();
    uint32_t ipAddress = Load32(request + REQUEST_IP);
    int error = ResolveInterface(s, ipAddress, Load32(request + REQUEST_KEY), resolved);
    // An address without a route is still judged, because the rule may have a more telling reason,
    // such as a multicast address. ENETUNREACH comes back at the end if the rule has none.
    if (error != 0 && error != ENETUNREACH) {
        return error;
    }
    std::vector<setrule::Interface> interfaces;
    std::vector<setrule::Prefix> prefixes;
    if (!s.interfacesMade) {
        // The implicit interface brings no prefix with it, so no address is refused as the host's
        // own or as a network's; the classes that hold for any interface still apply.
        interfaces.push_back({IMPLICIT_KEY, "sim0", false, setrule::ETHER_ADDRESS_LENGTH});
    }
    for (const Interface& i : s.interfaces) {
        setrule::Interface made{i.key,
                                {},
                                i.kind == InterfaceKind::Loopback,
                                i.kind == InterfaceKind::NoHardwareAddress
                                    ? uint8_t{0}
                                    : setrule::ETHER_ADDRESS_LENGTH};
        // The name array starts zeroed and at most 15 bytes go in, so a longer interface name is
        // cut and still terminated.
        std::memcpy(made.name, i.name.data(), std::min(i.name.size(), setrule::NAME_SIZE - 1));
        interfaces.push_back(made);
        prefixes.push_back({i.key, i.address, static_cast<uint8_t>(i.prefixLength)});
    }
    setrule::Request r{};
    r.set = set;
    r.address = HostOrder(ipAddress);
    // After ENETUNREACH the resolved key was not written and holds what the caller put there. That
    // does no harm, since the rule reads the key for Target::Interface alone.
    r.target = error != 0                                 ? setrule::Target::Unresolved
               : *resolved == tcpip::ARP_KEY_NO_INTERFACE ? setrule::Target::NoDevice
                                                          : setrule::Target::Interface;
    r.interfaceKey = *resolved;
    r.proxy = (Load32(request + REQUEST_FLAGS) & tcpip::ATF_PUBL) != 0;
    r.route = setrule::Route::Unknown; // the prefixes say all a route would here
    setrule::Verdict verdict =
        setrule::Judge(r, {interfaces.data(), interfaces.size(), prefixes.data(), prefixes.size()});
    if (verdict.reason != setrule::Reason::None) {
        // Remember returns the errno negated, while the functions here pass errno values as
        // positive numbers.
        return -setrule::Remember(verdict);
    }
    // Either 0 or the ENETUNREACH put aside above.
    return error;
}

std::string NameOf(const State& s, uint32_t key) {
    if (!s.interfacesMade) {
        return key == IMPLICIT_KEY ? IMPLICIT_NAME : "";
    }
    for (const Interface& i : s.interfaces) {
        if (i.key == key) {
            return i.name;
        }
    }
    return "";
}

bool AllZero(const uint8_t* bytes, size_t length) {
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// Bytes 16-43 of a dumped record: those it holds, and where it holds none the stack's
// own account, as the kernel gives it for an entry just made: the interface's name, and
// the state that a set with the record's flags leaves (stale without ATF_PERM, as the
// kernel's), just confirmed and updated; a proxy entry has no state and no times.
void WriteAccount(const State& s, const Record& record, uint8_t* out) {
    // The record's bytes are copied into a real arp_entry_info and back, because the output may
    // lie at any alignment in a caller's buffer.
    tcpip::arp_entry_info info;
    std::memcpy(&info, out + tcpip::ARP_ENTRY_INFO_OFFSET, sizeof info);
    // The name and the rest are filled in separately: a record that brings its own name but no
    // state keeps the name and gets a state, and the other way round.
    if (AllZero(reinterpret_cast<const uint8_t*>(info.interfaceName), sizeof info.interfaceName)) {
        std::string name = NameOf(s, Load32(record.data() + RECORD_KEY));
        std::memcpy(info.interfaceName, name.data(),
                    std::min(name.size(), sizeof info.interfaceName - 1));
    }
    uint8_t* rest = out + tcpip::ARP_ENTRY_INFO_OFFSET + offsetof(tcpip::arp_entry_info, state);
    // One byte that is not zero from the state onwards means the record has its own account, and
    // all of that part is left as it stands.
    if (AllZero(rest, sizeof info - offsetof(tcpip::arp_entry_info, state))) {
        uint8_t flags = record[RECORD_FLAGS];
        if (IsProxy(record)) {
            info.neighbourFlags = tcpip::ARP_NEIGH_PROXY;
            info.confirmedAge = tcpip::ARP_AGE_UNKNOWN;
            info.updatedAge = tcpip::ARP_AGE_UNKNOWN;
        } else {
            // ATF_PERM decides before ATF_COM: both together give a permanent entry, ATF_COM alone
            // a stale one, and neither an incomplete one. The ages stay 0, which is the "just now"
            // of a new entry.
            info.state = (flags & tcpip::ATF_PERM) != 0  ? tcpip::ARP_STATE_PERMANENT
                         : (flags & tcpip::ATF_COM) != 0 ? tcpip::ARP_STATE_STALE
                                                         : tcpip::ARP_STATE_INCOMPLETE;
        }
    }
    std::memcpy(out + tcpip::ARP_ENTRY_INFO_OFFSET, &info, sizeof info);
}

// A record as a dump writes it, bytes 16-43 filled in.
Record Dumped(const State& s, const Record& record) {
    // Works on a copy, so the table's record keeps its empty bytes and Records() returns what a
    // test stored.
    Record out = record;
    WriteAccount(s, record, out.data());
    return out;
}

uint16_t DumpedState(const State& s, const Record& record) {
    tcpip::arp_entry_info info;
    Record dumped = Dumped(s, record);
    std::memcpy(&info, dumped.data() + tcpip::ARP_ENTRY_INFO_OFFSET, sizeof info);
    return info.state;
}

// As the kernel's dump, an ordinary entry of only NOARP is not shown. (A record of state
// 0 is one whose test left the state alone, not one of no state.)
bool LeftOut(const State& s, const Held& held) {
    // The state must equal NOARP exactly; an entry with NOARP and another state bit is shown. The
    // dumped state is compared, so a record without one is judged by its flags.
    return !IsProxy(held) && DumpedState(s, held.record) == tcpip::ARP_STATE_NOARP;
}

// What the dump and the announcements say the entry's used age is.
uint32_t UsedAgeOf(const Held& held) {
    if (IsProxy(held)) {
        return tcpip::ARP_AGE_UNKNOWN;
    }
    // An age of 300 s is held in full here while byte 14 is capped at 255. Without such an age,
    // byte 14 is the answer.
    return held.usedAge != tcpip::ARP_AGE_UNKNOWN ? held.usedAge : held.record[RECORD_LAST_USED];
}

// Use is never announced, so two entries that differ in it alone are the same.
bool SameButForUse(const State& s, const Held& a, const Held& b) {
    // Compared as a dump would show them, so a record with an empty account equals one that spells
    // the same account out, and replacing one by the other announces nothing.
    Record x = Dumped(s, a.record);
    Record y = Dumped(s, b.record);
    x[RECORD_LAST_USED] = 0;
    y[RECORD_LAST_USED] = 0;
    return x == y;
}

// The eventfd reads readable exactly while something waits.
void SyncReadiness(int descriptor, Watch& w) {
    // To be called after each change to the queue or the lost mark. The flag follows a write or
    // read that succeeded, so one that fails is tried again at the next call.
    bool waiting = w.lost || !w.queue.empty();
    if (waiting && !w.signalled) {
        uint64_t one = 1;
        if (::write(descriptor, &one, sizeof one) == sizeof one) {
            w.signalled = true;
        }
    } else if (!waiting && w.signalled) {
        // Reading an eventfd takes its whole count and sets it back to 0, so one read ends the
        // readiness.
        uint64_t count = 0;
        if (::read(descriptor, &count, sizeof count) == sizeof count) {
            w.signalled = false;
        }
    }
}

void Broadcast(State& s, const tcpip::arp_change& change) {
    for (auto& [descriptor, w] : s.watches) {
        // The announcement that finds the queue full is dropped with the rest. With a capacity of
        // 2 and two waiting, a third leaves the queue empty and lost set; a fourth is queued and
        // read after the loss.
        if (w.queue.size() >= s.watchCapacity) {
            // What waits was made before the overrun; the reader reads the table again.
            w.queue.clear();
            w.lost = true;
        } else {
            w.queue.push_back(change);
        }
        SyncReadiness(descriptor, w);
    }
}

void AnnounceEntry(State& s, const Held& held) {
    tcpip::arp_change change{};
    change.kind = tcpip::ARP_CHANGE_ENTRY;
    change.usedAge = UsedAgeOf(held);
    Record dumped = Dumped(s, held.record);
    // The entry goes out in its dumped form, account included, so a reader can use the same
    // decoder for dumps and announcements.
    std::memcpy(change.entry, dumped.data(), RECORD_LENGTH);
    Broadcast(s, change);
}

void AnnounceGone(State& s, const Record& record) {
    tcpip::arp_change change{};
    change.kind = tcpip::ARP_CHANGE_GONE;
    change.usedAge = tcpip::ARP_AGE_UNKNOWN;
    // Only the address and the key are filled in. That identifies the entry because proxy entries
    // are not announced, so the one that went is the ordinary one.
    std::memcpy(change.entry + RECORD_IP, record.data() + RECORD_IP, 4);
    std::memcpy(change.entry + RECORD_KEY, record.data() + RECORD_KEY, 4);
    Broadcast(s, change);
}

void AnnounceLink(State& s, uint32_t key) {
    tcpip::arp_change change{};
    change.kind = tcpip::ARP_CHANGE_LINK;
    change.usedAge = tcpip::ARP_AGE_UNKNOWN;
    Store32(change.entry + RECORD_KEY, key);
    Broadcast(s, change);
}

// What the kernel says when an entry goes from before to after (none: not in the table):
// nothing of proxy entries, of use, or of an entry the dump shows neither way.
void Announce(State& s, const Held* before, const Held* after) {
    // Both sides are reduced to whether a dump shows them. An entry whose state becomes NOARP
    // alone is therefore announced gone although the table still holds it, and is announced as an
    // entry when it leaves that state.
    bool was = before != nullptr && !IsProxy(*before) && !LeftOut(s, *before);
    bool is = after != nullptr && !IsProxy(*after) && !LeftOut(s, *after);
    if (was && !is) {
        AnnounceGone(s, before->record);
    } else if (is && (!was || !SameButForUse(s, *before, *after))) {
        AnnounceEntry(s, *after);
    }
}

// Removes the entry as an administrator's delete does: the kernel first announces a
// valid entry as FAILED (without its address), then its removal.
void DeleteHeld(State& s, std::vector<Held>::iterator it) {
    // Copied first, since the erase makes the iterator invalid and both announcements need the old
    // contents. They are made once the entry is out of the table.
    Held gone = *it;
    s.table.erase(it);
    if (IsProxy(gone) || LeftOut(s, gone)) {
        return;
    }
    // An entry that had no hardware address, such as an incomplete one, skips the FAILED step and
    // is announced gone at once.
    if ((DumpedState(s, gone.record) & STATES_WITH_ADDRESS) != 0) {
        Held failed = gone;
        std::memset(failed.record.data() + RECORD_MAC, 0, MAC_LENGTH);
        failed.record[RECORD_FLAGS] = 0;
        // The account is taken from the dump of the entry as it was. Left empty, it would be
        // worked out from the flags just cleared, and the failed entry would lose the name and
        // ages it was shown with.
        Record dumped = Dumped(s, gone.record);
        std::memcpy(failed.record.data() + tcpip::ARP_ENTRY_INFO_OFFSET,
                    dumped.data() + tcpip::ARP_ENTRY_INFO_OFFSET,
                    RECORD_LENGTH - tcpip::ARP_ENTRY_INFO_OFFSET);
        uint16_t state = tcpip::ARP_STATE_FAILED;
        std::memcpy(failed.record.data() + tcpip::ARP_ENTRY_INFO_OFFSET +
                        offsetof(tcpip::arp_entry_info, state),
                    &state, sizeof state);
        AnnounceEntry(s, failed);
    }
    AnnounceGone(s, gone.record);
}

// Drops every entry of an interface as a link that goes down loses them: each ordinary
// one announced gone, the proxy ones without a word.
void FlushInterface(State& s, uint32_t key) {
    // Splits the table in two, keeping the order of what stays. The shortened table is in place
    // before the first entry is announced gone.
    std::vector<Held> kept;
    std::vector<Held> gone;
    for (Held& h : s.table) {
        (KeyOf(h.record) == key ? gone : kept).push_back(h);
    }
    s.table = std::move(kept);
    for (const Held& h : gone) {
        Announce(s, &h, nullptr);
    }
}

// Puts held in the place of the entry of its kind, address and interface, or where the
// kernel lists a new one (neighbour entries before proxy entries); announced.
void Put(State& s, const Held& held) {
    auto it =
        FindEntryOn(s, Load32(held.record.data() + RECORD_IP), KeyOf(held.record), IsProxy(held));
    if (it != s.table.end()) {
        // The old contents must be copied before they are overwritten, for Announce compares the
        // two. A replaced entry keeps its place in the table, so the dump order does not change.
        Held before = *it;
        *it = held;
        Announce(s, &before, &held);
        return;
    }
    // A new ordinary entry goes in front of the first proxy one: a table of A, B, P becomes A, B,
    // new, P. Without a proxy entry the search yields the end.
    auto place = IsProxy(held) ? s.table.end()
                               : std::find_if(s.table.begin(), s.table.end(),
                                              [](const Held& h) { return IsProxy(h); });
    s.table.insert(place, held);
    Announce(s, nullptr, &held);
}

int SetEntry(State& s, const uint8_t* request) {
    uint32_t ipAddress = Load32(request + REQUEST_IP);
    uint32_t key = 0;
    // The rule is asked before the permission, so a refused address gets its own errno and text
    // even when changes are not permitted. The key that Judge resolves is the one the entry is
    // stored under.
    if (int error = Judge(s, request, true, &key)) {
        return error;
    }
    if (!s.changesPermitted) {
        return EPERM;
    }
    uint32_t flags = Load32(request + REQUEST_FLAGS);
    // A proxy entry gets fixed flags, and the hardware address in the request is not read. Setting
    // one that is already there succeeds and changes nothing, and neither case is announced.
    if ((flags & tcpip::ATF_PUBL) != 0) {
        if (FindEntryOn(s, ipAddress, key, true) == s.table.end()) {
            Entry proxy;
            proxy.ipAddress = ipAddress;
            proxy.flags = PROXY_FLAGS;
            proxy.interfaceKey = key;
            s.table.push_back({ToRecord(proxy)});
        }
        return 0;
    }
    Entry entry;
    entry.ipAddress = ipAddress;
    std::memcpy(entry.macAddress.data(), request + REQUEST_MAC, MAC_LENGTH);
    // Of the request's flags ATF_PERM alone is kept. ATF_COM is added because a set supplies the
    // address, which makes the entry permanent with ATF_PERM and stale without it.
    entry.flags = static_cast<uint8_t>(tcpip::ATF_COM | (flags & tcpip::ATF_PERM));
    entry.interfaceKey = key;
    Put(s, {ToRecord(entry)});
    return 0;
}

int DeleteEntry(State& s, const uint8_t* request) {
    uint32_t ipAddress = Load32(request + REQUEST_IP);
    uint32_t key = 0;
    // With key 0 the delete acts on the interface the address is routed to. An entry for that
    // address on another interface is not found that way and needs its own key.
    if (int error = Judge(s, request, false, &key)) {
        return error;
    }
    if (!s.changesPermitted) {
        return EPERM;
    }
    // ATF_PUBL picks the kind to delete. A delete without it does not fall back on a proxy entry
    // of the same address but fails with ENXIO.
    bool proxy = (Load32(request + REQUEST_FLAGS) & tcpip::ATF_PUBL) != 0;
    auto it = FindEntryOn(s, ipAddress, key, proxy);
    if (it == s.table.end()) {
        return ENXIO;
    }
    DeleteHeld(s, it);
    return 0;
}

// For mistakes in a test's own set-up, such as a malformed address: the process ends with the
// offending text on stderr, so the callers need no error path of their own.
void Die(const char* what, const char* text) {
    std::fprintf(stderr, "simstack: %s: \"%s\"\n", what, text);
    std::abort();
}

// "192.0.2.1/24" as an interface; false when it is not that form.
bool ParseCidr(const char* cidr, Interface* out) {
    const char* slash = std::strchr(cidr, '/');
    if (slash == nullptr) {
        return false;
    }
    std::string address(cidr, slash);
    uint32_t ip = tcpip::inet_addr(address.c_str());
    const char* end = slash + 1 + std::strlen(slash + 1);
    uint32_t prefix = 0;
    auto [rest, ec] = std::from_chars(slash + 1, end, prefix);
    // from_chars takes neither a sign nor leading blanks, and rest must reach the end: "/24"
    // passes, while "/", "/+24", "/24x" and "/33" are refused.
    if (ip == tcpip::INADDR_NONE || ec != std::errc() || rest != end || prefix > ADDRESS_BITS) {
        return false;
    }
    out->prefixLength = prefix;
    // A /24 gives 0xFFFFFF00. A /0 is set apart because a shift by 32 is undefined; its mask of 0
    // makes every address match, as a default route does.
    out->mask = prefix == 0 ? 0 : ~uint32_t{0} << (ADDRESS_BITS - prefix);
    out->address = HostOrder(ip);
    out->network = out->address & out->mask;
    return true;
}

} // namespace

Entry MakeEntry(const char* ip, const char* mac, uint8_t flags, uint8_t lastUsed,
                uint32_t interfaceKey) {
    Entry entry;
    entry.ipAddress = tcpip::inet_addr(ip);
    if (entry.ipAddress == tcpip::INADDR_NONE) {
        Die("no IPv4 address", ip);
    }
    size_t digits = 0;
    // Each hex digit counts and other characters are skipped, so colons, hyphens or no separators
    // at all are read alike.
    for (const char* p = mac; *p != 0; ++p) {
        uint8_t value = 0;
        if (std::from_chars(p, p + 1, value, 16).ec != std::errc()) {
            continue;
        }
        if (digits == 2 * MAC_LENGTH) {
            Die("more than 12 hex digits", mac);
        }
        uint8_t& byte = entry.macAddress[digits / 2];
        // Two digits make a byte, the first moved up by the second: for "5e" the byte is 0x05
        // after one digit and 0x5E after two. The count is checked first, so the index stays below
        // MAC_LENGTH.
        byte = static_cast<uint8_t>(byte << 4 | value);
        ++digits;
    }
    if (digits != 2 * MAC_LENGTH) {
        Die("fewer than 12 hex digits", mac);
    }
    entry.flags = flags;
    entry.lastUsed = lastUsed;
    entry.interfaceKey = interfaceKey;
    return entry;
}

Record ToRecord(const Entry& entry) {
    // Bytes 16-43 stay zero, which WriteAccount takes as the sign to fill in the stack's own
    // account.
    Record record = {};
    Store32(record.data() + RECORD_IP, entry.ipAddress);
    Store32(record.data() + RECORD_KEY, entry.interfaceKey);
    std::memcpy(record.data() + RECORD_MAC, entry.macAddress.data(), MAC_LENGTH);
    // A known used age wins over lastUsed and is capped to fit the byte: 40 is stored as 40, 300
    // as 255. The full age does not fit in the record, so callers that need it keep it in Held.
    record[RECORD_LAST_USED] =
        entry.usedAge != tcpip::ARP_AGE_UNKNOWN
            ? static_cast<uint8_t>(std::min<uint32_t>(entry.usedAge, LAST_USED_MAX))
            : entry.lastUsed;
    record[RECORD_FLAGS] = entry.flags;
    return record;
}

// Neither the account nor the full used age is carried over. Table and FindEntry add the age from
// the Held entry afterwards.
Entry FromRecord(const Record& record) {
    Entry entry;
    entry.ipAddress = Load32(record.data() + RECORD_IP);
    entry.interfaceKey = Load32(record.data() + RECORD_KEY);
    std::memcpy(entry.macAddress.data(), record.data() + RECORD_MAC, MAC_LENGTH);
    entry.lastUsed = record[RECORD_LAST_USED];
    entry.flags = record[RECORD_FLAGS];
    return entry;
}

std::string Describe(const CallRecord& call) {
    // Holds one piece of the line at a time. The request bytes are appended singly because 36 of
    // them at three characters each, 108 in all, would not fit.
    char text[64];
    std::string line;
    switch (call.call) {
    case Call::Socket:
        std::snprintf(text, sizeof text, "socket(%d, %d, %d)", call.domain, call.type,
                      call.protocol);
        line = text;
        break;
    case Call::Soclose:
        std::snprintf(text, sizeof text, "soclose(%d)", call.socket);
        line = text;
        break;
    case Call::TableQuery:
        std::snprintf(text, sizeof text, "arp_table_query(%d, %u, %d)", call.socket, call.what,
                      call.length);
        line = text;
        break;
    case Call::EntryQuery:
        std::snprintf(text, sizeof text, "arp_entry_query(%d, %s)", call.socket,
                      call.what != 0 ? "proxy" : "neighbour");
        line = text;
        break;
    case Call::WatchOpen:
        line = "arp_watch_open()";
        break;
    case Call::WatchRead:
        std::snprintf(text, sizeof text, "arp_watch_read(%d, %d)", call.socket, call.length);
        line = text;
        break;
    case Call::WatchClose:
        std::snprintf(text, sizeof text, "arp_watch_close(%d)", call.socket);
        line = text;
        break;
    case Call::Ioctl:
    case Call::Os2Ioctl: {
        const char* name = call.request == tcpip::SIOCSARP          ? "SIOCSARP"
                           : call.request == tcpip::SIOCDARP        ? "SIOCDARP"
                           : call.request == tcpip::ARP_TABLE_QUERY ? "ARP_TABLE_QUERY"
                                                                    : nullptr;
        std::snprintf(text, sizeof text, "%s(%d, ",
                      call.call == Call::Ioctl ? "ioctl" : "os2_ioctl", call.socket);
        line = text;
        // A request code without a name here is written in hex, so that a log of a wrong code can
        // still be read.
        if (name != nullptr) {
            line += name;
        } else {
            std::snprintf(text, sizeof text, "0x%08x", call.request);
            line += text;
        }
        // An ioctl ends up as, for instance, "ioctl(3, SIOCSARP, 36: 00 02 ...) = 0"; the colon
        // and the bytes are left out when none were logged.
        std::snprintf(text, sizeof text, ", %d", call.length);
        line += text;
        if (!call.bytes.empty()) {
            line += ":";
            for (uint8_t byte : call.bytes) {
                std::snprintf(text, sizeof text, " %02x", byte);
                line += text;
            }
        }
        line += ")";
        break;
    }
    }
    std::snprintf(text, sizeof text, " = %d", call.result);
    line += text;
    if (call.error != 0) {
        std::snprintf(text, sizeof text, " (errno %d)", call.error);
        line += text;
    }
    return line;
}

// Back to an empty stack with the implicit interface, between tests. The counters for keys and
// sockets run on, and so does the count of waiting dumps, which each waiting thread takes back
// itself.
void Reset() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.table.clear();
    s.log.clear();
    s.failures.clear();
    s.openSockets.clear();
    s.interfaces.clear();
    s.interfacesMade = false;
    // The descriptors stay the program's to close; they are watches no longer.
    for (auto& [descriptor, w] : s.watches) {
        // Emptied and synced before the watch is forgotten, so that its descriptor does not go on
        // reading readable with nothing left to read it. Remembering the descriptor lets
        // arp_watch_close still close it.
        w.queue.clear();
        w.lost = false;
        SyncReadiness(descriptor, w);
        s.droppedWatches.insert(descriptor);
    }
    s.watches.clear();
    s.watchCapacity = DEFAULT_WATCH_CAPACITY;
    s.dumpWritesNothing = false;
    s.changesPermitted = true;
    s.holdDumps = false;
    s.interruptPending = false;
    s.holdAfterPending = false;
    // holdDumps is now false, but a dump already waiting looks again when it is woken; without
    // this it would stay blocked.
    s.holdChanged.notify_all();
}

uint32_t AddInterface(const char* name, const char* cidr, InterfaceKind kind) {
    Interface made;
    // Parsed before the lock is taken, since this needs nothing of the state and a malformed text
    // ends the process.
    if (!ParseCidr(cidr, &made)) {
        Die("no address with a prefix length", cidr);
    }
    made.name = name;
    made.kind = kind;
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    made.key = s.nextKey++;
    s.interfaces.push_back(made);
    // From here on the implicit interface no longer exists: entries stored under key 0 stay in the
    // table, but requests with key 0 are routed by address.
    s.interfacesMade = true;
    return made.key;
}

void SetInterfaceUp(uint32_t key, bool up) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.interfaces.begin(), s.interfaces.end(),
                           [&](const Interface& i) { return i.key == key; });
    if (it == s.interfaces.end()) {
        Die("no interface made with that key", std::to_string(key).c_str());
    }
    // Setting the state a link already has is no change, so it makes no announcement and flushes
    // nothing.
    if (it->up == up) {
        return;
    }
    it->up = up;
    // The kernel announces the link before the entries its going down flushes.
    AnnounceLink(s, key);
    // Coming up restores nothing: the entries dropped when the link went down have to be learned
    // or set again.
    if (!up) {
        FlushInterface(s, key);
    }
}

void RemoveInterface(uint32_t key) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.interfaces.begin(), s.interfaces.end(),
                           [&](const Interface& i) { return i.key == key; });
    if (it == s.interfaces.end()) {
        Die("no interface made with that key", std::to_string(key).c_str());
    }
    // A link that was up is announced twice, once as it goes down and once after its entries are
    // gone and it is out of the list. One already down has had the first of these and gets the
    // second alone.
    if (it->up) {
        it->up = false;
        AnnounceLink(s, key);
    }
    // Entries set while it was down go with it.
    FlushInterface(s, key);
    s.interfaces.erase(std::find_if(s.interfaces.begin(), s.interfaces.end(),
                                    [&](const Interface& i) { return i.key == key; }));
    AnnounceLink(s, key);
}

std::string InterfaceName(uint32_t key) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return NameOf(s, key);
}

void AddRecord(const Record& record) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Appended without looking for an entry of the same address, interface and kind, so a test can
    // build a table with duplicates. The look-ups then find the earlier one; PutRecord is the call
    // that replaces.
    s.table.push_back({record});
    Announce(s, nullptr, &s.table.back());
}

void AddEntry(const Entry& entry) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // The age is stored beside the record as well, since byte 14 would cut one above 255.
    s.table.push_back({ToRecord(entry), entry.usedAge});
    Announce(s, nullptr, &s.table.back());
}

void PutRecord(const Record& record) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    Put(s, {record});
}

void PutEntry(const Entry& entry) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    Put(s, {ToRecord(entry), entry.usedAge});
}

void SetTable(const std::vector<Entry>& entries) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // The old table is kept whole to compare with, and the moved-from vector is cleared because
    // its contents are unspecified after the move.
    std::vector<Held> before = std::move(s.table);
    s.table.clear();
    for (const Entry& entry : entries) {
        s.table.push_back({ToRecord(entry), entry.usedAge});
    }
    auto sameEntry = [](const Held& a, const Held& b) {
        return Load32(a.record.data() + RECORD_IP) == Load32(b.record.data() + RECORD_IP) &&
               KeyOf(a.record) == KeyOf(b.record) && IsProxy(a) == IsProxy(b);
    };
    // Entries that went are announced first, then the rest in the order of the new table. From A,
    // B to a changed B and C, a watch reads A gone, then B, then C.
    for (const Held& old : before) {
        auto it = std::find_if(s.table.begin(), s.table.end(),
                               [&](const Held& h) { return sameEntry(old, h); });
        if (it == s.table.end()) {
            Announce(s, &old, nullptr);
        }
    }
    for (const Held& now : s.table) {
        auto it = std::find_if(before.begin(), before.end(),
                               [&](const Held& h) { return sameEntry(h, now); });
        // An entry that is the same but for its use makes no announcement, so setting an equal
        // table again leaves the watches quiet.
        Announce(s, it == before.end() ? nullptr : &*it, &now);
    }
}

// Announced like a delete by request, but neither judged by the rule nor subject to
// SetChangesPermitted nor logged: it stands for a change made by someone other than the program.
bool RemoveEntry(uint32_t ipAddress, uint32_t key, bool proxy) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto it = FindEntryOn(s, ipAddress, key, proxy);
    if (it == s.table.end()) {
        return false;
    }
    DeleteHeld(s, it);
    return true;
}

bool SetEntryState(uint32_t ipAddress, uint32_t key, uint16_t state, uint8_t neighbourFlags) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto it = FindEntryOn(s, ipAddress, key, false);
    if (it == s.table.end()) {
        return false;
    }
    // Taken before the record is touched, as held refers to the entry in the table itself.
    Held before = *it;
    Held& held = *it;
    // Bytes 16-43 as the dump gave them, then the new state in them.
    Record dumped = Dumped(s, held.record);
    std::memcpy(held.record.data() + tcpip::ARP_ENTRY_INFO_OFFSET,
                dumped.data() + tcpip::ARP_ENTRY_INFO_OFFSET,
                RECORD_LENGTH - tcpip::ARP_ENTRY_INFO_OFFSET);
    tcpip::arp_entry_info info;
    std::memcpy(&info, held.record.data() + tcpip::ARP_ENTRY_INFO_OFFSET, sizeof info);
    info.state = state;
    info.neighbourFlags = neighbourFlags;
    std::memcpy(held.record.data() + tcpip::ARP_ENTRY_INFO_OFFSET, &info, sizeof info);
    // The flags and the address as /proc/net/arp shows them in that state.
    bool valid = (state & STATES_WITH_ADDRESS) != 0;
    // A permanent state gives ATF_COM and ATF_PERM, another state with an address ATF_COM alone,
    // and the rest, such as FAILED, no flags.
    held.record[RECORD_FLAGS] = (state & tcpip::ARP_STATE_PERMANENT) != 0
                                    ? tcpip::ATF_COM | tcpip::ATF_PERM
                                : valid ? tcpip::ATF_COM
                                        : 0;
    // The address is lost for good: moving the entry back to a valid state later shows zeros until
    // a new address is set.
    if (!valid) {
        std::memset(held.record.data() + RECORD_MAC, 0, MAC_LENGTH);
    }
    Announce(s, &before, &held);
    return true;
}

bool UseEntry(uint32_t ipAddress, uint32_t key, uint32_t usedAge) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto it = FindEntryOn(s, ipAddress, key, false);
    if (it == s.table.end()) {
        return false;
    }
    // The age and its capped byte change together, so the dump and the record agree. Nothing is
    // announced, because use never is.
    it->usedAge = usedAge;
    it->record[RECORD_LAST_USED] = static_cast<uint8_t>(std::min<uint32_t>(usedAge, LAST_USED_MAX));
    return true;
}

void SetWatchCapacity(size_t announcements) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Queues are not cut down at once; the new limit is compared at the next announcement. With a
    // capacity of 0 every queue counts as full, so each announcement becomes a loss.
    s.watchCapacity = announcements;
}

int OpenWatchCount() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Watches that a Reset dropped are not counted, even while their descriptors are still open.
    return static_cast<int>(s.watches.size());
}

std::vector<Entry> Table() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    std::vector<Entry> entries;
    // In table order and complete, with the entries a dump leaves out.
    for (const Held& held : s.table) {
        Entry entry = FromRecord(held.record);
        entry.usedAge = held.usedAge;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<Record> Records() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    std::vector<Record> records;
    for (const Held& held : s.table) {
        records.push_back(held.record);
    }
    return records;
}

std::optional<Entry> FindEntry(uint32_t ipAddress) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // With several entries for the address the first in the table is returned, so a test with more
    // than one interface or a proxy entry should go through Table() instead.
    auto it = FindAddress(s, ipAddress);
    if (it == s.table.end()) {
        return std::nullopt;
    }
    Entry entry = FromRecord(it->record);
    entry.usedAge = it->usedAge;
    return entry;
}

std::optional<Entry> FindEntry(const char* ip) {
    return FindEntry(tcpip::inet_addr(ip));
}

std::vector<CallRecord> Calls() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.log;
}

std::vector<CallRecord> CallsOf(Call call) {
    // Calls takes the lock and returns a copy, which is filtered here without it.
    std::vector<CallRecord> calls = Calls();
    std::erase_if(calls, [&](const CallRecord& c) { return c.call != call; });
    return calls;
}

std::vector<CallRecord> RequestsOf(uint32_t request) {
    std::vector<CallRecord> calls = Calls();
    std::erase_if(calls, [&](const CallRecord& c) {
        // The two ioctl calls are kept. An arp_table_query is not listed even for ARP_TABLE_QUERY,
        // although FailNextRequest does match it.
        return (c.call != Call::Ioctl && c.call != Call::Os2Ioctl) || c.request != request;
    });
    return calls;
}

size_t CallCount() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.log.size();
}

void ClearCalls() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.log.clear();
}

void FailNext(Call call, int error) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Failures queue up and each is used once: two of these for the same call fail its next two
    // calls, in the order they were given.
    s.failures.push_back({PendingFailure::Match::Call, call, 0, 0, error});
}

void FailNextRequest(uint32_t request, int error) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.failures.push_back({PendingFailure::Match::Request, Call::Ioctl, request, 0, error});
}

void FailCall(size_t index, int error) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // The index counts from 0 in the present log, so ClearCalls starts it anew: after it, index 2
    // fails the third call made. Call::Socket is a filler that this match does not compare.
    s.failures.push_back({PendingFailure::Match::Index, Call::Socket, 0, index, error});
}

void SetDumpWritesNothing(bool on) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Dumps then succeed with a count of 0 and leave the buffer untouched, without even the
    // closing zero record.
    s.dumpWritesNothing = on;
}

void InterruptNextDump(size_t afterEntries, int error) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Error 0 makes the dump start over and succeed; another value makes it fail with that errno.
    // The mark stays pending until a dump reaches the given count.
    s.interruptPending = true;
    s.interruptAfter = afterEntries;
    s.interruptError = error;
}

void SetChangesPermitted(bool on) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.changesPermitted = on;
}

void HoldDumps() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Holds each dump before it looks at the table or takes its place in the log, until
    // ReleaseDumps or Reset.
    s.holdDumps = true;
}

void HoldNextDumpAfter(size_t entries) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.holdAfterPending = true;
    s.holdAfter = entries;
}

void ReleaseDumps() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // Also ends a hold that began in the middle of a dump, since both kinds wait on this one flag.
    s.holdDumps = false;
    s.holdChanged.notify_all();
}

bool WaitForHeldDump(std::chrono::milliseconds timeout) {
    State& s = TheState();
    std::unique_lock lock(s.mutex);
    // The lock is given up while waiting, which a dump needs in order to get as far as its hold.
    // False means the time ran out with no dump held.
    return s.holdChanged.wait_for(lock, timeout, [&] { return s.dumpsWaiting > 0; });
}

int OpenSocketCount() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.openSockets.size());
}

} // namespace simstack

namespace tcpip {

namespace {

// arp_requests' first refusal by the rule, of the calling thread's last call.
thread_local int refusedRequest = -1;

} // namespace

using simstack::Call;
using simstack::CallRecord;
using simstack::TheState;

int socket(int domain, int type, int protocol) {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    CallRecord record;
    record.call = Call::Socket;
    record.domain = domain;
    record.type = type;
    record.protocol = protocol;
    // An injected failure is taken before the arguments are looked at, so it is used up and
    // reported even for a call that would have failed anyway. The other calls do the same.
    int error = simstack::TakeFailure(s, Call::Socket, 0);
    if (error == 0 && domain != AF_INET) {
        error = EAFNOSUPPORT;
    }
    if (error == 0 && type != SOCK_DGRAM) {
        error = ESOCKTNOSUPPORT;
    }
    if (error == 0 && protocol != 0 && protocol != IPPROTO_UDP) {
        error = EPROTONOSUPPORT;
    }
    if (error != 0) {
        return simstack::Finish(s, record, -1, error);
    }
    int descriptor = s.nextDescriptor++;
    s.openSockets.insert(descriptor);
    record.socket = descriptor;
    return simstack::Finish(s, record, descriptor, 0);
}

int soclose(int sock) {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    CallRecord record;
    record.call = Call::Soclose;
    record.socket = sock;
    int error = simstack::TakeFailure(s, Call::Soclose, 0);
    // A second close, or the close of a socket from before a Reset, finds nothing to erase and
    // fails with EBADF.
    if (error == 0 && s.openSockets.erase(sock) == 0) {
        error = EBADF;
    }
    return simstack::Finish(s, record, 0, error);
}

int ioctl(int sock, uint32_t request, void* data, int length) {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    CallRecord record;
    record.call = Call::Ioctl;
    record.socket = sock;
    record.request = request;
    record.length = length;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes != nullptr && length > 0) {
        // The bytes are logged before any check, so a refused request can be seen in the log as
        // well. A longer buffer is logged up to one request's length.
        size_t kept = std::min(static_cast<size_t>(length), simstack::REQUEST_LENGTH);
        record.bytes.assign(bytes, bytes + kept);
    }
    int error = simstack::TakeFailure(s, Call::Ioctl, request);
    if (error == 0 && s.openSockets.count(sock) == 0) {
        error = EBADF;
    }
    if (error == 0 && ((request != SIOCSARP && request != SIOCDARP) ||
                       length != static_cast<int>(simstack::REQUEST_LENGTH))) {
        error = EINVAL;
    }
    if (error == 0 && bytes == nullptr) {
        error = EFAULT;
    }
    // The family byte can be read because the checks above have settled the length and the
    // pointer; each check runs only while no error has been found.
    if (error == 0 && bytes[simstack::REQUEST_FAMILY] != AF_INET) {
        error = EAFNOSUPPORT;
    }
    if (error == 0) {
        error =
            request == SIOCSARP ? simstack::SetEntry(s, bytes) : simstack::DeleteEntry(s, bytes);
    } else {
        // SetEntry and DeleteEntry clear the text by way of Judge. A call that fails before
        // reaching them has to do it here, or the text of an earlier refusal would seem to explain
        // this errno.
        setrule::Forget();
    }
    return simstack::Finish(s, record, 0, error);
}

int arp_requests(int sock, uint32_t request, const void* requests, int count, int* errors) {
    simstack::State& s = TheState();
    refusedRequest = -1;
    {
        // The lock is held for this check alone, because the ioctl calls below take the same mutex
        // and would block for ever. The early failures here are not logged.
        std::lock_guard lock(s.mutex);
        if (s.openSockets.count(sock) == 0) {
            return backend::Fail(EBADF);
        }
    }
    if ((request != SIOCSARP && request != SIOCDARP) || count < 0) {
        return backend::Fail(EINVAL);
    }
    if (count > 0 && (requests == nullptr || errors == nullptr)) {
        return backend::Fail(EFAULT);
    }
    // One ioctl each, logged as such: what the stack is asked is what it was asked before.
    const auto* all = static_cast<const uint8_t*>(requests);
    int refused = -1;
    for (int i = 0; i < count; ++i) {
        auto* bytes = const_cast<uint8_t*>(all + static_cast<size_t>(i) * simstack::REQUEST_LENGTH);
        // Each request is tried, whatever became of the one before. The call as a whole returns 0
        // even if all of them fail; errors tells them apart.
        errors[i] = ioctl(sock, request, bytes, static_cast<int>(simstack::REQUEST_LENGTH)) < 0
                        ? sock_errno()
                        : 0;
        // A text is there only after a refusal by the rule, so ENXIO, EPERM and injected failures
        // are passed over. With errors of ENXIO, EADDRNOTAVAIL and EINVAL, the last two by the
        // rule, refused is 1.
        if (errors[i] != 0 && refused < 0 && arp_refusal_text()[0] != '\0') {
            refused = i;
        }
    }
    // Its text as its ioctl left it, judged again over the same interfaces.
    std::lock_guard lock(s.mutex);
    // The text now belongs to the last request of the batch. It is cleared and the first refused
    // one judged again, so that text and index speak of the same request.
    setrule::Forget();
    refusedRequest = -1;
    if (refused >= 0) {
        uint32_t key = 0;
        simstack::Judge(s, all + static_cast<size_t>(refused) * simstack::REQUEST_LENGTH,
                        request == SIOCSARP, &key);
        // Another thread may have changed the interfaces since the ioctl. If the rule no longer
        // refuses the request there is no text, and no index is reported either.
        refusedRequest = arp_refusal_text()[0] != '\0' ? refused : -1;
    }
    return 0;
}

int arp_refused_request() {
    return refusedRequest;
}

int arp_may_set(const void* request, int length) {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    setrule::Forget();
    if (length != static_cast<int>(simstack::REQUEST_LENGTH)) {
        return backend::Fail(EINVAL);
    }
    if (request == nullptr) {
        return backend::Fail(EFAULT);
    }
    uint32_t key = 0;
    int error = simstack::Judge(s, static_cast<const uint8_t*>(request), true, &key);
    // Answers for the rule alone: an unknown interface or an unreachable address passes here and
    // fails at the set itself. The table and the permission are not looked at.
    return error == 0 || error == ENODEV || error == ENETUNREACH ? 0 : backend::Fail(error);
}

namespace {

// One dump, by os2_ioctl or arp_table_query: which entries (all, or the proxy ones), and
// where their used ages go.
int Dump(Call call, int sock, uint32_t request, uint32_t what, void* buffer, int length,
         uint32_t* usedAges) {
    backend::TableProgress progress;
    simstack::State& s = TheState();
    std::unique_lock lock(s.mutex);
    // Waiting gives up the lock, so a test can change the table or call ReleaseDumps meanwhile.
    // The first notify wakes WaitForHeldDump, which shares the condition variable and watches the
    // count.
    auto waitInHold = [&] {
        ++s.dumpsWaiting;
        s.holdChanged.notify_all();
        s.holdChanged.wait(lock, [&] { return !s.holdDumps; });
        --s.dumpsWaiting;
    };
    if (s.holdDumps) {
        waitInHold();
    }
    CallRecord record;
    record.call = call;
    record.socket = sock;
    record.request = request;
    record.what = what;
    record.length = length;
    auto* out = static_cast<uint8_t*>(buffer);
    int error = simstack::TakeFailure(s, call, request);
    if (error == 0 && s.openSockets.count(sock) == 0) {
        error = EBADF;
    }
    if (error == 0 &&
        (request != ARP_TABLE_QUERY || length < static_cast<int>(simstack::RECORD_LENGTH) ||
         (what != ARP_QUERY_ALL && what != ARP_QUERY_PROXIES))) {
        error = EINVAL;
    }
    if (error == 0 && out == nullptr) {
        error = EFAULT;
    }
    // total counts every entry wanted, count those written. With five entries and room for three,
    // three records are written and 5 is returned, from which the caller learns that its buffer
    // was too small.
    int total = 0;
    if (error == 0 && !s.dumpWritesNothing) {
        size_t size = static_cast<size_t>(length);
        size_t room =
            std::min(size / simstack::RECORD_LENGTH, static_cast<size_t>(ARP_TABLE_MAX_ENTRIES));
        size_t count = 0;
        // Entry by entry to a reader of the table, so that its paths are all taken here.
        for (size_t i = 0; i < s.table.size(); ++i) {
            // Taken by index and fetched anew at each step: the table may be changed during a hold
            // below, so this reference must not be used after waitInHold.
            const simstack::Held& h = s.table[i];
            bool wanted = what == ARP_QUERY_ALL ? !simstack::LeftOut(s, h) : simstack::IsProxy(h);
            if (wanted) {
                ++total;
            }
            if (wanted && count < room) {
                uint8_t* entry = out + count * simstack::RECORD_LENGTH;
                std::memcpy(entry, h.record.data(), simstack::RECORD_LENGTH);
                simstack::WriteAccount(s, h.record, entry);
                if (usedAges != nullptr) {
                    usedAges[count] = simstack::UsedAgeOf(h);
                }
                ++count;
                // Reported after the record, its account and its age are all in place, so a reader
                // that follows the progress does not take a half-written entry.
                progress.Written(static_cast<uint32_t>(count));
                // The pending mark is cleared and the general hold switched on, so the dump stops
                // with this many records in the buffer. Other dumps are held too until
                // ReleaseDumps.
                if (s.holdAfterPending && count == s.holdAfter) {
                    s.holdAfterPending = false;
                    s.holdDumps = true;
                    waitInHold();
                }
            }
            // Looked at after each table entry, once its record and any hold are done. The reader
            // hears of the new pass before the records it may already have read are wiped or
            // overwritten.
            if (s.interruptPending && count == s.interruptAfter) {
                s.interruptPending = false;
                progress.NewPass();
                if (s.interruptError != 0) {
                    std::memset(out, 0, room * simstack::RECORD_LENGTH);
                    error = s.interruptError;
                    total = 0;
                    break;
                }
                count = 0; // read again from the start, as an interrupted dump is
                total = 0;
                i = SIZE_MAX; // the loop's step makes it 0
            }
        }
        if (error == 0) {
            size_t end = count * simstack::RECORD_LENGTH;
            // A zero record marks the end when a whole one still fits in the buffer. A buffer
            // filled to the last record has no such mark, so its reader has to go by the count.
            if (end + simstack::RECORD_LENGTH <= size) {
                std::memset(out + end, 0, simstack::RECORD_LENGTH);
            }
        }
    }
    return simstack::Finish(s, record, total, error);
}

} // namespace

int os2_ioctl(int sock, uint32_t request, void* buffer, int length) {
    return Dump(Call::Os2Ioctl, sock, request, ARP_QUERY_ALL, buffer, length, nullptr);
}

int arp_table_query(int s, uint32_t what, void* buffer, int length, uint32_t* usedAges) {
    return Dump(Call::TableQuery, s, ARP_TABLE_QUERY, what, buffer, length, usedAges);
}

int arp_entry_query(int sock, uint32_t address, uint32_t key, bool proxy, void* entry,
                    uint32_t* usedAge) {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    CallRecord record;
    record.call = Call::EntryQuery;
    record.socket = sock;
    record.what = proxy ? 1 : 0;
    int error = simstack::TakeFailure(s, Call::EntryQuery, 0);
    if (error == 0 && s.openSockets.count(sock) == 0) {
        error = EBADF;
    }
    if (error == 0 && entry == nullptr) {
        error = EFAULT;
    }
    if (error == 0 && key == ARP_KEY_NO_INTERFACE && !proxy) {
        error = EINVAL;
    }
    // The key is taken as it stands and not resolved by address: once interfaces have been made,
    // key 0 names none of them and gives ENODEV. The empty name serves as the test for an unknown
    // interface.
    if (error == 0 && key != ARP_KEY_NO_INTERFACE && simstack::NameOf(s, key).empty()) {
        error = ENODEV;
    }
    if (error != 0) {
        return simstack::Finish(s, record, -1, error);
    }
    auto it = simstack::FindEntryOn(s, address, key, proxy);
    // An entry that is not there, or that a dump would leave out, is no error: the result is 0 and
    // the caller's buffers are untouched. 1 means that the entry was written.
    if (it == s.table.end() || simstack::LeftOut(s, *it)) {
        return simstack::Finish(s, record, 0, 0);
    }
    simstack::Record dumped = simstack::Dumped(s, it->record);
    std::memcpy(entry, dumped.data(), simstack::RECORD_LENGTH);
    if (usedAge != nullptr) {
        *usedAge = simstack::UsedAgeOf(*it);
    }
    return simstack::Finish(s, record, 1, 0);
}

int arp_watch_open() {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    CallRecord record;
    record.call = Call::WatchOpen;
    int error = simstack::TakeFailure(s, Call::WatchOpen, 0);
    int descriptor = -1;
    if (error == 0) {
        // A real descriptor, so that a program can poll it as it would a socket. It does not
        // block, which keeps SyncReadiness from hanging under the lock.
        descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (descriptor < 0) {
            error = errno;
        }
    }
    if (error == 0) {
        // Starts with an empty queue: the watch hears what changes from now on, and the reader has
        // to dump the table for what is already there.
        s.watches[descriptor] = {};
    }
    record.socket = descriptor;
    return simstack::Finish(s, record, descriptor, error);
}

int arp_watch_read(int w, arp_change* changes, int max) {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    CallRecord record;
    record.call = Call::WatchRead;
    record.socket = w;
    record.length = max;
    int error = simstack::TakeFailure(s, Call::WatchRead, 0);
    auto it = s.watches.find(w);
    if (error == 0 && it == s.watches.end()) {
        error = EBADF;
    }
    if (error == 0 && max < 1) {
        error = EINVAL;
    }
    if (error == 0 && changes == nullptr) {
        error = EFAULT;
    }
    if (error != 0) {
        return simstack::Finish(s, record, -1, error);
    }
    simstack::Watch& watch = it->second;
    int taken = 0;
    // The loss goes first because what is queued was announced after it. It takes one of the max
    // places: with max 4 and six queued, the loss and three changes are returned and three remain.
    if (watch.lost) {
        changes[taken] = {};
        changes[taken].kind = ARP_CHANGE_LOST;
        changes[taken].usedAge = ARP_AGE_UNKNOWN;
        ++taken;
        watch.lost = false;
    }
    while (taken < max && !watch.queue.empty()) {
        changes[taken++] = watch.queue.front();
        watch.queue.pop_front();
    }
    // The descriptor goes on reading readable if max left something in the queue, so a caller that
    // polls comes back for it.
    simstack::SyncReadiness(w, watch);
    return simstack::Finish(s, record, taken, 0);
}

int arp_watch_close(int w) {
    simstack::State& s = TheState();
    std::lock_guard lock(s.mutex);
    CallRecord record;
    record.call = Call::WatchClose;
    record.socket = w;
    int error = simstack::TakeFailure(s, Call::WatchClose, 0);
    if (error == 0) {
        // Either set may hold the descriptor, and it is closed in both cases. One that is in
        // neither is not closed, since it may belong to another part of the program; after an
        // injected failure the watch stays open.
        if (s.watches.erase(w) == 1 || s.droppedWatches.erase(w) == 1) {
            ::close(w);
        } else {
            error = EBADF;
        }
    }
    return simstack::Finish(s, record, 0, error);
}

} // namespace tcpip
