/*
 * Tests a registry-style settings store, kept in the file that TALUVO_REGISTRY names, and the
 * error log that failing calls write. Each SettingsStore test points TALUVO_REGISTRY at a fresh
 * path inside its own temporary directory, and removes the log before and after the test, so no
 * store or log line carries over from one test to the next. Values go in through
 * SaveMachineSetting or SaveRegValue, or as raw bytes through the Reg* calls as another program
 * would write them. They are read back through GetMachineSetting or GetRegValue, and logLines
 * shows what the failing calls logged.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/wait.h>
#include <unistd.h>

#include "app/support/bas_LogError.h"
#include "app/support/bas_RegistryKey.h"
#include "platform/Registry.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// The key path that holds every setting of the "Taluvo" application: Settings + "\\S" and
// GetMachineSetting("Taluvo", "S", ...) reach the same values.
const QString Settings = QStringLiteral("Software\\VB and VBA Program Settings\\Taluvo");

class SettingsStore : public ::testing::Test {
protected:
    // The store file is only named here, not created, so a test can check that reads alone leave
    // it absent.
    void SetUp() override {
        dbPath = QString::fromStdString(dir.file("store/registry.sqlite"));
        qputenv("TALUVO_REGISTRY", dbPath.toLocal8Bit());
        // Clears any log an earlier test left behind, so logLines sees only lines written by this
        // test.
        QFile::remove(LogFilePath());
    }
    void TearDown() override { QFile::remove(LogFilePath()); }

    // Stores raw bytes under a value, as another program could have.
    void storeRaw(const QString& key, const QString& name, std::uint32_t type, const QByteArray& data) {
        // An ASSERT inside a void helper leaves only this helper, so after a failed store the test
        // goes on and also fails on the missing value.
        HKEY h = 0;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, KEY_SET_VALUE, &h), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(h, name, type, reinterpret_cast<const unsigned char*>(data.constData()),
                                std::uint32_t(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }

    // Returns an empty list when there is no log at all.
    QStringList logLines() const {
        QFile f(LogFilePath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        // Log lines end in CRLF, so splitting on it leaves one empty piece after the last line,
        // which the next step removes; a one-line log then gives a list of one.
        QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    testsupport::TempDir dir;
    QString dbPath;
};

// Reads through GetRegValue below Settings\section; `type` is overwritten with the stored type, so
// each caller resets it to REG_SZ before reading.
RegValue read(const QString& section, const QString& name, std::uint32_t& type, const RegValue& def = QString()) {
    return GetRegValue(HKEY_LOCAL_MACHINE, Settings, section, name, type, def);
}

} // namespace

TEST_F(SettingsStore, NeverWrittenSettingReadsAsTheDefault) {
    EXPECT_EQ(GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", ""), "");
    EXPECT_EQ(GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", "fallback"), "fallback");
    // Reading never creates the store, as the file check below shows.
    EXPECT_FALSE(QFile::exists(dbPath)) << "a read must not create the store";
}

TEST_F(SettingsStore, WriteCreatesTheKeyPathAndReadsBack) {
    ASSERT_TRUE(SaveMachineSetting("Taluvo", "Installed", "MCI32.OCX", "1"));
    EXPECT_EQ(GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", ""), "1");
    // Keys and value names are found without regard to case, as settings keys are.
    EXPECT_EQ(GetMachineSetting("TALUVO", "installed", "mci32.ocx", ""), "1");
    // A successful write logs nothing.
    EXPECT_TRUE(logLines().isEmpty());
    // Opening the parent of Settings shows that the intermediate levels were created, not only the
    // last one.
    HKEY h = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\VB and VBA Program Settings", KEY_QUERY_VALUE, &h),
              ERROR_SUCCESS)
        << "every missing level is created";
    RegCloseKey(h);
}

TEST_F(SettingsStore, ValuesWithQuotesAndSqlAreStoredVerbatim) {
    // The text closes a quote and appends SQL, so it must come back unchanged, and the later plain
    // write must still work.
    const QString tricky = QStringLiteral("x'); DROP TABLE reg_values; --\"");
    ASSERT_TRUE(SaveMachineSetting("Taluvo", tricky, tricky, tricky));
    EXPECT_EQ(GetMachineSetting("Taluvo", tricky, tricky, ""), tricky);
    ASSERT_TRUE(SaveMachineSetting("Taluvo", "Installed", "MCI32.OCX", "1"));
    EXPECT_EQ(GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", ""), "1");
}

TEST_F(SettingsStore, TextReadRules) {
    // An empty text reads as the default; 1024 bytes with the terminating zero fit the buffer, 1025
    // do not and read as empty (not as the default).
    storeRaw(Settings + "\\S", "empty", REG_SZ, QByteArray(1, '\0'));
    // 1023 characters and the zero make 1024 bytes, which still fits; "toolong" is one byte more.
    storeRaw(Settings + "\\S", "fits", REG_SZ, QByteArray(1023, 'a') + '\0');
    storeRaw(Settings + "\\S", "toolong", REG_SZ, QByteArray(1024, 'b') + '\0');
    EXPECT_EQ(GetMachineSetting("Taluvo", "S", "empty", "def"), "def");
    EXPECT_EQ(GetMachineSetting("Taluvo", "S", "fits", "def"), QString(1023, 'a'));
    EXPECT_EQ(GetMachineSetting("Taluvo", "S", "toolong", "def"), "");
    // The too-long read leaves ERROR_MORE_DATA in LastRegResult.
    EXPECT_EQ(bas_RegistryKey::LastRegResult, ERROR_MORE_DATA);
}

TEST_F(SettingsStore, OtherStoredTypesReadByTheirType) {
    const std::int32_t one = 1;
    // Four bytes in this machine's byte order.
    storeRaw(Settings + "\\T", "dword", REG_DWORD, QByteArray(reinterpret_cast<const char*>(&one), 4));
    storeRaw(Settings + "\\T", "binary", REG_BINARY, QByteArray("\x01\x02\x03", 3));
    storeRaw(Settings + "\\T", "onebyte", REG_BINARY, QByteArray("\x07", 1));
    // Two zero-terminated strings and the zero that closes the list: 7 bytes.
    storeRaw(Settings + "\\T", "multi", REG_MULTI_SZ, QByteArray("ab\0cd\0\0", 7));
    storeRaw(Settings + "\\T", "single", REG_MULTI_SZ, QByteArray("ab\0\0", 4));
    storeRaw(Settings + "\\T", "none", REG_NONE, QByteArray());
    storeRaw(Settings + "\\T", "nonedata", REG_NONE, QByteArray("x", 1));
    qputenv("TALUVO_STORE_TEST_VAR", "expanded");
    // 37 characters and the zero terminator: 38 bytes.
    storeRaw(Settings + "\\T", "expand", REG_EXPAND_SZ, QByteArray("a %TALUVO_STORE_TEST_VAR% b %UNSET_X%\0", 38));

    // A DWORD 1 under a text setting reads as the text "1".
    EXPECT_EQ(GetMachineSetting("Taluvo", "T", "dword", ""), "1");

    std::uint32_t type = REG_SZ;
    EXPECT_EQ(read("T", "dword", type), RegValue(std::int32_t(1)));
    EXPECT_EQ(type, REG_DWORD);
    type = REG_SZ;
    EXPECT_EQ(read("T", "binary", type), RegValue(QByteArray("\x01\x02\x03", 3)));
    EXPECT_EQ(type, REG_BINARY);
    type = REG_SZ;
    // Unlike the three-byte value, a one-byte binary value reads as the default.
    EXPECT_EQ(read("T", "onebyte", type, QString("d")), RegValue(QString("d")));
    type = REG_SZ;
    EXPECT_EQ(read("T", "multi", type), RegValue(QStringList{"ab", "cd"}));
    type = REG_SZ;
    // A list that holds a single string reads as a plain text.
    EXPECT_EQ(read("T", "single", type), RegValue(QString("ab")));
    type = REG_SZ;
    // REG_NONE with no data reads as the number 0; with data (next read) it reads as an empty
    // RegValue.
    EXPECT_EQ(read("T", "none", type), RegValue(std::int32_t(0)));
    type = REG_SZ;
    EXPECT_EQ(read("T", "nonedata", type), RegValue{});
    type = REG_SZ;
    // A set variable is expanded; an unset one stays as written.
    EXPECT_EQ(read("T", "expand", type), RegValue(QString("a expanded b %UNSET_X%")));
    EXPECT_EQ(type, REG_EXPAND_SZ);
}

TEST_F(SettingsStore, EmptyKeyPathOrRootTouchesNothing) {
    std::uint32_t type = REG_SZ;
    // A zero root or an empty key path gives an empty RegValue, not the default. Writes to them
    // fail without creating the store or logging.
    EXPECT_EQ(GetRegValue(0, Settings, "", "x", type, QString("d")), RegValue{});
    EXPECT_EQ(GetRegValue(HKEY_LOCAL_MACHINE, "", "", "x", type, QString("d")), RegValue{});
    EXPECT_FALSE(SaveRegValue(0, Settings, "", "x", REG_SZ, QString("v")));
    EXPECT_FALSE(SaveRegValue(HKEY_LOCAL_MACHINE, "", "", "x", REG_SZ, QString("v")));
    EXPECT_FALSE(QFile::exists(dbPath));
    EXPECT_TRUE(logLines().isEmpty());
    // An empty sub key addresses the key path itself.
    ASSERT_TRUE(SaveRegValue(HKEY_LOCAL_MACHINE, Settings, "", "top", REG_SZ, QString("v")));
    EXPECT_EQ(GetRegValue(HKEY_LOCAL_MACHINE, Settings, "", "top", type, QString()), RegValue(QString("v")));
}

TEST_F(SettingsStore, TwoProcessesWritingAtOnceLoseNothing) {
    // Two forked children each write 150 values under their own key, P0 or P1, at the same time;
    // the parent then checks all 300.
    constexpr int perProcess = 150;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            bool ok = true;
            for (int i = 0; i < perProcess; ++i)
                ok = SaveMachineSetting("Taluvo", QString("P%1").arg(c), QString("v%1").arg(i), QString::number(i)) && ok;
            // _exit runs no exit handlers, so a child ends without doing the parent's test
            // reporting; its status only says whether every save succeeded.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < perProcess; ++i)
            ASSERT_EQ(GetMachineSetting("Taluvo", QString("P%1").arg(c), QString("v%1").arg(i), "missing"),
                      QString::number(i));
}

TEST_F(SettingsStore, DamagedStoreReadsAsMissingAndRefusesWrites) {
    // 4096 bytes of 'Z' fill a file that is not a valid store. Reads must give the default, and
    // the refused write must log exactly one line.
    QDir().mkpath(QFileInfo(dbPath).absolutePath());
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'Z'));
    f.close();
    EXPECT_EQ(GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", "def"), "def");
    EXPECT_FALSE(SaveMachineSetting("Taluvo", "Installed", "MCI32.OCX", "1"));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    // The key path appears in the log between doubled single quotes.
    EXPECT_TRUE(lines[0].contains("Trying to create the Registry key ''" + Settings + "\\Installed'' failure.:: Err="))
        << lines[0].toStdString();
}

TEST_F(SettingsStore, UnwritableStoreLogsTheCreateFailureLine) {
    // A store below a path that cannot exist stands for a store the user may not write.
    qputenv("TALUVO_REGISTRY", "/proc/taluvo-no-such/registry.sqlite");
    EXPECT_FALSE(SaveMachineSetting("Taluvo", "Installed", "MCI32.OCX", "1"));
    // The failure also leaves ERROR_ACCESS_DENIED in LastRegError.
    EXPECT_EQ(bas_RegistryKey::LastRegError, ERROR_ACCESS_DENIED);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    static const QRegularExpression shape(
        QStringLiteral("^Taluvo:: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d:: \\(Call SaveRegValue\\)::\\[ "
                       "Trying to create the Registry key ''Software\\\\VB and VBA Program "
                       "Settings\\\\Taluvo\\\\Installed'' failure\\.:: Err=5 \\]$"));
    EXPECT_TRUE(shape.match(lines[0]).hasMatch()) << lines[0].toStdString();
}

TEST_F(SettingsStore, NonRootUserCannotWriteTheMachineStore) {
    // The first write creates the store as the test's own user, before the child drops privileges.
    ASSERT_TRUE(SaveMachineSetting("Taluvo", "Installed", "Other", "x")); // the store exists, owned by root
    QFile::remove(LogFilePath());
    pid_t child = fork();
    if (child == 0) {
        // The group is set before the user, because once the user has changed, setgid is no longer
        // allowed. Exit code 3 marks a system where privileges cannot be dropped, and the test is
        // then skipped.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const bool saved = SaveMachineSetting("Taluvo", "Installed", "MCI32.OCX", "1");
        const bool readable = GetMachineSetting("Taluvo", "Installed", "Other", "") == "x";
        _exit(!saved && readable ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a user other than root must not change machine settings";
    // The refused write of the child left nothing behind.
    EXPECT_EQ(GetMachineSetting("Taluvo", "Installed", "MCI32.OCX", "unset"), "unset");
}

// WriteLog lines: the application name, the date and time, an optional context followed by ";;",
// the source in parentheses, and then the message in brackets. ":: Err=" is added only for a
// nonzero code. This test is not in the fixture, so it removes the log itself.
TEST(ErrorLog, LinesAreAppendedInTheExactFormat) {
    QFile::remove(LogFilePath());
    EXPECT_TRUE(LogFilePath().endsWith("/REGISTRY_TEST.log")) << LogFilePath().toStdString();
    WriteLog("Src", "first", 0, "");
    WriteLog("Src", "second", -7, "ctx");
    QFile f(LogFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    static const QRegularExpression shape(QStringLiteral(
        "^Taluvo:: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d:: \\(Src\\)::\\[ first \\]\r\n"
        "Taluvo:: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d:: ctx;; \\(Src\\)::\\[ second:: Err=-7 \\]\r\n$"));
    EXPECT_TRUE(shape.match(QString::fromLocal8Bit(all)).hasMatch()) << all.toStdString();
    f.close();
    QFile::remove(LogFilePath());
}
