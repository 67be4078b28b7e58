#include "app/support/AfterFirstFrame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Watches the window for its first paint; the work is queued behind that paint, so it starts once
// the frame has been handed to the screen.
class FirstFrameWatch : public QObject {
  public:
    FirstFrameWatch(QWidget* window, std::function<void()> work, int latestMs)
        : QObject(window), window_(window), work_(std::move(work)) {
        window->installEventFilter(this);
        QTimer::singleShot(latestMs, this, [this] { fire(); });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { fire(); });
        return false;
    }

  private:
    void fire() {
        if (fired_) return;
        fired_ = true;
        if (window_) window_->removeEventFilter(this);
        std::function<void()> work = std::move(work_);
        deleteLater();
        work();
    }

    QPointer<QWidget> window_;
    std::function<void()> work_;
    bool fired_ = false;
};

} // namespace

void AfterFirstFrame(QWidget* window, std::function<void()> work, int latestMs) {
    new FirstFrameWatch(window, std::move(work), latestMs);
}
