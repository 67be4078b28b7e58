// The registration guard at start-up, with the real program copied into a folder of its own, away
// from the manifest that the build puts beside it.
#include <QFile>
#include <QString>
#include <filesystem>

#include "app/support/bas_RegistryKey.h"
#include "tests/e2e/E2eSupport.h"

namespace {

class Guard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::NeedServers(false)) GTEST_SKIP();
        namespace fs = std::filesystem;
        // The program, its control library and the device layer, without a manifest.
        for (const char* name : {"taluvo", "libmci32.so", "libtaluvo-mci.so"})
            fs::copy_file(testsupport::binDir() + "/" + name, dir.file(name), fs::copy_options::overwrite_existing);
        registry = dir.file("store/registry.sqlite");
        setenv("TALUVO_REGISTRY", registry.c_str(), 1);
        setenv("TALUVO_AUDIO", "null", 1);
        unsetenv("QT_QPA_PLATFORM"); // the program shows itself on the test's X server
    }

    QString flag() const { return GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", ""); }
    bool deviceTypesRegistered() const {
        std::uint32_t type = platform::REG_SZ;
        return GetRegValue(platform::HKEY_LOCAL_MACHINE, "Software\\Classes\\MCI.MMControl.1", "DeviceTypes",
                           "WaveAudio", type, QString()) == RegValue(QString("waveaudio"));
    }
    // Waits for the program's main window (539 x 135) and closes the program.
    void expectWindowAndClose(e2e::Child& app) {
        std::vector<std::string> windows;
        ASSERT_TRUE(e2e::WaitFor([&] { return !(windows = e2e::VisibleWindows("Taluvo", app.pid())).empty(); }, 20000))
            << "no window came up";
        EXPECT_NE(e2e::Xdo({"getwindowgeometry", windows.front()}).find("539x135"), std::string::npos);
        app.stop();
    }

    testsupport::TempDir dir;
    std::string registry;
};

} // namespace

TEST_F(Guard, RootRegistersOnceThenTheFlagShortCutsTheGuard) {
    {
        e2e::Child app({dir.file("taluvo")});
        expectWindowAndClose(app);
    }
    EXPECT_EQ(flag(), "1");
    EXPECT_TRUE(deviceTypesRegistered());

    // A store that already holds the flag: the control's registration is not run again.
    setenv("TALUVO_REGISTRY", dir.file("second.sqlite").c_str(), 1);
    ASSERT_TRUE(SaveMachineSetting("Taluvo", "Installed", "MCI32.OCX", "1"));
    {
        e2e::Child app({dir.file("taluvo")});
        expectWindowAndClose(app);
    }
    EXPECT_FALSE(deviceTypesRegistered());
}

TEST_F(Guard, UserWithoutRightsSeesTheAdministratorBoxAndTheProgramEnds) {
    e2e::Child app({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", dir.file("taluvo")});
    std::vector<std::string> windows;
    ASSERT_TRUE(e2e::WaitFor([&] { return !(windows = e2e::VisibleWindows("Taluvo", app.pid())).empty(); }, 20000))
        << "no box came up";
    ASSERT_EQ(windows.size(), 1u) << "only the box, no recorder window";
    EXPECT_EQ(e2e::Xdo({"getwindowgeometry", windows.front()}).find("539x135"), std::string::npos)
        << "the window shown is the box, not the recorder window";
    // Without a window manager the box may not have the keyboard focus: give it, then press OK's key.
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        e2e::Xdo({"windowfocus", windows.front()});
        e2e::Xdo({"key", "Return"});
        ended = e2e::WaitFor([&] { return !app.running(); }, 2000);
    }
    ASSERT_TRUE(ended) << "the program did not end after the box";
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(flag(), "");
}
