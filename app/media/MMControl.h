// The multimedia control: a bar of nine transport buttons that drives one device of the media-device
// layer. Properties and events keep the names the recorder window uses. Built into the shared library
// that the registration guard loads (its DllRegisterServer entry lives beside it).
//
// Contract:
// - Writing Command carries the command out at once on the control's device ("open", "close", "play",
//   "pause", "stop", "seek", "prev", "next", "back", "step", "record", "save", "eject").
// - Notify and Wait apply to the next command only: after each Command write both return to False.
// - A failed command (also one given while no device is open) shows nothing and raises nothing; it
//   only sets Error and ErrorMessage. A successful one sets Error to 0.
// - A button click raises its click signal with cancel = 0; when the handler leaves cancel at 0 the
//   control then runs that button's own command. Eject: after its own command, EjectCompleted.
// - While a device is open and UpdateInterval > 0, StatusUpdate is raised every UpdateInterval ms.
// - Done(code) after a command given with Notify, and Done(8) when a play or recording that the
//   control started breaks off (whatever its Notify was, where the layer reports it); raised on the
//   user-interface thread. NotifyMessage() holds the layer's words for a failure.
// - Starts with no device, every button visible and disabled, Notify/Wait/Shareable False,
//   TimeFormat 0, UpdateInterval 0, RecordMode 1.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QToolButton;

namespace mci {
class Engine;
class PeakSummary;
struct Command;
} // namespace mci

class MMControl : public QWidget {
    Q_OBJECT
  public:
    enum Button { Prev, Next, Play, Pause, Back, Step, Stop, Record, Eject };
    static constexpr int ButtonCount = 9;

    // Uses the program's shared engine (MciEngine()) unless one is given.
    explicit MMControl(QWidget* parent = nullptr, mci::Engine* engine = nullptr);
    ~MMControl() override;

    QString DeviceType() const;
    void setDeviceType(const QString& type);
    QString FileName() const;
    void setFileName(const QString& name);
    QString Command() const;
    void setCommand(const QString& command);
    // "save" on a thread of its own, with `progress` hearing how far it has come (on that thread; it
    // answers false to cancel): events go on being handled here meanwhile, and this returns when the
    // save has ended, with Error and ErrorMessage set as setCommand("save") sets them.
    void SaveInBackground(const std::function<bool(double)>& progress);
    // "delete" on the control's device, from `from` up to `to` (unset: the start, the end) in the
    // control's time format, run as SaveInBackground runs "save" (Error and ErrorMessage set alike).
    void DeleteInBackground(std::optional<long> from, std::optional<long> to,
                            const std::function<bool(double)>& progress);
    // Plays from `from` to `to` without notification (a preview; the window's state is untouched).
    void PlaySpan(long from, long to);
    // The waveform summary of the open device (mci/Peaks.h), filled in by a worker; null for none.
    std::shared_ptr<const mci::PeakSummary> Peaks() const;
    bool Notify() const;
    void setNotify(bool on);
    bool Wait() const;
    void setWait(bool on);
    bool Shareable() const;
    void setShareable(bool on);
    long To() const;
    void setTo(long position);
    long TimeFormat() const; // 0 milliseconds, 3 frames
    void setTimeFormat(long format);
    int UpdateInterval() const;
    void setUpdateInterval(int ms);
    long RecordMode() const; // 1 a new recording, 0 resume after pause
    void setRecordMode(long mode);
    // The widget video is drawn into: a VideoPane, or null.
    QWidget* hWndDisplay() const;
    void sethWndDisplay(QWidget* display);

    bool ButtonVisible(Button b) const;
    void setButtonVisible(Button b, bool visible);
    bool ButtonEnabled(Button b) const;
    void setButtonEnabled(Button b, bool enabled);
    // The names the window uses.
    bool BackVisible() const { return ButtonVisible(Back); }
    void setBackVisible(bool v) { setButtonVisible(Back, v); }
    bool StepVisible() const { return ButtonVisible(Step); }
    void setStepVisible(bool v) { setButtonVisible(Step, v); }
    void setPrevEnabled(bool e) { setButtonEnabled(Prev, e); }
    void setNextEnabled(bool e) { setButtonEnabled(Next, e); }
    void setPlayEnabled(bool e) { setButtonEnabled(Play, e); }
    void setPauseEnabled(bool e) { setButtonEnabled(Pause, e); }
    void setBackEnabled(bool e) { setButtonEnabled(Back, e); }
    void setStepEnabled(bool e) { setButtonEnabled(Step, e); }
    void setStopEnabled(bool e) { setButtonEnabled(Stop, e); }
    void setRecordEnabled(bool e) { setButtonEnabled(Record, e); }
    void setEjectEnabled(bool e) { setButtonEnabled(Eject, e); }
    bool PrevEnabled() const { return ButtonEnabled(Prev); }
    bool NextEnabled() const { return ButtonEnabled(Next); }
    bool PlayEnabled() const { return ButtonEnabled(Play); }
    bool PauseEnabled() const { return ButtonEnabled(Pause); }
    bool BackEnabled() const { return ButtonEnabled(Back); }
    bool StepEnabled() const { return ButtonEnabled(Step); }
    bool StopEnabled() const { return ButtonEnabled(Stop); }
    bool RecordEnabled() const { return ButtonEnabled(Record); }
    bool EjectEnabled() const { return ButtonEnabled(Eject); }

    int Error() const;
    QString ErrorMessage() const;
    // The layer's description of what broke, for the Done event of a failure (code 8); empty for
    // other codes. Read it inside the Done handler.
    QString NotifyMessage() const;
    long Start() const;
    long Length() const;
    long Position() const;
    // The layer's alias of the device the control has open, for command strings to it ("status
    // ALIAS level"); empty while no device is open.
    QString DeviceAlias() const;

    // The button widget (for tests and end-to-end clicks).
    QToolButton* button(Button b) const;
    // Clicks a button as the user would (raises its click signal, then its own command).
    void click(Button b);

  protected:
    // The bar's keys: Left and Right move between the buttons that can be pressed, Enter presses one
    // (Space presses it as on every button).
    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    void ButtonClick(MMControl::Button button, short& cancel); // direct connections only
    void Done(short notifyCode);
    void StatusUpdate();
    void EjectCompleted(long errorCode);

  private:
    void runInBackground(mci::Command& c);
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The program's one engine of the media-device layer, made on first use (after the window shows).
mci::Engine& MciEngine();
