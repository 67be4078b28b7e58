// Where the program's own files are, found from the running executable (/proc/self/exe) and never
// from the current folder or the environment, which another user or a script could choose. Plain
// C++ (no Qt), so the media-device layer can use it as well.
#pragma once

#include <filesystem>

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

} // namespace platform
