// The control program: threads, thread priorities and event semaphores on POSIX
// threads. The semaphore table lives in a heap object that is never destroyed, so that
// a thread still running at exit can go on using its semaphores.
#include "platform/dos/dos.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

constexpr APIRET ERROR_ACCESS_DENIED = 5;

// Sanitizers need far more stack than the 64 KiB the program asks for.
constexpr size_t kMinimumStack = size_t{1} << 20;

// The priority delta that runs at the process's own nice value; each step below it is
// one nice level lower in priority. The window thread asks for +16 and the worker for
// +15, so the window thread keeps the nice value the process started with (no privilege
// needed) and the worker runs one level below it. Nothing is raised above the start.
constexpr LONG kTopDelta = 16;
constexpr LONG kMaxDelta = 31;
constexpr int kLowestNice = 19;

int DOS_StartNice() {
    static const int value = [] {
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? nice : 0;
    }();
    return value;
}
// Taken before main() runs, while only the first thread exists.
const int startNice = DOS_StartNice();

// ---- Threads ----

struct ThreadStart {
    PFNTHREAD pfn;
    ULONG_PTR param;
};

void* DOS_ThreadMain(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    start->pfn(start->param);
    return nullptr;
}

std::atomic<TID> nextTid{2}; // 1 is the first thread

// ---- Event semaphores ----

struct EventSem {
    std::mutex lock;
    std::condition_variable posted;
    ULONG count = 0;
    bool closed = false;
};

struct SemTable {
    std::mutex lock;
    std::unordered_map<HEV, std::shared_ptr<EventSem>> sems;
    HEV next = 1; // handles are never given twice
};

SemTable& DOS_SemTable() {
    static SemTable* const instance = new SemTable; // never destroyed
    return *instance;
}

std::shared_ptr<EventSem> DOS_FindSem(HEV hev) {
    SemTable& t = DOS_SemTable();
    std::lock_guard guard(t.lock);
    auto it = t.sems.find(hev);
    return it == t.sems.end() ? nullptr : it->second;
}

} // namespace

APIRET DosCreateThread(TID* ptid, PFNTHREAD pfn, ULONG_PTR param, ULONG flag, ULONG cbStack) {
    if (ptid == nullptr || pfn == nullptr || flag != CREATE_READY) {
        return ERROR_INVALID_PARAMETER;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const size_t stack = std::max(
        {static_cast<size_t>(cbStack), kMinimumStack, static_cast<size_t>(PTHREAD_STACK_MIN)});
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new ThreadStart{pfn, param};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, DOS_ThreadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ptid = nextTid.fetch_add(1);
    return NO_ERROR;
}

APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG PorTid) {
    if (scope != PRTYS_THREAD || PorTid != 0 ||
        (ulClass != PRTYC_REGULAR && ulClass != PRTYC_NOCHANGE) || delta < -kMaxDelta ||
        delta > kMaxDelta) {
        return ERROR_INVALID_PARAMETER;
    }
    const int nice = std::clamp(startNice + static_cast<int>(kTopDelta - delta), startNice,
                                std::max(startNice, kLowestNice));
    // On Linux the nice value belongs to the thread, named by its kernel id.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, tid, nice) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

APIRET DosCreateEventSem(PCSZ, HEV* phev, ULONG, BOOL fState) {
    if (phev == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    auto sem = std::make_shared<EventSem>();
    sem->count = fState != FALSE ? 1 : 0;
    SemTable& t = DOS_SemTable();
    std::lock_guard guard(t.lock);
    *phev = t.next++;
    t.sems[*phev] = std::move(sem);
    return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) {
    std::shared_ptr<EventSem> sem;
    {
        SemTable& t = DOS_SemTable();
        std::lock_guard guard(t.lock);
        auto it = t.sems.find(hev);
        if (it == t.sems.end()) {
            return ERROR_INVALID_HANDLE;
        }
        sem = std::move(it->second);
        t.sems.erase(it);
    }
    std::lock_guard guard(sem->lock);
    sem->closed = true;
    sem->posted.notify_all();
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
    std::shared_ptr<EventSem> sem = DOS_FindSem(hev);
    if (!sem) {
        return ERROR_INVALID_HANDLE;
    }
    std::lock_guard guard(sem->lock);
    const bool already = sem->count > 0;
    if (sem->count < std::numeric_limits<ULONG>::max()) {
        ++sem->count;
    }
    sem->posted.notify_all();
    return already ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) {
    std::shared_ptr<EventSem> sem = DOS_FindSem(hev);
    if (!sem) {
        return ERROR_INVALID_HANDLE;
    }
    std::unique_lock guard(sem->lock);
    auto ready = [&sem] { return sem->count > 0 || sem->closed; };
    if (ulTimeout == SEM_INDEFINITE_WAIT) {
        sem->posted.wait(guard, ready);
    } else if (!sem->posted.wait_for(guard, std::chrono::milliseconds(ulTimeout), ready)) {
        return ERROR_TIMEOUT;
    }
    return sem->count > 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
}

APIRET DosResetEventSem(HEV hev, ULONG* pulPostCt) {
    std::shared_ptr<EventSem> sem = DOS_FindSem(hev);
    if (!sem) {
        return ERROR_INVALID_HANDLE;
    }
    std::lock_guard guard(sem->lock);
    const ULONG count = sem->count;
    sem->count = 0;
    if (pulPostCt != nullptr) {
        *pulPostCt = count;
    }
    return count == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

APIRET DosQueryEventSem(HEV hev, ULONG* pulPostCt) {
    std::shared_ptr<EventSem> sem = DOS_FindSem(hev);
    if (!sem) {
        return ERROR_INVALID_HANDLE;
    }
    if (pulPostCt == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard guard(sem->lock);
    *pulPostCt = sem->count;
    return NO_ERROR;
}
