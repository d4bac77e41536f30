#include "loading/model-file-open.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer paths cannot name a file; refuse them before any system call.
constexpr size_t kMaxPathBytes = 4096;

bool same_file(const struct stat & a, const struct stat & b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

model_file_open::~model_file_open() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool model_file_open::open(const char * path) {
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= kMaxPathBytes) {
        return false;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    // Without a /proc that reopens this very file, a reader would open
    // something else; the load is refused rather than read by path.
    struct stat again {};
    if (::stat(name.c_str(), &again) != 0 || !same_file(st, again)) {
        ::close(fd);
        return false;
    }
    fd_   = fd;
    name_ = name;
    return true;
}
