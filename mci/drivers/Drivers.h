// The device types the layer knows, in one table: the type word, the file extensions that choose
// the type, the driver's product name and the function that makes its devices. The parser's type
// words, the Engine's choice of a type from a file name, and the errors that name a driver all come
// from here.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "mci/Device.h"

namespace mci {

using DeviceMaker = std::unique_ptr<Device> (*)(const DeviceContext& context);

struct DriverEntry {
    DeviceType type;
    const char* name;                         // the type word, lower case: "waveaudio"
    std::span<const char* const> extensions;  // lower case, without the dot
    const char* product;                      // what "info ... product" answers
    DeviceMaker make;
};

// Every driver, in the order of DeviceType.
std::span<const DriverEntry> driverTable();
const DriverEntry& driverOf(DeviceType type);
// The driver a file name's extension chooses (case-insensitive); null when none does.
const DriverEntry* driverForFile(std::string_view path);

std::unique_ptr<Device> makeWaveAudioDevice(const DeviceContext& context);
std::unique_ptr<Device> makeSequencerDevice(const DeviceContext& context);
std::unique_ptr<Device> makeAviVideoDevice(const DeviceContext& context);
std::unique_ptr<Device> makeDatDevice(const DeviceContext& context);
std::unique_ptr<Device> makeCdAudioDevice(const DeviceContext& context);

// The maker of a type; null when its driver is missing.
std::unique_ptr<Device> makeDevice(DeviceType type, const DeviceContext& context);

} // namespace mci
