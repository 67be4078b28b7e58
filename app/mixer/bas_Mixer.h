// The mixer module: finding a line's volume control and reading or writing its value, the mapping
// between mixer levels and slider positions, and the sliders' set-up, refresh and change handling
// that the recorder window's members call.
#pragma once

#include <cstdint>

#include "platform/Mixer.h"

class QScrollBar;

namespace bas_Mixer {

// Finds the line of `componentType`, copies its control of `controlType` into `control` and reads
// its value into `value`. True when all three were found; on a failed step the outputs that step
// would have written keep their values.
bool GetMixerControl(platform::MixerHandle mixer, std::uint32_t componentType, std::uint32_t controlType,
                     platform::MixerControl& control, std::int32_t& value);
// Writes `value` to the control (all channels). True when the mixer took it.
bool SetMixerControlValue(platform::MixerHandle mixer, const platform::MixerControl& control,
                          std::int32_t value);

// Slider position for a level, and level for a position (the thumb at the top stands for
// `lMaximum`, at the bottom for 0). Nearest integer, an exact half going to the even neighbour.
std::int32_t PositionFromLevel(std::int32_t level, std::int32_t sliderMax, std::int32_t lMaximum);
std::int32_t LevelFromPosition(std::int32_t position, std::int32_t sliderMax, std::int32_t lMaximum);

// Opens mixer 0 into `mixer` and stores the result in LastMciResult; on failure shows the
// information box "Couldn't open the mixer control." and returns false with `mixer` 0. With
// `lineChanged`, the mixer calls it (on its own thread, with `instance`) when a line appears or
// vanishes, as when the sound server goes away or comes back.
bool OpenMixer(platform::MixerHandle& mixer, platform::MixerCallback lineChanged = nullptr,
               std::uintptr_t instance = 0);
// Closes the mixer; the result goes to LastMciResult.
void CloseMixer(platform::MixerHandle mixer);

// Looks the line up (LastMixerResult) and, when found, sets the slider's maximum, minimum and
// position from the control in that order. A control whose range does not fit the slider (maximum
// 0 or below, or a half-maximum or minimum outside 16 bits) leaves the slider as it was.
void SetUpSlider(platform::MixerHandle mixer, std::uint32_t componentType, platform::MixerControl& control,
                 std::int32_t& level, QScrollBar* slider);
// Re-reads the level (LastMixerResult) and, when found, enables the slider and moves it to its
// position, unless the user holds its thumb. While the sound server is gone the slider is disabled.
void RefreshSlider(platform::MixerHandle mixer, std::uint32_t componentType, platform::MixerControl& control,
                   std::int32_t& level, QScrollBar* slider);
// The steps after a successful look-up, for a control already read: SetSliderFromControl sets the
// maximum, minimum and position; MoveSliderToLevel only the position. Both leave a slider alone
// when the control's range does not fit it; true when they set it. Neither raises the slider's
// change handling: showing a level never writes one.
bool SetSliderFromControl(const platform::MixerControl& control, std::int32_t level, QScrollBar* slider);
bool MoveSliderToLevel(const platform::MixerControl& control, std::int32_t level, QScrollBar* slider);
// The user has moved the slider: derives the level from its position and writes it (the line's
// channels keep their balance); failures are silent.
void SliderChanged(platform::MixerHandle mixer, const platform::MixerControl& control, std::int32_t& level,
                   const QScrollBar* slider);

} // namespace bas_Mixer
