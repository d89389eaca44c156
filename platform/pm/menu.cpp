// Menus: action bars on QMenuBar, pull-downs and pop-ups on QMenu.
//
// Every menu and pull-down is a registered window of kind Menu, so that WM_INITMENU
// can name it and MM_SETITEMATTR / MM_QUERYITEMATTR can be sent to it. A template
// whose top level opens pull-downs, loaded for a frame, becomes that frame's action
// bar (id FID_MENU, a child of the frame); any other menu is a pop-up, a top-level
// QMenu whose parent is the desktop, so that it never hides the frame's action bar
// from WinWindowFromID. Desktop coordinates, in which WinPopupMenu places a pop-up and
// WinQueryPointerPos gives the mouse, are here too.
#include "platform/pm/internal.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QTimer>

#include <vector>

namespace pmint {
namespace {

// One item of a menu window: what its template said, and the action that shows it.
struct MenuItem {
    USHORT id;
    ULONG style;
    USHORT otherAttributes; // attribute bits that the action itself does not carry
    QAction* action;
    HWND submenu; // the pull-down's window, or 0
};

struct MenuWindow : Window {
    std::vector<MenuItem> items;
    bool isPopup = false;
    bool barEntered = false; // an action bar: one of its pull-downs is, or was just, open
};

constexpr USHORT kActionAttributes = MIA_DISABLED | MIA_CHECKED;

MenuWindow* MENU_Find(HWND hwnd) {
    return FindAs<MenuWindow>(hwnd);
}

// MENU_FindItem: the item in this menu, or, with includeSubmenus, in its pull-downs.
MenuItem* MENU_FindItem(HWND hwndMenu, USHORT id, bool includeSubmenus) {
    MenuWindow* menu = MENU_Find(hwndMenu);
    if (menu == nullptr) {
        return nullptr;
    }
    for (MenuItem& item : menu->items) {
        if (item.id == id) {
            return &item;
        }
    }
    if (!includeSubmenus) {
        return nullptr;
    }
    for (const MenuItem& item : menu->items) {
        if (item.submenu != 0) {
            if (MenuItem* found = MENU_FindItem(item.submenu, id, true)) {
                return found;
            }
        }
    }
    return nullptr;
}

USHORT MENU_QueryAttributes(const MenuItem& item) {
    USHORT attributes = item.otherAttributes;
    if (!item.action->isEnabled()) {
        attributes |= MIA_DISABLED;
    }
    if (item.action->isChecked()) {
        attributes |= MIA_CHECKED;
    }
    return attributes;
}

// A check named, set or cleared, makes the item a check item for good, so that a
// screen reader reads it as one whether or not it is checked.
void MENU_SetAttributes(MenuItem& item, USHORT mask, USHORT value) {
    if ((mask & MIA_DISABLED) != 0) {
        item.action->setEnabled((value & MIA_DISABLED) == 0);
    }
    if ((mask & MIA_CHECKED) != 0) {
        item.action->setCheckable(true);
        item.action->setChecked((value & MIA_CHECKED) != 0);
    }
    const USHORT others = mask & static_cast<USHORT>(~kActionAttributes);
    item.otherAttributes = static_cast<USHORT>((item.otherAttributes & ~others) | (value & others));
}

MRESULT MENU_Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case MM_SETITEMATTR: {
        MenuItem* item = MENU_FindItem(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0);
        if (item == nullptr) {
            return FALSE;
        }
        MENU_SetAttributes(*item, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        return TRUE;
    }
    case MM_QUERYITEMATTR: {
        const MenuItem* item = MENU_FindItem(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0);
        if (item == nullptr) {
            return 0;
        }
        return MENU_QueryAttributes(*item) & SHORT1FROMMP(mp2);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// The owner is looked up when the message goes out: WinPopupMenu may name another.
HWND MENU_OwnerOf(HWND hwndMenu) {
    const MenuWindow* menu = MENU_Find(hwndMenu);
    return menu != nullptr ? menu->owner : NULLHANDLE;
}

void MENU_SendInitMenu(USHORT id, HWND hwndMenu) {
    WinSendMsg(MENU_OwnerOf(hwndMenu), WM_INITMENU, MPFROM2SHORT(id, 0), MPFROMHWND(hwndMenu));
}

QString MENU_ItemText(const MENUTITEM& item) {
    return item.text != nullptr ? MnemonicToQt(FromCp866(item.text)) : QString();
}

HWND MENU_Register(Kind kind, ULONG id, HWND parent, HWND owner, QWidget* widget, bool popup) {
    auto window = std::make_unique<MenuWindow>();
    window->kind = kind;
    window->id = id;
    window->parent = parent;
    window->owner = owner;
    window->proc = MENU_Proc;
    window->widget = widget;
    window->isPopup = popup;
    return Register(std::move(window));
}

void MENU_AddItems(HWND hwndMenu, QWidget* container, const MENUTITEM* items, ULONG count,
                   HWND hwndBar);

// MENU_AddPullDown: the pull-down of a MIS_SUBMENU item, a window of its own.
HWND MENU_AddPullDown(HWND hwndMenu, QWidget* container, const MENUTITEM& item, HWND hwndBar) {
    const HWND owner = MENU_OwnerOf(hwndMenu);
    auto* pullDown = new QMenu(container);
    pullDown->menuAction()->setText(MENU_ItemText(item));
    const HWND hwndPullDown = MENU_Register(Kind::Menu, item.id, hwndMenu, owner, pullDown, false);
    MENU_AddItems(hwndPullDown, pullDown, item.submenu, item.submenuCount, hwndBar);

    const auto id = static_cast<USHORT>(item.id);
    QObject::connect(pullDown, &QMenu::aboutToShow, [hwndPullDown, hwndBar, id] {
        // Entering an action bar first tells the owner about the bar itself.
        if (MenuWindow* bar = MENU_Find(hwndBar); bar != nullptr && !bar->barEntered) {
            bar->barEntered = true;
            MENU_SendInitMenu(static_cast<USHORT>(FID_MENU), hwndBar);
        }
        MENU_SendInitMenu(id, hwndPullDown);
    });
    if (hwndBar != 0) {
        // The bar is left when no pull-down of it is open once the closing has settled;
        // moving from one pull-down to the next opens the next one first.
        QObject::connect(pullDown, &QMenu::aboutToHide, [hwndBar] {
            QTimer::singleShot(0, [hwndBar] {
                MenuWindow* bar = MENU_Find(hwndBar);
                if (bar == nullptr) {
                    return;
                }
                for (QMenu* open : bar->widget->findChildren<QMenu*>()) {
                    if (open->isVisible()) {
                        return;
                    }
                }
                bar->barEntered = false;
            });
        });
    }
    return hwndPullDown;
}

// MENU_AddItems: the template's items into a QMenu or QMenuBar, in order.
void MENU_AddItems(HWND hwndMenu, QWidget* container, const MENUTITEM* items, ULONG count,
                   HWND hwndBar) {
    for (ULONG i = 0; i < count; ++i) {
        const MENUTITEM& item = items[i];
        MenuItem entry{static_cast<USHORT>(item.id), item.style, 0, nullptr, 0};
        if ((item.style & MIS_SEPARATOR) != 0) {
            entry.action = new QAction(container);
            entry.action->setSeparator(true);
        } else if ((item.style & MIS_SUBMENU) != 0 && item.submenu != nullptr) {
            entry.submenu = MENU_AddPullDown(hwndMenu, container, item, hwndBar);
            entry.action = qobject_cast<QMenu*>(Find(entry.submenu)->widget)->menuAction();
        } else {
            entry.action = new QAction(MENU_ItemText(item), container);
            const USHORT id = entry.id;
            QAction* action = entry.action;
            QObject::connect(action, &QAction::triggered, [hwndMenu, id, action](bool checked) {
                // The check is the owner's to change, on the command: Qt has toggled it.
                if (action->isCheckable()) {
                    const QSignalBlocker quiet(action);
                    action->setChecked(!checked);
                }
                WinPostMsg(MENU_OwnerOf(hwndMenu), WM_COMMAND, MPFROMSHORT(id),
                           MPFROM2SHORT(CMDSRC_MENU, FALSE));
            });
        }
        container->addAction(entry.action);
        // Only a template's check makes an item a check item from the start.
        USHORT mask = static_cast<USHORT>(~0u);
        if ((item.attribute & MIA_CHECKED) == 0) {
            mask = static_cast<USHORT>(mask & ~MIA_CHECKED);
        }
        MENU_SetAttributes(entry, mask, item.attribute);
        MENU_Find(hwndMenu)->items.push_back(entry);
    }
}

// An action bar, told apart from the other menu bars for a screen reader's sake.
class ActionBarWidget final : public QMenuBar {
    Q_OBJECT

  public:
    using QMenuBar::QMenuBar;
};

// The bar of an action bar's menu buttons. It opens with the mouse and with the
// mnemonics of its items but not with the Alt key alone, which belongs to the main
// bar: Qt would otherwise put both bars into keyboard mode at once.
class ButtonBarWidget final : public QMenuBar {
    Q_OBJECT

  public:
    using QMenuBar::QMenuBar;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            return false; // where QMenuBar notices a lone Alt
        }
        return QMenuBar::eventFilter(object, event);
    }
};

// The strip at the right end of an action bar that holds its menu buttons
// (MIS_BUTTONSEPARATOR items): a separator bar, then a bar of their own, which the
// cursor keys of the main bar and of its pull-downs never reach.
QMenuBar* MENU_ButtonBar(QMenuBar* bar) {
    if (auto* existing = bar->findChild<ButtonBarWidget*>()) {
        return existing;
    }
    auto* corner = new QWidget(bar);
    auto* layout = new QHBoxLayout(corner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* separator = new QFrame(corner);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addWidget(separator);
    auto* buttons = new ButtonBarWidget(corner);
    buttons->setNativeMenuBar(false);
    layout->addWidget(buttons);
    bar->setCornerWidget(corner, Qt::TopRightCorner);
    return buttons;
}

// A pop-up and its pull-downs report to the owner that WinPopupMenu names.
void MENU_SetOwner(HWND hwndMenu, HWND owner) {
    MenuWindow* menu = MENU_Find(hwndMenu);
    if (menu == nullptr) {
        return;
    }
    menu->owner = owner;
    for (const MenuItem& item : menu->items) {
        if (item.submenu != 0) {
            MENU_SetOwner(item.submenu, owner);
        }
    }
}

bool MENU_IsActionBarTemplate(const MENUTEMPLATE& menu) {
    for (ULONG i = 0; i < menu.itemCount; ++i) {
        if ((menu.items[i].style & MIS_SUBMENU) != 0) {
            return true;
        }
    }
    return false;
}

HWND MENU_LoadActionBar(Window& frame, const MENUTEMPLATE& menu) {
    // A frame has one action bar: a new one replaces the old.
    for (HWND child : Children(frame.hwnd)) {
        if (const Window* old = Find(child); old != nullptr && old->id == FID_MENU) {
            Destroy(child);
        }
    }
    auto* bar = new ActionBarWidget(frame.widget);
    bar->setNativeMenuBar(false);
    const HWND hwndBar = MENU_Register(Kind::Menu, FID_MENU, frame.hwnd, frame.hwnd, bar, false);

    // Ordinary entries first, then the menu buttons in their strip.
    for (ULONG i = 0; i < menu.itemCount; ++i) {
        const MENUTITEM& item = menu.items[i];
        QWidget* container = bar;
        if ((item.style & MIS_BUTTONSEPARATOR) != 0) {
            container = MENU_ButtonBar(bar);
        }
        MENU_AddItems(hwndBar, container, &item, 1, hwndBar);
    }
    return hwndBar;
}

HWND MENU_LoadPopup(HWND owner, const MENUTEMPLATE& menu) {
    auto* popup = new QMenu();
    const HWND hwndPopup = MENU_Register(Kind::Menu, FID_MENU, HWND_DESKTOP, owner, popup, true);
    MENU_AddItems(hwndPopup, popup, menu.items, menu.itemCount, 0);
    QObject::connect(popup, &QMenu::aboutToShow,
                     [hwndPopup] { MENU_SendInitMenu(FID_MENU, hwndPopup); });
    // The chosen item's command is posted while the menu hides; the menu goes after.
    QObject::connect(popup, &QMenu::aboutToHide, [hwndPopup] {
        QTimer::singleShot(0, [hwndPopup] {
            if (Find(hwndPopup) != nullptr) {
                Destroy(hwndPopup);
            }
        });
    });
    return hwndPopup;
}

} // namespace

std::vector<QMenuBar*> ActionBarParts(const QObject* object) {
    auto* bar = const_cast<ActionBarWidget*>(qobject_cast<const ActionBarWidget*>(object));
    if (bar == nullptr) {
        return {};
    }
    std::vector<QMenuBar*> parts = {bar};
    if (auto* buttons = bar->findChild<ButtonBarWidget*>()) {
        parts.push_back(buttons);
    }
    return parts;
}

QMenuBar* ActionBarOfEntry(const QAction* action) {
    for (QObject* shown : action->associatedObjects()) {
        if (qobject_cast<ButtonBarWidget*>(shown) != nullptr) {
            // a menu button: its bar sits in a strip inside the action bar
            shown = shown->parent() != nullptr ? shown->parent()->parent() : nullptr;
        }
        if (auto* bar = qobject_cast<ActionBarWidget*>(shown)) {
            return bar;
        }
    }
    return nullptr;
}

} // namespace pmint

HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu) {
    const MENUTEMPLATE* menu = pmint::FindMenuTemplate(hmod, idMenu);
    if (menu == nullptr) {
        return NULLHANDLE;
    }
    pmint::Window* frame = pmint::Find(hwndFrame);
    if (frame != nullptr && frame->kind == pmint::Kind::Frame && frame->widget != nullptr &&
        pmint::MENU_IsActionBarTemplate(*menu)) {
        return pmint::MENU_LoadActionBar(*frame, *menu);
    }
    return pmint::MENU_LoadPopup(hwndFrame, *menu);
}

// Shows a pop-up with its top left corner at (x, y) and returns at once; the menu
// works with the mouse and the keyboard whatever fs says, and Qt keeps it on the
// screen. Its command reaches the owner after it has closed.
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem,
                  ULONG fs) {
    (void)hwndParent;
    pmint::MenuWindow* menu = pmint::MENU_Find(hwndMenu);
    if (menu == nullptr || !menu->isPopup) {
        return FALSE;
    }
    if (pmint::Find(hwndOwner) != nullptr) {
        pmint::MENU_SetOwner(hwndMenu, hwndOwner);
    }
    auto* popup = qobject_cast<QMenu*>(menu->widget);
    QAction* atItem = nullptr;
    if ((fs & PU_POSITIONONITEM) != 0 && idItem != 0) {
        if (const pmint::MenuItem* item =
                pmint::MENU_FindItem(hwndMenu, static_cast<USHORT>(idItem), false)) {
            atItem = item->action;
        }
    }
    popup->popup(pmint::DesktopToGlobal({x, y}), atItem);
    return TRUE;
}

BOOL WinQueryPointerPos(HWND hwndDesktop, POINTL* pptl) {
    (void)hwndDesktop;
    if (pptl == nullptr) {
        return FALSE;
    }
    *pptl = pmint::GlobalToDesktop(QCursor::pos());
    return TRUE;
}

// The bars' meta-objects: look-ups by class need them.
#include "menu.moc"
