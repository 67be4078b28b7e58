#include "mci/drivers/Drivers.h"

namespace mci {

std::unique_ptr<Device> makeDevice(DeviceType type, const DeviceContext& context) {
    switch (type) {
    case DeviceType::WaveAudio: return makeWaveAudioDevice(context);
    case DeviceType::Sequencer: return makeSequencerDevice(context);
    case DeviceType::AviVideo: return makeAviVideoDevice(context);
    case DeviceType::Dat: return makeDatDevice(context);
    case DeviceType::CdAudio: return makeCdAudioDevice(context);
    }
    return nullptr;
}

} // namespace mci
