#include "platform/Mixer.h"
#include "platform/MixerModule.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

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
    pa_cvolume volume{}; // every channel's volume, as the server last told it (or as last written)
    std::string description;
    int pendingWrites = 0; // server replies are stale while a write of ours is under way

    std::uint32_t channels() const { return volume.channels; }
    // The loudest channel stands for the line; a boost above 100 % reads as the top.
    std::uint32_t level() const { return PulseVolumeToMixerLevel(pa_cvolume_max(&volume)); }
};

constexpr pa_usec_t kReconnectDelay = 500'000;

void copyName(char* dst, std::size_t size, const std::string& src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(size - 1, src.size()));
}

// One open mixer: a connection on its own PulseAudio thread. Server callbacks run on that thread
// with the loop's lock held and update `lines_` under `cache_`; callers read `lines_` under
// `cache_` only, so a read never waits for the server. `context_` is replaced only on that thread
// with the loop locked, and callers touch it only with the loop locked.
//
// Once open, the session stays open: when the server goes away the lines vanish and a new
// connection is tried every half second until the server answers again; then the lines come back.
class Session {
  public:
    ~Session() { shutdown(); }

    // Where to report lines that appear or vanish (set before connect()).
    void setCallback(MixerCallback callback, std::uintptr_t instance, MixerHandle handle) {
        callback_ = callback;
        instance_ = instance;
        handle_ = handle;
    }

    MMRESULT connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return MMSYSERR_ERROR;
        api_ = pa_threaded_mainloop_get_api(loop_);
        if (!newContext()) return MMSYSERR_NODRIVER;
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
            bool ok = finish(subscribe());
            ok = ok && finish(listInputs());
            ok = ok && finish(queryServer());
            ok = ok && finish(query(kSpeakers));
            ok = ok && finish(query(kMicrophone));
            if (ok) {
                result = MMSYSERR_NOERROR;
                open_ = true; // from here on a lost server is waited for, and changes are reported
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        return result;
    }

    // A copy of the line's state; absent when the connection is gone.
    LineState line(int which) {
        std::lock_guard lock(cache_);
        return lines_[which];
    }

    // True while a connection to the server stands.
    bool connected() {
        std::lock_guard lock(cache_);
        return connected_;
    }

    // Sets the line's loudest channel to `level` and scales the others with it, so the balance
    // between the channels stays as it was (channels all at zero are set alike).
    MMRESULT setLevel(int which, std::uint32_t level) {
        LineState state = line(which);
        if (!state.present) return MIXERR_INVALLINE;
        pa_cvolume volume = state.volume;
        pa_cvolume_scale(&volume, MixerLevelToPulseVolume(level));

        pa_threaded_mainloop_lock(loop_);
        if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(loop_);
            return MMSYSERR_ERROR;
        }
        {
            std::lock_guard lock(cache_);
            lines_[which].volume = volume;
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

    // The inputs, theirs first and monitors last, each group in the server's order.
    std::vector<MixerInput> inputs(std::string& defaultInput) {
        std::lock_guard lock(cache_);
        std::vector<MixerInput> list;
        for (bool monitors : {false, true})
            for (const auto& [index, input] : inputs_)
                if (input.monitor == monitors) list.push_back(input);
        defaultInput = defaultInput_;
        return list;
    }

    // The microphone line follows `name` from now on; waits for its state when the server is there.
    MMRESULT setMicrophoneInput(const std::string& name) {
        pa_threaded_mainloop_lock(loop_);
        micInput_ = name;
        MMRESULT result = MMSYSERR_NODRIVER;
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY)
            result = finish(query(kMicrophone)) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
        pa_threaded_mainloop_unlock(loop_);
        return result;
    }

  private:
    struct Write {
        Session* session;
        int which;
        int success;
    };

    // A new context, connecting; the loop locked (or not yet running). False when it cannot start.
    bool newContext() {
        context_ = pa_context_new(api_, "Taluvo");
        if (!context_) return false;
        pa_context_set_state_callback(context_, &Session::onState, this);
        pa_context_set_subscribe_callback(context_, &Session::onEvent, this);
        return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    void dropContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    pa_operation* subscribe() {
        auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                           PA_SUBSCRIPTION_MASK_SERVER);
        return pa_context_subscribe(context_, mask, &Session::onSubscribed, this);
    }

    // Loop thread, loop locked: tries the server again after a pause.
    void scheduleReconnect() {
        if (retry_ || stopping_ || !context_) return; // no context to time it: out of memory, give up
        retry_ = pa_context_rttime_new(
            context_, pa_rtclock_now() + kReconnectDelay,
            [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
                auto* self = static_cast<Session*>(data);
                api->time_free(event);
                self->retry_ = nullptr;
                self->reconnect();
            },
            this);
    }

    void reconnect() {
        if (stopping_) return;
        dropContext();
        if (!newContext()) scheduleReconnect(); // the state callback reports any later failure
    }

    // Loop thread: a line appeared or vanished.
    void reportLineChange(int which) {
        if (callback_ && open_) callback_(handle_, MM_MIXM_LINE_CHANGE, instance_, kLineId[which]);
    }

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
                return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !context_ ||
                       pa_context_get_state(context_) != PA_CONTEXT_READY;
            },
            kOperationTimeout);
        const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

    // Asks the server for the line's current state; the reply lands in onSinkInfo/onSourceInfo.
    // The loop locked.
    pa_operation* query(int which) {
        if (!context_) return nullptr;
        if (which == kSpeakers)
            return pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", &Session::onSinkInfo, this);
        return pa_context_get_source_info_by_name(context_, microphoneSource().c_str(),
                                                  &Session::onSourceInfo, this);
    }

    // The source the microphone line stands for: the chosen input while the server has it, else the
    // default one. The loop locked.
    std::string microphoneSource() {
        if (!micInput_.empty()) {
            std::lock_guard lock(cache_);
            for (const auto& [index, input] : inputs_)
                if (input.name == micInput_) return micInput_;
        }
        return "@DEFAULT_SOURCE@";
    }

    // The whole list of inputs, and the server's default input; replies in onInputListed and
    // onServerInfo.
    pa_operation* listInputs() {
        listing_.clear();
        return context_ ? pa_context_get_source_info_list(context_, &Session::onInputListed, this) : nullptr;
    }
    pa_operation* queryServer() {
        return context_ ? pa_context_get_server_info(context_, &Session::onServerInfo, this) : nullptr;
    }

    static MixerInput inputOf(const pa_source_info* info) {
        MixerInput input;
        input.name = info->name ? info->name : "";
        input.description = info->description && *info->description ? info->description : input.name;
        input.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        return input;
    }

    // Loop thread: the inputs or the default input changed. The microphone line may stand for
    // another source now (its chosen input came or went).
    void inputsChanged() {
        if (callback_ && open_) callback_(handle_, MM_MIXM_INPUTS_CHANGE, instance_, 0);
        queryLater(kMicrophone);
    }

    // Loop thread: one input as the server tells it now (absent: it has gone).
    void storeInput(std::uint32_t index, const MixerInput* input) {
        bool changed = false;
        {
            std::lock_guard lock(cache_);
            auto it = inputs_.find(index);
            if (!input) {
                changed = it != inputs_.end();
                if (changed) inputs_.erase(it);
            } else if (it == inputs_.end()) {
                inputs_.emplace(index, *input);
                changed = true;
            } else {
                changed = it->second.name != input->name || it->second.description != input->description ||
                          it->second.monitor != input->monitor;
                it->second = *input;
            }
        }
        if (changed) inputsChanged();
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
        bool changed = false;
        bool louder = false; // or quieter: the level moved
        {
            std::lock_guard lock(cache_);
            LineState& line = lines_[which];
            if (line.pendingWrites > 0) return;
            if (eol < 0) {
                changed = line.present;
                line = LineState{}; // no default device of this kind (any more)
            } else {
                // Another device behind the line (a new default, another input) counts as a change.
                changed = !line.present || line.index != index;
                louder = !changed && !pa_cvolume_equal(&line.volume, volume);
                line.present = true;
                line.index = index;
                line.volume = *volume;
                line.description = description ? description : "";
            }
        }
        if (changed)
            reportLineChange(which);
        else if (louder && callback_ && open_)
            callback_(handle_, MM_MIXM_CONTROL_CHANGE, instance_, kLineId[which]);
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

    static void onInputListed(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<Session*>(data);
        if (info) {
            self->listing_[info->index] = inputOf(info);
        } else if (eol > 0) {
            bool changed;
            {
                std::lock_guard lock(self->cache_);
                changed = !sameInputs(self->inputs_, self->listing_);
                self->inputs_.swap(self->listing_);
            }
            self->listing_.clear();
            if (changed) self->inputsChanged();
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static bool sameInputs(const std::map<std::uint32_t, MixerInput>& a,
                           const std::map<std::uint32_t, MixerInput>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.first == y.first && x.second.name == y.second.name &&
                   x.second.description == y.second.description && x.second.monitor == y.second.monitor;
        });
    }

    static void onInputInfo(pa_context*, const pa_source_info* info, int, void* data) {
        auto* self = static_cast<Session*>(data);
        if (info) {
            const MixerInput input = inputOf(info);
            self->storeInput(info->index, &input);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<Session*>(data);
        if (info) {
            const std::string name = info->default_source_name ? info->default_source_name : "";
            bool changed;
            {
                std::lock_guard lock(self->cache_);
                changed = self->defaultInput_ != name;
                self->defaultInput_ = name;
            }
            if (changed) self->inputsChanged();
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                        void* data) {
        auto* self = static_cast<Session*>(data);
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            self->queryLater(kSpeakers);
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
                self->storeInput(index, nullptr);
            } else if (pa_operation* op =
                           pa_context_get_source_info_by_index(context, index, &Session::onInputInfo, self)) {
                pa_operation_unref(op);
            }
            self->queryLater(kMicrophone);
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER: // the default devices may have changed
            if (pa_operation* op = self->queryServer()) pa_operation_unref(op);
            self->queryLater(kSpeakers);
            self->queryLater(kMicrophone);
            break;
        default:
            break;
        }
    }

    static void onState(pa_context* context, void* data) {
        auto* self = static_cast<Session*>(data);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && self->open_) {
            // Back after a loss: follow the lines again and read them.
            {
                std::lock_guard lock(self->cache_);
                self->connected_ = true;
            }
            if (pa_operation* op = self->subscribe()) pa_operation_unref(op);
            if (pa_operation* op = self->listInputs()) pa_operation_unref(op);
            if (pa_operation* op = self->queryServer()) pa_operation_unref(op);
            self->queryLater(kSpeakers);
            self->queryLater(kMicrophone);
        } else if (state == PA_CONTEXT_READY) {
            std::lock_guard lock(self->cache_);
            self->connected_ = true;
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The server went away: every line is gone; the handle stays valid but finds nothing
            // until a new connection finds the server again.
            bool had[2];
            bool hadInputs;
            {
                std::lock_guard lock(self->cache_);
                self->connected_ = false;
                for (int which : {kSpeakers, kMicrophone}) {
                    had[which] = self->lines_[which].present;
                    self->lines_[which] = LineState{};
                }
                hadInputs = !self->inputs_.empty() || !self->defaultInput_.empty();
                self->inputs_.clear();
                self->defaultInput_.clear();
            }
            for (int which : {kSpeakers, kMicrophone})
                if (had[which]) self->reportLineChange(which);
            if (hadInputs && self->callback_ && self->open_)
                self->callback_(self->handle_, MM_MIXM_INPUTS_CHANGE, self->instance_, 0);
            if (self->open_) self->scheduleReconnect();
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    void shutdown() {
        if (running_) pa_threaded_mainloop_lock(loop_);
        stopping_ = true;
        if (retry_) api_->time_free(retry_);
        retry_ = nullptr;
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        if (running_) pa_threaded_mainloop_unlock(loop_);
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
    pa_time_event* retry_ = nullptr; // the next try to reach a server that went away
    bool running_ = false;
    bool open_ = false;     // the first connection succeeded (loop thread and connect() only)
    bool stopping_ = false; // loop locked
    MixerCallback callback_ = nullptr;
    std::uintptr_t instance_ = 0;
    MixerHandle handle_ = 0;
    std::mutex cache_;
    LineState lines_[2];
    bool connected_ = false;                      // under cache_
    std::map<std::uint32_t, MixerInput> inputs_;  // by the server's index; under cache_
    std::string defaultInput_;                    // under cache_
    std::map<std::uint32_t, MixerInput> listing_; // a list being read (loop locked)
    std::string micInput_;                        // the chosen input, "" for the default (loop locked)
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

namespace pulsemixer {

MMRESULT mixerOpen(MixerHandle* mixer, std::uint32_t device, std::uintptr_t callback, std::uintptr_t instance,
                   std::uint32_t flags) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    if (flags != 0 && flags != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (flags == CALLBACK_FUNCTION && callback == 0) return MMSYSERR_INVALPARAM;
    if (device != 0) return MMSYSERR_BADDEVICEID;
    auto session = std::make_unique<Session>();
    const MixerHandle handle = nextHandle++;
    if (flags == CALLBACK_FUNCTION)
        session->setCallback(reinterpret_cast<MixerCallback>(callback), instance, handle);
    if (MMRESULT result = session->connect(); result != MMSYSERR_NOERROR) return result;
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
    if (!state.present) return session->connected() ? MIXERR_INVALLINE : MMSYSERR_NODRIVER;
    line->dwDestination = which == kSpeakers ? 0 : 1;
    line->dwSource = 0;
    line->dwLineID = kLineId[which];
    line->fdwLine = MIXERLINE_LINEF_ACTIVE | (which == kMicrophone ? MIXERLINE_LINEF_SOURCE : 0);
    line->dwUser = state.index;
    line->cChannels = state.channels();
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
    if (details->cChannels != 1 && details->cChannels != state.channels()) return MMSYSERR_INVALPARAM;
    auto* values = static_cast<std::uint32_t*>(details->paDetails);
    std::fill(values, values + details->cChannels, state.level());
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
    // The channels move together, so only the first value counts.
    const std::uint32_t level = *static_cast<const std::uint32_t*>(details->paDetails);
    if (level > 65535) return MMSYSERR_INVALPARAM;
    return session->setLevel(which, level);
}

MMRESULT mixerGetInputs(MixerHandle mixer, std::vector<MixerInput>* inputs, std::string* defaultInput) {
    Session* session = find(mixer);
    if (!session) return MMSYSERR_INVALHANDLE;
    if (!inputs || !defaultInput) return MMSYSERR_INVALPARAM;
    *inputs = session->inputs(*defaultInput);
    return session->connected() ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

MMRESULT mixerSetMicrophoneInput(MixerHandle mixer, const std::string& name) {
    Session* session = find(mixer);
    if (!session) return MMSYSERR_INVALHANDLE;
    return session->setMicrophoneInput(name);
}

MMRESULT mixerClose(MixerHandle mixer) {
    auto it = sessions().find(mixer);
    if (it == sessions().end()) return MMSYSERR_INVALHANDLE;
    sessions().erase(it);
    return MMSYSERR_NOERROR;
}

} // namespace pulsemixer

} // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::MixerModule* taluvo_mixer() {
    using namespace platform::pulsemixer;
    static const platform::MixerModule module{platform::MixerModuleVersion,
                                              &mixerOpen,
                                              &mixerGetLineInfo,
                                              &mixerGetLineControls,
                                              &mixerGetControlDetails,
                                              &mixerSetControlDetails,
                                              &mixerClose,
                                              &mixerGetInputs,
                                              &mixerSetMicrophoneInput};
    return &module;
}
