// Opening the files a device reads. Only regular files are opened: a FIFO, a device node, a folder
// or a socket named as a media file would block a reader for ever or feed it endless data, so they
// are refused at once. The check is made on the opened descriptor, so nothing can swap the file
// between the check and the open.
#pragma once

#include <string>
#include <utility>

#include "mci/Errors.h"

namespace mci {

// An owned file descriptor; -1 when empty.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Opens `path` for reading, blocking reads, close-on-exec. Fails at once with the path and the reason
// in the detail: ErrFileNotFound when nothing is there, ErrInvalidFile for anything but a regular file
// ("a FIFO", "a folder", ...), ErrFileRead when it cannot be opened (no permission, ...).
Error openRegularFile(const std::string& path, UniqueFd& out);

} // namespace mci
