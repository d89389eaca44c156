// The scalar and handle types that the window system (platform/pm/) and the control
// program (platform/dos/) share. Types that carry a pointer or a handle are as wide as
// a pointer on this machine.
#pragma once

#include <cstdint>

using ULONG = uint32_t;
using LONG = int32_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using UCHAR = uint8_t;
using BYTE = uint8_t;
using CHAR = char;
using BOOL = uint32_t;
using APIRET = ULONG;
using PSZ = char*;
using PCSZ = const char*;
using PCH = char*;
using PVOID = void*;
using ULONG_PTR = uintptr_t;

using HWND = uintptr_t;
using HAB = uintptr_t;
using HMQ = uintptr_t;
using HPOINTER = uintptr_t;
using HBITMAP = uintptr_t;
using HEV = uintptr_t;
using HMODULE = ULONG;
using TID = ULONG;

using MPARAM = uintptr_t;
using MRESULT = uintptr_t;

using PFNWP = MRESULT (*)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
using PFNTHREAD = void (*)(ULONG_PTR param);

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
inline constexpr HWND NULLHANDLE = 0;
inline constexpr HWND HWND_DESKTOP = 1;
