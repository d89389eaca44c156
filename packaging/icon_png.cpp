// icon_png SIZE FILE: the program's icon (pointer 1 of its resources) as a SIZE by
// SIZE PNG, for the desktop's icon theme. Sizes other than the pointer's own are
// scaled smoothly; a larger one is first blown up by whole pixels, so that its edges
// stay as sharp as the pointer's.
#include "platform/pm/resources.h"
#include "resources/ids.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxSize = 1024;
constexpr QRgb kOpaque = 0xFF000000u;

// The pointer's pixels as resources.h lays them out: a hex digit picks a palette
// colour, anything else is clear.
QImage PointerImage(const POINTERTEMPLATE& pointer) {
    QImage image(static_cast<int>(pointer.cx), static_cast<int>(pointer.cy), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (ULONG y = 0; y < pointer.cy; ++y) {
        const char* row = pointer.rows[y];
        for (ULONG x = 0; x < pointer.cx && row[x] != '\0'; ++x) {
            const char c = row[x];
            int index = -1;
            if (c >= '0' && c <= '9') {
                index = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                index = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                index = c - 'A' + 10;
            }
            if (index >= 0) {
                image.setPixel(static_cast<int>(x), static_cast<int>(y),
                               kOpaque | pointer.palette[index]);
            }
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long size = argc == 3 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc != 3 || *end != '\0' || size < 1 || size > kMaxSize) {
        std::fprintf(stderr, "usage: icon_png SIZE FILE (SIZE 1 to %d)\n", kMaxSize);
        return EXIT_FAILURE;
    }
    const POINTERTEMPLATE* pointer = nullptr;
    for (ULONG i = 0; i < pmProgramResources.pointerCount; ++i) {
        if (pmProgramResources.pointers[i].id == IDP_ICON) {
            pointer = &pmProgramResources.pointers[i];
        }
    }
    if (pointer == nullptr || pointer->cx == 0 || pointer->cy == 0) {
        std::fprintf(stderr, "icon_png: the resources have no pointer %u\n", IDP_ICON);
        return EXIT_FAILURE;
    }
    QImage image = PointerImage(*pointer);
    const int side = static_cast<int>(size);
    if (side > image.width()) {
        const int factor = (side + image.width() - 1) / image.width();
        image = image.scaled(image.width() * factor, image.height() * factor, Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
    }
    if (side != image.width()) {
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "icon_png: cannot write %s\n", argv[2]);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
