/*
 * Supplies the processor's brand text and the number of online logical processors. The compile
 * target picks the brand source: the CPUID instruction on x86, a text file elsewhere. The text is
 * returned raw, with any padding left in, and is empty when the source has none.
 */
#include "linuxcpuinfo.h"

#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <QFile>

namespace
{
#if defined(__x86_64__) || defined(__i386__)
    QByteArray brandFromCpuid()
    {
        // Yields the highest extended leaf, or 0 where CPUID is unsupported. The brand occupies
        // leaves 0x80000002 to 0x80000004, so all three must exist.
        const unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
        if (highest < 0x80000004u)
            return {};
        // Three leaves of 16 bytes fill 48; the last byte stays zero and ends the string.
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf)
        {
            unsigned regs[4] = {};
            __cpuid(0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
            std::memcpy(brand + leaf * 16, regs, sizeof(regs));
        }
        return QByteArray(brand);
    }
#endif

    [[maybe_unused]] QByteArray brandFromCpuinfo(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : file.readAll().split('\n'))
        {
            // The first processor's line stands for all. The blank after the colon is kept.
            if (line.startsWith("model name"))
                return line.mid(line.indexOf(':') + 1);
        }
        return {};
    }
}

LinuxCpuInfo::LinuxCpuInfo(const QString &cpuinfoPath)
    : m_cpuinfoPath(cpuinfoPath)
{
}

QByteArray LinuxCpuInfo::ReadRawBrand() const
{
#if defined(__x86_64__) || defined(__i386__)
    return brandFromCpuid();
#else
    return brandFromCpuinfo(m_cpuinfoPath);
#endif
}

int LinuxCpuInfo::LogicalProcessorCount() const
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; callers still get at least one processor.
    return count > 0 ? static_cast<int>(count) : 1;
}
