// The device layer's front: owns the open devices by id and alias, runs commands (as data or as
// strings), formats replies, and delivers notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mci/Command.h"
#include "mci/Errors.h"
#include "mci/Types.h"

namespace mci {

class AudioBackend;
class Device;
class PeakSummary;
class TakeListener;
class VideoOutput;
struct DeviceContext;

struct Reply {
    int code = Ok;           // 0 on success, else an ErrorCode
    std::string text;        // reply text on success ("" for commands without one)
    std::string description; // describe() of the failure; empty on success
    bool ok() const { return code == Ok; }
};

struct Notification {
    DeviceId device = 0;
    std::string alias;        // the alias (or the name the device was opened under)
    int code = 0;             // NotifyCode
    std::uintptr_t target = 0; // what the notifying command named as its receiver
    std::string description;   // with NotifyFailure: what broke, in words for the user
};

class Engine {
public:
    // Uses the audio backend chosen by TALUVO_AUDIO when `audio` is null; when that names no backend,
    // every open fails with an error that lists the backends there are. The settings the drivers
    // need (TALUVO_CDROM, TALUVO_SOUNDFONT) are read here, once, and so is the test setting
    // TALUVO_TEST_RF64_FROM: a file size in bytes, below 4 GiB, past which a take already goes on as
    // RF64 (so that tests need not write 4 GiB).
    explicit Engine(std::unique_ptr<AudioBackend> audio = nullptr);
    ~Engine(); // closes every device
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Called from any thread (a device's worker, or the caller's thread right after a command with
    // "notify" that completes at once). The handler must not call back into the Engine directly;
    // post the notification to your own thread.
    //
    // What ends a command's notification: its own end (1 successful, or 8 failure with a
    // description); a newer command with notify, a new play or record, a seek, step or save
    // (2 superseded); stop or close (4 aborted). A pause ends a play's notification as aborted,
    // except on a waveaudio device, where it stays pending through pause and resume (a pause or
    // resume with notify supersedes it). A failure of a play or record that asked for no
    // notification still reaches the receiver its command named (when it named one).
    // Immediate commands (status, info, sysinfo, capability) with notify report successful at once.
    void setNotifyHandler(std::function<void(const Notification&)> handler);

    // Runs a command. `notifyTarget` is passed back in the Notification of a command with notify
    // (and of a failure, above). With `wait`, play and record return only when they have ended; a
    // resume returns at once. Any thread: commands to one device run one at a time, commands to
    // different devices at once, and status, info and capability answer at once even while another
    // command of the same device waits on the sound server.
    //
    // A play, status, info or capability naming a file that is not open opens it for the command
    // (its alias is its name): a play closes it when it ends, the others at once. Such a command
    // cannot ask for notify (ErrNotifyOnAutoOpen).
    Reply execute(const Command& command, std::uintptr_t notifyTarget = 0);

    // Parses and runs one command string.
    Reply sendString(std::string_view command, std::uintptr_t notifyTarget = 0);

    // The waveform summary of the device of this alias (Device::peaks); null when it has none or no
    // such device is open. Any thread.
    std::shared_ptr<const PeakSummary> peaks(std::string_view alias);

    // Where a video device of this alias draws; null to draw nowhere.
    Reply setVideoOutput(std::string_view alias, VideoOutput* output);

    // The sound input that recordings started from now on (and the level of an idle device) capture:
    // the audio backend's name for it (pulse: the source's name), or empty for the default input.
    // An input that has gone falls back to the default one when a recording starts. Any thread.
    void setRecordingInput(const std::string& name);

    // Who hears of the takes the devices make and end (Take.h); null for nobody. Any thread; devices
    // made before the call report to the new listener too. The listener must stay until it is
    // replaced or the Engine is gone.
    void setTakeListener(TakeListener* listener);

    // The program is ending without the user's word: every device gives up its take in progress,
    // finished and left for recovery (Device::keepTake). Devices stay open.
    void keepTakes();

    // Closes every open device (as "close all").
    void closeAll();

    // Makes the device of a type in place of the driver modules (drivers/Drivers.h, loaded on first
    // use); a null result means its driver is missing (ErrCannotLoadDriver). Tests put a scripted
    // device here; an empty factory goes back to the modules. Set it before opening devices.
    using DeviceFactory = std::function<std::unique_ptr<Device>(DeviceType, const DeviceContext&)>;
    void setDeviceFactory(DeviceFactory factory);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mci
