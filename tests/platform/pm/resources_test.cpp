// The program's templates as they were drawn: every dialog item, both menus and the
// icon, against tables written out independently of resources/templates.cpp.
#include "platform/pm/internal.h"
#include "resources/ids.h"

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of a dialog table, compared field by field with the DLGTITEM at the same place in the
// template. Ids, styles and frame flags are written as plain numbers, so a changed constant in
// ids.h cannot change the expectation along with the template.
struct ExpectedItem {
    ULONG windowClass;
    ULONG id;
    const char16_t* text; // nullptr: the template has none
    LONG x, y, cx, cy;
    ULONG style;
    ULONG frameFlags;
    // Point size and face name in one text; nullptr where the item names no font of its own.
    const char* font;
};

// The rows stand in template order, since the test pairs them by index. The first is the frame
// itself, so its id repeats the dialog's.
struct ExpectedDialog {
    ULONG id;
    std::vector<ExpectedItem> items;
};

// Built at the first call and kept until the process ends, so the references the test's loops hold
// into it stay valid.
const std::vector<ExpectedDialog>& ExpectedDialogs() {
    static const std::vector<ExpectedDialog> dialogs = {
        {100,
         {
             {WC_FRAME, 100, u"Tavnik 1.0", 50, 50, 285, 150, 0x80000080, 0x813, "9.WarpSans"},
             {WC_CONTAINER, 101, nullptr, 0, 25, 285, 115, 0x80030004, 0, nullptr},
             {WC_BUTTON, 111, u"~Purge", 15, 5, 30, 15, 0xC0020000, 0, nullptr},
             {WC_BUTTON, 112, u"~Add", 60, 5, 30, 15, 0xC0020000, 0, nullptr},
             {WC_BUTTON, 113, u"~Delete", 105, 5, 30, 15, 0xC0020000, 0, nullptr},
             {WC_BUTTON, 114, u"~Change", 150, 5, 30, 15, 0xC0020000, 0, nullptr},
             {WC_BUTTON, 115, u"~Refresh", 195, 5, 30, 15, 0xC0020000, 0, nullptr},
             {WC_BUTTON, 116, u"~Exit", 240, 5, 30, 15, 0x80020000, 0, nullptr},
         }},
        {200,
         {
             {WC_FRAME, 200, u"", 50, 50, 125, 70, 0x94000080, 0x00000001, "9.WarpSans"},
             {WC_STATIC, 201, u"IP address", 5, 55, 40, 10, 0x80000401, 0, nullptr},
             {WC_ENTRYFIELD, 202, u"", 50, 57, 70, 8, 0x80020018, 0, nullptr},
             {WC_STATIC, 203, u"MAC address", 5, 40, 40, 10, 0x80000401, 0, nullptr},
             {WC_ENTRYFIELD, 204, u"", 50, 42, 20, 8, 0x80020018, 0, nullptr},
             {WC_STATIC, 205, u"-", 70, 40, 5, 10, 0x80000401, 0, nullptr},
             {WC_ENTRYFIELD, 206, u"", 75, 42, 20, 8, 0x80020018, 0, nullptr},
             {WC_STATIC, 207, u"-", 95, 40, 5, 10, 0x80000401, 0, nullptr},
             {WC_ENTRYFIELD, 208, u"", 100, 42, 20, 8, 0x80020008, 0, nullptr},
             {WC_BUTTON, 209, u"Permanent", 5, 25, 40, 10, 0x80020002, 0, nullptr},
             {WC_BUTTON, 210, u"Public", 65, 25, 40, 10, 0x80020002, 0, nullptr},
             {WC_BUTTON, 1, u"~Ok", 20, 5, 30, 15, 0x80020400, 0, nullptr},
             {WC_BUTTON, 2, u"~Cancel", 75, 5, 30, 15, 0x80020000, 0, nullptr},
         }},
        {1000,
         {
             {WC_FRAME, 1000, nullptr, 15, 55, 190, 70, 0x80000080, 0, nullptr},
             {WC_BUTTON, 1, u"~OK", 5, 10, 40, 15, 0x80030000, 0, nullptr},
             {WC_STATIC, 1001, u"Tavnik 1.0", 40, 50, 80, 15, 0x80002101, 0, "14.Helv"},
             {WC_STATIC, 1002, u"Программа работы с кэшем ARP", 5, 35, 180, 10, 0x80002101, 0,
              "10.Helv"},
             {WC_STATIC, 1003, u"Qt 6 and rtnetlink edition", 55, 20, 120, 10, 0x80002001, 0,
              "10.Helvetica"},
             {WC_STATIC, 1004, u"Manual: man tavnik", 55, 5, 80, 10, 0x80002001, 0, "10.Helv"},
         }},
    };
    return dialogs;
}

std::string FontOf(const char* font) {
    return font != nullptr ? font : "(none)";
}

TEST(Resources, DialogsAreAsDrawn) {
    // The loop below walks the expected table, so a dialog that only the program has would go
    // unseen without this count.
    ASSERT_EQ(pmProgramResources.dialogCount, ExpectedDialogs().size());
    for (const ExpectedDialog& expected : ExpectedDialogs()) {
        // Together with the item trace further down, this makes a failure name both the dialog and
        // the item, as in 200 and then 204.
        SCOPED_TRACE(expected.id);
        const DLGTEMPLATE* dialog = pmint::FindDialogTemplate(0, expected.id);
        ASSERT_NE(dialog, nullptr);
        // Has to stop the test on a mismatch: the loop indexes the template's items by the length
        // of the expected list.
        ASSERT_EQ(dialog->itemCount, expected.items.size());
        for (size_t i = 0; i < expected.items.size(); ++i) {
            const ExpectedItem& want = expected.items[i];
            const DLGTITEM& got = dialog->items[i];
            SCOPED_TRACE(want.id);
            EXPECT_EQ(got.windowClass, want.windowClass);
            EXPECT_EQ(got.id, want.id);
            // A missing text and an empty one are different things here: container 101 must have a
            // null pointer, while entry field 202 must point to an empty string.
            if (want.text == nullptr) {
                EXPECT_EQ(got.text, nullptr);
            } else {
                ASSERT_NE(got.text, nullptr);
                // The template holds bytes of code page 866 and the table UTF-16, so both are
                // brought to QString first. Item 1002, the Cyrillic line, is where the decoding
                // matters.
                EXPECT_EQ(pmint::FromCp866(got.text), QString::fromUtf16(want.text));
            }
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.cx, want.cx);
            EXPECT_EQ(got.cy, want.cy);
            // EXPECT_EQ prints the numbers in decimal; the found style is added in hex so it can
            // be held against the table as written.
            EXPECT_EQ(got.style, want.style) << std::hex << got.style;
            EXPECT_EQ(got.frameFlags, want.frameFlags);
            EXPECT_EQ(FontOf(got.font), FontOf(want.font));
        }
    }
}

// Looks at the stored bytes without going through FromCp866. The dialog test decodes before it
// compares, so a wrong byte and a matching error in the decoder could cancel out there.
TEST(Resources, RussianLineIsStoredInCodePage866) {
    const DLGTEMPLATE* about = pmint::FindDialogTemplate(0, IDD_ABOUT);
    ASSERT_NE(about, nullptr);
    const char* text = nullptr;
    // Searched by id, so the line may move within the template. If no item has the id, text stays
    // null and the assertion after the loop ends the test before a string is built from it.
    for (ULONG i = 0; i < about->itemCount; ++i) {
        if (about->items[i].id == IDT_ABOUT_PURPOSE) {
            text = about->items[i].text;
        }
    }
    ASSERT_NE(text, nullptr);
    // "Программа работы с кэшем ARP", one byte a letter.
    const char expected[] = "\x8f\xe0\xae\xa3\xe0\xa0\xac\xac\xa0\x20\xe0\xa0\xa1\xae\xe2\xeb"
                            "\x20\xe1\x20\xaa\xed\xe8\xa5\xac\x20\x41\x52\x50";
    EXPECT_EQ(std::string(text), std::string(expected));
    // 21 Cyrillic letters, 4 spaces and 3 Latin letters. Saved as UTF-8 the same line would take
    // 49 bytes, two for each Cyrillic letter.
    EXPECT_EQ(std::strlen(text), 28u);
}

// One menu entry, with its submenu nested in the same type. An empty submenu list means that the
// template must have none; a null text is what the separators carry.
struct ExpectedMenuItem {
    ULONG id;
    ULONG style;
    USHORT attribute;
    const char* text;
    std::vector<ExpectedMenuItem> submenu;
};

// Checks one level and calls itself for each submenu. A failed ASSERT returns from the current
// level only, so the caller goes on with its next entry. The traces of the outer levels are still
// active inside the call, so a fault in the Edit menu is reported under 120 and then, say, 122.
void ExpectMenuItems(const MENUTITEM* items, ULONG count,
                     const std::vector<ExpectedMenuItem>& expected) {
    // Guards the indexing below. It also catches a submenu that is missing altogether: a null
    // pointer with count 0 fails against the 7 expected entries before anything is read through
    // it.
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedMenuItem& want = expected[i];
        const MENUTITEM& got = items[i];
        SCOPED_TRACE(want.id);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.attribute, want.attribute);
        if (want.text == nullptr) {
            EXPECT_EQ(got.text, nullptr);
        } else {
            ASSERT_NE(got.text, nullptr);
            EXPECT_STREQ(got.text, want.text);
        }
        // Pointer and count must agree that there is no submenu; a leftover count beside a null
        // pointer is a failure too.
        if (want.submenu.empty()) {
            EXPECT_EQ(got.submenu, nullptr);
            EXPECT_EQ(got.submenuCount, 0u);
        } else {
            ExpectMenuItems(got.submenu, got.submenuCount, want.submenu);
        }
    }
}

TEST(Resources, MenusAreAsDrawn) {
    // Style bits are joined by or: entry 120 is text and submenu, 0x0011, and entry 130 adds
    // button, which makes 0x0211.
    constexpr ULONG text = 0x0001, separator = 0x0004, submenu = 0x0010, button = 0x0200;
    // Belongs in the attribute field, apart from the style bits. Separators carry it as well as
    // the commands that start out disabled.
    constexpr USHORT disabled = 0x4000;
    ASSERT_EQ(pmProgramResources.menuCount, 2u);

    const MENUTEMPLATE* bar = pmint::FindMenuTemplate(0, 102);
    ASSERT_NE(bar, nullptr);
    ExpectMenuItems(bar->items, bar->itemCount,
                    {
                        {120,
                         text | submenu,
                         0,
                         "~Edit",
                         {
                             {122, text, disabled, "~Add", {}},
                             {123, text, disabled, "~Delete", {}},
                             {124, text, disabled, "~Change", {}},
                             {0xFFFF, separator, disabled, nullptr, {}},
                             {121, text, disabled, "~Purge", {}},
                             {0xFFFF, separator, disabled, nullptr, {}},
                             {125, text, 0, "~Follow changes", {}},
                         }},
                        {130, text | submenu | button, 0, "~Help", {{131, text, 0, "~About", {}}}},
                    });

    // The same entries in the same order as the Edit submenu, with each command id 20 higher: 122
    // becomes 142, 125 becomes 145. The separators share 0xFFFF in both.
    const MENUTEMPLATE* popup = pmint::FindMenuTemplate(0, 103);
    ASSERT_NE(popup, nullptr);
    ExpectMenuItems(popup->items, popup->itemCount,
                    {
                        {142, text, disabled, "~Add", {}},
                        {143, text, disabled, "~Delete", {}},
                        {144, text, disabled, "~Change", {}},
                        {0xFFFF, separator, disabled, nullptr, {}},
                        {141, text, disabled, "~Purge", {}},
                        {0xFFFF, separator, disabled, nullptr, {}},
                        {145, text, 0, "~Follow changes", {}},
                    });
}

TEST(Resources, IconTemplateIsA16Colour32By32Picture) {
    ASSERT_EQ(pmProgramResources.pointerCount, 1u);
    const POINTERTEMPLATE* icon = pmint::FindPointerTemplate(0, IDP_ICON);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->cx, 32u);
    EXPECT_EQ(icon->cy, 32u);
    EXPECT_EQ(icon->xHotspot, 16u);
    EXPECT_EQ(icon->yHotspot, 16u);
    ASSERT_NE(icon->palette, nullptr);
    for (int i = 0; i < 16; ++i) {
        // Colours are 24-bit with nothing in the top byte. The loaded-pointer test masks the pixel
        // down to 24 bits before comparing, so an entry with higher bits set could not match
        // there.
        EXPECT_LE(icon->palette[i], 0xFFFFFFu) << i;
    }
    int clear = 0;
    int opaque = 0;
    for (ULONG y = 0; y < icon->cy; ++y) {
        const std::string row = icon->rows[y];
        // A row is a zero-terminated string, one character a pixel. A short one would let code
        // that reads 32 characters run past its end.
        ASSERT_EQ(row.size(), icon->cx) << "row " << y;
        for (char c : row) {
            // Sixteen lower-case hex digits select a palette entry and a dot leaves the pixel
            // clear. Capitals are refused, as the decoding in the next test counts letters from
            // 'a'.
            ASSERT_NE(std::string("0123456789abcdef.").find(c), std::string::npos)
                << "row " << y << ": '" << c << "'";
            (c == '.' ? clear : opaque)++;
        }
    }
    // A mask that leaves the corners clear and most of the square drawn.
    EXPECT_EQ(icon->rows[0][0], '.');
    EXPECT_EQ(icon->rows[31][31], '.');
    // More than 512 of the 1024 pixels must be drawn.
    EXPECT_GT(opaque, 32 * 32 / 2);
    EXPECT_GT(clear, 0);
}

TEST(Resources, LoadedPointerFollowsPaletteAndMask) {
    const HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, 0, IDP_ICON);
    ASSERT_NE(hptr, 0u);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, IDP_ICON), hptr); // one picture, never freed

    const QIcon icon = pmint::IconFromPointer(hptr);
    ASSERT_FALSE(icon.isNull());
    // ARGB32 keeps alpha apart from unmultiplied colour in 0xAARRGGBB order, which lets the low 24
    // bits be compared directly with a palette entry.
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    // Pixel x, y can be set against character x of row y only if the picture was not scaled.
    ASSERT_EQ(image.size(), QSize(32, 32));

    const POINTERTEMPLATE* pt = pmint::FindPointerTemplate(0, IDP_ICON);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const char c = pt->rows[y][x];
            const QRgb pixel = image.pixel(x, y);
            if (c == '.') {
                ASSERT_EQ(qAlpha(pixel), 0) << x << "," << y;
            } else {
                // '7' gives 7 and 'c' gives 12. The dot has to be dealt with before this: it sorts
                // below '0' and would give -2.
                const int index = c <= '9' ? c - '0' : c - 'a' + 10;
                ASSERT_EQ(qAlpha(pixel), 255) << x << "," << y;
                ASSERT_EQ(pixel & 0xFFFFFFu, pt->palette[index]) << x << "," << y;
            }
        }
    }
}

TEST(Resources, UnknownPointersGiveNothing) {
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, 999), 0u);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 7, IDP_ICON), 0u); // no such module
    EXPECT_TRUE(pmint::IconFromPointer(0).isNull());
    // A valid window handle is still not a pointer handle.
    EXPECT_TRUE(pmint::IconFromPointer(HWND_DESKTOP).isNull());
    const HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, 0, IDP_ICON);
    // The number after a real handle must not be rounded to it or taken for a second picture; the
    // program has just the one.
    EXPECT_TRUE(pmint::IconFromPointer(hptr + 1).isNull());
}

} // namespace
