/*
 * Runs modal dialogs from inside a test and plays a script into each, one step per timer event,
 * while the test itself is blocked in the dialog's loop. RunDialog opens the dialog with
 * HarnessDlgProc as procedure, which forwards to the real one and starts the script after
 * WM_INITDLG. RunNextDialog lets the program open the dialog, catches it at its show event and
 * puts NestedDlgProc before its procedure. Both register a run that lives on their own stack, so
 * they must take it off the list before they return. Both then call Finish, for steps that did not
 * run, before they judge the result.
 */
#include "tests/support/dialog_harness.h"

#include "platform/pm/internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace dlgtest {

namespace {

// What the harness ends a dialog with that a failed script left open.
constexpr ULONG LEFT_OPEN = 0x7E57;
// The pause between two looks at a condition, and the longest single pass of processEvents.
constexpr int POLL_MS = 5;
// Holds the terminator too, so ItemText gives at most 63 characters.
constexpr int TEXT_BUFFER = 64;
// Dynamic property set on a message box once HandleBoxes has dealt with it.
const char* const ANSWERED = "dlgtestAnswered";

std::string DialogName(ULONG id) {
    return "dialog " + std::to_string(id);
}

// Decimal first, then hex: LEFT_OPEN reads "32343 (0x7e57)".
std::string ResultText(ULONG result) {
    std::ostringstream text;
    text << result << " (0x" << std::hex << result << ")";
    return text.str();
}

// The script of one dialog, a step per turn of the dialog's loop, and what became of it.
class ScriptRun {
  public:
    // The script is kept by reference and must outlive the run. endLimit counts only for the time
    // after the last step; activation and waiting steps go by WAIT_LIMIT.
    ScriptRun(ULONG id, const Script& script, std::function<void(HWND)> abandon,
              std::chrono::milliseconds endLimit = WAIT_LIMIT)
        : id_(id), script_(script), abandon_(std::move(abandon)), endLimit_(endLimit) {
        // Single shot: a turn that does not call Arm again is the last one. So no step starts
        // while another is still running a nested loop, such as that of a message box.
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    // The timer's connection holds this, so a run must stay at the address where it was built.
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    // The dialog is up (its loop may not run yet): the first step waits for that.
    void Start(HWND hwnd) {
        hwnd_ = hwnd;
        phase_ = Phase::Activating;
        clock_.start();
        Arm(0);
    }
    // The dialog is not the one the script is for: it is ended without a step.
    void Refuse(HWND hwnd, const std::string& why) {
        hwnd_ = hwnd;
        stopReason_ = why;
        phase_ = Phase::Done;
        // Called while the show event is being delivered, so the dismissal waits for a later turn
        // of the loop. The lambda takes the handle alone and does not need the run to be alive.
        QTimer::singleShot(0, [hwnd] { WinDismissDlg(hwnd, LEFT_OPEN); });
        forced_ = true;
    }
    // The run is over: no more turns, and a failure for every step that did not run.
    void Finish() {
        timer_.stop();
        // next_ counts steps that were started, so a step that failed is not reported as one that
        // did not run.
        if (next_ >= script_.size()) {
            return;
        }
        std::string reason = stopReason_;
        if (reason.empty()) {
            // Used when the loop ended before another Tick could note a reason. If step 2 of 3
            // closes the dialog, next_ is 2 and the report names step 3 with "the dialog had
            // ended".
            reason = phase_ == Phase::Idle ? "the dialog never opened"
                     : next_ == 0          ? "the dialog ended before its first step"
                                           : "the dialog had ended";
        }
        std::ostringstream unrun;
        for (size_t i = next_; i < script_.size(); ++i) {
            unrun << (i == next_ ? "" : ", ") << StepName(i);
        }
        ADD_FAILURE() << DialogName(id_) << ": " << unrun.str() << " did not run: " << reason;
    }
    bool Forced() const { return forced_; }

  private:
    // Goes forward only: Activating waits for the frame to be the active window, Stepping runs the
    // script, Ending waits for the dialog to close by itself.
    enum class Phase { Idle, Activating, Stepping, Ending, Done };

    void Arm(int milliseconds) { timer_.start(milliseconds); }

    std::string StepName(size_t i) const {
        std::string name =
            "step " + std::to_string(i + 1) + " of " + std::to_string(script_.size());
        if (!script_[i].name.empty()) {
            name += " ('" + script_[i].name + "')";
        }
        return name;
    }

    // One turn of the script. Each path either arms the timer for the next turn or leaves the run
    // in Done.
    void Tick() {
        // In Ending a closed dialog is what is hoped for, so only the phases before it treat that
        // as a stop.
        if (phase_ != Phase::Ending && phase_ != Phase::Done && !IsOpen(hwnd_)) {
            stopReason_ = "the dialog had ended";
            phase_ = Phase::Done;
            return;
        }
        switch (phase_) {
        case Phase::Activating:
            // An empty script has no input to give, so it does not wait for activation.
            if (next_ < script_.size()) {
                QWidget* frame = Widget(hwnd_);
                if (frame != nullptr && !frame->isActiveWindow()) {
                    if (clock_.elapsed() < WAIT_LIMIT.count()) {
                        Arm(POLL_MS);
                        return;
                    }
                    // Not fatal: the steps still run, and the test fails in the end.
                    ADD_FAILURE() << DialogName(id_) << " was shown but never became active";
                }
            }
            phase_ = Phase::Stepping;
            [[fallthrough]];
        case Phase::Stepping:
            if (next_ < script_.size()) {
                RunStep();
                return;
            }
            phase_ = Phase::Ending;
            // Restarted so that endLimit_ is measured from the end of the script, not from the
            // opening.
            clock_.start();
            [[fallthrough]];
        case Phase::Ending:
            if (!IsOpen(hwnd_)) {
                phase_ = Phase::Done;
                return;
            }
            if (clock_.elapsed() > endLimit_.count()) {
                ADD_FAILURE() << DialogName(id_) << " did not end after its last step, within "
                              << endLimit_.count() << " ms; the harness ended it";
                Abandon();
                return;
            }
            Arm(POLL_MS);
            return;
        case Phase::Idle:
        case Phase::Done:
            return;
        }
    }

    void RunStep() {
        // A step with a condition never has its run function called.
        if (script_[next_].until) {
            WaitStep();
            return;
        }
        // Counted before it runs, so that Finish takes a failing step as run.
        const size_t i = next_++;
        // HasFatalFailure speaks for the whole test so far. Without this, a fatal failure from
        // before the step would be blamed on it.
        const bool failedBefore = ::testing::Test::HasFatalFailure();
        script_[i].run(hwnd_);
        if (!failedBefore && ::testing::Test::HasFatalFailure()) {
            stopReason_ = StepName(i) + " failed";
            // A step may fail after it has closed the dialog; then there is nothing to abandon,
            // and forced_ stays false.
            if (IsOpen(hwnd_)) {
                Abandon();
            }
            phase_ = Phase::Done;
            return;
        }
        // The next step (or the wait for the end) in a turn of the loop of its own.
        Arm(0);
    }

    void WaitStep() {
        // The clock starts at the first look, and waiting_ is cleared on both ways out, so each
        // waiting step gets a full WAIT_LIMIT.
        if (!waiting_) {
            waiting_ = true;
            waitClock_.start();
        }
        // Asked before the clock is read: a condition that already holds passes at once, and one
        // that comes true late still passes at the last look.
        if (!script_[next_].until()) {
            if (waitClock_.elapsed() <= WAIT_LIMIT.count()) {
                Arm(POLL_MS);
                return;
            }
            ADD_FAILURE() << DialogName(id_) << ": " << StepName(next_) << " waited "
                          << WAIT_LIMIT.count() << " ms in vain";
            stopReason_ = StepName(next_++) + " failed";
            waiting_ = false;
            Abandon();
            return;
        }
        waiting_ = false;
        ++next_;
        Arm(0);
    }

    void Abandon() {
        // Tells the caller not to compare the result, which is now the harness's and not the
        // program's.
        forced_ = true;
        phase_ = Phase::Done;
        if (abandon_) {
            abandon_(hwnd_);
        }
        // Also catches a custom abandon that did not close the dialog.
        if (IsOpen(hwnd_)) {
            WinDismissDlg(hwnd_, LEFT_OPEN);
        }
    }

    const ULONG id_;
    const Script& script_;
    std::function<void(HWND)> abandon_;
    const std::chrono::milliseconds endLimit_;
    HWND hwnd_ = NULLHANDLE;
    Phase phase_ = Phase::Idle;
    // Index of the first step not yet started.
    size_t next_ = 0;
    std::string stopReason_;
    bool forced_ = false;
    bool waiting_ = false;
    // Times the activation first, then the wait for the end.
    QElapsedTimer clock_;
    QElapsedTimer waitClock_;
    QTimer timer_;
};

// ---- Dialogs the harness runs itself ----

struct OwnRun {
    PFNWP proc;
    ScriptRun script;
    // NULLHANDLE until WM_INITDLG, which is how HarnessDlgProc knows a run that still waits for
    // its window.
    HWND hwnd = NULLHANDLE;
    bool opened = false;
};
// A step may call RunDialog again, so several runs can be open at once, the newest last.
std::vector<OwnRun*> ownRuns;

MRESULT HarnessDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    OwnRun* run = nullptr;
    for (auto it = ownRuns.rbegin(); it != ownRuns.rend() && run == nullptr; ++it) {
        // WM_INITDLG comes first, to the newest run, before it has a window.
        if ((*it)->hwnd == hwnd || (msg == WM_INITDLG && (*it)->hwnd == NULLHANDLE)) {
            run = *it;
        }
    }
    if (run == nullptr) {
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
    if (msg == WM_INITDLG) {
        // Set before the real procedure is called, so that messages it causes during its own
        // WM_INITDLG already find this run.
        run->hwnd = hwnd;
        run->opened = true;
    }
    const MRESULT result = run->proc(hwnd, msg, mp1, mp2);
    // Started only after the real procedure has set the dialog up, so that time does not count
    // against the activation limit.
    if (msg == WM_INITDLG) {
        run->script.Start(hwnd);
    }
    return result;
}

// ---- Dialogs the code under test opens ----

// Reports every frame window that shows for the first time while it watches.
class ShowWatcher final : public QObject {
  public:
    explicit ShowWatcher(std::function<void(HWND, QWidget*)> onShown)
        : onShown_(std::move(onShown)) {
        // Windows that exist already, even hidden ones, count as known: showing one again is not
        // an opening.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            known_.emplace_back(w);
        }
        // A filter on the application sees the events of all its widgets, so the frame need not be
        // known in advance.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ShowWatcher() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Returns false on every path, so the event still reaches its widget.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show || !object->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(object);
        if (!widget->isWindow() ||
            std::any_of(known_.begin(), known_.end(),
                        [widget](const QPointer<QWidget>& k) { return k == widget; })) {
            return false;
        }
        const HWND hwnd = pmint::FromWidget(widget);
        const pmint::Window* window = pmint::Find(hwnd);
        if (window == nullptr || window->kind != pmint::Kind::Frame) {
            return false;
        }
        // Noted before the callback, so that the same frame showing again is not reported twice.
        known_.emplace_back(widget);
        onShown_(hwnd, widget);
        return false;
    }

  private:
    std::function<void(HWND, QWidget*)> onShown_;
    // QPointer turns null when its widget dies, so a new widget at the same address is not taken
    // for a known one.
    std::vector<QPointer<QWidget>> known_;
};

struct NestedRun {
    ULONG id;
    ScriptRun script;
    HWND hwnd = NULLHANDLE;
    PFNWP original = nullptr;
    bool ended = false;
    ULONG endedBy = 0; // the result as the default procedure gives it
    ULONG endingMsg = 0;
};
std::vector<NestedRun*> nestedRuns;

// Stands before the program's own procedure, to see during which message it ends.
MRESULT NestedDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto it = std::find_if(nestedRuns.begin(), nestedRuns.end(),
                           [hwnd](const NestedRun* r) { return r->hwnd == hwnd; });
    if (it == nestedRuns.end()) {
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
    NestedRun* run = *it;
    const bool wasOpen = IsOpen(hwnd);
    const MRESULT result = run->original(hwnd, msg, mp1, mp2);
    // The dialog ended during this message if it was open before and is not now. When one message
    // sends another, the inner one returns first and is recorded; the outer then finds ended set.
    if (wasOpen && !run->ended && (msg == WM_DESTROY || !IsOpen(hwnd))) {
        run->ended = true;
        run->endingMsg = msg;
        // A dialog that closes on WM_COMMAND with DID_OK in mp1 gives DID_OK. An end during a
        // message other than these two counts as DID_ERROR.
        run->endedBy = msg == WM_COMMAND ? SHORT1FROMMP(mp1)
                       : msg == WM_CLOSE ? DID_CANCEL
                                         : DID_ERROR;
    }
    return result;
}

} // namespace

// ---- Running dialogs ----

ULONG RunDialog(const DialogSpec& dialog, const Ending& ending, const Script& script) {
    // Built in place, since a ScriptRun cannot be copied or moved.
    OwnRun run{dialog.proc, ScriptRun(dialog.id, script, dialog.abandon, dialog.endLimit)};
    ownRuns.push_back(&run);
    // Blocks until the dialog has ended; the whole script runs inside this call.
    const ULONG result = WinDlgBox(HWND_DESKTOP, dialog.owner, HarnessDlgProc, dialog.module,
                                   dialog.id, dialog.params);
    ownRuns.erase(std::find(ownRuns.begin(), ownRuns.end(), &run));
    run.script.Finish();

    const std::string name = DialogName(dialog.id);
    // A forced end is not compared with ending.result, since the failure that led to it is already
    // on record.
    if (!ending.opens) {
        EXPECT_FALSE(run.opened) << name << " opened, but WinDlgBox was to refuse it";
        EXPECT_EQ(result, static_cast<ULONG>(DID_ERROR))
            << name << " ended with " << ResultText(result);
    } else if (!run.opened) {
        ADD_FAILURE() << name << " did not open: WinDlgBox gave " << ResultText(result);
    } else if (!run.script.Forced() && result != ending.result) {
        ADD_FAILURE() << name << " ended with " << ResultText(result) << ", expected "
                      << ResultText(ending.result);
    }
    return result;
}

// Sends no WM_COMMAND, and NestedDlgProc reads a result only from a message, so under
// RunNextDialog Press is the step whose result can be compared.
Step Dismiss(ULONG result) {
    return {"dismiss with " + ResultText(result), [result](HWND d) { WinDismissDlg(d, result); }};
}

Step Press(USHORT id) {
    return {"press button " + std::to_string(id), [id](HWND d) { PressButton(d, id); }};
}

Step Until(std::string name, std::function<bool()> condition) {
    // The empty function only satisfies the constructor; RunStep goes by until.
    Step step(std::move(name), [](HWND) {});
    step.until = std::move(condition);
    return step;
}

void RunNextDialog(ULONG id, const Ending& ending, const Script& script,
                   const std::function<void()>& action) {
    NestedRun run{id, ScriptRun(id, script, {})};
    nestedRuns.push_back(&run);
    bool opened = false;
    ULONG openedId = 0;
    {
        // Lives only in this block: once the dialog has opened, or the wait is over, later windows
        // are not watched.
        ShowWatcher watcher([&](HWND hwnd, QWidget*) {
            if (opened) {
                return; // a dialog that the expected one opens in turn is its script's
            }
            opened = true;
            openedId = WinQueryWindowUShortId(hwnd);
            run.hwnd = hwnd;
            // Not null here: the watcher has just found this window and checked that it is a
            // frame.
            pmint::Window* window = pmint::Find(hwnd);
            run.original = window->proc;
            window->proc = NestedDlgProc;
            if (openedId != id) {
                run.script.Refuse(hwnd, DialogName(openedId) + " opened instead");
            } else {
                run.script.Start(hwnd);
            }
        });
        // With a sent message the dialog's whole life passes inside this call; with a posted one
        // it returns first and the wait below runs the loop. If no dialog is to open, that wait
        // always takes its 100 ms.
        action();
        // A posted command opens the dialog only once the loop has run.
        WaitUntil([&] { return opened; }, ending.opens ? WAIT_LIMIT : 100ms);
    }
    // 3 limits: the wait for it to show, its steps', and the harness's own for its end.
    if (opened && !WaitUntil([&] { return run.ended || !IsOpen(run.hwnd); }, 3 * WAIT_LIMIT)) {
        ADD_FAILURE() << DialogName(id) << " was still open after its script; the harness ended it";
        WinDismissDlg(run.hwnd, LEFT_OPEN);
        WaitUntil([&] { return run.ended; });
    }
    // Given back before the run leaves the list, or NestedDlgProc would find no run and pass
    // messages to the default procedure. Left alone if the window is gone or has another procedure
    // by now.
    if (pmint::Window* window = pmint::Find(run.hwnd);
        window != nullptr && window->proc == NestedDlgProc) {
        window->proc = run.original;
    }
    nestedRuns.erase(std::find(nestedRuns.begin(), nestedRuns.end(), &run));
    run.script.Finish();

    const std::string name = DialogName(id);
    if (!ending.opens) {
        EXPECT_FALSE(opened) << DialogName(openedId) << " opened, but none was to";
    } else if (!opened) {
        ADD_FAILURE() << name << " did not open within " << WAIT_LIMIT.count() << " ms";
    } else if (openedId != id) {
        ADD_FAILURE() << DialogName(openedId) << " opened where " << name << " was expected";
    } else if (!run.script.Forced() && run.endedBy != ending.result) {
        ADD_FAILURE() << name << " ended with " << ResultText(run.endedBy) << " (during message 0x"
                      << std::hex << run.endingMsg << std::dec << "), expected "
                      << ResultText(ending.result);
    }
}

int DialogsOpenedBy(const std::function<void()>& action) {
    int opened = 0;
    ShowWatcher watcher([&opened](HWND, QWidget* frame) {
        ++opened;
        // Closed in a later turn, once the show is done. With frame as the timer's context,
        // nothing is called if the frame is destroyed first.
        QTimer::singleShot(0, frame, [frame] { frame->close(); });
    });
    action();
    // Gives dialogs opened by posted messages time to show and be counted.
    Pump(100ms);
    return opened;
}

bool IsOpen(HWND dialog) {
    QWidget* frame = Widget(dialog);
    // Goes by visibility, so a dialog that is merely hidden counts as closed too.
    return frame != nullptr && frame->isVisible();
}

// ---- Waiting ----

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return done();
        }
        // Returns as soon as no event is pending, so the loop polls without sleeping. A handler
        // that runs a modal loop holds it past the timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, POLL_MS);
    }
    return true;
}

void Pump(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, POLL_MS);
    }
}

// ---- Items ----

QWidget* Widget(HWND dialog, ULONG id) {
    // Id 0 stands for the frame, so an item whose own id is 0 cannot be reached this way.
    const pmint::Window* window = pmint::Find(id == 0 ? dialog : WinWindowFromID(dialog, id));
    return window == nullptr ? nullptr : window->widget;
}

QWidget* FocusedWidget() {
    const pmint::Window* window = pmint::Find(WinQueryFocus(HWND_DESKTOP));
    return window == nullptr ? nullptr : window->widget;
}

ULONG FocusedId() {
    const HWND focus = WinQueryFocus(HWND_DESKTOP);
    // A focused window whose id is 0 looks the same as no focus.
    return focus == NULLHANDLE ? 0 : WinQueryWindowUShortId(focus);
}

QString ItemText(HWND dialog, ULONG id) {
    // Zeroed, so the text is empty if the call writes nothing.
    char buffer[TEXT_BUFFER] = {};
    WinQueryDlgItemText(dialog, id, sizeof buffer, buffer);
    return QString::fromLatin1(buffer);
}

bool IsChecked(HWND dialog, ULONG id) {
    // A three-state button in its indeterminate state also counts as checked.
    return WinSendDlgItemMsg(dialog, id, BM_QUERYCHECK, MPVOID, MPVOID) != 0;
}

void SetCheck(HWND dialog, ULONG id, bool checked) {
    WinSendDlgItemMsg(dialog, id, BM_SETCHECK, MPFROMSHORT(checked ? 1 : 0), MPVOID);
}

MRESULT PressButton(HWND dialog, USHORT id) {
    // Goes straight to the dialog and does not look at the button, so a disabled or absent one
    // makes no difference. Click goes through the widget instead.
    return WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

void Click(HWND dialog, ULONG id) {
    QWidget* item = Widget(dialog, id);
    // Fatal, but it only returns from this function; RunStep then sees the failure and ends the
    // script.
    ASSERT_NE(item, nullptr) << "no item " << id << " to click";
    QTest::mouseClick(item, Qt::LeftButton);
}

void TypeIntoFocus(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        // Asked again for each character, since the one before may have moved the focus.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no control has the focus for '" << *c << "'";
        QTest::keyClick(focus, *c);
    }
}

// ---- Message boxes ----

std::vector<BoxSeen> HandleBoxes(const std::function<void(QMessageBox*)>& handle,
                                 const std::function<void()>& action) {
    std::vector<BoxSeen> seen;
    QTimer timer;
    timer.setInterval(POLL_MS);
    // Fires inside the box's own modal loop, while action is blocked in it.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box that handle leaves open is still the active one at the next tick; the mark keeps
        // it from being recorded again.
        if (box == nullptr || !box->isVisible() || box->property(ANSWERED).toBool()) {
            return;
        }
        box->setProperty(ANSWERED, true);
        // Read before handle runs, as handle may close the box.
        seen.push_back({box->windowTitle(), box->text(), box->icon(),
                        box->button(QMessageBox::Cancel) != nullptr});
        handle(box);
    });
    timer.start();
    action();
    // Boxes that open after action has returned are not handled.
    timer.stop();
    return seen;
}

std::vector<BoxSeen> AnswerBoxes(QMessageBox::StandardButton answer,
                                 const std::function<void()>& action) {
    return HandleBoxes(
        [answer](QMessageBox* box) {
            QAbstractButton* button = box->button(answer);
            // The box must have either the wanted button or OK.
            if (button == nullptr) {
                button = box->button(QMessageBox::Ok);
            }
            button->click();
        },
        action);
}

// ---- Menus ----

QMenu* WaitForPopup() {
    WaitUntil([] { return QApplication::activePopupWidget() != nullptr; });
    // Null too when the pop-up is something other than a menu, such as a combo box's list.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void ClosePopups() {
    // Closing a submenu can leave its parent as the active pop-up, so this goes on until none is
    // left.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        Pump(5ms);
    }
    Pump(20ms);
}

} // namespace dlgtest
