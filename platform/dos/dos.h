// The control program as the program sees it: threads, thread priorities and event
// semaphores, on POSIX threads (dos.cpp).
#pragma once

#include "platform/types.h"

inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
inline constexpr APIRET ERROR_ALREADY_POSTED = 299;
inline constexpr APIRET ERROR_ALREADY_RESET = 300;
inline constexpr APIRET ERROR_TIMEOUT = 640;

inline constexpr ULONG PRTYS_PROCESS = 0;
inline constexpr ULONG PRTYS_THREAD = 2;
inline constexpr ULONG PRTYC_NOCHANGE = 0;
inline constexpr ULONG PRTYC_IDLETIME = 1;
inline constexpr ULONG PRTYC_REGULAR = 2;

inline constexpr ULONG DC_SEM_SHARED = 0x01;
inline constexpr ULONG SEM_INDEFINITE_WAIT = 0xFFFFFFFF;
inline constexpr ULONG SEM_IMMEDIATE_RETURN = 0;

inline constexpr ULONG CREATE_READY = 0;

// The thread is detached, so it cannot be joined, and it may already be running before *ptid is
// written.
APIRET DosCreateThread(TID* ptid, PFNTHREAD pfn, ULONG_PTR param, ULONG flag, ULONG cbStack);
// Acts on the calling thread alone, so PorTid must be 0; from a starting nice value of 0, delta
// +15 gives 1 and delta 0 gives 16.
APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG PorTid);
APIRET DosCreateEventSem(PCSZ pszName, HEV* phev, ULONG flAttr, BOOL fState);
APIRET DosCloseEventSem(HEV hev);
APIRET DosPostEventSem(HEV hev);
// A wait leaves the post count alone, so later waits return at once until DosResetEventSem zeroes
// it; closing wakes the waiters, with ERROR_INVALID_HANDLE if the count is 0.
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);
APIRET DosResetEventSem(HEV hev, ULONG* pulPostCt);
APIRET DosQueryEventSem(HEV hev, ULONG* pulPostCt);
