/*
 * Carries out the device methods: each slot turns its arguments into a request where it needs any,
 * calls a host service and answers through the sink. Methods that work with sandbox files ask for
 * the root on every call, and an empty root stands for no usable sandbox. Reclaiming memory,
 * opening a place and picking a file answer from a callback, so they move the sink into a shared
 * pointer that the callback keeps alive. The launch paths all end in ReplyLaunch, which gives them
 * one payload shape.
 */
#include "devicehandlers.h"

#include <memory>

#include "../services/bootshell.h"
#include "../services/desktopshell.h"
#include "../services/environmenttexts.h"
#include "../services/hostenvironments.h"
#include "../services/keepawake.h"
#include "../services/launcher.h"
#include "../services/memoryinfo.h"
#include "../services/modelfilepicker.h"
#include "../services/ramreclaim.h"
#include "../services/sandbox.h"
#include "../services/sandboxfiles.h"
#include "../services/speech.h"
#include "../services/systemstatistics.h"
#include "devicerequests.h"
#include "pulseoxreading.h"

#include <QDir>
#include <QFileInfo>

namespace
{
    // A sink kept by a callback that answers later (std::function copies).
    using SharedResult = std::shared_ptr<Embed::MethodResultSink>;

    // The desktop's opener hands the place on and ends; one that runs the
    // file manager itself is still running by then, which counts as opened.
    constexpr int kOpenerSettleMs = 3000;

    // Root and name are joined without a separator, so the name has to begin with the slash
    // itself, as "/models" does further down.
    void WriteIfSandbox(const QString &root, const char *name, const QString &text)
    {
        // Without a trusted sandbox there is nowhere private to write.
        if (!root.isEmpty())
            WriteFileAtomically(root + QLatin1String(name), text.toUtf8());
    }
}

DeviceHandlers::DeviceHandlers(const HostServices &services, QString hostFolder)
    : m_services(services)
    , m_hostFolder(std::move(hostFolder))
{
}

void DeviceHandlers::ReadSystemStats(const DeviceArguments &, Result result)
{
    result->success(CollectSystemStatistics(m_services));
}

void DeviceHandlers::VerifyTeePulseOx(const DeviceArguments &, Result result)
{
    result->success(FixedPulseOxReading());
}

void DeviceHandlers::SetKeepActive(const DeviceArguments &arguments, Result result)
{
    // A call without a boolean "active" reads as false and so withdraws the request.
    m_services.keepAwake.SetKeepAwake(ReadKeepActiveRequest(arguments).active);
    result->success(true);
}

void DeviceHandlers::WriteNotepad(const DeviceArguments &arguments, Result result)
{
    const NotepadWriteRequest request = ReadNotepadWriteRequest(arguments);
    const QString root = m_services.sandbox.ResolveSandboxRoot();
    // The spoken text goes into the file that ReadNotepad hands to the speech service; the raw
    // text gets a file of its own.
    WriteIfSandbox(root, SandboxFileNames::Notepad, request.spokenText);
    WriteIfSandbox(root, SandboxFileNames::RawNotepad, request.rawText);
    result->success(root + QLatin1String(SandboxFileNames::Notepad));
}

void DeviceHandlers::ReadNotepad(const DeviceArguments &, Result result)
{
    const QString root = m_services.sandbox.ResolveSandboxRoot();
    if (!root.isEmpty())
        m_services.speech.StartSpeech(root + QLatin1String(SandboxFileNames::Notepad));
    result->success(true);
}

void DeviceHandlers::SpeakText(const DeviceArguments &arguments, Result result)
{
    const QString root = m_services.sandbox.ResolveSandboxRoot();
    // The text has to be in the file before speech starts, because the speech service receives
    // only the path. The file is the one WriteNotepad uses for its spoken text.
    WriteIfSandbox(root, SandboxFileNames::Notepad, ReadSpeakRequest(arguments).text);
    if (!root.isEmpty())
        m_services.speech.StartSpeech(root + QLatin1String(SandboxFileNames::Notepad));
    result->success(true);
}

void DeviceHandlers::StopTts(const DeviceArguments &, Result result)
{
    m_services.speech.TerminateSpeechProcess();
    result->success(true);
}

void DeviceHandlers::PollAdbCommand(const DeviceArguments &, Result result)
{
    const QString root = m_services.sandbox.ResolveSandboxRoot();
    // Without a root the answer is an empty string, which the caller cannot tell from an empty
    // command file.
    const QByteArray content = root.isEmpty() ? QByteArray() : TakeCommandFile(root + QLatin1String(SandboxFileNames::CommandFile));
    result->success(QString::fromUtf8(content));
}

void DeviceHandlers::WriteAdbResult(const DeviceArguments &arguments, Result result)
{
    const QString root = m_services.sandbox.ResolveSandboxRoot();
    // A missing or non-text "json" reads as an empty string and is still passed on for writing.
    WriteIfSandbox(root, SandboxFileNames::ResultFile, ReadAdbResultRequest(arguments).json);
    result->success(root + QLatin1String(SandboxFileNames::ResultFile));
}

// Two targets, reclaim_ram and toggle_boot_shell, are handled here directly. Any other target
// becomes a plan that ends in one of three ways: a place handed to a watched opener, a program
// started detached, or a message alone.
void DeviceHandlers::LaunchHostEnvironment(const DeviceArguments &arguments, Result result)
{
    const LaunchRequest request = ReadLaunchRequest(arguments);
    const QString root = m_services.sandbox.ResolveSandboxRoot();

    if (request.target == QLatin1String("reclaim_ram"))
    {
        // Answered once the reclaim has ended (at most its limit), so the
        // window keeps handling events meanwhile.
        SharedResult shared(std::move(result));
        // The callback uses this as well as the sink, so the handlers must outlive a running
        // reclaim.
        m_services.ramReclaim.ReclaimRam(root + QStringLiteral("/models"), [this, shared](bool finished) {
            // Memory is read inside the callback, so the figure is the one after the reclaim.
            // 6442450944 available bytes divided by 1073741824 give 6.0.
            const double gib = double(m_services.memory.ReadMemory().availableBytes) / double(1ULL << 30);
            const char *format = finished ? EnvironmentTexts::ReclaimedFormat : EnvironmentTexts::ReclaimRunningFormat;
            ReplyLaunch(true, QString::asprintf(format, gib), *shared);
        });
        // The sink was moved into the shared pointer, so the code below must not run with the
        // empty result.
        return;
    }
    if (request.target == QLatin1String("toggle_boot_shell"))
    {
        const bool ok = m_services.bootShell.SetHostBootShell(request.enable);
        // Request and outcome together choose the text: enable true with ok false gives
        // BootShellOnFailed, enable false with ok true gives BootShellOff.
        const char *text = request.enable ? (ok ? EnvironmentTexts::BootShellOn : EnvironmentTexts::BootShellOnFailed)
                                          : (ok ? EnvironmentTexts::BootShellOff : EnvironmentTexts::BootShellOffFailed);
        // The setting's place is filled in by arg(), so each of the four texts needs a %1 marker.
        ReplyLaunch(ok, QString::fromUtf8(text).arg(m_services.bootShell.SettingPlace()), *result);
        return;
    }

    const EnvironmentPlaces places {root, QDir::homePath(), FindPoolProgram(root, m_hostFolder)};
    const EnvironmentPlan plan = PlanHostEnvironment(request.target, request.command, places);
    if (plan.launch && !plan.launch->place.isEmpty())
    {
        // Answered once the opener has told whether anything took the place.
        SharedResult shared(std::move(result));
        // This reference points into the local plan and ends with this call. The callback
        // therefore captures its own copy of the plan and reads the name from there.
        const EnvironmentLaunch &launch = *plan.launch;
        m_services.launcher.StartWatched(launch.program, launch.arguments, launch.folder, kOpenerSettleMs,
                                         [this, shared, plan](WatchedStart start) {
                                             bool ok = false;
                                             // Stands for any outcome other than the two tested
                                             // below, so such a start answers with ok false and
                                             // this text.
                                             QString message = CouldNotStartMessage(plan.launch->name);
                                             if (start.outcome == WatchedStart::Outcome::Running)
                                             {
                                                 ok = true;
                                                 message = plan.message;
                                             }
                                             else if (start.outcome == WatchedStart::Outcome::Ended)
                                                 message = WatchedLaunchMessage(plan, start.exitCode, ok);
                                             ReplyLaunch(ok, message, *shared);
                                         });
        return;
    }
    // A plan without a launch has nothing that can fail, so its message is answered with ok true.
    bool ok = true;
    QString message = plan.message;
    if (plan.launch)
    {
        const EnvironmentLaunch &launch = *plan.launch;
        // The empty program is tested first, so the launcher is not called without one; it ends in
        // the same message as a failed start.
        ok = !launch.program.isEmpty() && m_services.launcher.StartDetached(launch.program, launch.arguments, launch.folder);
        if (!ok)
            message = CouldNotStartMessage(launch.name);
    }
    ReplyLaunch(ok, message, *result);
}

void DeviceHandlers::ReplyLaunch(bool ok, const QString &message, Embed::MethodResultSink &result)
{
    // Both read after the action, so they show the state it left.
    const bool bootShell = m_services.bootShell.IsHostBootShell();
    // Two keys carry the one value read above, so they cannot disagree within a reply.
    result.success(QVariantMap {
        {QStringLiteral("ok"), ok},
        {QStringLiteral("message"), message},
        {QStringLiteral("explorerRunning"), IsDesktopShellRunning(m_services.processes)},
        {QStringLiteral("stagingBootActive"), bootShell},
        {QStringLiteral("isBootShell"), bootShell},
    });
}

void DeviceHandlers::PickLocalGgufFile(const DeviceArguments &, Result result)
{
    SharedResult shared(std::move(result));
    // The models folder, where a model is most likely to be; the dialog's own
    // default would be the host's folder, which holds none.
    const QString root = m_services.sandbox.ResolveSandboxRoot();
    const QString models = root + QStringLiteral("/models");
    // The root is tested as well as the folder: with an empty root, models would be "/models" at
    // the top of the file system, and a folder there could be taken by mistake.
    const QString startFolder = !root.isEmpty() && QFileInfo(models).isDir() ? models : QDir::homePath();
    // The owner is held in a QPointer, which turns null once the widget is destroyed instead of
    // dangling. An empty path from the picker becomes ok false.
    m_services.picker.PickModelFile(m_dialogOwner, startFolder, [shared](const QString &path) {
        shared->success(QVariantMap {{QStringLiteral("ok"), !path.isEmpty()}, {QStringLiteral("path"), path}});
    });
}

// Makes the same service calls as StopTts and a SetKeepActive of false, but has no result to
// answer.
void DeviceHandlers::EndHostActivities()
{
    m_services.speech.TerminateSpeechProcess();
    m_services.keepAwake.SetKeepAwake(false);
}
