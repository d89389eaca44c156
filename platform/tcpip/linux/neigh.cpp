// rtnetlink dumps, route look-ups and neighbour changes, built and read with libmnl.
#include "platform/tcpip/linux/neigh.h"

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

static_assert(NEIGH_NUD_INCOMPLETE == NUD_INCOMPLETE);
static_assert(NEIGH_NUD_REACHABLE == NUD_REACHABLE);
static_assert(NEIGH_NUD_STALE == NUD_STALE);
static_assert(NEIGH_NUD_DELAY == NUD_DELAY);
static_assert(NEIGH_NUD_PROBE == NUD_PROBE);
static_assert(NEIGH_NUD_FAILED == NUD_FAILED);
static_assert(NEIGH_NUD_NOARP == NUD_NOARP);
static_assert(NEIGH_NUD_PERMANENT == NUD_PERMANENT);
static_assert(NEIGH_NTF_PROXY == NTF_PROXY);
static_assert(NEIGH_NTF_ROUTER == NTF_ROUTER);
static_assert(NEIGH_NUD_VALID ==
              (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY));
static_assert(NEIGH_IFNAME_LENGTH == IFNAMSIZ);

namespace {

// The kernel sizes dump datagrams to the reader's buffer, but never above 32 KiB.
constexpr size_t RTNL_RECV_BUFFER = 32768;
// How often an interrupted dump is read again before the caller is told to retry.
constexpr int NEIGH_DUMP_TRIES = 4;
// More neighbour messages than a 32 KiB datagram of the kernel's holds (each carries at
// least a destination, a hardware address and cache information: over 64 bytes).
constexpr size_t NEIGH_DECODED_PER_DATAGRAM = 512;
constexpr uint8_t ROUTE_HOST_PREFIX = 32;

// -------------------------------------------------------------------------------------
// Reading an answer
//
// Every length below is checked in unsigned arithmetic before use, by hand: libmnl's
// mnl_nlmsg_ok compares nlmsg_len as an int, so 0xFFFFFFFF passes it and steps 0 bytes
// (the reader never ends) and 0xFFFFFFF0 steps 4 GiB on; mnl_attr_parse bounds the
// attributes by the message length rounded up, which may lie past the datagram, and
// passes a cut-short last attribute over unseen.

// The kernel's errno values run from 1 to 4095; anything else in an error field is no
// errno at all, and handed on it would overflow a caller's negation.
constexpr int32_t KERNEL_MAX_ERRNO = 4095;

constexpr size_t RTNL_Align(size_t length) {
    return (length + NLMSG_ALIGNTO - 1) & ~size_t{NLMSG_ALIGNTO - 1};
}
static_assert(NLMSG_ALIGNTO == NLA_ALIGNTO);

// libmnl's accessors of a message's payload and an attribute's type and payload, inline:
// called through the shared library, a dozen times a message, they were over a quarter
// of what reading the replies adds to the kernel's own dump of a full table.
size_t RTNL_PayloadLength(const nlmsghdr* nlh) {
    return nlh->nlmsg_len - NLMSG_HDRLEN; // at least the header, as RTNL_NextMessage checked
}
const void* RTNL_Payload(const nlmsghdr* nlh) {
    return reinterpret_cast<const uint8_t*>(nlh) + NLMSG_HDRLEN;
}
uint16_t NLA_Type(const nlattr* attr) {
    return attr->nla_type & NLA_TYPE_MASK;
}
uint16_t NLA_PayloadLength(const nlattr* attr) {
    return static_cast<uint16_t>(attr->nla_len - NLA_HDRLEN); // at least the header
}
const void* NLA_Payload(const nlattr* attr) {
    return reinterpret_cast<const uint8_t*>(attr) + NLA_HDRLEN;
}

// The next message at *offset of a datagram of length bytes: 1 and *message, 0 at the
// end, or -EBADMSG for a header cut short or a length the datagram cannot hold.
int RTNL_NextMessage(const uint8_t* datagram, size_t length, size_t* offset,
                     const nlmsghdr** message) {
    size_t rest = length - *offset;
    if (rest == 0) {
        return 0;
    }
    if (rest < sizeof(nlmsghdr)) {
        return -EBADMSG;
    }
    const auto* nlh = reinterpret_cast<const nlmsghdr*>(datagram + *offset);
    size_t messageLength = nlh->nlmsg_len;
    if (messageLength < sizeof(nlmsghdr) || messageLength > rest) {
        return -EBADMSG;
    }
    // The last message's padding may be left out.
    *offset += std::min(RTNL_Align(messageLength), rest);
    *message = nlh;
    return 1;
}

// An errno field as the kernel fills it: 0, a negative errno, or -EBADMSG for neither.
int RTNL_KernelError(int32_t value) {
    return value <= 0 && value >= -KERNEL_MAX_ERRNO ? value : -EBADMSG;
}

// The control messages every answer may hold: RTNL_REPLY_DONE when nlh ends the answer,
// RTNL_REPLY_MORE when it is for the caller (*forCaller) or to be passed over, or a
// negative errno.
int RTNL_ControlMessage(const nlmsghdr* nlh, bool* forCaller) {
    *forCaller = false;
    switch (nlh->nlmsg_type) {
    case NLMSG_ERROR: {
        if (RTNL_PayloadLength(nlh) < sizeof(nlmsgerr)) {
            return -EBADMSG;
        }
        int32_t error;
        std::memcpy(&error, RTNL_Payload(nlh), sizeof error);
        // An acknowledgement (error 0) ends the answer as NLMSG_DONE does.
        int rc = RTNL_KernelError(error);
        return rc < 0 ? rc : RTNL_REPLY_DONE;
    }
    case NLMSG_DONE: {
        // The dump's own result, when the kernel sends one.
        if (RTNL_PayloadLength(nlh) >= sizeof(int32_t)) {
            int32_t result;
            std::memcpy(&result, RTNL_Payload(nlh), sizeof result);
            if (result < 0) {
                return RTNL_KernelError(result);
            }
        }
        return RTNL_REPLY_DONE;
    }
    case NLMSG_OVERRUN:
        return -ENOBUFS; // replies were lost
    default:
        *forCaller = nlh->nlmsg_type >= NLMSG_MIN_TYPE; // NLMSG_NOOP is passed over
        return RTNL_REPLY_MORE;
    }
}

// The checks both answers share, on one datagram: every message whole, all of them of
// request seq on port portId, and the kernel's errors and end. onMessage(nlh) is called
// for each message that is not a control message, in order: 0 to go on, or a negative
// errno that ends the walk. Stops at the message that ends the answer.
template <typename OnMessage>
int RTNL_ReadReply(uint32_t seq, uint32_t portId, const void* datagram, size_t length,
                   uint32_t sender, bool* interrupted, OnMessage onMessage) {
    if (sender != 0) {
        return RTNL_REPLY_DROPPED; // only the kernel answers; nobody else's word is read
    }
    if (reinterpret_cast<uintptr_t>(datagram) % alignof(nlmsghdr) != 0) {
        return -EINVAL;
    }
    if (length < sizeof(nlmsghdr)) {
        return -EBADMSG; // an empty datagram is no answer either
    }
    // Left from an earlier request, or someone else's: not ours to read any further.
    const auto* first = static_cast<const nlmsghdr*>(datagram);
    if (first->nlmsg_seq != seq || first->nlmsg_pid != portId) {
        return RTNL_REPLY_DROPPED;
    }
    const auto* bytes = static_cast<const uint8_t*>(datagram);
    size_t offset = 0;
    const nlmsghdr* nlh = nullptr;
    int rc = 0;
    while ((rc = RTNL_NextMessage(bytes, length, &offset, &nlh)) > 0) {
        // The kernel never mixes answers in one datagram.
        if (nlh->nlmsg_seq != seq || nlh->nlmsg_pid != portId) {
            return -EPROTO;
        }
        if (nlh->nlmsg_flags & NLM_F_DUMP_INTR) {
            *interrupted = true;
        }
        bool forCaller = false;
        int control = RTNL_ControlMessage(nlh, &forCaller);
        if (control != RTNL_REPLY_MORE) {
            return control;
        }
        if (forCaller) {
            if (int result = onMessage(nlh); result < 0) {
                return result;
            }
        }
    }
    return rc < 0 ? rc : RTNL_REPLY_MORE;
}

// The attributes after a message's fixed header of headerLength bytes into tb (by
// type, the last of a type wins; types above maxType are passed over): 0, or -EBADMSG
// when one is cut short or overruns the message.
int RTNL_ParseAttributes(const nlmsghdr* nlh, size_t headerLength, const nlattr** tb,
                         uint16_t maxType) {
    size_t end = nlh->nlmsg_len; // checked against the datagram by RTNL_NextMessage
    size_t offset = NLMSG_HDRLEN + RTNL_Align(headerLength);
    if (offset > end) {
        return -EBADMSG;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(nlh);
    while (offset < end) {
        size_t rest = end - offset;
        if (rest < sizeof(nlattr)) {
            return -EBADMSG;
        }
        const auto* attr = reinterpret_cast<const nlattr*>(base + offset);
        size_t attrLength = attr->nla_len;
        if (attrLength < sizeof(nlattr) || attrLength > rest) {
            return -EBADMSG;
        }
        uint16_t type = NLA_Type(attr);
        if (type <= maxType) {
            tb[type] = attr;
        }
        offset += std::min(RTNL_Align(attrLength), rest);
    }
    return 0;
}

// One neighbour message (RTM_NEWNEIGH or RTM_DELNEIGH) to *entry: 1 for an IPv4 entry,
// 0 for a message to pass over, or -EBADMSG.
int NEIGH_DecodeBody(const nlmsghdr* nlh, NeighEntry* entry) {
    if (RTNL_PayloadLength(nlh) < sizeof(ndmsg)) {
        return -EBADMSG;
    }
    const auto* ndm = static_cast<const ndmsg*>(RTNL_Payload(nlh));
    // Only the attributes read below: a table of every type, cleared for each message,
    // cost as much as the walk itself.
    constexpr uint16_t NEIGH_LAST_READ = std::max({NDA_DST, NDA_LLADDR, NDA_CACHEINFO});
    const nlattr* tb[NEIGH_LAST_READ + 1] = {};
    if (int rc = RTNL_ParseAttributes(nlh, sizeof(ndmsg), tb, NEIGH_LAST_READ); rc < 0) {
        return rc;
    }
    if (ndm->ndm_family != AF_INET) {
        return 0;
    }
    const nlattr* dst = tb[NDA_DST];
    if (dst == nullptr || NLA_PayloadLength(dst) != sizeof entry->address) {
        return 0; // no usable key: nothing to show
    }
    *entry = NeighEntry{};
    std::memcpy(&entry->address, NLA_Payload(dst), sizeof entry->address);
    entry->ifindex = ndm->ndm_ifindex;
    entry->state = ndm->ndm_state;
    entry->flags = ndm->ndm_flags;
    entry->proxy = (ndm->ndm_flags & NTF_PROXY) != 0;
    if (const nlattr* lladdr = tb[NDA_LLADDR]; lladdr != nullptr) {
        uint16_t length = NLA_PayloadLength(lladdr);
        entry->lladdrLength = static_cast<uint8_t>(std::min<uint16_t>(length, UINT8_MAX));
        if (length == NEIGH_LLADDR_LENGTH) {
            std::memcpy(entry->lladdr, NLA_Payload(lladdr), NEIGH_LLADDR_LENGTH);
        }
    }
    // Fixed in size: one of another length is no cache info we know.
    if (const nlattr* cache = tb[NDA_CACHEINFO];
        cache != nullptr && NLA_PayloadLength(cache) == sizeof(nda_cacheinfo)) {
        nda_cacheinfo info;
        std::memcpy(&info, NLA_Payload(cache), sizeof info);
        entry->hasCacheInfo = true;
        entry->usedTicks = info.ndm_used;
        entry->confirmedTicks = info.ndm_confirmed;
        entry->updatedTicks = info.ndm_updated;
    }
    return 1;
}

// One RTM_NEWNEIGH message of a dump to *entry, as NEIGH_DecodeBody.
int NEIGH_Decode(const nlmsghdr* nlh, NeighEntry* entry) {
    if (nlh->nlmsg_type != RTM_NEWNEIGH) {
        return 0;
    }
    return NEIGH_DecodeBody(nlh, entry);
}

int ROUTE_Decode(const nlmsghdr* nlh, RouteReply* reply) {
    if (nlh->nlmsg_type != RTM_NEWROUTE) {
        return 0;
    }
    if (RTNL_PayloadLength(nlh) < sizeof(rtmsg)) {
        return -EBADMSG;
    }
    const auto* rtm = static_cast<const rtmsg*>(RTNL_Payload(nlh));
    const nlattr* tb[RTA_MAX + 1] = {};
    if (int rc = RTNL_ParseAttributes(nlh, sizeof(rtmsg), tb, RTA_MAX); rc < 0) {
        return rc;
    }
    if (rtm->rtm_family != AF_INET) {
        return 0;
    }
    const nlattr* oif = tb[RTA_OIF];
    reply->found = true;
    reply->viaGateway = tb[RTA_GATEWAY] != nullptr || tb[RTA_VIA] != nullptr;
    reply->ifindex = oif != nullptr && NLA_PayloadLength(oif) == sizeof(uint32_t)
                         ? static_cast<int32_t>(mnl_attr_get_u32(oif))
                         : 0;
    return 0;
}

} // namespace

int neigh_read_reply(NeighReply* reply, const void* datagram, size_t length, uint32_t sender,
                     NeighCallback callback, void* context) {
    // Checked whole first, so that a datagram that fails hands on nothing of itself. The
    // entries decoded on the way wait here; a datagram of more than these (none of the
    // kernel's) is decoded a second time to hand them on.
    NeighEntry decoded[NEIGH_DECODED_PER_DATAGRAM];
    NeighEntry beyond; // one past what decoded holds, only counted
    size_t count = 0;
    int rc = RTNL_ReadReply(reply->seq, reply->portId, datagram, length, sender,
                            &reply->interrupted, [&](const nlmsghdr* nlh) {
                                // Decoded in place: a copy read back what had just been
                                // written in pieces, and waited for every piece to land.
                                NeighEntry* entry =
                                    count < NEIGH_DECODED_PER_DATAGRAM ? &decoded[count] : &beyond;
                                int result = NEIGH_Decode(nlh, entry);
                                if (result > 0) {
                                    ++count;
                                }
                                return std::min(result, 0);
                            });
    if (rc < 0 || rc == RTNL_REPLY_DROPPED || reply->interrupted || reply->stopped != 0) {
        return rc;
    }
    if (count <= NEIGH_DECODED_PER_DATAGRAM) {
        for (size_t i = 0; i < count && reply->stopped == 0; ++i) {
            reply->stopped = callback(decoded[i], context);
        }
        return rc;
    }
    bool unused = false;
    RTNL_ReadReply(reply->seq, reply->portId, datagram, length, sender, &unused,
                   [&](const nlmsghdr* nlh) {
                       NeighEntry entry;
                       if (reply->stopped == 0 && NEIGH_Decode(nlh, &entry) > 0) {
                           reply->stopped = callback(entry, context);
                       }
                       return 0;
                   });
    return rc;
}

int route_read_reply(RouteReply* reply, const void* datagram, size_t length, uint32_t sender) {
    bool interrupted = false; // a look-up is no dump
    return RTNL_ReadReply(reply->seq, reply->portId, datagram, length, sender, &interrupted,
                          [reply](const nlmsghdr* nlh) { return ROUTE_Decode(nlh, reply); });
}

int rtnl_read_ack(const AckReply& reply, const void* datagram, size_t length, uint32_t sender) {
    bool interrupted = false;
    return RTNL_ReadReply(reply.seq, reply.portId, datagram, length, sender, &interrupted,
                          [](const nlmsghdr*) { return -EPROTO; });
}

// -------------------------------------------------------------------------------------
// Announcements

namespace {

// One link message to *announcement: 1, or -EBADMSG. The kernel numbers its devices from
// 1 and names each with a terminated string of at most IFNAMSIZ bytes; a message that
// says otherwise would put a wrong name in the watch's cache.
int LINK_Decode(const nlmsghdr* nlh, NeighAnnouncement* announcement) {
    if (RTNL_PayloadLength(nlh) < sizeof(ifinfomsg)) {
        return -EBADMSG;
    }
    const auto* ifi = static_cast<const ifinfomsg*>(RTNL_Payload(nlh));
    const nlattr* tb[IFLA_IFNAME + 1] = {};
    if (int rc = RTNL_ParseAttributes(nlh, sizeof(ifinfomsg), tb, IFLA_IFNAME); rc < 0) {
        return rc;
    }
    if (ifi->ifi_index <= 0) {
        return -EBADMSG;
    }
    announcement->kind = nlh->nlmsg_type == RTM_NEWLINK ? NeighAnnouncementKind::Link
                                                        : NeighAnnouncementKind::DeletedLink;
    announcement->ifindex = ifi->ifi_index;
    announcement->hasName = false;
    std::memset(announcement->name, 0, sizeof announcement->name);
    if (const nlattr* name = tb[IFLA_IFNAME]; name != nullptr) {
        uint16_t length = NLA_PayloadLength(name);
        const auto* text = static_cast<const char*>(NLA_Payload(name));
        if (length == 0 || length > NEIGH_IFNAME_LENGTH ||
            std::memchr(text, '\0', length) == nullptr) {
            return -EBADMSG;
        }
        std::memcpy(announcement->name, text, length);
        announcement->hasName = true;
    }
    return 1;
}

// One message of an announcement datagram to *announcement: 1 to hand on, 0 to pass
// over, or a negative errno.
int ANNOUNCE_Decode(const nlmsghdr* nlh, NeighAnnouncement* announcement) {
    switch (nlh->nlmsg_type) {
    case NLMSG_NOOP:
        return 0;
    case NLMSG_OVERRUN:
        return -ENOBUFS;
    case RTM_NEWNEIGH:
    case RTM_DELNEIGH: {
        int rc = NEIGH_DecodeBody(nlh, &announcement->entry);
        announcement->kind = nlh->nlmsg_type == RTM_NEWNEIGH
                                 ? NeighAnnouncementKind::NewNeighbour
                                 : NeighAnnouncementKind::DeletedNeighbour;
        announcement->ifindex = 0;
        announcement->hasName = false;
        return rc;
    }
    case RTM_NEWLINK:
    case RTM_DELLINK:
        return LINK_Decode(nlh, announcement);
    default:
        // Nothing is asked on the socket, so no answer's control message is due.
        return nlh->nlmsg_type < NLMSG_MIN_TYPE ? -EBADMSG : 0;
    }
}

// Each message of the datagram decoded, onMessage(announcement) called for those to hand
// on: 0, or the first negative errno or non-zero result of onMessage.
template <typename OnAnnouncement>
int ANNOUNCE_Walk(const void* datagram, size_t length, OnAnnouncement onAnnouncement) {
    const auto* bytes = static_cast<const uint8_t*>(datagram);
    size_t offset = 0;
    const nlmsghdr* nlh = nullptr;
    int rc = 0;
    while ((rc = RTNL_NextMessage(bytes, length, &offset, &nlh)) > 0) {
        NeighAnnouncement announcement;
        int decoded = ANNOUNCE_Decode(nlh, &announcement);
        if (decoded < 0) {
            return decoded;
        }
        if (decoded > 0) {
            if (int result = onAnnouncement(announcement); result != 0) {
                return result;
            }
        }
    }
    return rc;
}

} // namespace

int neigh_read_announcements(const void* datagram, size_t length, uint32_t sender,
                             NeighAnnouncementCallback callback, void* context) {
    if (sender != 0) {
        return RTNL_REPLY_DROPPED; // another process's datagram says nothing of the table
    }
    if (reinterpret_cast<uintptr_t>(datagram) % alignof(nlmsghdr) != 0) {
        return -EINVAL;
    }
    if (length < sizeof(nlmsghdr)) {
        return -EBADMSG;
    }
    // Checked whole before anything of it is handed on: the kernel's datagrams carry one
    // message or a few, so decoding twice costs less than keeping what was decoded.
    if (int rc = ANNOUNCE_Walk(datagram, length, [](const NeighAnnouncement&) { return 0; });
        rc < 0) {
        return rc;
    }
    return ANNOUNCE_Walk(datagram, length, [&](const NeighAnnouncement& announcement) {
        return callback(announcement, context);
    });
}

// -------------------------------------------------------------------------------------
// The socket

namespace {

// Sequence numbers of the whole process, so that the requests of handles made afresh on
// one socket never share one; 0 is left out, as the kernel's own notices carry it.
uint32_t RTNL_NextSeq(RtnlHandle* rth) {
    static std::atomic<uint32_t> next{static_cast<uint32_t>(time(nullptr))};
    uint32_t seq = 0;
    while (seq == 0) {
        seq = next.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    rth->seq = seq;
    return seq;
}

int RTNL_PortOf(int fd, uint32_t* portId) {
    sockaddr_nl local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
        return -errno;
    }
    if (length != sizeof local || local.nl_family != AF_NETLINK) {
        return -ENOTSOCK;
    }
    *portId = local.nl_pid;
    return 0;
}

} // namespace

int rtnl_open(RtnlHandle* rth) {
    *rth = RtnlHandle{.fd = -1, .portId = 0, .seq = 0};
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -errno;
    }
    // Bound to a port the kernel picks, and connected, so that the socket takes
    // datagrams from the kernel alone.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    uint32_t portId = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        int rc = -errno;
        close(fd);
        return rc;
    }
    if (int rc = RTNL_PortOf(fd, &portId); rc < 0) {
        close(fd);
        return rc;
    }
    *rth = RtnlHandle{.fd = fd, .portId = portId, .seq = 0};
    return 0;
}

void rtnl_close(RtnlHandle* rth) {
    if (rth->fd >= 0) {
        close(rth->fd);
        rth->fd = -1;
    }
}

// One call, as a request is one or two: getsockname fails with EBADF or ENOTSOCK
// for a descriptor that is no socket, and names the family of one that is.
int rtnl_socket_check(int fd) {
    uint32_t portId = 0;
    return RTNL_PortOf(fd, &portId);
}

int rtnl_attach(int fd, RtnlHandle* rth) {
    *rth = RtnlHandle{.fd = -1, .portId = 0, .seq = 0};
    uint32_t portId = 0;
    if (int rc = RTNL_PortOf(fd, &portId); rc < 0) {
        return rc;
    }
    *rth = RtnlHandle{.fd = fd, .portId = portId, .seq = 0};
    return 0;
}

namespace {

int RTNL_Send(const RtnlHandle* rth, const nlmsghdr* request) {
    ssize_t n;
    do {
        n = send(rth->fd, request, request->nlmsg_len, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return -errno;
    }
    return n == static_cast<ssize_t>(request->nlmsg_len) ? 0 : -EMSGSIZE;
}

// One datagram into buffer: its length and, in *sender, the port it came from, or a
// negative errno. recvmsg, since the sender's address is read too.
ssize_t RTNL_Receive(const RtnlHandle* rth, void* buffer, size_t size, uint32_t* sender) {
    sockaddr_nl from{};
    iovec iov{.iov_base = buffer, .iov_len = size};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(rth->fd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return -errno;
    }
    if (msg.msg_flags & MSG_TRUNC) {
        return -ENOSPC;
    }
    if (msg.msg_namelen != sizeof from || from.nl_family != AF_NETLINK) {
        return -EPROTO;
    }
    *sender = from.nl_pid;
    return n;
}

} // namespace

// -------------------------------------------------------------------------------------
// Neighbour and proxy dumps

int neigh_dump(RtnlHandle* rth, bool proxy, NeighCallback callback, NeighRestart restart,
               void* context) {
    std::vector<char> buffer(RTNL_RECV_BUFFER);
    for (int attempt = 0; attempt < NEIGH_DUMP_TRIES; ++attempt) {
        uint32_t seq = RTNL_NextSeq(rth);
        struct {
            nlmsghdr header;
            ndmsg body;
        } request = {
            .header =
                {
                    .nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg)),
                    .nlmsg_type = RTM_GETNEIGH,
                    .nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP,
                    .nlmsg_seq = seq,
                    .nlmsg_pid = 0,
                },
            // The kernel dumps the proxy table only for exactly NTF_PROXY here.
            .body =
                {
                    .ndm_family = AF_INET,
                    .ndm_pad1 = 0,
                    .ndm_pad2 = 0,
                    .ndm_ifindex = 0,
                    .ndm_state = 0,
                    .ndm_flags = proxy ? uint8_t{NTF_PROXY} : uint8_t{0},
                    .ndm_type = 0,
                },
        };
        if (int rc = RTNL_Send(rth, &request.header); rc < 0) {
            return rc;
        }
        // Each datagram is walked as it comes, so that a large table is never held twice.
        // Once the kernel marks the dump as interrupted, or the callback has stopped it,
        // the rest is only read, so that no reply of it is left on the socket.
        NeighReply reply{.seq = seq, .portId = rth->portId, .interrupted = false, .stopped = 0};
        for (;;) {
            uint32_t sender = 0;
            ssize_t n = RTNL_Receive(rth, buffer.data(), buffer.size(), &sender);
            if (n < 0) {
                return static_cast<int>(n);
            }
            int rc = neigh_read_reply(&reply, buffer.data(), static_cast<size_t>(n), sender,
                                      callback, context);
            if (rc < 0) {
                return rc;
            }
            if (rc == RTNL_REPLY_DONE) {
                break;
            }
        }
        if (!reply.interrupted) {
            return reply.stopped;
        }
        restart(context);
    }
    return -EAGAIN;
}

int neigh_dump_bare(NeighCallback callback, NeighRestart restart, void* context) {
    RtnlHandle rth;
    if (int rc = rtnl_open(&rth); rc < 0) {
        return rc;
    }
    int rc = neigh_dump(&rth, false, callback, restart, context);
    rtnl_close(&rth);
    return rc;
}

// -------------------------------------------------------------------------------------
// Route look-up

int rtnl_ask(RtnlHandle* rth, void* request, size_t fixedLength, const void** attributes,
             uint16_t maxType, RtnlMessageCallback callback, void* context) {
    auto* header = static_cast<nlmsghdr*>(request);
    header->nlmsg_seq = RTNL_NextSeq(rth);
    if ((header->nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP) {
        header->nlmsg_flags |= NLM_F_ACK;
    }
    if (int rc = RTNL_Send(rth, header); rc < 0) {
        return rc;
    }
    auto** table = reinterpret_cast<const nlattr**>(attributes);
    std::vector<char> buffer(RTNL_RECV_BUFFER);
    for (;;) {
        uint32_t sender = 0;
        ssize_t n = RTNL_Receive(rth, buffer.data(), buffer.size(), &sender);
        if (n < 0) {
            return static_cast<int>(n);
        }
        bool interrupted = false; // the caller's look-ups take what a dump gave
        int rc = RTNL_ReadReply(
            rth->seq, rth->portId, buffer.data(), static_cast<size_t>(n), sender, &interrupted,
            [&](const nlmsghdr* nlh) {
                std::fill(table, table + maxType + 1, nullptr);
                if (int r = RTNL_ParseAttributes(nlh, fixedLength, table, maxType); r < 0) {
                    return r;
                }
                return callback(nlh, attributes, context);
            });
        if (rc < 0) {
            return rc;
        }
        if (rc == RTNL_REPLY_DONE) {
            return 0;
        }
    }
}

int route_get_onlink_dev(RtnlHandle* rth, uint32_t address, int32_t* ifindex) {
    uint32_t seq = RTNL_NextSeq(rth);
    struct {
        nlmsghdr header;
        rtmsg body;
        char attributes[MNL_ATTR_HDRLEN + sizeof(uint32_t)];
    } request = {
        .header =
            {
                .nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)),
                .nlmsg_type = RTM_GETROUTE,
                // The ack closes the answer, so the read loop knows where it ends.
                .nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK,
                .nlmsg_seq = seq,
                .nlmsg_pid = 0,
            },
        .body =
            {
                .rtm_family = AF_INET,
                .rtm_dst_len = ROUTE_HOST_PREFIX,
                .rtm_src_len = 0,
                .rtm_tos = 0,
                .rtm_table = 0,
                .rtm_protocol = 0,
                .rtm_scope = 0,
                .rtm_type = 0,
                .rtm_flags = 0,
            },
        .attributes = {},
    };
    if (!mnl_attr_put_u32_check(&request.header, sizeof request, RTA_DST, address)) {
        return -EMSGSIZE;
    }
    if (int rc = RTNL_Send(rth, &request.header); rc < 0) {
        return rc;
    }
    RouteReply reply{
        .seq = seq, .portId = rth->portId, .found = false, .viaGateway = false, .ifindex = 0};
    std::vector<char> buffer(RTNL_RECV_BUFFER);
    for (;;) {
        uint32_t sender = 0;
        ssize_t n = RTNL_Receive(rth, buffer.data(), buffer.size(), &sender);
        if (n < 0) {
            return static_cast<int>(n);
        }
        int rc = route_read_reply(&reply, buffer.data(), static_cast<size_t>(n), sender);
        if (rc < 0) {
            return rc; // the kernel's own answer, ENETUNREACH for no route
        }
        if (rc == RTNL_REPLY_DONE) {
            break;
        }
    }
    if (!reply.found || reply.viaGateway || reply.ifindex <= 0) {
        return -ENETUNREACH;
    }
    *ifindex = reply.ifindex;
    return 0;
}

int link_get_name(int32_t ifindex, char* name) {
    errno = 0;
    if (if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr) {
        return errno != 0 ? -errno : -ENODEV;
    }
    return 0;
}

// -------------------------------------------------------------------------------------
// One entry alone

namespace {

struct NeighFound {
    NeighEntry* entry;
    bool found;
};

} // namespace

int neigh_get(RtnlHandle* rth, uint32_t address, int32_t ifindex, bool proxy, NeighEntry* entry) {
    struct {
        nlmsghdr header;
        ndmsg body;
        char attributes[MNL_ATTR_HDRLEN + sizeof(uint32_t)];
    } request = {
        .header =
            {
                .nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg)),
                .nlmsg_type = RTM_GETNEIGH,
                .nlmsg_flags = NLM_F_REQUEST,
                .nlmsg_seq = 0,
                .nlmsg_pid = 0,
            },
        // The kernel takes nothing in a look-up's header but the family, the device and
        // NTF_PROXY, and no attribute but the destination.
        .body =
            {
                .ndm_family = AF_INET,
                .ndm_pad1 = 0,
                .ndm_pad2 = 0,
                .ndm_ifindex = ifindex,
                .ndm_state = 0,
                .ndm_flags = proxy ? uint8_t{NTF_PROXY} : uint8_t{0},
                .ndm_type = 0,
            },
        .attributes = {},
    };
    if (!mnl_attr_put_check(&request.header, sizeof request, NDA_DST, sizeof address, &address)) {
        return -EMSGSIZE;
    }
    NeighFound found{.entry = entry, .found = false};
    const void* attributes[NDA_DST + 1] = {};
    int rc = rtnl_ask(
        rth, &request, sizeof(ndmsg), attributes, NDA_DST,
        [](const void* message, const void* const*, void* context) {
            auto* f = static_cast<NeighFound*>(context);
            NeighEntry decoded;
            int r = NEIGH_Decode(static_cast<const nlmsghdr*>(message), &decoded);
            if (r > 0) {
                *f->entry = decoded;
                f->found = true;
            }
            return std::min(r, 0);
        },
        &found);
    if (rc == -ENOENT) {
        return 0;
    }
    if (rc < 0) {
        return rc;
    }
    return found.found ? 1 : 0;
}

// -------------------------------------------------------------------------------------
// The announcements' socket

namespace {

// Asked for; the kernel caps it at net.core.rmem_max (only SO_RCVBUFFORCE passes that cap,
// and it needs CAP_NET_ADMIN, which the program never holds).
constexpr int RTNL_WATCH_RCVBUF = 1 << 20;

} // namespace

int rtnl_watch_open() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return -errno;
    }
    int size = RTNL_WATCH_RCVBUF;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_NEIGH | RTMGRP_LINK;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        int rc = -errno;
        close(fd);
        return rc;
    }
    return fd;
}

long rtnl_watch_receive(int fd, void* buffer, size_t size, uint32_t* sender) {
    sockaddr_nl from{};
    iovec iov{.iov_base = buffer, .iov_len = size};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
    if (msg.msg_flags & MSG_TRUNC) {
        return -EMSGSIZE;
    }
    if (msg.msg_namelen != sizeof from || from.nl_family != AF_NETLINK) {
        return -EPROTO;
    }
    *sender = from.nl_pid;
    return n;
}

int link_list_names(LinkNameCallback callback, void* context) {
    errno = 0;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr) {
        return errno != 0 ? -errno : -ENOMEM;
    }
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
        char name[NEIGH_IFNAME_LENGTH] = {};
        if (n->if_name != nullptr) {
            std::strncpy(name, n->if_name, sizeof name - 1);
        }
        callback(static_cast<int32_t>(n->if_index), name, context);
    }
    if_freenameindex(names);
    return 0;
}

// -------------------------------------------------------------------------------------
// Neighbour changes

namespace {

// An acknowledgement carries the request back after its error: a few dozen bytes here.
constexpr size_t RTNL_ACK_BUFFER = 1024;

// Sends request and reads its answer: 0 for the acknowledgement, or the kernel's errno.
int RTNL_Change(RtnlHandle* rth, nlmsghdr* request) {
    if (int rc = RTNL_Send(rth, request); rc < 0) {
        return rc;
    }
    AckReply reply{.seq = request->nlmsg_seq, .portId = rth->portId};
    alignas(nlmsghdr) char buffer[RTNL_ACK_BUFFER];
    for (;;) {
        uint32_t sender = 0;
        ssize_t n = RTNL_Receive(rth, buffer, sizeof buffer, &sender);
        if (n < 0) {
            return static_cast<int>(n);
        }
        int rc = rtnl_read_ack(reply, buffer, static_cast<size_t>(n), sender);
        if (rc < 0) {
            return rc;
        }
        if (rc == RTNL_REPLY_DONE) {
            return 0;
        }
    }
}

// The request both changes share; the address and, for a set of a neighbour, its
// hardware address as attributes.
struct NeighRequest {
    nlmsghdr header;
    ndmsg body;
    char attributes[MNL_ALIGN(MNL_ATTR_HDRLEN + sizeof(uint32_t)) +
                    MNL_ALIGN(MNL_ATTR_HDRLEN + NEIGH_LLADDR_LENGTH)];
};

NeighRequest NEIGH_Request(RtnlHandle* rth, uint16_t type, uint16_t flags,
                           const NeighChange& change) {
    return NeighRequest{
        .header =
            {
                .nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg)),
                .nlmsg_type = type,
                // The ack closes the answer, and says that the change was made.
                .nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags),
                .nlmsg_seq = RTNL_NextSeq(rth),
                .nlmsg_pid = 0,
            },
        .body =
            {
                .ndm_family = AF_INET,
                .ndm_pad1 = 0,
                .ndm_pad2 = 0,
                .ndm_ifindex = change.ifindex,
                .ndm_state = 0,
                .ndm_flags = change.proxy ? uint8_t{NTF_PROXY} : uint8_t{0},
                .ndm_type = 0,
            },
        .attributes = {},
    };
}

} // namespace

int neigh_set(RtnlHandle* rth, const NeighChange& change) {
    // As SIOCSARP: the entry made or replaced whatever it held, its hardware address
    // taken as given (NLM_F_REPLACE is what lets it override a connected entry's).
    NeighRequest request = NEIGH_Request(rth, RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, change);
    if (!mnl_attr_put_check(&request.header, sizeof request, NDA_DST, sizeof change.address,
                            &change.address)) {
        return -EMSGSIZE;
    }
    // A proxy entry holds no hardware address; the kernel would refuse one shorter than
    // the device's, and keeps none.
    if (!change.proxy) {
        // SIOCSARP makes an entry without ATF_PERM stale: usable, and soon checked.
        request.body.ndm_state = change.permanent ? NUD_PERMANENT : NUD_STALE;
        if (!mnl_attr_put_check(&request.header, sizeof request, NDA_LLADDR, NEIGH_LLADDR_LENGTH,
                                change.lladdr)) {
            return -EMSGSIZE;
        }
    }
    return RTNL_Change(rth, &request.header);
}

int neigh_delete(RtnlHandle* rth, const NeighChange& change) {
    NeighRequest request = NEIGH_Request(rth, RTM_DELNEIGH, 0, change);
    if (!mnl_attr_put_check(&request.header, sizeof request, NDA_DST, sizeof change.address,
                            &change.address)) {
        return -EMSGSIZE;
    }
    return RTNL_Change(rth, &request.header);
}
