/*
 * Copies the host's statistics reply into the shell state and turns that state into the fields of
 * the start record. Two tables pair a reply key with a state member and a rule for a missing
 * value, while textOf and integerOf decide what counts as missing. The sandbox folder is cleared
 * when the reply has none, so the caller has to set the fallback before it uses the path.
 */
#include "devicestats.h"

#include <cmath>
#include <functional>
#include <limits>


#include "trustedsandbox.h"

#include "common/barefilename.h"
#include "common/fixedpoint.h"
#include "common/jsonqt.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    using namespace Qt::Literals::StringLiterals;

    // Keep lets the earlier value stand; Reset clears it, so a figure from an earlier reply does
    // not pass for a current one.
    enum class WhenMissing
    {
        Keep,
        Reset,
    };

    // An empty string counts as missing, and other types are not converted: the number 3 gives
    // nothing, not "3".
    std::optional<QString> textOf(const QVariantMap &reply, const QString &key)
    {
        const QVariant v = reply.value(key);
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        const QString text = v.toString();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }

    // "Number taken as integer": the fraction is cut off, and a value beyond
    // the 64-bit range saturates instead of overflowing.
    std::optional<qint64> integerOf(const QVariantMap &reply, const QString &key)
    {
        const QVariant v = reply.value(key);
        switch (v.typeId())
        {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return v.toLongLong();
        case QMetaType::ULongLong:
            // Without the cap, a value above the qint64 maximum would turn negative in the cast.
            return qint64(std::min<qulonglong>(v.toULongLong(), qulonglong(std::numeric_limits<qint64>::max())));
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            // NaN fits no range and has no integer value, so it has to go before the clamp and the
            // cast.
            if (std::isnan(d))
                return std::nullopt;
            // Just under 2^63 (about 9.223e18), so the cast stays in range: 1e300 and infinity
            // both give 9.2e18, and 12.9 gives 12.
            constexpr double Limit = 9.2e18;
            return qint64(std::trunc(std::clamp(d, -Limit, Limit)));
        }
        default:
            return std::nullopt;
        }
    }

    struct TextKey
    {
        const char *key;
        QString CorvaneMainShellState::*field;
        WhenMissing missing;
    };
    struct IntegerKey
    {
        const char *key;
        qint64 CorvaneMainShellState::*field;
        WhenMissing missing;
    };

    // The member's type has to match the table: QString members here, qint64 members in
    // IntegerKeys.
    const TextKey TextKeys[] = {
        {"deviceModel", &CorvaneMainShellState::deviceModel, WhenMissing::Keep},
        {"socModel", &CorvaneMainShellState::socModel, WhenMissing::Keep},
        {"androidRelease", &CorvaneMainShellState::androidRelease, WhenMissing::Reset},
        {"gpuModel", &CorvaneMainShellState::gpuModel, WhenMissing::Keep},
    };
    const IntegerKey IntegerKeys[] = {
        {"gpuVramBytes", &CorvaneMainShellState::gpuVramBytes, WhenMissing::Keep},
        {"cpuThreads", &CorvaneMainShellState::cpuThreads, WhenMissing::Keep},
        {"freeUfsBytes", &CorvaneMainShellState::freeUfsBytes, WhenMissing::Reset},
        {"totalUfsBytes", &CorvaneMainShellState::totalUfsBytes, WhenMissing::Reset},
        {"availRamBytes", &CorvaneMainShellState::availRamBytes, WhenMissing::Reset},
        {"totalRamBytes", &CorvaneMainShellState::totalRamBytes, WhenMissing::Reset},
    };

    // 3.5 MB gives 4, and 1048575 bytes, one short of a megabyte, give 1.
    qint64 roundedMb(qint64 bytes)
    {
        return qint64(std::round(double(bytes) / 1048576.0)); // std::round: halves away from zero
    }
}

void DeviceStats::applyDeviceStats(CorvaneMainShellState &state, const QVariantMap &reply)
{
    if (const std::optional<QString> sandbox = textOf(reply, u"sandboxDir"_s))
        state.setSandboxDir(*sandbox);
    else
        state.sandboxDir.reset(); // the fallback follows, even over an earlier folder

    for (const TextKey &k : TextKeys)
    {
        if (const std::optional<QString> text = textOf(reply, QString::fromLatin1(k.key)))
            state.*k.field = *text;
        else if (k.missing == WhenMissing::Reset)
            state.*k.field = QString();
    }
    for (const IntegerKey &k : IntegerKeys)
    {
        if (const std::optional<qint64> value = integerOf(reply, QString::fromLatin1(k.key)))
            state.*k.field = *value;
        else if (k.missing == WhenMissing::Reset)
            state.*k.field = 0;
    }
    // Only a real boolean counts; the number 1 leaves the flag as it was.
    if (const QVariant boot = reply.value(u"isBootShell"_s); boot.typeId() == QMetaType::Bool)
        state.isBootShell = boot.toBool();
}

QString DeviceStats::fallbackSandboxDir()
{
    // The host's own rule, so both sides agree on the folder and on refusing
    // one another account could change (a literal "D:\CorvaneOS" would be a
    // relative folder name here).
    return ResolveTrustedSandbox(DriveLayoutFromEnvironment()).root;
}

// The ordered JSON type keeps the fields in the order written here. Free space goes out as text
// with one decimal: 1610612736 bytes become "1.5".
nlohmann::ordered_json DeviceStats::appStartFields(const CorvaneMainShellState &state)
{
    // Stays JSON null when no best model is known.
    nlohmann::ordered_json bestBrain;
    if (state.bestModelPath)
    {
        bestBrain = lastPathSegment(*state.bestModelPath);
    }
    return {
        {"deviceModel", state.deviceModel},
        {"socModel", state.socModel},
        {"androidRelease", state.androidRelease},
        {"totalRamMb", roundedMb(state.totalRamBytes)},
        {"availRamMb", roundedMb(state.availRamBytes)},
        {"freeUfsGb", formatFixed(double(state.freeUfsBytes) / 1073741824.0, 1)},
        {"downloadedCount", qint64(state.downloadedModels.size())},
        {"bestBrain", bestBrain},
        {"consumerEdition", false},
    };
}
