// The request parser of tavnik-helper. Nothing from the record is trusted: every byte
// of the ARP request that the program always leaves zero must be zero, so that the
// kernel is never handed anything the program could not have sent.
#include "helper/request.h"

#include "platform/tcpip/set_rule.h"
#include "platform/tcpip/tcpip.h"

#include <cerrno>
#include <cstring>

namespace {

// Byte offsets of the 36-byte ARP request.
constexpr size_t ARP_FAMILY = 1;
constexpr size_t ARP_ADDRESS = 4;
constexpr size_t ARP_MAC = 18;
constexpr size_t ARP_MAC_LENGTH = 6;
constexpr size_t ARP_FLAGS = 32;
static_assert(ARP_FLAGS + sizeof(uint32_t) == HELPER_ARP_LENGTH);
static_assert(HELPER_ARP_LENGTH == tcpip::ARP_REQUEST_LENGTH);

// The flags the program sends: Permanent and Public from the form, and Completed as
// well in a request built from a dump entry.
constexpr uint32_t FLAGS_SENT = tcpip::ATF_COM | tcpip::ATF_PERM | tcpip::ATF_PUBL;

static_assert(HELPER_KEY_NO_DEVICE == tcpip::ARP_KEY_NO_INTERFACE);

// Every byte but the family, the address, the key, the MAC and the flags.
bool REQUEST_ZeroWhereZero(const uint8_t* arp) {
    for (size_t i = 0; i < ARP_FLAGS; ++i) {
        const bool meaningful = i == ARP_FAMILY || (i >= ARP_ADDRESS && i < ARP_ADDRESS + 4) ||
                                (i >= HELPER_KEY_OFFSET && i < HELPER_KEY_OFFSET + 4) ||
                                (i >= ARP_MAC && i < ARP_MAC + ARP_MAC_LENGTH);
        if (!meaningful && arp[i] != 0) {
            return false;
        }
    }
    return true;
}

// The parts of the socket library's rule that need no look-up (set_rule.h): the key of
// no interface only for a proxy entry, for a delete too, and for a set no address that
// no interface makes a neighbour's. Any other delete is taken: whatever the kernel holds
// can go. 0 or the rule's negative errno.
int REQUEST_KeyAndAddress(uint32_t op, const uint8_t* arp, uint32_t flags) {
    uint32_t key;
    std::memcpy(&key, arp + HELPER_KEY_OFFSET, sizeof key);
    if (key == HELPER_KEY_NO_DEVICE && (flags & tcpip::ATF_PUBL) == 0) {
        return -EINVAL; // as the rule refuses it (setrule::ErrorOf)
    }
    const uint8_t* a = arp + ARP_ADDRESS;
    const uint32_t address =
        uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
    // EINVAL, as before the rest of the rule was the back end's (which says EADDRNOTAVAIL):
    // the window never sends such a set, having judged it itself.
    if (op == HELPER_OP_SET && setrule::AddressClassOf(address) != setrule::Reason::None) {
        return -EINVAL;
    }
    return 0;
}

} // namespace

uint32_t helper_request_seq(const void* record, size_t length) {
    uint32_t seq = 0;
    if (length >= offsetof(HelperRequestRecord, seq) + sizeof seq) {
        std::memcpy(&seq, static_cast<const uint8_t*>(record) + offsetof(HelperRequestRecord, seq),
                    sizeof seq);
    }
    return seq;
}

int helper_parse_request(const void* record, size_t length, HelperCall* call) {
    if (length != sizeof(HelperRequestRecord)) {
        return -EMSGSIZE;
    }
    HelperRequestRecord in;
    std::memcpy(&in, record, sizeof in);
    if (in.op != HELPER_OP_SET && in.op != HELPER_OP_DELETE) {
        return -EOPNOTSUPP;
    }
    if (in.arp[ARP_FAMILY] != tcpip::AF_INET) {
        return -EAFNOSUPPORT;
    }
    uint32_t flags;
    std::memcpy(&flags, in.arp + ARP_FLAGS, sizeof flags);
    if (!REQUEST_ZeroWhereZero(in.arp) || (flags & ~FLAGS_SENT) != 0) {
        return -EINVAL;
    }
    if (int rc = REQUEST_KeyAndAddress(in.op, in.arp, flags); rc < 0) {
        return rc;
    }
    call->op = in.op;
    call->seq = in.seq;
    std::memcpy(&call->key, in.arp + HELPER_KEY_OFFSET, sizeof call->key);
    std::memcpy(call->arp, in.arp, HELPER_ARP_LENGTH);
    return 0;
}

size_t helper_batch_records(size_t length) {
    constexpr size_t RECORD = sizeof(HelperRequestRecord);
    if (length == 0 || length % RECORD != 0 || length / RECORD > HELPER_IN_FLIGHT) {
        return 1;
    }
    return length / RECORD;
}
