// corvane_fat72_pool: a small storage-pool benchmark the staging deck starts
// in a terminal. It stripes test files over a folder, reads each back past
// the page cache (O_DIRECT) and then all of them in stripe order, prints the
// rates and removes the files again.
//
//   corvane_fat72_pool <folder> [MiB per file] [files]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr size_t ChunkBytes = 1 << 20;
    constexpr size_t Alignment = 4096;

    using Clock = std::chrono::steady_clock;

    struct AlignedFree
    {
        void operator()(unsigned char *p) const { std::free(p); }
    };
    using Buffer = std::unique_ptr<unsigned char, AlignedFree>;

    Buffer AllocateChunk()
    {
        return Buffer(static_cast<unsigned char *>(std::aligned_alloc(Alignment, ChunkBytes)));
    }

    // The byte pattern of one chunk, distinct per file and chunk, so a read
    // that returns the wrong data is noticed.
    void FillChunk(unsigned char *chunk, size_t file, size_t index)
    {
        for (size_t i = 0; i < ChunkBytes; ++i)
            chunk[i] = static_cast<unsigned char>((i * 31 + file * 7 + index * 13) & 0xff);
    }

    double MegabytesPerSecond(size_t bytes, Clock::duration elapsed)
    {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        return seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0;
    }

    // O_DIRECT where the file system has it (tmpfs has not): then the cache
    // is dropped first, so the read still comes from the device where it can.
    int OpenForReading(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        const int buffered = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (buffered >= 0)
            ::posix_fadvise(buffered, 0, 0, POSIX_FADV_DONTNEED);
        return buffered;
    }

    bool ReadChunk(int fd, unsigned char *chunk, size_t file, size_t index, std::vector<unsigned char> &expected)
    {
        if (::pread(fd, chunk, ChunkBytes, off_t(index * ChunkBytes)) != ssize_t(ChunkBytes))
            return false;
        FillChunk(expected.data(), file, index);
        return std::memcmp(chunk, expected.data(), ChunkBytes) == 0;
    }
}

int main(int argc, char **argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <folder> [MiB per file] [files]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const size_t chunks = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
    const size_t files = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4;
    if (chunks == 0 || files == 0 || chunks > 65536 || files > 64)
    {
        std::fprintf(stderr, "corvane_fat72_pool: sizes out of range\n");
        return 2;
    }

    Buffer chunk = AllocateChunk();
    std::vector<unsigned char> expected(ChunkBytes);
    std::vector<std::string> paths;
    std::vector<int> fds;
    int status = 0;
    const auto fail = [&status](const char *what, const std::string &path) {
        std::fprintf(stderr, "corvane_fat72_pool: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
        status = 1;
    };

    for (size_t f = 0; f < files && status == 0; ++f)
    {
        paths.push_back(folder + "/corvane_fat72_stripe_" + std::to_string(f) + ".bin");
        const int fd = ::open(paths.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            paths.pop_back();
            fail("cannot create", folder + "/corvane_fat72_stripe_" + std::to_string(f) + ".bin");
        }
        else
            fds.push_back(fd);
    }

    // Striped write: chunk i of the pool goes to file i % files.
    const Clock::time_point writeStart = Clock::now();
    for (size_t index = 0; index < chunks && status == 0; ++index)
    {
        for (size_t f = 0; f < files && status == 0; ++f)
        {
            FillChunk(chunk.get(), f, index);
            if (::write(fds[f], chunk.get(), ChunkBytes) != ssize_t(ChunkBytes))
                fail("cannot write", paths[f]);
        }
    }
    for (size_t f = 0; f < fds.size(); ++f)
    {
        if (status == 0 && ::fsync(fds[f]) != 0)
            fail("cannot flush", paths[f]);
        ::close(fds[f]);
    }
    const Clock::duration writeTime = Clock::now() - writeStart;
    const size_t fileBytes = chunks * ChunkBytes;

    if (status == 0)
    {
        std::printf("Mosaiq-FAT72 pool: %zu files of %zu MiB in %s\n", files, chunks, folder.c_str());
        std::printf("pooled write: %.1f MB/s\n", MegabytesPerSecond(fileBytes * files, writeTime));
    }

    // Each file alone.
    for (size_t f = 0; f < paths.size() && status == 0; ++f)
    {
        const int fd = OpenForReading(paths[f]);
        if (fd < 0)
        {
            fail("cannot open", paths[f]);
            break;
        }
        const Clock::time_point start = Clock::now();
        for (size_t index = 0; index < chunks && status == 0; ++index)
        {
            if (!ReadChunk(fd, chunk.get(), f, index, expected))
                fail("read back wrong data from", paths[f]);
        }
        const Clock::duration elapsed = Clock::now() - start;
        ::close(fd);
        if (status == 0)
            std::printf("file %zu read: %.1f MB/s\n", f, MegabytesPerSecond(fileBytes, elapsed));
    }

    // All files in stripe order, as the pool reads them.
    if (status == 0)
    {
        std::vector<int> readers;
        for (const std::string &path : paths)
            readers.push_back(OpenForReading(path));
        const Clock::time_point start = Clock::now();
        for (size_t index = 0; index < chunks && status == 0; ++index)
        {
            for (size_t f = 0; f < files && status == 0; ++f)
            {
                if (readers[f] < 0 || !ReadChunk(readers[f], chunk.get(), f, index, expected))
                    fail("read back wrong data from", paths[f]);
            }
        }
        const Clock::duration elapsed = Clock::now() - start;
        for (const int fd : readers)
        {
            if (fd >= 0)
                ::close(fd);
        }
        if (status == 0)
            std::printf("pooled read: %.1f MB/s\n", MegabytesPerSecond(fileBytes * files, elapsed));
    }

    for (const std::string &path : paths)
        ::unlink(path.c_str());
    std::fflush(stdout);
    return status;
}
