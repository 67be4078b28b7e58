// The device types the layer knows, in one table: the type word, the file extensions that choose
// the type, the driver's product name and the file of the module that holds the driver. The
// parser's type words, the Engine's choice of a type from a file name, and the errors that name a
// driver all come from here.
//
// Each driver is a loadable module (a shared object in the program's own module folder) with one C
// entry point, DriverEntryPointName, that returns its DriverModule. A module is loaded the first time
// a device of its type is made, so the program and the shell pay only for the drivers they use.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "mci/Device.h"

namespace mci {

using DeviceMaker = std::unique_ptr<Device> (*)(const DeviceContext& context);

struct DriverEntry {
    DeviceType type;
    const char* name;                        // the type word, lower case: "waveaudio"
    std::span<const char* const> extensions; // lower case, without the dot
    const char* product;                     // what "info ... product" answers
    const char* module;                      // the module's file name in the module folder
};

// Every driver, in the order of DeviceType.
std::span<const DriverEntry> driverTable();
const DriverEntry& driverOf(DeviceType type);
// The driver a file name's extension chooses (case-insensitive); null when none does.
const DriverEntry* driverForFile(std::string_view path);

// What a module's entry point returns. The engine refuses a module whose version is not this
// layer's or that names another type than its file.
constexpr int DriverInterfaceVersion = 1;
struct DriverModule {
    int interfaceVersion;
    const char* typeName;
    DeviceMaker make;
};
using DriverEntryPoint = const DriverModule* (*)();
constexpr const char* DriverEntryPointName = "taluvo_driver";

// The program's module folder: "drivers" in the program's private library folder
// (platform/ProgramFolders.h: beside the executable in the build tree, the installed private library
// folder otherwise), found from the executable's own location, never from the current folder or the
// environment.
std::string driverFolder();

// The maker of a type's devices, loading its module on first use. Thread-safe. ErrCannotLoadDriver
// naming the module file and the loader's reason when the module is missing, not a module, or of
// another version; the other types are not affected.
Error loadDriver(DeviceType type, DeviceMaker& out);

// A device of the type, through loadDriver(); null (with `error` set) when its driver cannot load.
std::unique_ptr<Device> makeDevice(DeviceType type, const DeviceContext& context, Error& error);

// The drivers' own makers, for their modules and for tests that link a driver in.
std::unique_ptr<Device> makeWaveAudioDevice(const DeviceContext& context);
std::unique_ptr<Device> makeSequencerDevice(const DeviceContext& context);
std::unique_ptr<Device> makeAviVideoDevice(const DeviceContext& context);
std::unique_ptr<Device> makeDatDevice(const DeviceContext& context);
std::unique_ptr<Device> makeCdAudioDevice(const DeviceContext& context);

} // namespace mci
