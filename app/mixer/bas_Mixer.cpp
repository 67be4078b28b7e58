/*
 * Finds a mixer line's control by component type and control type, reads and writes its value, and
 * keeps a QScrollBar in step with it. The slider is inverted: position 0 is the control's maximum,
 * and the slider's maximum is half the control's maximum. SetUpSlider does the first lookup and
 * sets the range. RefreshSlider polls again and moves the thumb unless the user holds it, and
 * SliderChanged writes the user's position back. Lookups record their outcome in LastMixerResult,
 * while opening and closing record theirs in LastMciResult.
 */
#include "app/mixer/bas_Mixer.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/basRecorder.h"
#include "app/support/MsgBox.h"

namespace bas_Mixer {

using namespace platform;

namespace {

// Nearest integer with halves to the even neighbour, clamped into 32 bits.
std::int32_t roundHalfEven(double x) {
    if (std::isnan(x)) return 0;
    double r = std::round(x);
    // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    r = std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                   double(std::numeric_limits<std::int32_t>::max()));
    return std::int32_t(r);
}

// The slider's range is 16-bit and both mappings divide by a maximum; a control outside that
// would put the thumb nowhere meaningful, so it is left alone.
bool rangeFitsSlider(const MixerControl& control) {
    // An lMaximum of 65535 gives 32767 and fits, while 65536 gives 32768 and is refused; lMinimum
    // must not exceed that half so the minimum stays below the maximum.
    const std::int32_t halfMax = control.lMaximum / 2;
    return control.lMaximum > 0 && halfMax >= 1 && halfMax <= 32767 && control.lMinimum >= -32768 &&
           control.lMinimum <= halfMax;
}

void storeLookup(bool found) {
    basRecorder::LastMixerResult = found ? -1 : 0;
}

} // namespace

namespace {

// GetMixerControl with the result of the step that failed (MMSYSERR_NOERROR when all three held).
MMRESULT LookUp(MixerHandle mixer, std::uint32_t componentType, std::uint32_t controlType,
                MixerControl& control, std::int32_t& value) {
    MixerLine line;
    line.cbStruct = sizeof(MixerLine);
    line.dwComponentType = componentType;
    if (MMRESULT r = mixerGetLineInfo(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE); r != MMSYSERR_NOERROR)
        return r;

    MixerControl found; // zero-filled
    MixerLineControls controls;
    controls.cbStruct = sizeof(MixerLineControls);
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = controlType;
    // ONEBYTYPE asks for the single control of controlType on the line found above, and the call
    // writes it into found.
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(MixerControl);
    controls.pamxctrl = &found;
    if (MMRESULT r = mixerGetLineControls(mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE);
        r != MMSYSERR_NOERROR)
        return r;
    // control changes only after the line and control steps succeed; a failure while reading the
    // value leaves control updated but value untouched.
    control = found;

    std::uint32_t current = 0;
    MixerControlDetails details;
    details.cbStruct = sizeof(MixerControlDetails);
    details.dwControlID = control.dwControlID;
    // One channel reads a single uniform value, and the unsigned value is taken as the same 32-bit
    // pattern.
    details.cChannels = 1;
    details.cbDetails = sizeof current;
    details.paDetails = &current;
    if (MMRESULT r = mixerGetControlDetails(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE);
        r != MMSYSERR_NOERROR)
        return r;
    value = std::int32_t(current);
    return MMSYSERR_NOERROR;
}

} // namespace

bool GetMixerControl(MixerHandle mixer, std::uint32_t componentType, std::uint32_t controlType,
                     MixerControl& control, std::int32_t& value) {
    // The failing step's code is lost here; RefreshSlider calls LookUp directly to tell
    // MMSYSERR_NODRIVER apart.
    return LookUp(mixer, componentType, controlType, control, value) == MMSYSERR_NOERROR;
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
    // With lMaximum 100, slider maximum 50 and level 75, the result is 50 × 0.25 = 12.5, which
    // rounds to 12.
    return roundHalfEven(double(sliderMax) * (1.0 - double(level) / double(lMaximum)));
}

std::int32_t LevelFromPosition(std::int32_t position, std::int32_t sliderMax, std::int32_t lMaximum) {
    if (sliderMax == 0) return 0;
    // Position 12 with maximum 50 and lMaximum 100 gives 76, so a level read and written back can
    // move by a step.
    return roundHalfEven((1.0 - double(position) / double(sliderMax)) * double(lMaximum));
}

bool OpenMixer(MixerHandle& mixer, MixerCallback lineChanged, std::uintptr_t instance) {
    // Cleared first, so a failed open leaves the handle 0.
    mixer = 0;
    MixerHandle opened = 0;
    // Opens mixer device 0; with a callback, line-change notices go to lineChanged along with
    // instance.
    const MMRESULT result = lineChanged ? mixerOpen(&opened, 0, reinterpret_cast<std::uintptr_t>(lineChanged),
                                                    instance, CALLBACK_FUNCTION)
                                        : mixerOpen(&opened, 0, 0, 0, 0);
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
    const MMRESULT result = LookUp(mixer, componentType, MIXERCONTROL_CONTROLTYPE_VOLUME, control, level);
    storeLookup(result == MMSYSERR_NOERROR);
    if (!slider) return;
    // Only a missing driver disables the slider; other failures leave its state as it is.
    if (result == MMSYSERR_NODRIVER) {
        slider->setEnabled(false); // the server is gone: nothing to set until it is back
        return;
    }
    if (result != MMSYSERR_NOERROR) return;
    slider->setEnabled(true);
    // A thumb the user holds stays where the user has it; the release writes its level.
    if (!slider->isSliderDown()) MoveSliderToLevel(control, level, slider);
}

// Moving the thumb from here shows a level; it is no move of the user's and writes nothing.
bool SetSliderFromControl(const MixerControl& control, std::int32_t level, QScrollBar* slider) {
    if (!slider || !rangeFitsSlider(control)) return false;
    const QSignalBlocker quiet(slider);
    // With lMinimum 0 and lMaximum 65535, the range becomes 0 to 32767.
    slider->setMaximum(control.lMaximum / 2);
    slider->setMinimum(control.lMinimum);
    slider->setValue(PositionFromLevel(level, slider->maximum(), control.lMaximum));
    return true;
}

bool MoveSliderToLevel(const MixerControl& control, std::int32_t level, QScrollBar* slider) {
    // Relies on the range SetSliderFromControl has set; a maximum of 0 or less means it was never
    // set.
    if (!slider || !rangeFitsSlider(control) || slider->maximum() <= 0) return false;
    const QSignalBlocker quiet(slider);
    slider->setValue(PositionFromLevel(level, slider->maximum(), control.lMaximum));
    return true;
}

void SliderChanged(MixerHandle mixer, const MixerControl& control, std::int32_t& level,
                   const QScrollBar* slider) {
    if (!slider || slider->maximum() <= 0) return;
    // level keeps the computed value whatever the write returns.
    level = LevelFromPosition(slider->value(), slider->maximum(), control.lMaximum);
    SetMixerControlValue(mixer, control, level);
}

} // namespace bas_Mixer
