// Requests that set and delete one ARP entry, and the two changes the entry dialog makes.
#include "model/arp_request.h"

#include "platform/tcpip/tcpip.h"

#include <cerrno>
#include <cstring>

static_assert(sizeof(ArpRequest) == tcpip::ARP_REQUEST_LENGTH);
static_assert(sizeof(ArpTableEntry::macAddress) <= sizeof(ArpSockAddr::data));

namespace {

// Issues one request on s; 0 or the errno value of its failure.
int Issue(int s, uint32_t code, ArpRequest request) {
    if (tcpip::ioctl(s, code, &request, tcpip::ARP_REQUEST_LENGTH) < 0) {
        return tcpip::sock_errno();
    }
    return 0;
}

int OpenRequestSocket() {
    return tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
}

} // namespace

ArpRequest RequestFromEntry(const ArpTableEntry& entry) {
    ArpRequest request = {};
    request.protocolAddress.family = ARP_FAMILY_INET;
    request.protocolAddress.address = entry.ipAddress;
    std::memcpy(request.hardwareAddress.data, entry.macAddress, sizeof entry.macAddress);
    request.flags = entry.flags;
    return request;
}

int AddArpEntry(const ArpRequest& request) {
    int s = OpenRequestSocket();
    if (s < 0) {
        return tcpip::sock_errno();
    }
    int error = Issue(s, tcpip::SIOCSARP, request);
    tcpip::soclose(s);
    return error;
}

int ChangeArpEntry(const ArpTableEntry& oldEntry, const ArpRequest& request) {
    int s = OpenRequestSocket();
    if (s < 0) {
        return tcpip::sock_errno();
    }
    int deleteError = Issue(s, tcpip::SIOCDARP, RequestFromEntry(oldEntry));
    // Set also when the delete failed: the old entry may have gone meanwhile.
    int setError = Issue(s, tcpip::SIOCSARP, request);
    if (setError != 0 && deleteError == 0) {
        // Put the old entry back rather than leave the change half done.
        Issue(s, tcpip::SIOCSARP, RequestFromEntry(oldEntry));
    }
    tcpip::soclose(s);
    if (setError != 0) {
        return setError;
    }
    // An entry that was not there any more is no failure of the change.
    return deleteError == ENXIO ? 0 : deleteError;
}
