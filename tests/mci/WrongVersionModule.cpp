// A driver module made for another version of the layer's driver interface.
#include "mci/drivers/Drivers.h"

extern "C" __attribute__((visibility("default"))) const mci::DriverModule* taluvo_driver() {
    static const mci::DriverModule module{999, "sequencer", nullptr};
    return &module;
}
