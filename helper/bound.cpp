// Counts the namespace's permanent and proxy entries with the back end's own dump, for
// each set that would add one: a few milliseconds at the bound, nothing for a delete.
#include "helper/bound.h"

#include "platform/tcpip/linux/neigh.h"
#include "platform/tcpip/tcpip.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t ARP_FLAGS = 32; // of the 36-byte request

int BOUND_Count(const NeighEntry& entry, void* context) {
    auto* count = static_cast<uint32_t*>(context);
    if (entry.proxy || (entry.state & NEIGH_NUD_PERMANENT) != 0) {
        ++*count;
    }
    return 0;
}

void BOUND_Restart(void* context) {
    *static_cast<uint32_t*>(context) = 0;
}

} // namespace

int helper_bound_check(const HelperCall& call) {
    uint32_t flags;
    std::memcpy(&flags, call.arp + ARP_FLAGS, sizeof flags);
    if (call.op != HELPER_OP_SET || (flags & (tcpip::ATF_PERM | tcpip::ATF_PUBL)) == 0) {
        return 0;
    }
    RtnlHandle rth{};
    if (int rc = rtnl_open(&rth); rc < 0) {
        return rc;
    }
    uint32_t kept = 0;
    int rc = neigh_dump(&rth, false, BOUND_Count, BOUND_Restart, &kept);
    if (rc >= 0) {
        uint32_t proxies = 0;
        rc = neigh_dump(&rth, true, BOUND_Count, BOUND_Restart, &proxies);
        kept += proxies;
    }
    rtnl_close(&rth);
    if (rc < 0) {
        return rc;
    }
    return kept >= HELPER_KEPT_ENTRIES_MAX ? -EDQUOT : 0;
}
