// tcpip::arp_may_set on the kernel: the rule as set_rule_linux.cpp judges it, apart
// from it since tcpip.h and the Linux headers cannot meet.
#include "platform/tcpip/backend.h"
#include "platform/tcpip/linux/set_rule_linux.h"
#include "platform/tcpip/set_rule.h"
#include "platform/tcpip/tcpip.h"

#include <cerrno>
#include <cstring>

namespace tcpip {

int arp_may_set(const void* request, int length) {
    setrule::Forget();
    if (length != ARP_REQUEST_LENGTH) {
        return backend::Fail(EINVAL);
    }
    if (request == nullptr) {
        return backend::Fail(EFAULT);
    }
    const auto* bytes = static_cast<const uint8_t*>(request);
    uint32_t address;
    uint32_t key;
    uint32_t flags;
    std::memcpy(&address, bytes + 4, sizeof address);
    std::memcpy(&key, bytes + ARP_REQUEST_KEY_OFFSET, sizeof key);
    std::memcpy(&flags, bytes + ARP_REQUEST_LENGTH - sizeof flags, sizeof flags);
    int rc = arp_rule_check(true, address, key, (flags & ATF_PUBL) != 0);
    return rc == 0 || rc == -ENODEV ? 0 : backend::Fail(-rc);
}

} // namespace tcpip
