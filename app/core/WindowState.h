// What the recorder window knows, apart from its widgets: its variables under the names the window's
// handlers use, the table of button states the handlers apply, and what the media controls may offer
// for a state. QtCore alone; the window's handlers are the only writers, and every change of theirs
// ends in the status redraw, which WindowCore::changed announces.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

namespace windowcore {

// The window's buttons: the nine of the transport bar in its order, then Open, Close and Save.
enum Button { Prev, Next, Play, Pause, Back, Step, Stop, Record, Eject, Open, Close, Save };
constexpr int TransportButtons = 9;
constexpr int Buttons = 12;
using ButtonStates = std::array<bool, Buttons>;

// A row of the button table says for each button: on, off, or as it is.
enum class Mark : char { Keep, On, Off };

// The named rows of the button table; each handler applies the rows of what it did.
enum class Row {
    Closed,      // nothing open: Open alone (Record follows the device choice)
    Opened,      // a file or disc open: Close on, Open and Save off
    Ready,       // at rest with something to play: Prev, Next, Play; Pause, Stop, Record off
    CdReady,     // a disc at rest: Ready, and Eject on
    Playing,     // a play runs: Prev, Next, Pause, Stop; Play and Record off
    Resumed,     // a play taken up again: Pause, Stop; Play and Record off
    Halted,      // Pause and Stop off
    PlayPaused,  // a play paused or stopped: Prev, Next and Play on, Record off
    PlayStopped, // Prev, Next and Play on
    Ends,        // Prev and Next on
    FramesOn,    // a video at rest: Back and Step on
    FramesOff,   // Back and Step off
    FilesLocked, // a new take begins: Open and Save off
    Recording,   // a recording runs: Pause and Stop; Prev, Next, Play and Record off
    TakePaused,  // a recording paused: Save and Record on (the take is unsaved)
    TakeStopped, // a recording stopped: Save on, Record off (the take is unsaved)
    TakeKept,    // a resumed recording that failed: Save and Record on, Pause and Stop off
    DoorMoving,  // the tray moves: every transport button but Back, Step and Eject off
    VideoChosen, // the device list chose video: Back, Step, Record, Eject off
    WaveChosen,  // the device list chose wave audio: Record on, Eject off
};
constexpr int RowCount = int(Row::WaveChosen) + 1;
const std::array<Mark, Buttons>& MarksOf(Row row);
const char* NameOf(Row row);
// The states after applying `row` to `before`.
ButtonStates Applied(const ButtonStates& before, Row row);

// The window's variables.
struct WindowState {
    QString CurrentCommand; // "close", "open", "play", "pause", "stop", "record"
    QString RecordFileName;
    QStringList OpenFileList;
    QString FileFilter;
    QString StatusLeft;
    QString StatusRight;
    float StatusPercent = 0;
    bool CdIsOpen = false;
    short CdTrack = 0;
    short CdTrackCount = 0;
    QString MciReply;
    bool DoorOpen = false;
    QString CdImage;   // the CUE sheet the CD was opened from, empty for the drive
    QString MediaFile; // the file the device has open, empty for none (and for the CD)
    // A recording (or a trimmed file) that Save would write: a row that turns Save on or off says so.
    bool TakeUnsaved = false;
    ButtonStates ButtonOn{}; // the buttons as the last rows left them (Open on at first)
    WindowState() { ButtonOn[Open] = true; }
};

// What the desktop's media controls may offer in a state (MPRIS: CanPlay and CanPause as what the
// open media allows, not only this moment).
struct PlayerView {
    bool hasMedia = false;
    QString playbackStatus; // "Playing", "Paused", "Stopped"
    QString loopStatus;     // "Track", "None"
    bool canPlay = false, canPause = false, canGoNext = false, canGoPrevious = false;
    bool operator==(const PlayerView&) const = default;
};
PlayerView ViewOf(const WindowState& state, bool cdMode, bool playLoop);

// Announces the window's changes to readers of its state (the media controls, the status line's
// reader for screen readers). Lives with the window; `state` outlives it.
class WindowCore : public QObject {
    Q_OBJECT
  public:
    explicit WindowCore(const WindowState& state, QObject* parent = nullptr)
        : QObject(parent), state_(state) {}
    const WindowState& state() const { return state_; }
    // The status line's words as one text: "PLAY  0:07  45%".
    QString StatusText() const;
    void announce() { emit changed(); }

  signals:
    void changed();

  private:
    const WindowState& state_;
};

} // namespace windowcore
