// What the program accepts as a file from outside its dialogs: local paths and file URIs of this
// computer, nothing else.
#include <QSysInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/core/LocalFile.h"
#include "tests/support/QtPrinters.h"

namespace {

// `accepted` decides which of `path` and `reason` is checked; `reason` only needs to appear
// somewhere within the refusal.
struct Case {
    const char* name;
    QString text;
    QString base;
    bool accepted;
    QString path;   // when accepted
    QString reason; // part of the refusal when refused
};

class ResolveLocalFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(ResolveLocalFileTest, acceptsLocalFilesAndRefusesEverythingElseWithAReason) {
    const Case& c = GetParam();
    QString path, why;
    // ResolveLocalFile fills either the path or the reason and returns whether it accepted.
    const bool accepted = ResolveLocalFile(c.text, c.base, path, why);
    EXPECT_EQ(accepted, c.accepted) << why.toStdString();
    // On acceptance the reason must stay empty and on refusal the path must stay empty, so a
    // caller can rely on exactly one being set.
    if (c.accepted) {
        EXPECT_EQ(path, c.path);
        EXPECT_TRUE(why.isEmpty());
    } else {
        EXPECT_TRUE(why.contains(c.reason)) << why.toStdString();
        EXPECT_TRUE(path.isEmpty());
    }
}

// 5,001 characters, beyond the 4,096-byte limit the last case expects in its refusal.
const QString kLong = QStringLiteral("/") + QString(5000, QLatin1Char('a'));

// A relative name is joined to the base and refused without one; file URIs ignore the base, so
// "file:a.wav" is refused even with one; "localhost" and an upper-case scheme count as this
// computer; the NUL case passes its length, 14, to keep the characters after the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, ResolveLocalFileTest,
    ::testing::Values(
        Case{"absolutePath", "/music/take one.wav", "", true, "/music/take one.wav", ""},
        Case{"relativePathFromTheBase", "take.wav", "/home/me", true, "/home/me/take.wav", ""},
        Case{"relativePathWithoutABase", "take.wav", "", false, "", "not an absolute path"},
        Case{"leadingDashIsAName", "-take.wav", "/home/me", true, "/home/me/-take.wav", ""},
        // A leading colon is Qt's mark of its own resources; for the system it starts a plain name.
        Case{"leadingColonWithoutABase", ":/pictures/a.wav", "", false, "", "not an absolute path"},
        Case{"leadingColonFromTheBase", ":take.wav", "/home/me", true, "/home/me/:take.wav", ""},
        Case{"fileUriWithAColonPath", "file::a.wav", "", false, "", "no absolute path"},
        Case{"fileUriWithoutHost", "file:///music/take%20one.wav", "", true, "/music/take one.wav", ""},
        Case{"fileUriOfLocalhost", "file://localhost/music/a.wav", "", true, "/music/a.wav", ""},
        Case{"fileUriInCapitals", "FILE:///music/a.wav", "", true, "/music/a.wav", ""},
        Case{"fileUriOfAnotherHost", "file://elsewhere.example/music/a.wav", "", false, "",
             "another computer"},
        Case{"httpUri", "http://example.org/a.wav", "", false, "", "\"http\" addresses"},
        Case{"smbUri", "smb://server/share/a.wav", "", false, "", "\"smb\" addresses"},
        Case{"fileUriWithEncodedNewline", "file:///music/a%0Ab.wav", "", false, "", "line break"},
        Case{"fileUriWithEncodedNul", "file:///music/a%00b.wav", "", false, "", "NUL"},
        Case{"fileUriWithQuery", "file:///music/a.wav?x=1", "", false, "", "query"},
        Case{"fileUriWithRelativePath", "file:a.wav", "/home/me", false, "", "no absolute path"},
        Case{"pathWithNewline", "/music/a\nb.wav", "", false, "", "line break"},
        Case{"pathWithCarriageReturn", "/music/a\rb.wav", "", false, "", "line break"},
        Case{"pathWithNul", QString::fromUtf8("/music/a\0b.wav", 14), "", false, "", "NUL"},
        Case{"emptyText", "", "/home/me", false, "", "empty"},
        Case{"pathTooLong", kLong, "", false, "", "longer than 4096 bytes"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ResolveLocalFileUrl, thisComputersOwnNameIsLocal) {
    // A URI naming this computer by its own host name must count as local too; a machine without a
    // name cannot show this, so the test is skipped there.
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty()) GTEST_SKIP() << "this computer has no name";
    QString path, why;
    EXPECT_TRUE(
        ResolveLocalFileUrl(QUrl(QStringLiteral("file://") + host + QStringLiteral("/a.wav")), path, why))
        << why.toStdString();
    // Only the path part of the URI is kept, without the host.
    EXPECT_EQ(path, QStringLiteral("/a.wav"));
}

} // namespace
