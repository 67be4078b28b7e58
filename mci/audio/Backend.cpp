#include <cstdlib>

#include "mci/audio/Audio.h"
#include "mci/audio/Backends.h"

namespace mci {

Error AudioBackend::fromEnvironment(std::unique_ptr<AudioBackend>& out) {
    const char* choice = std::getenv("TALUVO_AUDIO");
    return choose(choice && *choice ? choice : "pulse", out);
}

Error AudioBackend::choose(const std::string& choice, std::unique_ptr<AudioBackend>& out) {
    if (choice == "pulse")
        out = makePulseBackend();
    else if (choice == "null")
        out = makeNullBackend({});
    else if (choice.rfind("null:", 0) == 0)
        out = makeNullBackend(choice.substr(5));
    else if (choice.rfind("file:", 0) == 0 && choice.size() > 5)
        out = makeFileBackend(choice.substr(5));
    else
        return {ErrDeviceNotInstalled, "no sound backend is called '" + choice.substr(0, 200) +
                                           "' (TALUVO_AUDIO); there are pulse, null, null:fail,fast,ramp "
                                           "and file:PATH"};
    return Ok;
}

std::unique_ptr<AudioBackend> AudioBackend::make(const std::string& choice) {
    std::unique_ptr<AudioBackend> out;
    choose(choice, out);
    return out;
}

} // namespace mci
