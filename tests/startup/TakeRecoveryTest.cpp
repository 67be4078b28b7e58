// The question at start-up for takes that crashed programs left, answered through the message-box
// and file-dialog seams: Save (the repaired take at the place chosen in the dialog), Discard, Later,
// a cancelled dialog, a failed save, two takes, and a take of a program still running.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sndfile.h>

#include "app/core/basRecorder.h"
#include "app/recorder/TakeJournal.h"
#include "app/recorder/TakeRecovery.h"
#include "app/recorder/frmRec.h"
#include "app/support/FileDialogSeam.h"
#include "app/support/MsgBox.h"
#include "app/support/bas_DialogFile.h"
#include "app/support/bas_LogError.h"
#include "mci/Take.h"
#include "tests/recorder/LeftoverTakes.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

struct Answers {
    std::vector<MsgBoxRequest> boxes;
    std::vector<FileDialogRequest> dialogs;
    std::vector<int> choices;         // the buttons pressed, in order (index in the box's buttons)
    std::vector<QString> dialogPaths; // the paths chosen, in order ("" cancels)

    Answers() {
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            boxes.push_back(r);
            // A box without buttons is a notice, not a question. It is answered vbOK and uses up
            // no queued choice, so the queued choices line up with questions only.
            if (r.buttons.isEmpty()) return int(vbOK);
            // With nothing queued the answer is 2, the index of Later in the Save/Discard/Later
            // buttons checked at 214, so an unscripted question leaves the take for the next
            // start.
            const int answer = choices.empty() ? 2 : choices.front();
            if (!choices.empty()) choices.erase(choices.begin());
            return answer;
        });
        SetFileDialogHandler([this](const FileDialogRequest& r) {
            dialogs.push_back(r);
            FileDialogAnswer a;
            // An empty queue or an empty path both count as a cancelled dialog: accepted stays
            // false and no path is returned.
            const QString path = dialogPaths.empty() ? QString() : dialogPaths.front();
            if (!dialogPaths.empty()) dialogPaths.erase(dialogPaths.begin());
            a.accepted = !path.isEmpty();
            if (a.accepted) a.paths = {path};
            return a;
        });
    }
    // The constructor of a later Answers (such as `next` at 275) replaces these handlers, so it
    // alone records from then on. Both destructors clear the seams, so a test ends with no handler
    // installed.
    ~Answers() {
        SetMsgBoxHandler(nullptr);
        SetFileDialogHandler(nullptr);
    }
    // Notices are dropped here, so each test can count the questions it answered separately from
    // error boxes.
    std::vector<MsgBoxRequest> questions() const {
        std::vector<MsgBoxRequest> q;
        for (const auto& b : boxes)
            if (!b.buttons.isEmpty()) q.push_back(b);
        return q;
    }
};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// AppTitle is set before each test because the question's title is checked against it at 213. The
// journal folder lies inside a fresh temporary directory for each test.
class TakeRecovery_ : public ::testing::Test {
  protected:
    void SetUp() override { basRecorder::AppTitle = QStringLiteral("Taluvo"); }
    TempDir dir;
    std::string folder = dir.file("journal");
};

} // namespace

TEST_F(TakeRecovery_, saveAsksThenPutsTheRepairedTakeWhereTheDialogSays) {
    const std::string target = dir.file("interview.wav");
    takestest::LeaveTake(folder, target, 1.3);
    TakeJournal journal(folder);
    const auto left = journal.leftovers();
    ASSERT_EQ(left.size(), 1u);
    mci::TakeInfo info;
    // A false return means the take could be read. Its frame count is kept so the saved file can
    // be shown to hold at least as much at 232.
    ASSERT_FALSE(mci::inspectTake(left[0].take, info));

    Answers answers;
    answers.choices = {0};
    answers.dialogPaths = {Q(dir.file("kept/interview.wav"))};
    // The folder must exist before the save. A missing folder makes the save fail, as the test at
    // 334 relies on.
    fs::create_directory(dir.file("kept"));
    TakeRecovery::OfferLeftovers(nullptr, journal);

    ASSERT_EQ(answers.questions().size(), 1u);
    const MsgBoxRequest q = answers.questions()[0];
    // The start time is stored in whole seconds since the epoch and shown in local time. The date
    // and time are formatted the same way here as in the question text. Durations appear in whole
    // seconds: 1.3 shows as 0:01, and 0.3 as 0:00 at 362.
    const QDateTime started = QDateTime::fromSecsSinceEpoch(left[0].started).toLocalTime();
    EXPECT_EQ(q.text, QStringLiteral("A recording of 0:01 from %1 %2 was not saved. Save it now?")
                          .arg(QLocale().toString(started.date(), QLocale::ShortFormat),
                               QLocale().toString(started.time(), QLocale::ShortFormat)));
    EXPECT_EQ(q.title, QStringLiteral("Taluvo"));
    EXPECT_EQ(q.buttons, QStringList({"Save", "Discard", "Later"}));
    EXPECT_EQ(q.defaultButton, 0);
    // Masking with 0x70 keeps only the part of the style that holds the icon, so other flags in
    // the style do not affect the check.
    EXPECT_EQ(q.style & 0x70, int(vbQuestion));

    ASSERT_EQ(answers.dialogs.size(), 1u);
    const FileDialogRequest d = answers.dialogs[0];
    EXPECT_TRUE(d.save);
    EXPECT_EQ(d.title, QStringLiteral("Save Recovered Recording"));
    // The Wave Audio filter, as the Record button's dialog has it.
    EXPECT_EQ(d.filters, ChooserFilters(PrepareFilter(QStringLiteral("Wave Audio (*.wav)|*.wav"))));
    EXPECT_EQ(d.defaultExtension, QStringLiteral("wav"));
    // The dialog offers the take's intended file name and that file's folder, not the journal
    // folder.
    EXPECT_EQ(d.fileName, QStringLiteral("interview.wav"));
    EXPECT_EQ(d.folder, Q(dir.path().string()));

    // Saved whole: everything up to the kill, the header mended, the take and its note gone.
    mci::TakeInfo saved;
    ASSERT_FALSE(mci::inspectTake(dir.file("kept/interview.wav"), saved));
    EXPECT_TRUE(saved.headerAgrees);
    EXPECT_GE(saved.frames, info.frames);
    EXPECT_GE(saved.seconds(), 1.1);
    SF_INFO sf{};
    SNDFILE* f = sf_open(dir.file("kept/interview.wav").c_str(), SFM_READ, &sf);
    ASSERT_NE(f, nullptr);
    std::vector<short> samples(std::size_t(sf.frames));
    sf_readf_short(f, samples.data(), sf.frames);
    sf_close(f);
    // Every frame is compared with the ramp the leftover take was written with. A dropped, doubled
    // or shifted frame fails at its index, not just in the total length.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], short(i % 32768)) << "frame " << i;
    // A successful save removes all three: the take file, its journal entry and the leftover
    // listed for it.
    EXPECT_FALSE(fs::exists(left[0].take));
    EXPECT_TRUE(journal.leftovers().empty());
    EXPECT_FALSE(fs::exists(left[0].entryFile));
}

TEST_F(TakeRecovery_, discardLaterAndACancelledDialogDoWhatTheySay) {
    const struct {
        const char* name;
        int choice;
        QString dialogPath; // Save's dialog answer ("" cancels)
        bool takeStays;
    } cases[] = {
        {"Discard", 1, {}, false},
        {"Later", 2, {}, true},
        {"Save, dialog cancelled", 0, {}, true},
    };
    // Each case gets its own temporary directory and journal, so a take kept by one case cannot be
    // offered in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        const std::string journalFolder = here.file("journal");
        takestest::LeaveTake(journalFolder, here.file("take.wav"), 0.3);
        TakeJournal journal(journalFolder);
        const auto left = journal.leftovers();
        ASSERT_EQ(left.size(), 1u);
        Answers answers;
        answers.choices = {c.choice};
        answers.dialogPaths = {c.dialogPath};
        TakeRecovery::OfferLeftovers(nullptr, journal);
        EXPECT_EQ(answers.questions().size(), 1u);
        // The take and its note always go or stay together. A take with no note, or a note with no
        // take, would break the next start's question.
        EXPECT_EQ(fs::exists(left[0].take), c.takeStays);
        EXPECT_EQ(fs::exists(left[0].entryFile), c.takeStays);
        // None of these answers ever writes the intended target file.
        EXPECT_FALSE(fs::exists(here.file("take.wav")));
        // What stays is asked about again at the next start.
        Answers next;
        // Answering Later again keeps the take, so the count shows only whether it survived the
        // first answer.
        next.choices = {2};
        TakeRecovery::OfferLeftovers(nullptr, journal);
        EXPECT_EQ(next.questions().size(), c.takeStays ? 1u : 0u);
    }
}

// A take that cannot be read back is never removed unseen: a damaged one stays where it is and the user
// is told where; one shorter than a header (no sound reached it) goes with a line in the error log.
// Either way its note goes, so the next start does not ask again.
TEST_F(TakeRecovery_, aDamagedTakeIsShownAndKeptAndAnEmptyOneIsLogged) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        bool box;
        bool takeStays;
    } cases[] = {
        {"header overwritten",
         [](const std::string& take) {
             // Opening with in|out overwrites the first 17 bytes in place without truncating the
             // file. The file size stays as it was, and the check at 321 depends on that.
             std::fstream f(take, std::ios::in | std::ios::out | std::ios::binary);
             f.write("NOT A WAVE HEADER", 17);
         },
         true, true},
        {"shorter than a header", [](const std::string& take) { fs::resize_file(take, 20); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        const std::string journalFolder = here.file("journal");
        takestest::LeaveTake(journalFolder, here.file("take.wav"), 0.3);
        TakeJournal journal(journalFolder);
        const auto left = journal.leftovers();
        ASSERT_EQ(left.size(), 1u);
        const std::uintmax_t before = fs::file_size(left[0].take);
        c.damage(left[0].take);
        Answers answers;
        TakeRecovery::OfferLeftovers(nullptr, journal);
        EXPECT_TRUE(answers.questions().empty());
        // Only the damaged take brings a box, an OK-only warning. The empty one is dropped
        // silently apart from the log line.
        ASSERT_EQ(answers.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(answers.boxes[0].style, vbOKOnly | vbExclamation);
            EXPECT_TRUE(answers.boxes[0].text.endsWith(Q(left[0].take)))
                << answers.boxes[0].text.toStdString();
        }
        EXPECT_EQ(fs::exists(left[0].take), c.takeStays);
        if (c.takeStays) {
            EXPECT_EQ(fs::file_size(left[0].take), before) << "kept as it was";
        }
        EXPECT_FALSE(fs::exists(left[0].entryFile));
        // In both cases the log must name the take's path. For a damaged take this is in addition
        // to the box.
        std::ifstream log(LogFilePath().toStdString());
        const std::string logged((std::istreambuf_iterator<char>(log)), {});
        EXPECT_NE(logged.find(left[0].take), std::string::npos)
            << "no line in " << LogFilePath().toStdString();
        Answers next;
        // With the note gone, the second start finds nothing to ask about and shows nothing.
        TakeRecovery::OfferLeftovers(nullptr, journal);
        EXPECT_TRUE(next.boxes.empty());
    }
}

TEST_F(TakeRecovery_, aSaveThatFailsIsReportedAndTheTakeStays) {
    takestest::LeaveTake(folder, dir.file("take.wav"), 0.3);
    TakeJournal journal(folder);
    const auto left = journal.leftovers();
    ASSERT_EQ(left.size(), 1u);
    Answers answers;
    answers.choices = {0};
    // The chosen folder does not exist, so the save must fail after the question has been answered
    // with Save.
    answers.dialogPaths = {Q(dir.file("no such folder/take.wav"))};
    TakeRecovery::OfferLeftovers(nullptr, journal);
    // Box 0 is the question and box 1 is the critical error, whose text must name the path that
    // could not be written.
    ASSERT_EQ(answers.boxes.size(), 2u);
    EXPECT_EQ(answers.boxes[1].style, vbOKOnly | vbCritical);
    EXPECT_TRUE(answers.boxes[1].text.contains(QStringLiteral("no such folder")))
        << answers.boxes[1].text.toStdString();
    EXPECT_TRUE(fs::exists(left[0].take));
    EXPECT_TRUE(fs::exists(left[0].entryFile));
}

TEST_F(TakeRecovery_, twoLeftoverTakesGiveTwoQuestionsOldestFirst) {
    takestest::LeaveTake(folder, dir.file("first.wav"), 0.3);
    // Start times are stored in whole seconds, so waiting just over a second gives the second take
    // a later start and a fixed order.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a later start time
    takestest::LeaveTake(folder, dir.file("second.wav"), 2.2);
    TakeJournal journal(folder);
    Answers answers;
    // The oldest take (0:00) is answered Later and the newer one (0:02) is answered Save, so
    // exactly one dialog opens.
    answers.choices = {2, 0};
    answers.dialogPaths = {Q(dir.file("second.wav"))};
    TakeRecovery::OfferLeftovers(nullptr, journal);
    const auto questions = answers.questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(questions[0].text.startsWith(QStringLiteral("A recording of 0:00 from")));
    EXPECT_TRUE(questions[1].text.startsWith(QStringLiteral("A recording of 0:02 from")));
    ASSERT_EQ(answers.dialogs.size(), 1u);
    EXPECT_EQ(answers.dialogs[0].fileName, QStringLiteral("second.wav"));
    EXPECT_TRUE(fs::exists(dir.file("second.wav")));
    EXPECT_EQ(journal.leftovers().size(), 1u) << "the first take waits for later";
}

TEST_F(TakeRecovery_, aTakeOfAProgramStillRecordingIsNotOffered) {
    // The recorder keeps a take open in the journal folder while it runs, as a program still
    // recording would.
    takestest::Recorder recorder(folder, dir.file("live.wav"));
    ASSERT_TRUE(recorder.recording());
    TakeJournal journal(folder);
    Answers answers;
    TakeRecovery::OfferLeftovers(nullptr, journal);
    // A take whose program is still recording must not be offered, so no question is asked.
    EXPECT_TRUE(answers.questions().empty());
    recorder.kill();
    // Once the recorder is killed, the same journal offers the take. The unscripted answer, Later,
    // leaves it in place.
    TakeRecovery::OfferLeftovers(nullptr, journal);
    EXPECT_EQ(answers.questions().size(), 1u);
}
