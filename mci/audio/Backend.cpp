#include <cstdlib>

#include "mci/audio/Audio.h"
#include "mci/audio/Backends.h"

namespace mci {

std::unique_ptr<AudioBackend> AudioBackend::fromEnvironment() {
    const char* choice = std::getenv("TALUVO_AUDIO");
    return make(choice ? choice : "pulse");
}

std::unique_ptr<AudioBackend> AudioBackend::make(const std::string& choice) {
    if (choice == "null") return makeNullBackend({});
    if (choice.rfind("null:", 0) == 0) return makeNullBackend(choice.substr(5));
    if (choice.rfind("file:", 0) == 0 && choice.size() > 5) return makeFileBackend(choice.substr(5));
    return makePulseBackend();
}

} // namespace mci
