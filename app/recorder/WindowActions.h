// One action for each thing a person can ask of the window. The buttons, the keyboard, the window
// menu and the desktop's media controls all trigger these; an action whose button cannot be pressed
// now does nothing, as the button would. User-interface thread only.
//
// Keys (each shown in its button's tooltip):
// - Ctrl+O open, Ctrl+W close, Ctrl+S save, Ctrl+R record, Ctrl+E eject: wherever the focus is.
// - Space play or pause, Escape stop, Home and End previous and next, Left and Right back and step,
//   and the keyboard's media keys: when the focused control has no use for the key (a push button
//   presses itself with Space, the device list and the sliders keep their arrows).
// - The Menu key and Shift+F10 open the window menu.
#pragma once

#include <QObject>
#include <array>

class QAction;
class QKeyEvent;
class frmRec;

enum class Intent {
    Open,
    Close,
    Save,
    Play,
    Pause,
    PlayPause,
    Stop,
    Previous,
    Next,
    Back,
    Step,
    Record,
    Eject,
    PlayLoop,
    ShowInputLevel,
    Trim,
    About,
    WindowMenu,
};
constexpr int IntentCount = int(Intent::WindowMenu) + 1;

class WindowActions : public QObject {
    Q_OBJECT
  public:
    explicit WindowActions(frmRec& window);

    QAction* action(Intent intent) const { return actions_[int(intent)]; }
    // Runs the intent now; false when it cannot run (its button cannot be pressed).
    bool run(Intent intent);
    // Whether the intent can run now.
    bool available(Intent intent) const;
    // The window's own keys that reached it unused by the focused control: true when one was used.
    bool handleKey(QKeyEvent* event);

  private:
    frmRec& window_;
    std::array<QAction*, IntentCount> actions_{};
};
