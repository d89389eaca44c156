// Ids of the program's dialogs, controls, menus, menu items and pointer.
#pragma once

// Pointer 1: the program icon.
inline constexpr unsigned IDP_ICON = 1;

// Dialog 100: the main window.
inline constexpr unsigned IDD_MAIN = 100;
inline constexpr unsigned IDC_CONTAINER = 101;
inline constexpr unsigned IDB_PURGE = 111;
inline constexpr unsigned IDB_ADD = 112;
inline constexpr unsigned IDB_DELETE = 113;
inline constexpr unsigned IDB_CHANGE = 114;
inline constexpr unsigned IDB_REFRESH = 115;
inline constexpr unsigned IDB_EXIT = 116;

// Menu 102: the action bar.
inline constexpr unsigned IDM_ACTIONBAR = 102;
inline constexpr unsigned IDM_EDIT = 120;
inline constexpr unsigned IDM_PURGE = 121;
inline constexpr unsigned IDM_ADD = 122;
inline constexpr unsigned IDM_DELETE = 123;
inline constexpr unsigned IDM_CHANGE = 124;
inline constexpr unsigned IDM_FOLLOW = 125;
inline constexpr unsigned IDM_HELP = 130;
inline constexpr unsigned IDM_ABOUT = 131;

// Menu 103: the pop-up menu of the details view.
inline constexpr unsigned IDM_POPUP = 103;
inline constexpr unsigned IDP_PURGE = 141;
inline constexpr unsigned IDP_ADD = 142;
inline constexpr unsigned IDP_DELETE = 143;
inline constexpr unsigned IDP_CHANGE = 144;
inline constexpr unsigned IDP_FOLLOW = 145;

// Dialog 200: the entry dialog.
inline constexpr unsigned IDD_ENTRY = 200;
inline constexpr unsigned IDT_IPADDRESS = 201;
inline constexpr unsigned IDE_IPADDRESS = 202;
inline constexpr unsigned IDT_MACADDRESS = 203;
inline constexpr unsigned IDE_MAC1 = 204;
inline constexpr unsigned IDT_DASH1 = 205;
inline constexpr unsigned IDE_MAC2 = 206;
inline constexpr unsigned IDT_DASH2 = 207;
inline constexpr unsigned IDE_MAC3 = 208;
inline constexpr unsigned IDC_PERMANENT = 209;
inline constexpr unsigned IDC_PUBLIC = 210;

// Dialog 1000: the About box.
inline constexpr unsigned IDD_ABOUT = 1000;
inline constexpr unsigned IDT_ABOUT_NAME = 1001;
inline constexpr unsigned IDT_ABOUT_PURPOSE = 1002;
inline constexpr unsigned IDT_ABOUT_CREDIT = 1003;
inline constexpr unsigned IDT_ABOUT_CONTACT = 1004;
