#include "platform/ProgramFolders.h"

#include <system_error>

#ifndef TALUVO_PRIVATE_LIBDIR_FROM_BINDIR
#error "the build names the private library folder relative to the bin folder"
#endif

namespace platform {

std::filesystem::path ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe.parent_path();
}

std::filesystem::path PrivateLibraryFolderFor(const std::filesystem::path& executableDirectory) {
    if (executableDirectory.empty()) return {};
    const std::filesystem::path installed =
        (executableDirectory / TALUVO_PRIVATE_LIBDIR_FROM_BINDIR).lexically_normal();
    std::error_code error;
    if (std::filesystem::is_directory(installed, error)) return installed;
    return executableDirectory;
}

std::filesystem::path PrivateLibraryFolder() {
    return PrivateLibraryFolderFor(ExecutableDirectory());
}

} // namespace platform
