#include "mci/Engine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mci/Device.h"
#include "mci/Parser.h"
#include "mci/TimeFormat.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"

namespace mci {

namespace {

std::string quoted(std::string_view s) {
    constexpr std::size_t maxShown = 200;
    std::string out = "'" + std::string(s.substr(0, maxShown));
    if (s.size() > maxShown) out += "...";
    return out + "'";
}

Reply failure(const Error& error) {
    return {error.code, {}, describe(error)};
}

std::string settingFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : std::string();
}

// Passes the devices' take reports to the listener of the moment, which can change while devices
// are open.
class TakeRelay : public TakeListener {
  public:
    void set(TakeListener* listener) {
        std::lock_guard lock(mutex_);
        listener_ = listener;
    }
    void takeBegun(const std::string& file, const std::string& target) override {
        std::lock_guard lock(mutex_);
        if (listener_) listener_->takeBegun(file, target);
    }
    void takeEnded(const std::string& file, End how) override {
        std::lock_guard lock(mutex_);
        if (listener_) listener_->takeEnded(file, how);
    }

  private:
    std::mutex mutex_;
    TakeListener* listener_ = nullptr;
};

// The part of a device's state that its worker's end report touches. Shared with the report handler
// so that a report racing a close still finds it alive; guarded by its own mutex, which is never
// held while calling into a device or the notify handler.
struct NotifyState {
    std::mutex mutex;
    std::condition_variable ended;
    std::uint64_t serial = 0;              // of the play or record started last
    std::optional<std::uintptr_t> pending; // receiver of the notify of that play or record
    std::uintptr_t owner = 0;              // receiver of its failure report when it asked for no notify
    bool running = false;                  // it is under way (what "wait" waits for)
    // The last end report that came in, kept for a start that fails and gives the play back.
    std::uint64_t reportedSerial = 0;
    int reportedCode = 0;
    std::string reportedWhy;
};

// The element as an absolute path ("take.wav" opened in /home/a is /home/a/take.wav, "." and ".."
// resolved by name); unchanged when the working folder cannot be read.
std::string fullPathOf(const std::string& element) {
    if (element.empty() || element.front() == '/') return element;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return element;
    std::vector<std::string> parts;
    const std::string whole = std::string(cwd) + "/" + element;
    for (std::size_t at = 0; at <= whole.size();) {
        std::size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        const std::string part = whole.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string full;
    for (const std::string& part : parts)
        full += "/" + part;
    return full.empty() ? "/" : full;
}

struct Entry {
    DeviceId id = 0;
    std::string name; // as opened: the alias, the element or the type word
    std::string element;
    std::string fullPath; // of the element, from the folder the open was given in
    DeviceType type = DeviceType::WaveAudio;
    bool shareable = false;
    bool autoOpened = false; // opened by a command naming a file; closed when its play ends
    // The device's current format, to read and write positions. Atomic: status reads it while a
    // command of the same device may set it.
    std::atomic<TimeFormat> format{TimeFormat::Milliseconds};
    std::unique_ptr<Device> device;
    std::shared_ptr<NotifyState> state = std::make_shared<NotifyState>();

    std::mutex command;     // one command at a time; close takes it too
    std::shared_mutex life; // status and capability share it; close takes it alone
    bool closed = false;    // set by close under both locks
};

using EntryPtr = std::shared_ptr<Entry>;
using Notes = std::vector<Notification>;

Notification note(const Entry& e, int code, std::uintptr_t target, std::string why = {}) {
    return {e.id, e.name, code, target, std::move(why)};
}

// Ends the pending notify of a device with `code`, if there is one.
void endPending(const Entry& e, int code, Notes& notes) {
    std::optional<std::uintptr_t> target;
    {
        std::lock_guard lock(e.state->mutex);
        target = std::exchange(e.state->pending, std::nullopt);
    }
    if (target) notes.push_back(note(e, code, *target));
}

// Lets go of whoever waits for the play or record under way.
void endRunning(const Entry& e) {
    {
        std::lock_guard lock(e.state->mutex);
        e.state->running = false;
    }
    e.state->ended.notify_all();
}

bool isRunning(Device& d) {
    StatusValue mode;
    if (d.status(StatusItem::Mode, std::nullopt, mode)) return false;
    return mode.text == modeName(Mode::Playing) || mode.text == modeName(Mode::Recording);
}

Error readPosition(const Entry& e, const std::optional<std::int64_t>& number, const std::string& text,
                   std::optional<std::int64_t>& out) {
    if (number) {
        if (*number < 0) return {ErrOutOfRange, std::to_string(*number)};
        out = number;
        return {};
    }
    if (text.empty()) return {};
    std::int64_t value = 0;
    if (!parsePosition(e.format, text, value))
        return {ErrBadInteger, quoted(text) + " is not a position in " + timeFormatName(e.format)};
    out = value;
    return {};
}

std::string formatStatus(const Entry& e, const StatusValue& v) {
    switch (v.kind) {
    case StatusValue::Kind::Integer:
        return std::to_string(v.value);
    case StatusValue::Kind::Position:
        return formatPosition(e.format, v.value);
    case StatusValue::Kind::Msf:
        return formatMsf(v.value);
    case StatusValue::Kind::Boolean:
        return v.value ? "true" : "false";
    case StatusValue::Kind::Text:
        return v.text;
    }
    return {};
}

std::string capabilityAnswer(const Device& d, CapabilityItem item) {
    const Capabilities caps = d.capabilities();
    bool answer = false;
    switch (item) {
    case CapabilityItem::DeviceType:
        return deviceTypeName(d.type());
    case CapabilityItem::CanPlay:
        answer = caps.canPlay;
        break;
    case CapabilityItem::CanRecord:
        answer = caps.canRecord;
        break;
    case CapabilityItem::CanSave:
        answer = caps.canSave;
        break;
    case CapabilityItem::CanEject:
        answer = caps.canEject;
        break;
    case CapabilityItem::HasVideo:
        answer = caps.hasVideo;
        break;
    case CapabilityItem::HasAudio:
        answer = caps.hasAudio;
        break;
    case CapabilityItem::UsesFiles:
        answer = caps.usesFiles;
        break;
    }
    return answer ? "true" : "false";
}

bool isImmediate(Verb verb) {
    return verb == Verb::Status || verb == Verb::Capability || verb == Verb::Info;
}

} // namespace

struct Engine::Impl {
    std::unique_ptr<AudioBackend> audio; // first member: outlives every device
    Error audioError;                    // why there is no backend
    TakeRelay takes;                     // outlives every device too
    DeviceContext context;
    DeviceFactory factory;
    bool customFactory = false;

    // The device table. Held only to find, add or remove entries: never while calling a device.
    std::mutex mutex;
    std::unordered_map<std::string, EntryPtr> devices; // by lower-case name; opening ones included
    std::vector<EntryPtr> opening;                      // being opened: their names are taken
    std::vector<EntryPtr> graveyard;                    // auto-opened devices whose play ended
    DeviceId nextId = 1;

    std::mutex handlerMutex;
    std::function<void(const Notification&)> handler;

    // A play or record the caller waits for (command with "wait").
    struct Wait {
        std::shared_ptr<NotifyState> state;
        std::uint64_t serial = 0;
    };

    void deliver(const Notes& notes) {
        if (notes.empty()) return;
        std::function<void(const Notification&)> h;
        {
            std::lock_guard lock(handlerMutex);
            h = handler;
        }
        if (!h) return;
        for (const Notification& n : notes)
            h(n);
    }

    EntryPtr find(const std::string& name, Error& error) {
        if (name.empty()) {
            error = ErrMissingDeviceName;
            return nullptr;
        }
        if (sameWord(name, "all")) {
            error = ErrCannotUseAll;
            return nullptr;
        }
        std::lock_guard lock(mutex);
        auto it = devices.find(lowerCase(name));
        if (it == devices.end()) {
            error = {ErrInvalidDeviceId, quoted(name)};
            return nullptr;
        }
        return it->second;
    }

    // Takes `e` out of the table (if it is still there under `key`).
    void unlist(const std::string& key, const EntryPtr& e) {
        std::lock_guard lock(mutex);
        auto it = devices.find(key);
        if (it != devices.end() && it->second == e) devices.erase(it);
    }

    void closeEntry(Entry& e, Notes& notes) {
        std::lock_guard command(e.command);
        std::unique_lock life(e.life);
        if (e.closed) return;
        e.closed = true;
        endPending(e, NotifyAborted, notes);
        e.device->close();
        endRunning(e);
    }

    void buryAutoOpened() {
        std::vector<EntryPtr> dead;
        {
            std::lock_guard lock(mutex);
            dead.swap(graveyard);
        }
        Notes ignored;
        for (const EntryPtr& e : dead)
            closeEntry(*e, ignored);
    }

    void closeEverything(Notes& notes) {
        std::vector<EntryPtr> order;
        {
            std::lock_guard lock(mutex);
            for (auto& [key, e] : devices)
                order.push_back(e);
            devices.clear();
        }
        // In opening order, so notifications come out in a predictable order.
        std::sort(order.begin(), order.end(), [](const EntryPtr& a, const EntryPtr& b) { return a->id < b->id; });
        for (const EntryPtr& e : order)
            closeEntry(*e, notes);
    }

    void onEnd(const std::weak_ptr<Entry>& weak, std::uint64_t serial, int code, const std::string& why);

    Reply open(const Command& c, std::uintptr_t target, Notes& notes, EntryPtr* opened = nullptr);
    Reply run(const Command& c, std::uintptr_t target, Notes& notes, Wait& wait);
    Reply autoOpen(const Command& c, std::uintptr_t target, Notes& notes, Wait& wait);
    Reply runCommand(Entry& e, const Command& c, std::uintptr_t target, Notes& notes, Wait& wait);
    Reply runImmediate(Entry& e, const Command& c);
    Reply sysinfo(const Command& c);
};

// The end report of a device's play or record, on its worker thread. Takes only the notify state's
// mutex (and the table's, to retire an auto-opened device), so it cannot deadlock with a command that
// stops or closes that worker.
void Engine::Impl::onEnd(const std::weak_ptr<Entry>& weak, std::uint64_t serial, int code,
                         const std::string& why) {
    EntryPtr e = weak.lock();
    if (!e) return;
    NotifyState& state = *e->state;
    std::optional<std::uintptr_t> target;
    {
        std::lock_guard lock(state.mutex);
        state.reportedSerial = serial;
        state.reportedCode = code;
        state.reportedWhy = why;
        if (serial != state.serial) return; // a play that a newer start has replaced
        target = std::exchange(state.pending, std::nullopt);
        if (!target && code == NotifyFailure && state.owner) target = state.owner;
    }
    // Delivered before a waiting "play ... wait notify" is let go, so its caller sees the
    // notification before the command's return.
    if (target) deliver({note(*e, code, *target, code == NotifyFailure ? why : std::string())});
    // An auto-opened device leaves the list before a waiter is let go, so the waiter's next command
    // no longer finds it.
    if (e->autoOpened) {
        std::lock_guard lock(mutex);
        auto it = devices.find(lowerCase(e->name));
        if (it != devices.end() && it->second == e) {
            devices.erase(it);
            graveyard.push_back(e);
        }
    }
    {
        std::lock_guard lock(state.mutex);
        if (state.serial == serial) state.running = false;
    }
    state.ended.notify_all();
}

Reply Engine::Impl::open(const Command& c, std::uintptr_t target, Notes& notes, EntryPtr* opened) {
    if (c.device.empty() && !c.newMedia) return failure(ErrMissingDeviceName);
    if (sameWord(c.device, "all") || sameWord(c.alias, "all")) return failure(ErrCannotUseAll);
    if (c.device.find('\0') != std::string::npos)
        return failure({ErrFilenameRequired, "the name holds a NUL"});

    DeviceType type{};
    const bool typeWord = !c.newMedia && parseDeviceType(c.device, type);
    if (!c.type.empty()) {
        DeviceType given{};
        if (!parseDeviceType(c.type, given)) return failure({ErrInvalidDeviceName, quoted(c.type)});
        if (typeWord && given != type)
            return failure(
                {ErrFlagsNotCompatible, "device " + quoted(c.device) + " with type " + quoted(c.type)});
        type = given;
    } else if (!typeWord) {
        if (c.device.empty())
            return failure({ErrDeviceTypeRequired, "a new recording needs \"type waveaudio\""});
        const std::size_t slash = c.device.find_last_of('/');
        const std::string_view base = std::string_view(c.device).substr(slash == std::string::npos ? 0 : slash + 1);
        // A name without an extension is meant as a device, and names none the layer knows.
        if (base.find('.') == std::string_view::npos)
            return failure({ErrInvalidDeviceName, quoted(c.device) + " is not a device type nor a file name"});
        const DriverEntry* driver = driverForFile(c.device);
        if (!driver) return failure({ErrExtensionNotFound, quoted(c.device)});
        type = driver->type;
    }
    if (c.newMedia && type != DeviceType::WaveAudio)
        return failure({ErrUnsupportedFunction,
                        std::string("new recordings need waveaudio, not ") + deviceTypeName(type)});
    if (c.newMedia && c.shareable) return failure({ErrUnsupportedFunction, "a new recording cannot be shared"});

    const std::string& name = c.alias.empty() ? c.device : c.alias;
    if (name.empty()) return failure(ErrNewRequiresAlias);
    const std::string key = lowerCase(name);

    auto entry = std::make_shared<Entry>();
    {
        std::lock_guard lock(mutex);
        if (auto it = devices.find(key); it != devices.end()) {
            Entry& existing = *it->second;
            if (!(typeWord && c.alias.empty())) return failure({ErrDuplicateAlias, quoted(name)});
            if (!(c.shareable && existing.shareable && existing.type == type))
                return failure({ErrDeviceOpen, quoted(name)});
            // A shareable device opened again under its type word is the same device.
            if (c.notify) notes.push_back(note(existing, NotifySuccessful, target));
            return {};
        }
        for (const EntryPtr& o : opening)
            if (lowerCase(o->name) == key) return failure({ErrDuplicateAlias, quoted(name) + " is being opened"});
        if (!audio && !customFactory) return failure(audioError);
        entry->id = nextId++;
        entry->name = name;
        entry->type = type;
        entry->shareable = c.shareable;
        entry->element = typeWord ? std::string() : c.device;
        entry->fullPath = fullPathOf(entry->element);
        opening.push_back(entry);
    }
    // Opened outside the table's lock: opening a file or a drive may take a while, and commands to
    // other devices go on meanwhile.
    auto forget = [&] {
        std::lock_guard lock(mutex);
        std::erase(opening, entry);
    };
    Error loadError;
    if (customFactory)
        entry->device = factory(type, context);
    else
        entry->device = makeDevice(type, context, loadError);
    if (!entry->device) {
        forget();
        if (!loadError) loadError = {ErrCannotLoadDriver, std::string("the ") + deviceTypeName(type) + " driver is missing"};
        return failure(loadError);
    }
    entry->device->setFinishHandler(
        [this, weak = std::weak_ptr<Entry>(entry)](std::uint64_t serial, int code, const std::string& why) {
            onEnd(weak, serial, code, why);
        });

    OpenParams params;
    params.element = entry->element;
    params.shareable = c.shareable;
    params.newMedia = c.newMedia;
    if (Error e = entry->device->open(params)) {
        forget();
        return failure(e);
    }
    StatusValue format;
    if (!entry->device->status(StatusItem::TimeFormat, std::nullopt, format) &&
        format.kind == StatusValue::Kind::Text) {
        TimeFormat f{};
        if (parseTimeFormat(format.text, f)) entry->format = f;
    }
    {
        std::lock_guard lock(mutex);
        std::erase(opening, entry);
        devices.emplace(key, entry);
    }
    if (c.notify) notes.push_back(note(*entry, NotifySuccessful, target));
    if (opened) *opened = entry;
    return {};
}

Reply Engine::Impl::run(const Command& c, std::uintptr_t target, Notes& notes, Wait& wait) {
    if (c.verb == Verb::Open) return open(c, target, notes);
    if (c.verb == Verb::Sysinfo) {
        Reply r = sysinfo(c);
        if (r.ok() && c.notify) notes.push_back({0, c.device, NotifySuccessful, target, {}});
        return r;
    }
    if (c.verb == Verb::Close && sameWord(c.device, "all")) {
        closeEverything(notes);
        if (c.notify) notes.push_back({0, "all", NotifySuccessful, target, {}});
        return {};
    }
    Error error;
    EntryPtr e = find(c.device, error);
    if (!e) {
        if (error.code == ErrInvalidDeviceId) return autoOpen(c, target, notes, wait);
        return failure(error);
    }
    if (c.verb == Verb::Close) {
        unlist(lowerCase(c.device), e);
        const Notification done = note(*e, NotifySuccessful, target);
        closeEntry(*e, notes);
        if (c.notify) notes.push_back(done);
        return {};
    }
    if (isImmediate(c.verb)) {
        Reply r = runImmediate(*e, c);
        if (r.ok() && c.notify) notes.push_back(note(*e, NotifySuccessful, target));
        return r;
    }
    std::lock_guard command(e->command);
    if (e->closed) return failure({ErrInvalidDeviceId, quoted(c.device)});
    return runCommand(*e, c, target, notes, wait);
}

// A command naming a file that is not open opens it for the command. A play closes it again when
// it ends; the reading commands close it at once.
Reply Engine::Impl::autoOpen(const Command& c, std::uintptr_t target, Notes& notes, Wait& wait) {
    const Reply notOpen = failure({ErrInvalidDeviceId, quoted(c.device)});
    const bool reads = isImmediate(c.verb);
    if (c.verb != Verb::Play && !reads) return notOpen;
    if (c.device.empty() || !driverForFile(c.device)) return notOpen;
    if (c.notify) return failure(ErrNotifyOnAutoOpen);
    Command openCommand;
    openCommand.verb = Verb::Open;
    openCommand.device = c.device;
    EntryPtr e;
    Notes none;
    if (Reply r = open(openCommand, 0, none, &e); !r.ok()) return r;
    e->autoOpened = true;
    if (reads) {
        Reply r = runImmediate(*e, c);
        unlist(lowerCase(e->name), e);
        closeEntry(*e, none);
        return r;
    }
    Reply r;
    {
        std::lock_guard command(e->command);
        r = runCommand(*e, c, target, notes, wait);
    }
    if (!r.ok()) {
        unlist(lowerCase(e->name), e);
        closeEntry(*e, none);
    }
    return r;
}

Reply Engine::Impl::runImmediate(Entry& e, const Command& c) {
    std::shared_lock life(e.life);
    if (e.closed) return failure({ErrInvalidDeviceId, quoted(c.device)});
    Device& d = *e.device;
    Reply reply;
    switch (c.verb) {
    case Verb::Status: {
        if (c.statusItem == StatusItem::TimeFormat) {
            reply.text = timeFormatName(e.format);
            break;
        }
        StatusValue value;
        if (Error err = d.status(c.statusItem, c.track, value)) return failure(err);
        reply.text = formatStatus(e, value);
        break;
    }
    case Verb::Capability:
        reply.text = capabilityAnswer(d, c.capabilityItem);
        break;
    case Verb::Info:
        switch (c.infoItem) {
        case InfoItem::Product:
            reply.text = driverOf(e.type).product;
            break;
        case InfoItem::File:
            if (e.element.empty()) return failure({ErrUnsupportedFunction, "the device has no file"});
            reply.text = e.fullPath;
            break;
        }
        break;
    default:
        return failure(ErrInternal);
    }
    return reply;
}

Reply Engine::Impl::runCommand(Entry& e, const Command& c, std::uintptr_t target, Notes& notes, Wait& wait) {
    Device& d = *e.device;
    NotifyState& state = *e.state;

    // Read every argument first: a command that fails here changes nothing.
    PlayParams play;
    RecordParams record;
    SeekParams seek;
    DeleteParams cut;
    std::int64_t step = 0;
    switch (c.verb) {
    case Verb::Play:
        if (Error err = readPosition(e, c.from, c.fromText, play.from)) return failure(err);
        if (Error err = readPosition(e, c.to, c.toText, play.to)) return failure(err);
        break;
    case Verb::Record:
        if (c.insert && c.overwrite) return failure({ErrFlagsNotCompatible, "insert with overwrite"});
        if (Error err = readPosition(e, c.from, c.fromText, record.from)) return failure(err);
        if (Error err = readPosition(e, c.to, c.toText, record.to)) return failure(err);
        record.overwrite = c.overwrite;
        break;
    case Verb::Seek: {
        seek.to = c.seekTo;
        if (c.seekTo == SeekTo::None) return failure({ErrMissingParameter, "seek needs \"to\""});
        if (c.seekTo == SeekTo::Position) {
            std::optional<std::int64_t> p;
            std::optional<std::int64_t> number;
            if (c.seekText.empty()) number = c.seekPosition;
            if (Error err = readPosition(e, number, c.seekText, p)) return failure(err);
            seek.position = *p;
        }
        break;
    }
    case Verb::Step:
        if (c.stepBy == std::numeric_limits<std::int64_t>::min()) return failure(ErrOutOfRange);
        step = c.reverse ? -c.stepBy : c.stepBy;
        break;
    case Verb::Delete:
        if (Error err = readPosition(e, c.from, c.fromText, cut.from)) return failure(err);
        if (Error err = readPosition(e, c.to, c.toText, cut.to)) return failure(err);
        break;
    case Verb::Save:
        if (c.file.find('\0') != std::string::npos) return failure({ErrFilenameRequired, "the name holds a NUL"});
        break;
    case Verb::Set:
        if (c.formatTag && *c.formatTag != "pcm" && *c.formatTag != "1")
            return failure({ErrOutOfRange, "format tag " + quoted(*c.formatTag) + ": only pcm is recorded"});
        break;
    default:
        break;
    }

    if (c.verb == Verb::Play || c.verb == Verb::Record) {
        // The new play takes the serial, the pending notify and the failure report before the device
        // is called, since the device may report its end before the call returns. A start that fails
        // gives them back to the play under way, which goes on.
        std::optional<std::uintptr_t> oldPending;
        std::uintptr_t oldOwner;
        std::uint64_t oldSerial, serial;
        bool oldRunning;
        {
            std::lock_guard lock(state.mutex);
            oldPending = std::exchange(state.pending, c.notify ? std::optional(target) : std::nullopt);
            oldOwner = std::exchange(state.owner, target);
            oldSerial = state.serial;
            serial = ++state.serial;
            oldRunning = std::exchange(state.running, true);
        }
        d.setStartSerial(serial);
        const Error err = c.verb == Verb::Play ? d.play(play) : d.record(record);
        if (err) {
            std::optional<Notification> lateEnd;
            {
                std::lock_guard lock(state.mutex);
                if (state.serial == serial) {
                    d.setStartSerial(oldSerial); // a paused recording resumes under its own serial
                    state.serial = oldSerial;
                    state.owner = oldOwner;
                    state.pending = oldPending;
                    state.running = oldRunning;
                    // The play under way ended while this start was tried: its report was held back.
                    if (oldRunning && state.reportedSerial == oldSerial) {
                        state.running = false;
                        std::optional<std::uintptr_t> to = std::exchange(state.pending, std::nullopt);
                        if (!to && state.reportedCode == NotifyFailure && oldOwner) to = oldOwner;
                        if (to) lateEnd = note(e, state.reportedCode, *to, state.reportedWhy);
                    }
                }
            }
            state.ended.notify_all();
            if (lateEnd) notes.push_back(*lateEnd);
            return failure(err);
        }
        if (oldPending) notes.push_back(note(e, NotifySuperseded, *oldPending));
        if (c.wait) wait = {e.state, serial};
        return {};
    }

    Reply reply;
    Error err;
    switch (c.verb) {
    case Verb::Pause:
        err = d.pause();
        break;
    case Verb::Resume:
        err = d.resume();
        break;
    case Verb::Stop:
        err = d.stop();
        break;
    case Verb::Seek:
        err = d.seek(seek);
        break;
    case Verb::Step:
        err = d.step(step);
        break;
    case Verb::Save:
        err = d.save(c.file, c.progress);
        break;
    case Verb::Delete:
        err = d.deleteSpan(cut, c.progress);
        break;
    case Verb::Set:
        if (c.timeFormat) {
            err = d.setTimeFormat(*c.timeFormat);
            if (err) break;
            e.format = *c.timeFormat;
        }
        if (c.doorOpen && (err = d.setDoor(*c.doorOpen))) break;
        if (c.audioOn && (err = d.setAudio(*c.audioOn))) break;
        if (c.samplesPerSec || c.channels || c.bitsPerSample)
            err = d.setWaveFormat(c.samplesPerSec, c.channels, c.bitsPerSample);
        else if (c.formatTag && !d.capabilities().canRecord)
            err = ErrUnsupportedFunction;
        break;
    default:
        err = ErrInternal;
        break;
    }
    if (err) return failure(err);

    // What happens to the pending notify. A waveaudio play keeps it through pause and resume (a
    // notify of the pause or resume replaces it); other devices end it as aborted at a pause. Stop
    // aborts it; anything else that moves the position, or a new notify, replaces it.
    int endsPending = 0;
    switch (c.verb) {
    case Verb::Pause:
        endsPending = e.type == DeviceType::WaveAudio ? (c.notify ? NotifySuperseded : 0) : NotifyAborted;
        break;
    case Verb::Resume:
        endsPending = c.notify ? NotifySuperseded : 0;
        break;
    case Verb::Stop:
        endsPending = NotifyAborted;
        break;
    case Verb::Seek:
    case Verb::Step:
    case Verb::Save:
    case Verb::Delete:
        endsPending = NotifySuperseded;
        break;
    default:
        endsPending = c.notify ? NotifySuperseded : 0;
        break;
    }
    if (endsPending) endPending(e, endsPending, notes);
    if (!isRunning(d)) endRunning(e); // a waiter of a play this command stopped or paused goes
    if (c.notify) notes.push_back(note(e, NotifySuccessful, target));
    return reply;
}

Reply Engine::Impl::sysinfo(const Command& c) {
    const bool all = sameWord(c.device, "all");
    std::optional<DeviceType> type;
    if (!all) {
        DeviceType t{};
        if (!parseDeviceType(c.device, t)) return failure({ErrInvalidDeviceName, quoted(c.device)});
        type = t;
    }
    if (c.sysinfoInstallName) return {Ok, all ? "taluvo" : deviceTypeName(*type), {}};

    std::vector<std::string> names;
    if (c.sysinfoOpen) {
        std::vector<EntryPtr> open;
        {
            std::lock_guard lock(mutex);
            for (auto& [key, e] : devices)
                if (!type || e->type == *type) open.push_back(e);
        }
        std::sort(open.begin(), open.end(), [](const EntryPtr& a, const EntryPtr& b) { return a->id < b->id; });
        for (const EntryPtr& e : open)
            names.push_back(e->name);
    } else {
        for (const DriverEntry& d : driverTable())
            if (!type || d.type == *type) names.emplace_back(d.name);
    }
    if (c.sysinfoQuantity) return {Ok, std::to_string(names.size()), {}};
    if (!c.sysinfoName) return failure({ErrMissingParameter, "sysinfo needs quantity, name or installname"});
    if (*c.sysinfoName < 1 || std::size_t(*c.sysinfoName) > names.size())
        return failure({ErrOutOfRange, "there are " + std::to_string(names.size())});
    return {Ok, names[std::size_t(*c.sysinfoName - 1)], {}};
}

Engine::Engine(std::unique_ptr<AudioBackend> audio) : impl_(std::make_unique<Impl>()) {
    if (audio)
        impl_->audio = std::move(audio);
    else
        impl_->audioError = AudioBackend::fromEnvironment(impl_->audio);
    impl_->context.audio = impl_->audio.get();
    impl_->context.cdrom = settingFromEnvironment("TALUVO_CDROM");
    impl_->context.soundFont = settingFromEnvironment("TALUVO_SOUNDFONT"); // empty: the driver's default
    impl_->context.makeDevice = [](DeviceType type, const DeviceContext& context) {
        Error ignored;
        return makeDevice(type, context, ignored);
    };
    impl_->context.takes = &impl_->takes;
    const std::string rf64From = settingFromEnvironment("TALUVO_TEST_RF64_FROM");
    if (!rf64From.empty()) {
        char* end = nullptr;
        const long long bytes = std::strtoll(rf64From.c_str(), &end, 10);
        if (end && *end == '\0' && bytes > TakeHeaderBytes && bytes < RiffFileLimit)
            impl_->context.rf64From = bytes;
    }
}

void Engine::setRecordingInput(const std::string& name) {
    if (impl_->audio) impl_->audio->setInput(name);
}

void Engine::setTakeListener(TakeListener* listener) {
    impl_->takes.set(listener);
}

void Engine::keepTakes() {
    std::vector<EntryPtr> all;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [key, e] : impl_->devices)
            all.push_back(e);
    }
    for (const EntryPtr& e : all) {
        std::lock_guard command(e->command);
        if (!e->closed) e->device->keepTake();
    }
}

Engine::~Engine() {
    closeAll();
}

void Engine::setNotifyHandler(std::function<void(const Notification&)> handler) {
    std::lock_guard lock(impl_->handlerMutex);
    impl_->handler = std::move(handler);
}

void Engine::setDeviceFactory(DeviceFactory factory) {
    std::lock_guard lock(impl_->mutex);
    impl_->customFactory = static_cast<bool>(factory);
    impl_->factory = std::move(factory);
}

Reply Engine::execute(const Command& command, std::uintptr_t notifyTarget) {
    impl_->buryAutoOpened();
    Notes notes;
    Impl::Wait wait;
    Reply reply = impl_->run(command, notifyTarget, notes, wait);
    impl_->deliver(notes);
    if (wait.state) {
        // Ends with the device's end report, or a stop, pause, close or newer start from elsewhere.
        std::unique_lock lock(wait.state->mutex);
        wait.state->ended.wait(lock,
                               [&] { return !wait.state->running || wait.state->serial != wait.serial; });
    }
    return reply;
}

Reply Engine::sendString(std::string_view command, std::uintptr_t notifyTarget) {
    Command parsed;
    if (Error e = parseCommand(command, parsed)) return failure(e);
    return execute(parsed, notifyTarget);
}

std::shared_ptr<const PeakSummary> Engine::peaks(std::string_view alias) {
    Error error;
    EntryPtr e = impl_->find(std::string(alias), error);
    if (!e) return nullptr;
    std::lock_guard command(e->command);
    if (e->closed) return nullptr;
    return e->device->peaks();
}

Reply Engine::setVideoOutput(std::string_view alias, VideoOutput* output) {
    Error error;
    EntryPtr e = impl_->find(std::string(alias), error);
    if (!e) return failure(error);
    std::lock_guard command(e->command);
    if (e->closed) return failure({ErrInvalidDeviceId, quoted(alias)});
    if (Error err = e->device->setVideoOutput(output)) return failure(err);
    return {};
}

void Engine::closeAll() {
    Notes notes;
    impl_->closeEverything(notes);
    impl_->buryAutoOpened();
    impl_->deliver(notes);
}

} // namespace mci
