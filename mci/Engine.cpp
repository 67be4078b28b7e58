#include "mci/Engine.h"

#include "mci/Parser.h"
#include "mci/audio/Audio.h"

namespace mci {

struct Engine::Impl {
    std::unique_ptr<AudioBackend> audio;
};

Engine::Engine(std::unique_ptr<AudioBackend> audio) : impl_(std::make_unique<Impl>()) {
    impl_->audio = audio ? std::move(audio) : AudioBackend::fromEnvironment();
}
Engine::~Engine() = default;
void Engine::setNotifyHandler(std::function<void(const Notification&)>) {}
Reply Engine::execute(const Command&, std::uintptr_t) { return {ErrInternal, {}, describe(ErrInternal)}; }
Reply Engine::sendString(std::string_view, std::uintptr_t) { return {ErrInternal, {}, describe(ErrInternal)}; }
Reply Engine::setVideoOutput(std::string_view, VideoOutput*) { return {ErrInternal, {}, describe(ErrInternal)}; }
void Engine::closeAll() {}
AudioBackend& Engine::audio() { return *impl_->audio; }

} // namespace mci
