/*
 * Opens a media file for reading and refuses anything that is not a regular file. The descriptor
 * goes back through a move-only owner that closes it. openRegularFile opens non-blocking, checks
 * the type with fstat on that same descriptor, and then switches back to blocking reads before it
 * hands ownership to the caller.
 */
#include "mci/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mci {

// The old descriptor is closed before the new one is taken, so replacing a held descriptor never
// leaks it.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

} // namespace

Error openRegularFile(const std::string& path, UniqueFd& out) {
    if (path.empty()) return ErrFilenameRequired;
    // Non-blocking, so that opening a FIFO with no writer returns at once instead of waiting for one.
    int fd;
    // A signal that arrives during open() only causes a retry. It is never reported as a read
    // failure.
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return {ErrFileNotFound, path + ": " + std::strerror(err)};
        if (err == ENXIO) return {ErrInvalidFile, path + ": a socket or a device without a driver"};
        return {ErrFileRead, path + ": " + std::strerror(err)};
    }
    // From here on, every early return closes fd through file's destructor, and out keeps whatever
    // it held before.
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {ErrFileRead, path + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return {ErrInvalidFile, path + ": " + kindOf(st.st_mode) + ", not a file"};
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK is cleared while the other status flags are kept, so later reads wait for data as
    // usual.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {ErrFileRead, path + ": " + std::strerror(errno)};
    out = std::move(file);
    return Ok;
}

} // namespace mci
