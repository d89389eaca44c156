// The rule's inputs from the kernel (set_rule_linux.h): RTM_GETLINK, RTM_GETADDR and
// RTM_GETROUTE, each on a socket of its own call, every reply checked before it is read.
#include "platform/tcpip/linux/set_rule_linux.h"

#include "platform/tcpip/set_rule.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr uint32_t KEY_NO_DEVICE = 0xFFFFFFFF;
constexpr uint8_t HOST_PREFIX = 32;
constexpr size_t RECEIVE_SIZE = 32768;
// A host with more than this has more than the rule looks at; the rest is left out.
constexpr size_t MAX_INTERFACES = 512;
constexpr size_t MAX_PREFIXES = 2048;

struct Known {
    std::vector<setrule::Interface> interfaces;
    std::vector<setrule::Prefix> prefixes;
    setrule::Route route = setrule::Route::Unknown;
    int32_t routeIfindex = 0;
    bool routeFound = false;
    bool viaGateway = false;
};

class Rtnl {
  public:
    Rtnl() {
        socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
        if (socket_ != nullptr && mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
            mnl_socket_close(socket_);
            socket_ = nullptr;
        }
        seq_ = static_cast<uint32_t>(time(nullptr));
    }
    ~Rtnl() {
        if (socket_ != nullptr) {
            mnl_socket_close(socket_);
        }
    }
    Rtnl(const Rtnl&) = delete;
    Rtnl& operator=(const Rtnl&) = delete;
    bool Open() const { return socket_ != nullptr; }

    // Sends the request and hands each message of the answer to take; 0 or a negative
    // errno (the kernel's, or -EBADMSG for a malformed answer).
    template <typename Take>
    int Ask(nlmsghdr* request, Take take) {
        request->nlmsg_seq = ++seq_;
        if (mnl_socket_sendto(socket_, request, request->nlmsg_len) < 0) {
            return -errno;
        }
        const uint32_t port = mnl_socket_get_portid(socket_);
        std::vector<uint8_t> buffer(RECEIVE_SIZE);
        for (;;) {
            sockaddr_nl from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(mnl_socket_get_fd(socket_), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -errno;
            }
            if (from.nl_pid != 0) {
                continue; // not the kernel's
            }
            size_t left = static_cast<size_t>(n);
            const uint8_t* p = buffer.data();
            while (left >= sizeof(nlmsghdr)) {
                nlmsghdr header;
                std::memcpy(&header, p, sizeof header);
                if (header.nlmsg_len < sizeof header || header.nlmsg_len > left) {
                    return -EBADMSG;
                }
                const auto* message = reinterpret_cast<const nlmsghdr*>(p);
                const size_t step = NLMSG_ALIGN(header.nlmsg_len);
                p += step < left ? step : left;
                left -= step < left ? step : left;
                if (header.nlmsg_seq != seq_ || header.nlmsg_pid != port) {
                    continue;
                }
                if (header.nlmsg_type == NLMSG_DONE) {
                    return 0;
                }
                if (header.nlmsg_type == NLMSG_ERROR) {
                    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        return -EBADMSG;
                    }
                    nlmsgerr error;
                    std::memcpy(&error, NLMSG_DATA(message), sizeof error);
                    return error.error;
                }
                take(message);
                if ((header.nlmsg_flags & NLM_F_MULTI) == 0) {
                    return 0;
                }
            }
        }
    }

  private:
    mnl_socket* socket_ = nullptr;
    uint32_t seq_ = 0;
};

// The attributes of one message after its fixed part of size fixed, by type up to max.
template <size_t N>
bool AttributesOf(const nlmsghdr* message, size_t fixed, const nlattr* (&table)[N]) {
    if (message->nlmsg_len < NLMSG_LENGTH(fixed)) {
        return false;
    }
    for (auto& entry : table) {
        entry = nullptr;
    }
    mnl_attr_parse(
        message, static_cast<unsigned>(fixed),
        [](const nlattr* attribute, void* data) {
            auto* t = static_cast<const nlattr**>(data);
            uint16_t type = mnl_attr_get_type(attribute);
            if (type < N) {
                t[type] = attribute;
            }
            return MNL_CB_OK;
        },
        table);
    return true;
}

void TakeLink(Known& known, const nlmsghdr* message) {
    const nlattr* table[IFLA_MAX + 1];
    if (message->nlmsg_type != RTM_NEWLINK || !AttributesOf(message, sizeof(ifinfomsg), table) ||
        known.interfaces.size() >= MAX_INTERFACES) {
        return;
    }
    ifinfomsg info;
    std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
    if (info.ifi_index <= 0) {
        return;
    }
    setrule::Interface made{
        static_cast<uint32_t>(info.ifi_index), {}, (info.ifi_flags & IFF_LOOPBACK) != 0, 0};
    if (const nlattr* a = table[IFLA_ADDRESS]) {
        uint16_t length = mnl_attr_get_payload_len(a);
        made.hardwareLength = static_cast<uint8_t>(length > UINT8_MAX ? UINT8_MAX : length);
    }
    if (const nlattr* a = table[IFLA_IFNAME]) {
        const char* name = static_cast<const char*>(mnl_attr_get_payload(a));
        size_t length = mnl_attr_get_payload_len(a);
        length = strnlen(name, length < setrule::NAME_SIZE ? length : setrule::NAME_SIZE - 1);
        std::memcpy(made.name, name, length);
    }
    known.interfaces.push_back(made);
}

void TakeAddress(Known& known, const nlmsghdr* message) {
    const nlattr* table[IFA_MAX + 1];
    if (message->nlmsg_type != RTM_NEWADDR || !AttributesOf(message, sizeof(ifaddrmsg), table) ||
        known.prefixes.size() >= MAX_PREFIXES) {
        return;
    }
    ifaddrmsg info;
    std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
    // IFA_LOCAL is the host's own address; IFA_ADDRESS the peer's on a point-to-point link.
    const nlattr* a = table[IFA_LOCAL] != nullptr ? table[IFA_LOCAL] : table[IFA_ADDRESS];
    if (info.ifa_family != AF_INET || a == nullptr || mnl_attr_get_payload_len(a) != 4 ||
        info.ifa_prefixlen > HOST_PREFIX) {
        return;
    }
    known.prefixes.push_back({info.ifa_index, ntohl(mnl_attr_get_u32(a)), info.ifa_prefixlen});
}

void TakeRoute(Known& known, const nlmsghdr* message) {
    const nlattr* table[RTA_MAX + 1];
    if (message->nlmsg_type != RTM_NEWROUTE || !AttributesOf(message, sizeof(rtmsg), table)) {
        return;
    }
    rtmsg info;
    std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
    if (info.rtm_family != AF_INET) {
        return;
    }
    known.routeFound = true;
    switch (info.rtm_type) {
    case RTN_LOCAL:
        known.route = setrule::Route::Local;
        break;
    case RTN_BROADCAST:
        known.route = setrule::Route::Broadcast;
        break;
    case RTN_MULTICAST:
        known.route = setrule::Route::Multicast;
        break;
    default:
        known.route = setrule::Route::Unicast;
        break;
    }
    if (table[RTA_OIF] != nullptr && mnl_attr_get_payload_len(table[RTA_OIF]) == 4) {
        known.routeIfindex = static_cast<int32_t>(mnl_attr_get_u32(table[RTA_OIF]));
    }
    known.viaGateway = table[RTA_GATEWAY] != nullptr;
}

int AskLinks(Rtnl& rtnl, Known& known, int32_t only) {
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | (only > 0 ? 0 : NLM_F_DUMP);
    request.body.ifi_family = AF_UNSPEC;
    request.body.ifi_index = only;
    return rtnl.Ask(&request.header, [&](const nlmsghdr* m) { TakeLink(known, m); });
}

int AskAddresses(Rtnl& rtnl, Known& known) {
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ifa_family = AF_INET;
    return rtnl.Ask(&request.header, [&](const nlmsghdr* m) { TakeAddress(known, m); });
}

// The route to address (network order), out of device oif when it is not 0.
int AskRoute(Rtnl& rtnl, Known& known, uint32_t address, int32_t oif) {
    struct {
        nlmsghdr header;
        rtmsg body;
        char attributes[2 * MNL_ATTR_HDRLEN + 2 * sizeof(uint32_t)];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.rtm_family = AF_INET;
    request.body.rtm_dst_len = HOST_PREFIX;
    if (!mnl_attr_put_u32_check(&request.header, sizeof request, RTA_DST, address) ||
        (oif > 0 && !mnl_attr_put_u32_check(&request.header, sizeof request, RTA_OIF,
                                            static_cast<uint32_t>(oif)))) {
        return -EMSGSIZE;
    }
    return rtnl.Ask(&request.header, [&](const nlmsghdr* m) { TakeRoute(known, m); });
}

const setrule::Interface* Find(const Known& known, uint32_t key) {
    for (const setrule::Interface& i : known.interfaces) {
        if (i.key == key) {
            return &i;
        }
    }
    return nullptr;
}

} // namespace

int arp_rule_check(bool set, uint32_t address, uint32_t key, bool proxy) {
    setrule::Forget();
    setrule::Request request{};
    request.set = set;
    request.address = ntohl(address);
    request.proxy = proxy;
    request.route = setrule::Route::Unknown;
    request.target = key == KEY_NO_DEVICE ? setrule::Target::NoDevice
                     : key == 0           ? setrule::Target::Unresolved
                                          : setrule::Target::Interface;
    request.interfaceKey = key;
    if (key != KEY_NO_DEVICE && key > static_cast<uint32_t>(INT32_MAX)) {
        return -ENODEV;
    }
    Known known;
    std::optional<Rtnl> rtnl; // its socket opened for a set alone
    // A delete is judged by its key alone, with no look-up: every entry the kernel holds
    // may go, and a Purge sends thousands (purge_delete_bench: 173 ms with a look-up per
    // delete, 42 ms without, at 10240 entries).
    if (set && rtnl.emplace().Open()) {
        // Failed look-ups leave the rule what it can judge without them.
        static_cast<void>(AskLinks(*rtnl, known, 0));
        static_cast<void>(AskAddresses(*rtnl, known));
        const int32_t oif =
            request.target == setrule::Target::Interface ? static_cast<int32_t>(key) : 0;
        if (AskRoute(*rtnl, known, address, oif) < 0) {
            known.routeFound = false;
        }
        if (known.routeFound) {
            request.route = known.route;
        }
        // A typed address: on the interface that reaches it directly. The host's own
        // is routed through lo, which is no reason of its own.
        if (request.target == setrule::Target::Unresolved && known.routeFound &&
            !known.viaGateway && known.route != setrule::Route::Local && known.routeIfindex > 0) {
            request.target = setrule::Target::Interface;
            request.interfaceKey = static_cast<uint32_t>(known.routeIfindex);
        }
        if (request.target == setrule::Target::Interface && key != 0 &&
            Find(known, key) == nullptr && !known.interfaces.empty()) {
            return -ENODEV;
        }
    }
    setrule::Verdict verdict =
        setrule::Judge(request, {known.interfaces.data(), known.interfaces.size(),
                                 known.prefixes.data(), known.prefixes.size()});
    if (verdict.reason == setrule::Reason::None) {
        return 0;
    }
    return setrule::Remember(verdict);
}
