// The program's own resources (module 0) looked up by id.
#include "platform/pm/internal.h"

namespace pmint {

// Each lookup walks its own constant table from the front, so the first of any duplicate ids wins,
// and nullptr means no match.
const DLGTEMPLATE* FindDialogTemplate(HMODULE hmod, ULONG id) {
    if (hmod != 0) {
        return nullptr;
    }
    for (ULONG i = 0; i < pmProgramResources.dialogCount; ++i) {
        if (pmProgramResources.dialogs[i].id == id) {
            return &pmProgramResources.dialogs[i];
        }
    }
    return nullptr;
}

const MENUTEMPLATE* FindMenuTemplate(HMODULE hmod, ULONG id) {
    if (hmod != 0) {
        return nullptr;
    }
    // A menuCount of zero skips the loop, so menus is never dereferenced and may then be null.
    for (ULONG i = 0; i < pmProgramResources.menuCount; ++i) {
        if (pmProgramResources.menus[i].id == id) {
            return &pmProgramResources.menus[i];
        }
    }
    return nullptr;
}

const POINTERTEMPLATE* FindPointerTemplate(HMODULE hmod, ULONG id) {
    if (hmod != 0) {
        return nullptr;
    }
    for (ULONG i = 0; i < pmProgramResources.pointerCount; ++i) {
        if (pmProgramResources.pointers[i].id == id) {
            // Points into the constant table itself, not at a copy, so the caller must not free
            // it.
            return &pmProgramResources.pointers[i];
        }
    }
    return nullptr;
}

} // namespace pmint
