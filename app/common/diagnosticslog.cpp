#include "common/diagnosticslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/datafilerefusal.h"
#include "common/regularfile.h"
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
        const std::optional<PathKind> kind = inspectPath(path);
        if (!kind || !kind->regular || kind->size <= kDiagnosticsLogTrimAbove)
            return;
        const std::optional<int> in = openRegularFileDescriptor(path, O_RDONLY);
        if (!in)
            return;
        // Only the tail that is kept is read, however large the log has grown.
        struct stat info {};
        QByteArray tail;
        if (::fstat(*in, &info) == 0)
        {
            const qint64 keep = qMin<qint64>(info.st_size, kDiagnosticsLogKeepBytes);
            tail.resize(qsizetype(keep));
            const ssize_t got = ::pread(*in, tail.data(), size_t(keep), off_t(info.st_size - keep));
            tail.truncate(got < 0 ? 0 : qsizetype(got));
        }
        ::close(*in);
        if (tail.isEmpty())
            return;

        // Written through a temporary file and renamed into place, so a crash
        // mid-trim leaves the old log rather than a half-written one.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.setPermissions(kLogPermissions);
        out.write(tail);
        out.commit();
    }

    void appendAndSync(const QString &path, const QByteArray &line)
    {
        QByteArray bytes = line;
        std::optional<int> fd = openRegularFileDescriptor(path, O_WRONLY | O_APPEND | O_CREAT);
        if (!fd)
        {
            // A link, FIFO or folder planted at the log's path is kept aside
            // under a name beside it, and the new log begins by saying where.
            const std::optional<PathKind> kind = inspectPath(path);
            if (!kind || kind->regular)
                return;
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            const std::optional<QString> keptAs = moveAside(path, QStringLiteral("refused-") + stamp);
            if (!keptAs)
                return;
            fd = openRegularFileDescriptor(path, O_WRONLY | O_APPEND | O_CREAT);
            if (!fd)
                return;
            DiagnosticFields refusal = DiagnosticFields::object();
            refusal["file"] = path;
            refusal["reason"] = "not a regular file";
            refusal["keptAs"] = *keptAs;
            bytes = buildDiagnosticLine(QString::fromLatin1(kDataFileRefusedEvent), refusal,
                                        QDateTime::currentDateTimeUtc())
                    + line;
        }
        if (writeAllBytes(*fd, bytes))
            ::fsync(*fd);
        ::close(*fd);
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
