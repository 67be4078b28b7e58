// The recorder window's level sliders: set-up at the end of Load, release at close, the refresh
// that the window procedure runs on paint and mouse moves, and the sliders' change handling.
#include <QScrollBar>

#include "app/mixer/bas_Mixer.h"
#include "app/recorder/frmRec.h"

using namespace platform;

void frmRec::MixerSetup() {
    if (!bas_Mixer::OpenMixer(hMixer)) return; // the sliders keep their design state
    bas_Mixer::SetUpSlider(hMixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, VolumeControl, VolumeLevel, vscrVol);
    bas_Mixer::SetUpSlider(hMixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MicControl, MicLevel, vscrMic);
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
