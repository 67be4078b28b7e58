#include "mci/Engine.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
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

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string quoted(std::string_view s) {
    constexpr std::size_t maxShown = 200;
    std::string out = "'" + std::string(s.substr(0, maxShown));
    if (s.size() > maxShown) out += "...";
    return out + "'";
}

// The device type a file name's extension implies.
bool typeFromExtension(std::string_view element, DeviceType& out) {
    std::size_t slash = element.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? element : element.substr(slash + 1);
    std::size_t dot = base.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext = lower(base.substr(dot + 1));
    struct Known {
        const char* ext;
        DeviceType type;
    };
    static constexpr Known known[] = {
        {"wav", DeviceType::WaveAudio}, {"au", DeviceType::WaveAudio},  {"mid", DeviceType::Sequencer},
        {"rmi", DeviceType::Sequencer}, {"avi", DeviceType::AviVideo},  {"dat", DeviceType::Dat},
        {"mp4", DeviceType::AviVideo},  {"m4v", DeviceType::AviVideo},  {"mkv", DeviceType::AviVideo},
        {"mov", DeviceType::AviVideo},  {"webm", DeviceType::AviVideo}, {"mpg", DeviceType::AviVideo},
        {"mpeg", DeviceType::AviVideo}, {"wmv", DeviceType::AviVideo},  {"flv", DeviceType::AviVideo},
        {"ogv", DeviceType::AviVideo},  {"3gp", DeviceType::AviVideo},  {"ts", DeviceType::AviVideo},
        {"asf", DeviceType::AviVideo},  {"vob", DeviceType::AviVideo},
    };
    for (const Known& k : known) {
        if (ext == k.ext) {
            out = k.type;
            return true;
        }
    }
    return false;
}

Reply failure(const Error& error) {
    return {error.code, {}, describe(error)};
}

// The part of a device's state that its worker's finish report touches. Shared with the finish
// handler so that a report racing a close still finds it alive; guarded by its own mutex, which is
// never held while calling into a device or the notify handler.
struct NotifyState {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<std::uintptr_t> pending; // receiver of the notify of the play or record under way
    bool running = false;                  // a play or record is under way (what "wait" waits for)
    std::uint64_t serial = 0;              // counts starts, so a waiter notices a newer start
};

struct Entry {
    DeviceId id = 0;
    std::string name; // as opened: the alias, the element or the type word
    DeviceType type = DeviceType::WaveAudio;
    bool shareable = false;
    TimeFormat format = TimeFormat::Milliseconds; // the device's current format, to read and write positions
    std::unique_ptr<Device> device;
    std::shared_ptr<NotifyState> state;
};

using Notes = std::vector<Notification>;

// Ends the pending notify of a device with `code`, if there is one.
void endPending(const Entry& e, int code, Notes& notes) {
    std::optional<std::uintptr_t> target;
    {
        std::lock_guard lock(e.state->mutex);
        target = std::exchange(e.state->pending, std::nullopt);
    }
    if (target) notes.push_back({e.id, e.name, code, *target, {}});
}

void endRunning(const Entry& e) {
    {
        std::lock_guard lock(e.state->mutex);
        e.state->running = false;
    }
    e.state->ended.notify_all();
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

} // namespace

struct Engine::Impl {
    std::unique_ptr<AudioBackend> audio; // first member: outlives every device
    DeviceFactory factory;
    bool customFactory = false;

    // The device table and every call into a device. Never held while calling the notify handler.
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Entry>> devices; // by lower-case name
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

    Entry* find(const std::string& name, Error& error) {
        if (name.empty()) {
            error = ErrMissingDeviceName;
            return nullptr;
        }
        if (sameWord(name, "all")) {
            error = ErrCannotUseAll;
            return nullptr;
        }
        auto it = devices.find(lower(name));
        if (it == devices.end()) {
            error = {ErrInvalidDeviceId, quoted(name)};
            return nullptr;
        }
        return it->second.get();
    }

    void closeEntry(Entry& e, Notes& notes) {
        endPending(e, NotifyAborted, notes);
        e.device->close();
        endRunning(e);
    }

    void closeEverything(Notes& notes) {
        // In opening order, so notifications come out in a predictable order.
        std::vector<Entry*> order;
        for (auto& [key, e] : devices)
            order.push_back(e.get());
        std::sort(order.begin(), order.end(), [](Entry* a, Entry* b) { return a->id < b->id; });
        for (Entry* e : order)
            closeEntry(*e, notes);
        devices.clear();
    }

    Reply open(const Command& c, std::uintptr_t target, Notes& notes);
    Reply run(const Command& c, std::uintptr_t target, Notes& notes, Wait& wait);
    Reply runOnDevice(Entry& e, const Command& c, std::uintptr_t target, Notes& notes, Wait& wait);
};

Reply Engine::Impl::open(const Command& c, std::uintptr_t target, Notes& notes) {
    if (c.device.empty() && !c.newMedia) return failure(ErrMissingDeviceName);
    if (sameWord(c.device, "all") || sameWord(c.alias, "all")) return failure(ErrCannotUseAll);
    if (c.device.find('\0') != std::string::npos)
        return failure({ErrFilenameRequired, "the name holds a NUL"});

    DeviceType type{};
    bool typeWord = !c.newMedia && parseDeviceType(c.device, type);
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
        if (!typeFromExtension(c.device, type)) return failure({ErrExtensionNotFound, quoted(c.device)});
    }
    if (c.newMedia && type != DeviceType::WaveAudio)
        return failure({ErrUnsupportedFunction,
                        std::string("new recordings need waveaudio, not ") + deviceTypeName(type)});

    const std::string& name = c.alias.empty() ? c.device : c.alias;
    if (name.empty()) return failure(ErrNewRequiresAlias);
    std::string key = lower(name);
    if (auto it = devices.find(key); it != devices.end()) {
        Entry& existing = *it->second;
        if (!(typeWord && c.alias.empty())) return failure({ErrDuplicateAlias, quoted(name)});
        if (!(c.shareable && existing.shareable && existing.type == type))
            return failure({ErrDeviceOpen, quoted(name)});
        // A shareable device opened again under its type word is the same device.
        if (c.notify) notes.push_back({existing.id, existing.name, NotifySuccessful, target, {}});
        return {};
    }

    if (!audio && !customFactory) return failure({ErrCannotLoadDriver, "no audio backend"});
    DeviceContext context{audio.get()};
    auto entry = std::make_unique<Entry>();
    entry->device = factory(type, context);
    if (!entry->device) return failure({ErrCannotLoadDriver, deviceTypeName(type)});
    entry->id = nextId++;
    entry->name = name;
    entry->type = type;
    entry->shareable = c.shareable;
    entry->state = std::make_shared<NotifyState>();

    // Runs on the device's worker thread; takes only the notify state's mutex, so it cannot deadlock
    // with a command that holds the table lock while it stops or closes that worker.
    entry->device->setFinishHandler(
        [this, state = entry->state, id = entry->id, alias = entry->name](int code, const std::string& why) {
            std::optional<std::uintptr_t> pending;
            std::uint64_t serial;
            {
                std::lock_guard lock(state->mutex);
                pending = std::exchange(state->pending, std::nullopt);
                serial = state->serial;
            }
            // Delivered before a waiting "play ... wait notify" is let go, so its caller sees the
            // notification before the command's return.
            if (pending) deliver({{id, alias, code, *pending, code == NotifyFailure ? why : std::string()}});
            {
                std::lock_guard lock(state->mutex);
                if (state->serial == serial) state->running = false; // not a play started meanwhile
            }
            state->ended.notify_all();
        });

    OpenParams params;
    params.element = typeWord ? std::string() : c.device;
    params.shareable = c.shareable;
    params.newMedia = c.newMedia;
    if (Error e = entry->device->open(params)) return failure(e);

    StatusValue format;
    if (!entry->device->status(StatusItem::TimeFormat, std::nullopt, format) &&
        format.kind == StatusValue::Kind::Text)
        parseTimeFormat(format.text, entry->format);

    if (c.notify) notes.push_back({entry->id, entry->name, NotifySuccessful, target, {}});
    devices.emplace(std::move(key), std::move(entry));
    return {};
}

Reply Engine::Impl::run(const Command& c, std::uintptr_t target, Notes& notes, Wait& wait) {
    if (c.verb == Verb::Open) return open(c, target, notes);
    if (c.verb == Verb::Close && sameWord(c.device, "all")) {
        closeEverything(notes);
        if (c.notify) notes.push_back({0, "all", NotifySuccessful, target, {}});
        return {};
    }
    Error error;
    Entry* e = find(c.device, error);
    if (!e) return failure(error);
    if (c.verb == Verb::Close) {
        Notification done{e->id, e->name, NotifySuccessful, target, {}};
        closeEntry(*e, notes);
        devices.erase(lower(c.device));
        if (c.notify) notes.push_back(done);
        return {};
    }
    return runOnDevice(*e, c, target, notes, wait);
}

Reply Engine::Impl::runOnDevice(Entry& e, const Command& c, std::uintptr_t target, Notes& notes, Wait& wait) {
    Device& d = *e.device;
    const bool starts = c.verb == Verb::Play || c.verb == Verb::Record || c.verb == Verb::Resume;

    // Read every argument first: a command that fails here changes nothing.
    PlayParams play;
    RecordParams record;
    SeekParams seek;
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
    default:
        break;
    }

    // What ends the pending notify: stop and pause cut it off; a new notify, or anything that moves the
    // position, replaces it. A start replaces it before the device is called, since the device may
    // report the new play's end before the call returns; other commands only when they succeed.
    const int endsPending = c.verb == Verb::Stop || c.verb == Verb::Pause ? NotifyAborted
                            : c.notify || starts || c.verb == Verb::Seek || c.verb == Verb::Step
                                ? NotifySuperseded
                                : 0;

    if (starts) {
        endPending(e, endsPending, notes);
        std::uint64_t serial;
        {
            std::lock_guard lock(e.state->mutex);
            if (c.notify) e.state->pending = target;
            e.state->running = true;
            serial = ++e.state->serial;
        }
        Error err = c.verb == Verb::Play     ? d.play(play)
                    : c.verb == Verb::Record ? d.record(record)
                                             : d.resume();
        if (err) {
            {
                std::lock_guard lock(e.state->mutex);
                if (e.state->serial == serial) {
                    e.state->pending.reset();
                    e.state->running = false;
                }
            }
            e.state->ended.notify_all();
            return failure(err);
        }
        if (c.wait) wait = {e.state, serial};
        return {};
    }

    Reply reply;
    Error err;
    switch (c.verb) {
    case Verb::Pause:
        err = d.pause();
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
        if (c.file.find('\0') != std::string::npos)
            err = Error(ErrFilenameRequired, "the name holds a NUL");
        else
            err = d.save(c.file);
        break;
    case Verb::Status: {
        if (c.statusItem == StatusItem::TimeFormat) {
            reply.text = timeFormatName(e.format);
            break;
        }
        StatusValue value;
        err = d.status(c.statusItem, c.track, value);
        if (!err) reply.text = formatStatus(e, value);
        break;
    }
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
        break;
    case Verb::Capability: {
        const Capabilities caps = d.capabilities();
        bool answer = false;
        switch (c.capabilityItem) {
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
        case CapabilityItem::DeviceType:
            break;
        }
        reply.text = c.capabilityItem == CapabilityItem::DeviceType ? deviceTypeName(d.type())
                     : answer                                       ? "true"
                                                                    : "false";
        break;
    }
    default:
        err = ErrInternal;
        break;
    }
    if (err) return failure(err);
    if (endsPending) endPending(e, endsPending, notes);
    if (c.verb == Verb::Stop || c.verb == Verb::Pause) endRunning(e);
    if (c.notify) notes.push_back({e.id, e.name, NotifySuccessful, target, {}});
    return reply;
}

Engine::Engine(std::unique_ptr<AudioBackend> audio) : impl_(std::make_unique<Impl>()) {
    impl_->audio = audio ? std::move(audio) : AudioBackend::fromEnvironment();
    impl_->factory = makeDevice;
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
    impl_->factory = factory ? std::move(factory) : DeviceFactory(makeDevice);
}

Reply Engine::execute(const Command& command, std::uintptr_t notifyTarget) {
    Notes notes;
    Impl::Wait wait;
    Reply reply;
    {
        std::lock_guard lock(impl_->mutex);
        reply = impl_->run(command, notifyTarget, notes, wait);
    }
    impl_->deliver(notes);
    if (wait.state) {
        // Ends with the device's finish report, or a stop, pause, close or newer start from elsewhere.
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

Reply Engine::setVideoOutput(std::string_view alias, VideoOutput* output) {
    std::lock_guard lock(impl_->mutex);
    Error error;
    Entry* e = impl_->find(std::string(alias), error);
    if (!e) return failure(error);
    if (Error err = e->device->setVideoOutput(output)) return failure(err);
    return {};
}

void Engine::closeAll() {
    Notes notes;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closeEverything(notes);
    }
    impl_->deliver(notes);
}

AudioBackend& Engine::audio() {
    return *impl_->audio;
}

} // namespace mci
