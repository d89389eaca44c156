// The one way the tests run a dialog: WinDlgBox over the real template, a script of
// steps run from inside the dialog's modal loop as a user's input would arrive, and a
// failure of the test when the dialog did not open, a step did not run, the dialog did
// not end, or it ended otherwise than the test says. Also the helpers that scripts share:
// waiting, typing, pressing, reading items, answering message boxes, menus.
//
//   dlgtest::RunDialog({AddEntryDlgProc, IDD_ENTRY}, dlgtest::EndsWith(DID_OK), {
//       {"fill the form", [](HWND d) { WinSetDlgItemText(d, IDE_IPADDRESS, "192.0.2.7"); }},
//       {"press OK", [](HWND d) { dlgtest::PressButton(d, DID_OK); }},
//   });
//
// Each step runs in a turn of the dialog's own loop, the first once the dialog is shown
// and active. A step that fails fatally ends the script, and the harness ends the
// dialog. A dialog still open once its last step has run must end within a limit, or the
// harness ends it and the test fails.
#pragma once

#include "platform/pm/pm.h"

#include <QMessageBox>
#include <QString>

#include <chrono>
#include <concepts>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QMenu;
class QWidget;

namespace dlgtest {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds WAIT_LIMIT = 20s;

// ---- How a run must end ----

struct Ending {
    bool opens;
    ULONG result;
};
// The dialog opens, and WinDlgBox gives result.
constexpr Ending EndsWith(ULONG result) {
    return {true, result};
}
// WinDlgBox refuses the dialog: DID_ERROR, and the procedure never sees WM_INITDLG.
constexpr Ending NeverOpens() {
    return {false, DID_ERROR};
}

// ---- Scripts ----

// One step: a name for the test's report (empty: its number) and what it does, given
// the dialog (a handle, or the harness's object for a particular window).
template <class Arg>
struct BasicStep {
    std::string name;
    std::function<void(Arg)> run;
    // Set for a step that waits in the dialog's own loop (see Until).
    std::function<bool()> until;

    template <class F>
    requires std::invocable<F&, Arg> BasicStep(F f) : run(std::move(f)) {}
    template <class F>
    requires std::invocable<F&, Arg> BasicStep(std::string stepName, F f)
        : name(std::move(stepName)), run(std::move(f)) {}
};
using Step = BasicStep<HWND>;
using Script = std::vector<Step>;

struct DialogSpec {
    PFNWP proc;
    ULONG id;
    HWND owner = HWND_DESKTOP;
    PVOID params = nullptr;
    HMODULE module = 0;
    // Ends the dialog when a failed script left it open; WinDismissDlg by default.
    std::function<void(HWND)> abandon = {};
    // How long the dialog may stay open after its last step.
    std::chrono::milliseconds endLimit = WAIT_LIMIT;
};

// Runs the dialog with the script; returns WinDlgBox's result.
ULONG RunDialog(const DialogSpec& dialog, const Ending& ending, const Script& script);

// A last step: ends the dialog with result, as its procedure would.
Step Dismiss(ULONG result);
// A step that presses push button id (see PressButton).
Step Press(USHORT id);
// A step that waits for condition in the dialog's own loop, which runs between two looks;
// it fails if the condition does not hold within WAIT_LIMIT.
Step Until(std::string name, std::function<bool()> condition);

// Runs action, during which the code under test opens dialog id itself (from a sent or a
// posted message); the script runs in that dialog's loop. The program, not the test,
// gets WinDlgBox's result, so the result compared here is the command during which the
// dialog was dismissed (WM_CLOSE counts as DID_CANCEL, as the default procedure has it).
void RunNextDialog(ULONG id, const Ending& ending, const Script& script,
                   const std::function<void()>& action);

// Runs action and lets events run for a while; returns how many dialogs opened
// meanwhile, each closed from its frame as soon as it showed.
int DialogsOpenedBy(const std::function<void()>& action);

// Whether a dialog is still open: not dismissed, not destroyed.
bool IsOpen(HWND dialog);

// ---- Waiting ----

// Runs Qt's events until done() holds or timeout passes; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = WAIT_LIMIT);
// Runs Qt's events for a while.
void Pump(std::chrono::milliseconds duration);

// ---- Items ----

// The widget of a dialog item, or of the dialog's frame for id 0; nullptr if none.
QWidget* Widget(HWND dialog, ULONG id = 0);
// The widget of the window that has the focus (the control, not a part inside it).
QWidget* FocusedWidget();
// The id of the window that has the focus, or 0.
ULONG FocusedId();
// The text of a dialog item, read as the program reads it.
QString ItemText(HWND dialog, ULONG id);
bool IsChecked(HWND dialog, ULONG id);
void SetCheck(HWND dialog, ULONG id, bool checked);

// Sends the dialog the command of a push button, as pressing it would.
MRESULT PressButton(HWND dialog, USHORT id);
// A left click on a dialog item, as the mouse gives it.
void Click(HWND dialog, ULONG id);
// Types text into whatever control has the focus, a key at a time, so that a control
// that passes the focus on gets the rest.
void TypeIntoFocus(const char* text);

// ---- Message boxes ----

// A message box as the user saw it.
struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    bool hasCancel;
};

// Runs action; every message box that opens meanwhile is recorded and answered with
// answer (OK where the box has no such button).
std::vector<BoxSeen> AnswerBoxes(QMessageBox::StandardButton answer,
                                 const std::function<void()>& action);
// The same, with each box handed to handle, which closes it now or later.
std::vector<BoxSeen> HandleBoxes(const std::function<void(QMessageBox*)>& handle,
                                 const std::function<void()>& action);

// ---- Menus ----

// The pop-up or pull-down that opens next, once it is open; nullptr if none does.
QMenu* WaitForPopup();
// Closes every open menu and lets the closing settle.
void ClosePopups();

} // namespace dlgtest
