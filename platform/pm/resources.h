// The shape of a program's resources: dialog templates, menu templates and pointers.
//
// A program defines one PMRESOURCES named pmProgramResources (module 0, "the
// program's own resources"); WinDlgBox, WinLoadMenu and WinLoadPointer look their
// ids up there. Texts are single-byte in code page 866, as the templates were drawn.
#pragma once

#include "platform/pm/pm.h"

// Window classes a dialog item can be.
inline constexpr ULONG WC_FRAME = 0xFFFF0001;
inline constexpr ULONG WC_BUTTON = 0xFFFF0003;
inline constexpr ULONG WC_STATIC = 0xFFFF0005;
inline constexpr ULONG WC_ENTRYFIELD = 0xFFFF0006;
inline constexpr ULONG WC_CONTAINER = 0xFFFF0025;

// One window of a dialog template. Positions and sizes are dialog units, the origin
// at the lower left of the parent, y growing upwards.
struct DLGTITEM {
    ULONG windowClass; // WC_
    ULONG id;
    PCSZ text; // code page 866; nullptr for none
    LONG x, y, cx, cy;
    ULONG style;      // WS_ and the class's own style bits
    ULONG frameFlags; // FCF_, the frame item only
    PCSZ font;        // PP_FONTNAMESIZE as "size.face", nullptr to inherit
};

// items[0] is the dialog's frame; the controls follow in template (tab) order.
struct DLGTEMPLATE {
    ULONG id;
    const DLGTITEM* items;
    ULONG itemCount;
};

// One item of a menu template; a pull-down names its own items.
struct MENUTITEM {
    ULONG id;         // MID_NONE for a separator
    ULONG style;      // MIS_
    USHORT attribute; // MIA_, the initial state
    PCSZ text;        // code page 866, a tilde before the mnemonic
    const MENUTITEM* submenu;
    ULONG submenuCount;
};

struct MENUTEMPLATE {
    ULONG id;
    const MENUTITEM* items;
    ULONG itemCount;
};

// A 16-colour pointer with a transparency mask. Each row is cx characters: a hex
// digit '0'..'f' picks a palette colour, '.' is transparent. Row 0 is the top row.
struct POINTERTEMPLATE {
    ULONG id;
    ULONG cx, cy;
    ULONG xHotspot, yHotspot; // from the lower left
    const uint32_t* palette;  // 16 entries, 0xRRGGBB
    const char* const* rows;
};

struct PMRESOURCES {
    const DLGTEMPLATE* dialogs;
    ULONG dialogCount;
    const MENUTEMPLATE* menus;
    ULONG menuCount;
    const POINTERTEMPLATE* pointers;
    ULONG pointerCount;
};

extern const PMRESOURCES pmProgramResources;
