// The socket library the program talks to the TCP/IP stack through.
//
// The names, request codes and record layouts are those of the classic BSD-style
// library; they live in their own namespace so that they never meet the C library's
// socket(), ioctl() or inet_addr(). Two back ends provide these calls: the Linux one
// (linux/stack.cpp, over rtnetlink and the kernel's ARP ioctls) and the simulated one
// (sim/stack_sim.cpp, an in-memory table for tests). An executable links exactly one.
//
// Every call that can fail returns -1 and leaves the failure's errno value where
// sock_errno() finds it (also in errno). Nothing here prints, logs or retries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tcpip {

inline constexpr int AF_INET = 2;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_UDP = 17;

// Request codes: direction, length and group are encoded the BSD way.
inline constexpr uint32_t SIOCSARP = 0x8024691E;        // set one entry, 36 bytes in
inline constexpr uint32_t SIOCDARP = 0x80246920;        // delete one entry, 36 bytes in
inline constexpr uint32_t ARP_TABLE_QUERY = 0x40016E32; // dump the whole table

inline constexpr int ARP_REQUEST_LENGTH = 36;
inline constexpr int ARP_TABLE_ENTRY_LENGTH = 44;
// Bytes 4-7 of a dump entry: a key that names the entry's interface, in the stack's own
// terms. Callers compare it and never interpret it. A request carries it in bytes 8-11
// (the rest of the protocol address) to act on that interface; a request with 0 there
// acts on the interface that reaches its address directly (else ENETUNREACH). A key
// that names no interface gives ENODEV.
inline constexpr int ARP_ENTRY_KEY_OFFSET = 4;
inline constexpr int ARP_REQUEST_KEY_OFFSET = 8;
inline constexpr int ARP_TABLE_MAX_ENTRIES = 10240;
inline constexpr int ARP_TABLE_LENGTH = ARP_TABLE_ENTRY_LENGTH * ARP_TABLE_MAX_ENTRIES;
static_assert(ARP_TABLE_LENGTH == 0x6E000);

// ARP flag bits, in the dump's flags byte and the request's flags word.
inline constexpr uint32_t ATF_COM = 0x02;  // completed: the hardware address is known
inline constexpr uint32_t ATF_PERM = 0x04; // permanent: never ages out
inline constexpr uint32_t ATF_PUBL = 0x08; // published: answered for others (proxy)

// Bytes 16-43 of a dump entry: the stack's own account of the entry, in host byte
// order. A stack that keeps none of it leaves these bytes zero.
inline constexpr int ARP_ENTRY_INFO_OFFSET = 16;
struct arp_entry_info {
    char interfaceName[16]; // as the stack names the interface, zero-padded; empty for none
    uint16_t state;         // one ARP_STATE_* bit; 0 for a proxy entry
    uint8_t neighbourFlags; // ARP_NEIGH_* bits
    uint8_t reserved;       // 0
    uint32_t confirmedAge;  // seconds since the entry was last confirmed, or ARP_AGE_UNKNOWN
    uint32_t updatedAge;    // seconds since it was last updated, or ARP_AGE_UNKNOWN
};
static_assert(sizeof(arp_entry_info) == 28);
static_assert(offsetof(arp_entry_info, interfaceName) == 0);
static_assert(offsetof(arp_entry_info, state) == 16);
static_assert(offsetof(arp_entry_info, neighbourFlags) == 18);
static_assert(offsetof(arp_entry_info, confirmedAge) == 20);
static_assert(offsetof(arp_entry_info, updatedAge) == 24);
static_assert(ARP_ENTRY_INFO_OFFSET + sizeof(arp_entry_info) == ARP_TABLE_ENTRY_LENGTH);
static_assert(ARP_ENTRY_INFO_OFFSET % alignof(arp_entry_info) == 0);

// The entry's state, numbered as Linux numbers its neighbour states.
inline constexpr uint16_t ARP_STATE_INCOMPLETE = 0x01;
inline constexpr uint16_t ARP_STATE_REACHABLE = 0x02;
inline constexpr uint16_t ARP_STATE_STALE = 0x04;
inline constexpr uint16_t ARP_STATE_DELAY = 0x08;
inline constexpr uint16_t ARP_STATE_PROBE = 0x10;
inline constexpr uint16_t ARP_STATE_FAILED = 0x20;
inline constexpr uint16_t ARP_STATE_NOARP = 0x40;
inline constexpr uint16_t ARP_STATE_PERMANENT = 0x80;
// Neighbour flags, as Linux numbers them.
inline constexpr uint8_t ARP_NEIGH_PROXY = 0x08;  // a proxy entry
inline constexpr uint8_t ARP_NEIGH_ROUTER = 0x80; // the neighbour said it is a router
inline constexpr uint32_t ARP_AGE_UNKNOWN = 0xFFFFFFFF;

inline constexpr uint32_t INADDR_NONE = 0xFFFFFFFF;

// An IPv4 address, network byte order, as inet_ntoa takes it by value.
struct in_addr {
    uint32_t s_addr;
};

int socket(int domain, int type, int protocol);
int soclose(int s);
// The socket control call: SIOCSARP and SIOCDARP with one 36-byte request. A set
// replaces the neighbour entry of its address on its interface, or with ATF_PUBL
// makes the proxy entry there (which has no MAC); a delete removes that entry, ENXIO
// when there is none.
int ioctl(int s, uint32_t request, void* data, int length);
// The extended control call: ARP_TABLE_QUERY into a caller's buffer of at least one
// entry (else EINVAL): whole entries back to back, at most 10240, then one all-zero
// entry where a whole one still fits (so an empty table gives just that one), and
// nothing else of the buffer; every entry the stack holds, 0.0.0.0 too, so that each can
// be deleted. The result is the number of entries the table holds, also those that did
// not fit, so that a caller can tell that it has only the first of them. That count,
// not what an entry holds, says where the written entries end: an entry may have any
// address, 0.0.0.0 and 0.224.6.0 (bytes 00 E0 06 00, the buffer's length) among them.
int os2_ioctl(int s, uint32_t request, void* buffer, int length);

// Reading the table while another thread's ARP_TABLE_QUERY still writes it. The query
// publishes, as it goes, how many entries at the start of the buffer are written; they
// stay as they are while its pass lasts. A new pass begins when the stack's table
// changed under the dump, which is read again, and when a dump that failed clears the
// buffer: the query then waits until the reader has stored the new pass into seen,
// and only then writes the buffer again, so that nothing is rewritten under a reader.
// When the query returns, ARP_PROGRESS_ENDED is set. A reader must watch the word
// until then (waiting on it with std::atomic's wait is enough; every change notifies).
struct arp_table_progress {
    std::atomic<uint64_t> written{0}; // ARP_PROGRESS_ENDED | pass << 32 | entries
    std::atomic<uint32_t> seen{0};    // the last pass the reader has taken in
};
inline constexpr uint64_t ARP_PROGRESS_ENDED = uint64_t{1} << 63;
inline constexpr int ARP_PROGRESS_PASS_SHIFT = 32;
inline constexpr uint64_t ARP_PROGRESS_ENTRIES_MASK = 0xFFFFFFFF;
inline constexpr uint64_t ARP_PROGRESS_PASS_MASK = 0x7FFFFFFF;
inline uint32_t ArpProgressPass(uint64_t written) {
    return static_cast<uint32_t>(written >> ARP_PROGRESS_PASS_SHIFT & ARP_PROGRESS_PASS_MASK);
}
inline uint32_t ArpProgressEntries(uint64_t written) {
    return static_cast<uint32_t>(written & ARP_PROGRESS_ENTRIES_MASK);
}
// The calling thread's next ARP_TABLE_QUERY reports to *progress (which must outlive
// it), starting from pass 0 and no entries; null: to nothing.
void arp_table_watch(arp_table_progress* progress);
// errno of the calling thread's last failed call.
int sock_errno();

// The key of a proxy entry that belongs to no interface and answers on every one; only a
// proxy entry may have it.
inline constexpr uint32_t ARP_KEY_NO_INTERFACE = 0xFFFFFFFF;

// What may be set, on both back ends: a set (SIOCSARP, and arp_may_set) is refused with
// EADDRNOTAVAIL for an address that is no neighbour's on the request's interface (0.0.0.0/8,
// 127.0.0.0/8, multicast, a broadcast or network address of the interface's prefixes
// below /31, an address of the host); a set or delete with EOPNOTSUPP on a loopback
// interface, or for an ordinary entry on one without a 6-byte hardware address, and with
// EINVAL for ARP_KEY_NO_INTERFACE on an ordinary entry. A delete of any other entry the
// stack holds is never refused by this rule.
//
// Whether a set of this 36-byte request would pass that rule, without setting anything:
// 0, or -1 with the errno value in sock_errno() (EINVAL for a wrong length, EFAULT for no
// request). A request whose interface the stack cannot find passes; the set itself then
// gives ENODEV or ENETUNREACH.
int arp_may_set(const void* request, int length);
// The reason the calling thread's last SIOCSARP, SIOCDARP or arp_may_set was refused by
// the rule above, such as "192.0.2.255 is the broadcast address of eth0"; empty when that
// call was not refused by it. The text is the thread's own and lives until its next such
// call. The Linux back end judges a request itself before it asks tavnik-helper, so that
// the text is there whether the change was made here or by the helper.
const char* arp_refusal_text();

// ---- Many requests at once -------------------------------------------------------
//
// ioctl(s, request, ...) for each of count 36-byte requests that lie back to back at
// requests, in their order, each checked, judged by the rule above and made as ioctl
// makes it, and none held up by another's failure: errors[i] is 0 or the errno value
// request i failed with. 0, or -1 only when the call itself fails, and then errors is
// not written: EBADF for s, EINVAL for a request code other than SIOCSARP or SIOCDARP or
// a count below 0, EFAULT for no requests or no errors with a count above 0. Through
// tavnik-helper (the Linux back end of a process without CAP_NET_ADMIN), the requests
// are sent ahead of their answers, a bounded number at a time.
//
// Afterwards arp_refusal_text() is the text of the first request the rule refused and
// arp_refused_request() that request's index, -1 (and the text empty) when the rule
// refused none: the text a caller would have read right after that request's ioctl. A
// caller that reports its first failure i shows that text when arp_refused_request()
// is i, else the errno value's own.
int arp_requests(int s, uint32_t request, const void* requests, int count, int* errors);
// The calling thread's last arp_requests: the index of its first request the rule
// refused, or -1 (also after a call that failed).
int arp_refused_request();

// ---- Following the table ----------------------------------------------------------
//
// What the table holds beyond a dump, on both back ends: the whole figure of "last used",
// whole tables or only the proxy entries read without a refresh, one entry read alone,
// and the stack's announcements of its changes.

// Which entries arp_table_query writes: all, as ARP_TABLE_QUERY does, or only the proxy
// entries (which the stack never announces), in the order a full dump gives them.
inline constexpr uint32_t ARP_QUERY_ALL = 0;
inline constexpr uint32_t ARP_QUERY_PROXIES = 1;
// os2_ioctl(ARP_TABLE_QUERY) with a choice of entries, and beside the 44-byte entries
// each written entry's seconds since it was last used, uncapped (byte 14 stops at 255),
// into usedAges[i]: ARP_AGE_UNKNOWN where the stack keeps none (a proxy entry). usedAges
// may be null; else it has room for one value an entry the buffer holds. The result, the
// buffer, the errors and the reader of arp_table_watch are as for ARP_TABLE_QUERY (EINVAL
// also for another what).
int arp_table_query(int s, uint32_t what, void* buffer, int length, uint32_t* usedAges);
// The one ordinary (proxy false) or proxy entry of address (network byte order) on the
// interface key names (ARP_KEY_NO_INTERFACE for a proxy entry of none), written as a
// dump writes it into entry (44 bytes), its used age into *usedAge (may be null): 1 when
// the stack holds it, 0 when it does not (nothing written), -1 on failure. An ordinary
// entry that a dump would leave out (one of no state, or only NOARP) is not held.
int arp_entry_query(int s, uint32_t address, uint32_t key, bool proxy, void* entry,
                    uint32_t* usedAge);

// One announcement of a change to the stack's table.
//   ARP_CHANGE_ENTRY: an ordinary entry came or changed (its MAC, state, flags): entry
//     is all of it as a dump would write it now, usedAge its used age.
//   ARP_CHANGE_GONE: the ordinary entry of entry's address (bytes 0-3) and key (4-7) is
//     no longer in the table (deleted, flushed, or in a state a dump leaves out); the
//     rest of entry is zero.
//   ARP_CHANGE_LINK: an interface came, changed or went; bytes 4-7 of entry hold its
//     key, the rest is zero. Its proxy entries may have come or gone without a word.
//   ARP_CHANGE_LOST: announcements were lost (the receive buffer overran) or the stack
//     cannot say what changed: whatever the caller holds is to be read again in full.
// Proxy entries are never announced, nor is use (traffic resets an entry's used age
// and may move it from STALE to DELAY without an announcement): as the kernel does.
inline constexpr uint32_t ARP_CHANGE_ENTRY = 1;
inline constexpr uint32_t ARP_CHANGE_GONE = 2;
inline constexpr uint32_t ARP_CHANGE_LINK = 3;
inline constexpr uint32_t ARP_CHANGE_LOST = 4;
struct arp_change {
    uint32_t kind;    // ARP_CHANGE_*
    uint32_t usedAge; // ARP_CHANGE_ENTRY: seconds since last used, else ARP_AGE_UNKNOWN
    uint8_t entry[ARP_TABLE_ENTRY_LENGTH];
};
static_assert(sizeof(arp_change) == 52);
static_assert(offsetof(arp_change, entry) == 8);

// A watch on the table: a file descriptor of its own (close-on-exec, non-blocking), which
// poll() finds readable while announcements wait, made before anything it is to report.
// -1 on failure. No privilege is needed.
int arp_watch_open();
// Takes up to max waiting announcements, oldest first, into changes: how many (0 when
// none waits; never blocks), or -1 (EBADF for a descriptor that is no watch, EINVAL for
// max below 1, EFAULT for no changes). After ARP_CHANGE_LOST, the announcements that
// follow are of changes made after it.
int arp_watch_read(int w, arp_change* changes, int max);
int arp_watch_close(int w);

// Dotted-address text to network byte order; INADDR_NONE when the text is no address.
uint32_t inet_addr(const char* text);
// Presentation text to network byte order, into dst: for AF_INET only four decimal
// numbers from 0 to 255 without leading zeros, joined by dots (4 bytes written). 1 when
// it converted, 0 when the text is no such address, -1 (EAFNOSUPPORT) for another family.
int inet_pton(int af, const char* src, void* dst);
// Dotted-decimal text of an address. The text lives in a buffer of the calling
// thread, INET_NTOA_BUFFER bytes long, and stays valid until that thread's next
// inet_ntoa; the bytes after its terminator are undefined.
inline constexpr size_t INET_NTOA_BUFFER = 16;
char* inet_ntoa(in_addr address);

} // namespace tcpip
