// Pointer 1, the program icon: a table of address entries, one of them selected, and a
// computer in front of it, both on one network cable. One character a pixel: a palette
// index, or '.' where the icon is clear.
#include "platform/pm/resources.h"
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
// clang-format off
constexpr const char* kRows[kIconSize] = {
    "................................",
    ".000000000000000000000..........",
    ".011111111111111111110..........",
    ".01fffff11fffffffff110..........",
    ".01fffff11fffffffff110..........",
    ".011111111111111111110..........",
    ".0ffffff7ffffffffffff0..........",
    ".0f8888f7f888888888ff0..........",
    ".0ffffff7ffffffffffff0..........",
    ".077777777777777777770..........",
    ".033333333333333333330..........",
    ".03ffff333fffffffff330..........",
    ".033333333333333333330..........",
    ".077777777777777777770..........",
    ".0ffffff7fffff00000000000000000.",
    ".0f8888f7f88880bbbbbbbbbbbbbbb0.",
    ".0ffffff7fffff0bbbbbbbbbbbbbbb0.",
    ".077777777777709999999999999990.",
    ".0f8888f7f888809999999999999990.",
    ".0ffffff7fffff09999999999999990.",
    ".000000000000009999999999999990.",
    ".....2a.......09999999999999990.",
    ".....2a.......09999999999999990.",
    ".....2a.......09999999999999990.",
    ".....2a.......09999999999999990.",
    ".....2a.......00000000000000000.",
    ".....2a.............8888........",
    ".....2a..........8888888888.....",
    ".....2a..........0000000000.....",
    "....eeee............eeee........",
    "..22eeee222222222222eeee222222..",
    "..aa6666aaaaaaaaaaaa6666aaaaaa..",
};
// clang-format on

} // namespace

extern const POINTERTEMPLATE programIconTemplate;
const POINTERTEMPLATE programIconTemplate = {IDP_ICON, kIconSize, kIconSize, kHotspot,
                                             kHotspot, kPalette,  kRows};
