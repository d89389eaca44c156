// When a frame reaches the window system: the benchmarks' application object notes the
// end of every backing-store sync of a top-level window that painted something.
//
// Qt's widgets paint into the top-level window's backing store and flush it in one go,
// inside one event: the UpdateRequest posted to the top-level widget (QWidget::event
// syncs the backing store: paint events to the dirty widgets, then QBackingStore::flush
// to the platform window), or the Expose event of its QWindow on show. With the
// offscreen platform as with xcb the flush has been handed to the window system when
// that event's delivery returns, so the end of it is the frame's time; an UpdateRequest
// that painted nothing flushed nothing and is no frame.
#pragma once

#include <QApplication>

#include <chrono>
#include <functional>

namespace bench {

class FrameClockApp final : public QApplication {
  public:
    using Clock = std::chrono::steady_clock;

    FrameClockApp(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override;

    // Called at the end of every frame, with its time.
    std::function<void(Clock::time_point)> onFrame;
    unsigned long frames() const { return frames_; }

  private:
    bool painted_ = false;
    unsigned long frames_ = 0;
};

} // namespace bench
