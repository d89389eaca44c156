// Modal dialogs over the program's templates: the messages a dialog procedure sees and
// the results of default processing, dismissal before the dialog shows, the first
// focus, disabled buttons, the frame, the action bar and a dialog inside a dialog while
// another thread posts a full refresh.
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "tests/support/dialog_harness.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using dlgtest::Dismiss;
using dlgtest::EndsWith;
using dlgtest::FocusedWidget;
using dlgtest::Widget;

// The defaulted comparison checks the id and both parameters, so a test can compare a whole
// recorded sequence with one ==; a wrong parameter fails as surely as a wrong message.
struct Msg {
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    bool operator==(const Msg&) const = default;
};

// GoogleTest finds this printer by argument lookup when a comparison fails. Hex is sticky on a
// stream, so std::dec puts it back for whatever is printed next; an id of 0x4321 prints as 0x4321,
// not 17185.
std::ostream& operator<<(std::ostream& os, const Msg& m) {
    return os << "{0x" << std::hex << m.msg << ", 0x" << m.mp1 << ", 0x" << m.mp2 << std::dec
              << "}";
}

// What the test dialog procedure records, and what it does.
std::vector<Msg> seen;
// A plain function has no captures, so tests give TestDlgProc their behaviour through this global.
// Returning false discards the result and hands the message to default processing.
std::function<bool(HWND, ULONG, MPARAM, MPARAM, MRESULT&)> hook; // true: handled

// The tests compare exact sequences, so only these four are kept. Other messages that pass through
// the procedure, such as WM_BURST below, would otherwise have to be listed in the expected values.
bool Recorded(ULONG msg) {
    return msg == WM_INITDLG || msg == WM_COMMAND || msg == WM_CLOSE || msg == WM_DESTROY;
}

// Records first and asks the hook second, so a message the hook handles still appears in seen.
MRESULT TestDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (Recorded(msg)) {
        seen.push_back({msg, mp1, mp2});
    }
    MRESULT result = 0;
    // An empty std::function throws when called, hence the first test. A hook that returns true
    // without touching result answers 0.
    if (hook && hook(hwnd, msg, mp1, mp2, result)) {
        return result;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The recorder and the hook are globals shared by the tests, so the fixture resets them around
// each one.
class Dialogs : public testing::Test {
  protected:
    void SetUp() override {
        seen.clear();
        hook = nullptr;
    }
    // Hooks capture locals of the test body by reference, and those are gone by now. Dropping the
    // hook also matters to DialogsAtQuit, which uses TestDlgProc without this fixture.
    void TearDown() override { hook = nullptr; }
    // Template id under the test procedure, with the script.
    static ULONG Run(ULONG id, const dlgtest::Ending& ending, const dlgtest::Script& script,
                     void* params = nullptr) {
        // The desktop is the owner, and params arrives as the second parameter of WM_INITDLG. With
        // the default null pointer the tests expect 0 there.
        return dlgtest::RunDialog({TestDlgProc, id, HWND_DESKTOP, params}, ending, script);
    }
};

// The second half is FALSE for mouse clicks too, so a click and Alt with the mnemonic letter are
// expected to give the same value.
constexpr MPARAM kFromButton = MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE);
// Escape yields DID_CANCEL with this source, which tells it apart from the Cancel button, whose
// command has the same id.
constexpr MPARAM kFromKey = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);

// One way to end a dialog: the action runs as the only step of the script, and the dialog must
// then end by itself with the given result.
struct EndCase {
    const char* name;
    ULONG dialog;
    std::function<void(HWND)> action;
    ULONG result;
    Msg ending; // the message between WM_INITDLG and WM_DESTROY
};

// Default processing ends the dialog with the id carried by WM_COMMAND. Closing the frame gives
// DID_CANCEL through WM_CLOSE alone, with no WM_COMMAND in the record.
TEST_F(Dialogs, DefaultProcessingEndsTheDialog) {
    const EndCase cases[] = {
        {"Cancel button",
         IDD_ENTRY,
         [](HWND d) { QTest::mouseClick(Widget(d, DID_CANCEL), Qt::LeftButton); },
         DID_CANCEL,
         {WM_COMMAND, MPFROMSHORT(DID_CANCEL), kFromButton}},
        {"Ok by its mnemonic",
         IDD_ENTRY,
         [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_O, Qt::AltModifier); },
         DID_OK,
         {WM_COMMAND, MPFROMSHORT(DID_OK), kFromButton}},
        {"Cancel by its mnemonic",
         IDD_ENTRY,
         [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_C, Qt::AltModifier); },
         DID_CANCEL,
         {WM_COMMAND, MPFROMSHORT(DID_CANCEL), kFromButton}},
        {"Escape in an entry field",
         IDD_ENTRY,
         [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_Escape); },
         DID_CANCEL,
         {WM_COMMAND, MPFROMSHORT(DID_CANCEL), kFromKey}},
        {"Escape in the main window",
         IDD_MAIN,
         [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_Escape); },
         DID_CANCEL,
         {WM_COMMAND, MPFROMSHORT(DID_CANCEL), kFromKey}},
        {"frame Close",
         IDD_MAIN,
         [](HWND d) { Widget(d, 0)->close(); },
         DID_CANCEL,
         {WM_CLOSE, 0, 0}},
        {"Exit button",
         IDD_MAIN,
         [](HWND d) { QTest::mouseClick(Widget(d, IDB_EXIT), Qt::LeftButton); },
         IDB_EXIT,
         {WM_COMMAND, MPFROMSHORT(IDB_EXIT), kFromButton}},
        {"Exit by its mnemonic",
         IDD_MAIN,
         [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_E, Qt::AltModifier); },
         IDB_EXIT,
         {WM_COMMAND, MPFROMSHORT(IDB_EXIT), kFromButton}},
        {"a command the procedure does not handle",
         IDD_MAIN,
         [](HWND d) {
             // Posted, not sent, so the dialog's own loop handles it. The result 0x4321 shows that
             // the command id itself becomes the result, whichever control or menu it came from.
             WinPostMsg(d, WM_COMMAND, MPFROMSHORT(0x4321), MPFROM2SHORT(CMDSRC_MENU, FALSE));
         },
         0x4321,
         {WM_COMMAND, MPFROMSHORT(0x4321), MPFROM2SHORT(CMDSRC_MENU, FALSE)}},
        {"About OK",
         IDD_ABOUT,
         [](HWND d) { QTest::mouseClick(Widget(d, DID_OK), Qt::LeftButton); },
         DID_OK,
         {WM_COMMAND, MPFROMSHORT(DID_OK), kFromButton}},
        {"About Escape",
         IDD_ABOUT,
         [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_Escape); },
         DID_CANCEL,
         {WM_COMMAND, MPFROMSHORT(DID_CANCEL), kFromKey}},
    };
    // Only the address counts: it must come back unchanged in WM_INITDLG.
    int params = 0;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not for each case, so the messages of the previous
        // case have to go here.
        seen.clear();
        Run(c.dialog, EndsWith(c.result), {{c.name, c.action}}, &params);
        // Being an exact sequence, this also fails on a second WM_COMMAND, a stray WM_CLOSE or a
        // repeated WM_DESTROY.
        const std::vector<Msg> expected = {
            {WM_INITDLG, 0, MPFROMP(&params)}, c.ending, {WM_DESTROY, 0, 0}};
        EXPECT_EQ(seen, expected);
    }
}

// The About box runs on the default dialog procedure alone.
TEST_F(Dialogs, DefaultProcedureAloneRunsTheAboutBox) {
    // Goes to the harness directly because Run would put TestDlgProc in front of the default
    // procedure.
    dlgtest::RunDialog(
        {WinDefDlgProc, IDD_ABOUT}, EndsWith(DID_OK),
        {{"Alt+O", [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_O, Qt::AltModifier); }}});
}

TEST_F(Dialogs, UnknownTemplatesAndModulesFail) {
    Run(4242, dlgtest::NeverOpens(), {});
    // The template id is one that opens in other tests, so the module number is what makes this
    // call fail.
    dlgtest::RunDialog({.proc = TestDlgProc, .id = IDD_ENTRY, .module = 7}, dlgtest::NeverOpens(),
                       {});
    // Both calls must fail before the procedure gets WM_INITDLG, and so there is no WM_DESTROY
    // either.
    EXPECT_TRUE(seen.empty());
}

// Counts show events as they happen; asking for visibility afterwards would miss a dialog that
// flashed up and vanished.
class ShowCounter : public QObject {
  public:
    int shows = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        // The comparison adds 1 for a show event and 0 for others. Returning false below lets the
        // event continue to the widget.
        shows += e->type() == QEvent::Show;
        return false;
    }
};

TEST_F(Dialogs, DismissDuringInitDialogEndsBeforeItShows) {
    ShowCounter counter;
    hook = [&counter](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT& result) {
        if (msg != WM_INITDLG) {
            return false;
        }
        // WM_INITDLG comes before the dialog shows, so a filter installed here misses no show. The
        // counter is a local declared before Run and outlives the dialog.
        Widget(hwnd, 0)->installEventFilter(&counter);
        // The dialog is dismissed before its loop has begun; the value 42 must still be what the
        // run returns, and WM_DESTROY must still follow.
        WinDismissDlg(hwnd, 42);
        result = FALSE;
        return true;
    };
    Run(IDD_ENTRY, EndsWith(42), {});
    EXPECT_EQ(counter.shows, 0);
    const std::vector<Msg> expected = {{WM_INITDLG, 0, 0}, {WM_DESTROY, 0, 0}};
    EXPECT_EQ(seen, expected);
}

TEST_F(Dialogs, DestroyedUnderItsLoopEndsWithAnError) {
    // Nothing dismisses the dialog, so there is no result to return: the loop has to notice that
    // its window is gone and answer DID_ERROR. WM_DESTROY is expected once.
    Run(IDD_ENTRY, EndsWith(DID_ERROR), {{"destroy it", [](HWND d) { WinDestroyWindow(d); }}});
    const std::vector<Msg> expected = {{WM_INITDLG, 0, 0}, {WM_DESTROY, 0, 0}};
    EXPECT_EQ(seen, expected);
}

// Qt leaving all its loops (the application quits) ends a dialog, and the one it runs
// in, rather than spinning in them.
TEST(DialogsAtQuit, ApplicationQuitEndsNestedDialogs) {
    // In this style the child process runs the test binary afresh up to this statement, instead of
    // going on from a fork of a process that already has Qt and perhaps threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Quitting the application would spoil the later tests, so it happens in a child process.
    // Failures recorded there are not seen by the parent; the child turns them into exit code 1,
    // and the parent accepts only 0.
    EXPECT_EXIT(
        {
            dlgtest::RunDialog({TestDlgProc, IDD_ENTRY}, EndsWith(DID_ERROR),
                               {{"a dialog inside", [](HWND outer) {
                                     // Started from a step of the outer dialog, so both loops are
                                     // on the stack when the application quits, and each must
                                     // return DID_ERROR in turn.
                                     dlgtest::RunDialog(
                                         {TestDlgProc, IDD_ABOUT, outer}, EndsWith(DID_ERROR),
                                         {{"quit", [](HWND) { QCoreApplication::exit(0); }}});
                                 }}});
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Dialogs, FocusStartsInTheFirstTabStop) {
    const struct {
        ULONG dialog;
        ULONG first;
    } cases[] = {{IDD_MAIN, IDC_CONTAINER}, {IDD_ENTRY, IDE_IPADDRESS}, {IDD_ABOUT, DID_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        // The two start out different, so a step that never ran fails the comparison instead of
        // passing on equal defaults.
        HWND focus = 0;
        HWND expected = 1;
        Run(c.dialog, EndsWith(DID_OK),
            {{"where the focus is",
              [&](HWND d) {
                  focus = WinQueryFocus(HWND_DESKTOP);
                  expected = WinWindowFromID(d, c.first);
              }},
             Dismiss(DID_OK)});
        EXPECT_EQ(focus, expected);
    }

    // A procedure that sets the focus itself and says so keeps its choice.
    hook = [](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT& result) {
        if (msg != WM_INITDLG) {
            return false;
        }
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IDE_MAC2));
        result = TRUE;
        return true;
    };
    HWND focus = 0;
    HWND expected = 1;
    Run(IDD_ENTRY, EndsWith(DID_OK),
        {{"where the focus is",
          [&](HWND d) {
              focus = WinQueryFocus(HWND_DESKTOP);
              expected = WinWindowFromID(d, IDE_MAC2);
          }},
         Dismiss(DID_OK)});
    EXPECT_EQ(focus, expected);
}

TEST_F(Dialogs, TabFollowsTemplateOrder) {
    std::vector<ULONG> order;
    Run(IDD_ENTRY, EndsWith(DID_OK),
        {{"nine Tabs",
          [&order](HWND) {
              for (int i = 0; i < 9; ++i) {
                  // The id is noted before the key here but after it in the Shift+Tab loop. The
                  // ninth entry is thus the first field again, reached by eight Tabs; the ninth
                  // Tab goes to IDE_MAC1 unrecorded, and the first Shift+Tab returns to
                  // IDE_IPADDRESS, which is why that id stands twice in a row.
                  order.push_back(dlgtest::FocusedId());
                  QTest::keyClick(FocusedWidget(), Qt::Key_Tab);
              }
          }},
         {"two Shift+Tabs",
          [&order](HWND) {
              for (int i = 0; i < 2; ++i) {
                  QTest::keyClick(FocusedWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                  order.push_back(dlgtest::FocusedId());
              }
          }},
         Dismiss(DID_OK)});
    // Nine Tabs from the first field end in the second; two Shift+Tabs go back past the
    // first field to the last control.
    const std::vector<ULONG> expected = {IDE_IPADDRESS, IDE_MAC1,      IDE_MAC2,  IDE_MAC3,
                                         IDC_PERMANENT, IDC_PUBLIC,    DID_OK,    DID_CANCEL,
                                         IDE_IPADDRESS, IDE_IPADDRESS, DID_CANCEL};
    EXPECT_EQ(order, expected);
}

TEST_F(Dialogs, ButtonsDisabledByTheTemplateSendNothing) {
    Run(IDD_MAIN, EndsWith(IDB_ADD),
        {{"Purge, disabled, clicked and by its mnemonic",
          [](HWND d) {
              for (ULONG id : {IDB_PURGE, IDB_ADD, IDB_DELETE, IDB_CHANGE, IDB_REFRESH}) {
                  EXPECT_EQ(WinIsWindowEnabled(WinWindowFromID(d, id)), FALSE) << id;
              }
              EXPECT_EQ(WinIsWindowEnabled(WinWindowFromID(d, IDB_EXIT)), TRUE);
              dlgtest::Click(d, IDB_PURGE);
              QTest::keyClick(FocusedWidget(), Qt::Key_P, Qt::AltModifier);
              // Gives a command wrongly posted by the disabled button the chance to arrive now,
              // before Add is enabled. It would end the dialog with the wrong result and show up
              // in seen.
              QCoreApplication::processEvents();
          }},
         {"Add, enabled and clicked", [](HWND d) {
              WinEnableWindow(WinWindowFromID(d, IDB_ADD), TRUE);
              EXPECT_EQ(WinIsWindowEnabled(WinWindowFromID(d, IDB_ADD)), TRUE);
              // Default processing ends the dialog with IDB_ADD, so the script needs no dismissing
              // step.
              dlgtest::Click(d, IDB_ADD);
          }}});
    const std::vector<Msg> expected = {
        {WM_INITDLG, 0, 0}, {WM_COMMAND, MPFROMSHORT(IDB_ADD), kFromButton}, {WM_DESTROY, 0, 0}};
    EXPECT_EQ(seen, expected);
}

// The frames as the three templates ask for them, and the fonts of their texts.
TEST_F(Dialogs, FramesAndFonts) {
    struct Frame {
        ULONG dialog;
        const char* title;
        bool titleBar, closeButton, minButton;
    };
    const Frame cases[] = {{IDD_MAIN, "Tavnik 1.0", true, true, true},
                           {IDD_ENTRY, "", true, false, false},
                           {IDD_ABOUT, "", false, false, false}};
    for (const Frame& c : cases) {
        SCOPED_TRACE(c.dialog);
        Run(c.dialog, EndsWith(DID_OK),
            {{"the frame",
              [&c](HWND d) {
                  QWidget* w = Widget(d, 0);
                  const Qt::WindowFlags f = w->windowFlags();
                  EXPECT_EQ(w->windowTitle(), QString::fromLatin1(c.title));
                  // Qt has a flag for the absence of a frame, hence the negation; the two button
                  // flags below are compared directly.
                  EXPECT_EQ(f.testFlag(Qt::FramelessWindowHint), !c.titleBar);
                  EXPECT_EQ(f.testFlag(Qt::WindowCloseButtonHint), c.closeButton);
                  EXPECT_EQ(f.testFlag(Qt::WindowMinimizeButtonHint), c.minButton);
                  EXPECT_FALSE(f.testFlag(Qt::WindowMaximizeButtonHint));
                  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "not sizable";
                  // Dialog units from the dialog font, y upwards: the buttons are at the bottom.
                  QWidget* bottom = Widget(d, c.dialog == IDD_MAIN ? IDB_EXIT : DID_OK);
                  // Template coordinates count from the bottom and Qt's from the top. Without the
                  // conversion these buttons would land in the upper half.
                  EXPECT_GT(bottom->geometry().top(), w->height() / 2);
                  EXPECT_LT(bottom->geometry().bottom(), w->height());
              }},
             Dismiss(DID_OK)});
    }

    Run(IDD_ENTRY, EndsWith(DID_OK),
        {{"the entry dialog's fonts",
          [](HWND d) {
              const QString sans = pmint::FontFromPresParam("9.WarpSans").family();
              EXPECT_EQ(QFontInfo(Widget(d, IDE_IPADDRESS)->font()).family(), sans);
              EXPECT_EQ(Widget(d, IDE_IPADDRESS)->font().pointSize(), 9);
              // The address field stands above the first MAC field, so its y must be the smaller
              // one in Qt's coordinates.
              EXPECT_LT(Widget(d, IDE_IPADDRESS)->y(), Widget(d, IDE_MAC1)->y())
                  << "y grows upwards";
              // Labels and check boxes are readable: no text wider than its control.
              for (ULONG id :
                   {IDT_IPADDRESS, IDT_MACADDRESS, IDT_DASH1, IDC_PERMANENT, IDC_PUBLIC}) {
                  EXPECT_LE(Widget(d, id)->sizeHint().width(), Widget(d, id)->width()) << id;
              }
          }},
         Dismiss(DID_OK)});

    Run(IDD_ABOUT, EndsWith(DID_OK),
        {{"the About box's fonts",
          [](HWND d) {
              EXPECT_EQ(Widget(d, IDT_ABOUT_NAME)->font().pointSize(), 14);
              EXPECT_EQ(Widget(d, IDT_ABOUT_PURPOSE)->font().pointSize(), 10);
              EXPECT_EQ(Widget(d, IDT_ABOUT_CREDIT)->font().pointSize(), 10);
              // Every line of the box is readable: no text wider than its field.
              for (ULONG id :
                   {IDT_ABOUT_NAME, IDT_ABOUT_PURPOSE, IDT_ABOUT_CREDIT, IDT_ABOUT_CONTACT}) {
                  QWidget* label = Widget(d, id);
                  EXPECT_LE(label->sizeHint().width(), label->width()) << id;
                  // Height has two pixels of slack and width has none: in a field 18 high, a text
                  // that wants 20 passes and one that wants 21 fails.
                  EXPECT_LE(label->sizeHint().height(), label->height() + 2) << id;
              }
          }},
         Dismiss(DID_OK)});
}

TEST(FontFromPresParam, NamedFacesFallBackToTheSansFace) {
    for (const char* presParam : {"9.WarpSans", "14.Helv", "10.Helv", "10.Helvetica"}) {
        SCOPED_TRACE(presParam);
        QFont font = pmint::FontFromPresParam(presParam);
        // atoi stops at the dot, so "14.Helv" gives 14.
        EXPECT_EQ(font.pointSize(), std::atoi(presParam));
        // QFontInfo reports the font really used, which depends on the machine: either a DejaVu
        // face stands in, or the requested family is installed and matches itself.
        EXPECT_TRUE(QFontInfo(font).family().contains("DejaVu") ||
                    QFontInfo(font).family() == font.family());
    }
    // pointSize is -1 for a font sized in pixels, so this asks for a real point size even without
    // a presentation parameter.
    EXPECT_GT(pmint::FontFromPresParam(nullptr).pointSize(), 0);
}

// The main window's initialisation: its icon and the action bar laid out in the room
// above the container, which follows right below it (no band between them); the frame
// shrinks or grows by the difference, and the buttons keep their place at the bottom.
TEST_F(Dialogs, IconAndActionBar) {
    int heightBefore = 0;
    int containerBefore = 0;
    int exitFromBottom = 0;
    // The sizes are read before the menu is loaded and the frame updated, because the update moves
    // the controls. Returning false keeps the default handling of WM_INITDLG.
    hook = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT&) {
        if (msg == WM_INITDLG) {
            heightBefore = Widget(hwnd, 0)->height();
            containerBefore = Widget(hwnd, IDC_CONTAINER)->y();
            exitFromBottom = heightBefore - Widget(hwnd, IDB_EXIT)->y();
            WinSendMsg(hwnd, WM_SETICON, WinLoadPointer(HWND_DESKTOP, 0, IDP_ICON), 0);
            WinLoadMenu(hwnd, 0, IDM_ACTIONBAR);
            WinSendMsg(hwnd, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), 0);
        }
        return false;
    };
    Run(IDD_MAIN, EndsWith(DID_OK),
        {{"the icon and the bar",
          [&](HWND d) {
              QWidget* frame = Widget(d, 0);
              QWidget* bar = Widget(d, FID_MENU);
              ASSERT_NE(bar, nullptr);
              EXPECT_FALSE(frame->windowIcon().isNull());
              EXPECT_EQ(bar->geometry().top(), 0);
              EXPECT_GT(bar->height(), 0);
              EXPECT_GT(containerBefore, 0) << "the template leaves room above the list";
              // QRect's bottom is top + height - 1, hence the 1: a bar 25 high at the top ends at
              // 24, and the container starts at 25.
              EXPECT_EQ(Widget(d, IDC_CONTAINER)->y(), bar->geometry().bottom() + 1);
              // The room above the container is replaced by the bar. A frame 400 high with the
              // container at 30 and a bar of 25 becomes 400 - 30 + 25 = 395.
              EXPECT_EQ(frame->height(), heightBefore - containerBefore + bar->height());
              EXPECT_EQ(frame->height() - Widget(d, IDB_EXIT)->y(), exitFromBottom);
          }},
         Dismiss(DID_OK)});
}

// Private messages start at WM_USER. Recorded ignores these two, so the burst does not fill seen.
constexpr ULONG WM_BURST = WM_USER + 0x100;
constexpr ULONG WM_OPEN_INNER = WM_USER + 0x101;
constexpr int kBurst = 20000;

// The refresh worker posts a full table while the main window runs the entry dialog;
// every message reaches the main window, in order, inside the inner dialog's loop.
TEST_F(Dialogs, NestedDialogKeepsHandlingPosts) {
    // Only the hook, on the dialog's thread, touches burst and the two variables below it. The
    // worker merely posts, so no lock is needed.
    std::vector<MPARAM> burst;
    int handledInside = 0;
    bool innerOpen = false;
    std::thread worker;
    hook = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM, MRESULT& result) {
        switch (msg) {
        case WM_INITDLG:
            // Posted before the worker starts, so it is ahead of the burst in the queue. That
            // order is what lets the test demand that the inner dialog's loop handles all the
            // posts.
            WinPostMsg(hwnd, WM_OPEN_INNER, 0, 0);
            worker = std::thread([hwnd] {
                for (int i = 0; i < kBurst; ++i) {
                    WinPostMsg(hwnd, WM_BURST, static_cast<MPARAM>(i), 0);
                }
            });
            return false;
        case WM_BURST:
            burst.push_back(mp1);
            // Adds 1 only while the inner dialog is open, so a post handled before or after it
            // leaves the count short.
            handledInside += innerOpen;
            result = 0;
            return true;
        case WM_OPEN_INNER:
            innerOpen = true;
            // Returns only when the inner dialog has ended, so this case stays on the stack while
            // the same hook is entered again for each WM_BURST. Escape is pressed only once the
            // whole burst has arrived.
            dlgtest::RunDialog(
                {WinDefDlgProc, IDD_ENTRY, hwnd}, EndsWith(DID_CANCEL),
                {dlgtest::Until("the whole burst",
                                [&burst] { return burst.size() == static_cast<size_t>(kBurst); }),
                 {"Escape", [](HWND) { QTest::keyClick(FocusedWidget(), Qt::Key_Escape); }}});
            innerOpen = false;
            // Default processing of this command ends the main window with DID_OK, the ending that
            // Run expects below.
            WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            result = 0;
            return true;
        default:
            return false;
        }
    };
    // The main window's own script is empty: it ends when the inner dialog has.
    Run(IDD_MAIN, EndsWith(DID_OK), {});
    // A std::thread destroyed while still joinable terminates the process, so the join comes
    // before any assertion that could leave the test early.
    worker.join();
    ASSERT_EQ(burst.size(), static_cast<size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) {
        // ASSERT stops at the first post out of order instead of reporting thousands; the size
        // check above keeps the index in range.
        ASSERT_EQ(burst[i], static_cast<MPARAM>(i));
    }
    EXPECT_EQ(handledInside, kBurst);
}

} // namespace
