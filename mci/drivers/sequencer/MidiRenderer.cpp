#include "mci/drivers/sequencer/MidiRenderer.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace mci::midi {

namespace {

// FluidSynth's default gain (0.2) is far quieter than other sound on the desktop; this brings a
// typical General MIDI piece to a normal listening level without clipping full arrangements.
constexpr double Gain = 0.6;


// FluidSynth prints warnings (missing presets, unknown sysex) to stderr; failures it reports are
// turned into our own errors instead.
void quietFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

} // namespace

std::int64_t msToSample(std::int64_t ms) {
    return ms * RenderRate / 1000;
}
std::int64_t sampleToMs(std::int64_t sample) {
    return sample * 1000 / RenderRate;
}
std::int64_t microsToSample(std::int64_t micros) {
    return micros * RenderRate / 1'000'000;
}

void MidiRenderer::SettingsDeleter::operator()(fluid_settings_t* s) const {
    delete_fluid_settings(s);
}
void MidiRenderer::SynthDeleter::operator()(fluid_synth_t* s) const {
    delete_fluid_synth(s);
}

MidiRenderer::~MidiRenderer() {
    synth_.reset(); // the synthesizer goes before the settings it was made with
    settings_.reset();
}

Error MidiRenderer::create(const MidiFile& file, const std::string& soundFont,
                           std::unique_ptr<MidiRenderer>& out) {
    quietFluidLog();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(soundFont, ec))
        return {ErrSeqNoMidiPresent,
                "the sound font " + soundFont + " was not found (TALUVO_SOUNDFONT names another .sf2 file)"};
    if (!fluid_is_soundfont(soundFont.c_str()))
        return {ErrSeqNoMidiPresent, "the sound font " + soundFont + " is not a SoundFont 2 file"};
    auto r = std::make_unique<MidiRenderer>(file);
    r->settings_.reset(new_fluid_settings());
    if (!r->settings_) return {ErrOutOfMemory, "cannot make the synthesizer's settings"};
    fluid_settings_t* s = r->settings_.get();
    fluid_settings_setnum(s, "synth.sample-rate", RenderRate);
    fluid_settings_setnum(s, "synth.gain", Gain);
    fluid_settings_setint(s, "synth.cpu-cores", 1);
    // Samples are read from the sound font when a channel first selects their instrument, not all
    // at the open: a full General MIDI font is 150 MB, of which a piece uses a few instruments.
    // Those the piece chooses are read at the open and stay loaded (loadInstruments).
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    // Only one thread at a time drives the synthesizer (the device's worker, or its owner while no
    // worker runs), so FluidSynth's own locking is not needed.
    fluid_settings_setint(s, "synth.threadsafe-api", 0);
    r->synth_.reset(new_fluid_synth(s));
    if (!r->synth_) return {ErrSeqNoMidiPresent, "cannot make the FluidSynth synthesizer"};
    if (fluid_synth_sfload(r->synth_.get(), soundFont.c_str(), 1) == FLUID_FAILED)
        return {ErrSeqNoMidiPresent,
                "the sound font " + soundFont + " cannot be loaded (not a SoundFont 2 file?)"};
    r->loadInstruments();
    out = std::move(r);
    return {};
}

void MidiRenderer::send(const Event& ev) {
    fluid_synth_t* s = synth_.get();
    int ch = ev.status & 0x0F;
    switch (ev.status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(s, ch, ev.data1);
        break;
    case 0x90:
        if (ev.data2 == 0)
            fluid_synth_noteoff(s, ch, ev.data1);
        else
            fluid_synth_noteon(s, ch, ev.data1, ev.data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(s, ch, ev.data1, ev.data2);
        break;
    case 0xB0:
        fluid_synth_cc(s, ch, ev.data1, ev.data2);
        break;
    case 0xC0:
        fluid_synth_program_change(s, ch, ev.data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(s, ch, ev.data1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(s, ch, ev.data1 | (ev.data2 << 7));
        break;
    case 0xF0:
        if (ev.sysexLength > 0)
            fluid_synth_sysex(s, reinterpret_cast<const char*>(file_.sysexData().data() + ev.sysexOffset),
                              int(ev.sysexLength), nullptr, nullptr, nullptr, 0);
        break;
    default:
        break;
    }
}

void MidiRenderer::loadInstruments() {
    // The channels' first instruments, which starting to play returns to; then the messages that
    // choose instruments, the whole piece through, keeping each instrument chosen. A bank select
    // takes effect at the next program change; a system exclusive message (a reset, a drum channel)
    // may choose instruments on any channel.
    keepLoaded();
    for (const Event& ev : file_.events()) {
        const int kind = ev.status & 0xF0;
        if (kind == 0xB0 && (ev.data1 == 0 || ev.data1 == 32)) {
            send(ev);
        } else if (kind == 0xC0) {
            send(ev);
            keepLoaded(ev.status & 0x0F);
        } else if (kind == 0xF0 && ev.sysexLength > 0) {
            send(ev);
            keepLoaded();
        }
    }
    fluid_synth_system_reset(synth_.get());
}

void MidiRenderer::keepLoaded(int channel) {
    fluid_synth_t* s = synth_.get();
    const int from = channel < 0 ? 0 : channel;
    const int to = channel < 0 ? fluid_synth_count_midi_channels(s) : channel + 1;
    for (int ch = from; ch < to; ++ch) {
        // The instrument the channel got, which is another than the one asked for when the sound
        // font lacks that bank.
        fluid_preset_t* preset = fluid_synth_get_channel_preset(s, ch);
        if (preset)
            fluid_synth_pin_preset(s, fluid_sfont_get_id(fluid_preset_get_sfont(preset)),
                                   fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
    }
}

void MidiRenderer::start(std::int64_t sample) {
    fluid_synth_t* s = synth_.get();
    fluid_synth_all_sounds_off(s, -1);
    fluid_synth_system_reset(s);
    // The reverb and chorus still ring with what played before; run them out (it costs about a
    // millisecond) so that the sound heard at the new place is only what belongs there.
    std::array<float, 2 * 4096> discard;
    for (int i = 0; i < 16; ++i) {
        fluid_synth_write_float(s, 4096, discard.data(), 0, 2, discard.data(), 1, 2);
        float peak = 0;
        for (float v : discard)
            peak = std::max(peak, std::abs(v));
        if (peak < 1e-5f) break;
    }

    // Replay, in their order, the messages that set up the channels; note which notes are held.
    std::array<std::array<std::uint8_t, 128>, 16> held{};
    const auto& events = file_.events();
    std::size_t i = 0;
    for (; i < events.size() && microsToSample(events[i].micros) < sample; ++i) {
        const Event& ev = events[i];
        int ch = ev.status & 0x0F;
        switch (ev.status & 0xF0) {
        case 0x80:
            held[ch][ev.data1] = 0;
            break;
        case 0x90:
            held[ch][ev.data1] = ev.data2;
            break;
        case 0xA0:
            break; // pressure on a note that is re-struck below would be stale
        case 0xB0:
            if (ev.data1 == 120 || ev.data1 == 123) held[ch].fill(0); // all sound / all notes off
            send(ev);
            break;
        default:
            send(ev);
            break;
        }
    }
    for (int ch = 0; ch < 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (held[ch][key]) fluid_synth_noteon(s, ch, key, held[ch][key]);
    next_ = i;
    sample_ = sample;
}

void MidiRenderer::render(float* out, long frames) {
    const auto& events = file_.events();
    long done = 0;
    while (done < frames) {
        while (next_ < events.size() && microsToSample(events[next_].micros) <= sample_)
            send(events[next_++]);
        long chunk = frames - done;
        if (next_ < events.size())
            chunk = long(std::min<std::int64_t>(chunk, microsToSample(events[next_].micros) - sample_));
        float* at = out + 2 * done;
        fluid_synth_write_float(synth_.get(), int(chunk), at, 0, 2, at, 1, 2);
        done += chunk;
        sample_ += chunk;
    }
}

void MidiRenderer::silence() {
    fluid_synth_all_sounds_off(synth_.get(), -1);
}

} // namespace mci::midi
