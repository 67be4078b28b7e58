#include "app/media/MciNotify.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <atomic>
#include <memory>

#include "app/media/MMControl.h"
#include "mci/Engine.h"
#include "mci/audio/Audio.h"

namespace {

// Lives on the user-interface thread; only that thread touches `receivers`. Workers only post to it.
class Dispatcher : public QObject {
  public:
    std::uintptr_t targetOf(QObject* receiver) {
        if (!receiver) return 0;
        for (auto it = receivers.cbegin(); it != receivers.cend(); ++it)
            if (it.value() == receiver) return it.key();
        const std::uintptr_t target = nextTarget++;
        receivers.insert(target, receiver);
        connect(receiver, &QObject::destroyed, this, [this, target] { receivers.remove(target); });
        return target;
    }

    void deliver(std::uintptr_t target, int code, long deviceId, const QString& description) {
        QObject* receiver = receivers.value(target);
        if (receiver) QCoreApplication::postEvent(receiver, new MciNotifyEvent(code, deviceId, description));
    }

  private:
    QHash<std::uintptr_t, QPointer<QObject>> receivers;
    std::uintptr_t nextTarget = 1;
};

Dispatcher& dispatcher() {
    static Dispatcher d;
    return d;
}

// Cleared when the application object goes away, so a late notification posts nothing.
std::atomic<bool> delivering{true};

void post(const mci::Notification& n) {
    if (!delivering.load() || n.target == 0) return;
    Dispatcher* d = &dispatcher();
    const std::uintptr_t target = n.target;
    const int code = n.code;
    const long deviceId = static_cast<long>(n.device);
    const QString description = QString::fromStdString(n.description);
    QMetaObject::invokeMethod(
        d, [d, target, code, deviceId, description] { d->deliver(target, code, deviceId, description); },
        Qt::QueuedConnection);
}

} // namespace

namespace MciNotify {

void attach(mci::Engine& engine) {
    dispatcher(); // made on the user-interface thread, before any worker can post to it
    engine.setNotifyHandler(&post);
}

std::uintptr_t targetOf(QObject* receiver) {
    return dispatcher().targetOf(receiver);
}

} // namespace MciNotify

mci::Engine& MciEngine() {
    static std::unique_ptr<mci::Engine> engine = [] {
        auto e = std::make_unique<mci::Engine>();
        MciNotify::attach(*e);
        // Devices stop before the application object and the windows they draw into are gone.
        qAddPostRoutine([] {
            delivering.store(false);
            MciEngine().closeAll();
        });
        return e;
    }();
    return *engine;
}
