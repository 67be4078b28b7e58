// The recorder window's level sliders: set-up at the end of Load, release at close, the refresh
// that the window procedure runs on paint and mouse moves, and the sliders' change handling.
#include <QScrollBar>

#include "app/media/MMControl.h"
#include "app/mixer/bas_Mixer.h"
#include "app/recorder/frmRec.h"
#include "app/support/UserSettings.h"
#include "mci/Engine.h"

using namespace platform;

namespace {

// On the mixer's thread: a line appeared or vanished (the sound server went away or came back), a
// line's level changed (another program set it), or the server's inputs changed. The window
// refreshes both sliders on its own thread, which enables or disables them and moves them to the
// server's levels, and with new inputs its "Input" list.
void LinesChanged(MixerHandle, std::uint32_t message, std::uintptr_t instance, std::uint32_t) {
    auto* window = reinterpret_cast<frmRec*>(instance);
    const bool inputs = message == MM_MIXM_INPUTS_CHANGE;
    QMetaObject::invokeMethod(
        window,
        [window, inputs] {
            if (inputs) window->FillInputMenu();
            window->GetVolumeLevel();
            window->GetMicrophLevel();
        },
        Qt::QueuedConnection);
}

} // namespace

void frmRec::MixerSetup() {
    // The user's input, for recordings and for the microphone line; one that is not there stands
    // for the default input until it comes back.
    RecordingInput = UserSettings::RecordingInput();
    MciEngine().setRecordingInput(RecordingInput.toStdString());
    // The sliders keep their design state when no mixer opens.
    if (!bas_Mixer::OpenMixer(hMixer, &LinesChanged, reinterpret_cast<std::uintptr_t>(this))) {
        FillInputMenu();
        return;
    }
    if (!RecordingInput.isEmpty()) mixerSetMicrophoneInput(hMixer, RecordingInput.toStdString());
    bas_Mixer::SetUpSlider(hMixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, VolumeControl, VolumeLevel, vscrVol);
    bas_Mixer::SetUpSlider(hMixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MicControl, MicLevel, vscrMic);
    FillInputMenu();
}

void frmRec::MixerRelease() {
    bas_Mixer::CloseMixer(hMixer);
    hMixer = 0;
}

void frmRec::GetVolumeLevel() {
    bas_Mixer::RefreshSlider(hMixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, VolumeControl, VolumeLevel,
                             vscrVol);
}

void frmRec::GetMicrophLevel() {
    bas_Mixer::RefreshSlider(hMixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MicControl, MicLevel, vscrMic);
}

void frmRec::vscrVol_Change() {
    bas_Mixer::SliderChanged(hMixer, VolumeControl, VolumeLevel, vscrVol);
}

void frmRec::vscrMic_Change() {
    bas_Mixer::SliderChanged(hMixer, MicControl, MicLevel, vscrMic);
}
