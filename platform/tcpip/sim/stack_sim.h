// The simulated TCP/IP stack: the socket library's calls over an in-memory ARP table.
//
// Linking tavnik_stack_sim instead of tavnik_stack_linux makes tcpip::socket, soclose,
// ioctl, os2_ioctl and the calls of following the table act on this table, as the Linux back end
// acts on the kernel's (tests/platform/tcpip/contract_test.cpp holds both to the same cases):
//   - the table holds neighbour entries and proxy (published) entries, each on one
//     interface; one address may have an entry of each kind on every interface;
//   - os2_ioctl(ARP_TABLE_QUERY) writes the table as 44-byte records back to back, at
//     most length / 44 of them and at most 10240, then one zero record where a whole
//     one still fits, and nothing else of the buffer; a length below 44 is EINVAL; every
//     entry is written, one at 0.0.0.0 too; the result is the number of entries the
//     table holds, those that did not fit included; bytes 16-43 of a record are written as
//     it holds them, but where its interface name (16-31) is zero, the name of its
//     interface, and where the rest (32-43) is, what the kernel says of an entry just
//     made: the state by its flags (permanent with ATF_PERM, else stale with ATF_COM,
//     else incomplete), confirmed and updated 0 s ago; a proxy entry has
//     ARP_NEIGH_PROXY, no state and unknown times;
//   - ioctl(SIOCSARP) sets the neighbour entry of the request's address on its
//     interface, with the request's MAC, ATF_COM and the request's ATF_PERM; with
//     ATF_PUBL it sets the proxy entry instead, which has no MAC and reads
//     ATF_PUBL | ATF_PERM; lastUsed starts at 0;
//   - ioctl(SIOCDARP) removes that entry (the proxy one with ATF_PUBL), ENXIO when
//     there is none;
//   - arp_requests makes one ioctl of each request, in order, and the log holds each as
//     that ioctl's own record;
//   - the interface of a request is the one its key names (ENODEV when none does), or
//     with key 0 the one whose subnet holds the address (ENETUNREACH when none does);
//     ARP_KEY_NO_INTERFACE names none, for a proxy entry of no interface;
//   - what may be set is the rule of tcpip.h (set_rule.h), judged over the interfaces
//     made here, their kinds and prefixes, after the interface is found and before the
//     privilege is asked for; the implicit interface has a hardware address and no
//     prefix;
//   - arp_table_query dumps as os2_ioctl does (holds, failures and interruptions alike),
//     all entries or the proxy ones alone, with each one's used age: usedAge where it is
//     known, else byte 14, and unknown for a proxy entry; byte 14 is min(usedAge, 255);
//   - the dump leaves out an ordinary entry whose state is NOARP alone, as the kernel's
//     does; arp_entry_query finds such an entry not held, and reads any other alone (0
//     for none, ENODEV for a key of no interface, EINVAL for ARP_KEY_NO_INTERFACE on an
//     ordinary entry);
//   - a watch is an eventfd (close-on-exec, non-blocking), readable while announcements
//     wait. Every change of an ordinary entry, whoever makes it (SIOCSARP, SIOCDARP, the
//     controls below), is announced to every watch as the kernel announces it: a new
//     entry, or one the dump would show otherwise (not its use alone) ARP_CHANGE_ENTRY;
//     one removed or moved into NOARP ARP_CHANGE_GONE; a delete of an entry in a state
//     with an address first announces it FAILED, without its MAC, as the kernel does; a
//     link going down, up or away ARP_CHANGE_LINK, before the entries it drops. Proxy
//     entries and use are never announced. Each watch holds SetWatchCapacity
//     announcements; one more empties it, and the next read gives ARP_CHANGE_LOST, then
//     what came after;
//   - a wrong length or request code gives EINVAL, a family other than AF_INET
//     EAFNOSUPPORT, a descriptor that is not open EBADF, a null data pointer EFAULT.
// A failure returns -1 with the errno value in tcpip::sock_errno() and errno.
//
// Until a test makes an interface, there is one implicit interface, key 0, that
// reaches every address: entries and requests that name no interface are on it.
//
// The functions below control the table from tests. Everything is guarded by one
// mutex, so a test thread, the refresh worker, a follower of the watch and the window
// thread may all call in.
#pragma once

#include "platform/tcpip/tcpip.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace simstack {

inline constexpr size_t RECORD_LENGTH = 44;
inline constexpr size_t REQUEST_LENGTH = 36;
inline constexpr size_t MAC_LENGTH = 6;

// One table entry as the table holds it: bytes 0-3 ipAddress, 4-7 the interface key,
// 8-13 the MAC address, 14 lastUsed, 15 flags, and what the dump is to say in 16-43
// (ToRecord leaves them zero, which the dump fills in).
using Record = std::array<uint8_t, RECORD_LENGTH>;
using Mac = std::array<uint8_t, MAC_LENGTH>;

struct Entry {
    uint32_t ipAddress = 0; // network byte order
    Mac macAddress = {};
    uint8_t lastUsed = 0; // byte 14; with usedAge known, min(usedAge, 255) in the record
    // Seconds since last used, uncapped; unknown: the used age arp_table_query and the
    // announcements give is lastUsed.
    uint32_t usedAge = tcpip::ARP_AGE_UNKNOWN;
    uint8_t flags = 0;         // ATF_PUBL marks a proxy entry
    uint32_t interfaceKey = 0; // 0: the implicit interface
    bool operator==(const Entry&) const = default;
};

// An entry from texts: a dotted address and 12 hex digits in any grouping, such as
// "00:a0:c9:14:c8:29" or "00a0-c914-c829" (other characters are skipped). Aborts on
// a text that is no address or has not 12 digits: a test's typing error.
Entry MakeEntry(const char* ip, const char* mac, uint8_t flags = tcpip::ATF_COM,
                uint8_t lastUsed = 0, uint32_t interfaceKey = 0);
// The record of an entry, and back (bytes outside the four fields are dropped, and so
// is usedAge beyond what byte 14 says).
Record ToRecord(const Entry& entry);
Entry FromRecord(const Record& record);

enum class Call {
    Socket,
    Soclose,
    Ioctl,
    Os2Ioctl,
    TableQuery, // arp_table_query
    EntryQuery, // arp_entry_query
    WatchOpen,
    WatchRead,
    WatchClose,
};

// One call into the socket library, as the program made it.
struct CallRecord {
    Call call = Call::Socket;
    int socket = -1; // Socket: the descriptor given (-1 on failure); else the one passed
    int domain = 0;  // Socket only: the three arguments
    int type = 0;
    int protocol = 0;
    uint32_t request = 0;       // Ioctl, Os2Ioctl, TableQuery: the request code
    uint32_t what = 0;          // TableQuery: its what; EntryQuery: 1 for a proxy entry
    std::vector<uint8_t> bytes; // Ioctl: the data as sent (at most 36 bytes are kept)
    int length = 0;             // Ioctl, Os2Ioctl, TableQuery: the length; WatchRead: max
    int result = 0;             // what the call returned
    int error = 0;              // its errno value when it returned -1, else 0
};

// One line for a test's failure message, such as
// "ioctl(3, SIOCSARP, 36: 00 02 00 00 0a 01 ...) = -1 (errno 1)". PrintTo lets
// GoogleTest show calls that way.
std::string Describe(const CallRecord& call);
inline void PrintTo(const CallRecord& call, std::ostream* out) {
    *out << Describe(call);
}

// Empties the table and the call log, drops every interface made, every pending
// failure and mode, and releases a held dump. Sockets left open count as closed;
// descriptors are never given twice, so one left over from an earlier test gives EBADF.
// Watches are dropped with their queues but their descriptors stay open, the program's
// to close: arp_watch_read gives EBADF on one, arp_watch_close closes it.
void Reset();

// Interfaces. AddInterface makes one that reaches the subnet of cidr (such as
// "192.0.2.1/24") directly, holding that address, and returns its key, as dump records
// and requests carry it; the first one made after Reset takes the implicit interface's
// place. Aborts on a text that is no address with a prefix length. Keys are never given
// twice.
enum class InterfaceKind {
    Ethernet,          // a 6-byte hardware address
    Loopback,          // as lo
    NoHardwareAddress, // as a tunnel's
};
uint32_t AddInterface(const char* name, const char* cidr,
                      InterfaceKind kind = InterfaceKind::Ethernet);
// The name of the interface with this key, "sim0" for the implicit one; empty when no
// interface has it.
std::string InterfaceName(uint32_t key);
// A link going down or up, as `ip link set`: announced ARP_CHANGE_LINK first; down, it
// drops its entries, each ordinary one announced gone, the proxy ones without a word.
// While down its prefix reaches nothing (requests with key 0), but sets by its key are
// taken, as the kernel takes them. Aborts for a key of no interface made.
void SetInterfaceUp(uint32_t key, bool up);
// As `ip link del`: down as above, what was set on it meanwhile dropped (announced),
// then ARP_CHANGE_LINK again and the key names nothing. The implicit interface does not
// come back.
void RemoveInterface(uint32_t key);

// The table, in dump order. Each change below is announced to the watches as the
// kernel announces it (see above).
void AddEntry(const Entry& entry); // appends, also when the address is in the table
void AddRecord(const Record& record);
// In the place of the entry of the same kind, address and interface, else where a set
// puts a new one; as `ip neigh replace`, nothing is announced when the dump would
// show the same entry but for its use.
void PutEntry(const Entry& entry);
void PutRecord(const Record& record);
// The difference is announced: each ordinary entry gone, new or changed (use aside).
void SetTable(const std::vector<Entry>& entries);
// As `ip neigh del` (and SIOCDARP): false when there is no such entry.
bool RemoveEntry(uint32_t ipAddress, uint32_t key, bool proxy);
// The ordinary entry's state (one ARP_STATE_* bit) and ARP_NEIGH_* flags, as the kernel
// moves it from one to another: its flags byte follows as /proc/net/arp shows it, and a
// state without a hardware address (INCOMPLETE, FAILED) drops its MAC; NOARP leaves it
// out of dumps. False when there is no such entry.
bool SetEntryState(uint32_t ipAddress, uint32_t key, uint16_t state, uint8_t neighbourFlags);
// Traffic: the ordinary entry's used age, announced to no one. False when there is none.
bool UseEntry(uint32_t ipAddress, uint32_t key, uint32_t usedAge);
std::vector<Entry> Table();
std::vector<Record> Records();
std::optional<Entry> FindEntry(uint32_t ipAddress);
std::optional<Entry> FindEntry(const char* ip);

// The call log, oldest first. Each call is logged when it returns.
std::vector<CallRecord> Calls();
std::vector<CallRecord> CallsOf(Call call);
// The SIOCSARP and SIOCDARP calls, in order, whatever their outcome.
std::vector<CallRecord> RequestsOf(uint32_t request);
size_t CallCount();
void ClearCalls();

// Failures to come. Each makes one call return -1 with the errno value error, without
// any other effect (a failed soclose leaves the socket open, a failed dump writes
// nothing). Several may be pending; the first that matches a call is used up.
void FailNext(Call call, int error);
void FailNextRequest(uint32_t request, int error); // next ioctl or os2_ioctl of that code
void FailCall(size_t index, int error);            // the call that will be Calls()[index]

// Until Reset: the dump succeeds but writes nothing and counts no entry.
void SetDumpWritesNothing(bool on);
// The next dump writes afterEntries entries (reported to a reader of the table as it
// goes, as every dump's are), then begins a new pass: with error 0 it writes the whole
// table again, as a dump the kernel marks as changed is read again; otherwise it clears
// the buffer and fails with error.
void InterruptNextDump(size_t afterEntries, int error);

// While off (until Reset), every set and delete that reaches an interface is refused
// with EPERM, as the kernel refuses a process without CAP_NET_ADMIN.
void SetChangesPermitted(bool on);

// Holding dumps: while held, a dump waits before it reads the table, so that a test
// can look at the program in the middle of a refresh (and change the table).
void HoldDumps();
// The next dump writes that many entries (and reports them to a reader of the table),
// then waits in the hold as HoldDumps makes it wait, until ReleaseDumps.
void HoldNextDumpAfter(size_t entries);
void ReleaseDumps();
// Waits until a dump is waiting in the hold; false when timeout passed first.
bool WaitForHeldDump(std::chrono::milliseconds timeout);

// Sockets opened and not yet closed.
int OpenSocketCount();

// How many announcements each watch holds before it overruns (256 until Reset), as a
// socket's receive buffer holds a few hundred.
void SetWatchCapacity(size_t announcements);
// Watches open and not dropped by Reset.
int OpenWatchCount();

} // namespace simstack
