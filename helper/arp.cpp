// Apart from main.cpp: the socket library's names are macros in the Linux headers.
#include "helper/arp.h"

#include "platform/tcpip/tcpip.h"

int helper_arp_open() {
    int s = tcpip::socket(tcpip::AF_INET, tcpip::SOCK_DGRAM, tcpip::IPPROTO_UDP);
    return s < 0 ? -tcpip::sock_errno() : s;
}

void helper_arp_close(int s) {
    tcpip::soclose(s);
}

int helper_arp_apply(int s, const HelperCall& call) {
    return stack_arp_change(s, call.op, call.arp);
}
