// The request parser of tavnik-helper. Nothing from the record is trusted: every byte
// of the ARP request that the program always leaves zero must be zero, so that the
// kernel is never handed anything the program could not have sent.
#include "helper/request.h"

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

constexpr uint8_t LOOPBACK_NET = 127;
constexpr uint8_t MULTICAST_MASK = 0xF0;
constexpr uint8_t MULTICAST_NET = 0xE0;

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

// Addresses that no entry of the ARP cache stands for.
bool REQUEST_NoNeighbour(const uint8_t* address) {
    const bool broadcast =
        address[0] == 0xFF && address[1] == 0xFF && address[2] == 0xFF && address[3] == 0xFF;
    return broadcast || address[0] == LOOPBACK_NET ||
           (address[0] & MULTICAST_MASK) == MULTICAST_NET;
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
    if (!REQUEST_ZeroWhereZero(in.arp) || (flags & ~FLAGS_SENT) != 0 ||
        REQUEST_NoNeighbour(in.arp + ARP_ADDRESS)) {
        return -EINVAL;
    }
    call->op = in.op;
    call->seq = in.seq;
    std::memcpy(&call->key, in.arp + HELPER_KEY_OFFSET, sizeof call->key);
    std::memcpy(call->arp, in.arp, HELPER_ARP_LENGTH);
    return 0;
}
