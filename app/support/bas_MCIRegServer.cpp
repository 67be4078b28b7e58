/*
 * Registers the multimedia control by loading its shared library and calling its DllRegisterServer
 * entry. Success is then recorded in the machine settings store, so later starts skip the work.
 * The stored Installed flag and the administrator check come first. Loading, symbol look-up and
 * the two self-registration error codes each end in a critical message box.
 */
#include "app/support/bas_MCIRegServer.h"

#include <QFile>
#include <dlfcn.h>

#include "app/core/basRecorder.h"
#include "app/support/MsgBox.h"
#include "app/support/bas_CommonReg.h"
#include "app/support/bas_MCIRegServerInternal.h"
#include "app/support/bas_RegistryKey.h"

namespace {

const QString ControlName = QStringLiteral("MCI32.OCX");
constexpr std::uint32_t SELFREG_E_TYPELIB = 0x80040200u;
constexpr std::uint32_t SELFREG_E_CLASS = 0x80040201u;

QString cannotRegister() {
    return QStringLiteral("Cannot register server component \"") + ControlName + QStringLiteral("\"") + QChar(13) +
           QChar(13);
}

// Closes the loaded library when it goes out of scope, so every return below releases it,
// including after the entry has run.
struct Library {
    void* handle = nullptr;
    ~Library() {
        if (handle) dlclose(handle);
    }
};

} // namespace

const char* const MciControlLibrary = "libmci32.so";

bool RegisterMciControlFrom(const char* library, bool silent) {
    if (IsComponentInstalled(basRecorder::AppTitle, ControlName)) return true;
    if (!RequireAdministrator(ControlName)) return false;

    Library lib;
    lib.handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        const char* why = dlerror();
        MsgBox(cannotRegister() + QString::fromLocal8Bit(why ? why : "the library cannot be loaded."), vbCritical);
        return false;
    }
    // Clears any earlier error text, so the dlerror call after dlsym reports only the look-up.
    dlerror();
    using Entry = std::int32_t (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(lib.handle, "DllRegisterServer"));
    if (!entry) {
        const char* why = dlerror();
        MsgBox(cannotRegister() + QString::fromLocal8Bit(why ? why : "the entry point DllRegisterServer is missing."),
               vbCritical);
        return false;
    }
    // The entry's signed result is compared as unsigned to match the self-registration codes
    // above.
    const auto result = std::uint32_t(entry());
    if (result == 0) {
        // A failed write is logged; the next start then tries again.
        SaveMachineSetting(basRecorder::AppTitle, QStringLiteral("Installed"), ControlName, QStringLiteral("1"));
    } else if (result == SELFREG_E_TYPELIB) {
        MsgBox(cannotRegister() + QStringLiteral("The server was unable to complete the registration of all the type "
                                                 "libraries used by its classes."),
               vbCritical);
        return false;
    } else if (result == SELFREG_E_CLASS) {
        MsgBox(cannotRegister() +
                   QStringLiteral("The server was unable to complete the registration of all the object classes."),
               vbCritical);
        return false;
    }
    // Silent calls skip only this confirmation; the failures above are shown either way.
    if (!silent) MsgBox(ControlName + QStringLiteral("  registered in your system."), vbInformation);
    return true;
}

bool RegisterMciControl(bool silent) { return RegisterMciControlFrom(MciControlLibrary, silent); }
