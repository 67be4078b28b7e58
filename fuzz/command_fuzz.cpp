// Feeds arbitrary text to the engine as command strings, one a line, against scripted devices: the
// parser and the engine must answer every input with a reply or an error, never crash, hang or leak.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/mci/ScriptedDevice.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TALUVO_AUDIO", "null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mcitest::Script script;
    script.endAtOnce = true; // "play ... wait" ends at once instead of waiting for a worker
    mci::Engine engine(mci::AudioBackend::make("null"));
    engine.setDeviceFactory(script.factory());
    engine.setNotifyHandler([](const mci::Notification&) {});

    std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr int maxCommands = 64;
    for (int n = 0; n < maxCommands && !text.empty(); ++n) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        mci::Reply reply = engine.sendString(line, std::uintptr_t(n));
        if (reply.ok() != reply.description.empty()) std::abort();
        if (!reply.ok() && reply.code == mci::Ok) std::abort();
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    }
    return 0;
}
