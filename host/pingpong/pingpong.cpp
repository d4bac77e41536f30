// A stand-in for the outside spike library, built beside the host so the
// benchmark views have something real to run: every export measures this
// machine in the working folder (a cold file written, then read back
// unbuffered and buffered; a vectorisable integer loop; VmRSS before and
// after) and fills the slots the UI reads. The tok/s figures are derived from
// the measured read rate and a leg's size; they are estimates, not runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/spikes/pingpongexports.h"

// C linkage keeps each export's name unmangled so it can be looked up by that name, and default
// visibility keeps it exported even when the build hides symbols.
#define PINGPONG_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr std::size_t kMiB = 1024 * 1024;
    // Unbuffered reads need the buffer address, the length and the file offset aligned; 4096
    // serves the address, and whole 1 MiB steps keep the other two aligned.
    constexpr std::size_t kAlign = 4096;
    // The largest cold file written, whatever the caller asks for.
    constexpr uint32_t kMaxColdMb = 256;
    // Bytes of a leg's weights per billion parameters at about 4.5 bits.
    constexpr double kMbPerBillion = 560.0;

    // Success has to stay 0, because callers test the code as a condition and pass on anything
    // else unchanged.
    enum Failure : int32_t
    {
        kOk = 0,
        kNoFolder = 2,
        kWriteFailed = 3,
        kReadFailed = 4,
        kNoMemory = 5,
    };

    double seconds(Clock::time_point since)
    {
        // The floor of one nanosecond keeps the rates, which divide by this value, finite when the
        // clock has not moved.
        return std::max(std::chrono::duration<double>(Clock::now() - since).count(), 1e-9);
    }

    double vmRssMb()
    {
        FILE *status = std::fopen("/proc/self/status", "r");
        if (!status)
            return 0.0;
        char line[256];
        double kb = 0.0;
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
            {
                // The conversion skips the padding and stops at the unit, so "VmRSS:  20480 kB"
                // yields 20480 and the function returns 20 MB. A missing file or line yields 0.
                kb = std::strtod(line + 6, nullptr);
                break;
            }
        std::fclose(status);
        return kb / 1024.0;
    }

    struct AlignedFree
    {
        // Memory from posix_memalign must go back through free; the default deleter of unique_ptr
        // would use delete.
        void operator()(void *p) const { std::free(p); }
    };
    using AlignedBuffer = std::unique_ptr<unsigned char, AlignedFree>;

    AlignedBuffer alignedBuffer(std::size_t bytes)
    {
        void *p = nullptr;
        if (posix_memalign(&p, kAlign, bytes) != 0)
            return nullptr;
        // Filling the block gives the file defined contents and touches its pages before the timed
        // reads use them.
        std::memset(p, 0x5a, bytes);
        return AlignedBuffer(static_cast<unsigned char *>(p));
    }

    struct FileRates
    {
        bool direct = false;        // the unbuffered read worked
        double directMbPerSec = 0;  // unbuffered read rate (buffered when it did not)
        double bufferedMbPerSec = 0;
        double streamedMb = 0;      // MB read in all
        double readMs = 0;
    };

    // Closes the descriptor and removes the file on every path.
    struct ColdFile
    {
        std::string path;
        int fd = -1;
        ~ColdFile()
        {
            if (fd >= 0)
                ::close(fd);
            if (!path.empty())
                ::unlink(path.c_str());
        }
    };

    // Reads the file from its start in 1 MiB steps, reusing one buffer and discarding the data.
    // The buffer must hold at least 1 MiB, and mbPerSec is written only on success. The clock
    // starts after the open, so a refused flag costs no measured time here.
    int32_t readAll(const std::string &path, int flags, unsigned char *buffer, std::size_t bytes, double *mbPerSec)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
        if (fd < 0)
            return kReadFailed;
        const auto start = Clock::now();
        std::size_t done = 0;
        while (done < bytes)
        {
            // A short read just advances the count and the loop goes on from the file's new
            // offset; end of file or an error ends it early and is reported below as a failure.
            const ssize_t got = ::read(fd, buffer, kMiB);
            if (got <= 0)
                break;
            done += std::size_t(got);
        }
        ::close(fd);
        if (done < bytes)
            return kReadFailed;
        *mbPerSec = double(bytes) / kMiB / seconds(start);
        return kOk;
    }

    // Writes the cold file, forces it to the device, then reads it twice. Only the unbuffered read
    // may fail without failing the whole measurement, since some file systems refuse it.
    int32_t measureColdFile(const char *folder, uint32_t mb, FileRates *rates)
    {
        // A request of 0 becomes 1 MB and one of 1000 becomes 256 MB, so the byte count is never
        // zero and always a whole number of MiB.
        mb = std::clamp<uint32_t>(mb, 1, kMaxColdMb);
        const std::size_t bytes = std::size_t(mb) * kMiB;
        struct stat info {};
        if (!folder || ::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode))
            return kNoFolder;
        AlignedBuffer buffer = alignedBuffer(kMiB);
        if (!buffer)
            return kNoMemory;

        ColdFile cold;
        // The process id and a hash of the thread id go into the name to keep concurrent runs in
        // one folder on separate files.
        cold.path = std::string(folder) + "/.corvane_pingpong_" + std::to_string(::getpid()) + "_" +
                    std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + ".bin";
        cold.fd = ::open(cold.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (cold.fd < 0)
        {
            cold.path.clear(); // nothing of ours to remove
            return kNoFolder;
        }
        // Each pass must write a full MiB; a short write, as on a nearly full disk, counts as
        // failure and the destructor of cold removes the partial file.
        for (std::size_t done = 0; done < bytes; done += kMiB)
            if (::write(cold.fd, buffer.get(), kMiB) != ssize_t(kMiB))
                return kWriteFailed;
        // The advice below does not discard dirty pages, so they must reach the device first or
        // the reads would be served from memory.
        if (::fsync(cold.fd) != 0)
            return kWriteFailed;
        // Drop the written pages so the first read comes from the device.
        ::posix_fadvise(cold.fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(cold.fd);
        // Stops the destructor from closing this number again, when it may already belong to
        // another open file.
        cold.fd = -1;

        const auto start = Clock::now();
        double direct = 0;
        // The unbuffered read goes first because it bypasses the page cache and so leaves the
        // buffered read that follows a cold file too.
        rates->direct = readAll(cold.path, O_DIRECT, buffer.get(), bytes, &direct) == kOk;
        if (readAll(cold.path, 0, buffer.get(), bytes, &rates->bufferedMbPerSec) != kOk)
            return kReadFailed;
        rates->directMbPerSec = rates->direct ? direct : rates->bufferedMbPerSec;
        // With a 24 MB file this is 48 when both reads worked and 24 when only the buffered one
        // did.
        rates->streamedMb = double(mb) * (rates->direct ? 2 : 1);
        // Spans both attempts, so it is the total read time and not that of one pass.
        rates->readMs = seconds(start) * 1000.0;
        return kOk;
    }

    struct Compute
    {
        double gops = 0;
        double ms = 0;
    };

    // A multiply-add over a small integer array that the compiler vectorises.
    Compute measureCompute(uint32_t seed)
    {
        constexpr std::size_t kWords = 16384;
        constexpr int kPasses = 2000;
        // Two arrays of 16384 words take 64 KiB each. Unsigned arithmetic wraps by definition, so
        // no seed can overflow into undefined behaviour.
        std::vector<uint32_t> a(kWords), b(kWords);
        for (std::size_t i = 0; i < kWords; ++i)
        {
            a[i] = uint32_t(i) ^ seed;
            b[i] = uint32_t(i * 2654435761u);
        }
        const auto start = Clock::now();
        for (int pass = 0; pass < kPasses; ++pass)
        {
            // The restrict qualifiers promise that the arrays do not overlap, which lets the
            // compiler vectorise without checking for it.
            uint32_t *__restrict x = a.data();
            const uint32_t *__restrict y = b.data();
            for (std::size_t i = 0; i < kWords; ++i)
                x[i] = x[i] * 1664525u + y[i];
        }
        const double s = seconds(start);
        // Keep the result alive so the loop is not removed.
        volatile uint32_t sink = a[seed % kWords];
        (void)sink;
        // Counts the multiply and the add as two operations: 2 x 16384 x 2000 is 65,536,000, so a
        // run of 10 ms gives about 6.55 Gops.
        return {2.0 * kWords * kPasses / s / 1e9, s * 1000.0};
    }

    // Assumes that one token needs the whole leg read once: 8 billion parameters are 4480 MB, so
    // 2240 MB/s gives 0.5 tok/s.
    double tokPerSec(double mbPerSec, double billions)
    {
        return mbPerSec / (billions * kMbPerBillion);
    }

    double threads()
    {
        // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one.
        return double(std::max(1u, std::thread::hardware_concurrency()));
    }

    // What every spike measures first: the resident set before and after, the
    // cold file's rates and the compute loop.
    struct Measured
    {
        double rssBeforeMb = 0;
        double rssAfterMb = 0;
        FileRates rates;
        Compute compute;
    };

    // Stops at the first failure, before the compute loop runs. The read buffer and both arrays
    // are freed by the second memory reading, so it shows what the process kept rather than the
    // peak.
    int32_t measureRig(const char *folder, uint32_t coldFileMb, uint32_t seed, Measured *m)
    {
        m->rssBeforeMb = vmRssMb();
        if (const int32_t rc = measureColdFile(folder, coldFileMb, &m->rates))
            return rc;
        m->compute = measureCompute(seed);
        m->rssAfterMb = vmRssMb();
        return kOk;
    }
}

PINGPONG_EXPORT int32_t corvane_run_biomimetic96b_cascade_spike(const char *folder, uint32_t coldFileMb,
                                                                const uint32_t *glyphs, double *out)
{
    Measured m;
    // A null glyph pointer is accepted and seeds the loop with 0; otherwise only the first glyph
    // is read. On failure the output array is left untouched.
    if (const int32_t rc = measureRig(folder, coldFileMb, glyphs ? glyphs[0] : 0, &m))
        return rc;
    const FileRates &rates = m.rates;
    const Compute &compute = m.compute;
    const double voiceTok = tokPerSec(rates.directMbPerSec, 20);
    const double stage2Ms = rates.readMs * 0.4 + compute.ms;
    // Slots not assigned here keep the caller's values. The highest index written is 18, so the
    // array needs room for at least 19 doubles.
    out[0] = rates.direct ? 1.0 : 0.0;
    out[2] = rates.streamedMb;
    out[3] = m.rssBeforeMb;
    out[4] = m.rssAfterMb;
    out[5] = rates.directMbPerSec;
    out[6] = rates.bufferedMbPerSec;
    out[7] = compute.gops;
    out[8] = rates.readMs + compute.ms;                // read, then compute
    out[9] = std::max(rates.readMs, compute.ms);       // the two overlapped
    // With 300 ms of reading and 100 ms of computing this is 400 / 300, about 1.33; it peaks at 2
    // when both take equally long.
    out[10] = out[8] / std::max(out[9], 1e-9);
    out[11] = tokPerSec(rates.directMbPerSec, 8);
    out[12] = compute.ms;
    out[13] = stage2Ms;
    out[14] = voiceTok;
    out[15] = voiceTok / 8.0;                          // the bus shared by eight legs
    out[16] = out[14] / std::max(out[15], 1e-9);
    // With 100 ms of reading, 10 ms of computing and 0.5 tok/s, the second stage is 50 ms and the
    // sum is 10 + 50 + 2000 = 2060 ms.
    out[17] = compute.ms + stage2Ms + 1000.0 / std::max(voiceTok, 1e-9);
    out[18] = 1.0;
    return kOk;
}

PINGPONG_EXPORT int32_t corvane_run_octa10b_swarm_spike(const char *folder, uint32_t number, const uint32_t *glyphs,
                                                        double *out)
{
    Measured m;
    if (const int32_t rc = measureRig(folder, number, glyphs ? glyphs[0] : 0, &m))
        return rc;
    const FileRates &rates = m.rates;
    const Compute &compute = m.compute;
    out[3] = m.rssBeforeMb;
    out[4] = m.rssAfterMb;
    out[5] = rates.bufferedMbPerSec;
    out[6] = rates.directMbPerSec;
    // Percentage by which the unbuffered rate beats the buffered one: 1200 against 1000 MB/s gives
    // 20. It is 0 when unbuffered reads were refused, as both rates are then the same.
    out[7] = (rates.directMbPerSec / std::max(rates.bufferedMbPerSec, 1e-9) - 1.0) * 100.0;
    out[8] = compute.gops;
    out[12] = tokPerSec(rates.directMbPerSec, 10);
    out[14] = tokPerSec(rates.directMbPerSec / 8.0, 10);
    return kOk;
}

PINGPONG_EXPORT int32_t corvane_run_quad20b_council_spike(const char *folder, uint32_t number,
                                                          const uint32_t *glyphs, double *out)
{
    Measured m;
    if (const int32_t rc = measureRig(folder, number, glyphs ? glyphs[0] : 0, &m))
        return rc;
    const FileRates &rates = m.rates;
    const Compute &compute = m.compute;
    out[3] = m.rssBeforeMb;
    out[4] = m.rssAfterMb;
    out[5] = rates.directMbPerSec;
    out[6] = compute.gops;
    out[10] = tokPerSec(rates.directMbPerSec, 20);
    out[14] = rates.readMs * 0.75 + compute.ms;
    return kOk;
}

PINGPONG_EXPORT int32_t corvane_run_fold8_quick_spike(const char *folder, uint32_t scale, uint32_t firstGlyph,
                                                      uint32_t secondGlyph, double *out)
{
    Measured m;
    // Both glyphs shape the seed; two equal ones cancel out to 0, which is a valid seed.
    if (const int32_t rc = measureRig(folder, scale, firstGlyph ^ secondGlyph, &m))
        return rc;
    const FileRates &rates = m.rates;
    const Compute &compute = m.compute;
    out[0] = rates.direct ? 1.0 : 0.0;
    out[1] = threads();
    out[3] = m.rssBeforeMb;
    out[4] = m.rssAfterMb;
    out[5] = rates.directMbPerSec;
    out[6] = compute.gops;
    // The same serial-to-overlapped ratio as in the cascade export, with the divisor kept above
    // zero.
    out[9] = (rates.readMs + compute.ms) / std::max(std::max(rates.readMs, compute.ms), 1e-9);
    out[10] = tokPerSec(rates.directMbPerSec, 30);
    out[11] = tokPerSec(rates.directMbPerSec, 50);
    return kOk;
}
