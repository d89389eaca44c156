// Pointer 1, the program icon: a table of address entries beside a networked
// computer. One character a pixel: a palette index, or '.' where the icon is clear.
#include "platform/pm_resources.h"
#include "resources/ids.h"

namespace {

constexpr ULONG kIconSize = 32;
constexpr ULONG kHotspot = 16;

// The usual sixteen colours, 0xRRGGBB.
constexpr uint32_t kPalette[16] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xc0c0c0,
    0x808080, 0x0000ff, 0x00ff00, 0x00ffff, 0xff0000, 0xff00ff, 0xffff00, 0xffffff,
};

// Row 0 is the top row.
constexpr const char* kRows[kIconSize] = {
    "................................", ".00000000000000000000000........",
    ".01111111111111111111110........", ".01ffffff111bbbbbbbb1110........",
    ".01ffffff111bbbbbbbb1110........", ".01111111111111111111110........",
    ".0ffffffff7ffffffffffff0........", ".0f888888f7f888888888ff0........",
    ".0ffffffff7ffffffffffff0........", ".07777777777777777777770........",
    ".03333333333333333333330........", ".03ffffff333fffffffff330........",
    ".03333333333333333333330........", ".07777777777777777777770........",
    ".0ffffffff7ffffffffffff0........", ".0f888888f7f888888888ff0........",
    ".0ffffffff7ffffff00000000000000.", ".07777777777777770bbbbbbbbbbbb0.",
    ".0ffffffff7ffffff0bbbbbbbbbbbb0.", ".0f888888f7f8888809999999999990.",
    ".0ffffffff7ffffff09999999999990.", ".000000000000000009999999999990.",
    "........2a.......09999999999990.", "......0eeee0.....09999999999990.",
    "......0eeee0.....09999999999990.", "......000000.....00000000000000.",
    "........2a............8888......", "........2a............8888......",
    "........2a.........8888888888...", "........2a.........0000000000...",
    "........2aaaaaaaaaaaaaa2........", "........2222222222222222........",
};

} // namespace

extern const POINTERTEMPLATE programIcon;
const POINTERTEMPLATE programIcon = {IDP_ICON, kIconSize, kIconSize, kHotspot,
                                     kHotspot, kPalette,  kRows};
