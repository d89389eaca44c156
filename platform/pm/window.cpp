// The handle table, the message queue of the window thread and the calls that work on
// any window. Handles are numbers handed out once; the table and the queue live in heap
// objects that are never destroyed, so that the refresh worker can still post and look
// windows up while the process winds down.
#include "platform/pm/internal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Handles below this are reserved (HWND_DESKTOP is 1) and never given to a window.
constexpr HWND kFirstHandle = 0x10000;
// The longest run of posted messages handled at once before Qt may paint and take input.
// Qt may run two slices back to back before its timers and input, and the handler of a
// message may itself take a while (a container insertion), so this stays well below the
// 8 ms pause that the event loop must never exceed.
constexpr auto kDispatchSlice = std::chrono::milliseconds(1);
constexpr size_t kCacheLine = 64;
// Posted messages the window thread takes from the queue under one lock.
constexpr size_t kTakeBatch = 1024;

// ---- TABLE: every window by handle ----

struct Table {
    // Apart from what the window thread reads without it, which other threads' locking
    // would otherwise keep taking out of its cache.
    alignas(kCacheLine) std::mutex lock;
    alignas(kCacheLine) std::unordered_map<HWND, std::unique_ptr<pmint::Window>> windows;
    std::unordered_map<HWND, std::vector<HWND>> children; // creation order
    std::unordered_map<const QWidget*, HWND> byWidget;
    HWND next = kFirstHandle;
};

Table& table() {
    static Table* const instance = new Table; // never destroyed: see the file comment
    return *instance;
}

// Removes one window from the table and hands it back; the caller deletes it outside
// the lock. Window thread.
std::unique_ptr<pmint::Window> TABLE_Unregister(HWND hwnd) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) {
        return nullptr;
    }
    std::unique_ptr<pmint::Window> window = std::move(it->second);
    t.windows.erase(it);
    auto siblings = t.children.find(window->parent);
    if (siblings != t.children.end()) {
        std::erase(siblings->second, hwnd);
        if (siblings->second.empty()) {
            t.children.erase(siblings);
        }
    }
    if (window->widget != nullptr) {
        t.byWidget.erase(window->widget);
    }
    return window;
}

// ---- QUEUE: posted messages of the window thread, in posting order ----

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

Queue& queue() {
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
            QUEUE_SelfWake(queue());
        });
    }

    static void DrainWakes(int wakeFd) {
        uint64_t count = 0;
        while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

    bool event(QEvent* e) override {
        if (e->type() != queue().wakeType) {
            return QObject::event(e);
        }
        queue().selfWakePending = false;
        RunSlice();
        return true;
    }

  private:
    // Messages handled between two looks at the clock: a few, as one may take a while.
    static constexpr unsigned kClockStride = 4;

    static void RunSlice() {
        const auto end = std::chrono::steady_clock::now() + kDispatchSlice;
        Queue& q = queue();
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

// ---- The window thread and the application ----

std::atomic<bool> initialized{false};
std::thread::id windowThread;
QApplication* ownApplication = nullptr; // made by WinInitialize, deleted by WinTerminate

bool OnWindowThread() {
    return initialized.load(std::memory_order_acquire) &&
           std::this_thread::get_id() == windowThread;
}

// Only the window thread changes the table (windows are widgets), so it reads the table
// without the lock; any other thread takes it.
class TableReadLock {
  public:
    explicit TableReadLock(Table& t) {
        if (!OnWindowThread()) {
            guard_ = std::unique_lock(t.lock);
        }
    }

  private:
    std::unique_lock<std::mutex> guard_;
};

} // namespace

namespace pmint {

HWND Register(std::unique_ptr<Window> window) {
    Table& t = table();
    Window* raw = window.get();
    HWND hwnd;
    {
        std::lock_guard guard(t.lock);
        hwnd = t.next++;
        raw->hwnd = hwnd;
        t.children[raw->parent].push_back(hwnd);
        if (raw->widget != nullptr) {
            t.byWidget[raw->widget] = hwnd;
        }
        t.windows[hwnd] = std::move(window);
    }
    if (raw->widget != nullptr) {
        // A widget that Qt deletes by itself (with its parent widget) takes its window
        // out of the table, so that no handle ever leads to a deleted widget.
        QObject::connect(raw->widget, &QObject::destroyed, [hwnd] {
            std::unique_ptr<Window> gone = TABLE_Unregister(hwnd);
            if (gone) {
                gone->widget = nullptr;
            }
        });
    }
    return hwnd;
}

Window* Find(HWND hwnd) {
    Table& t = table();
    TableReadLock guard(t);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second.get();
}

HWND FromWidget(const QWidget* widget) {
    Table& t = table();
    TableReadLock guard(t);
    auto it = t.byWidget.find(widget);
    return it == t.byWidget.end() ? 0 : it->second;
}

std::vector<HWND> Children(HWND parent) {
    Table& t = table();
    TableReadLock guard(t);
    auto it = t.children.find(parent);
    return it == t.children.end() ? std::vector<HWND>{} : it->second;
}

void Destroy(HWND hwnd) {
    Window* window = Find(hwnd);
    if (window == nullptr) {
        return;
    }
    if (window->proc != nullptr) {
        window->proc(hwnd, WM_DESTROY, 0, 0);
    }
    for (HWND child : Children(hwnd)) {
        Destroy(child);
    }
    std::unique_ptr<Window> gone = TABLE_Unregister(hwnd);
    if (!gone) {
        return; // the procedure destroyed it during WM_DESTROY
    }
    QWidget* widget = gone->widget;
    gone.reset();
    delete widget;
}

} // namespace pmint

// ---- Start and end ----

HAB WinInitialize(ULONG) {
    if (initialized.load(std::memory_order_acquire)) {
        return 1;
    }
    if (QCoreApplication::instance() == nullptr) {
        ownApplication = pmint::StartApplication();
        if (ownApplication == nullptr) {
            return NULLHANDLE;
        }
        QApplication::setFont(pmint::FontFromPresParam(nullptr));
    }
    windowThread = std::this_thread::get_id();
    Queue& q = queue();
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
    initialized.store(true, std::memory_order_release);
    return 1;
}

BOOL WinTerminate(HAB) {
    if (!OnWindowThread()) {
        return FALSE;
    }
    for (HWND top : pmint::Children(HWND_DESKTOP)) {
        pmint::Destroy(top);
    }
    Queue& q = queue();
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
    initialized.store(false, std::memory_order_release);
    delete ownApplication;
    ownApplication = nullptr;
    return TRUE;
}

// The one queue belongs to the window thread; there is nothing to make per call.
HMQ WinCreateMsgQueue(HAB, LONG) {
    return OnWindowThread() ? 1 : 0;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    return hmq != 0 ? TRUE : FALSE;
}

// ---- Messages ----

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (!OnWindowThread()) {
        return 0; // a send crosses no thread here; only posts do
    }
    pmint::Window* window = pmint::Find(hwnd);
    if (window == nullptr || window->proc == nullptr) {
        return 0;
    }
    return window->proc(hwnd, msg, mp1, mp2);
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return WinSendMsg(WinWindowFromID(hwndDlg, idItem), msg, mp1, mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (pmint::Find(hwnd) == nullptr) {
        return FALSE;
    }
    const bool ownThread = OnWindowThread();
    Queue& q = queue();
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

MRESULT WinDefWindowProc(HWND, ULONG, MPARAM, MPARAM) {
    return 0;
}

// ---- Windows ----

BOOL WinIsWindow(HAB, HWND hwnd) {
    return pmint::Find(hwnd) != nullptr ? TRUE : FALSE;
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
    Table& t = table();
    TableReadLock guard(t);
    auto children = t.children.find(hwndParent);
    if (children == t.children.end()) {
        return 0;
    }
    for (HWND child : children->second) {
        auto it = t.windows.find(child);
        if (it != t.windows.end() && it->second->id == id) {
            return child;
        }
    }
    return 0;
}

ULONG WinQueryWindowUShortId(HWND hwnd) {
    pmint::Window* window = pmint::Find(hwnd);
    return window == nullptr ? 0 : window->id;
}

BOOL WinDestroyWindow(HWND hwnd) {
    if (!OnWindowThread() || pmint::Find(hwnd) == nullptr) {
        return FALSE;
    }
    pmint::Destroy(hwnd);
    return TRUE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
    pmint::Window* window = pmint::Find(hwnd);
    if (!OnWindowThread() || window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    window->widget->setEnabled(fEnable != FALSE);
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
    pmint::Window* window = pmint::Find(hwnd);
    if (!OnWindowThread() || window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    return window->widget->isEnabled() ? TRUE : FALSE;
}

BOOL WinSetFocus(HWND, HWND hwndSetFocus) {
    pmint::Window* window = pmint::Find(hwndSetFocus);
    if (!OnWindowThread() || window == nullptr || window->widget == nullptr) {
        return FALSE;
    }
    QWidget* widget = window->widget;
    QWidget* top = widget->window();
    // A window not shown yet keeps the request: Qt gives the focus to it on activation.
    if (top->isVisible() && !top->isActiveWindow()) {
        top->activateWindow();
        QApplication::setActiveWindow(top);
    }
    widget->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

HWND WinQueryFocus(HWND) {
    if (!OnWindowThread()) {
        return 0;
    }
    for (const QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (HWND hwnd = pmint::FromWidget(w)) {
            return hwnd;
        }
    }
    return 0;
}
