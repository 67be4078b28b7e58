// The real program in a Wayland session: a headless weston of the test's own, the private sound
// server, a private session bus (dbus-run-session) for the media controls that drive it, and a
// DISPLAY that names an X server which is gone, as a Wayland session may leave behind.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/Compositor.h"

using namespace e2e;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The end of a log, where a program's last words are.
std::string Tail(const std::string& text, std::size_t count) {
    return text.size() > count ? text.substr(text.size() - count) : text;
}

std::string Playerctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"playerctl", "-p", "taluvo"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = testsupport::run(argv).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The loudest sample of raw signed 16-bit sound.
int Peak(const std::string& raw) {
    int peak = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto sample =
            std::int16_t(std::uint16_t(std::uint8_t(raw[i])) | std::uint16_t(raw[i + 1]) << 8);
        peak = std::max(peak, std::abs(int(sample)));
    }
    return peak;
}

// The program started in the compositor's session, its protocol log (WAYLAND_DEBUG) in `log`.
std::vector<std::string> InSession(const testsupport::Compositor& compositor, const std::string& log,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> argv{"sh",
                                  "-c",
                                  "exec \"$@\" 2>\"$0\"",
                                  log,
                                  "env",
                                  "-u",
                                  "QT_QPA_PLATFORM",
                                  "DISPLAY=:99987",
                                  "XDG_SESSION_TYPE=wayland",
                                  "WAYLAND_DEBUG=1"};
    for (const std::string& v : compositor.clientEnvironment())
        argv.push_back(v);
    argv.push_back(Taluvo());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

TEST(WaylandE2e, playsASecondStartsFileAndNamesItselfAfterItsDesktopEntry) {
    ASSERT_TRUE(testsupport::pulseAvailable()) << "PULSE_SERVER is not set: run under scripts/services.sh";
    testsupport::TempDir dir;
    testsupport::Compositor compositor;
    ASSERT_TRUE(compositor.ready()) << compositor.log();
    // The instance socket lives in the runtime folder, the compositor's.
    setenv("XDG_RUNTIME_DIR", compositor.runtimeDir().c_str(), 1);
    unsetenv("TALUVO_AUDIO");
    const std::string tone = dir.file("tone.wav");
    testsupport::makeTone(tone, 3.0, 440);
    const std::string other = dir.file("other.wav");
    testsupport::makeTone(other, 1.0, 660);

    const std::string log = dir.file("first.log");
    Child app(InSession(compositor, log, {tone}));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Playerctl({"metadata", "xesam:title"}) == "tone" || !app.running();
        },
        20000))
        << "the window did not come up with the file; exit code " << app.exitCode() << "\n"
        << ReadAll(log).substr(0, 4000);
    ASSERT_TRUE(app.running());
    // A Wayland window, named after the desktop entry so that docks match it to its launcher.
    const std::string protocol = ReadAll(log);
    EXPECT_NE(protocol.find("xdg_toplevel@"), std::string::npos) << "no Wayland window";
    EXPECT_NE(protocol.find(".set_app_id(\"org.example.taluvo\")"), std::string::npos);
    EXPECT_EQ(protocol.find("set_app_id(\"taluvo\")"), std::string::npos);

    // Play is heard on the output.
    const std::string heard = dir.file("heard.raw");
    {
        Child listen({"parec", "-d", "out.monitor", "--raw", "--format=s16le", "--channels=1",
                      "--latency-msec=20", heard});
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(heard); }, 5000));
        Playerctl({"play"});
        EXPECT_TRUE(WaitFor([&] { return Peak(ReadAll(heard)) > 3000; }, 10000))
            << "nothing was heard on the output (status " << Playerctl({"status"}) << ")";
    }
    Playerctl({"stop"});

    // A second start hands its file to the window and ends.
    Child second(InSession(compositor, dir.file("second.log"), {other}));
    ASSERT_TRUE(WaitFor([&] { return !second.running(); }, 10000)) << "the second start did not end";
    EXPECT_EQ(second.exitCode(), 0) << Tail(ReadAll(dir.file("second.log")), 3000);
    EXPECT_TRUE(WaitFor(
        [] {
            return Playerctl({"metadata", "xesam:title"}) == "other";
        },
        5000))
        << Playerctl({"metadata"});
    EXPECT_TRUE(app.running());
}
