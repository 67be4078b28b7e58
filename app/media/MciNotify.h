// The completion notice of the media-device layer as a window message. The engine reports the end of
// a command given with "notify" on whatever thread ended it; the dispatcher here carries it to the
// user-interface thread and delivers it as an MciNotifyEvent to the receiver the command named:
// a window given to SendMciString, or the MMControl that issued the command (its Done event).
#pragma once

#include <QEvent>
#include <QString>
#include <cstdint>

class QObject;

namespace mci {
class Engine;
}

constexpr int MM_MCINOTIFY = 953;

// Message 953: wParam is the notification code (1 successful, 2 superseded, 4 aborted, 8 failure),
// lParam the id of the device that sent it. A failure also carries the layer's description of it.
class MciNotifyEvent : public QEvent {
  public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(QEvent::User + MM_MCINOTIFY);
    MciNotifyEvent(int code, long deviceId, QString description = {})
        : QEvent(EventType), wParam_(code), lParam_(deviceId), description_(std::move(description)) {}
    int wParam() const { return wParam_; }
    long lParam() const { return lParam_; }
    const QString& description() const { return description_; }

  private:
    int wParam_;
    long lParam_;
    QString description_;
};

namespace MciNotify {

// Routes the engine's notifications through the dispatcher (replaces the engine's handler). Safe to
// call more than once. User-interface thread only.
void attach(mci::Engine& engine);

// The value to pass as an engine command's notify target so that its notification reaches
// `receiver` as an MciNotifyEvent. The same receiver always gets the same value; 0 for null. A
// notification whose receiver was destroyed meanwhile is dropped. User-interface thread only.
std::uintptr_t targetOf(QObject* receiver);

} // namespace MciNotify
