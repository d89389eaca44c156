// What the window-system files share with each other: the window record and the handle
// table, the queue's start and end, the dialog window, text and font conversions, one
// factory per kind of control, and the resource lookups. Only this folder, the layer's
// own tests and the benchmarks include this; the program never does.
//
// Naming inside the layer: what one file offers the others is in namespace pmint and
// declared here (the container's files share container_*.h among themselves); what a
// file keeps to itself is in an anonymous namespace, its free functions named after the
// file's module in capitals (DLG_Units, CNR_Proc, QUEUE_Take, MENU_FindItem).
#pragma once

#include "platform/pm/pm.h"
#include "platform/pm/resources.h"

#include <QFont>
#include <QPoint>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QApplication;
class QEventLoop;
class QIcon;
class QKeyEvent;
class QMenuBar;
class QObject;
class QWidget;

namespace pmint {

enum class Kind { Frame, Static, Button, CheckBox, EntryField, Container, Menu };

// One entry of the handle table. Created and destroyed on the window thread only;
// id and parent never change after registration, so WinWindowFromID can read them
// from the refresh worker under the table's lock.
struct Window {
    HWND hwnd = 0;
    Kind kind = Kind::Frame;
    ULONG id = 0;
    HWND parent = 0; // HWND_DESKTOP for a top-level window
    HWND owner = 0;  // who gets WM_CONTROL, WM_COMMAND and WM_INITMENU
    ULONG style = 0;
    PFNWP proc = nullptr;      // what WinSendMsg calls: a dialog procedure or a class procedure
    QWidget* widget = nullptr; // deleted with the window
    virtual ~Window() = default;
};

// ---- Handle table and the window thread (window.cpp) ----

// Gives the window its handle and files it under its parent. Window thread only.
HWND Register(std::unique_ptr<Window> window);
// nullptr for a handle that was never given or whose window is gone. Any thread (WinPostMsg
// from the refresh worker; others than the window thread take the table's lock); only the
// window thread may use the window.
Window* Find(HWND hwnd);
template <class T>
T* FindAs(HWND hwnd) {
    return dynamic_cast<T*>(Find(hwnd));
}
// The window that a widget stands for, or 0.
HWND FromWidget(const QWidget* widget);
// Desktop coordinates (origin at the lower left of the primary screen, y up) to Qt's
// global ones and back.
QPoint DesktopToGlobal(POINTL point);
POINTL GlobalToDesktop(QPoint point);
// Children in creation order (template order for a dialog's controls).
std::vector<HWND> Children(HWND parent);
// Sends WM_DESTROY, destroys the children first, then unregisters and deletes.
void Destroy(HWND hwnd);
// Whether the caller is the thread that called WinInitialize, while the system is up.
bool OnWindowThread();

// ---- Posted messages (queue.cpp) ----

// The window thread's queue, empty, and its dispatcher. WinInitialize, window thread.
void StartQueue();
// Drops whatever is still posted; posts fail until the next StartQueue. WinTerminate.
void StopQueue();
// Whether posted messages wait to be handled. Window thread.
bool PostsWaiting();

// ---- Timers (timer.cpp) ----

// The dispatcher hands a timer's WM_TIMER to its window: the timer may post again.
void TimerDelivered(HWND hwnd, ULONG id);
// Every timer stopped. WinTerminate.
void StopTimers();

// ---- Start (command_line.cpp) ----

// Qt's application object over the program's command line (PmSetCommandLine), or
// nullptr after one line on stderr for an option that is neither Qt's nor the
// program's. A platform plugin that cannot start ends the process with status 1.
QApplication* StartApplication();

// ---- Texts (cp866.cpp) ----

QString FromCp866(const char* text);
QString FromCp866(const char* text, size_t length);
std::string ToCp866(const QString& text); // characters without a cp866 byte become '?'
// "~Purge" -> "&Purge" for Qt's mnemonics (a literal '&' doubled).
QString MnemonicToQt(const QString& text);
// "~Purge" -> "Purge", for accessible names.
QString StripMnemonic(const QString& text);

// ---- Dialogs (dialog_template.cpp, dialog.cpp) ----

// "9.WarpSans" -> that face where installed, else the project's sans face, at 9 points
// scaled by the desktop's default font over the 9 points the templates are drawn for.
// nullptr gives the platform's default dialog font.
QFont FontFromPresParam(const char* fontNameSize);

// How a running modal dialog ends. Kept apart from the window record so that the loop
// can still read it after the dialog has been destroyed under it.
struct ModalState {
    bool ended = false;
    bool destroyed = false;
    ULONG result = DID_ERROR;
    QEventLoop* loop = nullptr;
};

struct DialogWindow final : Window {
    std::shared_ptr<ModalState> modal = std::make_shared<ModalState>();
    ULONG frameFlags = 0;
    int menuShift = 0;        // pixels the controls moved down (up) to fit the action bar in
    QPoint origin;            // the template's x and y in pixels, from the parent's lower left
    ~DialogWindow() override; // ends a modal loop still running for it
};

// Builds the frame and its controls from the template, hidden; returns the frame.
HWND CreateDialogWindow(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE& tmpl);
// Puts a frame where it opens, just before it is shown (see dialog_template.cpp).
void PlaceDialogWindow(DialogWindow& dialog);
// Moves a window, not shown yet, to the middle of its owner's frame, within the room on
// the owner's screen that panels leave. Window thread.
void CentreOnOwner(QWidget* window, const QWidget* owner);
// Whether the object is a frame made by CreateDialogWindow.
bool IsFrameWidget(const QObject* object);

// ---- Controls (controls.cpp, container_proc.cpp): one factory each; the dialog sets
// geometry and registers ----

std::unique_ptr<Window> CreateStaticControl(const DLGTITEM& item, QWidget* parent);
std::unique_ptr<Window> CreateButtonControl(const DLGTITEM& item, QWidget* parent);
std::unique_ptr<Window> CreateEntryFieldControl(const DLGTITEM& item, QWidget* parent);
std::unique_ptr<Window> CreateContainerControl(const DLGTITEM& item, QWidget* parent);

// WM_CONTROL to the control's owner: code in the high word, the control's id in the low.
MRESULT NotifyOwner(const Window& control, USHORT code, MPARAM mp2);

// ---- Menus (menu.cpp) ----

// The menu bars that an action bar shows, left to right: its own, then its menu
// buttons' when it has any. Empty for an object that is no action bar.
std::vector<QMenuBar*> ActionBarParts(const QObject* object);
// The action bar in which action is an entry (its own or a menu button), or nullptr.
QMenuBar* ActionBarOfEntry(const QAction* action);

// ---- Accelerator keys (accel.cpp) ----

// Whether a key that reached the frame is one of its accelerator table's, which then
// posts its command, or does nothing while the command's button or item is disabled.
bool TranslateAccel(HWND frame, const QKeyEvent& event);

// ---- Accessibility (accessible.cpp) ----

// What a screen reader is told of frames and action bars; the rest is Qt's own. Once,
// from WinInitialize.
void InstallAccessibility();

// ---- Pointers (pointer.cpp) ----

// The picture behind a handle from WinLoadPointer; a null icon for any other value.
QIcon IconFromPointer(HPOINTER hptr);

// ---- Resources (resources.cpp) ----

const DLGTEMPLATE* FindDialogTemplate(HMODULE hmod, ULONG id);
const MENUTEMPLATE* FindMenuTemplate(HMODULE hmod, ULONG id);
const POINTERTEMPLATE* FindPointerTemplate(HMODULE hmod, ULONG id);

} // namespace pmint
