// The control library's self-registration: records the device types the control drives in the
// machine settings store, where the registration guard's flag lives too.
#include <QString>
#include <cstdint>

#include "platform/Registry.h"

namespace {
constexpr std::uint32_t SELFREG_E_CLASS = 0x80040201u;

const char* const DeviceTypes[][2] = {
    {"AVIVideo", "avivideo"}, {"CDAudio", "cdaudio"}, {"DAT", "dat"}, {"Sequencer", "sequencer"},
    {"WaveAudio", "waveaudio"},
};
} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
    using namespace platform;
    HKEY key = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Classes\\MCI.MMControl.1\\DeviceTypes"),
                       KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key) != ERROR_SUCCESS)
        return std::int32_t(SELFREG_E_CLASS);
    bool ok = true;
    for (const auto& entry : DeviceTypes) {
        const QByteArray value = QByteArray(entry[1]) + '\0';
        ok = RegSetValueEx(key, QString::fromLatin1(entry[0]), REG_SZ,
                           reinterpret_cast<const unsigned char*>(value.constData()),
                           std::uint32_t(value.size())) == ERROR_SUCCESS &&
             ok;
    }
    RegCloseKey(key);
    return ok ? 0 : std::int32_t(SELFREG_E_CLASS);
}
