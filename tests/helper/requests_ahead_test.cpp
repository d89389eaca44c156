// The program's side of requests sent ahead of their answers (helper_exchange_many),
// against a peer in the helper's place on a thread of the test's: the bound on what is
// in flight, answers matched to requests by their sequence numbers, and what a wrong
// answer or a peer that goes leaves every request that was not answered.
#include "platform/tcpip/linux/helper_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int COUNT = 3 * HELPER_IN_FLIGHT + 7;
// Near the end of the numbers, so that the count wraps within the batch.
constexpr uint32_t FIRST_SEQ = 0xFFFFFFF0;

// What the peer does with the request it took nth (from 0), its reply made: sends it
// (perhaps changed), or closes its end without answering anything it holds.
enum class Act { Answer, Close };
using Script = std::function<Act(int nth, std::vector<uint8_t>& reply)>;

struct PeerLog {
    std::vector<uint32_t> seqs; // of the requests taken, in order
    size_t mostUnanswered = 0;  // requests taken and not yet answered, at most
};

// Each request is answered 0, or ENXIO where its seq is a multiple of 5.
int32_t ErrorFor(uint32_t seq) {
    return seq % 5 == 0 ? ENXIO : 0;
}

// Takes datagrams of requests and holds its replies until no request has come for a
// while, so that it sees all the client sends before it waits, then answers them, a
// datagram each.
void Serve(int fd, const Script& script, PeerLog* log) {
    std::vector<std::vector<uint8_t>> held;
    int taken = 0;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int n = poll(&ready, 1, held.empty() ? 5000 : 30);
        if (n == 0 && held.empty()) {
            break;
        }
        if (n == 0) {
            for (const std::vector<uint8_t>& reply : held) {
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            held.clear();
            continue;
        }
        HelperRequestRecord requests[HELPER_IN_FLIGHT + 1];
        const ssize_t got = recv(fd, requests, sizeof requests, 0);
        if (got <= 0 || got % sizeof requests[0] != 0) {
            break;
        }
        bool closing = false;
        for (size_t k = 0; k < static_cast<size_t>(got) / sizeof requests[0] && !closing; ++k) {
            log->seqs.push_back(requests[k].seq);
            const HelperReplyRecord answer{requests[k].seq, ErrorFor(requests[k].seq)};
            std::vector<uint8_t> reply(sizeof answer);
            std::memcpy(reply.data(), &answer, sizeof answer);
            closing = script(taken++, reply) == Act::Close;
            if (!closing) {
                held.push_back(reply);
            }
        }
        log->mostUnanswered = std::max(log->mostUnanswered, held.size());
        if (closing) {
            break;
        }
    }
    close(fd);
}

struct Outcome {
    int answered = -1;
    std::vector<int> results;
    PeerLog log;
};

// COUNT deletes through helper_exchange_many against a peer that follows script.
Outcome Exchange(const Script& script) {
    Outcome out;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return out;
    }
    std::thread peer(Serve, pair[1], script, &out.log);
    std::vector<std::vector<uint8_t>> arps(COUNT, std::vector<uint8_t>(HELPER_ARP_LENGTH));
    std::vector<const uint8_t*> pointers;
    for (int i = 0; i < COUNT; ++i) {
        arps[i][4] = static_cast<uint8_t>(i); // told apart on the peer's side
        pointers.push_back(arps[i].data());
    }
    out.results.assign(COUNT, 1); // no result is 1: one left unwritten shows
    out.answered = helper_exchange_many(pair[0], HELPER_OP_DELETE, FIRST_SEQ, pointers.data(),
                                        COUNT, out.results.data());
    close(pair[0]);
    peer.join();
    return out;
}

TEST(RequestsAhead, AtMostTheBoundInFlightEachAnswerItsOwn) {
    const Outcome out = Exchange([](int, std::vector<uint8_t>&) { return Act::Answer; });
    ASSERT_EQ(out.answered, COUNT);
    // The peer held every reply until the client stopped sending: the client had the
    // whole bound in flight, and never more.
    EXPECT_EQ(out.log.mostUnanswered, static_cast<size_t>(HELPER_IN_FLIGHT));
    ASSERT_EQ(out.log.seqs.size(), static_cast<size_t>(COUNT));
    for (int i = 0; i < COUNT; ++i) {
        const uint32_t seq = FIRST_SEQ + static_cast<uint32_t>(i);
        ASSERT_EQ(out.log.seqs[i], seq) << "request " << i;
        EXPECT_EQ(out.results[i], -ErrorFor(seq)) << "request " << i;
    }
}

// One reply goes wrong (or the peer goes) at request 70, in the second window: those
// answered before keep their answers, it and every later one fail, none is left out.
TEST(RequestsAhead, AWrongAnswerOrAPeerThatGoesFailsEveryUnansweredRequest) {
    constexpr int AT = HELPER_IN_FLIGHT + 6;
    struct Case {
        const char* name;
        Script script;
        int answered;
        int error;
    };
    auto at = [](std::function<void(std::vector<uint8_t>&)> change) {
        return [change](int nth, std::vector<uint8_t>& reply) {
            if (nth == AT) {
                change(reply);
            }
            return Act::Answer;
        };
    };
    auto error = [](int32_t value) {
        return [value](std::vector<uint8_t>& reply) {
            std::memcpy(reply.data() + offsetof(HelperReplyRecord, error), &value, sizeof value);
        };
    };
    const Case cases[] = {
        {"another request's seq", at([](std::vector<uint8_t>& reply) { reply[0] ^= 1; }), AT,
         EPROTO},
        {"a reply too short", at([](std::vector<uint8_t>& reply) { reply.resize(4); }), AT, EPROTO},
        {"a reply too long", at([](std::vector<uint8_t>& reply) { reply.resize(12); }), AT, EPROTO},
        {"an errno past 4095", at(error(4096)), AT, EPROTO},
        {"a negative errno", at(error(-1)), AT, EPROTO},
        // What it holds (from the second window) is never answered; of the first window's
        // answers, those the client had not read when the peer went are lost with it (the
        // kernel resets a connection whose closing end left requests unread).
        {"the peer goes mid-batch",
         [](int nth, std::vector<uint8_t>&) { return nth == AT ? Act::Close : Act::Answer; },
         HELPER_IN_FLIGHT, EPIPE},
        {"the peer goes before its first answer",
         [](int, std::vector<uint8_t>&) { return Act::Close; }, 0, EPIPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Exchange(c.script);
        if (c.error == EPIPE) {
            ASSERT_GE(out.answered, 0);
            ASSERT_LE(out.answered, c.answered);
        } else {
            ASSERT_EQ(out.answered, c.answered);
        }
        for (int i = 0; i < COUNT; ++i) {
            const int expected =
                i < out.answered ? -ErrorFor(FIRST_SEQ + static_cast<uint32_t>(i)) : -c.error;
            ASSERT_EQ(out.results[i], expected) << "request " << i;
        }
        EXPECT_LE(out.log.mostUnanswered, static_cast<size_t>(HELPER_IN_FLIGHT));
    }
}

} // namespace
