/*
 * Locates the program's own folders from the /proc/self/exe link and loads driver modules from
 * them. ExecutableDirectory feeds PrivateLibraryFolderFor, ModuleFolder appends drivers to that
 * result, and OpenProgramModule loads one file there and resolves one symbol from it.
 */
#include "platform/ProgramFolders.h"

#include <dlfcn.h>

#include <system_error>

#ifndef TALUVO_PRIVATE_LIBDIR_FROM_BINDIR
#error "the build names the private library folder relative to the bin folder"
#endif

namespace platform {

std::filesystem::path ExecutableDirectory() {
    std::error_code error;
    // The link is read rather than resolved, and its error goes into the error code instead of
    // throwing.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe.parent_path();
}

std::filesystem::path PrivateLibraryFolderFor(const std::filesystem::path& executableDirectory) {
    if (executableDirectory.empty()) return {};
    const std::filesystem::path installed =
        (executableDirectory / TALUVO_PRIVATE_LIBDIR_FROM_BINDIR).lexically_normal();
    std::error_code error;
    // An error from the folder check counts as no folder, so the build tree falls back to the
    // executable's own folder.
    if (std::filesystem::is_directory(installed, error)) return installed;
    return executableDirectory;
}

std::filesystem::path PrivateLibraryFolder() {
    return PrivateLibraryFolderFor(ExecutableDirectory());
}

std::filesystem::path ModuleFolder() {
    return PrivateLibraryFolder() / "drivers";
}

void* OpenProgramModule(const char* file, const char* entryPoint, std::string& path, void*& handle,
                        std::string& why) {
    path = (ModuleFolder() / file).string();
    // RTLD_NOW resolves every symbol while loading, so a module with unresolved references fails
    // here and not at its first call.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* said = ::dlerror();
        why = said ? said : "it cannot be loaded";
        return nullptr;
    }
    void* entry = ::dlsym(handle, entryPoint);
    if (!entry) {
        why = std::string("it has no entry point ") + entryPoint;
        ::dlclose(handle);
        // Closing and nulling the handle here means a null result never comes with a live handle.
        handle = nullptr;
    }
    return entry;
}

} // namespace platform
