#include "platform/Mixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

std::uint32_t MixerLevelToPulseVolume(std::uint32_t level) {
    const std::uint64_t l = std::min<std::uint32_t>(level, 65535);
    // 65535 is odd, so the quotient never ends in an exact half.
    return std::uint32_t((l * PA_VOLUME_NORM + 65535 / 2) / 65535);
}

std::uint32_t PulseVolumeToMixerLevel(std::uint32_t volume) {
    if (volume >= PA_VOLUME_NORM) return 65535;
    // Halves round down: the one volume that ends in a half (32768) comes from level 32767.
    return std::uint32_t((std::uint64_t(volume) * 65535 + PA_VOLUME_NORM / 2 - 1) / PA_VOLUME_NORM);
}

namespace {

constexpr pa_usec_t kConnectTimeout = 2'000'000;
constexpr pa_usec_t kOperationTimeout = 1'000'000;
constexpr int kSpeakers = 0;
constexpr int kMicrophone = 1;
constexpr std::uint32_t kLineId[2] = {0xFFFF0000u, 0x00000001u};
constexpr std::uint32_t kControlId[2] = {1, 2};
constexpr std::uint32_t MIXERLINE_LINEF_ACTIVE = 1;
constexpr std::uint32_t MIXERLINE_LINEF_SOURCE = 0x80000000u;

// What the layer knows of one line, as the server last told it (or as this client last set it).
struct LineState {
    bool present = false;
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t channels = 0;
    std::uint32_t level = 0;
    std::string description;
    int pendingWrites = 0; // server replies are stale while a write of ours is under way
};

void copyName(char* dst, std::size_t size, const std::string& src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(size - 1, src.size()));
}

// One open mixer: a connection on its own PulseAudio thread. Server callbacks run on that thread
// with the loop's lock held and update `lines_` under `cache_`; callers read `lines_` under
// `cache_` only, so a read never waits for the server.
class Session {
  public:
    ~Session() { shutdown(); }

    MMRESULT connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return MMSYSERR_ERROR;
        api_ = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api_, "Taluvo");
        if (!context_) return MMSYSERR_ERROR;
        pa_context_set_state_callback(context_, &Session::onState, this);
        pa_context_set_subscribe_callback(context_, &Session::onEvent, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return MMSYSERR_NODRIVER;
        if (pa_threaded_mainloop_start(loop_) < 0) return MMSYSERR_NODRIVER;
        running_ = true;

        pa_threaded_mainloop_lock(loop_);
        const bool ready = waitUntil(
            [this] {
                auto s = pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            kConnectTimeout);
        MMRESULT result = MMSYSERR_NODRIVER;
        if (ready && pa_context_get_state(context_) == PA_CONTEXT_READY) {
            auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                               PA_SUBSCRIPTION_MASK_SERVER);
            bool ok = finish(pa_context_subscribe(context_, mask, &Session::onSubscribed, this));
            ok = ok && finish(query(kSpeakers));
            ok = ok && finish(query(kMicrophone));
            if (ok) result = MMSYSERR_NOERROR;
        }
        pa_threaded_mainloop_unlock(loop_);
        return result;
    }

    // A copy of the line's state; absent when the connection is gone.
    LineState line(int which) {
        std::lock_guard lock(cache_);
        return lines_[which];
    }

    MMRESULT setLevel(int which, std::uint32_t level) {
        LineState state = line(which);
        if (!state.present) return MIXERR_INVALLINE;
        pa_cvolume volume;
        pa_cvolume_set(&volume, state.channels, MixerLevelToPulseVolume(level));

        pa_threaded_mainloop_lock(loop_);
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(loop_);
            return MMSYSERR_ERROR;
        }
        {
            std::lock_guard lock(cache_);
            lines_[which].level = level;
            ++lines_[which].pendingWrites;
        }
        Write write{this, which, -1};
        pa_operation* op = which == kSpeakers
                               ? pa_context_set_sink_volume_by_index(context_, state.index, &volume,
                                                                     &Session::onWritten, &write)
                               : pa_context_set_source_volume_by_index(context_, state.index, &volume,
                                                                       &Session::onWritten, &write);
        // A write that was refused at once or cancelled never reaches onWritten: settle it here.
        if (!op || !finish(op)) writeSettled(which);
        pa_threaded_mainloop_unlock(loop_);
        return write.success > 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

  private:
    struct Write {
        Session* session;
        int which;
        int success;
    };

    // Waits with the loop locked until `done` holds or `timeout` has passed; true when it holds.
    template <class Done> bool waitUntil(Done done, pa_usec_t timeout) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool fired = false;
        } timer{loop_};
        pa_time_event* event = pa_context_rttime_new(
            context_, pa_rtclock_now() + timeout,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->fired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        while (!done() && !timer.fired)
            pa_threaded_mainloop_wait(loop_);
        if (event) api_->time_free(event);
        return done();
    }

    // Waits for an operation and releases it; a late one is cancelled so its callback never runs.
    bool finish(pa_operation* op) {
        if (!op) return false;
        const bool done = waitUntil(
            [this, op] {
                return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                       pa_context_get_state(context_) != PA_CONTEXT_READY;
            },
            kOperationTimeout);
        const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

    // Asks the server for the line's current state; the reply lands in onSinkInfo/onSourceInfo.
    pa_operation* query(int which) {
        return which == kSpeakers
                   ? pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", &Session::onSinkInfo, this)
                   : pa_context_get_source_info_by_name(context_, "@DEFAULT_SOURCE@", &Session::onSourceInfo,
                                                        this);
    }

    void queryLater(int which) {
        if (pa_operation* op = query(which)) pa_operation_unref(op);
    }

    void writeSettled(int which) {
        {
            std::lock_guard lock(cache_);
            if (lines_[which].pendingWrites > 0) --lines_[which].pendingWrites;
            if (lines_[which].pendingWrites > 0) return;
        }
        // Replies dropped during the write may have carried a change made elsewhere.
        queryLater(which);
    }

    void store(int which, int eol, std::uint32_t index, const pa_cvolume* volume, const char* description) {
        std::lock_guard lock(cache_);
        LineState& line = lines_[which];
        if (line.pendingWrites > 0) return;
        if (eol < 0) {
            line = LineState{}; // no default device of this kind (any more)
            return;
        }
        line.present = true;
        line.index = index;
        line.channels = volume->channels;
        line.level = PulseVolumeToMixerLevel(pa_cvolume_max(volume));
        line.description = description ? description : "";
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<Session*>(data);
        if (info)
            self->store(kSpeakers, 0, info->index, &info->volume, info->description);
        else if (eol < 0)
            self->store(kSpeakers, eol, 0, nullptr, nullptr);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<Session*>(data);
        if (info)
            self->store(kMicrophone, 0, info->index, &info->volume, info->description);
        else if (eol < 0)
            self->store(kMicrophone, eol, 0, nullptr, nullptr);
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onWritten(pa_context*, int success, void* data) {
        auto* write = static_cast<Write*>(data);
        write->success = success;
        write->session->writeSettled(write->which);
        pa_threaded_mainloop_signal(write->session->loop_, 0);
    }

    static void onSubscribed(pa_context*, int, void* data) {
        pa_threaded_mainloop_signal(static_cast<Session*>(data)->loop_, 0);
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data) {
        auto* self = static_cast<Session*>(data);
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            self->queryLater(kSpeakers);
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            self->queryLater(kMicrophone);
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER: // the default devices may have changed
            self->queryLater(kSpeakers);
            self->queryLater(kMicrophone);
            break;
        default:
            break;
        }
    }

    static void onState(pa_context* context, void* data) {
        auto* self = static_cast<Session*>(data);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            // The server went away: every line is gone; the handle stays valid but finds nothing.
            std::lock_guard lock(self->cache_);
            self->lines_[kSpeakers] = LineState{};
            self->lines_[kMicrophone] = LineState{};
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    void shutdown() {
        if (context_) {
            if (running_) pa_threaded_mainloop_lock(loop_);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            if (running_) pa_threaded_mainloop_unlock(loop_);
        }
        if (running_) pa_threaded_mainloop_stop(loop_);
        running_ = false;
        if (context_) pa_context_unref(context_);
        context_ = nullptr;
        if (loop_) pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
    std::mutex cache_;
    LineState lines_[2];
};

// Open mixers by handle. Handles are never reused, so a stale one is refused, not misdirected.
std::map<MixerHandle, std::unique_ptr<Session>>& sessions() {
    static std::map<MixerHandle, std::unique_ptr<Session>> open;
    return open;
}
MixerHandle nextHandle = 1;

Session* find(MixerHandle mixer) {
    auto it = sessions().find(mixer);
    return it == sessions().end() ? nullptr : it->second.get();
}

int lineOfComponent(std::uint32_t componentType) {
    if (componentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS) return kSpeakers;
    if (componentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) return kMicrophone;
    return -1;
}

int lineOfId(std::uint32_t lineId) {
    for (int i : {kSpeakers, kMicrophone})
        if (kLineId[i] == lineId) return i;
    return -1;
}

int lineOfControl(std::uint32_t controlId) {
    for (int i : {kSpeakers, kMicrophone})
        if (kControlId[i] == controlId) return i;
    return -1;
}

} // namespace

MMRESULT mixerOpen(MixerHandle* mixer, std::uint32_t device, std::uintptr_t, std::uintptr_t,
                   std::uint32_t flags) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (device != 0) return MMSYSERR_BADDEVICEID;
    auto session = std::make_unique<Session>();
    if (MMRESULT result = session->connect(); result != MMSYSERR_NOERROR) return result;
    const MixerHandle handle = nextHandle++;
    sessions().emplace(handle, std::move(session));
    *mixer = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfo(MixerHandle mixer, MixerLine* line, std::uint32_t flags) {
    Session* session = find(mixer);
    if (!session) return MMSYSERR_INVALHANDLE;
    if (!line || line->cbStruct < sizeof(MixerLine)) return MMSYSERR_INVALPARAM;
    if (flags != MIXER_GETLINEINFOF_COMPONENTTYPE) return MMSYSERR_INVALFLAG;
    const int which = lineOfComponent(line->dwComponentType);
    if (which < 0) return MIXERR_INVALLINE;
    const LineState state = session->line(which);
    if (!state.present) return MIXERR_INVALLINE;
    line->dwDestination = which == kSpeakers ? 0 : 1;
    line->dwSource = 0;
    line->dwLineID = kLineId[which];
    line->fdwLine = MIXERLINE_LINEF_ACTIVE | (which == kMicrophone ? MIXERLINE_LINEF_SOURCE : 0);
    line->dwUser = state.index;
    line->cChannels = state.channels;
    line->cConnections = 0;
    line->cControls = 1;
    copyName(line->szShortName, sizeof line->szShortName, which == kSpeakers ? "Speakers" : "Microphone");
    copyName(line->szName, sizeof line->szName, state.description);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControls(MixerHandle mixer, MixerLineControls* controls, std::uint32_t flags) {
    Session* session = find(mixer);
    if (!session) return MMSYSERR_INVALHANDLE;
    if (!controls || controls->cbStruct < sizeof(MixerLineControls) || !controls->pamxctrl ||
        controls->cControls != 1 || controls->cbmxctrl < sizeof(MixerControl))
        return MMSYSERR_INVALPARAM;
    if (flags != MIXER_GETLINECONTROLSF_ONEBYTYPE) return MMSYSERR_INVALFLAG;
    const int which = lineOfId(controls->dwLineID);
    if (which < 0 || !session->line(which).present) return MIXERR_INVALLINE;
    if (controls->dwControlType != MIXERCONTROL_CONTROLTYPE_VOLUME) return MIXERR_INVALCONTROL;
    MixerControl control;
    control.cbStruct = sizeof(MixerControl);
    control.dwControlID = kControlId[which];
    control.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    control.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
    copyName(control.szShortName, sizeof control.szShortName, "Volume");
    copyName(control.szName, sizeof control.szName, which == kSpeakers ? "Volume" : "Microphone Volume");
    control.lMinimum = 0;
    control.lMaximum = 65535;
    *controls->pamxctrl = control;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetails(MixerHandle mixer, MixerControlDetails* details, std::uint32_t flags) {
    Session* session = find(mixer);
    if (!session) return MMSYSERR_INVALHANDLE;
    if (!details || details->cbStruct < sizeof(MixerControlDetails) || !details->paDetails ||
        details->cbDetails != sizeof(std::uint32_t) || details->cMultipleItems != 0)
        return MMSYSERR_INVALPARAM;
    if (flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
    const int which = lineOfControl(details->dwControlID);
    if (which < 0) return MIXERR_INVALCONTROL;
    const LineState state = session->line(which);
    if (!state.present) return MIXERR_INVALCONTROL;
    if (details->cChannels != 1 && details->cChannels != state.channels) return MMSYSERR_INVALPARAM;
    auto* values = static_cast<std::uint32_t*>(details->paDetails);
    std::fill(values, values + details->cChannels, state.level);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(MixerHandle mixer, const MixerControlDetails* details, std::uint32_t flags) {
    Session* session = find(mixer);
    if (!session) return MMSYSERR_INVALHANDLE;
    if (!details || details->cbStruct < sizeof(MixerControlDetails) || !details->paDetails ||
        details->cbDetails != sizeof(std::uint32_t) || details->cMultipleItems != 0 ||
        details->cChannels == 0)
        return MMSYSERR_INVALPARAM;
    if (flags != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
    const int which = lineOfControl(details->dwControlID);
    if (which < 0) return MIXERR_INVALCONTROL;
    // Channels are set alike, so only the first value counts.
    const std::uint32_t level = *static_cast<const std::uint32_t*>(details->paDetails);
    if (level > 65535) return MMSYSERR_INVALPARAM;
    return session->setLevel(which, level);
}

MMRESULT mixerClose(MixerHandle mixer) {
    auto it = sessions().find(mixer);
    if (it == sessions().end()) return MMSYSERR_INVALHANDLE;
    sessions().erase(it);
    return MMSYSERR_NOERROR;
}

} // namespace platform
