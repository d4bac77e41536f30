#pragma once

#include <optional>

#include <QString>
#include <QVariantMap>

#include "shell/records/loadedmodelinfo.h"
#include "shell/records/loadedproxyinfo.h"
#include "shell/records/stage12telemetry.h"

// Typed reads of a worker reply's keys, and the shell's records built whole
// from one reply. A number key accepts an integer or a real number.
namespace ReplyValues
{
    double number(const QVariantMap &reply, const QString &key, double whenAbsent = 0.0);
    // Whole numbers; a real number is rounded half away from zero.
    qint64 integer(const QVariantMap &reply, const QString &key, qint64 whenAbsent = 0);
    bool flag(const QVariantMap &reply, const QString &key, bool whenAbsent = false);
    QString text(const QVariantMap &reply, const QString &key);
    // None when absent or null.
    std::optional<QString> optionalText(const QVariantMap &reply, const QString &key);

    // The number printed with `decimals` decimals and read back.
    double rounded(double value, int decimals);

    Stage12Telemetry stage12Telemetry(const QVariantMap &stage12Done);
    LoadedModelInfo loadedModelInfo(const QVariantMap &loaded);
    LoadedProxyInfo loadedProxyInfo(const QVariantMap &proxyLoaded);
}
