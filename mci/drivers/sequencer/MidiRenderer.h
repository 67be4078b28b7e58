// Turns a parsed MIDI file into sound: a FluidSynth synthesizer with the General MIDI sound font,
// driven by our own scheduling of the file's events at sample precision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mci/Errors.h"
#include "mci/drivers/sequencer/MidiFile.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace mci::midi {

constexpr int RenderRate = 44100; // output: interleaved stereo float at this rate

// The system's General MIDI sound font, used when no other is set (TALUVO_SOUNDFONT).
constexpr const char* DefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

std::int64_t msToSample(std::int64_t ms);
std::int64_t sampleToMs(std::int64_t sample);
std::int64_t microsToSample(std::int64_t micros);

class MidiRenderer {
  public:
    // Makes the synthesizer and loads the sound font. ErrSeqNoMidiPresent with a detail naming the
    // path when the sound font is missing or cannot be loaded. `file` must outlive the renderer.
    static Error create(const MidiFile& file, const std::string& soundFont,
                        std::unique_ptr<MidiRenderer>& out);
    ~MidiRenderer();
    MidiRenderer(const MidiRenderer&) = delete;
    MidiRenderer& operator=(const MidiRenderer&) = delete;

    // Prepares to render from `sample`: silences the synthesizer, resets it, and replays the
    // programs, controllers and system exclusive messages sent before that time, then sounds the
    // notes that are held there, so playing from any point sounds as if played from the start.
    void start(std::int64_t sample);
    // Renders `frames` frames (stereo float) into `out`, sending each event as its time comes.
    void render(float* out, long frames);
    // Silences every note at once (used when playing stops).
    void silence();
    std::int64_t sample() const { return sample_; }

    // Use create(); a renderer made directly has no synthesizer.
    explicit MidiRenderer(const MidiFile& file) : file_(file) {}

  private:
    void send(const Event& ev);
    // Reads, at the open, the samples of every instrument the piece chooses, so that none is read
    // from the disk while it plays.
    void loadInstruments();
    // Keeps the samples of the instrument a channel (or, with -1, every channel) has selected in
    // memory for the life of the renderer.
    void keepLoaded(int channel = -1);

    // Destroyed in this order: the synthesizer before its settings.
    struct SettingsDeleter {
        void operator()(_fluid_hashtable_t* s) const;
    };
    struct SynthDeleter {
        void operator()(_fluid_synth_t* s) const;
    };
    const MidiFile& file_;
    std::unique_ptr<_fluid_hashtable_t, SettingsDeleter> settings_;
    std::unique_ptr<_fluid_synth_t, SynthDeleter> synth_;
    std::int64_t sample_ = 0;
    std::size_t next_ = 0; // index of the next event to send
};

} // namespace mci::midi
