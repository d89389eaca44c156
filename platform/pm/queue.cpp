// The posted-message queue of the window thread: WinCreateMsgQueue, WinPostMsg from any
// thread, and the dispatcher that hands posted messages to their windows' procedures on
// the window thread, one time slice at a time. The queue lives in a heap object that is
// never destroyed, so that the refresh worker can still post while the process winds
// down.
#include "platform/pm/internal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace {

using pmint::kCacheLine;

// The longest run of posted messages handled at once before Qt may paint and take input.
// Qt may run two slices back to back before its timers and input, and the handler of a
// message may itself take a while (a container insertion), so this stays well below the
// 8 ms pause that the event loop must never exceed.
constexpr auto kDispatchSlice = std::chrono::milliseconds(1);
// Posted messages the window thread takes from the queue under one lock.
constexpr size_t kTakeBatch = 1024;

struct PostedMessage {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
};

// A first-in first-out list of fixed blocks. A block that empties waits in a spare list
// for the next one needed, so the list holds no more than the deepest backlog seen,
// leaves nothing behind as it grows, and refresh after refresh allocates nothing.
class MessageFifo {
  public:
    MessageFifo() = default;
    MessageFifo(const MessageFifo&) = delete;
    MessageFifo& operator=(const MessageFifo&) = delete;

    bool Empty() const { return count_ == 0; }
    size_t Size() const { return count_; }
    void Push(const PostedMessage& m) {
        if (tail_ == nullptr || tailUsed_ == kBlockMessages) {
            Block* block = TakeSpare();
            if (tail_ != nullptr) {
                tail_->next = block;
            } else {
                head_ = block;
                headNext_ = 0;
            }
            tail_ = block;
            tailUsed_ = 0;
        }
        tail_->messages[tailUsed_++] = m;
        ++count_;
    }
    PostedMessage Pop() {
        PostedMessage m = head_->messages[headNext_++];
        --count_;
        if (headNext_ == (head_ == tail_ ? tailUsed_ : kBlockMessages)) {
            Block* done = head_;
            head_ = done->next;
            headNext_ = 0;
            if (head_ == nullptr) {
                tail_ = nullptr;
            }
            GiveSpare(done);
        }
        return m;
    }
    void Clear() {
        while (head_ != nullptr) {
            Block* done = head_;
            head_ = done->next;
            GiveSpare(done);
        }
        tail_ = nullptr;
        headNext_ = tailUsed_ = count_ = 0;
    }

  private:
    static constexpr size_t kBlockMessages = 127; // with the link, 4 KiB a block
    struct Block {
        std::array<PostedMessage, kBlockMessages> messages;
        Block* next;
    };
    Block* TakeSpare() {
        Block* block = spare_;
        if (block != nullptr) {
            spare_ = block->next;
        } else {
            block = new Block;
        }
        block->next = nullptr;
        return block;
    }
    void GiveSpare(Block* block) {
        block->next = spare_;
        spare_ = block;
    }

    Block* head_ = nullptr;
    size_t headNext_ = 0;
    Block* tail_ = nullptr;
    size_t tailUsed_ = 0;
    size_t count_ = 0;
    Block* spare_ = nullptr;
};

// Held for a few stores at a time by the window thread and a posting thread that both
// run flat out: a waiter spins a little before it sleeps, as a sleep and a wake cost
// far more than the work they guard.
class SpinningMutex {
  public:
    SpinningMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_;
};

class Dispatcher;

struct Queue {
    SpinningMutex lock;
    MessageFifo fifo;                 // posted and not yet taken by the window thread
    Dispatcher* dispatcher = nullptr; // null before WinInitialize and after WinTerminate
    // Other threads wake the window thread through this descriptor, never through Qt. It
    // is never closed, so that a late post from a thread winding down writes harmlessly.
    int wakeFd = -1;
    // The descriptor was written since the window thread last found the queue empty.
    bool notified = false;
    int wakeType = 0;

    // Window thread only, no lock: the messages taken from fifo in one go, which are
    // older than anything in fifo, and whether a wake event is on its way to itself.
    struct Taken {
        std::array<PostedMessage, kTakeBatch> messages;
        size_t next = 0;
        size_t count = 0;
        bool Empty() const { return next == count; }
        PostedMessage Pop() { return messages[next++]; }
        void Clear() { next = count = 0; }
    };
    alignas(kCacheLine) Taken taken;
    bool selfWakePending = false;
};

Queue& QUEUE_Get() {
    static Queue* const instance = new Queue; // never destroyed: see the file comment
    return *instance;
}

// Makes sure the dispatcher runs again once Qt has had its turn. Window thread.
void QUEUE_SelfWake(Queue& q);

// Moves the oldest posted messages into the window thread's own batch, which must be
// empty; false if nothing was posted. Window thread.
bool QUEUE_Take(Queue& q) {
    std::lock_guard guard(q.lock);
    if (q.fifo.Empty()) {
        q.notified = false; // the next post from another thread writes the descriptor
        return false;
    }
    const size_t n = std::min(kTakeBatch, q.fifo.Size());
    for (size_t i = 0; i < n; ++i) {
        q.taken.messages[i] = q.fifo.Pop();
    }
    q.taken.next = 0;
    q.taken.count = n;
    return true;
}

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
    // Messages handled between two looks at the clock: a few, as one may take a while.
    static constexpr unsigned kClockStride = 4;

    static void RunSlice() {
        const auto end = std::chrono::steady_clock::now() + kDispatchSlice;
        Queue& q = QUEUE_Get();
        for (unsigned handled = 1;; ++handled) {
            if (q.taken.Empty() && !QUEUE_Take(q)) {
                return;
            }
            PostedMessage m = q.taken.Pop();
            QUEUE_SelfWake(q);
            // A window destroyed since the post gets nothing.
            pmint::Window* window = pmint::Find(m.hwnd);
            if (window != nullptr && window->proc != nullptr) {
                window->proc(m.hwnd, m.msg, m.mp1, m.mp2);
            }
            if (handled % kClockStride == 0 && std::chrono::steady_clock::now() >= end) {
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

} // namespace

namespace pmint {

void StartQueue() {
    Queue& q = QUEUE_Get();
    if (q.wakeType == 0) {
        q.wakeType = QEvent::registerEventType();
        q.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    Dispatcher::DrainWakes(q.wakeFd); // left over from before an earlier WinTerminate
    auto* dispatcher = new Dispatcher(q.wakeFd);
    {
        std::lock_guard guard(q.lock);
        q.dispatcher = dispatcher;
        q.notified = false;
    }
    q.taken.Clear();
    q.selfWakePending = false;
}

void StopQueue() {
    Queue& q = QUEUE_Get();
    Dispatcher* dispatcher;
    {
        std::lock_guard guard(q.lock);
        dispatcher = q.dispatcher;
        q.dispatcher = nullptr;
        q.fifo.Clear();
        q.notified = false;
    }
    q.taken.Clear();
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
    const bool ownThread = pmint::OnWindowThread();
    Queue& q = QUEUE_Get();
    bool wakeByFd = false;
    {
        std::lock_guard guard(q.lock);
        if (q.dispatcher == nullptr) {
            return FALSE;
        }
        q.fifo.Push({hwnd, msg, mp1, mp2});
        if (!ownThread && !q.notified) {
            q.notified = true;
            wakeByFd = true;
        }
    }
    if (ownThread) {
        QUEUE_SelfWake(q);
    } else if (wakeByFd) {
        const uint64_t one = 1;
        while (::write(q.wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return TRUE;
}
