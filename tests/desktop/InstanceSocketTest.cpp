// The single-instance socket: a second start hands its file's path to the running instance, and
// whatever else a process of the same user sends there is refused with a reason, the window unchanged.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "app/startup/bas_RestoreApp.h"
#include "tests/support/QtPrinters.h"
#include "tests/window/WindowFixture.h"

namespace {

// Sends `bytes` on a connection of its own, as any process of the user could, and reads the answer
// until the instance closes the connection.
std::string Exchange(const QString& socketPath, const std::string& bytes) {
    // A raw Unix stream socket sends the bytes exactly as given, embedded NULs and a megabyte
    // without a line end included, as another process of the same user could send them.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failures come back as text that neither "ok" nor "error" begins, so the caller's comparison
    // fails and names the step instead of the helper aborting the test.
    if (fd < 0) return "no socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = socketPath.toLocal8Bit();
    // The path is cut to one byte less than sun_path, so the zero-initialised address always keeps
    // a terminating NUL after it.
    std::memcpy(address.sun_path, name.constData(),
                std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "cannot connect";
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send on a connection the instance has already closed into an error
        // return instead of SIGPIPE, which would end the whole test process; in the megabyte cases
        // the instance may answer and close before every byte is sent.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break; // the instance closed the connection after its answer
        sent += std::size_t(n);
    }
    std::string answer;
    char buffer[4096];
    pollfd wait{fd, POLLIN, 0};
    // Collects the answer in as many pieces as it arrives, until the instance closes (recv returns
    // 0), an error occurs, or five seconds pass with nothing to read.
    while (poll(&wait, 1, 5000) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
    }
    close(fd);
    return answer;
}

class InstanceSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Makes the temporary folder accessible to its owner only, as a runtime folder is required
        // to be, before it is published as XDG_RUNTIME_DIR.
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        // The variable is set in this process, so the server below and every second start, which
        // copies systemEnvironment, read the same folder.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        server = std::make_unique<AppInstanceServer>(QStringLiteral("Taluvo"));
        ASSERT_TRUE(server->listening());
        server->setWindow(&window);
        // Records each handed path and answers with `refusal`; it is empty unless a test sets it,
        // and the tests expect an empty answer to mean the file was taken and a non-empty one to
        // be printed by the second start.
        server->setOpenHandler([this](const QString& path) {
            opened << path;
            return refusal;
        });
    }

    // The exchange runs beside the event loop, which the instance needs to answer.
    std::string exchange(const std::string& bytes) {
        std::string answer;
        std::atomic<bool> done{false};
        // The peer writes `answer` and `done` from its own thread; the join below makes its write
        // to `answer` complete before the string is returned.
        std::thread peer([&] {
            answer = Exchange(InstanceSocketName(QStringLiteral("Taluvo")), bytes);
            done = true;
        });
        // The 20-second limit is longer than Exchange's own five-second idle wait, so the peer has
        // normally ended by now; join still waits if it has not.
        WaitUntil([&] { return done.load(); }, 20000);
        peer.join();
        return answer;
    }

    // Starts the real program as a second start would be started, in `folder`, and waits for its end.
    bool secondStart(const QStringList& arguments, const QString& folder,
                     const std::map<QString, QString>& extra = {}) {
        // The second start resolves a relative file argument against this working folder.
        second.setWorkingDirectory(folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the real program start without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Tokens from the environment the tests themselves run in are dropped, so only a test's
        // `extra` entries, inserted afterwards, decide which token is handed over.
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        second.setProcessEnvironment(env);
        second.start(QString::fromStdString(testsupport::binDir() + "/taluvo"), arguments);
        // False means the process still ran after 15 seconds, and its exit code is then not
        // meaningful.
        return WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 15000);
    }

    testsupport::TempDir runtime;
    QWidget window;
    std::unique_ptr<AppInstanceServer> server;
    QStringList opened;
    QString refusal;
    QProcess second;
};

TEST_F(InstanceSocketTest, aSecondStartHandsTheAbsolutePathOverAndEndsAtOnce) {
    // "take one.wav" is relative and the start runs in the runtime folder, so the instance must
    // receive that folder joined with the name; the space checks the name arrives as one argument.
    ASSERT_TRUE(
        secondStart({QStringLiteral("take one.wav")}, QString::fromStdString(runtime.path().string())));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(opened, QStringList{QString::fromStdString(runtime.file("take one.wav"))});
    EXPECT_TRUE(window.isVisible()) << "the window was not brought to the front";
}

// A start that comes while another is between looking for a window and listening waits for it, then
// hands its file over, instead of taking the socket for a leftover and opening a second window.
TEST_F(InstanceSocketTest, aStartDuringAnotherStartWaitsForItAndHandsOver) {
    server.reset(); // the earlier start has not begun to listen yet
    // This process takes the start lock itself, so the second start finds it held as if an earlier
    // start were still between looking for a window and listening.
    InstanceStartLock earlier(QStringLiteral("Taluvo"));
    ASSERT_TRUE(earlier.held());
    const QString socketPath = InstanceSocketName(QStringLiteral("Taluvo"));
    second.setWorkingDirectory(QString::fromStdString(runtime.path().string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(QString::fromStdString(testsupport::binDir() + "/taluvo"), {QStringLiteral("take.wav")});
    // waitForStarted only confirms the process is running; the check below is what shows it waits.
    ASSERT_TRUE(second.waitForStarted(10000));
    // While the earlier start holds the lock, the later one makes no socket of its own. (A start that
    // did not wait would have made one well within this time; the check cannot fail a right one.)
    EXPECT_FALSE(WaitUntil([&] { return QFileInfo::exists(socketPath); }, 1500))
        << "the later start listens beside the earlier one";
    // Only now does an instance listen, with a handler that accepts every file, and only after
    // that is the lock released, so the waiting start finds a listener as soon as it may go on.
    server = std::make_unique<AppInstanceServer>(QStringLiteral("Taluvo"));
    ASSERT_TRUE(server->listening());
    server->setWindow(&window);
    server->setOpenHandler([this](const QString& path) {
        opened << path;
        return QString();
    });
    earlier.release();
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(opened, QStringList{QString::fromStdString(runtime.file("take.wav"))});
}

TEST_F(InstanceSocketTest, aRefusalOfTheRunningWindowIsPrintedAndTheSecondStartExitsOne) {
    refusal =
        QStringLiteral("Taluvo is waiting for an answer in one of its windows; answer it and try again.");
    // The path is absolute, so the working folder "/" plays no part in it.
    ASSERT_TRUE(secondStart({QStringLiteral("/tmp/x.wav")}, QStringLiteral("/")));
    EXPECT_EQ(second.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(second.readAllStandardError());
    // The second start prints its own prefix with the path, followed by the instance's refusal
    // word for word.
    EXPECT_TRUE(err.contains(QStringLiteral("did not open /tmp/x.wav: ") + refusal)) << err.toStdString();
}

TEST_F(InstanceSocketTest, aSecondStartWithoutAFileOnlyRestoresTheWindow) {
    // With no file argument only the window is restored: no path reaches the handler.
    ASSERT_TRUE(secondStart({}, QStringLiteral("/")));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(window.isVisible());
}

// One desktop's start environment and the token the running instance is expected to record from
// it.
struct TokenCase {
    const char* name;
    std::map<QString, QString> env;
    const char* handed; // the token the running window receives
};

class ActivationTokenTest : public InstanceSocketTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ActivationTokenTest, aSecondStartHandsItsActivationTokenOverWithItsFile) {
    ASSERT_TRUE(secondStart({QStringLiteral("take one.wav")}, QString::fromStdString(runtime.path().string()),
                            GetParam().env));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(opened, QStringList{QString::fromStdString(runtime.file("take one.wav"))});
    // lastActivationToken holds the token of the latest request; the "both" case expects
    // XDG_ACTIVATION_TOKEN to win over DESKTOP_STARTUP_ID.
    EXPECT_EQ(server->lastActivationToken().toStdString(), GetParam().handed);
    EXPECT_TRUE(window.isVisible());
}

// The "withBlanks" case still expects the file to be opened, only without a token, since the
// shared test checks `opened` for every case.
INSTANTIATE_TEST_SUITE_P(
    Desktops, ActivationTokenTest,
    ::testing::Values(
        TokenCase{"wayland", {{"XDG_ACTIVATION_TOKEN", "kwin-4-3f9a_TIME1234"}}, "kwin-4-3f9a_TIME1234"},
        TokenCase{"x11", {{"DESKTOP_STARTUP_ID", "host-1234-5_TIME42"}}, "host-1234-5_TIME42"},
        TokenCase{"both", {{"XDG_ACTIVATION_TOKEN", "w"}, {"DESKTOP_STARTUP_ID", "x"}}, "w"},
        TokenCase{"none", {}, ""},
        // A token that would smuggle a request in is not sent at all.
        TokenCase{"withBlanks", {{"XDG_ACTIVATION_TOKEN", "x open /etc/passwd"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceSocketTest, requestsInTheProtocolAreAnswered) {
    // Each request is one line ending in "\n", and each accepted one is answered "ok\n".
    EXPECT_EQ(exchange("restore\n"), "ok\n");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(exchange("open /tmp/x.wav\n"), "ok\n");
    EXPECT_EQ(opened, QStringList{QStringLiteral("/tmp/x.wav")});
    // File URIs are percent-decoded before the handler sees them: %20 becomes a space.
    EXPECT_EQ(exchange("open file:///tmp/take%20two.wav\n"), "ok\n");
    EXPECT_EQ(opened.value(1), QStringLiteral("/tmp/take two.wav"));
    // "activate <token>" is a prefix in front of an ordinary request; the token is recorded and
    // the request then runs.
    EXPECT_EQ(exchange("activate abc-123 restore\n"), "ok\n");
    EXPECT_EQ(server->lastActivationToken(), "abc-123");
    // Everything after "open " is the path, spaces included.
    EXPECT_EQ(exchange("activate t2 open /tmp/take three.wav\n"), "ok\n");
    EXPECT_EQ(opened.value(2), QStringLiteral("/tmp/take three.wav"));
    EXPECT_EQ(server->lastActivationToken(), "t2");
}

// A malformed request and the start of the refusal the instance is expected to send for it.
struct BadRequest {
    const char* name;
    std::string bytes;
    std::string answer; // its beginning
};

class InstanceSocketBadInput : public InstanceSocketTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(InstanceSocketBadInput, isRefusedWithAReasonAndTheWindowStaysAsItWas) {
    const std::string answer = exchange(GetParam().bytes);
    // rfind with position 0 is a starts-with check, since some refusals carry more text after the
    // expected beginning.
    EXPECT_EQ(answer.rfind(GetParam().answer, 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(answer.back(), '\n');
    // Exactly one line means the instance answers the first line only and then ends the
    // connection, even when a megabyte of lines was sent.
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1) << "one answer, then the connection ends";
    EXPECT_TRUE(opened.isEmpty()) << opened.join(QLatin1Char(',')).toStdString();
    // The window was never shown in SetUp, so staying hidden shows no request restored it.
    EXPECT_FALSE(window.isVisible());
    // The instance still answers the next one.
    EXPECT_EQ(exchange("restore\n"), "ok\n");
}

// Lines of 44 bytes are added until at least 1 MiB: 23,832 lines, 1,048,608 bytes; only the first
// line is expected to be answered.
std::string MegabyteOfLines() {
    std::string text;
    while (text.size() < (1u << 20))
        text += "the quick brown fox jumps over the lazy dog\n";
    return text;
}

// The control-character token is split into two literals because "\x01b" would read as a single
// hex escape; nulInPath passes its length, 18, so the string keeps its embedded NUL and the bytes
// after it.
INSTANTIATE_TEST_SUITE_P(
    Requests, InstanceSocketBadInput,
    ::testing::Values(BadRequest{"unknownRequest", "frobnicate\n", "error The request is not known."},
                      BadRequest{"tokenWithoutRequest", "activate abc\n", "error The request is not known."},
                      BadRequest{"tokenThenUnknownRequest", "activate abc run /bin/sh\n",
                                 "error The request is not known."},
                      BadRequest{"controlCharacterInToken",
                                 "activate a\x01"
                                 "b restore\n",
                                 "error The activation token is not valid."},
                      BadRequest{"commandInsteadOfPath", "run /bin/sh\n", "error The request is not known."},
                      BadRequest{"relativePath", "open take.wav\n",
                                 "error The file name is not an absolute path."},
                      BadRequest{"fileUriOfAnotherHost", "open file://elsewhere.example/tmp/a.wav\n",
                                 "error The file is on another computer (elsewhere.example)"},
                      BadRequest{"webAddress", "open https://example.org/a.wav\n",
                                 "error Only files of this computer can be opened, not \"https\" addresses."},
                      BadRequest{"encodedNewlineInPath", "open file:///tmp/a%0Ab.wav\n",
                                 "error The file name holds a line break or a NUL character."},
                      BadRequest{"carriageReturnInPath", "open /tmp/a\rb.wav\n",
                                 "error The file name holds a line break or a NUL character."},
                      BadRequest{"nulInPath", std::string("open /tmp/a\0b.wav\n", 18),
                                 "error The file name holds a line break or a NUL character."},
                      BadRequest{"megabyteWithoutLineEnd", std::string(1u << 20, 'x'),
                                 "error The request is longer than 8192 bytes."},
                      BadRequest{"megabyteOfLines", MegabyteOfLines(), "error The request is not known."}),
    [](const ::testing::TestParamInfo<BadRequest>& info) { return std::string(info.param.name); });

} // namespace
