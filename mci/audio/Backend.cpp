#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "mci/audio/Audio.h"
#include "mci/audio/Backends.h"
#include "platform/ProgramFolders.h"

namespace mci {

namespace {

// Stands for the PulseAudio backend until the first stream opens, then loads its module and hands
// every call on to it. The module stays loaded for the process's life (streams run its code).
class DeferredPulseBackend : public AudioBackend {
  public:
    const char* name() const override { return "pulse"; }
    Error openSink(const AudioFormat& format, std::unique_ptr<AudioSink>& out) override {
        AudioBackend* pulse = nullptr;
        if (Error e = load(ErrWaveOutputsUnsuitable, pulse)) return e;
        return pulse->openSink(format, out);
    }
    Error openSource(const AudioFormat& format, std::unique_ptr<AudioSource>& out) override {
        AudioBackend* pulse = nullptr;
        if (Error e = load(ErrWaveInputsUnsuitable, pulse)) return e;
        return pulse->openSource(format, out);
    }
    // Keeps the name even before loading, so that a backend loaded later records from the same
    // input.
    void setInput(const std::string& name) override {
        std::lock_guard lock(mutex_);
        input_ = name;
        if (loaded_) loaded_->setInput(name);
    }

  private:
    // Holding the mutex makes two streams opening at once load the module only once. failCode lets
    // a sink and a source report their own error for the same failure.
    Error load(int failCode, AudioBackend*& out) {
        std::lock_guard lock(mutex_);
        if (!loaded_) {
            std::string path, why;
            void* handle = nullptr;
            auto entry = reinterpret_cast<PulseEntryPoint>(
                platform::OpenProgramModule(PulseModule, PulseEntryPointName, path, handle, why));
            const PulseBackendModule* module = entry ? entry() : nullptr;
            // An entry point that is found but returns no module, a different interfaceVersion or
            // no make function is treated as the wrong file, and its handle is closed again.
            if (entry && (!module || module->interfaceVersion != PulseInterfaceVersion || !module->make)) {
                why = "it is not the PulseAudio backend of this program's version";
                ::dlclose(handle);
            }
            if (!why.empty())
                return {failCode, "the PulseAudio backend " + path + " cannot be loaded: " + why};
            loaded_ = module->make();
            if (!input_.empty()) loaded_->setInput(input_);
        }
        // The pointer stays valid as long as this object lives, because loaded_ is never reset.
        out = loaded_.get();
        return Ok;
    }

    std::mutex mutex_;
    std::string input_;
    std::unique_ptr<AudioBackend> loaded_;
};

} // namespace

std::unique_ptr<AudioBackend> makePulseBackend() {
    return std::make_unique<DeferredPulseBackend>();
}

Error AudioBackend::fromEnvironment(std::unique_ptr<AudioBackend>& out) {
    const char* choice = std::getenv("TALUVO_AUDIO");
    // An empty variable counts as unset.
    return choose(choice && *choice ? choice : "pulse", out);
}

Error AudioBackend::choose(const std::string& choice, std::unique_ptr<AudioBackend>& out) {
    // For example, "null:fast,ramp" passes "fast,ramp" and "null:" passes empty options, which
    // means the defaults. "file:" alone is rejected because it names no path. The echoed name is
    // cut to 200 characters.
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

// The error is dropped. For an unknown name, choose() leaves out untouched, so this returns an
// empty pointer.
std::unique_ptr<AudioBackend> AudioBackend::make(const std::string& choice) {
    std::unique_ptr<AudioBackend> out;
    choose(choice, out);
    return out;
}

} // namespace mci
