// The ARP requests themselves, made by the Linux back end of the socket library, so
// that a change through the helper acts exactly as one made by a privileged Tavnik.
#pragma once

#include "helper/request.h"

// The socket the requests go through: a descriptor or a negative errno.
int helper_arp_open();
void helper_arp_close(int s);
// One checked call on it: 0 or a negative errno.
int helper_arp_apply(int s, const HelperCall& call);
