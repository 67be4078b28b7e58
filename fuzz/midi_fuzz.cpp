// libFuzzer target for the MIDI reader: any bytes must give a file or a clear error, and a file it
// accepts must hold together (events in time order, none after the end, a bounded length).
#include <cstddef>
#include <cstdint>
#include <span>

#include "mci/drivers/sequencer/MidiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mci::midi::MidiFile file;
    mci::Error e = mci::midi::MidiFile::parse(std::span<const std::uint8_t>(data, size), file);
    if (e) {
        if (e.code != mci::ErrInvalidFile || e.detail.empty()) __builtin_trap();
        return 0;
    }
    if (file.lengthMicros() < 0 || file.lengthMicros() > mci::midi::MaxLengthMicros) __builtin_trap();
    std::int64_t last = 0;
    for (const auto& ev : file.events()) {
        if (ev.micros < last || ev.micros > file.lengthMicros()) __builtin_trap();
        if (ev.status == 0xF0 && std::size_t(ev.sysexOffset) + ev.sysexLength > file.sysexData().size())
            __builtin_trap();
        if (ev.status < 0x80 || (ev.status > 0xEF && ev.status != 0xF0) || ((ev.data1 | ev.data2) & 0x80))
            __builtin_trap();
        last = ev.micros;
    }
    return 0;
}
