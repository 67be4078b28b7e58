/*
 * Builds the null backend from a comma-separated option string and opens paced streams that need
 * no server. Unknown or repeated options are ignored, and an empty string leaves all three flags
 * off. With "fail" set, every open returns an error; otherwise the fast and ramp flags go to the
 * streams.
 */
#include <sstream>

#include "mci/audio/Backends.h"
#include "mci/audio/Paced.h"

namespace mci {

namespace {

class NullBackend : public AudioBackend {
  public:
    // For example, "fast,ramp" sets fast_ and ramp_ and leaves fail_ off.
    explicit NullBackend(const std::string& options) {
        std::istringstream in(options);
        std::string option;
        while (std::getline(in, option, ',')) {
            if (option == "fail")
                fail_ = true;
            else if (option == "fast")
                fast_ = true;
            else if (option == "ramp")
                ramp_ = true;
        }
    }
    const char* name() const override { return "null"; }

    Error openSink(const AudioFormat& format, std::unique_ptr<AudioSink>& out) override {
        if (fail_) return {ErrWaveOutputsUnsuitable, "the null sound output is set to fail (TALUVO_AUDIO)"};
        // Sinks only take fast; ramp applies only to sources.
        out = std::make_unique<PacedSink>(format, fast_);
        return Ok;
    }
    Error openSource(const AudioFormat& format, std::unique_ptr<AudioSource>& out) override {
        if (fail_) return {ErrWaveInputsUnsuitable, "the null sound input is set to fail (TALUVO_AUDIO)"};
        out = std::make_unique<PacedSource>(format, fast_, ramp_);
        return Ok;
    }

  private:
    bool fail_ = false;
    bool fast_ = false;
    bool ramp_ = false;
};

} // namespace

std::unique_ptr<AudioBackend> makeNullBackend(const std::string& options) {
    return std::make_unique<NullBackend>(options);
}

} // namespace mci
