// Changes to the ARP cache through tavnik-helper, for a process that may not make
// them itself, and the records the two exchange.
//
// The helper holds CAP_NET_ADMIN (a file capability) and nothing else; the program
// never does. It is started once, at the first change, with one end of a socket pair
// (SOCK_SEQPACKET) as its descriptor 3 and nothing else open, and it ends when that
// socket closes. Each request is one fixed-size record, each reply another, both in
// this machine's byte order. A datagram holds one or more records of one kind, back to
// back: the program may send up to HELPER_IN_FLIGHT requests before it reads the first
// answer, in one datagram, and the helper answers them in the order they came, each
// with its sequence number, several to a datagram. No Linux header here: stack.cpp includes this
// file.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t HELPER_OP_SET = 1;    // SIOCSARP
inline constexpr uint32_t HELPER_OP_DELETE = 2; // SIOCDARP
inline constexpr size_t HELPER_ARP_LENGTH = 36; // the socket library's ARP request
inline constexpr int HELPER_SOCKET_FD = 3;
// Requests sent ahead of their answers. Bounded, so that neither side's socket buffer
// fills while the other waits to send: 64 requests are one datagram of 2816 bytes, far
// below a socket pair's default buffer.
inline constexpr int HELPER_IN_FLIGHT = 64;

struct HelperRequestRecord {
    uint32_t op;
    uint32_t seq; // the client's count, answered in the reply
    uint8_t arp[HELPER_ARP_LENGTH];
};
static_assert(sizeof(HelperRequestRecord) == 44);
static_assert(offsetof(HelperRequestRecord, arp) == 8);

struct HelperReplyRecord {
    uint32_t seq;
    int32_t error; // 0, or the errno value the request failed with
};
static_assert(sizeof(HelperReplyRecord) == 8);

// Bytes 8-11 of the ARP request: the stack's key of the interface the request acts on
// (the kernel's interface index), 0 for the interface that reaches the address
// directly, all ones for a proxy entry of no device.
inline constexpr size_t HELPER_KEY_OFFSET = 8;
inline constexpr uint32_t HELPER_KEY_ONLINK = 0;
inline constexpr uint32_t HELPER_KEY_NO_DEVICE = 0xFFFFFFFF;

// True when this process may not change the table itself: CAP_NET_ADMIN is not in
// its effective set. Asked of the kernel once.
bool helper_client_needed();

// One ARP request (HELPER_ARP_LENGTH bytes) with its operation through the helper,
// which the first call starts: 0 or a negative errno. -EACCES when the helper cannot
// be used: not installed, not ours to run (not in its group), or without its
// capability.
int helper_client_send(uint32_t op, const uint8_t* arp);

// count ARP requests with one operation through the helper, sent ahead of their answers
// (helper_exchange_many): results[i] is what helper_client_send would have given for
// arps[i]. Requests after one the helper never answered (it went, or answered wrongly)
// are not sent, and fail as that one did; the next call starts the helper again.
void helper_client_send_many(uint32_t op, const uint8_t* const* arps, int count, int* results);

// Where the helper is looked for: HELPER_RELATIVE_PATH from the folder of this
// process's executable (bin/ when installed, ui/ or bench/ in the build tree).
// Empty when the executable cannot be found.
const char* helper_client_path();

// Starts the program at path with one end of a new socket pair as its descriptor 3,
// /dev/null as 0 and 1, this process's stderr as 2, nothing else open, default signal
// handling and an empty environment. The other end (close-on-exec) and *pid, or a
// negative errno.
int helper_spawn(const char* path, int* pid);

// One request and its reply over a helper's socket: 0 or the reply's negative errno;
// -EPIPE when the helper has gone, -EPROTO for a reply that is not the answer.
int helper_exchange(int fd, uint32_t op, uint32_t seq, const uint8_t* arp);

// count requests over a helper's socket, request i with sequence number firstSeq + i,
// at most HELPER_IN_FLIGHT unanswered at any time (those that may be sent go in one
// datagram): results[i] is 0 or the negative errno of its reply. Returns how many were
// answered; when that is less than count, every request from there on has -EPIPE (the
// helper went) or -EPROTO (the next reply was not the answer of the oldest request
// waiting: another sequence number or error, a datagram of no whole number of replies
// or of more than are waiting), and nothing more was sent.
int helper_exchange_many(int fd, uint32_t op, uint32_t firstSeq, const uint8_t* const* arps,
                         int count, int* results);

// The helper's side, in stack.cpp: the set (HELPER_OP_SET) or delete of one ARP request
// on s, a socket of tcpip::socket's, made exactly as tcpip::ioctl makes it once its
// checks have passed, without asking the kernel again each time whether s is a socket:
// the helper's socket is its own. 0 or a negative errno.
int stack_arp_change(int s, uint32_t op, const uint8_t* arp);
