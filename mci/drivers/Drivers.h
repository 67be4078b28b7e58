// The device types the layer knows and the functions that make their devices. Each driver folder
// defines its make function.
#pragma once

#include <memory>

#include "mci/Device.h"

namespace mci {

std::unique_ptr<Device> makeWaveAudioDevice(const DeviceContext& context);
std::unique_ptr<Device> makeSequencerDevice(const DeviceContext& context);
std::unique_ptr<Device> makeAviVideoDevice(const DeviceContext& context);
std::unique_ptr<Device> makeDatDevice(const DeviceContext& context);
std::unique_ptr<Device> makeCdAudioDevice(const DeviceContext& context);

// The maker of a type.
std::unique_ptr<Device> makeDevice(DeviceType type, const DeviceContext& context);

} // namespace mci
