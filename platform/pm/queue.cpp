// The posted-message queue of the window thread: WinCreateMsgQueue, WinPostMsg from any
// thread, and the dispatcher that hands posted messages to their windows' procedures on
// the window thread, one time slice at a time. The queue lives in a heap object that is
// never destroyed, so that the refresh worker can still post while the process winds
// down.
//
// During a refresh the worker and the window thread both post flat out, so neither may
// wait for the other. Other threads post into a channel of blocks under a lock of their
// own, which the window thread never takes: it reads what they published through one
// counter. The window thread's own posts go into a list only it touches; before one goes
// in, a marker saying how many of the channel's messages were posted before it goes in
// front of it, so that every message is handled in the order it was posted.
#include "platform/pm/internal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace {

// The longest run of posted messages handled at once before Qt may paint and take input.
// Qt may run two slices back to back before its timers and input, and the handler of a
// message may itself take a while (a container insertion), so this stays well below the
// 8 ms pause that the event loop must never exceed.
constexpr auto kDispatchSlice = std::chrono::milliseconds(1);

struct PostedMessage {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
};

// ---- The window thread's own list ----

// First in, first out.
class MessageFifo {
  public:
    bool Empty() const { return messages_.empty(); }
    void Push(const PostedMessage& m) { messages_.push_back(m); }
    PostedMessage& Front() { return messages_.front(); }
    void Pop() { messages_.pop_front(); }
    void Clear() { messages_.clear(); }

  private:
    std::deque<PostedMessage> messages_;
};

// In the window thread's list, in front of its own post: this many of the channel's
// messages come first. No window has handle 0, so no post is ever mistaken for one.
constexpr HWND kChannelRun = 0;

// ---- The channel from other threads ----

constexpr size_t kChannelBlockMessages = 126; // with the links, about 4 KiB a block

struct ChannelBlock {
    std::array<PostedMessage, kChannelBlockMessages> messages;
    // Written by the posting thread before the messages in it are published.
    std::atomic<ChannelBlock*> next{nullptr};
};

class Dispatcher;

struct Queue {
    Queue() {
        auto* first = new ChannelBlock;
        tail = first;
        head = first;
    }

    // ---- Posting threads other than the window thread, one at a time ----
    std::mutex postLock;
    bool open = false; // between StartQueue and StopQueue
    ChannelBlock* tail;
    size_t tailUsed = 0;
    uint64_t postedSoFar = 0;
    // Other threads wake the window thread through this descriptor, never through Qt. It
    // is never closed, so that a late post from a thread winding down writes harmlessly.
    int wakeFd = -1;

    // ---- Between them ----
    // How many messages the channel has ever held; the messages up to it are written.
    std::atomic<uint64_t> posted{0};
    // The descriptor was written since the window thread last found nothing posted.
    std::atomic<bool> notified{false};

    // ---- Window thread only ----
    ChannelBlock* head;
    size_t headNext = 0;
    uint64_t taken = 0;               // channel messages taken out
    uint64_t claimed = 0;             // channel messages that a marker in own has put in order
    MessageFifo own;                  // its own posts, and the markers in front of them
    Dispatcher* dispatcher = nullptr; // null before WinInitialize and after WinTerminate
    int wakeType = 0;
    bool selfWakePending = false;
};

// Made before main, when no thread but the first runs; never destroyed: see the file
// comment. Used by every post, so not behind a function's guard.
Queue* const queue = new Queue;

Queue& QUEUE_Get() {
    return *queue;
}

// The flag handshake between a posting thread (publish, then look at the flag) and the
// window thread (clear the flag, then look for posts) needs each side's store seen before
// its load: each side fences between the two.
void QUEUE_Fence() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// A posting thread, holding postLock: the message into the channel, then published.
void QUEUE_Publish(Queue& q, const PostedMessage& m) {
    if (q.tailUsed == kChannelBlockMessages) {
        auto* block = new ChannelBlock;
        q.tail->next.store(block, std::memory_order_relaxed); // published with the count
        q.tail = block;
        q.tailUsed = 0;
    }
    q.tail->messages[q.tailUsed++] = m;
    q.posted.store(++q.postedSoFar, std::memory_order_release);
}

// Window thread: the oldest message of the channel, which must hold one.
PostedMessage QUEUE_TakeFromChannel(Queue& q) {
    if (q.headNext == kChannelBlockMessages) {
        ChannelBlock* done = q.head;
        q.head = done->next.load(std::memory_order_relaxed); // linked before the count
        q.headNext = 0;
        delete done; // the posting threads write only the tail, which is further on
    }
    ++q.taken;
    return q.head->messages[q.headNext++];
}

// Window thread: the next message to handle, in posting order; false if there is none.
bool QUEUE_Next(Queue& q, PostedMessage* out) {
    if (!q.own.Empty()) {
        PostedMessage& front = q.own.Front();
        if (front.hwnd != kChannelRun) {
            *out = front;
            q.own.Pop();
            return true;
        }
        *out = QUEUE_TakeFromChannel(q);
        if (--front.mp1 == 0) {
            q.own.Pop();
        }
        return true;
    }
    // Nothing of its own is waiting: whatever the channel holds comes next.
    if (q.taken == q.posted.load(std::memory_order_acquire)) {
        // The next post from another thread writes the descriptor: either that post sees
        // the flag cleared, or the second look below sees the post (QUEUE_Fence).
        q.notified.store(false, std::memory_order_relaxed);
        QUEUE_Fence();
        if (q.taken == q.posted.load(std::memory_order_acquire)) {
            return false;
        }
    }
    *out = QUEUE_TakeFromChannel(q);
    q.claimed = q.taken;
    return true;
}

// Makes sure the dispatcher runs again once Qt has had its turn. Window thread.
void QUEUE_SelfWake(Queue& q);

// Handles posted messages on the window thread for one time slice; if more are left it
// wakes itself again, which Qt delivers only after it has processed input and painting.
// Other threads wake it through the descriptor, once until it next finds the queue empty;
// that wake too only asks for a slice, so that one turn of Qt's loop runs one at most.
// Before each message it makes sure a wake is pending, so that a modal loop that the
// message runs goes on handling the messages behind it.
class Dispatcher final : public QObject {
  public:
    explicit Dispatcher(int wakeFd) : notifier_(wakeFd, QSocketNotifier::Read, this) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [wakeFd] {
            DrainWakes(wakeFd);
            QUEUE_SelfWake(QUEUE_Get());
        });
    }

    static void DrainWakes(int wakeFd) {
        uint64_t count = 0;
        while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

    bool event(QEvent* e) override {
        if (e->type() != QUEUE_Get().wakeType) {
            return QObject::event(e);
        }
        QUEUE_Get().selfWakePending = false;
        RunSlice();
        return true;
    }

  private:
    static void RunSlice() {
        const auto end = std::chrono::steady_clock::now() + kDispatchSlice;
        Queue& q = QUEUE_Get();
        for (;;) {
            PostedMessage m;
            if (!QUEUE_Next(q, &m)) {
                return;
            }
            QUEUE_SelfWake(q);
            // A window destroyed since the post gets nothing.
            pmint::Window* window = pmint::Find(m.hwnd);
            if (m.msg == WM_TIMER) {
                pmint::TimerDelivered(m.hwnd, SHORT1FROMMP(m.mp1));
            }
            if (window != nullptr && window->proc != nullptr) {
                window->proc(m.hwnd, m.msg, m.mp1, m.mp2);
            }
            if (std::chrono::steady_clock::now() >= end) {
                return;
            }
        }
    }

    QSocketNotifier notifier_;
};

void QUEUE_SelfWake(Queue& q) {
    if (q.selfWakePending || q.dispatcher == nullptr) {
        return;
    }
    q.selfWakePending = true;
    QCoreApplication::postEvent(q.dispatcher, new QEvent(static_cast<QEvent::Type>(q.wakeType)));
}

// Window thread: drops every message not yet handled.
void QUEUE_Discard(Queue& q) {
    const uint64_t posted = q.posted.load(std::memory_order_acquire);
    while (q.taken < posted) {
        QUEUE_TakeFromChannel(q);
    }
    q.claimed = q.taken;
    q.own.Clear();
}

} // namespace

namespace pmint {

void StartQueue() {
    Queue& q = QUEUE_Get();
    if (q.wakeType == 0) {
        q.wakeType = QEvent::registerEventType();
        q.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    Dispatcher::DrainWakes(q.wakeFd); // left over from before an earlier WinTerminate
    q.dispatcher = new Dispatcher(q.wakeFd);
    q.selfWakePending = false;
    std::lock_guard guard(q.postLock);
    QUEUE_Discard(q);
    q.notified.store(false, std::memory_order_relaxed);
    q.open = true;
}

bool PostsWaiting() {
    Queue& q = QUEUE_Get();
    return !q.own.Empty() || q.taken != q.posted.load(std::memory_order_acquire);
}

void StopQueue() {
    Queue& q = QUEUE_Get();
    {
        std::lock_guard guard(q.postLock);
        q.open = false;
        QUEUE_Discard(q);
        q.notified.store(false, std::memory_order_relaxed);
    }
    Dispatcher* dispatcher = q.dispatcher;
    q.dispatcher = nullptr;
    q.selfWakePending = false;
    delete dispatcher; // Qt drops the wake events still addressed to it
}

} // namespace pmint

// The one queue belongs to the window thread; there is nothing to make per call.
HMQ WinCreateMsgQueue(HAB, LONG) {
    return pmint::OnWindowThread() ? 1 : 0;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    return hmq != 0 ? TRUE : FALSE;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (pmint::Find(hwnd) == nullptr) {
        return FALSE;
    }
    Queue& q = QUEUE_Get();
    if (pmint::OnWindowThread()) {
        if (q.dispatcher == nullptr) {
            return FALSE;
        }
        // What other threads posted before this goes first.
        const uint64_t posted = q.posted.load(std::memory_order_acquire);
        if (posted != q.claimed) {
            q.own.Push({kChannelRun, 0, static_cast<MPARAM>(posted - q.claimed), 0});
            q.claimed = posted;
        }
        q.own.Push({hwnd, msg, mp1, mp2});
        QUEUE_SelfWake(q);
        return TRUE;
    }
    bool wake = false;
    {
        std::lock_guard guard(q.postLock);
        if (!q.open) {
            return FALSE;
        }
        QUEUE_Publish(q, {hwnd, msg, mp1, mp2});
        // Either the window thread sees this post when it looks again after clearing the
        // flag, or this thread sees the flag cleared (see QUEUE_Next).
        QUEUE_Fence();
        if (!q.notified.load(std::memory_order_relaxed)) {
            q.notified.store(true, std::memory_order_relaxed);
            wake = true;
        }
    }
    if (wake) {
        const uint64_t one = 1;
        while (::write(q.wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return TRUE;
}
