// The rule's inputs from the kernel (set_rule_linux.h): RTM_GETLINK, RTM_GETADDR and
// RTM_GETROUTE on a socket of the set's own, every answer read and checked by rtnl_ask
// (neigh.cpp) as the table's dump is.
#include "platform/tcpip/linux/set_rule_linux.h"

#include "platform/tcpip/linux/neigh.h"
#include "platform/tcpip/set_rule.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t KEY_NO_DEVICE = 0xFFFFFFFF;
constexpr uint8_t HOST_PREFIX = 32;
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

// The answer's message of a look-up and its attributes, as rtnl_ask hands them on.
const nlmsghdr* MessageOf(const void* message) {
    return static_cast<const nlmsghdr*>(message);
}
const nlattr* AttributeOf(const void* const* attributes, int type) {
    return static_cast<const nlattr*>(attributes[type]);
}

int TakeLink(const void* m, const void* const* table, void* context) {
    Known& known = *static_cast<Known*>(context);
    const nlmsghdr* message = MessageOf(m);
    if (message->nlmsg_type != RTM_NEWLINK || known.interfaces.size() >= MAX_INTERFACES) {
        return 0;
    }
    ifinfomsg info;
    std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
    if (info.ifi_index <= 0) {
        return 0;
    }
    setrule::Interface made{
        static_cast<uint32_t>(info.ifi_index), {}, (info.ifi_flags & IFF_LOOPBACK) != 0, 0};
    if (const nlattr* a = AttributeOf(table, IFLA_ADDRESS)) {
        uint16_t length = mnl_attr_get_payload_len(a);
        made.hardwareLength = static_cast<uint8_t>(length > UINT8_MAX ? UINT8_MAX : length);
    }
    if (const nlattr* a = AttributeOf(table, IFLA_IFNAME)) {
        const char* name = static_cast<const char*>(mnl_attr_get_payload(a));
        size_t length = mnl_attr_get_payload_len(a);
        length = strnlen(name, length < setrule::NAME_SIZE ? length : setrule::NAME_SIZE - 1);
        std::memcpy(made.name, name, length);
    }
    known.interfaces.push_back(made);
    return 0;
}

int TakeAddress(const void* m, const void* const* table, void* context) {
    Known& known = *static_cast<Known*>(context);
    const nlmsghdr* message = MessageOf(m);
    if (message->nlmsg_type != RTM_NEWADDR || known.prefixes.size() >= MAX_PREFIXES) {
        return 0;
    }
    ifaddrmsg info;
    std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
    // IFA_LOCAL is the host's own address; IFA_ADDRESS the peer's on a point-to-point link.
    const nlattr* a = AttributeOf(table, IFA_LOCAL) != nullptr ? AttributeOf(table, IFA_LOCAL)
                                                               : AttributeOf(table, IFA_ADDRESS);
    if (info.ifa_family != AF_INET || a == nullptr || mnl_attr_get_payload_len(a) != 4 ||
        info.ifa_prefixlen > HOST_PREFIX) {
        return 0;
    }
    known.prefixes.push_back({info.ifa_index, ntohl(mnl_attr_get_u32(a)), info.ifa_prefixlen});
    return 0;
}

int TakeRoute(const void* m, const void* const* table, void* context) {
    Known& known = *static_cast<Known*>(context);
    const nlmsghdr* message = MessageOf(m);
    if (message->nlmsg_type != RTM_NEWROUTE) {
        return 0;
    }
    rtmsg info;
    std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
    if (info.rtm_family != AF_INET) {
        return 0;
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
    const nlattr* oif = AttributeOf(table, RTA_OIF);
    if (oif != nullptr && mnl_attr_get_payload_len(oif) == 4) {
        known.routeIfindex = static_cast<int32_t>(mnl_attr_get_u32(oif));
    }
    known.viaGateway = AttributeOf(table, RTA_GATEWAY) != nullptr;
    return 0;
}

int AskLinks(RtnlHandle* rth, Known& known) {
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ifi_family = AF_UNSPEC;
    const void* table[IFLA_MAX + 1];
    return rtnl_ask(rth, &request, sizeof(ifinfomsg), table, IFLA_MAX, TakeLink, &known);
}

int AskAddresses(RtnlHandle* rth, Known& known) {
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ifa_family = AF_INET;
    const void* table[IFA_MAX + 1];
    return rtnl_ask(rth, &request, sizeof(ifaddrmsg), table, IFA_MAX, TakeAddress, &known);
}

// The route to address (network order), out of device oif when it is not 0.
int AskRoute(RtnlHandle* rth, Known& known, uint32_t address, int32_t oif) {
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
    const void* table[RTA_MAX + 1];
    return rtnl_ask(rth, &request, sizeof(rtmsg), table, RTA_MAX, TakeRoute, &known);
}

const setrule::Interface* Find(const Known& known, uint32_t key) {
    for (const setrule::Interface& i : known.interfaces) {
        if (i.key == key) {
            return &i;
        }
    }
    return nullptr;
}

// Whether a look-up's answer was no kernel's answer at all: that fails the set, where a
// look-up the kernel refused leaves the rule what it can judge without it.
bool Malformed(int rc) {
    return rc == -EBADMSG || rc == -EPROTO;
}

// What the kernel says of the interfaces, the prefixes and the route for a set of
// address (network order) with key; a typed address takes the interface that reaches it
// directly. 0, or the negative errno of a malformed answer.
int LookUp(Known& known, setrule::Request& request, uint32_t address, uint32_t key) {
    RtnlHandle rth{};
    if (rtnl_open(&rth) < 0) {
        return 0;
    }
    int rc = AskLinks(&rth, known);
    if (!Malformed(rc)) {
        rc = AskAddresses(&rth, known);
    }
    if (!Malformed(rc)) {
        const int32_t oif =
            request.target == setrule::Target::Interface ? static_cast<int32_t>(key) : 0;
        rc = AskRoute(&rth, known, address, oif);
        if (rc < 0) {
            known.routeFound = false;
        }
    }
    rtnl_close(&rth);
    if (Malformed(rc)) {
        return rc;
    }
    if (known.routeFound) {
        request.route = known.route;
    }
    // The host's own is routed through lo, which is no reason of its own.
    if (request.target == setrule::Target::Unresolved && known.routeFound && !known.viaGateway &&
        known.route != setrule::Route::Local && known.routeIfindex > 0) {
        request.target = setrule::Target::Interface;
        request.interfaceKey = static_cast<uint32_t>(known.routeIfindex);
    }
    return 0;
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
    // A delete is judged by its key alone, with no look-up: every entry the kernel holds
    // may go, and a Purge sends thousands (purge_delete_bench: 173 ms with a look-up per
    // delete, 42 ms without, at 10240 entries).
    if (set) {
        if (int rc = LookUp(known, request, address, key); rc < 0) {
            return rc;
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
