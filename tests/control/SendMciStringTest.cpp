// The command-string channel against the program's real engine (null audio backend), with the message
// box answered at its seam.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/core/basRecorder.h"
#include "app/media/MMControl.h"
#include "app/media/MciNotify.h"
#include "app/media/basRecorder_Mci.h"
#include "app/support/MsgBox.h"
#include "mci/Errors.h"
#include "mci/Types.h"
#include "tests/support/QtWait.h"
#include "tests/support/TestSupport.h"

using namespace basRecorder;
using testsupport::TempDir;

namespace {

// The program's engine is made on first use; it must find the null backend then.
const bool nullAudio = (setenv("TALUVO_AUDIO", "null", 1), true);

// Installs a message-box handler for the lifetime of the object that records every request and
// answers as if OK were pressed, so a failing loud command runs without a real dialog. The lambda
// captures this, so the destructor must clear the handler before the vector goes away.
struct Boxes {
    std::vector<MsgBoxRequest> shown;
    Boxes() {
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            shown.push_back(r);
            return int(vbOK);
        });
    }
    ~Boxes() { SetMsgBoxHandler(nullptr); }
};

// Records the wParam and lParam of each MciNotifyEvent in arrival order. Every other event goes on
// to QWidget, and returning true marks a notice as handled.
class NoticeWindow : public QWidget {
  public:
    std::vector<std::pair<int, long>> notices;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != MciNotifyEvent::EventType) return QWidget::event(e);
        auto* n = static_cast<MciNotifyEvent*>(e);
        notices.emplace_back(n->wParam(), n->lParam());
        return true;
    }
};

// Pumps events until done returns true or ms milliseconds pass, and returns whether done held. A
// condition that is never true simply keeps events running for the whole time.
template <class F> bool waitFor(F done, int ms = 5000) {
    return testsupport::waitForEvents(done, ms);
}

} // namespace

// The file name holds a space, so the quotes in the open command keep the path one argument.
TEST(SendMciString, successStoresCodeAndTrimmedReplyFailuresFollowSilentOrLoud) {
    ASSERT_TRUE(nullAudio);
    TempDir dir;
    const std::string wav = dir.file("a b.wav");
    testsupport::makeTone(wav, 0.25);
    Boxes boxes;

    // Both values are set to something a successful call must overwrite, so the checks below show
    // that the call wrote them.
    QString reply = QStringLiteral("old");
    LastMciResult = -1;
    EXPECT_EQ(
        SendMciString(QStringLiteral("open \"%1\" type waveaudio alias snd").arg(QString::fromStdString(wav)),
                      reply, 0, nullptr),
        0);
    EXPECT_EQ(LastMciResult, 0);
    EXPECT_EQ(reply, QString()) << "a command without reply text gives an empty reply";
    EXPECT_EQ(SendMciString(QStringLiteral("status snd length"), reply, 0, nullptr), 0);
    // The tone lasts 0.25 s, so a length of 250 is that duration counted in milliseconds.
    EXPECT_EQ(reply, QStringLiteral("250"));

    struct Row {
        const char* command;
        int silent;
    };
    // Three different failures, an unknown alias, a seek past the end and an unknown verb, are
    // each run silent (1) and loud (0).
    const Row rows[] = {{"close nosuch", 1}, {"seek snd to 99999", 1}, {"frobnicate snd", 1},
                        {"close nosuch", 0}, {"seek snd to 99999", 0}, {"frobnicate snd", 0}};
    for (const Row& row : rows) {
        boxes.shown.clear();
        reply = QStringLiteral("keep");
        const long code = SendMciString(QString::fromLatin1(row.command), reply, row.silent, nullptr);
        EXPECT_NE(code, 0) << row.command;
        EXPECT_EQ(LastMciResult, code) << row.command;
        // A silent failure sets the code but shows no box and leaves reply as it was.
        if (row.silent) {
            EXPECT_TRUE(boxes.shown.empty()) << row.command;
            EXPECT_EQ(reply, QStringLiteral("keep")) << row.command;
            continue;
        }
        ASSERT_EQ(boxes.shown.size(), 1u) << row.command;
        const MsgBoxRequest& box = boxes.shown[0];
        EXPECT_EQ(box.style, vbCritical | vbOKOnly);
        EXPECT_EQ(box.title, AppTitle);
        EXPECT_FALSE(box.text.isEmpty());
        EXPECT_EQ(box.text, box.text.trimmed());
        // The box text must begin with the library's description of the code, less that
        // description's last character.
        EXPECT_TRUE(box.text.startsWith(QString::fromLatin1(mci::errorText(int(code))).chopped(1)))
            << row.command;
        EXPECT_EQ(reply, box.text) << "after the box the reply holds the description";
    }
    // Closes the alias silently so the device does not stay open into later tests; the result is
    // not checked.
    SendMciString(QStringLiteral("close snd"), reply, 1, nullptr);
}

TEST(SendMciString, notificationReachesTheGivenWindowAsMessage953) {
    TempDir dir;
    const std::string wav = dir.file("n.wav");
    testsupport::makeTone(wav, 0.2);
    QString reply;
    NoticeWindow window;
    ASSERT_EQ(
        SendMciString(QStringLiteral("open %1 alias n").arg(QString::fromStdString(wav)), reply, 0, nullptr),
        0);
    ASSERT_EQ(SendMciString(QStringLiteral("play n notify"), reply, 0, &window), 0);
    // Waits up to 5 s for the 0.2 s tone to finish and its notice to be delivered to the window.
    ASSERT_TRUE(waitFor([&] { return !window.notices.empty(); }));
    EXPECT_EQ(window.notices[0].first, mci::NotifySuccessful);
    EXPECT_GT(window.notices[0].second, 0) << "lParam names the device";

    // A window that is gone by the time its notice comes gets nothing, and nothing breaks.
    auto gone = std::make_unique<NoticeWindow>();
    ASSERT_EQ(SendMciString(QStringLiteral("play n from 0 notify"), reply, 0, gone.get()), 0);
    // The window is destroyed while its play is still running. The 400 ms of pumping that follows
    // gives the notice time to arrive, and the test passes as long as nothing crashes.
    gone.reset();
    waitFor([] { return false; }, 400);
    SendMciString(QStringLiteral("close n"), reply, 1, nullptr);
}

// Field 0 reads the whole text with LeadingNumber. Any other field is the 1-based position of two
// characters read as a leading number. In "01:02:03:04", field 4 takes "02" and gives 2. In
// "1:2:3", the same positions hold ":3", which has no leading digit, so the result is 0.
TEST(TimeCodes, leadingNumbersAndFixedFields) {
    struct Row {
        const char* text;
        int field; // 0: the whole text as a leading number
        long value;
    };
    const Row rows[] = {
        {"03", 0, 3},          {"xx", 0, 0},        {"  12ab", 0, 12},     {"", 0, 0},
        {"-5", 0, 0},          {"7 8", 0, 7},       {"01:02:03:04", 1, 1}, {"01:02:03:04", 4, 2},
        {"01:02:03:04", 7, 3}, {"12:34:56", 1, 12}, {"12:34:56", 7, 56},   {"ab:03", 4, 3},
        {"1", 7, 0},           {"1:2:3", 4, 0},     {" 5:07", 1, 5},
    };
    for (const Row& row : rows) {
        const QString text = QString::fromLatin1(row.text);
        EXPECT_EQ(row.field == 0 ? LeadingNumber(text) : TimeCodeField(text, row.field), row.value)
            << '"' << row.text << "\" field " << row.field;
    }
}

// A 50 ms timer over a 0.5 s wait would tick about ten times, and three is the floor allowed for
// scheduling. CPU time under half the wall time shows the wait sleeps instead of polling.
TEST(WaitSeconds, keepsEventsRunningWithoutSpinningAndEndsOnTime) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    const std::clock_t cpu = std::clock();
    WaitSeconds(0.5f);
    const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_GE(ticks, 3) << "timers fire during the wait";
    EXPECT_LT(cpuSeconds, 0.25) << "the wait sleeps between events";

    clock.restart();
    // A zero or negative wait must return at once; both together stay well under 200 ms.
    WaitSeconds(0);
    WaitSeconds(-1);
    EXPECT_LT(clock.elapsed(), 200);
}

// Only a regular file is removed. A missing path, an empty string, a folder and an unreachable
// path return without error, and the folder is left standing.
TEST(KillFile, deletesAFileAndIgnoresEverythingElse) {
    TempDir dir;
    const QString file = QString::fromStdString(dir.file("x.wav"));
    const QString folder = QString::fromStdString(dir.file("sub"));
    std::filesystem::create_directory(folder.toStdString());
    std::ofstream(file.toStdString()) << "x";
    KillFile(file);
    EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
    KillFile(file);      // missing: quiet
    KillFile(QString()); // empty: quiet
    KillFile(folder);    // a folder is no file: left alone
    KillFile(QStringLiteral("/proc/self/nonexistent/x"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.toStdString()));
}
