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
    request.protocolAddress.interfaceKey = entry.interfaceKey;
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

ChangeResult ChangeArpEntry(const ArpTableEntry& oldEntry, const ArpRequest& request) {
    ChangeResult result = {0, false, 0};
    int s = OpenRequestSocket();
    if (s < 0) {
        result.error = tcpip::sock_errno();
        return result;
    }
    const ArpRequest oldRequest = RequestFromEntry(oldEntry);
    ArpRequest newRequest = request;
    if (newRequest.protocolAddress.address == oldEntry.ipAddress &&
        newRequest.protocolAddress.interfaceKey == 0) {
        newRequest.protocolAddress.interfaceKey = oldEntry.interfaceKey;
    }
    // What may not be set is refused before the old entry goes: nothing is put back
    // that the stack would not have set.
    if (tcpip::arp_may_set(&newRequest, tcpip::ARP_REQUEST_LENGTH) < 0) {
        result.error = tcpip::sock_errno();
        tcpip::soclose(s);
        return result;
    }
    int deleteError = Issue(s, tcpip::SIOCDARP, oldRequest);
    // The old entry, or its interface, gone already is no reason not to set the new one.
    bool oldWasThere = deleteError == 0;
    if (!oldWasThere && deleteError != ENXIO && deleteError != ENODEV) {
        result.error = deleteError;
    } else if (int setError = Issue(s, tcpip::SIOCSARP, newRequest); setError != 0) {
        result.error = setError;
        if (oldWasThere) {
            // An incomplete entry has no hardware address: setting one would make it up.
            bool restorable = (oldEntry.flags & (tcpip::ATF_COM | tcpip::ATF_PUBL)) != 0;
            int restoreError = restorable ? Issue(s, tcpip::SIOCSARP, oldRequest) : 0;
            result.oldEntryGone = !restorable || restoreError != 0;
            result.restoreError = restoreError;
        }
    }
    tcpip::soclose(s);
    return result;
}
