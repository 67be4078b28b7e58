// The mixer functions of Mixer.h as the program sees them: the first mixerOpen loads the mixer module
// (MixerModule.h); every call goes on to it. Until a mixer has been opened there is no handle, so
// the other functions answer MMSYSERR_INVALHANDLE as they would for any unknown handle.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/Mixer.h"
#include "platform/MixerModule.h"
#include "platform/ProgramFolders.h"

namespace platform {

namespace {

const MixerModule* loaded = nullptr; // user-interface thread only, as every mixer call

// The module, loaded on first use; null (the reason told on standard error, once) when it cannot be.
const MixerModule* load() {
    static bool tried = false;
    if (loaded || tried) return loaded;
    tried = true;
    std::string path, why;
    void* handle = nullptr;
    auto entry = reinterpret_cast<const MixerModule* (*)()>(
        OpenProgramModule(MixerModuleFile, MixerEntryPointName, path, handle, why));
    const MixerModule* module = entry ? entry() : nullptr;
    if (entry && (!module || module->version != MixerModuleVersion)) {
        why = "it is not the mixer module of this program's version";
        ::dlclose(handle);
        module = nullptr;
    }
    if (!module)
        std::fprintf(stderr, "taluvo: the mixer module %s cannot be loaded: %s\n", path.c_str(), why.c_str());
    loaded = module;
    return loaded;
}

} // namespace

MMRESULT mixerOpen(MixerHandle* mixer, std::uint32_t device, std::uintptr_t callback, std::uintptr_t instance,
                   std::uint32_t flags) {
    const MixerModule* m = load();
    return m ? m->open(mixer, device, callback, instance, flags) : MMSYSERR_NODRIVER;
}

MMRESULT mixerGetLineInfo(MixerHandle mixer, MixerLine* line, std::uint32_t flags) {
    return loaded ? loaded->getLineInfo(mixer, line, flags) : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineControls(MixerHandle mixer, MixerLineControls* controls, std::uint32_t flags) {
    return loaded ? loaded->getLineControls(mixer, controls, flags) : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetControlDetails(MixerHandle mixer, MixerControlDetails* details, std::uint32_t flags) {
    return loaded ? loaded->getControlDetails(mixer, details, flags) : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerSetControlDetails(MixerHandle mixer, const MixerControlDetails* details, std::uint32_t flags) {
    return loaded ? loaded->setControlDetails(mixer, details, flags) : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerClose(MixerHandle mixer) {
    return loaded ? loaded->close(mixer) : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetInputs(MixerHandle mixer, std::vector<MixerInput>* inputs, std::string* defaultInput) {
    return loaded ? loaded->getInputs(mixer, inputs, defaultInput) : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerSetMicrophoneInput(MixerHandle mixer, const std::string& name) {
    return loaded ? loaded->setMicrophoneInput(mixer, name) : MMSYSERR_INVALHANDLE;
}

} // namespace platform
