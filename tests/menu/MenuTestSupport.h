// Helpers of the mixer tests: a sound server of the test's own, pactl as the independent witness of
// its volumes, and pointing the mixer at another (or no) server for one test.
#pragma once

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/Mixer.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace menutest {

inline const char* kind(std::uint32_t component) {
    return component == platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? "sink" : "source";
}
inline std::string device(std::uint32_t component) {
    return component == platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? "@DEFAULT_SINK@"
                                                                       : "@DEFAULT_SOURCE@";
}

// Sets the raw PulseAudio volume of the default sink or source.
inline void pactlSet(std::uint32_t component, std::uint32_t volume) {
    testsupport::runOk({"pactl", std::string("set-") + kind(component) + "-volume", device(component),
                        std::to_string(volume)});
}

// Raw volumes of every channel, as pactl reports them.
inline std::vector<std::uint32_t> pactlGet(std::uint32_t component) {
    const std::string out =
        testsupport::runOk({"pactl", std::string("get-") + kind(component) + "-volume", device(component)});
    std::vector<std::uint32_t> volumes;
    static const std::regex channel(R"(:\s*(\d+)\s*/)");
    for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it)
        volumes.push_back(std::uint32_t(std::stoul((*it)[1])));
    return volumes;
}

// Polls `done` for up to five seconds (changes made elsewhere arrive through the subscription).
inline bool eventually(const std::function<bool()>& done) {
    return testsupport::waitFor(done, 5000);
}

// A sound server of the test's own, so that volumes set by other tests running at the same time
// cannot disturb it; and pointing the mixer at another (or no) server for one test.
using PrivateSoundServer = testsupport::SoundServer;
using ServerOverride = testsupport::ScopedPulseServer;
inline constexpr const char* kNoPrivateServer = testsupport::kNoSoundServer;

} // namespace menutest
