// rtnetlink, in plain fixed-width types.
//
// This is the only part of the Linux back end that sees Linux headers; its own
// declarations use none, so that they can meet platform/tcpip/tcpip.h (whose names are
// macros in those headers). Every call returns 0 or a negative errno value; nothing
// here prints, exits or keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int NEIGH_LLADDR_LENGTH = 6;
inline constexpr int NEIGH_IFNAME_LENGTH = 16; // with its terminator

// One entry of a neighbour or proxy dump, as the kernel reported it.
struct NeighEntry {
    uint32_t address; // IPv4, network byte order
    int32_t ifindex;  // 0 for a proxy entry that belongs to no device
    uint16_t state;   // NUD_* bits; 0 for a proxy entry
    uint8_t flags;    // NTF_* bits
    bool proxy;
    // The hardware address when the kernel gave one of exactly 6 bytes; otherwise
    // (none, or another length) all zeros. /proc/net/arp prints whatever length the
    // device has, but the table we feed holds 6 bytes and nothing else.
    uint8_t lladdr[NEIGH_LLADDR_LENGTH];
    uint8_t lladdrLength; // length the kernel reported, 0 when absent
    bool hasCacheInfo;
    uint32_t usedTicks;      // clock ticks since last use (NDA_CACHEINFO ndm_used)
    uint32_t confirmedTicks; // since last confirmed (ndm_confirmed)
    uint32_t updatedTicks;   // since last updated (ndm_updated)
};

// NUD_* and NTF_* values the callers need, without the kernel's header; the dump hands
// an entry's state and flags on as the kernel numbers them.
inline constexpr uint16_t NEIGH_NUD_INCOMPLETE = 0x01;
inline constexpr uint16_t NEIGH_NUD_REACHABLE = 0x02;
inline constexpr uint16_t NEIGH_NUD_STALE = 0x04;
inline constexpr uint16_t NEIGH_NUD_DELAY = 0x08;
inline constexpr uint16_t NEIGH_NUD_PROBE = 0x10;
inline constexpr uint16_t NEIGH_NUD_FAILED = 0x20;
inline constexpr uint16_t NEIGH_NUD_NOARP = 0x40;
inline constexpr uint16_t NEIGH_NUD_PERMANENT = 0x80;
inline constexpr uint8_t NEIGH_NTF_PROXY = 0x08;
inline constexpr uint8_t NEIGH_NTF_ROUTER = 0x80;
inline constexpr uint16_t NEIGH_NUD_VALID = 0xDE; // PERMANENT|NOARP|REACHABLE|PROBE|STALE|DELAY

// An rtnetlink socket, bound and connected to the kernel. Not shared between threads
// while a request is under way.
struct RtnlHandle {
    int fd;
    uint32_t portId;
    uint32_t seq; // of the last request sent
};

// Opens a socket of its own (close-on-exec).
int rtnl_open(RtnlHandle* rth);
void rtnl_close(RtnlHandle* rth);
// A handle on fd, a socket rtnl_open made and its caller keeps (rtnl_close is not for
// it): -EBADF or -ENOTSOCK when fd is no netlink socket.
int rtnl_attach(int fd, RtnlHandle* rth);
// 0 when fd is a netlink socket, else -EBADF or -ENOTSOCK.
int rtnl_socket_check(int fd);

// Called once per entry as the dump's replies come in. A non-zero result stops the
// walk and is returned by the dump.
using NeighCallback = int (*)(const NeighEntry& entry, void* context);
// Called when the kernel has marked the dump as interrupted: everything the callback
// was given so far is to be thrown away, since the dump is read again from the start.
using NeighRestart = void (*)(void* context);

// Dumps the IPv4 neighbour table (proxy false) or the proxy table (proxy true). Every
// reply is checked before its entries are handed on; an interrupted dump is read again
// a few times (restart first), then -EAGAIN. A malformed reply ends it with -EBADMSG
// (or -EPROTO, -ENOBUFS); a datagram that is not the kernel's answer to it is dropped.
int neigh_dump(RtnlHandle* rth, bool proxy, NeighCallback callback, NeighRestart restart,
               void* context);

// Reading one datagram of an answer (neigh_read_reply, route_read_reply) gives:
inline constexpr int RTNL_REPLY_MORE = 0;    // the answer goes on in the next datagram
inline constexpr int RTNL_REPLY_DONE = 1;    // NLMSG_DONE or an acknowledgement ended it
inline constexpr int RTNL_REPLY_DROPPED = 2; // not from the kernel, or not for this request
// or a negative errno: the kernel's error, or -EBADMSG / -EPROTO / -ENOBUFS for a
// malformed datagram. The datagram must be aligned as malloc aligns (else -EINVAL);
// sender is the port id of its source address, 0 for the kernel.

// What a dump's answer carries from one datagram to the next.
struct NeighReply {
    uint32_t seq;     // of the request
    uint32_t portId;  // of the socket that sent it
    bool interrupted; // set, never cleared, once the kernel marked the dump as interrupted
    int stopped;      // the callback's non-zero result; no entry is handed on after it
};
// Hands each IPv4 neighbour message of one datagram to callback while the dump is
// neither interrupted nor stopped, and none of a datagram unless all of it checks out.
// An entry without a 4-byte destination is passed over; other attributes of the wrong
// length count as absent.
int neigh_read_reply(NeighReply* reply, const void* datagram, size_t length, uint32_t sender,
                     NeighCallback callback, void* context);

// What the answer to a route look-up said.
struct RouteReply {
    uint32_t seq;
    uint32_t portId;
    bool found; // an IPv4 route came
    bool viaGateway;
    int32_t ifindex; // its output device, 0 when it named none
};
int route_read_reply(RouteReply* reply, const void* datagram, size_t length, uint32_t sender);

// The answer to a change, which is its acknowledgement or the kernel's errno and nothing
// else: any other message in it is -EPROTO.
struct AckReply {
    uint32_t seq;
    uint32_t portId;
};
int rtnl_read_ack(const AckReply& reply, const void* datagram, size_t length, uint32_t sender);

// The bare reference for timing: opens its own socket, dumps the neighbour table and
// calls the callback per entry, nothing else.
int neigh_dump_bare(NeighCallback callback, NeighRestart restart, void* context);

// One message of an answer to rtnl_ask: the message itself (a struct nlmsghdr) and its
// attributes by type (struct nlattr pointers, null where absent). 0 to go on, or a
// negative errno that ends the answer.
using RtnlMessageCallback = int (*)(const void* message, const void* const* attributes,
                                    void* context);
// Sends request, a whole rtnetlink request (its sequence number is set here, and an
// acknowledgement asked for unless it is a dump, so that every answer has an end), and
// hands each message of the answer to callback, with its attributes after a fixed part of
// fixedLength bytes parsed into attributes (maxType + 1 entries). Every datagram is
// checked as a dump's is: 0 at the answer's end, or a negative errno (the kernel's,
// -EBADMSG for a malformed answer, or the callback's).
int rtnl_ask(RtnlHandle* rth, void* request, size_t fixedLength, const void** attributes,
             uint16_t maxType, RtnlMessageCallback callback, void* context);

// The device through which address (network order) is reachable on-link. A route
// through a gateway, or no route at all, gives -ENETUNREACH.
int route_get_onlink_dev(RtnlHandle* rth, uint32_t address, int32_t* ifindex);

// The name of device ifindex, terminated, into name (NEIGH_IFNAME_LENGTH bytes).
int link_get_name(int32_t ifindex, char* name);

// One entry to set or delete, its device by index, never by name: a name can pass to
// another device between a look-up and the request, an index cannot.
struct NeighChange {
    uint32_t address; // network byte order
    int32_t ifindex;  // 0 only for a proxy entry of no device
    bool proxy;
    bool permanent;                      // for a set of a neighbour entry
    uint8_t lladdr[NEIGH_LLADDR_LENGTH]; // for a set of a neighbour entry
};

// RTM_NEWNEIGH, creating or replacing: a neighbour entry as the kernel's SIOCSARP makes
// it (PERMANENT, else STALE, with lladdr), or a proxy entry (no lladdr). The kernel's
// errno as it gives it: -ENODEV for an index of no device, -EPERM without CAP_NET_ADMIN.
int neigh_set(RtnlHandle* rth, const NeighChange& change);
// RTM_DELNEIGH of the neighbour or the proxy entry; a missing one is -ENOENT.
int neigh_delete(RtnlHandle* rth, const NeighChange& change);

// -------------------------------------------------------------------------------------
// One entry read alone, and the kernel's announcements

// RTM_GETNEIGH of the one neighbour (proxy false) or proxy entry of address on ifindex (0
// for a proxy entry of no device) into *entry: 1 when the kernel holds it, 0 when it does
// not (its ENOENT), or a negative errno (-ENODEV for an index of no device).
int neigh_get(RtnlHandle* rth, uint32_t address, int32_t ifindex, bool proxy, NeighEntry* entry);

// One announcement, as a datagram of the neighbour and link groups carries it.
enum class NeighAnnouncementKind : uint8_t {
    NewNeighbour,     // RTM_NEWNEIGH: entry is the entry as it is now
    DeletedNeighbour, // RTM_DELNEIGH: entry is the entry as it was
    Link,             // RTM_NEWLINK: ifindex and, when the message had one, name
    DeletedLink,      // RTM_DELLINK: ifindex
};
struct NeighAnnouncement {
    NeighAnnouncementKind kind;
    NeighEntry entry; // the neighbour kinds
    int32_t ifindex;  // the link kinds
    bool hasName;     // the link kinds: name holds the message's IFLA_IFNAME, terminated
    char name[NEIGH_IFNAME_LENGTH];
};
// Called once per announcement of a datagram, in order. A non-zero result stops the walk
// and is returned.
using NeighAnnouncementCallback = int (*)(const NeighAnnouncement& announcement, void* context);
// Hands on the IPv4 neighbour messages and the link messages (of any family) of one
// datagram of a socket bound to the neighbour and link groups, none of them unless all of
// the datagram checks out: 0, or RTNL_REPLY_DROPPED for a datagram that is not the
// kernel's (sender, its source port, not 0), or -EBADMSG for a malformed one (-ENOBUFS
// for NLMSG_OVERRUN; -EINVAL when it is not aligned as malloc aligns). A neighbour message
// of another family or without a 4-byte destination, and a message of another type, are
// passed over; an answer's control message (an error, a dump's end) is -EBADMSG, since
// nothing is asked on such a socket.
int neigh_read_announcements(const void* datagram, size_t length, uint32_t sender,
                             NeighAnnouncementCallback callback, void* context);

// A socket of its own for the announcements (close-on-exec, non-blocking), bound to the
// neighbour and link groups, its receive buffer asked for as large as the kernel allows
// an unprivileged socket: its descriptor, or a negative errno.
int rtnl_watch_open();
// One waiting datagram of such a socket into buffer, never waiting: its length and in
// *sender its source port, -EAGAIN when none waits, -ENOBUFS when announcements were lost
// to an overrun, -EMSGSIZE for one larger than size (it is gone), or another errno.
long rtnl_watch_receive(int fd, void* buffer, size_t size, uint32_t* sender);

// Every device of the namespace by index and name, each handed to callback; 0 or a
// negative errno.
using LinkNameCallback = void (*)(int32_t ifindex, const char* name, void* context);
int link_list_names(LinkNameCallback callback, void* context);
