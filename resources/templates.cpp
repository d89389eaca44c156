// The program's dialog and menu templates, drawn in dialog units with code page 866
// texts. The pointer lives in icon.cpp.
#include "platform/pm/resources.h"
#include "resources/ids.h"

// Describes the program's three dialogs and two menus as constant tables and publishes them, with
// the icon, as one resource object. Item arrays come first, since each later table points at the
// earlier ones and takes its length from CountOf. A dialog's array opens with its frame and goes
// on with the controls, while a menu item may point at a further array as its submenu. Nothing
// here runs or changes state: the window system reads everything through pmProgramResources.
extern const POINTERTEMPLATE programIconTemplate; // icon.cpp

namespace {

// ---- Dialog 100: the main window ----

constexpr ULONG kMainFrameStyle = WS_VISIBLE | FS_DLGBORDER;
constexpr ULONG kMainFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_TASKLIST;
// CCS_SINGLESEL allows one selected record at a time.
constexpr ULONG kContainerStyle = WS_VISIBLE | WS_GROUP | WS_TABSTOP | CCS_SINGLESEL;
// WS_DISABLED makes these buttons start greyed, so code must enable each one before it can be
// pressed. Exit has its own style without that bit and works from the start.
constexpr ULONG kActionButtonStyle = WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON;
constexpr ULONG kExitButtonStyle = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
static_assert(kMainFrameFlags == 0x813);

// Coordinates count from the lower left, with y growing upwards. The buttons fill y 5 to 20 and
// the list 25 to 140, which leaves the top 10 of the frame's 150 units for the action bar. Buttons
// step by 45 units, so the last ends at 240 + 30 = 270, matching the left margin of 15 in a width
// of 285.
constexpr DLGTITEM kMainItems[] = {
    {WC_FRAME, IDD_MAIN, "Tavnik 1.0", 50, 50, 285, 150, kMainFrameStyle, kMainFrameFlags,
     "9.WarpSans"},
    {WC_CONTAINER, IDC_CONTAINER, nullptr, 0, 25, 285, 115, kContainerStyle, 0, nullptr},
    {WC_BUTTON, IDB_PURGE, "~Purge", 15, 5, 30, 15, kActionButtonStyle, 0, nullptr},
    {WC_BUTTON, IDB_ADD, "~Add", 60, 5, 30, 15, kActionButtonStyle, 0, nullptr},
    {WC_BUTTON, IDB_DELETE, "~Delete", 105, 5, 30, 15, kActionButtonStyle, 0, nullptr},
    {WC_BUTTON, IDB_CHANGE, "~Change", 150, 5, 30, 15, kActionButtonStyle, 0, nullptr},
    {WC_BUTTON, IDB_REFRESH, "~Refresh", 195, 5, 30, 15, kActionButtonStyle, 0, nullptr},
    {WC_BUTTON, IDB_EXIT, "~Exit", 240, 5, 30, 15, kExitButtonStyle, 0, nullptr},
};

// ---- Dialog 200: the entry dialog ----

constexpr ULONG kEntryFrameStyle = WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;
constexpr ULONG kEntryFrameFlags = FCF_TITLEBAR;
constexpr ULONG kLabelStyle = WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER;
constexpr ULONG kAutoTabFieldStyle = WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOTAB;
constexpr ULONG kLastFieldStyle = WS_VISIBLE | WS_TABSTOP | ES_MARGIN;
constexpr ULONG kCheckBoxStyle = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr ULONG kPushButtonStyle = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// Enter anywhere in the dialog is OK, unless another button has the focus.
constexpr ULONG kDefaultButtonStyle = kPushButtonStyle | BS_DEFAULT;
static_assert(kEntryFrameStyle == 0x94000080);
static_assert(kEntryFrameFlags == 0x00000001);
static_assert(kLabelStyle == 0x80000401);
static_assert(kAutoTabFieldStyle == 0x80020018);
static_assert(kLastFieldStyle == 0x80020008);
static_assert(kCheckBoxStyle == 0x80020002);
static_assert(kPushButtonStyle == 0x80020000);
static_assert(kDefaultButtonStyle == 0x80020400);

// The title is empty here: each dialog procedure sets its own.
constexpr DLGTITEM kEntryItems[] = {
    {WC_FRAME, IDD_ENTRY, "", 50, 50, 125, 70, kEntryFrameStyle, kEntryFrameFlags, "9.WarpSans"},
    {WC_STATIC, IDT_IPADDRESS, "IP address", 5, 55, 40, 10, kLabelStyle, 0, nullptr},
    {WC_ENTRYFIELD, IDE_IPADDRESS, "", 50, 57, 70, 8, kAutoTabFieldStyle, 0, nullptr},
    {WC_STATIC, IDT_MACADDRESS, "MAC address", 5, 40, 40, 10, kLabelStyle, 0, nullptr},
    {WC_ENTRYFIELD, IDE_MAC1, "", 50, 42, 20, 8, kAutoTabFieldStyle, 0, nullptr},
    {WC_STATIC, IDT_DASH1, "-", 70, 40, 5, 10, kLabelStyle, 0, nullptr},
    {WC_ENTRYFIELD, IDE_MAC2, "", 75, 42, 20, 8, kAutoTabFieldStyle, 0, nullptr},
    {WC_STATIC, IDT_DASH2, "-", 95, 40, 5, 10, kLabelStyle, 0, nullptr},
    {WC_ENTRYFIELD, IDE_MAC3, "", 100, 42, 20, 8, kLastFieldStyle, 0, nullptr},
    {WC_BUTTON, IDC_PERMANENT, "Permanent", 5, 25, 40, 10, kCheckBoxStyle, 0, nullptr},
    {WC_BUTTON, IDC_PUBLIC, "Public", 65, 25, 40, 10, kCheckBoxStyle, 0, nullptr},
    {WC_BUTTON, DID_OK, "~Ok", 20, 5, 30, 15, kDefaultButtonStyle, 0, nullptr},
    {WC_BUTTON, DID_CANCEL, "~Cancel", 75, 5, 30, 15, kPushButtonStyle, 0, nullptr},
};

// ---- Dialog 1000: the About box ----

constexpr ULONG kAboutFrameStyle = WS_VISIBLE | FS_DLGBORDER;
constexpr ULONG kAboutOkStyle = WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON;
constexpr ULONG kCentredTextStyle = WS_VISIBLE | SS_TEXT | DT_CENTER | DT_TOP | DT_MNEMONIC;
constexpr ULONG kLeftTextStyle = WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP | DT_MNEMONIC;

// "Программа работы с кэшем ARP" (a program for working with the ARP cache).
constexpr char kPurposeCp866[] = "\x8f\xe0\xae\xa3\xe0\xa0\xac\xac\xa0 \xe0\xa0\xa1\xae\xe2\xeb"
                                 " \xe1 \xaa\xed\xe8\xa5\xac ARP";

constexpr DLGTITEM kAboutItems[] = {
    {WC_FRAME, IDD_ABOUT, nullptr, 15, 55, 190, 70, kAboutFrameStyle, 0, nullptr},
    {WC_BUTTON, DID_OK, "~OK", 5, 10, 40, 15, kAboutOkStyle, 0, nullptr},
    {WC_STATIC, IDT_ABOUT_NAME, "Tavnik 1.0", 40, 50, 80, 15, kCentredTextStyle, 0, "14.Helv"},
    {WC_STATIC, IDT_ABOUT_PURPOSE, kPurposeCp866, 5, 35, 180, 10, kCentredTextStyle, 0, "10.Helv"},
    {WC_STATIC, IDT_ABOUT_CREDIT, "Qt 6 and rtnetlink edition", 55, 20, 120, 10, kLeftTextStyle, 0,
     "10.Helvetica"},
    {WC_STATIC, IDT_ABOUT_CONTACT, "Manual: man tavnik", 55, 5, 80, 10, kLeftTextStyle, 0,
     "10.Helv"},
};

// Binding to an array reference lets the compiler deduce the length; a plain pointer is rejected
// instead of giving a wrong count.
template <class T, ULONG N>
constexpr ULONG CountOf(const T (&)[N]) {
    return N;
}

// Each count includes the frame item, so the main window has 8 items for its 7 controls.
constexpr DLGTEMPLATE kDialogs[] = {
    {IDD_MAIN, kMainItems, CountOf(kMainItems)},
    {IDD_ENTRY, kEntryItems, CountOf(kEntryItems)},
    {IDD_ABOUT, kAboutItems, CountOf(kAboutItems)},
};

// ---- Menu 102: the action bar; menu 103: the pop-up ----

constexpr ULONG kSubmenuStyle = MIS_TEXT | MIS_SUBMENU;
// MIS_BUTTONSEPARATOR sets Help apart from the other entries of the action bar.
constexpr ULONG kHelpStyle = MIS_BUTTONSEPARATOR | MIS_SUBMENU | MIS_TEXT;

constexpr MENUTITEM kEditItems[] = {
    {IDM_ADD, MIS_TEXT, MIA_DISABLED, "~Add", nullptr, 0},
    {IDM_DELETE, MIS_TEXT, MIA_DISABLED, "~Delete", nullptr, 0},
    {IDM_CHANGE, MIS_TEXT, MIA_DISABLED, "~Change", nullptr, 0},
    {MID_NONE, MIS_SEPARATOR, MIA_DISABLED, nullptr, nullptr, 0},
    {IDM_PURGE, MIS_TEXT, MIA_DISABLED, "~Purge", nullptr, 0},
    {MID_NONE, MIS_SEPARATOR, MIA_DISABLED, nullptr, nullptr, 0},
    // Checked while the list follows the kernel's table (the menu rule sets it).
    {IDM_FOLLOW, MIS_TEXT, 0, "~Follow changes", nullptr, 0},
};

constexpr MENUTITEM kHelpItems[] = {
    {IDM_ABOUT, MIS_TEXT, 0, "~About", nullptr, 0},
};

constexpr MENUTITEM kActionBarItems[] = {
    {IDM_EDIT, kSubmenuStyle, 0, "~Edit", kEditItems, CountOf(kEditItems)},
    {IDM_HELP, kHelpStyle, 0, "~Help", kHelpItems, CountOf(kHelpItems)},
};

constexpr MENUTITEM kPopupItems[] = {
    {IDP_ADD, MIS_TEXT, MIA_DISABLED, "~Add", nullptr, 0},
    {IDP_DELETE, MIS_TEXT, MIA_DISABLED, "~Delete", nullptr, 0},
    {IDP_CHANGE, MIS_TEXT, MIA_DISABLED, "~Change", nullptr, 0},
    {MID_NONE, MIS_SEPARATOR, MIA_DISABLED, nullptr, nullptr, 0},
    {IDP_PURGE, MIS_TEXT, MIA_DISABLED, "~Purge", nullptr, 0},
    {MID_NONE, MIS_SEPARATOR, MIA_DISABLED, nullptr, nullptr, 0},
    {IDP_FOLLOW, MIS_TEXT, 0, "~Follow changes", nullptr, 0},
};

constexpr MENUTEMPLATE kMenus[] = {
    {IDM_ACTIONBAR, kActionBarItems, CountOf(kActionBarItems)},
    {IDM_POPUP, kPopupItems, CountOf(kPopupItems)},
};

} // namespace

// A const object is private to its source file by default; extern makes this one linkable. The
// tables it points at can stay in the unnamed namespace because they last for the whole run. The
// final 1 counts the single pointer template.
extern const PMRESOURCES pmProgramResources = {
    kDialogs, CountOf(kDialogs), kMenus, CountOf(kMenus), &programIconTemplate, 1,
};
