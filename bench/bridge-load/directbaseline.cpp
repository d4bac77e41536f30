/*
 * Times completions made by calling the engine library directly. The constructor opens the
 * library, resolves its exports and loads the model once; each once() then runs a prefill and a
 * finish on that model. When construction fails it leaves a text in m_error and possibly null
 * exports, so once() may be called only after a construction without error.
 */
#include "directbaseline.h"

#include <dlfcn.h>

#include <chrono>
#include <vector>

#include <QFile>

#include "worker/engineitems.h"
#include "worker/enginesymbols.h"

DirectCompletion::DirectCompletion(const QString &engineLibrary, const QString &modelPath, const QStringList &roles,
                                   const QStringList &contents, const int maxTokens)
    : m_roles(EngineItems::joined(roles))
    , m_contents(EngineItems::joined(contents))
    , m_count(int(roles.size()))
    , m_maxTokens(maxTokens)
{
    m_library = ::dlopen(QFile::encodeName(engineLibrary).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
    {
        m_error = QString::fromLocal8Bit(::dlerror());
        return;
    }
    const auto load = reinterpret_cast<EngineFn::Cv02>(::dlsym(m_library, "cv_g72_02"));
    const auto slabs = reinterpret_cast<EngineFn::Cv01>(::dlsym(m_library, "cv_g72_01"));
    m_prefill = ::dlsym(m_library, "cv_g72_06");
    m_spoolFinish = ::dlsym(m_library, "cv_g72_21_burst_spool_dlss");
    m_finish = ::dlsym(m_library, "cv_g72_10");
    // Either finishing export is enough; once() prefers the spool one and falls back to the other.
    if (!load || !slabs || !m_prefill || (!m_spoolFinish && !m_finish))
    {
        m_error = QStringLiteral("the engine library lacks an export");
        return;
    }
    // Scratch space for the load call, dropped afterwards: only the return code is used.
    std::vector<char> description(256);
    std::vector<double> loadStats(12);
    slabs(2560);
    const int32_t loaded = load(QFile::encodeName(modelPath).constData(), 6144, 4, 2, description.data(), 256, loadStats.data());
    if (loaded != 0)
        m_error = QStringLiteral("model load failed (code %1)").arg(loaded);
}

std::optional<DirectCompletion::Sample> DirectCompletion::once()
{
    static const QByteArray spool = QFile::encodeName(QStringLiteral("/tmp/bench-bridge-load-spool.txt"));
    // Static, so the buffer is allocated once, before the first timing starts; calls share it and
    // must not overlap.
    static std::vector<char> out(196608);
    std::vector<double> prefillStats(8);
    std::vector<double> stats(12);
    int32_t length = 0;

    const auto t0 = std::chrono::steady_clock::now();
    // Temperature 0: greedy, the same tokens on both sides.
    if (reinterpret_cast<EngineFn::Cv06>(m_prefill)(m_roles.constData(), m_contents.constData(), m_count, "", 2, 0.0f,
                                                    m_maxTokens, prefillStats.data())
        != 0)
        return std::nullopt;
    const int32_t r = m_spoolFinish
        ? reinterpret_cast<EngineFn::Cv21BurstSpool>(m_spoolFinish)(spool.constData(), out.data(), int32_t(out.size()),
                                                                    &length, stats.data())
        : reinterpret_cast<EngineFn::Cv10>(m_finish)(out.data(), int32_t(out.size()), &length, stats.data());
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    // Only a negative code fails here, whereas the prefill fails on anything but 0.
    if (r < 0)
        return std::nullopt;
    // Adding 0.5 before the truncating cast rounds to the nearest whole number: 41.7 gives 42,
    // 41.2 gives 41.
    return Sample {us, qint64(stats[0] + 0.5)};
}
