// The take header reader and the repair that writes what it read back into the file: any bytes as a
// leftover take. What a repair leaves must read back whole, with the header agreeing with the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mci/Take.h"

namespace {

const std::string& takePath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/take_fuzz-" + std::to_string(::getpid()) + ".wav";
    }();
    return path;
}

bool writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        ok = n > 0;
        done += ok ? std::size_t(n) : 0;
    }
    return ::close(fd) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mci;
    const std::string& path = takePath();
    if (!writeWhole(path, data, size)) return 0;
    TakeInfo read;
    if (!inspectTake(path, read)) {
        // What a reader of the samples relies on.
        const std::int64_t align = read.format.blockAlign();
        if (read.dataOffset < 12 || read.dataOffset > read.fileBytes || read.frames < 0 || align <= 0 ||
            read.frames * align > read.fileBytes - read.dataOffset || read.fileBytes != std::int64_t(size))
            __builtin_trap();
    }
    TakeInfo mended;
    if (!repairTake(path, mended)) {
        TakeInfo again;
        if (inspectTake(path, again) || !again.headerAgrees || again.frames != mended.frames ||
            again.format.channels != mended.format.channels || again.format.rate != mended.format.rate)
            __builtin_trap();
    }
    ::unlink(path.c_str());
    return 0;
}
