// The bare rtnetlink dump the refresh is measured against. Plain sockets, no libmnl and
// nothing of platform/: it must not get slower when the back end does.
#include "bench/bare_dump.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kReceiveBuffer = 32768;
constexpr uint32_t kFirstSeq = 1;

// Sent as it lies in memory, so the body must directly follow the header: 16 + 12 = 28 bytes, the
// same as NLMSG_LENGTH(sizeof(ndmsg)).
struct Request {
    nlmsghdr header;
    ndmsg body;
};

// One dump on fd: the RTM_NEWNEIGH messages it held, or a negative errno.
int BARE_Dump(int fd, uint32_t portId, uint32_t seq, bool proxy) {
    Request request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.body.ndm_family = AF_INET;
    // NTF_PROXY selects the proxy table; with no flag the kernel dumps the ordinary neighbour
    // entries.
    request.body.ndm_flags = proxy ? NTF_PROXY : 0;
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        return -errno;
    }
    // Aligned for the headers read in place.
    alignas(nlmsghdr) static thread_local uint8_t buffer[kReceiveBuffer];
    int entries = 0;
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            // A signal cut the wait short before any data came, so the dump is still intact and
            // the read is repeated.
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        const size_t length = static_cast<size_t>(n);
        size_t offset = 0;
        while (offset < length) {
            const size_t rest = length - offset;
            if (rest < sizeof(nlmsghdr)) {
                return -EBADMSG;
            }
            const auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer + offset);
            const size_t messageLength = nlh->nlmsg_len;
            // The lower bound also guarantees progress: a length of 0 would leave offset where it
            // is and loop forever.
            if (messageLength < sizeof(nlmsghdr) || messageLength > rest) {
                return -EBADMSG;
            }
            // Sequence and port tie each message to this request, so a reply to the socket's other
            // dump is never counted here.
            if (nlh->nlmsg_seq != seq || nlh->nlmsg_pid != portId) {
                return -EPROTO;
            }
            // A dump may span several receives; only this message ends it successfully.
            if (nlh->nlmsg_type == NLMSG_DONE) {
                return entries;
            }
            if (nlh->nlmsg_type == NLMSG_ERROR) {
                if (messageLength < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    return -EBADMSG;
                }
                // nlmsgerr starts with the error, already a negative errno. Zero would be an
                // acknowledgement, which the request did not ask for, hence -EPROTO.
                int32_t error;
                std::memcpy(&error, NLMSG_DATA(nlh), sizeof error);
                return error < 0 ? error : -EPROTO;
            }
            if (nlh->nlmsg_type == RTM_NEWNEIGH) {
                ++entries;
            }
            // Messages start on 4-byte boundaries, but the last may lack its padding. With 30
            // bytes left and a 30-byte message, step is 32 and the cap makes offset land exactly
            // on length.
            const size_t step = NLMSG_ALIGN(messageLength);
            offset += step < rest ? step : rest;
        }
    }
}

} // namespace

namespace bare {

int DumpNeighbours() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -errno;
    }
    // nl_pid stays 0, so the kernel picks the port at bind; getsockname then reads it back for the
    // check on each reply.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    socklen_t localLength = sizeof local;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) < 0) {
        // Saved first, because close may overwrite errno.
        int rc = -errno;
        close(fd);
        return rc;
    }
    int neighbours = BARE_Dump(fd, local.nl_pid, kFirstSeq, false);
    // Runs only after the first dump was read to its end; its own sequence number tells the two
    // apart.
    int proxies = neighbours < 0 ? 0 : BARE_Dump(fd, local.nl_pid, kFirstSeq + 1, true);
    close(fd);
    if (neighbours < 0) {
        return neighbours;
    }
    return proxies < 0 ? proxies : neighbours + proxies;
}

} // namespace bare
