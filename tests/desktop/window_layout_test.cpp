// The program's windows on a real X server with a window manager, as the desktop's
// settings make them. window_layout_test.sh runs this once at the default font, once at
// a 14-point default font set through qt6ct, and once at QT_SCALE_FACTOR=2, and says
// what to expect in TAVNIK_EXPECT_POINTS (the desktop's font) and TAVNIK_EXPECT_RATIO
// (the device pixel ratio).
//
// What the X server holds is read with xprop and xwininfo: the main window placed by
// the window manager, not by the program; the entry dialog and a message box transient
// for it (WM_TRANSIENT_FOR) and centred on it; the About box transient for it too, with
// no title bar, at its own place on the screen and not over it. In every window each
// control lies inside it, clear of the others, with room for its text. A screenshot of
// each window goes to TAVNIK_SHOTS as <TAVNIK_SETTING>-<window>.png.
#include "platform/pm/internal.h"
#include "platform/tcpip/sim/stack_sim.h"
#include "resources/ids.h"
#include "tests/support/main_window_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using dlgtest::EndsWith;
using dlgtest::MainWindow;

// How far a centre may lie from its owner's: what rounding and odd sizes leave.
constexpr int kCentreSlack = 3;
// How far the About box may lie from its place: a pixel of rounding each way in x, y.
constexpr double kPlaceSlack = 2.0;
// The template's About box: its place on the screen and its size, in dialog units.
constexpr double kAboutX = 15, kAboutY = 55, kAboutCx = 190, kAboutCy = 70;
// The main window's template size in dialog units, four to an average character across.
constexpr double kMainCx = 285, kUnitsPerChar = 4;

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// ---- What the X server holds ----

struct XWindow {
    bool viewable = false;
    QRect client;               // device pixels, on the root window
    QMargins decoration;        // _NET_FRAME_EXTENTS
    QString transientFor;       // WM_TRANSIENT_FOR, "0x..."; empty when there is none
    bool positionGiven = false; // WM_NORMAL_HINTS name a user or program location
    QRect Frame() const { return client.marginsAdded(decoration); }
    bool operator==(const XWindow&) const = default;
};

// The output of a tool, or a failure of the test. By posix_spawn, not QProcess: a
// ThreadSanitizer build stops on the fork that QProcess makes from a process with threads.
QString Run(const QString& program, const QStringList& arguments) {
    std::vector<std::string> words = {program.toStdString()};
    for (const QString& a : arguments) {
        words.push_back(a.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = -1;
    if (spawned == 0) {
        waitpid(pid, &status, 0);
    }
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << words[0] << " " << arguments.join(' ').toStdString() << " failed"
                      << (spawned != 0 ? std::string(": ") + std::strerror(spawned) : "");
        return {};
    }
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QString XId(QWidget* window) {
    return QStringLiteral("0x") + QString::number(window->winId(), 16);
}

int Field(const QString& text, const char* pattern) {
    const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(pattern)).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

XWindow ReadX(QWidget* window) {
    const QString id = XId(window);
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QString props = Run(
        QStringLiteral("xprop"),
        {QStringLiteral("-id"), id, QStringLiteral("-notype"), QStringLiteral("_NET_FRAME_EXTENTS"),
         QStringLiteral("WM_TRANSIENT_FOR"), QStringLiteral("WM_NORMAL_HINTS")});
    XWindow x;
    x.viewable = info.contains(QStringLiteral("Map State: IsViewable"));
    x.client = QRect(Field(info, R"(Absolute upper-left X:\s+(-?\d+))"),
                     Field(info, R"(Absolute upper-left Y:\s+(-?\d+))"),
                     Field(info, R"(Width:\s+(\d+))"), Field(info, R"(Height:\s+(\d+))"));
    const QRegularExpressionMatch extents =
        QRegularExpression(QStringLiteral(R"(_NET_FRAME_EXTENTS = (\d+), (\d+), (\d+), (\d+))"))
            .match(props);
    if (extents.hasMatch()) {
        x.decoration = QMargins(extents.captured(1).toInt(), extents.captured(3).toInt(),
                                extents.captured(2).toInt(), extents.captured(4).toInt());
    }
    const QRegularExpressionMatch owner =
        QRegularExpression(QStringLiteral(R"(WM_TRANSIENT_FOR: window id # (0x[0-9a-f]+))"))
            .match(props);
    x.transientFor = owner.hasMatch() ? owner.captured(1) : QString();
    x.positionGiven = props.contains(QStringLiteral("specified location"));
    return x;
}

// The window as X shows it once the window manager has mapped it, decorated it when it
// has a title bar, and stopped moving it.
XWindow Settled(QWidget* window, bool decorated) {
    XWindow last;
    int same = 0;
    const bool settled = dlgtest::WaitUntil(
        [&] {
            const XWindow now = ReadX(window);
            same = now == last ? same + 1 : 0;
            last = now;
            return now.viewable && (!decorated || now.decoration.top() > 0) && same >= 2;
        },
        10s);
    EXPECT_TRUE(settled) << "the window manager never settled " << XId(window).toStdString();
    return last;
}

// The work area of the screen, in device pixels: the room that panels leave.
QRect WorkArea() {
    const QString text =
        Run(QStringLiteral("xprop"),
            {QStringLiteral("-root"), QStringLiteral("-notype"), QStringLiteral("_NET_WORKAREA")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(= (\d+), (\d+), (\d+), (\d+))")).match(text);
    return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                m.captured(4).toInt())
                        : QRect();
}

void Screenshot(const XWindow& x, const char* name) {
    const std::string dir = Env("TAVNIK_SHOTS", "");
    if (dir.empty()) {
        return;
    }
    const QRect r = x.Frame();
    const QString path =
        QString::fromStdString(dir + "/" + Env("TAVNIK_SETTING", "default") + "-" + name + ".png");
    dlgtest::Pump(300ms); // the last paint reaches the server
    Run(QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
         QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
         QStringLiteral("+repage"), path});
}

// ---- The layout, from the widgets' geometry ----

QString Stripped(QString text) {
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

QRect In(QWidget* window, const QWidget* w) {
    return {w->mapTo(window, QPoint(0, 0)), w->size()};
}

std::string Name(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return "text \"" + label->text().toStdString() + "\"";
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        return "button \"" + button->text().toStdString() + "\"";
    }
    return std::string(w->metaObject()->className()) + " " + w->accessibleName().toStdString();
}

// Why the text of w does not fit in it, or nothing.
std::string TextFault(QWidget* w) {
    const QFontMetrics fm(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty()) {
            return {};
        }
        const bool fits = label->wordWrap()
                              ? label->heightForWidth(label->width()) <= label->height()
                              : label->sizeHint().width() <= label->width() &&
                                    label->sizeHint().height() <= label->height();
        return fits ? std::string() : "its text does not fit";
    }
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        // The style's own places for the box and the text (its size hint adds room for
        // a focus frame, which may go).
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        const int need = fm.horizontalAdvance(Stripped(box->text()));
        if (!box->rect().contains(mark)) {
            return "its box is cut";
        }
        return need <= room.width() && fm.height() <= room.height()
                   ? std::string()
                   : "its text needs " + std::to_string(need) + "x" + std::to_string(fm.height()) +
                         ", it has " + std::to_string(room.width()) + "x" +
                         std::to_string(room.height());
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const int need = fm.horizontalAdvance(Stripped(button->text()));
        return need <= room.width() && fm.height() <= room.height()
                   ? std::string()
                   : "its text needs " + std::to_string(need) + "x" + std::to_string(fm.height()) +
                         ", it has " + std::to_string(room.width()) + "x" +
                         std::to_string(room.height());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QRect room =
            edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit) -
            edit->textMargins();
        // As many digits as the field takes; QLineEdit keeps 2 pixels each side of its text.
        const int digits = edit->maxLength() <= 15 ? edit->maxLength() : 0;
        const int need = fm.horizontalAdvance(QString(digits, u'0')) + 4;
        return fm.height() <= room.height() && need <= room.width()
                   ? std::string()
                   : "its text needs " + std::to_string(need) + "x" + std::to_string(fm.height()) +
                         ", it has " + std::to_string(room.width()) + "x" +
                         std::to_string(room.height());
    }
    if (auto* bar = qobject_cast<QMenuBar*>(w)) {
        for (QMenuBar* part : pmint::ActionBarParts(bar)) {
            for (QAction* action : part->actions()) {
                const QRect r = part->actionGeometry(action);
                if (!part->rect().contains(r) ||
                    fm.horizontalAdvance(Stripped(action->text())) > r.width()) {
                    return "its entry \"" + action->text().toStdString() + "\" is cut";
                }
            }
        }
        return {};
    }
    if (auto* view = w->findChild<QTableView*>()) {
        // The list: its title, every heading and a whole row without scrolling across.
        const QHeaderView* header = view->horizontalHeader();
        const QFontMetrics hm(header->font());
        int width = 0;
        for (int c = 0; c < header->count(); ++c) {
            const QString heading = view->model()->headerData(c, Qt::Horizontal).toString();
            if (hm.horizontalAdvance(heading) > header->sectionSize(c)) {
                return "its heading \"" + heading.toStdString() + "\" is cut";
            }
            width += header->sectionSize(c);
        }
        if (hm.height() > header->height()) {
            return "its headings are cut at the top or bottom";
        }
        if (width > view->viewport()->width()) {
            return "its columns need " + std::to_string(width) + " pixels, it shows " +
                   std::to_string(view->viewport()->width());
        }
        if (view->verticalHeader()->defaultSectionSize() < QFontMetrics(view->font()).height()) {
            return "its rows are lower than their text";
        }
        for (QLabel* title : w->findChildren<QLabel*>()) {
            if (title->isVisibleTo(w) && !TextFault(title).empty()) {
                return "its title does not fit";
            }
        }
    }
    return {};
}

// Every fault of the layout: a control outside the window, over another, or with its
// text cut.
std::vector<std::string> LayoutFaults(QWidget* window, const std::vector<QWidget*>& controls) {
    std::vector<std::string> faults;
    for (size_t i = 0; i < controls.size(); ++i) {
        const QRect r = In(window, controls[i]);
        if (!window->rect().contains(r)) {
            faults.push_back(Name(controls[i]) + " is cut by the window's edge");
        }
        for (size_t j = i + 1; j < controls.size(); ++j) {
            if (r.intersects(In(window, controls[j]))) {
                faults.push_back(Name(controls[i]) + " overlaps " + Name(controls[j]));
            }
        }
        if (std::string fault = TextFault(controls[i]); !fault.empty()) {
            faults.push_back(Name(controls[i]) + ": " + fault);
        }
    }
    return faults;
}

// The controls of one of the layer's frames: its visible child widgets.
std::vector<QWidget*> FrameControls(QWidget* frame) {
    std::vector<QWidget*> controls;
    for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(frame) && !child->isWindow()) {
            controls.push_back(child);
        }
    }
    return controls;
}

// A message box's controls: its texts, its icon and its buttons.
std::vector<QWidget*> BoxControls(QMessageBox* box) {
    std::vector<QWidget*> controls;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->isVisibleTo(box) && (!label->text().isEmpty() || !label->pixmap().isNull())) {
            controls.push_back(label);
        }
    }
    for (QAbstractButton* button : box->buttons()) {
        controls.push_back(button);
    }
    return controls;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += "\n  " + line;
    }
    return out;
}

// Centred by the layer: placed there by it, not left to the window manager, which
// might put it anywhere (openbox centres it too; others do not).
void ExpectCentredOn(const XWindow& window, const XWindow& owner) {
    EXPECT_TRUE(window.positionGiven) << "its position was left to the window manager";
    const QPoint offset = window.Frame().center() - owner.Frame().center();
    EXPECT_LE(std::abs(offset.x()), kCentreSlack) << "across";
    EXPECT_LE(std::abs(offset.y()), kCentreSlack) << "down";
}

class WindowLayout : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "runs on a real X server: see window_layout_test.sh";
        simstack::Reset();
        const std::vector<simstack::Entry> table = {
            simstack::MakeEntry("192.0.2.10", "02:00:5e:00:02:0a",
                                tcpip::ATF_COM | tcpip::ATF_PERM),
            simstack::MakeEntry("198.51.100.255", "02:00:5e:00:64:0b", tcpip::ATF_COM, 255),
            simstack::MakeEntry("203.0.113.7", "02:00:5e:00:71:07",
                                tcpip::ATF_PUBL | tcpip::ATF_PERM),
        };
        simstack::SetTable(table);
    }
};

// The desktop's font as the script set it, and the main window in it: placed by the
// window manager, its template's size in the desktop's characters, device pixels in
// the ratio asked for, no band between the action bar and the list, nothing cut.
TEST_F(WindowLayout, MainWindow) {
    const double points = std::stod(Env("TAVNIK_EXPECT_POINTS", "9"));
    const double ratio = std::stod(Env("TAVNIK_EXPECT_RATIO", "1"));
    EXPECT_DOUBLE_EQ(QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF(), points)
        << "the desktop's font is not the one the script set";
    bool ran = false;
    dlgtest::RunMainWindow(
        EndsWith(DID_CANCEL),
        {dlgtest::FirstRefresh(),
         {"the main window",
          [&](MainWindow& w) {
              QWidget* frame = w.Frame();
              const XWindow x = Settled(frame, true);
              EXPECT_FALSE(x.positionGiven) << "the program forced a position";
              EXPECT_TRUE(x.transientFor.isEmpty());
              EXPECT_TRUE(WorkArea().contains(x.Frame()));
              EXPECT_DOUBLE_EQ(frame->font().pointSizeF(), points) << "template font, scaled";
              EXPECT_DOUBLE_EQ(frame->devicePixelRatio(), ratio);
              EXPECT_EQ(x.client.size(), frame->size() * ratio) << "drawn in device pixels";
              const QFontMetricsF fm(frame->font());
              const double average = fm.horizontalAdvance(QStringLiteral(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) /
                                     52;
              EXPECT_NEAR(frame->width() / average, kMainCx / kUnitsPerChar, 0.5)
                  << "the template's width in the desktop's characters";
              QWidget* bar = dlgtest::Widget(w.hwnd(), FID_MENU);
              ASSERT_NE(bar, nullptr);
              EXPECT_EQ(dlgtest::Widget(w.hwnd(), IDC_CONTAINER)->y(), bar->geometry().bottom() + 1)
                  << "no band between the action bar and the list";
              const std::vector<std::string> faults = LayoutFaults(frame, FrameControls(frame));
              EXPECT_TRUE(faults.empty()) << Lines(faults);
              Screenshot(x, "main");
              ran = true;
          }},
         dlgtest::CloseWhenIdle()});
    EXPECT_TRUE(ran);
}

// The entry dialog, from Add: transient for the main window and centred on it.
TEST_F(WindowLayout, EntryDialog) {
    bool ran = false;
    dlgtest::RunMainWindow(EndsWith(DID_CANCEL),
                           {dlgtest::FirstRefresh(),
                            {"the entry dialog",
                             [&](MainWindow& w) {
                                 const XWindow main = Settled(w.Frame(), true);
                                 dlgtest::RunNextDialog(
                                     IDD_ENTRY, EndsWith(DID_CANCEL),
                                     {{"its place and layout",
                                       [&](HWND d) {
                                           QWidget* frame = dlgtest::Widget(d);
                                           const XWindow x = Settled(frame, true);
                                           EXPECT_EQ(x.transientFor, XId(w.Frame()));
                                           ExpectCentredOn(x, main);
                                           const std::vector<std::string> faults =
                                               LayoutFaults(frame, FrameControls(frame));
                                           EXPECT_TRUE(faults.empty()) << Lines(faults);
                                           Screenshot(x, "entry");
                                           ran = true;
                                       }},
                                      dlgtest::Press(DID_CANCEL)},
                                     [&] { w.Command(IDB_ADD); });
                             }},
                            dlgtest::CloseWhenIdle()});
    EXPECT_TRUE(ran);
}

// The About box: transient for the main window, no title bar, at the template's place
// counted from the lower left of the work area, clear of the main window.
TEST_F(WindowLayout, AboutBox) {
    bool ran = false;
    dlgtest::RunMainWindow(
        EndsWith(DID_CANCEL),
        {dlgtest::FirstRefresh(),
         {"the About box",
          [&](MainWindow& w) {
              const XWindow main = Settled(w.Frame(), true);
              dlgtest::RunNextDialog(
                  IDD_ABOUT, EndsWith(DID_OK),
                  {{"its place and layout",
                    [&](HWND d) {
                        QWidget* frame = dlgtest::Widget(d);
                        const XWindow x = Settled(frame, false);
                        EXPECT_EQ(x.transientFor, XId(w.Frame()));
                        EXPECT_EQ(x.decoration, QMargins()) << "no title bar, no border";
                        const QRect area = WorkArea();
                        EXPECT_NEAR(x.client.left() - area.left(),
                                    x.client.width() * kAboutX / kAboutCx, kPlaceSlack);
                        EXPECT_NEAR(area.bottom() - x.client.bottom(),
                                    x.client.height() * kAboutY / kAboutCy, kPlaceSlack);
                        EXPECT_FALSE(x.Frame().intersects(main.Frame())) << "over the main window";
                        const std::vector<std::string> faults =
                            LayoutFaults(frame, FrameControls(frame));
                        EXPECT_TRUE(faults.empty()) << Lines(faults);
                        Screenshot(x, "about");
                        ran = true;
                    }},
                   dlgtest::Press(DID_OK)},
                  [&] { w.Command(IDM_ABOUT); });
          }},
         dlgtest::CloseWhenIdle()});
    EXPECT_TRUE(ran);
}

// A message box, Delete's question: transient for the main window and centred on it.
TEST_F(WindowLayout, MessageBox) {
    bool ran = false;
    dlgtest::RunMainWindow(EndsWith(DID_CANCEL),
                           {dlgtest::FirstRefresh(),
                            {"the message box",
                             [&](MainWindow& w) {
                                 const XWindow main = Settled(w.Frame(), true);
                                 const auto boxes = dlgtest::HandleBoxes(
                                     [&](QMessageBox* box) {
                                         const XWindow x = Settled(box, true);
                                         EXPECT_EQ(x.transientFor, XId(w.Frame()));
                                         ExpectCentredOn(x, main);
                                         const std::vector<std::string> faults =
                                             LayoutFaults(box, BoxControls(box));
                                         EXPECT_TRUE(faults.empty()) << Lines(faults);
                                         Screenshot(x, "message");
                                         ran = true;
                                         box->button(QMessageBox::Cancel)->click();
                                     },
                                     [&] { w.Command(IDB_DELETE); });
                                 EXPECT_EQ(boxes.size(), 1u);
                             }},
                            dlgtest::CloseWhenIdle()});
    EXPECT_TRUE(ran);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The window system makes Qt's application as the program has it, fonts and all.
    HAB hab = WinInitialize(0);
    if (hab == NULLHANDLE) {
        return EXIT_FAILURE;
    }
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    const int result = RUN_ALL_TESTS();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return result;
}
