// The audio mixer: the operations the level sliders need, over PulseAudio. The speakers line is the
// default sink, the microphone line the default source; each has one volume control, 0 to 65535.
// Values are kept current through the server's change subscription, so reading one costs no round
// trip. All calls from one thread (the user-interface thread).
//
// Levels map linearly onto PulseAudio's volume scale: 0 is muted (PA_VOLUME_MUTED) and 65535 is
// 100 % (PA_VOLUME_NORM). PulseAudio's scale is cubic in loudness, the same scale the desktop's own
// volume controls show, so a slider half way down reads 50 % there too. A line's level is its
// loudest channel; volumes boosted above 100 % read as 65535. Writing a level scales the channels
// together, so the balance between them is kept.
//
// The microphone line stands for the input chosen with mixerSetMicrophoneInput, or for the server's
// default source when none is chosen or the chosen one is not there; the mixer also keeps the list
// of the server's inputs (mixerGetInputs).
//
// An open mixer outlives its server: when the server goes away, both lines vanish (their look-ups
// fail with MMSYSERR_NODRIVER), and the mixer keeps trying to reach the server again; when it
// answers, the lines come back by themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using MixerHandle = std::uintptr_t; // 0: none
using MMRESULT = std::uint32_t;     // 0: success

constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

constexpr std::uint32_t MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
constexpr std::uint32_t MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;
constexpr std::uint32_t MIXER_GETCONTROLDETAILSF_VALUE = 0;
constexpr std::uint32_t MIXER_SETCONTROLDETAILSF_VALUE = 0;
constexpr std::uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 1;

// mixerOpen with CALLBACK_FUNCTION: `callback` is a MixerCallback, called with MM_MIXM_LINE_CHANGE
// and the line's id each time a line appears or vanishes (the server went away or came back, a
// default device was added or removed). It runs on the mixer's own thread: it must return quickly
// and must not call the mixer functions; hand the news to your own thread. No call after
// mixerClose has returned.
constexpr std::uint32_t CALLBACK_FUNCTION = 0x00030000;
constexpr std::uint32_t MM_MIXM_LINE_CHANGE = 0x3D0;
// The same callback with MM_MIXM_CONTROL_CHANGE and the line's id: the line's level changed on the
// server (set by this program or by any other, such as the desktop's volume control).
constexpr std::uint32_t MM_MIXM_CONTROL_CHANGE = 0x3D1;
// The same callback, with lineId 0: the list of inputs (mixerGetInputs) or the server's default
// input has changed (an input plugged in or out, renamed, the server gone or back).
constexpr std::uint32_t MM_MIXM_INPUTS_CHANGE = 0x3D2;
using MixerCallback = void (*)(MixerHandle mixer, std::uint32_t message, std::uintptr_t instance,
                               std::uint32_t lineId);

// Result codes (the numbers the mixer functions have always used).
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;       // the sound server refused or went away
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2; // no mixer with that number
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6; // no sound server reachable
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;

// The control record the program keeps for each line (the fields it reads).
struct MixerControl {
    std::uint32_t cbStruct = 0;
    std::uint32_t dwControlID = 0;
    std::uint32_t dwControlType = 0;
    std::uint32_t fdwControl = 0;
    std::uint32_t cMultipleItems = 0;
    char szShortName[16] = {};
    char szName[64] = {};
    std::int32_t lMinimum = 0;
    std::int32_t lMaximum = 0;
    std::uint32_t dwReserved[11] = {};
};

// A line of the mixer. In: cbStruct, dwComponentType. Out: the rest.
struct MixerLine {
    std::uint32_t cbStruct = 0;
    std::uint32_t dwDestination = 0;
    std::uint32_t dwSource = 0;
    std::uint32_t dwLineID = 0;
    std::uint32_t fdwLine = 0;
    std::uintptr_t dwUser = 0;
    std::uint32_t dwComponentType = 0;
    std::uint32_t cChannels = 0;
    std::uint32_t cConnections = 0;
    std::uint32_t cControls = 0;
    char szShortName[16] = {};
    char szName[64] = {};
};

// A request for a line's controls. In: all fields; pamxctrl points at cControls records of
// cbmxctrl bytes each (at least sizeof(MixerControl)).
struct MixerLineControls {
    std::uint32_t cbStruct = 0;
    std::uint32_t dwLineID = 0;
    std::uint32_t dwControlType = 0;
    std::uint32_t cControls = 0;
    std::uint32_t cbmxctrl = 0;
    MixerControl* pamxctrl = nullptr;
};

// A value read or write. paDetails points at cChannels values of cbDetails (4) bytes each: one
// channel means all channels at once (read: the loudest channel; write: the loudest channel takes
// the value and the others keep their proportion to it).
struct MixerControlDetails {
    std::uint32_t cbStruct = 0;
    std::uint32_t dwControlID = 0;
    std::uint32_t cChannels = 0;
    std::uint32_t cMultipleItems = 0;
    std::uint32_t cbDetails = 0;
    void* paDetails = nullptr;
};

// Opens mixer `device` (only 0 exists): connects to the sound server (PULSE_SERVER or the user's
// default), reads both lines and subscribes to their changes. Never waits longer than about two
// seconds; with no server it fails at once with MMSYSERR_NODRIVER, as it does when the mixer's module
// cannot be loaded (MixerModule.h; the loader's reason goes to standard error). On success *mixer is
// non-zero.
// `flags` is 0 (no callback) or CALLBACK_FUNCTION (see above).
MMRESULT mixerOpen(MixerHandle* mixer, std::uint32_t device, std::uintptr_t callback, std::uintptr_t instance,
                   std::uint32_t flags);
// Finds the line of line->dwComponentType (flag MIXER_GETLINEINFOF_COMPONENTTYPE) and fills the
// record. MIXERR_INVALLINE when the server has no such default device, MMSYSERR_NODRIVER while the
// server is gone.
MMRESULT mixerGetLineInfo(MixerHandle mixer, MixerLine* line, std::uint32_t flags);
// Writes the description of the line's control of the requested type into controls->pamxctrl
// (flag MIXER_GETLINECONTROLSF_ONEBYTYPE, cControls 1). MIXERR_INVALCONTROL for other types.
MMRESULT mixerGetLineControls(MixerHandle mixer, MixerLineControls* controls, std::uint32_t flags);
// Reads the current value from the layer's copy of the server state: no round trip.
MMRESULT mixerGetControlDetails(MixerHandle mixer, MixerControlDetails* details, std::uint32_t flags);
// Sets the value and waits (at most about a second) until the server has taken it. Reads made
// afterwards return the new value at once.
MMRESULT mixerSetControlDetails(MixerHandle mixer, const MixerControlDetails* details, std::uint32_t flags);
// Disconnects and frees the handle. MMSYSERR_INVALHANDLE for an unknown handle (0 included).
MMRESULT mixerClose(MixerHandle mixer);

// One input of the sound server (a PulseAudio source).
struct MixerInput {
    std::string name;        // the server's name for it, the one recordings are told to use
    std::string description; // what a person reads (the name when the server gives none)
    bool monitor = false;    // the monitor of an output: what plays there
};

// The server's inputs as the mixer last heard of them (no round trip): inputs of their own first,
// then the monitors of outputs, each group in the order the server made them; and the name of the
// server's default input ("" when it has none). MMSYSERR_NODRIVER, with both emptied, while the
// server is gone.
MMRESULT mixerGetInputs(MixerHandle mixer, std::vector<MixerInput>* inputs, std::string* defaultInput);
// Makes the microphone line stand for the input `name` ("" for the server's default input) and
// waits (at most about a second) until its state has been read, so that reads made afterwards
// return that input's level. While no input of that name is there, the line stands for the default
// input; when one appears, the line follows it again.
MMRESULT mixerSetMicrophoneInput(MixerHandle mixer, const std::string& name);

// The scale between mixer levels (0 to 65535) and PulseAudio volumes (0 to PA_VOLUME_NORM). The two
// are inverse: a level written reads back unchanged.
std::uint32_t MixerLevelToPulseVolume(std::uint32_t level);  // levels above 65535 count as 65535
std::uint32_t PulseVolumeToMixerLevel(std::uint32_t volume); // volumes above 100 % read as 65535

} // namespace platform
