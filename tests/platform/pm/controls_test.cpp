// The simple controls in the entry dialog and the About box: text limits and auto-tab
// by simulated typing, check boxes, texts in and out in code page 866, alignment,
// names for screen readers, owner notifications; and the text conversions themselves.
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "tests/support/dialog_harness.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

using dlgtest::Widget;

// Whether iconv's code page 866 module (glibc's IBM866.so) is loaded into this process.
bool Cp866ModuleLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/gconv/") != std::string::npos && line.find("866") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// First in this file: the About box's Russian line would load the module.
TEST(Cp866, AsciiTextsLoadNoConversionModule) {
    if (Cp866ModuleLoaded()) {
        GTEST_SKIP() << "iconv's code page 866 module was loaded before this test";
    }
    std::string everyAscii;
    for (int c = 1; c < 0x80; ++c) {
        everyAscii += static_cast<char>(c);
    }
    EXPECT_EQ(pmint::FromCp866(everyAscii.c_str()), QString::fromLatin1(everyAscii.c_str()));
    EXPECT_EQ(pmint::ToCp866(QString::fromLatin1(everyAscii.c_str())), everyAscii);
    EXPECT_FALSE(Cp866ModuleLoaded());
    // The first letter that is not ASCII goes through iconv, wherever it stands.
    EXPECT_EQ(pmint::FromCp866("ARP \xaa\xed\xe8"), QString::fromUtf8("ARP кэш"));
    EXPECT_TRUE(Cp866ModuleLoaded());
}

// Sets the entry dialog's text limits as the program does.
MRESULT LimitedEntryProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        WinSendDlgItemMsg(hwnd, IDE_IPADDRESS, EM_SETTEXTLIMIT, MPFROMSHORT(15), 0);
        for (ULONG id : {IDE_MAC1, IDE_MAC2, IDE_MAC3}) {
            WinSendDlgItemMsg(hwnd, id, EM_SETTEXTLIMIT, MPFROMSHORT(4), 0);
        }
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Runs template id (under the limits' procedure, or the default one) with body as its one
// step, then ends it with DID_OK.
void RunDialog(ULONG id, const char* name, const std::function<void(HWND)>& body,
               bool limits = true) {
    dlgtest::RunDialog({limits ? LimitedEntryProc : WinDefDlgProc, id}, dlgtest::EndsWith(DID_OK),
                       {{name, body}, dlgtest::Dismiss(DID_OK)});
}

std::string DlgText(HWND dlg, ULONG id, LONG size = 64) {
    std::string buffer(static_cast<size_t>(size) + 8, '#');
    ULONG n = WinQueryDlgItemText(dlg, id, size, buffer.data());
    EXPECT_EQ(buffer[n], '\0');
    return buffer.substr(0, n);
}

struct TypingCase {
    const char* name;
    ULONG field;
    const char* typed;
    const char* kept;
    ULONG focusAfter;
    bool limits = true;
};

// Keys go to the field itself, so that a character typed after the focus has moved on
// still shows whether the field refused it.
TEST(EntryFields, TextLimitsAndAutoTab) {
    const TypingCase cases[] = {
        {"4th character in 204 moves on", IDE_MAC1, "00a0", "00a0", IDE_MAC2},
        {"5th character in 204 refused", IDE_MAC1, "00a0f", "00a0", IDE_MAC2},
        {"206 moves on to 208", IDE_MAC2, "c914", "c914", IDE_MAC3},
        {"4th in 208 stays", IDE_MAC3, "c829", "c829", IDE_MAC3},
        {"5th in 208 refused", IDE_MAC3, "c8291", "c829", IDE_MAC3},
        {"3 characters stay", IDE_MAC1, "00a", "00a", IDE_MAC1},
        {"16th in 202 refused", IDE_IPADDRESS, "192.168.100.2001", "192.168.100.200", IDE_MAC1},
        {"default limit 32", IDE_IPADDRESS, "0123456789abcdef0123456789abcdefXYZ",
         "0123456789abcdef0123456789abcdef", IDE_MAC1, false},
    };
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunDialog(
            IDD_ENTRY, "type into the field",
            [&c](HWND d) {
                WinSetFocus(HWND_DESKTOP, WinWindowFromID(d, c.field));
                ASSERT_EQ(dlgtest::FocusedId(), c.field);
                QTest::keyClicks(Widget(d, c.field), QString::fromLatin1(c.typed));
                EXPECT_EQ(DlgText(d, c.field), c.kept);
                EXPECT_EQ(WinQueryDlgItemTextLength(d, c.field),
                          static_cast<LONG>(std::strlen(c.kept)));
                EXPECT_EQ(dlgtest::FocusedId(), c.focusAfter);
            },
            c.limits);
    }
}

// Text set by the program fills a field without moving the focus; reading it back
// gives at most size - 1 characters and a terminator.
TEST(EntryFields, SetAndQueryText) {
    RunDialog(IDD_ENTRY, "set and read texts", [](HWND d) {
        ASSERT_EQ(dlgtest::FocusedId(), IDE_IPADDRESS);
        ASSERT_TRUE(WinSetDlgItemText(d, IDE_MAC1, "00a0"));
        EXPECT_EQ(dlgtest::FocusedId(), IDE_IPADDRESS);
        ASSERT_TRUE(WinSetDlgItemText(d, IDE_IPADDRESS, "10.0.0.1"));
        EXPECT_EQ(WinQueryDlgItemTextLength(d, IDE_IPADDRESS), 8);
        EXPECT_EQ(DlgText(d, IDE_IPADDRESS, 16), "10.0.0.1");
        EXPECT_EQ(DlgText(d, IDE_IPADDRESS, 9), "10.0.0.1");
        EXPECT_EQ(DlgText(d, IDE_IPADDRESS, 8), "10.0.0.");
        EXPECT_EQ(DlgText(d, IDE_IPADDRESS, 1), "");
        EXPECT_EQ(DlgText(d, IDE_MAC1, 5), "00a0");
        WinSetDlgItemText(d, IDE_MAC2, "");
        EXPECT_EQ(WinQueryDlgItemTextLength(d, IDE_MAC2), 0);
        EXPECT_EQ(DlgText(d, IDE_MAC2, 5), "");
        // Unknown items read as empty.
        EXPECT_EQ(WinQueryDlgItemTextLength(d, 999), 0);
        EXPECT_EQ(DlgText(d, 999, 5), "");
        EXPECT_FALSE(WinSetDlgItemText(d, 999, "x"));
        // The title.
        WinSetWindowText(d, "Change ARP entry");
        EXPECT_EQ(pmint::Find(d)->widget->windowTitle(), QStringLiteral("Change ARP entry"));
        EXPECT_EQ(WinQueryWindowTextLength(d), 16);
    });
}

TEST(CheckBoxes, SetQueryAndToggle) {
    RunDialog(IDD_ENTRY, "check and toggle", [](HWND d) {
        EXPECT_EQ(WinSendDlgItemMsg(d, IDC_PERMANENT, BM_QUERYCHECK, 0, 0), MRESULT{0});
        WinSendDlgItemMsg(d, IDC_PERMANENT, BM_SETCHECK, MPFROMSHORT(1), 0);
        EXPECT_EQ(WinSendDlgItemMsg(d, IDC_PERMANENT, BM_QUERYCHECK, 0, 0), MRESULT{1});
        EXPECT_EQ(WinSendDlgItemMsg(d, IDC_PUBLIC, BM_QUERYCHECK, 0, 0), MRESULT{0});
        WinSendDlgItemMsg(d, IDC_PERMANENT, BM_SETCHECK, MPFROMSHORT(0), 0);
        EXPECT_EQ(WinSendDlgItemMsg(d, IDC_PERMANENT, BM_QUERYCHECK, 0, 0), MRESULT{0});
        // The user toggles an auto check box with the mouse and with the space bar.
        QTest::mouseClick(Widget(d, IDC_PUBLIC), Qt::LeftButton);
        EXPECT_EQ(WinSendDlgItemMsg(d, IDC_PUBLIC, BM_QUERYCHECK, 0, 0), MRESULT{1});
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(d, IDC_PUBLIC));
        QTest::keyClick(Widget(d, IDC_PUBLIC), Qt::Key_Space);
        EXPECT_EQ(WinSendDlgItemMsg(d, IDC_PUBLIC, BM_QUERYCHECK, 0, 0), MRESULT{0});
    });
}

QString AccessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface == nullptr ? QString() : iface->text(QAccessible::Name);
}

TEST(Accessibility, EveryControlHasAName) {
    RunDialog(IDD_ENTRY, "read the names", [](HWND d) {
        const struct {
            ULONG id;
            const char* name;
        } names[] = {
            {IDT_IPADDRESS, "IP address"},
            {IDE_IPADDRESS, "IP address"},
            {IDE_MAC1, "MAC address, group 1"},
            {IDE_MAC2, "MAC address, group 2"},
            {IDE_MAC3, "MAC address, group 3"},
            {IDC_PERMANENT, "Permanent"},
            {IDC_PUBLIC, "Public"},
            {DID_OK, "Ok"},
            {DID_CANCEL, "Cancel"},
        };
        for (const auto& n : names) {
            EXPECT_EQ(AccessibleName(Widget(d, n.id)), QString::fromLatin1(n.name)) << n.id;
        }
    });
}

// The About box's texts: decoded from code page 866, aligned as drawn, and read back
// in code page 866.
TEST(StaticTexts, AboutBox) {
    RunDialog(IDD_ABOUT, "the About box's texts", [](HWND d) {
        auto* purpose = qobject_cast<QLabel*>(Widget(d, IDT_ABOUT_PURPOSE));
        ASSERT_NE(purpose, nullptr);
        EXPECT_EQ(purpose->text(), QStringLiteral("Программа работы с кэшем ARP"));
        EXPECT_EQ(AccessibleName(purpose), purpose->text());
        EXPECT_EQ(DlgText(d, IDT_ABOUT_PURPOSE), "\x8f\xe0\xae\xa3\xe0\xa0\xac\xac\xa0 "
                                                 "\xe0\xa0\xa1\xae\xe2\xeb \xe1 "
                                                 "\xaa\xed\xe8\xa5\xac ARP");
        EXPECT_EQ(WinQueryDlgItemTextLength(d, IDT_ABOUT_PURPOSE), 28);
        EXPECT_TRUE(purpose->alignment() & Qt::AlignHCenter);
        EXPECT_TRUE(qobject_cast<QLabel*>(Widget(d, IDT_ABOUT_CREDIT))->alignment() &
                    Qt::AlignLeft);
        // The button's mnemonic is Qt's, and its name has no mark.
        auto* ok = qobject_cast<QAbstractButton*>(Widget(d, DID_OK));
        EXPECT_EQ(ok->text(), QStringLiteral("&OK"));
        EXPECT_EQ(AccessibleName(ok), QStringLiteral("OK"));
        EXPECT_EQ(DlgText(d, DID_OK), "~OK");
    });
    RunDialog(IDD_ENTRY, "the entry dialog's texts", [](HWND d) {
        auto* label = qobject_cast<QLabel*>(Widget(d, IDT_IPADDRESS));
        EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        // A text set in code page 866 with a literal '&' shows as it is.
        WinSetDlgItemText(d, IDT_MACADDRESS, "\x8c\xa0\xaa & co");
        EXPECT_EQ(qobject_cast<QLabel*>(Widget(d, IDT_MACADDRESS))->text(),
                  QStringLiteral("Мак & co"));
    });
}

// Alt and the mnemonic letter of a static text move the focus to the control after it.
TEST(StaticTexts, MnemonicMovesTheFocusOn) {
    RunDialog(IDD_ENTRY, "Alt+M", [](HWND d) {
        WinSetDlgItemText(d, IDT_MACADDRESS, "~MAC address");
        EXPECT_EQ(qobject_cast<QLabel*>(Widget(d, IDT_MACADDRESS))->text(),
                  QStringLiteral("&MAC address"));
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(d, IDC_PUBLIC));
        QTest::keyClick(Widget(d, IDC_PUBLIC), Qt::Key_M, Qt::AltModifier);
        EXPECT_EQ(dlgtest::FocusedId(), IDE_MAC1);
        EXPECT_EQ(DlgText(d, IDT_MACADDRESS), "~MAC address");
    });
}

MRESULT NotifiedProc(HWND, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return msg == WM_CONTROL ? mp1 ^ mp2 : 0;
}

TEST(Controls, NotifyOwnerSendsControlIdAndCode) {
    RunDialog(IDD_ENTRY, "notify", [](HWND d) {
        pmint::Window* dialog = pmint::Find(d);
        PFNWP saved = dialog->proc;
        dialog->proc = NotifiedProc;
        const MRESULT r = pmint::NotifyOwner(*pmint::Find(WinWindowFromID(d, IDE_MAC1)), 7, 0x50);
        dialog->proc = saved;
        EXPECT_EQ(r, MPFROM2SHORT(IDE_MAC1, 7) ^ 0x50);
    });
}

TEST(Cp866, ConversionsBothWays) {
    const struct {
        const char* cp866;
        const char* utf8;
    } cases[] = {
        {"IP address", "IP address"},
        {"\x8f\xe0\xae\xa3\xe0\xa0\xac\xac\xa0", "Программа"},
        {"\xaa\xed\xe8\xa5\xac", "кэшем"},
        {"\xf0\xf1", "Ёё"},
        {"\xc9\xcd\xbb", "╔═╗"},
        {"", ""},
        // ASCII beside the code page's own letters, at either end.
        {"\x7f\x80", "\x7f\xd0\x90"},
        {"\xff~", "\xc2\xa0~"},
        {"Tom & \x8a\xae\xe2", "Tom & Кот"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pmint::FromCp866(c.cp866), QString::fromUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(pmint::ToCp866(QString::fromUtf8(c.utf8)), std::string(c.cp866)) << c.utf8;
    }
    EXPECT_EQ(pmint::FromCp866(nullptr), QString());
    EXPECT_EQ(pmint::FromCp866("ab\0cd", 5), QString::fromUtf8("ab\0cd", 5));
    // Characters that code page 866 lacks become '?', one each.
    EXPECT_EQ(pmint::ToCp866(QStringLiteral("a€b😀c")), "a?b?c");
}

TEST(Cp866, Mnemonics) {
    const struct {
        const char* in;
        const char* qt;
        const char* plain;
    } cases[] = {
        {"~Purge", "&Purge", "Purge"},
        {"E~xit", "E&xit", "Exit"},
        {"Tom & Jerry", "Tom && Jerry", "Tom & Jerry"},
        {"plain", "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pmint::MnemonicToQt(QString::fromLatin1(c.in)), QString::fromLatin1(c.qt));
        EXPECT_EQ(pmint::StripMnemonic(QString::fromLatin1(c.in)), QString::fromLatin1(c.plain));
    }
}

} // namespace
