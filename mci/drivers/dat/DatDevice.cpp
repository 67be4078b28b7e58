#include "mci/drivers/Drivers.h"

namespace mci {

// Not built yet: the Engine answers ErrCannotLoadDriver for a null device.
std::unique_ptr<Device> makeDatDevice(const DeviceContext&) { return nullptr; }

} // namespace mci
