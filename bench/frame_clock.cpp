/*
 * Counts frames by watching event delivery: a paint sets a flag, and a sync event that returns
 * with the flag set is counted and reported.
 */
#include "bench/frame_clock.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace bench {

namespace {

bool FRAME_IsSync(const QObject* receiver, const QEvent* event) {
    switch (event->type()) {
    case QEvent::UpdateRequest:
        return receiver->isWidgetType() && static_cast<const QWidget*>(receiver)->isWindow();
    case QEvent::Expose:
        return receiver->isWindowType();
    default:
        return false;
    }
}

} // namespace

bool FrameClockApp::notify(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        painted_ = true;
        return QApplication::notify(receiver, event);
    }
    if (!FRAME_IsSync(receiver, event)) {
        return QApplication::notify(receiver, event);
    }
    // Syncs can nest, so each starts with a clear flag and merges the outer value back afterwards;
    // a paint made before or inside the nested sync still counts for the outer one.
    const bool outer = painted_;
    painted_ = false;
    const bool result = QApplication::notify(receiver, event);
    if (painted_) {
        ++frames_;
        if (onFrame) {
            onFrame(Clock::now());
        }
    }
    painted_ = outer || painted_;
    return result;
}

} // namespace bench
