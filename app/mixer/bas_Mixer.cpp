#include "app/mixer/bas_Mixer.h"

#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/startup/basRecorder.h"
#include "app/support/MsgBox.h"

namespace bas_Mixer {

using namespace platform;

namespace {

// Nearest integer with halves to the even neighbour, clamped into 32 bits.
std::int32_t roundHalfEven(double x) {
    if (std::isnan(x)) return 0;
    double r = std::round(x);
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    r = std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                   double(std::numeric_limits<std::int32_t>::max()));
    return std::int32_t(r);
}

// The slider's range is 16-bit and both mappings divide by a maximum; a control outside that
// would put the thumb nowhere meaningful, so it is left alone.
bool rangeFitsSlider(const MixerControl& control) {
    const std::int32_t halfMax = control.lMaximum / 2;
    return control.lMaximum > 0 && halfMax >= 1 && halfMax <= 32767 && control.lMinimum >= -32768 &&
           control.lMinimum <= halfMax;
}

void storeLookup(bool found) {
    basRecorder::LastMixerResult = found ? -1 : 0;
}

} // namespace

bool GetMixerControl(MixerHandle mixer, std::uint32_t componentType, std::uint32_t controlType,
                     MixerControl& control, std::int32_t& value) {
    MixerLine line;
    line.cbStruct = sizeof(MixerLine);
    line.dwComponentType = componentType;
    if (mixerGetLineInfo(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) return false;

    MixerControl found; // zero-filled
    MixerLineControls controls;
    controls.cbStruct = sizeof(MixerLineControls);
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = controlType;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(MixerControl);
    controls.pamxctrl = &found;
    if (mixerGetLineControls(mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR)
        return false;
    control = found;

    std::uint32_t current = 0;
    MixerControlDetails details;
    details.cbStruct = sizeof(MixerControlDetails);
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;
    details.cbDetails = sizeof current;
    details.paDetails = &current;
    if (mixerGetControlDetails(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR)
        return false;
    value = std::int32_t(current);
    return true;
}

bool SetMixerControlValue(MixerHandle mixer, const MixerControl& control, std::int32_t value) {
    std::uint32_t newValue = std::uint32_t(value);
    MixerControlDetails details;
    details.cbStruct = sizeof(MixerControlDetails);
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;
    details.cbDetails = sizeof newValue;
    details.paDetails = &newValue;
    return mixerSetControlDetails(mixer, &details, MIXER_SETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}

std::int32_t PositionFromLevel(std::int32_t level, std::int32_t sliderMax, std::int32_t lMaximum) {
    if (lMaximum == 0) return sliderMax; // callers refuse such controls; never divide by it
    return roundHalfEven(double(sliderMax) * (1.0 - double(level) / double(lMaximum)));
}

std::int32_t LevelFromPosition(std::int32_t position, std::int32_t sliderMax, std::int32_t lMaximum) {
    if (sliderMax == 0) return 0;
    return roundHalfEven((1.0 - double(position) / double(sliderMax)) * double(lMaximum));
}

bool OpenMixer(MixerHandle& mixer) {
    mixer = 0;
    MixerHandle opened = 0;
    const MMRESULT result = mixerOpen(&opened, 0, 0, 0, 0);
    basRecorder::LastMciResult = std::int32_t(result);
    if (result != MMSYSERR_NOERROR) {
        MsgBox(QStringLiteral("Couldn't open the mixer control."), vbInformation);
        return false;
    }
    mixer = opened;
    return true;
}

void CloseMixer(MixerHandle mixer) {
    basRecorder::LastMciResult = std::int32_t(mixerClose(mixer));
}

void SetUpSlider(MixerHandle mixer, std::uint32_t componentType, MixerControl& control, std::int32_t& level,
                 QScrollBar* slider) {
    const bool found = GetMixerControl(mixer, componentType, MIXERCONTROL_CONTROLTYPE_VOLUME, control, level);
    storeLookup(found);
    if (found) SetSliderFromControl(control, level, slider);
}

void RefreshSlider(MixerHandle mixer, std::uint32_t componentType, MixerControl& control, std::int32_t& level,
                   QScrollBar* slider) {
    const bool found = GetMixerControl(mixer, componentType, MIXERCONTROL_CONTROLTYPE_VOLUME, control, level);
    storeLookup(found);
    if (found) MoveSliderToLevel(control, level, slider);
}

bool SetSliderFromControl(const MixerControl& control, std::int32_t level, QScrollBar* slider) {
    if (!slider || !rangeFitsSlider(control)) return false;
    slider->setMaximum(control.lMaximum / 2);
    slider->setMinimum(control.lMinimum);
    slider->setValue(PositionFromLevel(level, slider->maximum(), control.lMaximum));
    return true;
}

bool MoveSliderToLevel(const MixerControl& control, std::int32_t level, QScrollBar* slider) {
    if (!slider || !rangeFitsSlider(control) || slider->maximum() <= 0) return false;
    slider->setValue(PositionFromLevel(level, slider->maximum(), control.lMaximum));
    return true;
}

void SliderChanged(MixerHandle mixer, const MixerControl& control, std::int32_t& level,
                   const QScrollBar* slider) {
    if (!slider || slider->maximum() <= 0) return;
    level = LevelFromPosition(slider->value(), slider->maximum(), control.lMaximum);
    SetMixerControlValue(mixer, control, level);
}

} // namespace bas_Mixer
