// The program's side of tavnik-helper: finding and starting it, one record out and
// one back per change, and many changes with their records sent ahead of the answers.
#include "platform/tcpip/linux/helper_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#ifndef TAVNIK_HELPER_RELATIVE_PATH
#error "TAVNIK_HELPER_RELATIVE_PATH: where the helper is, from the executable's folder"
#endif

namespace {

// Errno values a reply may carry; anything else is no answer of the helper's.
constexpr int32_t MAX_ERRNO = 4095;

// The running helper, or why none can run. Only the thread that changes the table
// uses it (the window thread), but a lock costs nothing beside a round trip.
struct Channel {
    int fd = -1;
    pid_t pid = 0;
    uint32_t seq = 0;
    bool answered = false; // it has answered once: it can be used
    int unusable = 0;      // errno for every later request once it could not be used
};

std::mutex channelLock;
Channel channel;

bool CLIENT_HasNetAdmin() {
    cap_t caps = cap_get_proc();
    if (caps == nullptr) {
        return false;
    }
    cap_flag_value_t value = CAP_CLEAR;
    bool known = cap_get_flag(caps, CAP_NET_ADMIN, CAP_EFFECTIVE, &value) == 0;
    cap_free(caps);
    return known && value == CAP_SET;
}

void CLIENT_Close(Channel& ch) {
    close(ch.fd);
    ch.fd = -1;
    // Its end closed, the helper ends by itself; reap it so that no zombie stays.
    while (waitpid(ch.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ch.pid = 0;
    ch.answered = false;
}

ssize_t CLIENT_Send(int fd, const void* data, size_t length) {
    ssize_t n;
    do {
        n = send(fd, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t CLIENT_Receive(int fd, void* data, size_t length) {
    ssize_t n;
    do {
        n = recv(fd, data, length, MSG_TRUNC); // the record's real length, to see one too long
    } while (n < 0 && errno == EINTR);
    return n;
}

// The reply to the request of seq: 0 or its negative errno, or 1 when it is not that.
int CLIENT_Answer(const void* record, size_t length, uint32_t seq) {
    HelperReplyRecord reply{};
    if (length != sizeof reply) {
        return 1;
    }
    std::memcpy(&reply, record, sizeof reply);
    if (reply.seq != seq || reply.error < 0 || reply.error > MAX_ERRNO) {
        return 1;
    }
    return -reply.error;
}

// Requests [from, to) as records of one datagram: false when the helper went.
bool CLIENT_SendMany(int fd, uint32_t op, uint32_t firstSeq, const uint8_t* const* arps, int from,
                     int to) {
    HelperRequestRecord records[HELPER_IN_FLIGHT];
    const int n = to - from;
    for (int k = 0; k < n; ++k) {
        records[k].op = op;
        records[k].seq = firstSeq + static_cast<uint32_t>(from + k);
        std::memcpy(records[k].arp, arps[from + k], HELPER_ARP_LENGTH);
    }
    const size_t length = static_cast<size_t>(n) * sizeof records[0];
    return CLIENT_Send(fd, records, length) == static_cast<ssize_t>(length);
}

} // namespace

bool helper_client_needed() {
    static const bool needed = !CLIENT_HasNetAdmin();
    return needed;
}

const char* helper_client_path() {
    static const std::string path = [] {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            return std::string();
        }
        std::string folder(exe, static_cast<size_t>(n));
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos) {
            return std::string();
        }
        folder.resize(slash + 1);
        return folder + TAVNIK_HELPER_RELATIVE_PATH;
    }();
    return path.c_str();
}

int helper_spawn(const char* path, int* pid) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
        return -errno;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], HELPER_SOCKET_FD); // clears CLOEXEC
    posix_spawn_file_actions_addclosefrom_np(&actions, HELPER_SOCKET_FD + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {const_cast<char*>(path), nullptr};
    char* envp[] = {nullptr};
    pid_t child = 0;
    int rc = posix_spawn(&child, path, &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (rc != 0) {
        close(pair[0]);
        return -rc;
    }
    *pid = child;
    return pair[0];
}

int helper_exchange(int fd, uint32_t op, uint32_t seq, const uint8_t* arp) {
    HelperRequestRecord request{};
    request.op = op;
    request.seq = seq;
    std::memcpy(request.arp, arp, HELPER_ARP_LENGTH);
    if (CLIENT_Send(fd, &request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
        return -EPIPE;
    }
    HelperReplyRecord reply{};
    ssize_t n = CLIENT_Receive(fd, &reply, sizeof reply);
    if (n <= 0) {
        return -EPIPE;
    }
    if (static_cast<size_t>(n) != sizeof reply || reply.seq != seq || reply.error < 0 ||
        reply.error > MAX_ERRNO) {
        return -EPROTO;
    }
    return -reply.error;
}

int helper_exchange_many(int fd, uint32_t op, uint32_t firstSeq, const uint8_t* const* arps,
                         int count, int* results) {
    // Room for a record more than may come, to see a datagram that holds too many.
    HelperReplyRecord replies[HELPER_IN_FLIGHT + 1];
    int sent = 0;
    int answered = 0;
    int broken = 0;
    bool sending = true; // until a send fails: the answers already on their way still count
    while (answered < count && broken == 0) {
        const int to = std::min(count, answered + HELPER_IN_FLIGHT);
        if (sending && sent < to) {
            sending = CLIENT_SendMany(fd, op, firstSeq, arps, sent, to);
            sent = sending ? to : sent;
        }
        if (sent == answered) {
            broken = EPIPE;
            break;
        }
        const ssize_t n = CLIENT_Receive(fd, replies, sizeof replies);
        if (n <= 0) {
            broken = EPIPE;
            break;
        }
        const auto length = static_cast<size_t>(n);
        const size_t records = length / sizeof replies[0];
        if (length % sizeof replies[0] != 0 || records > static_cast<size_t>(sent - answered)) {
            broken = EPROTO;
            break;
        }
        for (size_t k = 0; k < records; ++k) {
            int rc = CLIENT_Answer(&replies[k], sizeof replies[k],
                                   firstSeq + static_cast<uint32_t>(answered));
            if (rc > 0) {
                broken = EPROTO;
                break;
            }
            results[answered++] = rc;
        }
    }
    for (int i = answered; i < count; ++i) {
        results[i] = -broken;
    }
    return answered;
}

void helper_client_send_many(uint32_t op, const uint8_t* const* arps, int count, int* results) {
    if (count <= 0) {
        return;
    }
    std::lock_guard guard(channelLock);
    if (channel.fd < 0 && channel.unusable == 0) {
        int fd = helper_spawn(helper_client_path(), &channel.pid);
        if (fd < 0) {
            channel.unusable = EACCES;
        } else {
            channel.fd = fd;
        }
    }
    if (channel.fd < 0) {
        std::fill(results, results + count, -channel.unusable);
        return;
    }
    const uint32_t first = channel.seq + 1;
    channel.seq += static_cast<uint32_t>(count);
    const int answered = helper_exchange_many(channel.fd, op, first, arps, count, results);
    if (answered < count) {
        // As for one request: a helper gone before its first answer cannot be used.
        const bool never = !channel.answered && answered == 0;
        CLIENT_Close(channel);
        if (never) {
            channel.unusable = EACCES;
            std::fill(results, results + count, -EACCES);
            return;
        }
    }
    channel.answered = channel.answered || answered > 0;
    for (int i = 0; i < answered; ++i) {
        results[i] = results[i] == -EPERM ? -EACCES : results[i];
    }
}

int helper_client_send(uint32_t op, const uint8_t* arp) {
    std::lock_guard guard(channelLock);
    if (channel.fd < 0) {
        if (channel.unusable != 0) {
            return -channel.unusable;
        }
        int fd = helper_spawn(helper_client_path(), &channel.pid);
        if (fd < 0) {
            // Not there, or not ours to run: that stays so while this process lives.
            channel.unusable = EACCES;
            return -EACCES;
        }
        channel.fd = fd;
    }
    int rc = helper_exchange(channel.fd, op, ++channel.seq, arp);
    if (rc == -EPIPE || rc == -EPROTO) {
        // A helper that ends before its first answer cannot be used (it has no
        // capability); one that goes later is started again for the next request.
        bool never = !channel.answered;
        CLIENT_Close(channel);
        if (never) {
            channel.unusable = EACCES;
            return -EACCES;
        }
        return rc;
    }
    channel.answered = true;
    // The kernel refused the helper itself: it is not set up.
    return rc == -EPERM ? -EACCES : rc;
}
