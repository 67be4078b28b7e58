#include "mci/audio/Audio.h"

#include <cstdlib>

namespace mci {

std::unique_ptr<AudioBackend> AudioBackend::fromEnvironment() {
    const char* spec = std::getenv("TALUVO_AUDIO");
    return make(spec ? spec : "pulse");
}

std::unique_ptr<AudioBackend> AudioBackend::make(const std::string&) { return nullptr; }

} // namespace mci
