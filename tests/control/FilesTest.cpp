// File checks, the dialogs through their seam and for real (Qt's own dialog, offscreen), and the
// message box for real.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/core/basRecorder.h"
#include "app/support/FileDialogSeam.h"
#include "app/support/MsgBox.h"
#include "app/support/bas_DialogFile.h"
#include "app/support/bas_ExistFile.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;

namespace {

// Converts the test's std::string paths for the Qt-facing calls.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
// The separator of the NUL-delimited filter form; a filter in that form ends with two of them.
const QChar Nul(0);

// Stands in for the file dialog through the seam. It records every request in `asked` and answers
// each with whatever `answer` holds at the time, so a test can change `answer` between calls. The
// default answer is what the tests treat as a cancel.
struct Dialogs {
    std::vector<FileDialogRequest> asked;
    FileDialogAnswer answer;
    Dialogs() {
        SetFileDialogHandler([this](const FileDialogRequest& r) {
            asked.push_back(r);
            return answer;
        });
    }
    // Clears the handler so that no later call reaches a lambda holding this destroyed object's
    // `this`.
    ~Dialogs() { SetFileDialogHandler(nullptr); }
};

// Runs `step` on the first modal widget of type W that shows up, from inside its exec().
template <class W> void whenShown(std::function<void(W*)> step) {
    // Polls because a modal widget runs its own event loop inside exec(), which blocks the caller
    // until the widget closes. The timer has no parent and deletes itself after its one successful
    // run.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            // Stops before calling `step`, so a `step` that waits for another modal widget is
            // never run twice by this timer. A nested whenShown sets up its own timer.
            timer->stop();
            timer->deleteLater();
            step(w);
        }
    });
    timer->start();
}

} // namespace

TEST(FileChecks, fileAndFolderExistWithQuotesBlanksAndTrailingSlash) {
    TempDir dir;
    const std::string file = dir.file("my take.wav");
    const std::string folder = dir.file("sub");
    std::ofstream(file) << "x";
    std::filesystem::create_directory(folder);
    struct Row {
        std::string path;
        bool file, folder;
    };
    // Quotes are taken off each end on their own, so a path with only an opening or only a closing
    // quote still names the file. A lone quote, an empty path and an all-blank path name nothing.
    const Row rows[] = {
        {"", false, false},
        {"   ", false, false},
        {file, true, false},
        {folder, false, true},
        {folder + "/", false, true},
        {"\"" + file + "\"", true, false},
        {"\"" + folder + "\"", false, true},
        {"\"" + folder + "/\"", false, true},
        {"\"" + file, true, false},
        {file + "\"", true, false},
        {"/", false, true},
        {" " + file, false, false}, // blanks belong to the path once it is not blank
        {file + "/", true, false},  // FileExists drops the trailing slash
        {dir.file("missing.wav"), false, false},
        {"\"\"" + file + "\"", false, false}, // the second quote is not the last character: kept
        {"\"", false, false},
    };
    for (const Row& row : rows) {
        const QString path = q(row.path);
        EXPECT_EQ(FileExists(path), row.file) << '[' << row.path << ']';
        EXPECT_EQ(FolderExists(path), row.folder) << '[' << row.path << ']';
    }
}

TEST(FileDialogs, folderOfPathAndFilters) {
    struct Row {
        const char* path;
        const char* folder;
    };
    // FolderOfPath removes the quotes and keeps everything up to and including the last slash. It
    // gives an empty string when there is no slash; for "/b.wav" the result is just "/".
    const Row rows[] = {{"/tmp/a/b.wav", "/tmp/a/"},
                        {"\"/tmp/a/b.wav\"", "/tmp/a/"},
                        {"b.wav", ""},
                        {"", ""},
                        {"/b.wav", "/"},
                        {"\"x/", "x/"}};
    for (const Row& row : rows)
        EXPECT_EQ(FolderOfPath(QString::fromLatin1(row.path)), QString::fromLatin1(row.folder)) << row.path;

    // PrepareFilter turns description|pattern pairs into the NUL-separated form ending in two
    // NULs. It leaves a string already in that form unchanged.
    const QString nulForm = QStringLiteral("Wave Audio (*.wav)") + Nul + QStringLiteral("*.wav") + Nul + Nul;
    EXPECT_EQ(PrepareFilter(QStringLiteral("Wave Audio (*.wav)|*.wav")), nulForm);
    EXPECT_EQ(PrepareFilter(nulForm), nulForm);
    const QString two =
        QStringLiteral("Wave Audio (*.wav)|*.wav|Sequencer MIDI (*.mid, *.rmi, *.au)|*.mid;*.rmi;*.au");
    // ChooserFilters appends each pattern list in parentheses to its description and turns
    // semicolons into blanks. The pipe form and the NUL form give the same list, and an empty
    // filter gives no entries.
    const QStringList expected{QStringLiteral("Wave Audio (*.wav) (*.wav)"),
                               QStringLiteral("Sequencer MIDI (*.mid, *.rmi, *.au) (*.mid *.rmi *.au)")};
    EXPECT_EQ(ChooserFilters(two), expected);
    EXPECT_EQ(ChooserFilters(QString(two).replace(QLatin1Char('|'), Nul) + Nul + Nul), expected);
    EXPECT_EQ(ChooserFilters(QString()), QStringList());
}

TEST(FileDialogs, openAnswersThroughTheSeam) {
    Dialogs dialogs;
    const QString filter = QStringLiteral("Wave Audio (*.wav)") + Nul + QStringLiteral("*.wav") + Nul + Nul;
    QString name = QStringLiteral("start.wav"), folder = QStringLiteral("/start/");
    int index = 1;

    // Cancel: one empty element, nothing changed.
    QStringList list = ShowOpenDialog(nullptr, filter, QStringLiteral("Open Wave Audio"), name, folder,
                                      QString(), true, false, index);
    // A cancel yields a one-element list holding an empty string, not an empty list, and it leaves
    // `name` and `folder` as they were.
    EXPECT_EQ(list, QStringList{QString()});
    EXPECT_EQ(name, QStringLiteral("start.wav"));
    EXPECT_EQ(folder, QStringLiteral("/start/"));
    ASSERT_EQ(dialogs.asked.size(), 1u);
    const FileDialogRequest& r = dialogs.asked[0];
    // The flags passed as true, false arrive as mustExist and multiSelect. The filter reaches the
    // request in chooser form, not NUL form.
    EXPECT_FALSE(r.save);
    EXPECT_TRUE(r.mustExist);
    EXPECT_FALSE(r.multiSelect);
    EXPECT_EQ(r.title, QStringLiteral("Open Wave Audio"));
    EXPECT_EQ(r.filters, QStringList{QStringLiteral("Wave Audio (*.wav) (*.wav)")});
    EXPECT_EQ(r.fileName, QStringLiteral("start.wav"));
    EXPECT_EQ(r.folder, QStringLiteral("/start/"));

    // Confirmed: full path, bare name, folder with its slash, chosen filter.
    dialogs.answer = {true, {QStringLiteral("/music/my song.wav")}, 2};
    list =
        ShowOpenDialog(nullptr, filter, QStringLiteral("#A#O"), name, folder, QString(), true, false, index);
    EXPECT_EQ(list, QStringList{QStringLiteral("/music/my song.wav")});
    EXPECT_EQ(name, QStringLiteral("my song.wav"));
    EXPECT_EQ(folder, QStringLiteral("/music/"));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("Open"));

    // Several files: one element each, in order.
    dialogs.answer = {
        true, {QStringLiteral("/m/a.wav"), QStringLiteral("/m/b.wav"), QStringLiteral("/m/c.wav")}, 1};
    // Here mustExist is passed as false and multiSelect as true, yet the request has mustExist
    // set. The returned folder comes from the chosen paths.
    list = ShowOpenDialog(nullptr, filter, QString(), name, folder, QString(), false, true, index);
    EXPECT_EQ(list, (QStringList{QStringLiteral("/m/a.wav"), QStringLiteral("/m/b.wav"),
                                 QStringLiteral("/m/c.wav")}));
    EXPECT_EQ(folder, QStringLiteral("/m/"));
    EXPECT_TRUE(dialogs.asked.back().multiSelect);
    EXPECT_TRUE(dialogs.asked.back().mustExist) << "several files are picked among existing ones";

    // A long starting name is cut to what the dialog takes.
    QString longName(70000, QLatin1Char('n'));
    // An empty answer is a cancel, so only the request matters here: 70000 characters arrive as
    // 64000.
    dialogs.answer = {};
    ShowOpenDialog(nullptr, filter, QString(), longName, folder, QString(), true, false, index);
    EXPECT_EQ(dialogs.asked.back().fileName.size(), 64000);
}

TEST(FileDialogs, saveAnswersThroughTheSeam) {
    Dialogs dialogs;
    QString name;
    int index = 1;
    // With no title and no folder, the request carries the default title "Save As..." and the
    // extension without a dot. A cancel returns an empty path and leaves `name` empty.
    EXPECT_EQ(ShowSaveDialog(nullptr, QStringLiteral("Wave Audio (*.wav)|*.wav"), QString(),
                             QStringLiteral("wav"), name, QString(), index),
              QString());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.asked[0].save);
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Save As..."));
    EXPECT_EQ(dialogs.asked[0].defaultExtension, QStringLiteral("wav"));
    EXPECT_EQ(dialogs.asked[0].filters, QStringList{QStringLiteral("Wave Audio (*.wav) (*.wav)")});
    EXPECT_EQ(name, QString());

    dialogs.answer = {true, {QStringLiteral("/rec/take.one.wav")}, 1};
    EXPECT_EQ(ShowSaveDialog(nullptr, QString(), QStringLiteral("File Wave Audio to Record?"),
                             QStringLiteral("wav"), name, QString(), index),
              QStringLiteral("/rec/take.one.wav"));
    // The bare name is everything after the last slash, so the extra dot in "take.one.wav" stays
    // part of it.
    EXPECT_EQ(name, QStringLiteral("take.one.wav"));
    EXPECT_EQ(dialogs.asked.back().title, QStringLiteral("File Wave Audio to Record?"));
}

TEST(FileDialogs, realSaveDialogAddsTheExtensionAndAsksBeforeReplacing) {
    TempDir dir;
    std::ofstream(dir.file("old.wav")) << "keep me";
    const QString folder = q(dir.path().string());
    const QString filter = QStringLiteral("Wave Audio (*.wav)|*.wav");
    struct Row {
        QString typed;
        QMessageBox::StandardButton replace; // the answer to the replace question, NoButton: none expected
        QString result;
    };
    // A new name gets ".wav" added. An existing name raises the replace question: Yes returns its
    // path, while No leaves the dialog open until the timer cancels it, which gives an empty path.
    const Row rows[] = {
        {QStringLiteral("take"), QMessageBox::NoButton, folder + QStringLiteral("/take.wav")},
        {QStringLiteral("old"), QMessageBox::Yes, folder + QStringLiteral("/old.wav")},
        {QStringLiteral("old"), QMessageBox::No, QString()},
    };
    for (const Row& row : rows) {
        bool asked = false;
        whenShown<QFileDialog>([&](QFileDialog* d) {
            // Types into Qt's own file-name field, found by its object name, before accepting.
            d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(row.typed);
            if (row.replace != QMessageBox::NoButton)
                whenShown<QMessageBox>([&, d](QMessageBox* box) {
                    asked = true;
                    box->button(row.replace)->click();
                    // Refused: the dialog stays open; the user then cancels it.
                    if (row.replace == QMessageBox::No) QTimer::singleShot(50, d, &QFileDialog::reject);
                });
            static_cast<QDialog*>(d)->accept(); // the dialog's own checks run as for an OK press
        });
        QString name;
        int index = 1;
        const QString path =
            ShowSaveDialog(nullptr, filter, QString(), QStringLiteral("wav"), name, folder, index);
        EXPECT_EQ(path, row.result) << row.typed.toStdString();
        EXPECT_EQ(asked, row.replace != QMessageBox::NoButton) << row.typed.toStdString();
    }
    std::ifstream in(dir.file("old.wav"));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me") << "the dialog itself writes nothing";
}

TEST(FileDialogs, realOpenDialogWithMustExistRefusesAMissingFile) {
    TempDir dir;
    std::ofstream(dir.file("here.wav")) << "x";
    QString folder = q(dir.path().string());
    // A missing file goes first, which the dialog refuses, then a file that exists.
    for (const char* typed : {"missing.wav", "here.wav"}) {
        whenShown<QFileDialog>([&](QFileDialog* d) {
            d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromLatin1(typed));
            // A missing file is refused with a notice, and the dialog stays: then cancel it.
            QTimer::singleShot(300, d, [d] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
                QTimer::singleShot(50, d, &QFileDialog::reject);
            });
            static_cast<QDialog*>(d)->accept(); // the dialog's own checks run as for an OK press
        });
        QString name;
        int index = 1;
        QString start = folder;
        const QStringList list =
            ShowOpenDialog(nullptr, QStringLiteral("Wave Audio (*.wav)|*.wav"),
                           QStringLiteral("Open Wave Audio"), name, start, QString(), true, false, index);
        // Success gives the full path, the bare name, and the folder with a slash added. A cancel
        // returns the one-empty-element list and leaves `start` untouched.
        if (std::string(typed) == "here.wav") {
            EXPECT_EQ(list, QStringList{folder + QStringLiteral("/here.wav")});
            EXPECT_EQ(name, QStringLiteral("here.wav"));
            EXPECT_EQ(start, folder + QStringLiteral("/"));
        } else {
            EXPECT_EQ(list, QStringList{QString()});
            EXPECT_EQ(start, folder) << "a cancel changes nothing";
        }
    }
}

TEST(MessageBoxes, realBoxShowsTitleIconButtonsAndLineBreaks) {
    struct Row {
        // `style` is the vb flag combination; `press` is the button the test clicks, and `answer`
        // is the value MsgBox must return for it.
        int style;
        QString title;
        QMessageBox::Icon icon;
        QList<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton press;
        int answer;
    };
    // vbDefaultButton2 makes the second button, No, the default; without it Yes is the default. An
    // empty title falls back to the application's title.
    const Row rows[] = {
        {vbCritical | vbOKOnly,
         QString(),
         QMessageBox::Critical,
         {QMessageBox::Ok},
         QMessageBox::Ok,
         QMessageBox::Ok,
         vbOK},
        {vbInformation,
         QStringLiteral("Other"),
         QMessageBox::Information,
         {QMessageBox::Ok},
         QMessageBox::Ok,
         QMessageBox::Ok,
         vbOK},
        {vbExclamation | vbYesNo | vbDefaultButton2,
         QString(),
         QMessageBox::Warning,
         {QMessageBox::Yes, QMessageBox::No},
         QMessageBox::No,
         QMessageBox::Yes,
         vbYes},
        {vbExclamation | vbYesNo,
         QString(),
         QMessageBox::Warning,
         {QMessageBox::Yes, QMessageBox::No},
         QMessageBox::Yes,
         QMessageBox::No,
         vbNo},
    };
    for (const Row& row : rows) {
        QString seenTitle, seenText;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QList<QMessageBox::StandardButton> seenButtons;
        QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
        // Records what the box shows from inside its exec(), then presses a button so MsgBox
        // returns.
        whenShown<QMessageBox>([&](QMessageBox* box) {
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            for (QAbstractButton* b : box->buttons())
                seenButtons << box->standardButton(b);
            seenDefault = box->standardButton(box->defaultButton());
            box->button(row.press)->click();
        });
        // Both a bare \r and \r\n must become \n in the text the box shows.
        const int answer = MsgBox(QStringLiteral("first\rsecond\r\nthird"), row.style, row.title);
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(seenTitle, row.title.isEmpty() ? basRecorder::AppTitle : row.title);
        EXPECT_EQ(seenText, QStringLiteral("first\nsecond\nthird"));
        EXPECT_EQ(seenIcon, row.icon);
        // Sorted so the check does not depend on the order in which the box lays out its buttons;
        // the expected lists are already in enum order.
        std::sort(seenButtons.begin(), seenButtons.end());
        EXPECT_EQ(seenButtons, row.buttons);
        EXPECT_EQ(seenDefault, row.defaultButton);
    }
}
