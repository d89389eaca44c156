// Message boxes: the answer for each way of closing one, what it shows, and that posted
// messages are still handled while it is open.
#include "platform/pm/internal.h"
#include "tests/support/dialog_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// How often the modality test looks at its count. A timer does the looking, so the box's event
// loop keeps running in between.
constexpr int kPollMs = 5;

// sendEvent delivers at once, so press and release have both been handled when Key returns. The
// widget must still exist for the release, even if the press has already closed it.
void Key(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Goes by role, so the tests don't depend on button labels. The first match wins, and null means
// the box has no such button; the lambdas that click rely on the role being present.
QAbstractButton* ButtonWithRole(QMessageBox* box, QMessageBox::ButtonRole role) {
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == role) {
            return button;
        }
    }
    return nullptr;
}

struct AnswerCase {
    const char* what;
    ULONG style;
    std::function<void(QMessageBox*)> close;
    ULONG expected;
};

// Each case opens a real box through WinMessageBox, closes it in one way from inside its event
// loop, and compares the value the call returns.
TEST(MessageBox, AnswerForEachWayOfClosing) {
    const auto clickOk = [](QMessageBox* box) {
        ButtonWithRole(box, QMessageBox::AcceptRole)->click();
    };
    const auto clickCancel = [](QMessageBox* box) {
        ButtonWithRole(box, QMessageBox::RejectRole)->click();
    };
    const auto escape = [](QMessageBox* box) { Key(box, Qt::Key_Escape); };
    const auto enter = [](QMessageBox* box) { Key(box, Qt::Key_Return); };
    const auto windowClose = [](QMessageBox* box) { box->close(); };
    // Escape and closing the window give MBID_CANCEL when there is a Cancel button. With OK alone
    // there is nothing to cancel, so the same two actions must answer MBID_OK.
    const AnswerCase cases[] = {
        {"OK of OK/Cancel", MB_OKCANCEL | MB_ICONQUESTION, clickOk, MBID_OK},
        {"Cancel of OK/Cancel", MB_OKCANCEL | MB_ICONQUESTION, clickCancel, MBID_CANCEL},
        {"Escape in OK/Cancel", MB_OKCANCEL | MB_ICONQUESTION, escape, MBID_CANCEL},
        {"Enter takes the default, OK", MB_OKCANCEL | MB_ICONQUESTION, enter, MBID_OK},
        {"Close of OK/Cancel", MB_OKCANCEL, windowClose, MBID_CANCEL},
        {"OK of OK alone", MB_OK | MB_ERROR, clickOk, MBID_OK},
        {"Escape in OK alone", MB_OK | MB_ERROR, escape, MBID_OK},
        {"Close of OK alone", MB_OK | MB_WARNING, windowClose, MBID_OK},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts over for each case, so an earlier answer can't pass for this one.
        ULONG answer = 0;
        // The second callable blocks in WinMessageBox, so the box has to be closed by the first,
        // which is run with the box while it is open.
        const std::vector<dlgtest::BoxSeen> boxes = dlgtest::HandleBoxes(c.close, [&] {
            answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Text", "Caption", 0, c.style);
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(answer, c.expected);
        // A box left modal would block input to the later cases.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

struct LookCase {
    ULONG style;
    QMessageBox::Icon icon;
    int buttons;
};

TEST(MessageBox, ShowsCaptionTextIconAndButtons) {
    // MB_ERROR and MB_ICONHAND must both give the Critical icon, and a style without an icon flag
    // must give none.
    const LookCase cases[] = {
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Question, 2},
        {MB_OK | MB_ERROR, QMessageBox::Critical, 1},
        {MB_OK | MB_ICONHAND, QMessageBox::Critical, 1},
        {MB_OK | MB_WARNING, QMessageBox::Warning, 1},
        {MB_OK, QMessageBox::NoIcon, 1},
    };
    for (const LookCase& c : cases) {
        SCOPED_TRACE(c.style);
        int buttons = 0;
        bool okIsDefault = false;
        const std::vector<dlgtest::BoxSeen> boxes = dlgtest::HandleBoxes(
            [&](QMessageBox* box) {
                // Buttons and default are read while the box is open; caption, text and icon come
                // from the BoxSeen record afterwards.
                buttons = static_cast<int>(box->buttons().size());
                // A missing button or one that is not a QPushButton makes ok null, and okIsDefault
                // then stays false. The null test matters: a box without a default button would
                // otherwise compare equal.
                auto* ok = qobject_cast<QPushButton*>(ButtonWithRole(box, QMessageBox::AcceptRole));
                okIsDefault = ok != nullptr && box->defaultButton() == ok;
                box->close();
            },
            [&] {
                // Code page 866: "Удалить?" ("Delete?") under a Latin caption.
                WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "\x93\xa4\xa0\xab\xa8\xe2\xec?",
                              "Tavnik 1.0", 0, c.style);
            });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Tavnik 1.0");
        // Checks the conversion to Unicode: byte 0x93 must arrive as "У" and 0xa4 as "д".
        EXPECT_EQ(boxes[0].text, QString::fromUtf16(u"Удалить?"));
        EXPECT_EQ(boxes[0].icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_TRUE(okIsDefault);
    }
}

TEST(MessageBox, MarkupInTheTextIsShownAsItStands) {
    // Starts as AutoText, under which Qt would take the <b> for rich text, so the check for
    // PlainText can't pass unless the box really set it.
    Qt::TextFormat format = Qt::AutoText;
    const std::vector<dlgtest::BoxSeen> boxes = dlgtest::HandleBoxes(
        [&](QMessageBox* box) {
            format = box->textFormat();
            box->close();
        },
        [] {
            WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "<b>10.0.0.1</b>", "Tavnik 1.0", 0,
                          MB_OKCANCEL);
        });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "<b>10.0.0.1</b>");
    EXPECT_EQ(format, Qt::PlainText);
}

// A window of the test's own that counts what reaches it.
std::atomic<int> handled{0};
// Counts WM_USER alone, so whatever else the window receives can't disturb the total.
MRESULT CountingProc(HWND, ULONG msg, MPARAM, MPARAM) {
    if (msg == WM_USER) {
        handled.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

TEST(MessageBox, IsModalToItsOwnerAndPostedMessagesGoOn) {
    auto window = std::make_unique<pmint::Window>();
    window->kind = pmint::Kind::Frame;
    window->parent = HWND_DESKTOP;
    window->proc = CountingProc;
    window->widget = new QWidget;
    // Taken before the move into Register, which leaves window null.
    QWidget* ownerWidget = window->widget;
    const HWND owner = pmint::Register(std::move(window));
    ownerWidget->show();

    constexpr int kPosts = 50;
    // The counter outlives the test, so a repeated run has to begin at zero.
    handled = 0;
    // Declared outside the handler, so that the thread can be joined once the box has closed.
    std::thread poster;
    QWidget* parentSeen = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    ULONG answer = 0;
    const auto handle = [&](QMessageBox* box) {
        parentSeen = box->parentWidget();
        modality = box->windowModality();
        // Posts from a thread without a message queue, as the refresh worker does.
        poster = std::thread([owner] {
            for (int i = 0; i < kPosts; ++i) {
                WinPostMsg(owner, WM_USER, i, 0);
            }
        });
        // The box owns the timer, so it stops when the box goes.
        auto* wait = new QTimer(box);
        QObject::connect(wait, &QTimer::timeout, box, [box] {
            // OK is clicked only after all 50 messages were handled, so the answer MBID_OK shows
            // that they got through while the box was open.
            if (handled.load(std::memory_order_relaxed) == kPosts) {
                ButtonWithRole(box, QMessageBox::AcceptRole)->click();
            }
        });
        wait->start(kPollMs);
        // Should the messages never arrive, the test still ends.
        QTimer::singleShot(5000, box, [box] { box->close(); });
    };
    const std::vector<dlgtest::BoxSeen> boxes = dlgtest::HandleBoxes(handle, [&] {
        answer = WinMessageBox(HWND_DESKTOP, owner, "Waiting", "Tavnik 1.0", 0, MB_OKCANCEL);
    });
    // Joining a thread that was never started would throw, and destroying one not joined would end
    // the process.
    if (poster.joinable()) {
        poster.join();
    }
    // EXPECT and not ASSERT, so that a failure still reaches Destroy below.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(answer, MBID_OK);
    EXPECT_EQ(handled.load(), kPosts);
    EXPECT_EQ(parentSeen, ownerWidget);
    EXPECT_EQ(modality, Qt::ApplicationModal);
    // Comes after the join, when nothing posts to this handle any more.
    pmint::Destroy(owner);
}

TEST(MessageBox, ButtonSetsNotOfferedShowNothing) {
    constexpr ULONG kYesNo = 0x0006;
    ULONG answer = 0;
    // The refusal must come without a box. Should one open after all, it is answered with Ok and
    // then fails the check for emptiness.
    const std::vector<dlgtest::BoxSeen> boxes = dlgtest::AnswerBoxes(QMessageBox::Ok, [&] {
        answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Text", "Caption", 0, kYesNo);
    });
    EXPECT_EQ(answer, MBID_ERROR);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
