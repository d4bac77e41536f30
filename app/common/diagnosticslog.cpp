#include "common/diagnosticslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

#include "privatefolder.h"

QByteArray buildDiagnosticLine(const QString &event, const DiagnosticFields &fields, const QDateTime &now)
{
    DiagnosticFields record = DiagnosticFields::object();
    record["ts"] = now.toUTC().toString(Qt::ISODateWithMs);
    record["event"] = event;
    if (fields.is_object())
    {
        // operator[] on an existing key keeps its place, which is what makes
        // a caller's "event" replace the name where it stands.
        for (const auto &[key, value] : fields.items())
            record[key] = value;
    }
    const std::string text = record.dump();
    QByteArray line(text.data(), static_cast<qsizetype>(text.size()));
    line.append('\n');
    return line;
}

QString diagnosticsLogPath(const QString &sandboxDir)
{
    return sandboxDir + u'/' + QLatin1String(kDiagnosticsLogFileName);
}

std::recursive_mutex &diagnosticsLogLock()
{
    // Never destroyed: a hook may still write while statics are torn down.
    static auto *lock = new std::recursive_mutex;
    return *lock;
}

namespace
{
    // The log holds absolute paths and prompts' figures: this account only.
    constexpr QFileDevice::Permissions kLogPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    void trimIfTooLong(const QString &path)
    {
        const QFileInfo info(path);
        if (!info.exists() || info.size() <= kDiagnosticsLogTrimAbove)
            return;

        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return;
        const QByteArray whole = in.readAll();
        in.close();

        // Written through a temporary file and renamed into place, so a crash
        // mid-trim leaves the old log rather than a half-written one.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.setPermissions(kLogPermissions);
        out.write(whole.right(kDiagnosticsLogKeepBytes));
        out.commit();
    }

    void appendAndSync(const QString &path, const QByteArray &line)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kLogPermissions))
            return;
        if (file.write(line) != line.size())
            return;
        if (file.flush())
            ::fsync(file.handle());
    }
}

void logCorvaneDiagnostic(const QString &event, const DiagnosticFields &fields, const QString &sandboxDir)
{
    try
    {
        const QByteArray line = buildDiagnosticLine(event, fields, QDateTime::currentDateTimeUtc());
        if (sandboxDir.isEmpty())
            return;
        // The trim reads, rewrites and renames: a line appended by another
        // thread in between would be lost, so every writer holds the lock.
        const std::lock_guard lock(diagnosticsLogLock());
        if (!MakePrivatePath(sandboxDir))
            return;
        const QString path = diagnosticsLogPath(sandboxDir);
        trimIfTooLong(path);
        appendAndSync(path, line);
    }
    catch (...)
    {
        // A record that cannot be built or written is lost on purpose: the
        // log must never be the reason something else fails.
    }
}

void logCorvaneDiagnostic(const QString &event, const DiagnosticFields &fields,
                          const std::optional<QString> &sandboxDir)
{
    logCorvaneDiagnostic(event, fields, sandboxDir.value_or(QString()));
}
