// The last frame of a refresh, widget by widget: in a test namespace of 10240 permanent
// entries, PAIRS refreshes through the program as the Refresh button starts them; of each
// refresh the frame that refresh_bench ends on (the first frame flushed after the last
// row is in the view and WM_REFRESH_DONE has been handled) is taken apart into its paint
// events, timed one by one. Printed per widget class are the median over the refreshes of
// the summed paint time in that frame, how many paint events it had and the area they
// painted; then the same for a repaint of the warm window, for comparison.
// Usage: frame_paint_bench [PAIRS]; PAIRS defaults to 30; with FRAME_TRACE set in the
// environment, every frame and its paint events (widget, rectangle) go to stderr. Not root: prints
// SKIP and the reason, and exits 0.
#include "bench/main_window_watch.h"
#include "bench/stats.h"
#include "platform/pm/internal.h"
#include "platform/pm/pm.h"
#include "resources/ids.h"
#include "tests/support/netns.h"
#include "ui/main_window.h"
#include "worker/refresh_worker.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::Median;
using Clock = std::chrono::steady_clock;

constexpr int ENTRIES = 10240;
constexpr int DEFAULT_PAIRS = 30;
constexpr int WAIT_LIMIT_MS = 60000;
constexpr int SETTLE_MS = 300;
// With every row in and WM_REFRESH_DONE handled, a frame that is due comes within a turn
// of the event loop; none by then: nothing on screen was left to change (refresh_bench).
constexpr int NOTHING_TO_PAINT_MS = 50;
int refreshesEndingUnpainted = 0;

int pairs = DEFAULT_PAIRS;
int exitStatus = 0;
bool trace = false; // FRAME_TRACE set: every frame and paint event on stderr

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One paint event: the widget's class and name, its time and the area it painted.
struct Paint {
    std::string what;
    double ms;
    long area;
};

// Times every paint event and groups them by the backing-store sync they belong to
// (frame_clock.h says what marks a frame).
class PaintClockApp final : public QApplication {
  public:
    PaintClockApp(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const auto* widget = static_cast<QWidget*>(receiver);
            const QRect box = static_cast<QPaintEvent*>(event)->rect();
            std::string what = widget->metaObject()->className();
            if (const QWidget* parent = widget->parentWidget(); parent != nullptr) {
                const auto* area = qobject_cast<const QAbstractScrollArea*>(parent);
                what += std::string(area != nullptr && area->viewport() == widget ? " viewport of "
                                                                                  : " in ") +
                        parent->metaObject()->className();
            }
            if (trace) {
                std::fprintf(stderr, "  paint %s %p %d,%d %dx%d\n", what.c_str(), (void*)widget,
                             box.x(), box.y(), box.width(), box.height());
            }
            const Clock::time_point start = Clock::now();
            const bool result = QApplication::notify(receiver, event);
            frame_.push_back(
                {what, Ms(Clock::now() - start), static_cast<long>(box.width()) * box.height()});
            return result;
        }
        const bool sync = (event->type() == QEvent::UpdateRequest && receiver->isWidgetType() &&
                           static_cast<QWidget*>(receiver)->isWindow()) ||
                          (event->type() == QEvent::Expose && receiver->isWindowType());
        if (!sync) {
            return QApplication::notify(receiver, event);
        }
        frame_.clear();
        const Clock::time_point start = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        if (trace && !frame_.empty()) {
            std::fprintf(stderr, "frame %.3f ms\n", Ms(Clock::now() - start));
        }
        if (!frame_.empty() && onFrame) {
            onFrame(frame_, Ms(Clock::now() - start));
        }
        frame_.clear();
        return result;
    }

    std::function<void(const std::vector<Paint>&, double)> onFrame;

  private:
    std::vector<Paint> frame_;
};

PaintClockApp* app = nullptr;
using bench::mainWindow;
using bench::onRefreshDone;
using bench::refreshesDone;

QAbstractItemView* View() {
    return bench::MainWindowView();
}

// Per widget class, over the frames taken: summed time, paint events, area.
struct Tally {
    std::vector<double> ms;
    std::vector<double> events;
    std::vector<double> area;
};
using Tallies = std::map<std::string, Tally>;

void Take(Tallies& tallies, std::vector<double>& totals, const std::vector<Paint>& frame,
          double frameMs, size_t taken) {
    std::map<std::string, Paint> sums;
    std::map<std::string, int> counts;
    for (const Paint& p : frame) {
        Paint& s = sums[p.what];
        s.ms += p.ms;
        s.area += p.area;
        ++counts[p.what];
    }
    for (auto& [what, tally] : tallies) {
        if (sums.count(what) == 0) {
            tally.ms.push_back(0);
            tally.events.push_back(0);
            tally.area.push_back(0);
        }
    }
    for (const auto& [what, s] : sums) {
        Tally& tally = tallies[what];
        tally.ms.resize(taken, 0); // a class first seen now painted nothing before
        tally.events.resize(taken, 0);
        tally.area.resize(taken, 0);
        tally.ms.push_back(s.ms);
        tally.events.push_back(counts[what]);
        tally.area.push_back(static_cast<double>(s.area));
    }
    totals.push_back(frameMs);
}

void Print(const char* title, const Tallies& tallies, const std::vector<double>& totals) {
    std::printf("\n%s, %zu frames: whole frame %.3f ms (median)\n\n", title, totals.size(),
                Median(totals));
    std::printf("| widget | paint, median ms | paint events | area, px |\n|---|---|---|---|\n");
    double sum = 0;
    for (const auto& [what, tally] : tallies) {
        std::printf("| %s | %.3f | %.0f | %.0f |\n", what.c_str(), Median(tally.ms),
                    Median(tally.events), Median(tally.area));
        sum += Median(tally.ms);
    }
    std::printf("| (sum of medians) | %.3f | | |\n", sum);
}

// One refresh; the frame refresh_bench ends on goes into tallies.
bool RefreshOnce(Tallies& tallies, std::vector<double>& totals) {
    QAbstractItemModel* model = View()->model();
    QEventLoop loop;
    bool cleared = false;
    bool done = false;
    bool taken = false;
    QMetaObject::Connection reset =
        QObject::connect(model, &QAbstractItemModel::modelReset, [&] { cleared = true; });
    QTimer settled;
    settled.setSingleShot(true);
    QObject::connect(&settled, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto checkSettled = [&] {
        if (done && cleared && model->rowCount() == ENTRIES && !settled.isActive()) {
            settled.start(NOTHING_TO_PAINT_MS);
        }
    };
    onRefreshDone = [&] {
        done = true;
        checkSettled();
    };
    QMetaObject::Connection inserted =
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { checkSettled(); });
    app->onFrame = [&](const std::vector<Paint>& frame, double ms) {
        if (!taken && done && cleared && model->rowCount() == ENTRIES) {
            taken = true;
            Take(tallies, totals, frame, ms, totals.size());
            loop.quit();
        }
    };
    QTimer::singleShot(WAIT_LIMIT_MS, &loop, &QEventLoop::quit);
    RequestRefresh(mainWindow);
    loop.exec();
    QObject::disconnect(reset);
    QObject::disconnect(inserted);
    onRefreshDone = nullptr;
    app->onFrame = nullptr;
    if (!taken && done && model->rowCount() == ENTRIES) {
        ++refreshesEndingUnpainted; // no last frame to take apart
    } else if (!taken) {
        std::fprintf(stderr, "refresh: no last frame (%d rows)\n", model->rowCount());
        exitStatus = 1;
    }
    return taken;
}

// A repaint of the whole warm window, as one frame.
void RepaintOnce(Tallies& tallies, std::vector<double>& totals) {
    QWidget* top = View()->window();
    bool taken = false;
    app->onFrame = [&](const std::vector<Paint>& frame, double ms) {
        taken = true;
        Take(tallies, totals, frame, ms, totals.size());
    };
    top->update();
    while (!taken) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    app->onFrame = nullptr;
}

void Script() {
    bench::SettleFirstRefresh([] { return ENTRIES; }, SETTLE_MS);
    Tallies last;
    std::vector<double> lastTotals;
    Tallies warm;
    std::vector<double> warmTotals;
    RefreshOnce(last, lastTotals); // unmeasured: grows the view's and the pool's room
    last.clear();
    lastTotals.clear();
    for (int i = 0; i < pairs && exitStatus == 0; ++i) {
        RefreshOnce(last, lastTotals);
        RepaintOnce(warm, warmTotals);
    }
    Print("the last frame of a refresh of 10240 entries", last, lastTotals);
    Print("a repaint of the warm window", warm, warmTotals);
    std::printf("refreshes with nothing left to paint after their last row: %d\n",
                refreshesEndingUnpainted);
    std::fflush(stdout);
    // The worker waits on its semaphore: leave without tearing down what it uses.
    std::quick_exit(exitStatus);
}

} // namespace

int main(int argc, char** argv) {
    netns::EnterTestNamespace();
    trace = std::getenv("FRAME_TRACE") != nullptr;
    if (argc > 1) {
        pairs = std::atoi(argv[1]);
        if (pairs <= 0) {
            std::fprintf(stderr, "usage: %s [PAIRS]\n", argv[0]);
            return 2;
        }
    }
    if (!netns::InTestNamespace()) {
        std::printf("SKIP: %s\n", netns::TestNamespaceSkipReason().c_str());
        return 0;
    }
    const std::vector<std::vector<std::string>> setup = {
        {"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
        {"addr", "add", "10.0.0.1/8", "dev", "veth0"},
        {"link", "set", "veth0", "up"},
        {"link", "set", "veth1", "up"}};
    for (const auto& args : setup) {
        if (netns::RunIp(args).status != 0) {
            std::fprintf(stderr, "%s failed\n", netns::DescribeIp(args).c_str());
            return 1;
        }
    }
    if (!netns::AddPermanentEntries(0, ENTRIES)) {
        return 1;
    }
    PaintClockApp application(argc, argv);
    app = &application;
    QApplication::setFont(pmint::FontFromPresParam(nullptr)); // as WinInitialize sets it
    bench::RunWatchedMainWindow(Script);
    std::quick_exit(exitStatus);
}
