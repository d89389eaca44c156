// What tavnik-helper takes from its socket: datagrams of fixed-size records, each
// record checked whole before any of it is used.
#pragma once

#include "platform/tcpip/linux/helper_client.h"

#include <cstddef>
#include <cstdint>

struct HelperCall {
    uint32_t op; // HELPER_OP_SET or HELPER_OP_DELETE
    uint32_t seq;
    uint32_t key; // bytes 8-11 of the ARP request: an interface, or HELPER_KEY_*
    uint8_t arp[HELPER_ARP_LENGTH];
};

// 0 with *call filled, or the negative errno the record is refused with: EMSGSIZE
// (not exactly one request record), EOPNOTSUPP (no known operation), EAFNOSUPPORT
// (not IPv4), EINVAL (a byte that must be zero is not, a flag the program never
// sends, the key of no interface on an ordinary entry, a set of an address of
// 0.0.0.0/8, 127.0.0.0/8, multicast or 255.255.255.255). The rest of the
// socket library's rule for what may be set, which needs the kernel's account of the
// interfaces, is the Linux back end's, as the helper's change is made.
int helper_parse_request(const void* record, size_t length, HelperCall* call);

// The sequence number a record is answered with, also when it is refused: 0 when it
// is too short to hold one.
uint32_t helper_request_seq(const void* record, size_t length);

// How many request records a datagram of length bytes is taken as: length / 44 for a
// whole number of records, at most HELPER_IN_FLIGHT of them; else 1, the datagram itself,
// which helper_parse_request refuses (EMSGSIZE) unless it is exactly one record.
size_t helper_batch_records(size_t length);
