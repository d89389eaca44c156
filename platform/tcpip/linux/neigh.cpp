// rtnetlink dumps and route look-ups over libmnl, and the kernel's ARP ioctls.
#include "platform/tcpip/linux/neigh.h"

#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

static_assert(NEIGH_NUD_NOARP == NUD_NOARP);
static_assert(NEIGH_NUD_PERMANENT == NUD_PERMANENT);
static_assert(NEIGH_NUD_VALID ==
              (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY));
static_assert(NEIGH_IFNAME_LENGTH == IFNAMSIZ);

namespace {

// The kernel sizes dump datagrams to the reader's buffer, but never above 32 KiB.
constexpr size_t RTNL_RECV_BUFFER = 32768;
// How often an interrupted dump is read again before the caller is told to retry.
constexpr int NEIGH_DUMP_TRIES = 4;
constexpr uint32_t INADDR_ALL_ONES = 0xFFFFFFFF;
constexpr uint8_t ROUTE_HOST_PREFIX = 32;

// errno of a failed libmnl call, never 0 (a caller must not read it as success).
int RTNL_Errno() {
    return errno != 0 ? -errno : -EIO;
}

// -------------------------------------------------------------------------------------
// Walking a checked dump

struct NeighWalk {
    NeighCallback callback;
    void* context;
    int result;
};

// Keeps the attributes whose length is right; others count as absent.
int NEIGH_ParseAttr(const nlattr* attr, void* data) {
    auto** tb = static_cast<const nlattr**>(data);
    int type = mnl_attr_get_type(attr);
    if (mnl_attr_type_valid(attr, NDA_MAX) < 0) {
        return MNL_CB_OK;
    }
    switch (type) {
    case NDA_DST:
        if (mnl_attr_validate(attr, MNL_TYPE_U32) < 0) {
            return MNL_CB_OK;
        }
        break;
    case NDA_CACHEINFO:
        if (mnl_attr_get_payload_len(attr) < sizeof(nda_cacheinfo)) {
            return MNL_CB_OK;
        }
        break;
    default:
        break;
    }
    tb[type] = attr;
    return MNL_CB_OK;
}

// One RTM_NEWNEIGH message to a NeighEntry, handed to the caller's callback.
int NEIGH_WalkMessage(const nlmsghdr* nlh, void* data) {
    auto* walk = static_cast<NeighWalk*>(data);
    if (nlh->nlmsg_type != RTM_NEWNEIGH) {
        return MNL_CB_OK;
    }
    if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ndmsg)) {
        errno = EBADMSG;
        return MNL_CB_ERROR;
    }
    const auto* ndm = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(nlh));
    if (ndm->ndm_family != AF_INET) {
        return MNL_CB_OK;
    }
    const nlattr* tb[NDA_MAX + 1] = {};
    if (mnl_attr_parse(nlh, sizeof(ndmsg), NEIGH_ParseAttr, tb) < 0) {
        errno = EBADMSG;
        return MNL_CB_ERROR;
    }
    if (tb[NDA_DST] == nullptr) {
        return MNL_CB_OK; // no usable key: nothing to show
    }
    NeighEntry entry{};
    std::memcpy(&entry.address, mnl_attr_get_payload(tb[NDA_DST]), sizeof entry.address);
    entry.ifindex = ndm->ndm_ifindex;
    entry.state = ndm->ndm_state;
    entry.flags = ndm->ndm_flags;
    entry.proxy = (ndm->ndm_flags & NTF_PROXY) != 0;
    if (tb[NDA_LLADDR] != nullptr) {
        uint16_t length = mnl_attr_get_payload_len(tb[NDA_LLADDR]);
        entry.lladdrLength = length > UINT8_MAX ? UINT8_MAX : static_cast<uint8_t>(length);
        if (length == NEIGH_LLADDR_LENGTH) {
            std::memcpy(entry.lladdr, mnl_attr_get_payload(tb[NDA_LLADDR]), length);
        }
    }
    if (tb[NDA_CACHEINFO] != nullptr) {
        nda_cacheinfo info;
        std::memcpy(&info, mnl_attr_get_payload(tb[NDA_CACHEINFO]), sizeof info);
        entry.hasCacheInfo = true;
        entry.usedTicks = info.ndm_used;
    }
    walk->result = walk->callback(entry, walk->context);
    return walk->result != 0 ? MNL_CB_STOP : MNL_CB_OK;
}

} // namespace

int neigh_check_reply(const void* datagram, size_t length, uint32_t seq, uint32_t portId,
                      bool* interrupted) {
    // Checked here rather than by mnl_cb_run: it gives up at the first message marked
    // interrupted (where we want to read the dump to its end and then again), and with a
    // control callback table it passes NLMSG_ERROR over unseen.
    if (length < sizeof(nlmsghdr)) {
        return -EBADMSG;
    }
    const auto* nlh = static_cast<const nlmsghdr*>(datagram);
    int rest = static_cast<int>(length);
    for (; mnl_nlmsg_ok(nlh, rest); nlh = mnl_nlmsg_next(nlh, &rest)) {
        if (!mnl_nlmsg_portid_ok(nlh, portId)) {
            return -ESRCH;
        }
        if (!mnl_nlmsg_seq_ok(nlh, seq)) {
            return -EPROTO;
        }
        if (nlh->nlmsg_flags & NLM_F_DUMP_INTR) {
            *interrupted = true;
        }
        if (nlh->nlmsg_type == NLMSG_ERROR) {
            if (mnl_nlmsg_get_payload_len(nlh) < sizeof(nlmsgerr)) {
                return -EBADMSG;
            }
            nlmsgerr error;
            std::memcpy(&error, mnl_nlmsg_get_payload(nlh), sizeof error);
            // An acknowledgement (error 0) ends the answer as NLMSG_DONE does.
            return error.error < 0 ? error.error : NEIGH_REPLY_DONE;
        }
        if (nlh->nlmsg_type == NLMSG_DONE) {
            // The dump's own result, when the kernel sends one.
            if (mnl_nlmsg_get_payload_len(nlh) >= sizeof(int)) {
                int result;
                std::memcpy(&result, mnl_nlmsg_get_payload(nlh), sizeof result);
                if (result < 0) {
                    return result;
                }
            }
            return NEIGH_REPLY_DONE;
        }
    }
    // Whole messages only: bytes left over are a message cut short.
    if (rest > 0) {
        return -EBADMSG;
    }
    return NEIGH_REPLY_MORE;
}

int neigh_walk_reply(const void* datagram, size_t length, uint32_t seq, uint32_t portId,
                     NeighCallback callback, void* context) {
    NeighWalk walk{.callback = callback, .context = context, .result = 0};
    errno = 0;
    int ret = mnl_cb_run(datagram, length, seq, portId, NEIGH_WalkMessage, &walk);
    if (walk.result != 0) {
        return walk.result;
    }
    if (ret == MNL_CB_ERROR) {
        return RTNL_Errno();
    }
    return 0;
}

// -------------------------------------------------------------------------------------
// The socket

int rtnl_open(RtnlHandle* rth) {
    *rth = RtnlHandle{};
    errno = 0;
    mnl_socket* nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (nl == nullptr) {
        return RTNL_Errno();
    }
    if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        int rc = RTNL_Errno();
        mnl_socket_close(nl);
        return rc;
    }
    rth->socket = nl;
    rth->portId = mnl_socket_get_portid(nl);
    rth->seq = static_cast<uint32_t>(time(nullptr));
    return 0;
}

void rtnl_close(RtnlHandle* rth) {
    if (rth->socket != nullptr) {
        mnl_socket_close(static_cast<mnl_socket*>(rth->socket));
        rth->socket = nullptr;
    }
}

// -------------------------------------------------------------------------------------
// Neighbour and proxy dumps

int neigh_dump(RtnlHandle* rth, bool proxy, NeighCallback callback, NeighRestart restart,
               void* context) {
    auto* nl = static_cast<mnl_socket*>(rth->socket);
    for (int attempt = 0; attempt < NEIGH_DUMP_TRIES; ++attempt) {
        uint32_t seq = ++rth->seq;
        if (seq == 0) {
            seq = ++rth->seq; // 0 would turn libmnl's sequence check off
        }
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
        errno = 0;
        if (mnl_socket_sendto(nl, &request, request.header.nlmsg_len) < 0) {
            return RTNL_Errno();
        }
        // Each datagram is walked as it comes, so that a large table is never held twice.
        // Once the kernel marks the dump as interrupted, or the callback has stopped it,
        // the rest is only read, so that no reply of it is left on the socket.
        std::vector<char> buffer(RTNL_RECV_BUFFER);
        bool interrupted = false;
        int stopped = 0;
        for (;;) {
            errno = 0;
            // MSG_TRUNC on the datagram comes back as ENOSPC.
            ssize_t n = mnl_socket_recvfrom(nl, buffer.data(), buffer.size());
            if (n < 0) {
                return RTNL_Errno();
            }
            size_t length = static_cast<size_t>(n);
            int rc = neigh_check_reply(buffer.data(), length, seq, rth->portId, &interrupted);
            if (rc < 0) {
                return rc;
            }
            if (!interrupted && stopped == 0) {
                stopped =
                    neigh_walk_reply(buffer.data(), length, seq, rth->portId, callback, context);
            }
            if (rc == NEIGH_REPLY_DONE) {
                break;
            }
        }
        if (!interrupted) {
            return stopped;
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

namespace {

struct RouteAnswer {
    bool found;
    bool viaGateway;
    int32_t ifindex;
};

int ROUTE_ParseAttr(const nlattr* attr, void* data) {
    auto** tb = static_cast<const nlattr**>(data);
    int type = mnl_attr_get_type(attr);
    if (mnl_attr_type_valid(attr, RTA_MAX) < 0) {
        return MNL_CB_OK;
    }
    if (type == RTA_OIF && mnl_attr_validate(attr, MNL_TYPE_U32) < 0) {
        return MNL_CB_OK;
    }
    tb[type] = attr;
    return MNL_CB_OK;
}

int ROUTE_Message(const nlmsghdr* nlh, void* data) {
    auto* answer = static_cast<RouteAnswer*>(data);
    if (nlh->nlmsg_type != RTM_NEWROUTE) {
        return MNL_CB_OK;
    }
    if (mnl_nlmsg_get_payload_len(nlh) < sizeof(rtmsg)) {
        errno = EBADMSG;
        return MNL_CB_ERROR;
    }
    const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
    if (rtm->rtm_family != AF_INET) {
        return MNL_CB_OK;
    }
    const nlattr* tb[RTA_MAX + 1] = {};
    if (mnl_attr_parse(nlh, sizeof(rtmsg), ROUTE_ParseAttr, tb) < 0) {
        errno = EBADMSG;
        return MNL_CB_ERROR;
    }
    answer->found = true;
    answer->viaGateway = tb[RTA_GATEWAY] != nullptr || tb[RTA_VIA] != nullptr;
    answer->ifindex =
        tb[RTA_OIF] != nullptr ? static_cast<int32_t>(mnl_attr_get_u32(tb[RTA_OIF])) : 0;
    return MNL_CB_OK;
}

} // namespace

int route_get_onlink_dev(RtnlHandle* rth, uint32_t address, int32_t* ifindex) {
    auto* nl = static_cast<mnl_socket*>(rth->socket);
    uint32_t seq = ++rth->seq;
    if (seq == 0) {
        seq = ++rth->seq;
    }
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
    errno = 0;
    if (mnl_socket_sendto(nl, &request, request.header.nlmsg_len) < 0) {
        return RTNL_Errno();
    }
    RouteAnswer answer{.found = false, .viaGateway = false, .ifindex = 0};
    std::vector<char> buffer(RTNL_RECV_BUFFER);
    for (;;) {
        errno = 0;
        ssize_t n = mnl_socket_recvfrom(nl, buffer.data(), buffer.size());
        if (n < 0) {
            return RTNL_Errno();
        }
        int ret = mnl_cb_run(buffer.data(), static_cast<size_t>(n), seq, rth->portId, ROUTE_Message,
                             &answer);
        if (ret == MNL_CB_ERROR) {
            return RTNL_Errno(); // the kernel's own answer, ENETUNREACH for no route
        }
        if (ret == MNL_CB_STOP) {
            break;
        }
    }
    if (!answer.found || answer.viaGateway || answer.ifindex <= 0) {
        return -ENETUNREACH;
    }
    *ifindex = answer.ifindex;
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
// The ARP ioctls

int arp_socket_open() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? -errno : fd;
}

int arp_socket_check(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) < 0) {
        return -errno;
    }
    return 0;
}

namespace {

void ARP_PutInet(sockaddr* target, uint32_t address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address;
    static_assert(sizeof in <= sizeof *target);
    std::memcpy(target, &in, sizeof in);
}

// The request both ioctls share; a published one names exactly one address, since
// without ATF_NETMASK and a full mask the kernel may switch proxy ARP on for the
// whole device instead.
arpreq ARP_Request(const ArpIoctlArgs& args) {
    arpreq request{};
    ARP_PutInet(&request.arp_pa, args.address);
    request.arp_ha.sa_family = ARPHRD_ETHER;
    std::memcpy(request.arp_ha.sa_data, args.lladdr, NEIGH_LLADDR_LENGTH);
    if (args.published) {
        request.arp_flags |= ATF_PUBL | ATF_NETMASK;
        ARP_PutInet(&request.arp_netmask, INADDR_ALL_ONES);
    }
    std::memcpy(request.arp_dev, args.dev, sizeof request.arp_dev);
    request.arp_dev[sizeof request.arp_dev - 1] = '\0';
    return request;
}

} // namespace

int arp_set(int fd, const ArpIoctlArgs& args) {
    arpreq request = ARP_Request(args);
    // Without ATF_COM the kernel ignores the hardware address.
    request.arp_flags |= ATF_COM;
    if (args.permanent) {
        request.arp_flags |= ATF_PERM;
    }
    if (ioctl(fd, SIOCSARP, &request) < 0) {
        return -errno;
    }
    return 0;
}

int arp_delete(int fd, const ArpIoctlArgs& args) {
    arpreq request = ARP_Request(args);
    if (ioctl(fd, SIOCDARP, &request) < 0) {
        return -errno;
    }
    return 0;
}
