/*
 * Maps device types and file extensions to driver entries, and turns a type into a device maker by
 * loading that type's shared module. driverForFile walks the table in order, so the first entry
 * whose extension list holds the file's extension wins. loadDriver keeps each accepted maker in a
 * slot indexed by the type, under one mutex, so a module is opened and checked once and later
 * calls reuse the stored pointer.
 */
#include "mci/drivers/Drivers.h"

#include <dlfcn.h>

#include <array>
#include <mutex>

#include "platform/ProgramFolders.h"

namespace mci {

namespace {

constexpr const char* waveExtensions[] = {"wav", "au", "flac", "ogg", "oga", "opus", "mp3"};
constexpr const char* sequencerExtensions[] = {"mid", "rmi"};
constexpr const char* videoExtensions[] = {"avi", "mp4", "m4v", "mkv", "mov", "webm", "mpg", "mpeg",
                                           "wmv", "flv", "ogv", "3gp", "ts",  "asf",  "vob"};
constexpr const char* datExtensions[] = {"dat"};

// Entries must follow DeviceType's order, since driverOf and loadDriver index this array and
// makers by the type's value; cdaudio has no extensions, so no file name chooses it.
const std::array<DriverEntry, 5> table{{
    {DeviceType::WaveAudio, "waveaudio", waveExtensions, "Taluvo wave audio", "taluvo-waveaudio.so"},
    {DeviceType::Sequencer, "sequencer", sequencerExtensions, "Taluvo MIDI sequencer", "taluvo-sequencer.so"},
    {DeviceType::AviVideo, "avivideo", videoExtensions, "Taluvo video", "taluvo-avivideo.so"},
    {DeviceType::Dat, "dat", datExtensions, "Taluvo digital audio tape", "taluvo-dat.so"},
    {DeviceType::CdAudio, "cdaudio", {}, "Taluvo CD audio", "taluvo-cdaudio.so"},
}};

// Loaded modules stay loaded for the process's life: devices and their threads run their code.
std::mutex loadMutex;
// One slot per table entry, null until that type's module has been accepted; a failed load leaves
// it null, so the next call tries again.
std::array<DeviceMaker, 5> makers{};

} // namespace

std::span<const DriverEntry> driverTable() {
    return table;
}

const DriverEntry& driverOf(DeviceType type) {
    return table[static_cast<std::size_t>(type)];
}

const DriverEntry* driverForFile(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    // A name with no dot, or whose only dot is its first character, has no extension: "clip.ogg"
    // gives "ogg", while ".ogg" gives null.
    if (dot == std::string_view::npos || dot == 0) return nullptr;
    const std::string_view ext = base.substr(dot + 1);
    for (const DriverEntry& d : table)
        for (const char* known : d.extensions)
            if (sameWord(ext, known)) return &d;
    return nullptr;
}

std::string driverFolder() {
    return platform::ModuleFolder().string();
}

Error loadDriver(DeviceType type, DeviceMaker& out) {
    const std::size_t index = static_cast<std::size_t>(type);
    std::lock_guard lock(loadMutex);
    // A stored maker is returned without touching the loader again.
    if (makers[index]) {
        out = makers[index];
        return Ok;
    }
    const DriverEntry& d = driverOf(type);
    std::string path, why;
    void* handle = nullptr;
    // Captures path by reference, so messages built after OpenProgramModule name the file it
    // tried.
    auto refuse = [&](const std::string& reason) {
        return Error{ErrCannotLoadDriver, "the " + std::string(d.name) + " driver " + path + ": " + reason};
    };
    auto entry = reinterpret_cast<DriverEntryPoint>(
        platform::OpenProgramModule(d.module, DriverEntryPointName, path, handle, why));
    if (!entry) return refuse(why);
    const DriverModule* module = entry();
    Error refused;
    if (!module)
        refused = refuse(std::string("its entry point ") + DriverEntryPointName + " returned nothing");
    else if (module->interfaceVersion != DriverInterfaceVersion)
        refused = refuse("it is made for interface version " + std::to_string(module->interfaceVersion) +
                         ", this program has version " + std::to_string(DriverInterfaceVersion));
    else if (!module->typeName || std::string_view(module->typeName) != d.name || !module->make)
        refused =
            refuse("it is the driver of " + std::string(module->typeName ? module->typeName : "nothing"));
    // A module refused after its entry point was found is closed again; an accepted one keeps its
    // handle open for the process's life.
    if (refused) {
        ::dlclose(handle);
        return refused;
    }
    makers[index] = module->make;
    out = module->make;
    return Ok;
}

std::unique_ptr<Device> makeDevice(DeviceType type, const DeviceContext& context, Error& error) {
    DeviceMaker make = nullptr;
    // On a load failure, error carries the reason and no device is made.
    if ((error = loadDriver(type, make))) return nullptr;
    return make(context);
}

} // namespace mci
