/*
 * Turns the map of a worker's reply into typed values and into whole records. The scalar readers
 * share one presence test, so a missing key, an invalid variant and a null one are all treated as
 * absent. The record builders go through these readers key by key, so a reply that lacks some keys
 * still gives a full record with defaults in the gaps.
 */
#include "shell/chat/replyvalues.h"

#include "common/fixedpoint.h"
#include "worker/workerprotocol.h"

namespace
{
    bool isPresent(const QVariantMap &reply, const QString &key)
    {
        const auto it = reply.constFind(key);
        // A variant can be valid and still hold null, so isValid alone would let a null through as
        // 0, false or an empty text.
        return it != reply.cend() && it->isValid() && !it->isNull();
    }
}

double ReplyValues::number(const QVariantMap &reply, const QString &key, const double whenAbsent)
{
    if (!isPresent(reply, key))
        return whenAbsent;
    bool ok = false;
    const double value = reply.value(key).toDouble(&ok);
    return ok ? value : whenAbsent;
}

qint64 ReplyValues::integer(const QVariantMap &reply, const QString &key, const qint64 whenAbsent)
{
    if (!isPresent(reply, key))
        return whenAbsent;
    const QVariant value = reply.value(key);
    // Real numbers are taken aside so that the shared rounding decides the halves, not QVariant's
    // own conversion: 2.5 becomes 3 and -2.5 becomes -3.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return roundHalfAwayFromZero(value.toDouble());
    bool ok = false;
    const qint64 whole = value.toLongLong(&ok);
    return ok ? whole : whenAbsent;
}

bool ReplyValues::flag(const QVariantMap &reply, const QString &key, const bool whenAbsent)
{
    // By QVariant's rule a text is true unless it is empty, "0" or "false".
    return isPresent(reply, key) ? reply.value(key).toBool() : whenAbsent;
}

QString ReplyValues::text(const QVariantMap &reply, const QString &key)
{
    return isPresent(reply, key) ? reply.value(key).toString() : QString();
}

std::optional<QString> ReplyValues::optionalText(const QVariantMap &reply, const QString &key)
{
    // An empty text that is present comes back as a value here, while text() gives an empty string
    // for both cases.
    if (!isPresent(reply, key))
        return std::nullopt;
    return reply.value(key).toString();
}

double ReplyValues::rounded(const double value, const int decimals)
{
    return formatFixed(value, decimals).toDouble();
}

Stage12Telemetry ReplyValues::stage12Telemetry(const QVariantMap &r)
{
    Stage12Telemetry record;
    record.stage1Ms = number(r, WorkerKey::Stage1Ms);
    // A reply without this key counts as 1, not as the usual 0.
    record.routeGear = integer(r, WorkerKey::RouteGear, 1);
    record.notDetected = flag(r, WorkerKey::NotDetected);
    record.mathSolved = flag(r, WorkerKey::MathSolved);
    record.mathValue = number(r, WorkerKey::MathValue);
    record.rssAfterStepOffMb = number(r, WorkerKey::RssAfterStepOffMb);
    record.voiceMmapMb = number(r, WorkerKey::VoiceMmapMb);
    record.stenoBrief = text(r, WorkerKey::StenoBrief);
    // A missing key gives an empty list and so no glyphs. An entry that is no number becomes 0
    // instead of being left out, so the later ones keep their positions.
    for (const QVariant &code : r.value(WorkerKey::Glyphs8).toList())
        record.glyphs8.append(static_cast<GlyphWord>(code.toLongLong()));
    return record;
}

LoadedModelInfo ReplyValues::loadedModelInfo(const QVariantMap &r)
{
    LoadedModelInfo record;
    record.filePath = text(r, WorkerKey::FilePath);
    record.modelDesc = text(r, WorkerKey::ModelDesc);
    record.odirectEnabled = flag(r, WorkerKey::OdirectEnabled);
    record.odirectActiveFds = integer(r, WorkerKey::OdirectActiveFds);
    record.paramsBillions = number(r, WorkerKey::ParamsBillions);
    record.coldMoeExpertsMb = number(r, WorkerKey::ColdMoeExpertsMb);
    record.hotBackboneMb = number(r, WorkerKey::HotBackboneMb);
    record.nLayers = integer(r, WorkerKey::NLayers);
    record.nExperts = integer(r, WorkerKey::NExperts);
    record.nExpertUsed = integer(r, WorkerKey::NExpertUsed);
    record.loadTimeMs = number(r, WorkerKey::LoadTimeMs);
    record.rssAfterLoadMb = number(r, WorkerKey::RssAfterLoadMb);
    record.moeBloatMb = number(r, WorkerKey::residentMb());
    record.device = text(r, WorkerKey::Device);
    record.deviceLayers = integer(r, WorkerKey::DeviceLayers);
    record.deviceLayersTotal = integer(r, WorkerKey::DeviceLayersTotal);
    return record;
}

LoadedProxyInfo ReplyValues::loadedProxyInfo(const QVariantMap &r)
{
    // Filled by position: the order must follow the record's fields, and two swapped numbers would
    // still compile.
    return {text(r, WorkerKey::FilePath), number(r, WorkerKey::ParamsBillions), number(r, WorkerKey::RssAfterLoadMb)};
}

