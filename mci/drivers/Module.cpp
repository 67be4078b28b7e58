// The entry point of a driver module. Compiled once into each module, with the driver it holds
// named by TALUVO_DRIVER_NAME (its type word) and TALUVO_DRIVER_MAKER (its make function).
#include "mci/drivers/Drivers.h"

extern "C" __attribute__((visibility("default"))) const mci::DriverModule* taluvo_driver() {
    static const mci::DriverModule module{mci::DriverInterfaceVersion, TALUVO_DRIVER_NAME,
                                          &mci::TALUVO_DRIVER_MAKER};
    return &module;
}
