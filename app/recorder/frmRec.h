// The recorder window: device choice, layout, status line, open and save, transport, audio CD, and
// the level sliders. Everything runs on the user-interface thread.
//
// Member definitions are split by subject: frmRec.cpp (window, layout, close), frmRec_Status.cpp,
// frmRec_Files.cpp (open, save), frmRec_Transport.cpp, frmRec_Cd.cpp, frmRec_Trim.cpp,
// app/mixer/frmRec_Mixer.cpp (the sliders), app/mixer/frmRec_InputLevel.cpp (the level in the microphone box)
// and app/mixer/frmRec_Inputs.cpp (the choice of input).
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/core/WindowState.h"
#include "app/media/MMControl.h"
#include "platform/Mixer.h"

class InputLevelMeter;
class WindowActions;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTimer;
class StatusPane;
class VideoPane;

class frmRec : public QWidget, public windowcore::WindowState {
    Q_OBJECT
  public:
    // With `iconAfterFirstFrame` the window icon (looked up in the icon theme, a few milliseconds) is
    // set once the first frame is on the screen.
    explicit frmRec(QWidget* parent = nullptr, bool iconAfterFirstFrame = false);
    ~frmRec() override;

    // Load handling (caption, device list, first layout, empty status line, mixer set-up).
    void Form_Load();

    // Outer size of the window in twips (frame included where the window system has one).
    int TwipsWidth() const;
    int TwipsHeight() const;
    void SetTwipsSize(int width, int height); // height first, then width; each raises Resize

    // --- controls, named as the window's design names them
    QLabel* Label2 = nullptr;
    QComboBox* cboDev = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtFile = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnSave = nullptr;
    MMControl* mci = nullptr;
    QLabel* lblVol = nullptr;
    QScrollBar* vscrVol = nullptr;
    QLabel* picVol = nullptr;
    QLabel* lblMic = nullptr;
    QScrollBar* vscrMic = nullptr;
    QLabel* picMic = nullptr;
    StatusPane* picStatus = nullptr;
    VideoPane* picDis = nullptr;
    QTimer* TimerCd = nullptr;
    WindowActions* actions = nullptr;  // one action for each intent (app/recorder/WindowActions.h)
    InputLevelMeter* mtrMic = nullptr; // the live level over picMic's picture
    QTimer* TimerLevel = nullptr;      // asks for the level while nothing plays or records

    // --- state
    platform::MixerHandle hMixer = 0;
    platform::MixerControl VolumeControl{};
    platform::MixerControl MicControl{};
    std::int32_t VolumeLevel = 0;
    std::int32_t MicLevel = 0;
    // The window's variables (CurrentCommand, RecordFileName, the status fields, the CD fields,
    // TakeUnsaved, the buttons' states) are those of windowcore::WindowState, which this window is.
    // Readers follow them through core(), which announces each status redraw.
    windowcore::WindowCore* core() const { return core_; }
    // Applies a row of the button table to the window's buttons and its state.
    void ApplyRow(windowcore::Row row);
    // Sets one button (a choice that depends on the window, like Record after Close).
    void SetButton(windowcore::Button button, bool on);
    // The widget of a button: a transport button of the control, or Open, Close, Save.
    QWidget* ButtonWidget(windowcore::Button button) const;
    // The file the control is to open (MediaFile follows it).
    void SetMediaFile(const QString& path);
    // The window menu's "Show input level": the microphone box shows the live level.
    bool ShowInputLevel = false;
    // The input recordings come from and the microphone slider stands for: the sound server's name
    // for it, empty for the server's default input.
    QString RecordingInput;
    // Load opens the mixer once the window's first frame is on the screen instead of at once (start-up
    // sets it, so that the window appears without waiting for the sound server).
    bool OpenMixerAfterShow = false;

    // --- handlers
    void cboDev_Click();
    void Form_Resize();
    bool Form_QueryUnload(); // true: the close goes on
    void btnClose_Click();
    void btnOpen_Click();
    void btnSave_Click();
    void OpenMediaFile(QString fileName);
    // Saves the recording in the compressed format its name asks for, on a thread of its own; after
    // half a second a progress dialog with Cancel shows. True when the user cancelled it (the take and
    // any old file are then as they were).
    bool SaveWithProgress();
    // After a save that failed (the disk full, a folder that takes no file, a format that cannot hold
    // the sound): the reason, and the offer to save somewhere else; with the user's yes and a place
    // chosen, RecordFileName names it (as wave when the format was the trouble). False: the recording
    // stays unsaved as it is.
    bool ChooseOtherSavePlace();
    // Runs `work` (which runs a command of mci on a thread of its own, telling the given function how
    // far it has come) behind a progress dialog named `name` with Cancel that shows after half a
    // second. True when the user cancelled it and the command failed for that.
    bool RunWithProgress(const QString& text, const QString& name,
                         const std::function<void(const std::function<bool(double)>&)>& work);
    // The window menu's "Trim...": possible while WaveAudio holds a sound and is stopped.
    bool CanTrim() const;
    // Opens the trim dialog; OK cuts what lies outside the kept span (app/recorder/frmRec_Trim.cpp).
    void ShowTrim();
    void DrawStatus(QString left, QString right, float percent);

    // transport (events of mci)
    void mci_PrevClick(short& Cancel);
    void mci_NextClick(short& Cancel);
    void mci_PlayClick(short& Cancel);
    void mci_PauseClick(short& Cancel);
    void mci_BackClick(short& Cancel);
    void mci_StepClick(short& Cancel);
    void mci_StopClick(short& Cancel);
    void mci_RecordClick(short& Cancel);
    void mci_EjectClick(short& Cancel);
    void mci_Done(short NotifyCode);
    // A play or recording broke off (notification code 8, from the control or the CD's notice): the
    // layer's description in an error box, then the window as Stop leaves it. Other states: nothing.
    void TransportFailed(const QString& description);
    void mci_StatusUpdate();
    void mci_EjectCompleted(long Errorcode);
    bool ReportControlError();

    // audio CD: the drive (or TALUVO_CDROM) unless `image` names a CUE sheet to open in its place
    void OpenAudioCd(const QString& image = QString());
    void mciCDAudioDone();
    void TimerCd_Timer();
    // The CD steps run by the transport handlers while CdMode is True. CdPlay: false when the play
    // failed (Close has run).
    bool CdPlay();
    void CdPause();
    void CdStop();
    void CdPrev();
    void CdNext();
    void CdEject();

    // level sliders (app/mixer/frmRec_Mixer.cpp)
    void MixerSetup();
    void MixerRelease();
    void GetVolumeLevel();
    void GetMicrophLevel();
    void vscrVol_Change();
    void vscrMic_Change();

    // the level in the microphone box (app/mixer/frmRec_InputLevel.cpp)
    void SetShowInputLevel(bool on);
    // Starts or stops TimerLevel for the window's state: it runs while the entry is on, the box is
    // shown and a device is open that neither plays nor records (then the control's status update
    // brings the level). Without a device the box shows its picture alone.
    void ScheduleInputLevel();
    // Asks the open device for its level ("status ALIAS level") and shows it; no device or an error
    // shows nothing.
    void ReadInputLevel();
    // From the control's status update: the level, at most every 40 ms, while a play or recording runs.
    void InputLevelStatusUpdate();

    // the choice of input (app/mixer/frmRec_Inputs.cpp)
    // Rebuilds the window menu's "Input" list from the mixer's inputs, the one in use checked.
    void FillInputMenu();
    // Uses `name` (empty: the server's default) for the next recording and the microphone slider,
    // and keeps it in the user's settings.
    void ChooseInput(const QString& name);
    // The input in use now: the chosen one while the server has it, else the server's default
    // (empty when neither is known).
    QString InputInUse() const;
    // The chosen input given to the device layer and the mixer (at set-up, and after a choice).
    void ApplyRecordingInput();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void FrameMove(const QString& command, short& Cancel);
    // What Stop does to the device and the window; `rewind` false keeps the position (a play that
    // broke off goes on from where it was).
    void StopTransport(bool rewind);
    windowcore::WindowCore* core_ = nullptr;
    QElapsedTimer levelAsked_; // when the status update last asked for the level
    bool inCdPoll_ = false;
    unsigned cdOpenSerial_ = 0;      // counts CD opens, so a wait can tell the disc it began with
    bool choiceRanOnChange_ = false; // the device choice has run for the index change under way
    int requestedWidth_ = 0;         // outer size last asked for, twips
    int requestedHeight_ = 0;
    QSize appliedFrame_; // the frame's extent when it was applied
    void refitToFrame();
    int twipsToPxX(int twips) const;
    int twipsToPxY(int twips) const;
};

// The one recorder window of the program (null before start-up made it).
frmRec* RecorderWindow();

// Whole minutes without a leading zero, then the seconds with two digits: 125 gives "2:05".
QString FormatMinSec(long seconds);
