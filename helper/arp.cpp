// Apart from main.cpp: the socket library's names are macros in the Linux headers.
#include "helper/arp.h"

#include "platform/tcpip/tcpip.h"

#include <cstring>

int helper_arp_open() {
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    return s < 0 ? -tcpip::sock_errno() : s;
}

int helper_arp_apply(int s, const HelperCall& call) {
    uint8_t arp[HELPER_ARP_LENGTH];
    std::memcpy(arp, call.arp, sizeof arp);
    const uint32_t request = call.op == HELPER_OP_SET ? tcpip::SIOCSARP : tcpip::SIOCDARP;
    if (tcpip::ioctl(s, request, arp, static_cast<int>(sizeof arp)) < 0) {
        return -tcpip::sock_errno();
    }
    return 0;
}
