#include "burst/spool-writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

spool_writer::spool_writer() {
    pending_.reserve(512);
}

spool_writer::~spool_writer() {
    finish();
}

bool spool_writer::open(const char * path) {
    if (path == nullptr || *path == '\0') {
        return true;
    }
    // The spool holds answer text as it is generated: readable by its owner
    // only, whatever the umask, and never opened through a descriptor that a
    // started program could inherit. A symlink or anything but a regular
    // file is refused (O_NONBLOCK keeps a FIFO from blocking the open), and
    // a file that already existed is narrowed to 0600 as well.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        return false;
    }
    return true;
}

void spool_writer::write_pending() {
    if (file_ != nullptr && !pending_.empty()) {
        std::fwrite(pending_.data(), 1, pending_.size(), file_);
        std::fflush(file_);
    }
    pending_.clear();
}

void spool_writer::flush_if_due() {
    if (file_ != nullptr && pending_.size() >= k_chunk_bytes) {
        write_pending();
    }
}

void spool_writer::finish() {
    if (file_ == nullptr) {
        return;
    }
    write_pending();
    std::fclose(file_);
    file_ = nullptr;
}
