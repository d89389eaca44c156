// What the Linux back end feeds the rule of platform/tcpip/set_rule.h: the kernel's own
// account of the request's interface, of the host's IPv4 prefixes and of the route to
// the address, read over rtnetlink (none of it needs a privilege, so the window judges a
// request as tavnik-helper does before it asks the helper).
//
// No Linux header here: stack.cpp includes this file.
#pragma once

#include <cstddef>
#include <cstdint>

// Judges one set (set true) or delete of address (network byte order) with the
// request's interface key and ATF_PUBL (proxy): 0, or the rule's negative errno with
// the refusal's text remembered for the calling thread (tcpip::arp_refusal_text). A key
// that names no interface gives -ENODEV; a typed address (key 0) that no interface
// reaches directly is judged by the address alone and otherwise passes, for the set to
// give ENETUNREACH; a look-up the kernel refuses passes the rule's parts that need it,
// an answer that is malformed fails the set with -EBADMSG or -EPROTO.
int arp_rule_check(bool set, uint32_t address, uint32_t key, bool proxy);
