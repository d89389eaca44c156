// The refresh worker and the protocol between it and the main window.
#pragma once

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"

#include <atomic>
#include <cstdint>

inline constexpr ULONG WM_REFRESH_DONE = WM_USER;        // 0x1000
inline constexpr ULONG WM_ENTRY_READY = WM_USER + 1;     // 0x1001, mp1 = entry index
inline constexpr ULONG WM_REFRESH_REQUEST = WM_USER + 2; // 0x1002
// From the worker, when a dump whose entries it had begun to announce was read again
// (the kernel's table changed under it) or failed: the rows announced so far go, behind
// their own insertions, and the refresh's entries are announced again from 0.
inline constexpr ULONG WM_REFRESH_RESTART = WM_USER + 3; // 0x1003

inline constexpr ULONG REFRESH_WORKER_STACK = 65536;
// The remove-all's record count: every record.
inline constexpr USHORT ALL_RECORDS = 0;

// The buttons that act on the snapshot: disabled by RequestRefresh, enabled again on
// WM_REFRESH_DONE, in this order. Exit is never among them.
inline constexpr ULONG REFRESH_BUTTONS[] = {IDB_PURGE, IDB_ADD, IDB_DELETE, IDB_CHANGE,
                                            IDB_REFRESH};

// Posted while a refresh is pending or under way; only the worker resets it.
extern HEV hevRefresh;

// 0 when the last refresh's dump worked, else its errno value. Written by the worker
// before it posts WM_REFRESH_DONE, read by the main window on that message.
extern std::atomic<int> refreshError;
// How many entries the stack's table held at that dump, also those beyond the
// snapshot's 10240 (0 when it failed). Written and read as refreshError is.
extern std::atomic<int32_t> tableEntries;

// The worker thread: param is the main window's handle. Never returns.
void RefreshWorker(ULONG_PTR param);

// Whether a refresh is pending or under way (hevRefresh posted): the snapshot is then
// the worker's.
bool RefreshPending();

// Disables the five action buttons and posts hevRefresh; the focus on one of them goes
// to the list first. Window thread.
void RequestRefresh(HWND hwndMain);
