// Pointers: WinLoadPointer turns a pointer template into a picture kept for the life
// of the process, and hands out a handle to it.
#include "platform/pm/internal.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <mutex>
#include <vector>

namespace {

// Pointer handles are small numbers in a range of their own, so that a window handle
// or a stray integer is never mistaken for one.
constexpr HPOINTER kFirstPointerHandle = 0x50000;
constexpr QRgb kOpaque = 0xFF000000u;
constexpr int kPaletteSize = 16;

struct LoadedPointer {
    HMODULE hmod;
    ULONG id;
    QIcon icon;
};

std::mutex pointerLock;
std::vector<LoadedPointer> loadedPointers; // index = handle - kFirstPointerHandle

int POINTER_PaletteIndex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1; // '.', or anything else: clear
}

// POINTER_ToImage: palette colours where the template has a digit, clear elsewhere.
QImage POINTER_ToImage(const POINTERTEMPLATE& pt) {
    QImage image(static_cast<int>(pt.cx), static_cast<int>(pt.cy), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (ULONG y = 0; y < pt.cy; ++y) {
        const char* row = pt.rows[y];
        for (ULONG x = 0; x < pt.cx && row[x] != '\0'; ++x) {
            const int index = POINTER_PaletteIndex(row[x]);
            if (index >= 0 && index < kPaletteSize) {
                image.setPixel(static_cast<int>(x), static_cast<int>(y),
                               kOpaque | pt.palette[index]);
            }
        }
    }
    return image;
}

} // namespace

// One picture per template: loading the same pointer again gives the same handle.
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idPointer) {
    (void)hwndDesktop;
    const POINTERTEMPLATE* pt = pmint::FindPointerTemplate(hmod, idPointer);
    if (pt == nullptr || pt->rows == nullptr || pt->palette == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(pointerLock);
    for (size_t i = 0; i < loadedPointers.size(); ++i) {
        if (loadedPointers[i].hmod == hmod && loadedPointers[i].id == idPointer) {
            return kFirstPointerHandle + i;
        }
    }
    const QImage image = POINTER_ToImage(*pt);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image));
    loadedPointers.push_back({hmod, idPointer, icon});
    return kFirstPointerHandle + loadedPointers.size() - 1;
}

namespace pmint {

QIcon IconFromPointer(HPOINTER hptr) {
    std::lock_guard<std::mutex> guard(pointerLock);
    if (hptr < kFirstPointerHandle || hptr - kFirstPointerHandle >= loadedPointers.size()) {
        return QIcon();
    }
    return loadedPointers[hptr - kFirstPointerHandle].icon;
}

} // namespace pmint
