#pragma once

#include <exception>
#include <functional>

#include <QString>

#include "common/diagnosticslog.h"

// The UI module's error hooks. Each turns an error into a diagnostics record:
//
//   ZONE_CRASH      an error no code caught: `error`, `stack` (16 lines)
//   PLATFORM_ERROR  a critical or fatal Qt message: `error`, `stack` (12 lines);
//                   Qt's own reporting follows
//   VIEW_ERROR      an error while a view showed state: `exception`,
//                   `library`, `stack` (12 lines); nothing is printed
//
// The hooks run outside the shell and know no sandbox folder of their own.
// Their records are kept (the last kMaxPendingRecords of them) until the
// shell names the sandbox folder through setSandboxDir; from then on they are
// written at once.
namespace ErrorHooks
{
    inline constexpr int kZoneStackLines = 16;
    inline constexpr int kPlatformStackLines = 12;
    inline constexpr int kViewStackLines = 12;
    inline constexpr int kMaxPendingRecords = 32;

    // Installs the platform hook (Qt message handler) and the terminate hook
    // (an exception that escaped everything still leaves a ZONE_CRASH record
    // before the process ends). Once per process; later calls do nothing.
    void install();

    void setSandboxDir(const QString &sandboxDir);

    void reportZoneCrash(const QString &error);
    void reportViewError(const QString &exception, const QString &library);
    void reportPlatformError(const QString &error);
    // Any other record from code that may run before the shell knows the
    // sandbox folder (start-up reads): kept with the hook records until then.
    void reportRecord(const QString &event, DiagnosticFields fields);

    // Where hook records go; by default logCorvaneDiagnostic with the known
    // sandbox folder. Tests replace it to see the records.
    using RecordSink = std::function<void(const QString &event, const DiagnosticFields &fields,
                                          const QString &sandboxDir)>;
    void setRecordSinkForTesting(RecordSink sink);
    void resetForTesting();

    QString describeException(const std::exception_ptr &error);

    // The guarded zone: runs `body`, and an exception it lets out becomes a
    // ZONE_CRASH record instead of ending the UI. Event handlers, timer ticks
    // and asynchronous continuations of the UI run inside one of these,
    // because Qt cannot carry an exception through its event loop.
    template <typename Body>
    bool runGuarded(Body &&body) noexcept
    {
        try
        {
            std::forward<Body>(body)();
            return true;
        }
        catch (...)
        {
            reportZoneCrash(describeException(std::current_exception()));
            return false;
        }
    }

    // The view hook's zone: as runGuarded, reported as VIEW_ERROR.
    template <typename Body>
    bool runGuardedView(const QString &library, Body &&body) noexcept
    {
        try
        {
            std::forward<Body>(body)();
            return true;
        }
        catch (...)
        {
            reportViewError(describeException(std::current_exception()), library);
            return false;
        }
    }
}
