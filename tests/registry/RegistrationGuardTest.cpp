/*
 * Checks the guard around registering the MCI control: RegisterMciControlFrom loads a library and
 * runs its self-registration, keeps an "Installed" flag in a machine store held in an SQLite file,
 * and reports problems through captured message boxes or the error log. A helper library answers
 * with whatever code TALUVO_TEST_SELFREG holds, so each outcome can be chosen from the test. Once
 * the flag is kept, later calls succeed without touching the library. A damaged or locked store,
 * missing libraries and a user without privileges are each covered. The file also tables
 * CBoolean's words, ClassifyVersion's version classes and where CheckManifest looks.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <unistd.h>

#include "app/core/basRecorder.h"
#include "app/support/MsgBox.h"
#include "app/support/bas_CBoolean.h"
#include "app/support/bas_CheckManifest.h"
#include "app/support/bas_CommonReg.h"
#include "app/support/bas_LogError.h"
#include "app/support/bas_MCIRegServerInternal.h"
#include "app/support/bas_RegistryKey.h"
#include "app/support/bas_WinVersion.h"
#include "platform/System.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestSupport.h"

namespace {

// Message boxes show carriage returns as line breaks.
const QString TwoCR = QStringLiteral("\n\n");

// Each test works on its own store file in a temporary folder, captures boxes answered OK, and
// finds the helper libraries in the folder named by TALUVO_TESTLIB_DIR.
class Guard : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before anything touches the store, so the settings go to this test's temporary file.
        qputenv("TALUVO_REGISTRY", QByteArray::fromStdString(dir.file("registry.sqlite")));
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            boxes.push_back(r);
            return int(vbOK);
        });
        libDir = qEnvironmentVariable("TALUVO_TESTLIB_DIR");
    }
    void TearDown() override {
        SetMsgBoxHandler(nullptr);
        // Cleared so one test's chosen answer cannot reach the next.
        qunsetenv("TALUVO_TEST_SELFREG");
    }
    QByteArray lib(const char* name) const { return (libDir + "/" + name).toLocal8Bit(); }
    // "1" once a registration has been recorded; empty when the store holds no flag.
    QString flag() const { return GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", ""); }

    testsupport::TempDir dir;
    QString libDir;
    std::vector<MsgBoxRequest> boxes;
};

} // namespace

TEST_F(Guard, OutcomeTable) {
    const QString prefix = QStringLiteral("Cannot register server component \"MCI32.OCX\"") + TwoCR;
    struct Row {
        const char* code;
        bool result;
        const char* flag;
        QString box;
    } rows[] = {
        {"0", true, "1", {}},
        {"80040200", false, "",
         prefix + "The server was unable to complete the registration of all the type libraries used by its classes."},
        {"80040201", false, "", prefix + "The server was unable to complete the registration of all the object classes."},
        {"80004005", true, "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        boxes.clear();
        // The store is removed for each row, so the flag kept by the "0" row cannot short-cut the
        // rows after it.
        QFile::remove(QString::fromStdString(dir.file("registry.sqlite")));
        qputenv("TALUVO_TEST_SELFREG", row.code);
        const QByteArray path = lib("libselfreg_answer.so");
        EXPECT_EQ(RegisterMciControlFrom(path.constData(), true), row.result);
        EXPECT_EQ(flag(), row.flag);
        if (row.box.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, row.box);
            // The style is masked because other style bits may be set alongside vbCritical.
            EXPECT_EQ(boxes[0].style & vbCritical, vbCritical);
        }
    }
}

TEST_F(Guard, FlagShortCutsLaterStartsAndSuccessIsAnnouncedWhenNotSilent) {
    qputenv("TALUVO_TEST_SELFREG", "0");
    const QByteArray path = lib("libselfreg_answer.so");
    EXPECT_TRUE(RegisterMciControlFrom(path.constData(), false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "MCI32.OCX  registered in your system.");
    EXPECT_EQ(boxes[0].style & vbInformation, vbInformation);
    // Now registered: the library is not even looked at.
    boxes.clear();
    // With the flag already kept, even a path to no library succeeds silently.
    EXPECT_TRUE(RegisterMciControlFrom("/nonexistent/libnothing.so", false));
    EXPECT_TRUE(boxes.empty());
}

// The machine store damaged, or held by another process for longer than a start-up waits for it: the
// guard still answers (the registration itself does not need the store), the flag cannot be kept,
// and the failure is the error log's line, not a hang.
TEST_F(Guard, ADamagedOrLockedStoreGivesTheLogLineNotAHang) {
    const std::string store = dir.file("registry.sqlite");
    for (const char* kind : {"damaged", "locked"}) {
        SCOPED_TRACE(kind);
        QFile::remove(QString::fromStdString(store));
        QFile::remove(LogFilePath());
        pid_t holder = -1;
        int ready[2] = {-1, -1};
        if (std::string(kind) == "damaged") {
            // 4096 bytes of 'Z' make a file that is not a usable database.
            std::ofstream(store, std::ios::binary) << std::string(4096, 'Z');
        } else {
            // The store is created with its tables first, so the other process has a database to
            // lock.
            ASSERT_TRUE(SaveMachineSetting("Taluvo", "Other", "Key", "1")); // a store with its tables
            ASSERT_EQ(pipe(ready), 0);
            holder = fork();
            // The child opens the store, takes an exclusive transaction, reports through the pipe
            // and then waits until it is killed, holding the lock throughout.
            if (holder == 0) {
                sqlite3* db = nullptr;
                if (sqlite3_open(store.c_str(), &db) != SQLITE_OK ||
                    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
                    _exit(1);
                if (write(ready[1], "x", 1) != 1) _exit(2);
                pause();
                _exit(0);
            }
            char go = 0;
            // Blocks until the child holds the lock, so the registration below runs against a
            // locked store.
            ASSERT_EQ(read(ready[0], &go, 1), 1) << "the other process did not lock the store";
        }
        qputenv("TALUVO_TEST_SELFREG", "0");
        const QByteArray path = lib("libselfreg_answer.so");
        // In silent mode the call must still succeed and show no box, with the store failure going
        // to the log instead.
        EXPECT_TRUE(RegisterMciControlFrom(path.constData(), true));
        EXPECT_TRUE(boxes.empty());
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            close(ready[0]);
            close(ready[1]);
        }
        QFile log(LogFilePath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "no line in the error log";
        EXPECT_TRUE(log.readAll().contains("Trying to create the Registry key"));
    }
}

TEST_F(Guard, MissingLibraryOrEntryEndsWithTheErrorBox) {
    const QByteArray missing = lib("libnot-there.so");
    const QByteArray noEntry = lib("libselfreg_noentry.so");
    for (const QByteArray& path : {missing, noEntry}) {
        boxes.clear();
        EXPECT_FALSE(RegisterMciControlFrom(path.constData(), true));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith("Cannot register server component \"MCI32.OCX\"" + TwoCR));
        // The loader's own description is appended after the fixed prefix, so the text must run
        // past 50 characters.
        EXPECT_GT(boxes[0].text.size(), 50) << "the box ends with the loader's description";
        EXPECT_EQ(flag(), "");
    }
}

TEST_F(Guard, TheProgramsOwnControlLibraryRegistersItsDeviceTypes) {
    const QByteArray path = (testsupport::binDir() + "/libmci32.so").c_str();
    ASSERT_TRUE(RegisterMciControlFrom(path.constData(), true));
    EXPECT_EQ(flag(), "1");
    std::uint32_t type = platform::REG_SZ;
    EXPECT_EQ(GetRegValue(platform::HKEY_LOCAL_MACHINE, "Software\\Classes\\MCI.MMControl.1", "DeviceTypes", "CDAudio",
                          type, QString()),
              RegValue(QString("cdaudio")));
}

TEST_F(Guard, NonAdministratorSeesTheAdministratorBox) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // 65534 is used as an unprivileged user and group; exit code 3 tells the parent the switch
        // failed, which turns into a skip.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        qputenv("TALUVO_TEST_SELFREG", "0");
        const QByteArray path = lib("libselfreg_answer.so");
        const bool result = RegisterMciControlFrom(path.constData(), true);
        // boxes here is the child's copy of the fixture's vector, filled by the handler inherited
        // through fork.
        QByteArray text = boxes.size() == 1 ? boxes[0].text.toUtf8() : QByteArray("boxes: ") + QByteArray::number(int(boxes.size()));
        (void)!write(pipeFds[1], text.constData(), size_t(text.size()));
        _exit(result ? 1 : 0);
    }
    close(pipeFds[1]);
    QByteArray text;
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(QString::fromUtf8(text),
              "Cannot register server component 'MCI32.OCX'" + TwoCR + "You need 'Administrator' privileges to do it.");
    // The failed registration in the child must leave no flag in the shared store.
    EXPECT_EQ(flag(), "");
}

TEST(CBooleanWords, Table) {
    struct Row {
        const char* text;
        bool value;
    } rows[] = {{"1", true},      {"TRUE", true},  {"Yes", true},    {"s\u00ec", true}, {"enabled", true},
                {"2", true},      {" 1", true},    {"vero", true},   {"On", true},      {"0", false},
                {"no", false},    {"falso", false}, {"", false},     {"maybe", false},  {"yes ", false},
                {"disabled", false}, {"-3", true}, {"0.0", false},   {"0.5", true}};
    // Per the table, nonzero numbers and the listed words count as true, while surrounding spaces
    // only pass before a number: " 1" is true but "yes " is false; "0.0", "" and "maybe" are
    // false.
    for (const Row& row : rows) EXPECT_EQ(CBoolean(QString::fromUtf8(row.text)), row.value) << row.text;
}

TEST(WinVersion, ClassTable) {
    struct Row {
        VersionRecord record;
        const char* name;
        int release;
        int versionClass;
    } rows[] = {
        {{0, 3, 11, 0, {}}, "Windows 3.11", 1, 2},
        {{1, 4, 10, 1998, {}}, "Windows 98", 7, 3},
        {{1, 4, 0, 950, {}}, "Windows 95", 2, 3},
        {{1, 4, 0, (5 << 16) | 1111, {}}, "Windows 95 OSR 2", 4, 3},
        {{1, 4, 0, 1214, {}}, "Windows 95 OSR 2.5", 6, 3},
        {{1, 4, 0, 999, {}}, "", -1, 0},
        {{2, 4, 0, 1381, {}}, "Windows NT", 9, 4},
        {{2, 5, 0, 2195, {}}, "Windows 2000", 10, 5},
        {{2, 5, 1, 2600, {}}, "Windows XP", 11, 5},
        {{2, 6, 0, 6000, {}}, "Windows Vista", 12, 6},
        {{2, 6, 1, 7600, {}}, "Windows 7", 13, 6},
        {{2, 6, 3, 9600, {}}, "Windows 8", 14, 6},
        {{2, 10, 0, 19045, {}}, "Windows 10.00.19045", 15, 7},
        {{3, 6, 1, 0, {}}, "Windows 6.01.0", 15, 7},
    };
    for (const Row& row : rows) {
        QString name;
        std::int32_t release = -1;
        // A build of 1111 with 5 in its upper 16 bits must classify as OSR 2; a 95 build of 999
        // gives class 0, an empty name and release -1.
        EXPECT_EQ(ClassifyVersion(row.record, name, release), row.versionClass) << row.name;
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(release, row.release) << row.name;
    }
    std::int32_t major = 0, minor = 0, release = 0;
    // On this platform the real query must give class 7.
    EXPECT_EQ(GetWinVersion(major, minor, release, true), 7) << "this system is another platform";
}

TEST(Manifest, FoundOnlyAsAFileBesideTheExecutable) {
    const QString manifest = platform::ExecutableFolder() + "/registry_test.exe.manifest";
    QFile::remove(manifest);
    EXPECT_FALSE(CheckManifest());
    // A folder under the manifest's name must not count as a manifest.
    QDir().mkdir(manifest);
    EXPECT_FALSE(CheckManifest()) << "a folder of that name is no manifest";
    QDir().rmdir(manifest);
    QFile f(manifest);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(CheckManifest());
    QFile::remove(manifest);
}
