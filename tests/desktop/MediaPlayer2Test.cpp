// The window on a private session bus (the test runs under dbus-run-session): the media-player
// interfaces answer from the window's state, and their methods run the buttons' own handlers.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <unistd.h>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/desktop/MediaPlayer2.h"
#include "tests/support/QtPrinters.h"
#include "tests/video/VideoTestSupport.h"
#include "tests/window/WindowFixture.h"

namespace {

// kService is the bus name a single instance is expected to take; kRoot and kPlayer are the two
// media-player interfaces, kProperties the standard one through which their properties are read
// and written.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.taluvo");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Expected ButtonStates strings for an open file at rest and while playing, as the sequence cases
// compare them.
constexpr char kOpen[] = "111000000";
constexpr char kPlaying[] = "110100100";

// Keeps the PropertiesChanged signals of the player interface.
class ChangeLog : public QObject {
    Q_OBJECT
  public:
    // Changed properties of each signal, in the order they arrived.
    std::vector<QVariantMap> changes;
    // The value of `property` in the latest signal that carried it.
    QVariant last(const QString& property) const {
        // Searches from the newest signal back; returns an invalid QVariant when no signal carried
        // the property, which reads as false or empty in the waits below.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->contains(property)) return it->value(property);
        return {};
    }
  public slots:
    void changed(const QString& interface, const QVariantMap& values, const QStringList&) {
        // Signals of the root interface are left out, so `changes` counts player changes only.
        if (interface == QLatin1String("org.mpris.MediaPlayer2.Player")) changes.push_back(values);
    }
};

class MediaPlayer2Test : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(client.isConnected()) << "no session bus: run under dbus-run-session";
        // The window is passed by reference and owns the service it registers.
        player = new MediaPlayer2(*frm);
        ASSERT_EQ(player->serviceName(), kService);
        // The subscription goes through the client connection, so the log receives what other bus
        // clients would receive.
        ASSERT_TRUE(client.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), &log,
                                   SLOT(changed(QString, QVariantMap, QStringList))));
    }
    // The log is disconnected before the window is torn down, so nothing emitted during teardown
    // reaches it.
    void TearDown() override {
        client.disconnect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), &log,
                          SLOT(changed(QString, QVariantMap, QStringList)));
        WindowTest::TearDown();
    }

    // A call from another connection, as a desktop's media controls make it; the window answers
    // while the event loop runs.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
        message.setArguments(args);
        // The service lives in this process, so the call is made asynchronously and the event loop
        // runs while it waits; the six-second wait exceeds the five-second call timeout, so the
        // call has a reply or a timeout error by the end.
        QDBusPendingCall pending = client.asyncCall(message, 5000);
        WaitUntil([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }
    QVariant get(const QString& property,
                 const QString& interface = QStringLiteral("org.mpris.MediaPlayer2.Player")) {
        // Properties.Get answers with the value wrapped in a bus variant; it is unwrapped here,
        // and an error or empty reply gives an invalid QVariant.
        const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, property});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }
    QDBusMessage set(const QString& property, const QVariant& value) {
        // Properties.Set expects the value wrapped in a bus variant, so it is wrapped before
        // sending.
        return call(kProperties, QStringLiteral("Set"),
                    {kPlayer, property, QVariant::fromValue(QDBusVariant(value))});
    }
    // Runs a player method and lets its queued handling run.
    void press(const QString& method) {
        const QDBusMessage reply = call(kPlayer, method);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
        Pump(30);
    }
    QVariantMap metadata() {
        QVariantMap out;
        const QVariant v = get(QStringLiteral("Metadata"));
        // Metadata arrives as a bus dictionary of variants and is read out into a plain map; a
        // failed Get leaves the map empty.
        v.value<QDBusArgument>() >> out;
        return out;
    }
    void openTone(double seconds = 1.0, const std::string& name = "tone.wav") {
        const std::string path = dir.file(name);
        testsupport::makeTone(path, seconds);
        openFile(path);
        // An ASSERT here ends only this helper; the calling test continues.
        ASSERT_EQ(left(), "OPEN");
    }

    // A connection of its own under the name "client", separate from the one the window registers
    // on, so calls reach the service as another client's would.
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    MediaPlayer2* player = nullptr; // the window owns it
    ChangeLog log;
};

TEST_F(MediaPlayer2Test, theRootInterfaceNamesTheProgramAndItsDesktopEntry) {
    EXPECT_EQ(get("Identity", kRoot).toString(), "Taluvo");
    EXPECT_EQ(get("DesktopEntry", kRoot).toString(), "org.example.taluvo");
    EXPECT_TRUE(get("CanQuit", kRoot).toBool());
    EXPECT_TRUE(get("CanRaise", kRoot).toBool());
    EXPECT_FALSE(get("HasTrackList", kRoot).toBool());
    EXPECT_EQ(get("SupportedUriSchemes", kRoot).toStringList(), QStringList{"file"});
    EXPECT_TRUE(get("SupportedMimeTypes", kRoot).toStringList().contains("audio/x-wav"));
    EXPECT_TRUE(get("CanControl").toBool());
    // Seeking is not offered and the rate is fixed at 1.0.
    EXPECT_FALSE(get("CanSeek").toBool());
    EXPECT_EQ(get("Rate").toDouble(), 1.0);
}

struct Sequence {
    const char* name;
    std::vector<const char*> methods;
    // Expected word in the left part of the status line, compared through left().
    const char* status;   // status line's word
    const char* state;    // CurrentCommand
    const char* playback; // PlaybackStatus
    const char* buttons;
};

class MediaPlayer2Methods : public MediaPlayer2Test, public ::testing::WithParamInterface<Sequence> {};

// A three-second tone stays playing during every sequence; `boxes` being empty checks that no
// method ended in a message box.
TEST_P(MediaPlayer2Methods, moveTheWindowAsItsButtonsWould) {
    openTone(3.0);
    for (const char* method : GetParam().methods)
        press(method);
    EXPECT_EQ(left(), GetParam().status);
    EXPECT_EQ(frm->CurrentCommand, GetParam().state);
    EXPECT_EQ(ButtonStates(frm->mci), GetParam().buttons);
    EXPECT_EQ(get("PlaybackStatus").toString(), GetParam().playback);
    EXPECT_TRUE(boxes.empty());
}

// Previous while playing returns to BEGIN and keeps playing; Next while open moves to END without
// starting; Pause and Stop with nothing playing leave everything as it was.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MediaPlayer2Methods,
    ::testing::Values(
        Sequence{"play", {"Play"}, "PLAY", "play", "Playing", kPlaying},
        Sequence{"pause", {"Play", "Pause"}, "PAUSE", "pause", "Paused", kOpen},
        Sequence{"stop", {"Play", "Stop"}, "STOP", "stop", "Stopped", kOpen},
        Sequence{"playPauseStarts", {"PlayPause"}, "PLAY", "play", "Playing", kPlaying},
        Sequence{"playPausePauses", {"Play", "PlayPause"}, "PAUSE", "pause", "Paused", kOpen},
        Sequence{"playPauseResumes", {"Play", "Pause", "PlayPause"}, "PLAY", "play", "Playing", kPlaying},
        Sequence{"previousWhilePlaying", {"Play", "Previous"}, "BEGIN", "play", "Playing", kPlaying},
        Sequence{"nextWhileOpen", {"Next"}, "END", "open", "Stopped", kOpen},
        Sequence{"pauseWithNothingPlayingDoesNothing", {"Pause"}, "OPEN", "open", "Stopped", kOpen},
        Sequence{"stopWithNothingPlayingDoesNothing", {"Stop"}, "OPEN", "open", "Stopped", kOpen}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

struct Can {
    bool play, pause, next, previous;
    // The defaulted comparison lets EXPECT_EQ compare all four flags at once.
    bool operator==(const Can&) const = default;
};

// gtest finds PrintTo by argument-dependent lookup and uses it to print a failing Can.
void PrintTo(const Can& c, std::ostream* os) {
    *os << "play " << c.play << " pause " << c.pause << " next " << c.next << " previous " << c.previous;
}

TEST_F(MediaPlayer2Test, theCanPropertiesFollowTheButtonsAsControllersReadThem) {
    // Each call reads all four properties again, so every check sees the values after the
    // preceding click.
    const auto can = [&] {
        return Can{get("CanPlay").toBool(), get("CanPause").toBool(), get("CanGoNext").toBool(),
                   get("CanGoPrevious").toBool()};
    };
    EXPECT_EQ(can(), (Can{false, false, false, false})) << "nothing open";
    openTone(3.0);
    EXPECT_EQ(can(), (Can{true, false, true, true})) << "open";
    click(MMControl::Play);
    EXPECT_EQ(can(), (Can{true, true, true, true})) << "playing: Play comes back with Pause";
    click(MMControl::Pause);
    EXPECT_EQ(can(), (Can{true, true, true, true})) << "paused: Pause comes back with Play";
    // Closing through the window's own button must clear all four flags again.
    frm->btnClose->click();
    EXPECT_EQ(can(), (Can{false, false, false, false})) << "closed";
}

TEST_F(MediaPlayer2Test, changesMadeAtTheWindowAreAnnouncedOnTheBus) {
    openTone();
    // Opening the file is announced with CanPlay true before anything is played.
    EXPECT_TRUE(WaitUntil([&] { return log.last("CanPlay").toBool(); }, 2000));
    click(MMControl::Play); // the window's own button
    EXPECT_TRUE(WaitUntil([&] { return log.last("PlaybackStatus").toString() == "Playing"; }, 2000));
    EXPECT_TRUE(log.last("CanPause").toBool());
    // The end of the play (no loop) comes back as Stopped.
    basRecorder::PlayLoop = false;
    EXPECT_TRUE(WaitUntil([&] { return log.last("PlaybackStatus").toString() == "Stopped"; }, 4000));
    EXPECT_EQ(left(), "DONE");
    // Once playing has ended, 200 ms of event processing must not add a signal, so unchanged
    // values are never announced.
    const std::size_t before = log.changes.size();
    Pump(200);
    EXPECT_EQ(log.changes.size(), before) << "nothing changed, nothing announced";
}

TEST_F(MediaPlayer2Test, theAddressIsPercentEncoded) {
    // The name holds a space, "#", two UTF-8 bytes and "%"; the expected URL encodes them as %20,
    // %23, %C3%A9 and %25.
    openTone(1.0, "my take #2 \xc3\xa9%.wav");
    const QString url = metadata().value("xesam:url").toString();
    EXPECT_TRUE(url.endsWith("/my%20take%20%232%20%C3%A9%25.wav")) << url.toStdString();
    // Decoding the URL must lead back to the very file on disk.
    EXPECT_EQ(QUrl::fromEncoded(url.toLatin1()).toLocalFile(),
              QString::fromStdString(dir.file("my take #2 \xc3\xa9%.wav")));
}

TEST_F(MediaPlayer2Test, metadataGivesTitleAddressLengthAndTrack) {
    // With nothing open the track id is the standard NoTrack path and there is no title.
    QVariantMap none = metadata();
    EXPECT_EQ(none.value("mpris:trackid").value<QDBusObjectPath>().path(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_FALSE(none.contains("xesam:title"));

    openTone(1.5);
    const QVariantMap data = metadata();
    EXPECT_EQ(data.value("xesam:title").toString(), "tone");
    EXPECT_EQ(data.value("xesam:url").toString(), "file://" + QString::fromStdString(dir.file("tone.wav")));
    // mpris:length is in microseconds: 1.5 s is 1,500,000, with 20,000 of tolerance.
    EXPECT_NEAR(data.value("mpris:length").toLongLong(), 1500000, 20000);
    const QString track = data.value("mpris:trackid").value<QDBusObjectPath>().path();
    // Track ids of open files lie below the program's own object path.
    EXPECT_TRUE(track.startsWith("/org/example/taluvo/track/")) << track.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return log.last("Metadata").isValid(); }, 2000))
        << "the new file was not announced";
    EXPECT_EQ(get("Position").toLongLong(), 0);
}

TEST_F(MediaPlayer2Test, aVideosTimesAreInMicrosecondsAndItsFramesStayTheWindowsFormat) {
    const std::string clip = dir.file("clip.avi");
    videotest::ClipOptions options;
    options.seconds = 2;
    videotest::makeNumberedVideo(clip, options);
    choose(0);
    // The video opens after choose(0), which selects the first entry of the test's choice prompt.
    openFile(clip);
    ASSERT_EQ(left(), "OPEN");
    EXPECT_NEAR(metadata().value("mpris:length").toLongLong(), 2000000, 50000);
    click(MMControl::Step);
    click(MMControl::Step);
    EXPECT_EQ(frm->mci->Position(), 2);
    // At 25 frames a second a frame lasts 40,000 µs, so two steps give 80,000 µs.
    EXPECT_NEAR(get("Position").toLongLong(), 80000, 1000); // two frames at 25 a second
    // Reading Position over the bus leaves the window's own time format and frame position as they
    // were.
    EXPECT_EQ(frm->mci->TimeFormat(), 3);
    EXPECT_EQ(frm->mci->Position(), 2);
}

TEST_F(MediaPlayer2Test, loopStatusIsTheWindowMenusPlayLoop) {
    basRecorder::PlayLoop = true;
    // PlayLoop true reads as "Track", false as "None".
    EXPECT_EQ(get("LoopStatus").toString(), "Track");
    EXPECT_EQ(set("LoopStatus", QStringLiteral("None")).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(basRecorder::PlayLoop);
    EXPECT_EQ(get("LoopStatus").toString(), "None");
    EXPECT_TRUE(WaitUntil([&] { return log.last("LoopStatus").toString() == "None"; }, 2000));
    set("LoopStatus", QStringLiteral("Track"));
    EXPECT_TRUE(basRecorder::PlayLoop);
    set("LoopStatus", QStringLiteral("Sometimes")); // not a loop status: nothing changes
    EXPECT_TRUE(basRecorder::PlayLoop);
    // The window menu's command is heard on the bus as well.
    SendSysCommand(frm.get(), IDM_PLAYLOOP);
    EXPECT_FALSE(basRecorder::PlayLoop);
    EXPECT_TRUE(WaitUntil([&] { return log.last("LoopStatus").toString() == "None"; }, 2000));
}

TEST_F(MediaPlayer2Test, openUriOpensAFileOfThisComputerAndComesToTheFront) {
    const std::string path = dir.file("song.wav");
    testsupport::makeTone(path, 1.0);
    frm->showMinimized();
    const QDBusMessage reply =
        call(kPlayer, "OpenUri", {QUrl::fromLocalFile(QString::fromStdString(path)).toString()});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return left() == "OPEN"; }, 2000));
    EXPECT_EQ(frm->mci->FileName(), QString::fromStdString(path));
    EXPECT_FALSE(frm->isMinimized());
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The title check accepts either the announced Metadata or a fresh Get, so it does not
            // depend on which of the two is seen first.
            return log.last("Metadata").toMap().value("xesam:title") == "song" ||
                   metadata().value("xesam:title") == "song";
        },
        2000));
}

TEST_F(MediaPlayer2Test, openUriRefusesWhatIsNotAFileOfThisComputerAndLeavesTheWindowAlone) {
    openTone();
    // Status word and button states before the refusals, to compare with afterwards.
    const std::string before = frm->StatusLeft.toStdString() + ButtonStates(frm->mci);
    const std::vector<std::pair<QString, QString>> refused = {
        {"https://example.org/a.wav", "Only files of this computer can be opened, not \"https\" addresses."},
        {"file://elsewhere.example/a.wav", "The file is on another computer (elsewhere.example)"},
        {"file:///tmp/a%0Ab.wav", "The file name holds a line break or a NUL character."},
        {"mailto:someone@example.org", "Only files of this computer can be opened"},
        {"", "is not a valid address"},
    };
    for (const auto& [uri, why] : refused) {
        SCOPED_TRACE(uri.toStdString());
        const QDBusMessage reply = call(kPlayer, "OpenUri", {uri});
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        // Every refusal is the standard InvalidArgs error with the reason in its message; an empty
        // string is refused as not a valid address.
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
        EXPECT_TRUE(reply.errorMessage().contains(why)) << reply.errorMessage().toStdString();
    }
    Pump(50);
    // After the refusals the window's status, buttons and open file are the same as before.
    EXPECT_EQ(frm->StatusLeft.toStdString() + ButtonStates(frm->mci), before);
    EXPECT_EQ(frm->mci->FileName(), QString::fromStdString(dir.file("tone.wav")));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MediaPlayer2Test, whileABoxWaitsForAnAnswerMethodsAreRefusedAndNothingRuns) {
    openTone();
    QWidget box;
    // An application-modal widget is enough for the service to count as waiting for an answer.
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 1000));
    const QDBusMessage reply = call(kPlayer, "Play");
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(reply.errorMessage().contains("waiting for an answer")) << reply.errorMessage().toStdString();
    // Quit is refused as well, so the window stays visible below.
    EXPECT_EQ(call(kRoot, "Quit").type(), QDBusMessage::ErrorMessage);
    Pump(50);
    EXPECT_EQ(left(), "OPEN");
    EXPECT_TRUE(frm->isVisible());
}

TEST_F(MediaPlayer2Test, raiseAndQuitActOnTheWindow) {
    frm->showMinimized();
    // Raise brings back the minimised window and Quit closes it; each reply comes before the
    // window changes, hence the waits.
    EXPECT_EQ(call(kRoot, "Raise").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitUntil([&] { return !frm->isMinimized(); }, 2000));
    EXPECT_EQ(call(kRoot, "Quit").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitUntil([&] { return !frm->isVisible(); }, 2000)) << "the window did not close";
}

TEST_F(MediaPlayer2Test, aControllerOfTheDesktopDrivesIt) {
    openTone(3.0);
    // Runs the desktop tool playerctl against this player and returns its trimmed output once it
    // ends or ten seconds pass.
    const auto playerctl = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("playerctl"),
                QStringList{QStringLiteral("-p"), QStringLiteral("taluvo")} + args);
        WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    // A three-second tone gives the length 3000000 in microseconds.
    EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:title}} {{mpris:length}}"}), "tone 3000000");
    playerctl({"play"});
    EXPECT_TRUE(WaitUntil([&] { return left() == "PLAY"; }, 2000));
    EXPECT_EQ(playerctl({"status"}), "Playing");
    playerctl({"pause"});
    EXPECT_TRUE(WaitUntil([&] { return left() == "PAUSE"; }, 2000));
    EXPECT_EQ(playerctl({"status"}), "Paused");
    // The loop command without an argument prints the current loop status.
    EXPECT_EQ(playerctl({"loop"}), "Track");
}

TEST_F(MediaPlayer2Test, aSecondServiceOnTheBusTakesAnInstanceName) {
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    // The first service already holds the plain name, so a second one on another connection is
    // expected to add ".instance" and the process id.
    auto* second = new MediaPlayer2(*frm, other);
    EXPECT_EQ(second->serviceName(), kService + ".instance" + QString::number(getpid()));
    delete second;
    // The extra service is deleted before its connection is dropped.
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

TEST(MediaPlayer2WithoutBus, registersNothingAndTheWindowWorksAsBefore) {
    // Null audio, and boxes always answered OK, so the window runs without a sound device or a
    // person.
    setenv("TALUVO_AUDIO", "null", 1);
    SetMsgBoxHandler([](const MsgBoxRequest&) { return int(vbOK); });
    testsupport::TempDir dir;
    const std::string path = dir.file("tone.wav");
    testsupport::makeTone(path, 1.0);
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    auto frm = std::make_unique<frmRec>();
    frm->Form_Load();
    auto* player = new MediaPlayer2(*frm, none);
    // With no bus the service registers nothing and reports an empty name.
    EXPECT_TRUE(player->serviceName().isEmpty());
    // The file dialog answers with the tone, so the Open button opens it without a dialog.
    SetFileDialogHandler([&](const FileDialogRequest&) {
        FileDialogAnswer a;
        a.accepted = true;
        a.paths << QString::fromStdString(path);
        return a;
    });
    frm->btnOpen->click();
    frm->mci->click(MMControl::Play);
    EXPECT_EQ(frm->StatusLeft, "PLAY");
    frm->btnClose->click();
    frm.reset();
    // The global handlers are reset so that later tests get the real dialogs and boxes.
    SetFileDialogHandler(nullptr);
    SetMsgBoxHandler(nullptr);
}

} // namespace

#include "MediaPlayer2Test.moc"
