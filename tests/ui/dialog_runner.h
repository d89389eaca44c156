// Runs one dialog procedure over a template inside WinDlgBox, and the test's steps from
// within its modal loop once the dialog is up, as a user's input would arrive.
#pragma once

#include "platform/pm/pm.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace entrytest {

// What a message box showed before the test closed it.
struct ShownBox {
    QString caption;
    QString text;
};

struct DialogRun {
    ULONG result = 0; // WinDlgBox's
    bool stepsRan = false;
};

// Runs proc over template id; steps(hwnd) run once, after the dialog is shown and active.
// A dialog still open when the steps return is cancelled.
DialogRun RunDialog(PFNWP proc, ULONG id, HWND owner, const std::function<void(HWND)>& steps);

// Whether the dialog that RunDialog runs is still open (not dismissed).
bool DialogIsOpen();

// Sends the dialog the command of a push button, as pressing it would.
MRESULT PressButton(HWND hwnd, USHORT id);

// Types text into whatever control has the focus, a key at a time, so that a control
// that passes the focus on gets the rest.
void TypeIntoFocus(const char* text);
// The id of the control that has the focus, or 0.
ULONG FocusedId();
// The text of a dialog item, read as the program reads it.
QString ItemText(HWND hwnd, ULONG id);
bool IsChecked(HWND hwnd, ULONG id);

// Arms a watcher that answers the next message box with its default button and records
// what it showed; call before the action that opens it.
void AnswerNextMessageBox(std::vector<ShownBox>* shown);

// Lets queued events and posted messages run for a while.
void Settle(int milliseconds = 20);

} // namespace entrytest
