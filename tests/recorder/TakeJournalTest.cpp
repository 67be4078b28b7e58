// The journal of takes in progress over the real device layer: an entry from the start of a take
// to its save or its discard, kept for a take the program gives up on its way out; leftovers are
// the takes of processes that are gone, whatever became of their process number; bad entries are
// set aside, never deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/recorder/TakeJournal.h"
#include "mci/Engine.h"
#include "mci/Take.h"
#include "mci/audio/Audio.h"
#include "tests/recorder/LeftoverTakes.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> filesEndingIn(const fs::path& dir, const std::string& ending) {
    std::vector<fs::path> found;
    if (!fs::exists(dir)) return found;
    for (auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back(e.path());
    }
    return found;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the value of `key` in an entry file.
void setField(const fs::path& entry, const std::string& key, const std::string& value) {
    std::istringstream in(readAll(entry));
    std::string out, line;
    while (std::getline(in, line))
        out += (line.rfind(key + " ", 0) == 0 ? key + " " + value : line) + "\n";
    std::ofstream(entry) << out;
}

mci::Command openNew(const std::string& target) {
    mci::Command c;
    c.verb = mci::Verb::Open;
    c.device = target;
    c.type = "waveaudio";
    c.alias = "r";
    c.newMedia = true;
    return c;
}

} // namespace

TEST(TakeJournal, anEntryLastsFromTheStartOfATakeToItsSaveOrDiscard) {
    TempDir dir;
    const std::string folder = dir.file("state/taluvo");
    TakeJournal journal(folder);
    mci::Engine engine(mci::AudioBackend::make("null:ramp,fast"));
    engine.setTakeListener(&journal);
    const auto send = [&](const std::string& command) {
        mci::Reply r = engine.sendString(command);
        EXPECT_TRUE(r.ok()) << command << ": " << r.description;
    };
    const struct {
        const char* name;
        const char* ending; // the command that ends the take
        bool entryStays;
    } cases[] = {{"saved", "save r", false}, {"discarded", "close r", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file(std::string(c.name) + " take.wav");
        ASSERT_TRUE(engine.execute(openNew(target)).ok());
        send("record r to 800 wait");
        auto entries = filesEndingIn(folder, ".take");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        ASSERT_EQ(journal.ownTakes().size(), 1u);
        const std::string take = journal.ownTakes()[0];
        const std::string text = readAll(entries[0]);
        EXPECT_NE(text.find("take " + dir.path().string() + "/" + c.name + "%20take.wav.rec-"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("target " + dir.path().string() + "/" + c.name + "%20take.wav\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("pid " + std::to_string(getpid()) + "\n"), std::string::npos) << text;
        EXPECT_TRUE(journal.leftovers().empty()) << "a take of a running process is not a leftover";
        send(c.ending);
        EXPECT_EQ(filesEndingIn(folder, ".take").size(), c.entryStays ? 1u : 0u);
        EXPECT_TRUE(journal.ownTakes().empty());
        if (std::string(c.ending) != "close r") send("close r");
    }
    // The program ending without the user's word gives the take up: it stays, with its entry.
    const std::string target = dir.file("kept.wav");
    ASSERT_TRUE(engine.execute(openNew(target)).ok());
    send("record r to 800 wait");
    const std::string take = journal.ownTakes().at(0);
    engine.keepTakes();
    send("close r");
    EXPECT_TRUE(fs::exists(take));
    EXPECT_EQ(filesEndingIn(folder, ".take").size(), 1u);
}

TEST(TakeJournal, leftoversAreTheTakesOfProcessesThatAreGone) {
    TempDir dir;
    const std::string folder = dir.file("journal");
    takestest::LeaveTake(folder, dir.file("crashed.wav"), 0.3);
    TakeJournal journal(folder);
    auto left = journal.leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].target, dir.file("crashed.wav"));
    EXPECT_TRUE(fs::exists(left[0].take));
    EXPECT_FALSE(TakeJournal::processRuns(left[0]));
    const fs::path entry = left[0].entryFile;

    // The same entry, with the process said to be this one (running) or a process number that a new
    // process now has: only the running one is left alone.
    const std::string myStart = [] {
        std::ifstream in("/proc/self/stat");
        std::string stat;
        std::getline(in, stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i)
            fields >> field;
        return field;
    }();
    const struct {
        const char* name;
        std::string pid, start, boot;
        bool offered;
    } cases[] = {
        {"this process, running", std::to_string(getpid()), myStart, left[0].boot, false},
        {"its number taken by a newer process", std::to_string(getpid()), "1", left[0].boot, true},
        {"a process of an earlier boot", std::to_string(getpid()), myStart, "0123-earlier-boot", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setField(entry, "pid", c.pid);
        setField(entry, "process-start", c.start);
        setField(entry, "boot", c.boot);
        EXPECT_EQ(journal.leftovers().size(), c.offered ? 1u : 0u);
    }
}

TEST(TakeJournal, aRunningRecorderIsLeftAloneUntilItIsGone) {
    TempDir dir;
    const std::string folder = dir.file("journal");
    takestest::Recorder recorder(folder, dir.file("live.wav"));
    ASSERT_TRUE(recorder.recording());
    TakeJournal journal(folder);
    EXPECT_TRUE(journal.leftovers().empty());
    recorder.kill();
    EXPECT_EQ(journal.leftovers().size(), 1u);
}

TEST(TakeJournal, entriesThatCannotBeUsedAreSetAsideNeverDeleted) {
    TempDir dir;
    const std::string folder = dir.file("journal");
    takestest::LeaveTake(folder, dir.file("a.wav"), 0.2);
    takestest::LeaveTake(folder, dir.file("b.wav"), 0.2);
    fs::create_directories(folder);
    std::ofstream(folder + "/garbage.take") << "\x01\x02 not a note at all";
    std::ofstream(folder + "/half.take") << "taluvo take 1\ntarget /x.wav\n";
    TakeJournal journal(folder);
    auto left = journal.leftovers();
    ASSERT_EQ(left.size(), 2u);
    // b's take is deleted from its folder behind the program's back; a's take is on a disk that is
    // not mounted now (its folder is not there): a's note stays for when it is back.
    const TakeEntry a = left[0].target == dir.file("a.wav") ? left[0] : left[1];
    const TakeEntry b = left[0].target == dir.file("a.wav") ? left[1] : left[0];
    fs::remove(b.take);
    setField(a.entryFile, "take", dir.file("unmounted/a.wav.rec-abcdef.wav"));
    EXPECT_TRUE(journal.leftovers().empty());
    EXPECT_TRUE(fs::exists(a.entryFile)) << "a note whose folder is missing stays";
    EXPECT_FALSE(fs::exists(b.entryFile));
    auto aside = filesEndingIn(folder, ".unreadable");
    EXPECT_EQ(aside.size(), 3u) << "garbage, half and b's note are set aside";
    EXPECT_EQ(readAll(folder + "/garbage.take.unreadable"), "\x01\x02 not a note at all");
}

TEST(TakeJournal, pathsOfAnyBytesComeBackAsTheyWere) {
    TempDir dir;
    const std::string folder = dir.file("journal");
    TakeJournal writer(folder);
    const std::string take = dir.file("odd\nname 100% \x7f\xff.wav.rec-abcdef.wav");
    const std::string target = dir.file("odd\nname 100% \x7f\xff.wav");
    std::ofstream(take) << "x";
    writer.takeBegun(take, target);
    // Read back as a leftover: this process must look gone.
    const auto entries = filesEndingIn(folder, ".take");
    ASSERT_EQ(entries.size(), 1u);
    setField(entries[0], "boot", "another-boot");
    TakeJournal reader(folder);
    auto left = reader.leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].take, take);
    EXPECT_EQ(left[0].target, target);
}

// The program is killed (kill -9) halfway through a long cut at the start of its take, or ends
// without a word after the cut: the next start is offered the take, whole, as it was or as cut.
TEST(TakeJournal, aKillDuringALongCutLeavesATakeOfferedWholeAsItWasOrAsCut) {
    constexpr std::int64_t frames = 10'000'000, cut = 1'000'000; // 20 MB of 8 kHz mono: several steps
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed halfway" : "ended after the cut");
        TempDir dir;
        const std::string folder = dir.file("journal");
        int toParent[2];
        ASSERT_EQ(pipe(toParent), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            TakeJournal journal(folder);
            mci::Engine engine(mci::AudioBackend::make("null:ramp,fast"));
            engine.setTakeListener(&journal);
            const auto send = [&](const std::string& c) {
                if (!engine.sendString(c).ok()) _exit(1);
            };
            if (!engine.execute(openNew(dir.file("take.wav"))).ok()) _exit(1);
            send("set r time format samples samplespersec 8000 channels 1 bitspersample 16");
            send("record r to " + std::to_string(frames) + " wait");
            mci::Command c;
            c.verb = mci::Verb::Delete;
            c.device = "r";
            c.to = cut;
            c.progress = [&](double done) {
                if (killed && done >= 0.5) {
                    char go = 1;
                    if (write(toParent[1], &go, 1) != 1) _exit(3);
                    for (;;)
                        pause(); // held here until killed
                }
                return true;
            };
            if (!engine.execute(c).ok()) _exit(2);
            char go = 2;
            if (write(toParent[1], &go, 1) != 1) _exit(3);
            for (;;)
                pause(); // ends by the kill too, with the take neither saved nor thrown away
        }
        close(toParent[1]);
        char go = 0;
        ASSERT_EQ(read(toParent[0], &go, 1), 1);
        EXPECT_EQ(go, killed ? 1 : 2);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(toParent[0]);

        auto left = TakeJournal(folder).leftovers();
        ASSERT_EQ(left.size(), 1u);
        mci::TakeInfo info;
        ASSERT_FALSE(mci::repairTake(left[0].take, info));
        const std::int64_t first = killed ? 0 : cut; // the frame number the take starts with
        EXPECT_EQ(info.frames, frames - first);
        std::ifstream in(left[0].take, std::ios::binary);
        for (std::int64_t i : {std::int64_t(0), info.frames / 2, info.frames - 1}) {
            short sample = 0;
            in.seekg(info.dataOffset + i * 2);
            in.read(reinterpret_cast<char*>(&sample), 2);
            EXPECT_EQ(sample, short((first + i) % 32768)) << "frame " << i;
        }
        // Nothing but the take (and the journal) is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  2); // and the journal
    }
}
