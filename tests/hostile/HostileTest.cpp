// Hostile media through the device layer: wave files whose headers lie and AVI files damaged after
// they were written, each opened, measured, played and closed through command strings on the null
// sound output. Every file gets a clear error or a play that ends; none crashes, hangs or makes the
// layer allocate what its header claims.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/hostile/HostileMedia.h"
#include "tests/support/TestSupport.h"

namespace {

using hostile::AviDamage;
using hostile::WaveHeader;

struct Case {
    std::string name;
    std::string type; // the device type it is opened as
    std::string extension;
    std::function<void(const std::string&)> make;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

Case wave(std::string name, WaveHeader header, std::string type = "waveaudio") {
    return {std::move(name), std::move(type), ".wav",
            [header](const std::string& path) { hostile::writeWave(path, header); }};
}

Case avi(std::string name, AviDamage damage) {
    return {std::move(name), "avivideo", ".avi",
            [damage](const std::string& path) { hostile::writeDamagedAvi(path, damage); }};
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const std::string type : {"waveaudio", "dat"}) {
        all.push_back(wave("channels1000_" + type, {.channels = 1000, .frames = 10}, type));
        all.push_back(wave("channels65535_" + type, {.channels = 65535, .frames = 2}, type));
        all.push_back(wave("channels0_" + type, {.channels = 0}, type));
        all.push_back(wave("rate1Hz_" + type, {.channels = 1, .rate = 1, .frames = 1}, type));
        all.push_back(wave("rate0_" + type, {.rate = 0}, type));
        all.push_back(wave("rate2GHz_" + type, {.channels = 2, .rate = 2000000000u, .frames = 100}, type));
        all.push_back(wave("rate4GHz_" + type, {.channels = 2, .rate = 4000000000u, .frames = 100}, type));
        all.push_back(wave("dataPastEnd_" + type, {.dataSize = 0x7ffffff0}, type));
        all.push_back(wave("dataSizeMax_" + type, {.dataSize = 0xffffffff}, type));
        all.push_back(wave("fmtAfterData_" + type, {.fmtAfterData = true}, type));
        all.push_back(wave("noFmt_" + type, {.omitFmt = true}, type));
        all.push_back(wave("bits0_" + type, {.bits = 0}, type));
        all.push_back(wave("bits64_" + type, {.bits = 64}, type));
        all.push_back(wave("unknownEncoding_" + type, {.formatTag = 0x7777}, type));
    }
    all.push_back(avi("aviHugeSize", AviDamage::HugeSize));
    all.push_back(avi("aviPictureSizeLimit", AviDamage::PictureSizeLimit));
    all.push_back(avi("aviAbsurdFrameCount", AviDamage::AbsurdFrameCount));
    all.push_back(avi("aviIndexPastEnd", AviDamage::IndexPastEnd));
    all.push_back(avi("aviZeroTimeBase", AviDamage::ZeroTimeBase));
    all.push_back(avi("aviZeroScale", AviDamage::ZeroScale));
    all.push_back(avi("aviAudioChannels", AviDamage::AudioChannels));
    all.push_back(avi("aviAudioRate", AviDamage::AudioRate));
    all.push_back(avi("aviCutShort", AviDamage::CutShort));
    return all;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` on a thread of its own; a call that does not come back in time is a hang, and the
// test program ends with a message rather than waiting for ctest's time limit.
void withinDeadline(const std::string& what, int seconds, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not come back within %d s\n", what.c_str(), seconds);
        std::_Exit(2);
    }
    done.get();
}

class HostileMedia : public ::testing::TestWithParam<Case> {};

TEST_P(HostileMedia, givesAClearErrorOrABoundedPlay) {
    const Case& c = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir.file(c.name + c.extension);
    c.make(path);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const long before = peakKiB();
    withinDeadline(c.name, 120, [&] {
        mci::Engine engine{mci::AudioBackend::make("null")};
        const mci::Reply opened = engine.sendString("open \"" + path + "\" type " + c.type + " alias x");
        if (!opened.ok()) {
            std::printf("%s: refused (%d): %s\n", c.name.c_str(), opened.code, opened.description.c_str());
            EXPECT_FALSE(opened.description.empty()) << "error " << opened.code << " without words";
            EXPECT_NE(opened.description.find(c.name), std::string::npos)
                << "the error names no file: " << opened.description;
            return;
        }
        ASSERT_TRUE(engine.sendString("set x time format milliseconds").ok());
        const mci::Reply length = engine.sendString("status x length");
        ASSERT_TRUE(length.ok()) << length.description;
        const long long ms = std::atoll(length.text.c_str());
        EXPECT_GE(ms, 0) << length.text;
        std::printf("%s: opened, %lld ms\n", c.name.c_str(), ms);
        {
            // A bounded play: at most the first second (all of a sound shorter than a millisecond),
            // which must end by itself.
            const mci::Reply played = engine.sendString(
                ms > 0 ? "play x from 0 to " + std::to_string(std::min(ms, 1000LL)) : "play x");
            if (played.ok()) {
                EXPECT_TRUE(testsupport::waitFor(
                    [&] { return engine.sendString("status x mode").text != "playing"; }, 60000))
                    << "the play did not end";
            } else {
                EXPECT_FALSE(played.description.empty());
            }
            EXPECT_TRUE(engine.sendString("status x position").ok());
            EXPECT_TRUE(engine.sendString("seek x to start").ok());
        }
        EXPECT_TRUE(engine.sendString("close x").ok());
    });
    // What a header claims is not what the layer allocates: the files are a few kilobytes.
    EXPECT_LT(peakKiB() - before, 200 * 1024) << "peak memory grew by " << (peakKiB() - before) << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileMedia, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
