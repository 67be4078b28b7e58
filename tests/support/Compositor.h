// A headless Wayland compositor of a test's own: weston with its headless back end and software
// rendering, in a runtime folder of its own. Clients reach it with XDG_RUNTIME_DIR = runtimeDir() and
// WAYLAND_DISPLAY = socket(); Qt's Wayland client needs QT_WAYLAND_TEXT_INPUT_PROTOCOL set as in
// clientEnvironment(), because a headless compositor has no seat.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

class Compositor {
  public:
    Compositor() {
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
        child_ = std::make_unique<Child>(std::vector<std::string>{
            "env", "XDG_RUNTIME_DIR=" + runtimeDir(), "weston", "--backend=headless-backend.so",
            "--use-pixman", "--socket=" + socket(), "--idle-time=0", "--log=" + dir_.file("weston.log")});
        // The socket file appears when it is bound, a moment before it listens: ready once it answers.
        ready_ = waitFor([this] { return answers() || !child_->running(); }, 20000) && child_->running();
    }
    // True once the compositor listens on its socket.
    bool ready() const { return ready_; }
    std::string runtimeDir() const { return dir_.path().string(); }
    std::string socket() const { return "taluvo-test-wayland"; }
    std::string socketPath() const { return dir_.file(socket()); }
    // What a Qt client needs in its environment to show its windows here.
    std::vector<std::string> clientEnvironment() const {
        return {"XDG_RUNTIME_DIR=" + runtimeDir(), "WAYLAND_DISPLAY=" + socket(),
                "QT_WAYLAND_TEXT_INPUT_PROTOCOL=zwp_text_input_v2"};
    }
    // The compositor's log, for failure messages.
    std::string log() const {
        std::ifstream in(dir_.file("weston.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    bool answers() const {
        const std::string path = socketPath();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    }

    TempDir dir_;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

} // namespace testsupport
