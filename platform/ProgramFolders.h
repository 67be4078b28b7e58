// Where the program's own files are, found from the running executable (/proc/self/exe) and never
// from the current folder or the environment, which another user or a script could choose. Plain
// C++ (no Qt), so the media-device layer can use it as well.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The folder of the running executable; empty when /proc/self/exe cannot be read.
std::filesystem::path ExecutableDirectory();

// The program's private library folder: the control library, and the driver modules below it in
// drivers/. Installed, it is the folder the build names relative to the bin folder
// (TALUVO_PRIVATE_LIBDIR_FROM_BINDIR); in the build tree, where that folder does not exist, it is the
// executable's own folder.
std::filesystem::path PrivateLibraryFolder();

// The same, for an executable in `executableDirectory` (the rule above, for tests).
std::filesystem::path PrivateLibraryFolderFor(const std::filesystem::path& executableDirectory);

// The program's module folder: "drivers" in the private library folder. The driver modules, the
// PulseAudio backend of the media-device layer and the mixer's PulseAudio side live there, each
// loaded on first use so that a program pays only for what it uses.
std::filesystem::path ModuleFolder();

// Loads the module `file` from the module folder and returns its entry point `entryPoint`, with the
// handle (for dlclose) and the module's full path (for errors). Null, with `why` saying what the
// loader said, when the file is missing, not a module, or has no such entry point.
void* OpenProgramModule(const char* file, const char* entryPoint, std::string& path, void*& handle,
                        std::string& why);

} // namespace platform
