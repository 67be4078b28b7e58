// "delete" on the waveaudio device: the span removed to the sample in every time format, length and
// position following it, spans out of range changing nothing; an opened file untouched until save;
// the take whole (the old one or the cut one) whenever the program is killed during a cut; a full
// disk leaving the take as it was; other device types refusing the verb.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "mci/Engine.h"
#include "mci/Peaks.h"
#include "mci/Take.h"
#include "tests/support/TestSupport.h"
#include "tests/waveaudio/WaveTestSupport.h"

using namespace mci;
using namespace wavetest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// `whole` without the frames from `first` up to `end`.
std::vector<short> without(const std::vector<short>& whole, std::size_t first, std::size_t end) {
    std::vector<short> v(whole.begin(), whole.begin() + std::ptrdiff_t(first));
    v.insert(v.end(), whole.begin() + std::ptrdiff_t(end), whole.end());
    return v;
}

// A waveaudio device of an Engine holding a new recording of `frames` ramp frames (8 kHz, mono,
// 16 bits) meant for `target`, time format samples.
struct Recorded {
    Engine engine{AudioBackend::make("null:ramp,fast")};
    explicit Recorded(const std::string& target, int frames) {
        Command open;
        open.verb = Verb::Open;
        open.device = target;
        open.type = "waveaudio";
        open.alias = "r";
        open.newMedia = true;
        EXPECT_TRUE(engine.execute(open).ok());
        send("set r time format samples samplespersec 8000 channels 1 bitspersample 16");
        send("record r to " + std::to_string(frames) + " wait");
    }
    std::string send(const std::string& command) {
        Reply r = engine.sendString(command);
        EXPECT_TRUE(r.ok()) << command << ": " << r.description;
        return r.text;
    }
};

struct Span {
    const char* name;
    const char* format;                // time format the command is written in
    const char* command;               // the arguments after "delete r"
    int first, end;                    // frames removed (first == end: none)
    int code;                          // the command's result
    int positionBefore, positionAfter; // in frames
};

constexpr int TakeFrames = 16000;

const Span spans[] = {
    {"headSamples", "samples", "to 4000", 0, 4000, Ok, 10000, 6000},
    {"tailSamples", "samples", "from 12000", 12000, TakeFrames, Ok, 13000, 12000},
    {"middleSamples", "samples", "from 4000 to 6000", 4000, 6000, Ok, 5000, 4000},
    {"beforeTheSpanStays", "samples", "from 4000 to 6000", 4000, 6000, Ok, 3000, 3000},
    {"all", "samples", "", 0, TakeFrames, Ok, 8000, 0},
    {"emptySpan", "samples", "from 5000 to 5000", 5000, 5000, Ok, 7000, 7000},
    {"middleMilliseconds", "milliseconds", "from 500 to 750", 4000, 6000, Ok, 7000, 5000},
    {"tailMilliseconds", "ms", "from 1500 to 2000", 12000, TakeFrames, Ok, TakeFrames, 12000},
    {"middleBytes", "bytes", "from 8000 to 12000 wait", 4000, 6000, Ok, 6000, 4000},
    {"headBytes", "bytes", "to 2", 0, 1, Ok, 0, 0},
    {"endPastTheLength", "samples", "from 100 to 16001", 0, 0, ErrOutOfRange, 9000, 9000},
    {"startPastTheLength", "samples", "from 16001", 0, 0, ErrOutOfRange, 9000, 9000},
    {"endBeforeStart", "samples", "from 6000 to 4000", 0, 0, ErrOutOfRange, 9000, 9000},
    {"pastTheLengthInMilliseconds", "ms", "to 2001", 0, 0, ErrOutOfRange, 9000, 9000},
    {"pastTheLengthInBytes", "bytes", "from 32002", 0, 0, ErrOutOfRange, 9000, 9000},
};

class DeleteSpan : public testing::TestWithParam<Span> {};

} // namespace

TEST_P(DeleteSpan, removesExactlyTheSpanAndMovesLengthAndPosition) {
    const Span& span = GetParam();
    TempDir dir;
    const std::string target = dir.file("take.wav");
    Recorded take(target, TakeFrames);
    take.send("seek r to " + std::to_string(span.positionBefore));
    take.send(std::string("set r time format ") + span.format);
    Reply r = take.engine.sendString("delete r " + std::string(span.command));
    EXPECT_EQ(r.code, span.code) << r.description;
    take.send("set r time format samples");
    EXPECT_EQ(take.send("status r length"), std::to_string(TakeFrames - (span.end - span.first)));
    EXPECT_EQ(take.send("status r position"), std::to_string(span.positionAfter));
    EXPECT_EQ(take.send("status r mode"), "stopped");
    EXPECT_FALSE(fs::exists(target)) << "nothing reaches the chosen file before save";
    take.send("save r");
    EXPECT_EQ(readSound(target).shorts,
              without(ramp(0, TakeFrames), std::size_t(span.first), std::size_t(span.end)));
    EXPECT_EQ(takesIn(dir.path()).size(), 0u) << "no file of the cut is left beside the take";
}

INSTANTIATE_TEST_SUITE_P(Spans, DeleteSpan, testing::ValuesIn(spans),
                         [](const testing::TestParamInfo<Span>& info) {
                             return std::string(info.param.name);
                         });

TEST(Delete, anOpenedFileChangesOnlyAtSaveAndAPlayStopsFirst) {
    TempDir dir;
    const std::string file = dir.file("song.wav");
    {
        Recorded take(file, TakeFrames);
        take.send("save r");
    }
    Engine engine(AudioBackend::make("null"));
    const auto send = [&](const std::string& command) {
        Reply r = engine.sendString(command);
        EXPECT_TRUE(r.ok()) << command << ": " << r.description;
        return r.text;
    };
    send("open \"" + file + "\" alias s");
    send("set s time format samples");
    send("play s from 0");
    send("delete s from 2000 to 3000");
    EXPECT_EQ(send("status s mode"), "stopped");
    EXPECT_EQ(send("status s length"), std::to_string(TakeFrames - 1000));
    EXPECT_EQ(readSound(file).shorts, ramp(0, TakeFrames)) << "the file is as it was until save";
    send("delete s from 14000"); // a second cut works on the same take
    send("save s");
    EXPECT_EQ(readSound(file).shorts,
              without(without(ramp(0, TakeFrames), 2000, 3000), 14000, TakeFrames - 1000));
    EXPECT_EQ(send("status s length"), "14000");
}

TEST(Delete, otherDeviceTypesRefuseIt) {
    TempDir dir;
    const std::string raw = dir.file("tape.dat");
    std::ofstream(raw, std::ios::binary) << std::string(48000 * 4, '\0');
    Engine engine(AudioBackend::make("null"));
    ASSERT_TRUE(engine.sendString("open \"" + raw + "\" type dat alias d").ok());
    Reply r = engine.sendString("delete d from 0 to 100");
    EXPECT_EQ(r.code, ErrUnsupportedFunction) << r.description;
    EXPECT_EQ(engine.sendString("status d length").text, "1000");
}

// --- safety -------------------------------------------------------------------------------------

namespace {

// A take of `frames` 16-bit stereo frames whose samples are the frame number (mod 65536).
void writeTake(const std::string& path, std::int64_t frames, bool rf64) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << takeHeader({8000, 2, 16}, frames * 4, rf64);
    std::vector<unsigned short> block;
    for (std::int64_t i = 0; i < frames; ++i) {
        block.push_back((unsigned short)(i & 0xffff));
        block.push_back((unsigned short)(i & 0xffff));
        if (block.size() >= 65536 || i + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
            block.clear();
        }
    }
}

// Checks that `path` is a whole take holding `frames` frames of writeTake's signal with the frames
// from `first` up to `end` removed (by the frame numbers at a few places).
bool holds(const std::string& path, std::int64_t frames, std::int64_t first, std::int64_t end) {
    TakeInfo info;
    if (inspectTake(path, info) || !info.headerAgrees) return false;
    if (info.frames != frames - (end - first)) return false;
    std::ifstream in(path, std::ios::binary);
    const auto frameAt = [&](std::int64_t i) {
        unsigned char b[4] = {};
        in.seekg(info.dataOffset + i * 4);
        in.read(reinterpret_cast<char*>(b), 4);
        return std::int64_t(b[0] | b[1] << 8);
    };
    for (std::int64_t i : {std::int64_t(0), first - 1, first, info.frames / 2, info.frames - 1}) {
        if (i < 0 || i >= info.frames) continue;
        const std::int64_t original = i < first ? i : i + (end - first);
        if (frameAt(i) != (original & 0xffff)) return false;
    }
    return true;
}

} // namespace

// The program dies (kill -9) at a step of a long head cut: the take is the old one or the cut one,
// whole either way, and nothing else is left in its folder.
TEST(DeleteSafety, aKillAtAnyStepOfALongCutLeavesTheOldTakeOrTheCutOne) {
    constexpr std::int64_t frames = 5'000'000; // 20 MB: three steps
    constexpr std::int64_t cutEnd = 8000;
    for (double killAt : {0.0, 0.5, 1.0, 2.0 /* never: the cut completes */}) {
        SCOPED_TRACE("killed at " + std::to_string(killAt));
        TempDir dir;
        const std::string take = dir.file("take.wav.rec-ABCDEF.wav");
        writeTake(take, frames, false);
        int toParent[2], toChild[2];
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            const Error e = cutTake(take, 0, cutEnd, RiffFileLimit, [&](double done) {
                if (done < killAt) return true;
                char c = 1;
                if (write(toParent[1], &c, 1) != 1) _exit(3);
                return read(toChild[0], &c, 1) == 1; // held here until killed
            });
            _exit(e ? 1 : 0);
        }
        close(toParent[1]);
        char c = 0;
        const bool reached = read(toParent[0], &c, 1) == 1; // the child is held at the step
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(toParent[0]);
        close(toChild[0]);
        close(toChild[1]);
        if (killAt <= 1.0) {
            ASSERT_TRUE(reached);
            EXPECT_TRUE(holds(take, frames, 0, 0)) << "killed before the new take was in place";
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_TRUE(holds(take, frames, 0, cutEnd));
        }
        TakeInfo info;
        EXPECT_FALSE(repairTake(take, info)) << "the next start can offer it";
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(DeleteSafety, cancelLeavesTheTakeAsItWas) {
    TempDir dir;
    const std::string take = dir.file("t.rec-ABCDEF.wav");
    writeTake(take, 5'000'000, false);
    int calls = 0;
    const Error e = cutTake(take, 1000, 2000, RiffFileLimit, [&](double) { return ++calls < 2; });
    EXPECT_EQ(e.code, ErrFileNotSaved) << describe(e);
    EXPECT_TRUE(holds(take, 5'000'000, 0, 0));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// RF64 takes are cut the same way; a take that comes back under the size is a plain wave file again.
TEST(DeleteSafety, rf64TakesAreCutAndBecomeRiffUnderTheSize) {
    struct Case {
        std::int64_t first, end;
        bool rf64After;
    };
    constexpr std::int64_t frames = 300000, limit = TakeHeaderBytes + 1'000'000; // 1.2 MB take
    for (Case c : {Case{100, 1000, true}, Case{200000, frames, false}, Case{0, 290000, false}}) {
        TempDir dir;
        const std::string take = dir.file("t.rec-ABCDEF.wav");
        writeTake(take, frames, true);
        ASSERT_FALSE(cutTake(take, c.first, c.end, limit));
        EXPECT_TRUE(holds(take, frames, c.first, c.end));
        TakeInfo info;
        ASSERT_FALSE(inspectTake(take, info));
        EXPECT_EQ(info.rf64, c.rf64After);
        EXPECT_EQ(readSound(take).info.frames, frames - (c.end - c.first)) << "libsndfile reads it";
    }
}

TEST(DeleteSafety, aFullDiskLeavesTheTakeAsItWasAndSaysSo) {
    testsupport::SmallDisk disk(1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const std::string target = disk.file("take.wav");
    Recorded take(target, 320000); // 640 KB of the 1 MB
    Reply r = take.engine.sendString("delete r from 1000 to 2000");
    EXPECT_EQ(r.code, ErrFileWrite);
    EXPECT_NE(r.description.find("the disk is full"), std::string::npos) << r.description;
    EXPECT_EQ(take.send("status r length"), "320000");
    auto takes = takesIn(disk.path());
    ASSERT_EQ(takes.size(), 1u);
    TakeInfo info;
    ASSERT_FALSE(inspectTake(takes[0].string(), info));
    EXPECT_TRUE(info.headerAgrees);
    EXPECT_EQ(readSound(takes[0].string()).shorts, ramp(0, 320000));
    // With room again (the tail cut needs none) the take goes on being cut.
    take.send("delete r from 300000");
    EXPECT_EQ(take.send("status r length"), "300000");
}

// --- the waveform summary ----------------------------------------------------------------------

// Half a second of silence, then a loud square wave, summed up from the file by a worker: each
// bucket holds the lowest and highest sample of its frames, as libsndfile reads them.
TEST(Waveform, silenceThenALoudToneHasTheExpectedPeaksPerBucket) {
    TempDir dir;
    const std::string file = dir.file("tone.wav");
    testsupport::runOk({"sox", "-D", "-n", "-r", "8000", "-c", "2", "-b", "16", file, "synth", "1", "square",
                        "1000", "pad", "0.5", "0"});
    Engine engine(AudioBackend::make("null"));
    ASSERT_TRUE(engine.sendString("open \"" + file + "\" alias s").ok());
    auto peaks = engine.peaks("s");
    ASSERT_TRUE(peaks);
    ASSERT_TRUE(testsupport::waitFor([&] { return peaks->complete(); }, 10000));
    EXPECT_FALSE(peaks->error()) << describe(peaks->error());
    EXPECT_EQ(peaks->frames(), 12000);
    EXPECT_EQ(peaks->buckets(), std::size_t((12000 + 255) / 256));
    EXPECT_EQ(engine.peaks("s"), peaks) << "made once per element";
    const Sound sound = readSound(file); // the samples as libsndfile reads them
    for (std::size_t b = 0; b < peaks->buckets(); ++b) {
        SCOPED_TRACE("bucket " + std::to_string(b));
        const std::size_t first = b * 256 * 2, end = std::min(first + 256 * 2, sound.shorts.size());
        const auto [low, high] = std::minmax_element(sound.shorts.begin() + std::ptrdiff_t(first),
                                                     sound.shorts.begin() + std::ptrdiff_t(end));
        const Peak p = peaks->range(std::int64_t(b) * 256, std::int64_t(b + 1) * 256);
        EXPECT_EQ(p.low, *low);
        EXPECT_EQ(p.high, *high);
        if (b * 256 + 256 <= 4000) {
            EXPECT_EQ(p.high - p.low, 0) << "silence";
        } else if (b * 256 >= 4000) {
            EXPECT_GT(p.high - p.low, 50000) << "the tone";
        }
    }
    // A cut makes it anew, for the sound as it is now.
    ASSERT_TRUE(engine.sendString("delete s to 600").ok()); // 4800 frames
    auto after = engine.peaks("s");
    ASSERT_NE(after, peaks);
    ASSERT_TRUE(testsupport::waitFor([&] { return after->complete(); }, 10000));
    EXPECT_EQ(after->frames(), 7200);
    EXPECT_GT(after->range(0, 256).high - after->range(0, 256).low, 50000);
}

// A recording grows the summary as it goes: right after it stops, the summary is complete and holds
// what was recorded (the ramp: each bucket's frame numbers).
TEST(Waveform, aRecordingGrowsItsSummary) {
    TempDir dir;
    Recorded take(dir.file("take.wav"), TakeFrames);
    auto peaks = take.engine.peaks("r");
    ASSERT_TRUE(peaks);
    EXPECT_TRUE(peaks->complete());
    EXPECT_EQ(peaks->frames(), TakeFrames);
    for (int b : {0, 1, 30, 62}) {
        const Peak p = peaks->range(b * 256, b * 256 + 256);
        EXPECT_EQ(p.low, b * 256);
        EXPECT_EQ(p.high, std::min(b * 256 + 255, TakeFrames - 1));
    }
    take.send("record r to " + std::to_string(TakeFrames + 1000) + " wait"); // appends
    EXPECT_EQ(take.engine.peaks("r"), peaks);
    EXPECT_EQ(peaks->frames(), TakeFrames + 1000);
    EXPECT_EQ(peaks->range(TakeFrames, TakeFrames + 1).low, 0) << "the second recording counts from 0";
}
