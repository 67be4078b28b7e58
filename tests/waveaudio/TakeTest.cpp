// Takes: the file a recording streams into. Its header mended after a crash (whole frames only, RF64
// past 4 GiB), a full disk ending the take with every frame kept, the switch to RF64 (at a lowered
// size), names that fit, the safe save (links followed, mode and owner kept), and the listener that
// hears of each take.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mci/Engine.h"
#include "mci/Take.h"
#include "tests/audio/PrivateServer.h"
#include "tests/support/TestSupport.h"
#include "tests/waveaudio/WaveTestSupport.h"

using namespace mci;
using namespace wavetest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The file is truncated and rewritten. The temporary ofstream closes at the end of the statement,
// so the bytes are in the file before the next line runs.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 16-bit stereo frames whose left and right samples are the frame number.
std::string frames16(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 2; ++c) {
            out += char(i & 0xff);
            out += char((i >> 8) & 0xff);
        }
    return out;
}

// Remembers what a TakeListener hears.
struct Heard : TakeListener {
    std::mutex mutex;
    std::vector<std::string> events;
    void takeBegun(const std::string& file, const std::string& target) override {
        std::lock_guard lock(mutex);
        events.push_back("begun " + file + " for " + target);
    }
    void takeEnded(const std::string& file, End how) override {
        std::lock_guard lock(mutex);
        events.push_back(std::string(how == End::Saved ? "saved " : "discarded ") + file);
    }
};

// Notifications of an Engine, waited for.
struct Notes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notification> list;
    explicit Notes(Engine& engine) {
        engine.setNotifyHandler([this](const Notification& n) {
            std::lock_guard lock(mutex);
            list.push_back(n);
            changed.notify_all();
        });
    }
    // Pops the oldest notification if one comes within `seconds`, and gives nullopt otherwise.
    std::optional<Notification> next(double seconds) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !list.empty(); }))
            return std::nullopt;
        Notification n = list.front();
        list.erase(list.begin());
        return n;
    }
};

// An open command for a new waveaudio recording whose final file is target, under the given alias.
Command openNew(const std::string& target, const std::string& alias) {
    Command c;
    c.verb = Verb::Open;
    c.device = target;
    c.type = "waveaudio";
    c.alias = alias;
    c.newMedia = true;
    return c;
}

} // namespace

// --- the header mended ---------------------------------------------------------------------------

TEST(TakeRepair, headerAndPartialFrameAreMendedToTheWholeFrames) {
    // Each case writes a header claiming headerBytes of data, then whole frames, then stray 0x7f
    // bytes. At 16-bit stereo a frame is 4 bytes, so the mend must keep only frames · 4 data
    // bytes. The last case has no whole frame at all and must be cut back to a bare header.
    const TakeFormat format{8000, 2, 16};
    struct Case {
        const char* name;
        std::int64_t headerBytes; // data size the header claims
        int frames;               // whole frames in the file
        int stray;                // bytes of a partial frame after them
    } cases[] = {
        {"header never updated", 0, 1000, 0},
        {"header behind, part of a frame", 2000, 1000, 3},
        {"header ahead of the data", 8000, 1000, 0},
        {"only part of the first frame", 0, 0, 2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("take.wav");
        writeBytes(path, takeHeader(format, c.headerBytes, false) + frames16(c.frames) +
                             std::string(std::size_t(c.stray), '\x7f'));
        TakeInfo before;
        ASSERT_FALSE(inspectTake(path, before));
        // Every case disagrees. The headers claim 0, 2000, 8000 and 0 bytes against data of 4000,
        // 4003, 4000 and 2 bytes.
        EXPECT_FALSE(before.headerAgrees);
        EXPECT_EQ(before.frames, c.frames);
        TakeInfo after;
        Error e = repairTake(path, after);
        ASSERT_FALSE(e) << describe(e);
        EXPECT_TRUE(after.headerAgrees);
        // Stray bytes are cut off. For example, 1000 frames with 3 stray bytes becomes
        // TakeHeaderBytes + 4000 bytes.
        EXPECT_EQ(fs::file_size(path), std::uintmax_t(TakeHeaderBytes + c.frames * 4));
        Sound s = readSound(path);
        ASSERT_EQ(s.info.frames, c.frames);
        EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // Every 97th frame is checked against frames16's rule that the left sample equals the
        // frame number.
        for (int i = 0; i < c.frames; i += 97)
            ASSERT_EQ(s.shorts[std::size_t(2 * i)], i);
        // A second repair finds nothing to do and changes nothing.
        const std::string mended = fileBytes(path);
        ASSERT_FALSE(repairTake(path, after));
        EXPECT_EQ(fileBytes(path), mended);
    }
}

TEST(TakeRepair, takePast4GiBBecomesRf64) {
    TempDir dir;
    const std::string path = dir.file("long.wav");
    const TakeFormat format{44100, 2, 16};
    writeBytes(path, takeHeader(format, 4000, false) + frames16(1000));
    // A sparse file: its length is what counts, not what is on the disk.
    const std::int64_t data = (std::int64_t(1) << 32) + 4096;
    // The data is 2^32 + 4096 bytes plus one stray byte, too large for the 32-bit wave size field,
    // so the mend must write RF64. The frames are (2^32 + 4096) / 4 = 1073742848, with the stray
    // byte dropped.
    ASSERT_EQ(::truncate(path.c_str(), off_t(TakeHeaderBytes + data + 1)), 0);
    TakeInfo info;
    Error e = repairTake(path, info);
    ASSERT_FALSE(e) << describe(e);
    EXPECT_TRUE(info.rf64);
    EXPECT_EQ(info.frames, data / 4);
    SF_INFO sf{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sf);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(sf.frames, data / 4);
    sf_close(f);
}

// An RF64 file whose ds64 chunk holds only the sizes (24 bytes, no table count) is mended in place:
// the chunk keeps its size, so the format and the data after it stay where they are.
TEST(TakeRepair, anRf64SizesChunkIsMendedInPlaceWhateverItsSize) {
    TempDir dir;
    std::string bytes("RF64\0\0\0\0WAVEds64\x18\0\0\0", 20);
    bytes += std::string(24, '\0'); // sizes not written yet
    bytes += std::string("fmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\xff\xff\xff\xff", 32);
    const std::string samples(1001, '\x22'); // 500 frames and half of one
    const std::string path = dir.file("short-ds64.wav");
    writeBytes(path, bytes + samples);
    TakeInfo info;
    // The failure message calls repairTake a second time, but only when the first call failed.
    ASSERT_FALSE(repairTake(path, info)) << describe(repairTake(path, info));
    TakeInfo again;
    ASSERT_FALSE(inspectTake(path, again));
    EXPECT_TRUE(again.headerAgrees);
    EXPECT_EQ(again.frames, 500);
    EXPECT_EQ(again.format.rate, 8000);
    // 76 is the 20 bytes up to the ds64 body, its 24 bytes, and the 32 bytes of format and data
    // headers.
    EXPECT_EQ(again.dataOffset, 76);
    // Bytes 16 to 19 hold the ds64 size. The format chunk must still start at 44, which is 20 +
    // 24.
    EXPECT_EQ(fileBytes(path).substr(16, 4), std::string("\x18\0\0\0", 4)) << "the chunk kept its size";
    EXPECT_EQ(fileBytes(path).substr(44, 4), "fmt ");
}

TEST(TakeRepair, whatIsNotATakeIsLeftAlone) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.wav", ""},
        {"text.wav", "hello, this is not a sound at all"},
        {"float.wav",
         [] {
             std::string h = takeHeader({8000, 1, 32}, 0, false);
             h[56] = 3; // IEEE float
             return h;
         }()},
        // RF64 with its format right after "WAVE": no chunk to hold the sizes, so none is written
        // over the format.
        {"rf64WithoutSizes.wav",
         [] {
             std::string h("RF64\xff\xff\xff\xffWAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0"
                           "\x02\0\x10\0data\x10\0\0\0",
                           44);
             return h + std::string(40, '\x11');
         }()},
    };
    for (const auto& c : cases) {
        // Each file must be refused as invalid and left byte for byte as it was, the empty one
        // included.
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        TakeInfo info;
        EXPECT_EQ(repairTake(dir.file(c.name), info).code, ErrInvalidFile);
        EXPECT_EQ(fileBytes(dir.file(c.name)), c.bytes);
    }
    TakeInfo info;
    // A missing file is not found, which is a different error from an invalid one.
    EXPECT_EQ(repairTake(dir.file("missing.wav"), info).code, ErrFileNotFound);
}

// --- recording ----------------------------------------------------------------------------------

TEST(TakeRecord, killedProgramLeavesATakeThatRepairsToAllButTheLastMoments) {
    // The child process records 8000 Hz mono 16-bit from the ramp backend, tells the parent
    // through the pipe, and then waits in pause() until it is killed, so it never ends the take
    // itself. _exit keeps the forked copy from running the exit handlers of the test program it
    // inherited.
    TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        auto backend = AudioBackend::make("null:ramp");
        auto device = makeWaveAudioDevice({backend.get()});
        OpenParams p;
        p.element = dir.file("take.wav");
        p.newMedia = true;
        if (device->open(p) || device->setWaveFormat(8000, 1, 16) || device->record({})) _exit(1);
        char go = 1;
        if (write(pipeFds[1], &go, 1) != 1) _exit(2);
        for (;;)
            pause();
    }
    char go = 0;
    // The parent blocks until the child has started recording, so the timing below begins at the
    // record.
    ASSERT_EQ(read(pipeFds[0], &go, 1), 1);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    kill(pid, SIGKILL);
    // The time is measured at the kill, so it covers the 1300 ms sleep and any delay in waking up.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    waitpid(pid, nullptr, 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
    auto takes = takesIn(dir.path());
    ASSERT_EQ(takes.size(), 1u);
    TakeInfo info;
    ASSERT_FALSE(repairTake(takes[0].string(), info));
    // Everything written before the kill is there: at most the block being captured (50 ms) is lost.
    EXPECT_GE(info.seconds(), seconds - 0.2);
    // The mended take may be at most 0.05 s longer than the time measured and at most 0.2 s
    // shorter.
    EXPECT_LE(info.seconds(), seconds + 0.05);
    Sound s = readSound(takes[0].string());
    // The repaired take must hold ramp(0, frames) unbroken: no frame lost in the middle, none
    // repeated.
    EXPECT_EQ(s.shorts, ramp(0, int(s.info.frames)));
}

TEST(TakeRecord, fullDiskEndsTheTakeReportsItAndKeepsEveryFrame) {
    // A tmpfs of 256 KiB is mounted; where mounting is refused, the test is skipped.
    testsupport::SmallDisk disk(256);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here (the RLIMIT_FSIZE test covers it)";
    TempDir saved;
    Engine engine(AudioBackend::make("null:ramp,fast"));
    Notes notes(engine);
    const std::string target = disk.file("take.wav");
    ASSERT_TRUE(engine.execute(openNew(target, "r")).ok());
    ASSERT_TRUE(
        engine.sendString("set r time format samples samplespersec 8000 channels 1 bitspersample 16").ok());
    // Recording asked for no notification, but names a receiver: the failure still reaches it.
    const auto started = std::chrono::steady_clock::now();
    // The record names 42 as the receiver of notifications.
    Reply r = engine.sendString("record r", 42);
    ASSERT_TRUE(r.ok()) << r.description;
    auto n = notes.next(5);
    ASSERT_TRUE(n);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)); // at once, on a busy machine too
    EXPECT_EQ(n->code, NotifyFailure);
    // The failure comes to receiver 42.
    EXPECT_EQ(n->target, 42u);
    EXPECT_NE(n->description.find("the disk is full"), std::string::npos) << n->description;
    EXPECT_NE(n->description.find(target), std::string::npos) << n->description;
    // The full disk ended the take, so the device is stopped without any stop command.
    EXPECT_EQ(engine.sendString("status r mode").text, "stopped");
    const long length = std::stol(engine.sendString("status r length").text);
    EXPECT_GT(length, 100000); // most of the 256 KiB
    // The take on the full disk is whole: its header agrees with what it holds.
    auto takes = takesIn(disk.path());
    ASSERT_EQ(takes.size(), 1u);
    TakeInfo info;
    ASSERT_FALSE(inspectTake(takes[0].string(), info));
    EXPECT_TRUE(info.headerAgrees);
    // In samples time format at one channel, the reported length counts frames, so it must equal
    // the frames in the take.
    EXPECT_EQ(info.frames, length);
    // Saved elsewhere, it holds every frame written before the fault.
    r = engine.sendString("save r \"" + saved.file("take.wav") + "\"");
    ASSERT_TRUE(r.ok()) << r.description;
    Sound s = readSound(saved.file("take.wav"));
    EXPECT_EQ(s.info.frames, length);
    // The copy off the full disk must hold the ramp from 0 for the whole length.
    EXPECT_EQ(s.shorts, ramp(0, int(length)));
}

TEST(TakeRecord, pastTheRf64SizeTheTakeGoesOnAsRf64AndPlaysRight) {
    TempDir dir;
    const std::string heard = dir.file("heard.wav"), target = dir.file("long.wav");
    // 16-bit mono: the switch comes after 40000 frames.
    audiotest::ScopedEnv threshold("TALUVO_TEST_RF64_FROM", std::to_string(TakeHeaderBytes + 80000));
    Engine engine(AudioBackend::make("null:ramp,fast"));
    const auto send = [&](const std::string& command) {
        Reply r = engine.sendString(command);
        EXPECT_TRUE(r.ok()) << command << ": " << r.description;
        return r.text;
    };
    ASSERT_TRUE(engine.execute(openNew(target, "r")).ok());
    send("set r time format samples samplespersec 8000 channels 1 bitspersample 16");
    // 30000 frames are 60000 data bytes, under the 80000 set above, so the take is still plain
    // wave.
    send("record r to 30000 wait");
    auto takes = takesIn(dir.path());
    ASSERT_EQ(takes.size(), 1u);
    TakeInfo info;
    ASSERT_FALSE(inspectTake(takes[0].string(), info));
    EXPECT_FALSE(info.rf64) << "a take under the size stays a plain wave file";
    send("record r to 100000 wait"); // goes on from 30000, past the size
    // 100000 frames are 200000 bytes, well past the point of the switch.
    EXPECT_EQ(send("status r length"), "100000");
    ASSERT_FALSE(inspectTake(takes[0].string(), info));
    EXPECT_TRUE(info.rf64);
    EXPECT_TRUE(info.headerAgrees);
    send("save r");
    send("close r");
    Sound s = readSound(target);
    EXPECT_EQ(s.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(s.info.frames, 100000);
    std::vector<short> expected = ramp(0, 30000), second = ramp(0, 70000); // each record counts from 0
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(s.shorts, expected);

    // Played back: its length, and the frames heard from a position, are right.
    Engine player(AudioBackend::make("file:" + heard));
    const auto play = [&](const std::string& command) {
        Reply r = player.sendString(command);
        EXPECT_TRUE(r.ok()) << command << ": " << r.description;
        return r.text;
    };
    play("open \"" + target + "\" alias p");
    play("set p time format samples");
    EXPECT_EQ(play("status p length"), "100000");
    // Frames 70000 to 70800 come from the second record, past frame 40000 where the switch
    // happened. They must be exactly expected's frames there, which are ramp values 40000 to 40799
    // of the second record.
    play("play p from 70000 to 70800 wait");
    EXPECT_EQ(play("status p position"), "70800");
    play("close p");
    EXPECT_EQ(readSound(heard).shorts,
              std::vector<short>(expected.begin() + 70000, expected.begin() + 70800));
}

TEST(TakeRecord, aNameTooLongForTheSuffixGetsATakeNameThatFits) {
    TempDir dir;
    // 250 bytes, of two-byte characters: the take's name is cut between characters, not inside one.
    std::string name;
    // Each pass adds one two-byte character until there are 246 bytes (123 characters). With
    // ".wav" the name is 250 bytes.
    while (name.size() < 246)
        name += "\xc3\xa9";
    name += ".wav";
    const std::string target = dir.file(name);
    auto backend = AudioBackend::make("null:ramp,fast");
    Wave w(*backend);
    OpenParams p;
    p.element = target;
    p.newMedia = true;
    ASSERT_FALSE(w.device->open(p));
    ASSERT_FALSE(w.device->setTimeFormat(TimeFormat::Samples));
    // Records without waiting; waitFinished then blocks until the device reports the end.
    Error e = w.device->record({std::nullopt, 1000, false});
    ASSERT_FALSE(e) << describe(e);
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    auto takes = takesIn(dir.path());
    ASSERT_EQ(takes.size(), 1u);
    const std::string takeName = takes[0].filename().string();
    // 255 bytes is the usual file system limit for one name component.
    EXPECT_LE(takeName.size(), 255u);
    // The take's name must begin with the first 10 bytes, or 5 characters, of the target's name.
    EXPECT_EQ(takeName.compare(0, 10, name, 0, 10), 0);
    ASSERT_FALSE(w.device->save({}));
    EXPECT_EQ(readSound(target).info.frames, 1000);
}

TEST(TakeRecord, theListenerHearsEachTakeBegunSavedOrDiscardedAndKeptTakesStay) {
    TempDir dir;
    Heard heard;
    auto backend = AudioBackend::make("null:ramp,fast");
    DeviceContext context(backend.get());
    // Every device made from this context reports its takes to heard.
    context.takes = &heard;
    const auto recordOne = [&](const std::string& target) {
        auto device = makeWaveAudioDevice(context);
        OpenParams p;
        p.element = target;
        p.newMedia = true;
        EXPECT_FALSE(device->open(p));
        EXPECT_FALSE(device->record({std::nullopt, 100, false}));
        return device;
    };
    {
        auto saved = recordOne(dir.file("saved.wav"));
        ASSERT_EQ(takesIn(dir.path()).size(), 1u);
        const std::string take = takesIn(dir.path())[0].string();
        // After a record but before a save, only the begun event is heard. It names the take's own
        // path and the target it is for.
        EXPECT_EQ(heard.events, std::vector<std::string>{"begun " + take + " for " + dir.file("saved.wav")});
        ASSERT_FALSE(saved->save({}));
        EXPECT_EQ(heard.events.back(), "saved " + take);
        saved->close();
    }
    heard.events.clear();
    {
        auto dropped = recordOne(dir.file("dropped.wav"));
        const std::string take = takesIn(dir.path())[0].string();
        // Closing without a save discards the take and removes its file.
        dropped->close();
        EXPECT_EQ(heard.events.back(), "discarded " + take);
        EXPECT_TRUE(takesIn(dir.path()).empty());
    }
    heard.events.clear();
    {
        // The program ends without the user's word: the take is finished and stays.
        auto kept = recordOne(dir.file("kept.wav"));
        const std::string take = takesIn(dir.path())[0].string();
        // keepTake before close leaves the take on disk with a header that agrees with its data,
        // and reports no end for it.
        kept->keepTake();
        kept->close();
        EXPECT_EQ(heard.events.size(), 1u) << "nothing but the start is heard of a kept take";
        ASSERT_TRUE(fs::exists(take));
        TakeInfo info;
        ASSERT_FALSE(inspectTake(take, info));
        EXPECT_TRUE(info.headerAgrees);
    }
}

// --- saving ---------------------------------------------------------------------------------------

TEST(TakeSave, replacesWhatTheUserChoseAndKeepsItsModeAndOwner) {
    TempDir dir;
    const TakeFormat format{8000, 2, 16};
    const std::string newSound = takeHeader(format, 400, false) + frames16(100);
    // The umask can only be read by setting it, so it is set and at once put back.
    const mode_t umaskNow = ::umask(022);
    ::umask(umaskNow);
    struct Case {
        const char* name;
        std::function<void(const std::string& to)> before; // what is at the target first
        std::function<void(const std::string& to)> check;  // after the save
    } cases[] = {
        {"nothing there: a new file with the usual mode", [](const std::string&) {},
         [&](const std::string& to) {
             // A new file gets 0666 less the umask.
             EXPECT_EQ(fs::status(to).permissions() & fs::perms::all, fs::perms(0666 & ~umaskNow));
         }},
        {"a private file stays private",
         [](const std::string& to) {
             writeBytes(to, "old");
             ::chmod(to.c_str(), 0600);
         },
         [](const std::string& to) {
             EXPECT_EQ(fs::status(to).permissions() & fs::perms::all, fs::perms(0600));
         }},
        {"a symbolic link is followed: its target is replaced, the link stays",
         [&](const std::string& to) {
             fs::create_directory(dir.file("real"));
             writeBytes(dir.file("real/sound.wav"), "old");
             ::chmod(dir.file("real/sound.wav").c_str(), 0640);
             // The link is relative, so it resolves against the directory of `to`, which is dir.
             fs::create_symlink("real/sound.wav", to);
         },
         [&](const std::string& to) {
             EXPECT_TRUE(fs::is_symlink(to));
             EXPECT_EQ(fileBytes(dir.file("real/sound.wav")), newSound);
             EXPECT_EQ(fs::status(dir.file("real/sound.wav")).permissions() & fs::perms::all,
                       fs::perms(0640));
             fs::remove_all(dir.file("real"));
         }},
        {"a link to nothing yet: the file is made where it points",
         [&](const std::string& to) {
             fs::create_directory(dir.file("later"));
             fs::create_symlink(dir.file("later/new.wav"), to);
         },
         [&](const std::string& to) {
             EXPECT_TRUE(fs::is_symlink(to));
             EXPECT_EQ(fileBytes(dir.file("later/new.wav")), newSound);
             fs::remove_all(dir.file("later"));
         }},
        {"the owner and group stay (the tests run as root)",
         [](const std::string& to) {
             writeBytes(to, "old");
             ASSERT_EQ(::chown(to.c_str(), 65534, 65534), 0);
         },
         [](const std::string& to) {
             struct stat st {};
             ASSERT_EQ(::stat(to.c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(st.st_gid, 65534u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = dir.file("sound.wav");
        c.before(to);
        // The take is named as a recorder names its takes. After each save it must be gone from
        // its old place, and the target must hold its bytes.
        const std::string from = dir.file("take.rec-000000.wav");
        writeBytes(from, newSound);
        Error e = saveTake(from, to);
        ASSERT_FALSE(e) << describe(e);
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(fileBytes(to), newSound);
        c.check(to);
        // The target, or the link in the link cases, is removed so the next case starts with
        // nothing at sound.wav.
        fs::remove(to);
    }
}

// A save onto another file system copies; when that disk fills up, the take stays whole, nothing half
// written is left there, and the reason is the disk, in so many words.
TEST(TakeSave, aCopyOntoAFullDiskKeepsTheTakeAndSaysTheDiskIsFull) {
    testsupport::SmallDisk disk(256);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    TempDir dir;
    const std::string take = dir.file("take.rec-123456.wav");
    // 600000 data bytes cannot fit on the 256 KiB disk, so the copy must fail partway.
    const std::string sound = takeHeader({8000, 1, 16}, 600000, false) + std::string(600000, '\x11');
    writeBytes(take, sound);
    const Error e = saveTake(take, disk.file("lecture.wav"));
    EXPECT_EQ(e.code, ErrFileWrite);
    EXPECT_NE(e.detail.find("the disk is full"), std::string::npos) << e.detail;
    EXPECT_EQ(fileBytes(take), sound);
    // The failed copy must leave no file at all on the disk.
    EXPECT_TRUE(fs::is_empty(disk.path())) << "a half-written copy was left behind";
}

TEST(TakeSave, somethingOtherThanAFileIsNotReplacedAndTheTakeStays) {
    TempDir dir;
    fs::create_directory(dir.file("folder.wav"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    // A directory and a FIFO each stand at the target. Neither may be replaced, and the take must
    // survive with its bytes.
    for (const char* name : {"folder.wav", "pipe.wav"}) {
        SCOPED_TRACE(name);
        const std::string from = dir.file("take.rec-000000.wav");
        writeBytes(from, "take");
        Error e = saveTake(from, dir.file(name));
        EXPECT_EQ(e.code, ErrFileWrite);
        EXPECT_NE(e.detail.find("not a regular file"), std::string::npos) << e.detail;
        EXPECT_EQ(fileBytes(from), "take");
    }
    EXPECT_TRUE(fs::is_directory(dir.file("folder.wav")));
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe.wav")));
}

TEST(TakeSave, theDeviceSavesOverALinkAndAPrivateFile) {
    TempDir dir;
    fs::create_directory(dir.file("music"));
    writeBytes(dir.file("music/interview.wav"), "old");
    ::chmod(dir.file("music/interview.wav").c_str(), 0600);
    fs::create_symlink(dir.file("music/interview.wav"), dir.file("link.wav"));
    Engine engine(AudioBackend::make("null:ramp,fast"));
    ASSERT_TRUE(engine.execute(openNew(dir.file("link.wav"), "r")).ok());
    ASSERT_TRUE(engine.sendString("set r time format samples samplespersec 8000 channels 1").ok());
    // 800 frames at 8000 Hz mono, taken from the ramp backend.
    ASSERT_TRUE(engine.sendString("record r to 800 wait").ok());
    Reply r = engine.sendString("save r");
    ASSERT_TRUE(r.ok()) << r.description;
    EXPECT_TRUE(fs::is_symlink(dir.file("link.wav")));
    EXPECT_EQ(fs::status(dir.file("music/interview.wav")).permissions() & fs::perms::all, fs::perms(0600));
    // The save went through the link to the private file. The file keeps mode 0600 and now holds
    // the 800-frame ramp from 0.
    EXPECT_EQ(readSound(dir.file("music/interview.wav")).shorts, ramp(0, 800));
    // The device stays open on what it saved.
    EXPECT_EQ(engine.sendString("status r length").text, "800");
}
