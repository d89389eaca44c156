// Dialogs: templates to windows, dialog units, fonts, the modal loop and the default
// dialog procedure.
#include "platform/pm_internal.h"

#include <QFontDatabase>

#include <cstdlib>
#include <cstring>

namespace {

// The face that stands in for a named face that is not installed.
constexpr const char* kFallbackFace = "DejaVu Sans";
// The dialog font of a template that names none.
constexpr int kDefaultPointSize = 9;

} // namespace

namespace pmint {

QFont FontFromPresParam(const char* fontNameSize) {
    QFont font(kFallbackFace, kDefaultPointSize);
    if (fontNameSize == nullptr) {
        return font;
    }
    char* end = nullptr;
    long size = std::strtol(fontNameSize, &end, 10);
    if (end == fontNameSize || *end != '.' || size <= 0) {
        return font;
    }
    QString face = QString::fromLatin1(end + 1);
    if (!face.isEmpty() && QFontDatabase::hasFamily(face)) {
        font.setFamily(face);
    }
    font.setPointSize(static_cast<int>(size));
    return font;
}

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
            return &pmProgramResources.pointers[i];
        }
    }
    return nullptr;
}

} // namespace pmint
