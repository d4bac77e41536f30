#include "directbaseline.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <QFile>

#include "worker/enginesymbols.h"

namespace
{
    QByteArray joined(const QStringList &items)
    {
        QByteArray out;
        for (qsizetype i = 0; i < items.size(); ++i)
        {
            if (i > 0)
                out.append('\x1f');
            out.append(items[i].toUtf8());
        }
        return out;
    }

    template <typename Fn>
    Fn bound(void *library, const char *name)
    {
        return reinterpret_cast<Fn>(::dlsym(library, name));
    }
}

DirectBaseline measureDirectCompletion(const QString &engineLibrary, const QString &modelPath, const QStringList &roles,
                                       const QStringList &contents, const int maxTokens, const int completions)
{
    DirectBaseline result;
    void *library = ::dlopen(QFile::encodeName(engineLibrary).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        result.error = QString::fromLocal8Bit(::dlerror());
        return result;
    }
    const auto load = bound<EngineFn::Cv02>(library, "cv_g72_02");
    const auto slabs = bound<EngineFn::Cv01>(library, "cv_g72_01");
    const auto prefill = bound<EngineFn::Cv06>(library, "cv_g72_06");
    const auto spoolFinish = bound<EngineFn::Cv21BurstSpool>(library, "cv_g72_21_burst_spool_dlss");
    const auto finish = bound<EngineFn::Cv10>(library, "cv_g72_10");
    if (!load || !slabs || !prefill || (!spoolFinish && !finish))
    {
        result.error = QStringLiteral("the engine library lacks an export");
        return result;
    }

    std::vector<char> description(256);
    std::vector<double> loadStats(12);
    slabs(2560);
    const int32_t loaded = load(QFile::encodeName(modelPath).constData(), 6144, 4, 2, description.data(), 256, loadStats.data());
    if (loaded != 0)
    {
        result.error = QStringLiteral("model load failed (code %1)").arg(loaded);
        return result;
    }

    const QByteArray roleBytes = joined(roles);
    const QByteArray contentBytes = joined(contents);
    const QByteArray spool = QFile::encodeName(QStringLiteral("/tmp/bench-bridge-load-spool.txt"));
    std::vector<char> out(196608);
    std::vector<double> prefillStats(8);
    std::vector<double> stats(12);
    int32_t length = 0;
    const auto once = [&] {
        if (prefill(roleBytes.constData(), contentBytes.constData(), int32_t(roles.size()), "", 2, 0.2f, maxTokens,
                    prefillStats.data()) != 0)
            return false;
        const int32_t r = spoolFinish ? spoolFinish(spool.constData(), out.data(), int32_t(out.size()), &length, stats.data())
                                      : finish(out.data(), int32_t(out.size()), &length, stats.data());
        return (r >= 0) || (length > 0);
    };

    if (!once())
    {
        result.error = QStringLiteral("the direct completion failed");
        return result;
    }
    constexpr int Batches = 5;
    const int perBatch = std::max(1, completions / Batches);
    double best = -1.0;
    for (int b = 0; b < Batches; ++b)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < perBatch; ++i)
        {
            if (!once())
            {
                result.error = QStringLiteral("the direct completion failed");
                return result;
            }
        }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / perBatch;
        best = (best < 0.0) ? us : std::min(best, us);
    }
    // The library stays open: the worker binds the same copy later.
    result.usPerCompletion = best;
    return result;
}
