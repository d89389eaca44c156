// The menu rule, the action bar, the pop-up menu and the About box, on a host dialog
// whose procedure does for WM_INITMENU what the main window does, with hevRefresh
// posted or reset by the test instead of a worker.
#include "ui/menus.h"

#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/dialog_harness.h"
#include "worker/refresh_worker.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace {

using dlgtest::EndsWith;
using namespace std::chrono_literals;

// What the host's procedure saw.
struct HostLog {
    std::vector<USHORT> initMenus;               // WM_INITMENU, the menu ids
    std::vector<std::pair<MPARAM, MPARAM>> sent; // MM_SETITEMATTR sent to the host itself
    std::vector<USHORT> commands;                // WM_COMMAND ids
};
HostLog host;

MRESULT HostDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITMENU:
        host.initMenus.push_back(SHORT1FROMMP(mp1));
        ApplyMenuRule(mp1, mp2);
        break;
    case MM_SETITEMATTR:
        host.sent.emplace_back(mp1, mp2);
        return TRUE;
    case WM_COMMAND:
        // Menu commands are recorded, not allowed to end the host.
        if (SHORT1FROMMP(mp1) != DID_OK && SHORT1FROMMP(mp1) != DID_CANCEL) {
            host.commands.push_back(SHORT1FROMMP(mp1));
            return 0;
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The host is a dialog of its own over the About box's template, which has no menu.
constexpr ULONG HOST_TEMPLATE = IDD_ABOUT;

// Runs the host with the script, then ends it with its OK.
void RunHost(const char* name, const std::function<void(HWND)>& steps) {
    dlgtest::RunDialog({HostDlgProc, HOST_TEMPLATE}, EndsWith(DID_OK),
                       {{name, steps}, dlgtest::Press(DID_OK)});
}

void SetPending(bool pending) {
    if (pending) {
        DosPostEventSem(hevRefresh);
    } else {
        ULONG count = 0;
        DosResetEventSem(hevRefresh, &count);
    }
}

bool ItemDisabled(HWND menu, USHORT id) {
    MRESULT r =
        WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED));
    return (r & MIA_DISABLED) != 0;
}

// Follow changes as a menu holds it: never disabled, and checked only while following,
// which these tests never start.
void ExpectFollowItemUncheckedAndEnabled(HWND menu, USHORT id) {
    EXPECT_EQ(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE),
                         MPFROMSHORT(MIA_DISABLED | MIA_CHECKED)),
              0u);
}

constexpr USHORT EDIT_ITEMS[] = {IDM_ADD, IDM_DELETE, IDM_CHANGE, IDM_PURGE};

// The four Edit items' disabled states, in menu order, as the bar holds them.
std::vector<bool> EditStates(HWND bar) {
    std::vector<bool> states;
    for (USHORT id : EDIT_ITEMS) {
        states.push_back(ItemDisabled(bar, id));
    }
    return states;
}

const std::vector<bool> ALL_DISABLED(4, true);
const std::vector<bool> ALL_ENABLED(4, false);

// The disabled states of the open pop-up's four ruled actions, as Qt shows them; the
// last item, Follow changes, is checked on its own.
std::vector<bool> PopupStates(QMenu* menu) {
    std::vector<bool> states;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            states.push_back(!action->isEnabled());
        }
    }
    if (!states.empty()) {
        states.pop_back();
    }
    return states;
}

// The pop-up's Follow changes as Qt shows it: a check item, enabled and unchecked.
void ExpectPopupFollowUncheckedAndEnabled(QMenu* menu) {
    ASSERT_FALSE(menu->actions().isEmpty());
    QAction* follow = menu->actions().last();
    EXPECT_EQ(follow->text(), "&Follow changes");
    EXPECT_TRUE(follow->isEnabled());
    EXPECT_TRUE(follow->isCheckable());
    EXPECT_FALSE(follow->isChecked());
}

class Menus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { DosCreateEventSem(nullptr, &hevRefresh, DC_SEM_SHARED, FALSE); }
    static void TearDownTestSuite() {
        DosCloseEventSem(hevRefresh);
        hevRefresh = 0;
    }
    void SetUp() override {
        host = {};
        SetPending(false);
        simstack::Reset();
    }
    // Menus and the About box never reach the stack themselves.
    void TearDown() override { EXPECT_EQ(simstack::CallCount(), 0u); }
};

// ---- The rule's messages, recorded by a host that stands in for the menu ----

struct RuleCase {
    const char* name;
    MPARAM mp1;
    bool pending;
    std::vector<std::pair<MPARAM, MPARAM>> sent;
};

class MenuRule : public Menus, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(MenuRule, SendsItsItemsInMenuOrderOrNothing) {
    const RuleCase& c = GetParam();
    SetPending(c.pending);
    RunHost("the rule", [&c](HWND hwnd) { ApplyMenuRule(c.mp1, MPFROMHWND(hwnd)); });
    EXPECT_EQ(host.sent, c.sent);
}

constexpr MPARAM DISABLE = 0x40004000;
constexpr MPARAM ENABLE = 0x4000;
constexpr MPARAM UNCHECK = 0x2000; // following is off

INSTANTIATE_TEST_SUITE_P(
    MenuIds, MenuRule,
    ::testing::Values(
        // Follow changes last, its check alone: never disabled, also during a refresh.
        RuleCase{"EditDuringRefresh",
                 120,
                 true,
                 {{0x1007A, DISABLE},
                  {0x1007B, DISABLE},
                  {0x1007C, DISABLE},
                  {0x10079, DISABLE},
                  {0x1007D, UNCHECK}}},
        RuleCase{"EditWhenIdle",
                 120,
                 false,
                 {{0x1007A, ENABLE},
                  {0x1007B, ENABLE},
                  {0x1007C, ENABLE},
                  {0x10079, ENABLE},
                  {0x1007D, UNCHECK}}},
        RuleCase{"PopupDuringRefresh",
                 0x8005,
                 true,
                 {{0x1008E, DISABLE},
                  {0x1008F, DISABLE},
                  {0x10090, DISABLE},
                  {0x1008D, DISABLE},
                  {0x10091, UNCHECK}}},
        RuleCase{"PopupWhenIdle",
                 0x8005,
                 false,
                 {{0x1008E, ENABLE},
                  {0x1008F, ENABLE},
                  {0x10090, ENABLE},
                  {0x1008D, ENABLE},
                  {0x10091, UNCHECK}}},
        // The id is the low word alone.
        RuleCase{"EditWithAHighWord",
                 0xFFFF0078,
                 true,
                 {{0x1007A, DISABLE},
                  {0x1007B, DISABLE},
                  {0x1007C, DISABLE},
                  {0x10079, DISABLE},
                  {0x1007D, UNCHECK}}},
        RuleCase{"HelpPullDown", 130, true, {}}, RuleCase{"AboutItemId", 131, false, {}},
        RuleCase{"ActionBarTemplateId", 102, true, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---- The real action bar ----

TEST_F(Menus, ActionBarIsLaidOutWithTheEditItemsDisabledAndAboutEnabled) {
    RunHost("load the bar", [](HWND hwnd) {
        LoadActionBar(hwnd);
        HWND bar = WinWindowFromID(hwnd, FID_MENU);
        ASSERT_NE(bar, NULLHANDLE);
        EXPECT_EQ(EditStates(bar), ALL_DISABLED);
        ExpectFollowItemUncheckedAndEnabled(bar, IDM_FOLLOW);
        EXPECT_FALSE(ItemDisabled(bar, IDM_ABOUT));
        QWidget* frame = QApplication::activeModalWidget();
        ASSERT_NE(frame, nullptr);
        auto* menuBar = frame->findChild<QMenuBar*>();
        ASSERT_NE(menuBar, nullptr);
        EXPECT_TRUE(menuBar->isVisible());
    });
}

TEST_F(Menus, EditPullDownTakesTheStateWhenItOpensAndKeepsItWhileOpen) {
    RunHost("Alt+E three times", [](HWND hwnd) {
        LoadActionBar(hwnd);
        HWND bar = WinWindowFromID(hwnd, FID_MENU);
        QWidget* frame = QApplication::activeModalWidget();
        for (bool pending : {true, false, true}) {
            SCOPED_TRACE(pending ? "opened during a refresh" : "opened when idle");
            SetPending(pending);
            host.initMenus.clear();
            QTest::keyClick(frame, Qt::Key_E, Qt::AltModifier);
            ASSERT_NE(dlgtest::WaitForPopup(), nullptr) << "Alt+E opened no pull-down";
            EXPECT_EQ(host.initMenus.back(), IDM_EDIT);
            EXPECT_EQ(EditStates(bar), pending ? ALL_DISABLED : ALL_ENABLED);
            ExpectFollowItemUncheckedAndEnabled(bar, IDM_FOLLOW);
            EXPECT_FALSE(ItemDisabled(bar, IDM_ABOUT));
            // The refresh ends, or begins, while the pull-down is open.
            SetPending(!pending);
            dlgtest::Pump(50ms);
            EXPECT_EQ(EditStates(bar), pending ? ALL_DISABLED : ALL_ENABLED);
            ExpectFollowItemUncheckedAndEnabled(bar, IDM_FOLLOW);
            dlgtest::ClosePopups();
        }
    });
}

// Opening Help enters the action bar too, which sends the bar's own id 0x8005: the rule
// then looks for the pop-up's items in the bar, finds none, and no Edit item changes.
TEST_F(Menus, HelpPullDownAndTheBarItselfChangeNoItem) {
    RunHost("Alt+H", [](HWND hwnd) {
        LoadActionBar(hwnd);
        HWND bar = WinWindowFromID(hwnd, FID_MENU);
        ApplyMenuRule(MPFROMSHORT(IDM_EDIT), MPFROMHWND(bar)); // idle: enabled
        ASSERT_EQ(EditStates(bar), ALL_ENABLED);

        SetPending(true);
        host.initMenus.clear();
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_H, Qt::AltModifier);
        ASSERT_NE(dlgtest::WaitForPopup(), nullptr) << "Alt+H opened no pull-down";
        EXPECT_EQ(host.initMenus, (std::vector<USHORT>{FID_MENU, IDM_HELP}));
        EXPECT_EQ(EditStates(bar), ALL_ENABLED);
        EXPECT_FALSE(ItemDisabled(bar, IDM_ABOUT));
        dlgtest::ClosePopups();

        ApplyMenuRule(MPFROMSHORT(FID_MENU), MPFROMHWND(bar));
        EXPECT_EQ(EditStates(bar), ALL_ENABLED);
    });
}

// ---- The pop-up menu ----

TEST_F(Menus, PopupOpensAtThePointerWithTheRulesStatesAndKeepsThem) {
    RunHost("pop-up twice", [](HWND hwnd) {
        const QPoint pointer(300, 200);
        for (bool pending : {true, false}) {
            SCOPED_TRACE(pending ? "opened during a refresh" : "opened when idle");
            SetPending(pending);
            QCursor::setPos(pointer);
            host.initMenus.clear();
            ShowPopupMenu(hwnd, nullptr);
            QMenu* menu = dlgtest::WaitForPopup();
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->pos(), pointer);
            EXPECT_EQ(host.initMenus, std::vector<USHORT>{FID_MENU});
            EXPECT_EQ(PopupStates(menu), pending ? ALL_DISABLED : ALL_ENABLED);
            ExpectPopupFollowUncheckedAndEnabled(menu);
            SetPending(!pending);
            dlgtest::Pump(50ms);
            EXPECT_EQ(PopupStates(menu), pending ? ALL_DISABLED : ALL_ENABLED);
            ExpectPopupFollowUncheckedAndEnabled(menu);
            dlgtest::ClosePopups();
        }
    });
}

TEST_F(Menus, PopupItemsSendTheirCommandsToTheOwner) {
    RunHost("each item", [](HWND hwnd) {
        const std::pair<Qt::Key, USHORT> choices[] = {{Qt::Key_A, IDP_ADD},
                                                      {Qt::Key_D, IDP_DELETE},
                                                      {Qt::Key_C, IDP_CHANGE},
                                                      {Qt::Key_P, IDP_PURGE},
                                                      {Qt::Key_F, IDP_FOLLOW}};
        for (const auto& [key, id] : choices) {
            host.commands.clear();
            ShowPopupMenu(hwnd, nullptr);
            QMenu* menu = dlgtest::WaitForPopup();
            ASSERT_NE(menu, nullptr);
            QTest::keyClick(menu, key);
            dlgtest::Pump(50ms);
            EXPECT_EQ(host.commands, std::vector<USHORT>{id});
            dlgtest::ClosePopups();
        }
    });
}

// ---- The About box ----

TEST_F(Menus, AboutBoxShowsTheProgramAndClosesWithOkOrEscape) {
    struct Way {
        const char* name;
        std::function<void(HWND)> close;
        ULONG result;
    };
    const Way ways[] = {
        {"OK", [](HWND box) { QTest::keyClick(dlgtest::Widget(box), Qt::Key_O, Qt::AltModifier); },
         DID_OK},
        {"Escape", [](HWND box) { QTest::keyClick(dlgtest::Widget(box), Qt::Key_Escape); },
         DID_CANCEL},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        RunHost("show the About box", [&way](HWND hwnd) {
            QStringList texts;
            dlgtest::RunNextDialog(IDD_ABOUT, EndsWith(way.result),
                                   {{"read",
                                     [&texts](HWND box) {
                                         for (QLabel* label :
                                              dlgtest::Widget(box)->findChildren<QLabel*>()) {
                                             texts.append(label->text());
                                         }
                                     }},
                                    {way.name, way.close}},
                                   [hwnd] { ShowAboutBox(hwnd); });
            EXPECT_TRUE(texts.contains("Tavnik 1.0")) << texts.join("|").toStdString();
            EXPECT_TRUE(texts.contains(QString::fromUtf8("Программа работы с кэшем ARP")));
            // The owner is as it was: still open, and told nothing.
            EXPECT_TRUE(dlgtest::IsOpen(hwnd));
            EXPECT_TRUE(host.commands.empty());
            ULONG count = 0;
            DosQueryEventSem(hevRefresh, &count);
            EXPECT_EQ(count, 0u);
        });
    }
}

} // namespace
