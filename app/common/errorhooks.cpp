/*
 * Turns uncaught exceptions, critical or fatal Qt messages and reported view errors into
 * diagnostics records. The report functions hand their fields to emitRecord, which queues the
 * record until a sandbox folder is known and writes it at once afterwards. Naming the folder
 * through setSandboxDir drains the queue, oldest first. The installed handlers report first and
 * then pass control to the handlers they replaced. They share one HookState, whose queue, folder
 * and sink are used under the log's lock.
 */
#include "common/errorhooks.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include <QtGlobal>

#include "common/stacklines.h"

namespace
{
    // An event held back until the folder is known; its stack, where it has one, was captured when
    // the error was reported.
    struct PendingRecord
    {
        QString event;
        DiagnosticFields fields;
    };

    // Qt messages may arrive from any thread, so the hook state is guarded,
    // by the log's own lock: one lock for both means no order to get wrong.
    struct HookState
    {
        std::recursive_mutex &mutex = diagnosticsLogLock();
        QString sandboxDir;
        std::deque<PendingRecord> pending;
        ErrorHooks::RecordSink sink;
        bool installed = false;
        QtMessageHandler previousHandler = nullptr;
        std::terminate_handler previousTerminate = nullptr;
    };

    HookState &hookState()
    {
        // Never destroyed: a hook may still run while statics are torn down.
        static auto *state = new HookState;
        return *state;
    }

    // Per thread, so a record being written on one thread does not silence errors on another. The
    // recursive lock alone would not stop re-entry on the same thread.
    thread_local bool insideHook = false;

    // Callers hold the state's lock and have a non-empty folder. A sink, when set, replaces the
    // log entirely.
    void writeRecord(HookState &state, const QString &event, const DiagnosticFields &fields)
    {
        if (state.sink)
            state.sink(event, fields, state.sandboxDir);
        else
            logCorvaneDiagnostic(event, fields, state.sandboxDir);
    }

    void emitRecord(const QString &event, DiagnosticFields fields)
    {
        // A hook that itself raises a Qt message or an error must not loop.
        if (insideHook)
            return;
        insideHook = true;
        HookState &state = hookState();
        {
            std::lock_guard lock(state.mutex);
            if (state.sandboxDir.isEmpty())
            {
                state.pending.push_back({event, std::move(fields)});
                // With a limit of 32, the 33rd record pushes out the first, so the newest are
                // kept.
                while (state.pending.size() > static_cast<size_t>(ErrorHooks::kMaxPendingRecords))
                    state.pending.pop_front();
            }
            else
            {
                writeRecord(state, event, fields);
            }
        }
        insideHook = false;
    }

    QString joinedStack(int lines)
    {
        return captureStackLines(lines).join(u'\n');
    }

    // Only critical and fatal messages leave a record; every message is still passed on for
    // output.
    void platformMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            ErrorHooks::reportPlatformError(message);

        // The error is reported as not handled: Qt's own output follows.
        const QtMessageHandler previous = hookState().previousHandler;
        if (previous)
        {
            previous(type, context, message);
        }
        else
        {
            const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
            std::fprintf(stderr, "%s\n", text.constData());
            std::fflush(stderr);
        }
    }

    // A terminate handler must not return, so abort follows when there is no previous handler or
    // it comes back. The record comes first, since the previous handler normally ends the process.
    [[noreturn]] void terminateHandler()
    {
        if (const std::exception_ptr error = std::current_exception())
            ErrorHooks::reportZoneCrash(ErrorHooks::describeException(error));
        else
            ErrorHooks::reportZoneCrash(QStringLiteral("std::terminate called without an active exception"));
        const std::terminate_handler previous = hookState().previousTerminate;
        if (previous)
            previous();
        std::abort();
    }
}

namespace ErrorHooks
{
    void install()
    {
        HookState &state = hookState();
        std::lock_guard lock(state.mutex);
        // A second pass would store these handlers as their own predecessors, and each would then
        // call itself without end.
        if (state.installed)
            return;
        state.installed = true;
        state.previousHandler = qInstallMessageHandler(platformMessageHandler);
        state.previousTerminate = std::set_terminate(terminateHandler);
    }

    void setSandboxDir(const QString &sandboxDir)
    {
        HookState &state = hookState();
        std::lock_guard lock(state.mutex);
        // Set before the queue is drained, so a hook that fires during a write goes to the log
        // instead of joining the queue. An empty folder switches back to queueing.
        state.sandboxDir = sandboxDir;
        if (sandboxDir.isEmpty())
            return;
        while (!state.pending.empty())
        {
            const PendingRecord record = std::move(state.pending.front());
            state.pending.pop_front();
            writeRecord(state, record.event, record.fields);
        }
    }

    void reportZoneCrash(const QString &error)
    {
        DiagnosticFields fields = DiagnosticFields::object();
        fields["error"] = error;
        fields["stack"] = joinedStack(kZoneStackLines);
        emitRecord(QStringLiteral("ZONE_CRASH"), std::move(fields));
    }

    void reportPlatformError(const QString &error)
    {
        DiagnosticFields fields = DiagnosticFields::object();
        fields["error"] = error;
        fields["stack"] = joinedStack(kPlatformStackLines);
        emitRecord(QStringLiteral("PLATFORM_ERROR"), std::move(fields));
    }

    void reportViewError(const QString &exception, const QString &library)
    {
        DiagnosticFields fields = DiagnosticFields::object();
        fields["exception"] = exception;
        fields["library"] = library;
        fields["stack"] = joinedStack(kViewStackLines);
        emitRecord(QStringLiteral("VIEW_ERROR"), std::move(fields));
    }

    void reportRecord(const QString &event, DiagnosticFields fields)
    {
        emitRecord(event, std::move(fields));
    }

    // Rethrowing gives access to the exception's type. A null pointer is handled first, because
    // rethrowing it is undefined.
    QString describeException(const std::exception_ptr &error)
    {
        if (!error)
            return QStringLiteral("unknown error");
        try
        {
            std::rethrow_exception(error);
        }
        catch (const std::exception &e)
        {
            return QString::fromUtf8(e.what());
        }
        catch (...)
        {
            return QStringLiteral("non-standard exception");
        }
    }

    void setRecordSinkForTesting(RecordSink sink)
    {
        HookState &state = hookState();
        std::lock_guard lock(state.mutex);
        state.sink = std::move(sink);
    }

    // Leaves the handlers and the installed flag in place, so a later install still does nothing;
    // queued records are dropped unwritten.
    void resetForTesting()
    {
        HookState &state = hookState();
        std::lock_guard lock(state.mutex);
        state.sink = nullptr;
        state.sandboxDir.clear();
        state.pending.clear();
    }
}
