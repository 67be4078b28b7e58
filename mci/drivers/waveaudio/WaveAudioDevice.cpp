#include "mci/drivers/Drivers.h"

namespace mci {

// Not built yet: the Engine answers ErrCannotLoadDriver for a null device.
std::unique_ptr<Device> makeWaveAudioDevice(const DeviceContext&) { return nullptr; }

} // namespace mci
