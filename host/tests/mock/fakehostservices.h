/*
 * Stands in for the host's services with one object, so a test can set what the host sees and
 * inspect what it asked for. Queries return the plain fields, while actions are recorded in lists
 * or fields. Watched starts answer by themselves through the event loop; the picker and the
 * reclaim answer only when a test calls the stored callback. The object must outlive the
 * HostServices made from it.
 */
#pragma once

#include <QStringList>
#include <QTimer>

#include "services/bootshell.h"
#include "services/clock.h"
#include "services/cpuinfo.h"
#include "services/diskspace.h"
#include "services/gpuinfo.h"
#include "services/hostservices.h"
#include "services/keepawake.h"
#include "services/launcher.h"
#include "services/memoryinfo.h"
#include "services/modelfilepicker.h"
#include "services/processlist.h"
#include "services/ramreclaim.h"
#include "services/sandbox.h"
#include "services/speech.h"

// One program start the fake launcher was asked for.
struct RecordedLaunch
{
    QString program;
    QStringList arguments;
    QString folder;
};

// Every host service with figures a test sets directly.
struct FakeHostServices
    : IBootShell
    , IClock
    , ICpuInfo
    , IDiskSpace
    , IGpuInfo
    , IMemoryInfo
    , IProcessList
    , ISandbox
    , ISpeech
    , ILauncher
    , IKeepAwake
    , IModelFilePicker
    , IRamReclaim
{
    QString sandboxRoot = QStringLiteral("/fake/CorvaneOS");
    DiskFigures diskFigures {111, 222};
    // Last path asked about; mutable because the query is const.
    mutable QString diskQueriedFor;
    // Available, then total: the values differ, so a mix-up of the two shows in a reply.
    MemoryFigures memoryFigures {333, 444};
    // Handed out with its blanks; trimming is left to the reader.
    QByteArray rawBrand = "  Fake CPU 9000 \t";
    int threads = 16;
    QList<DisplayAdapter> adapters {{QStringLiteral("Fake GeForce"), false}};
    QStringList runningProcesses {QStringLiteral("plasmashell")};
    // Goes up once per call, however many names are asked about, so a test can tell one look from
    // several.
    mutable int processListReads = 0;
    bool bootShell = true;
    // When false, SetHostBootShell reports failure and leaves bootShell as it was.
    bool bootShellChangeWorks = true;
    // In whole seconds; the statistics reply turns it into 1700000000000 milliseconds.
    qint64 seconds = 1700000000;
    // Every start and stop of speech, as "start <path>" and "stop".
    QStringList speechLog;
    QList<RecordedLaunch> launches;
    // Applies to detached and watched starts alike; a start that fails is still recorded in
    // launches.
    bool launchesWork = true;
    // How a watched program (the desktop's opener) fares when it starts.
    WatchedStart watchedStart {WatchedStart::Outcome::Ended, 0};
    QList<bool> keepAwakeRequests;
    // The picker's and the reclaim's answers are kept until a test gives them.
    QWidget *pickerOwner = nullptr;
    QString pickerFolder;
    // Empty until a picker was asked for, and calling it empty throws. A second request replaces
    // the first callback.
    std::function<void(const QString &)> pickerAnswer;
    QString reclaimedFolder;
    std::function<void(bool finished)> reclaimDone;

    bool IsHostBootShell() const override { return bootShell; }
    QString SettingPlace() const override { return QStringLiteral("/fake/autostart/corvane_os.desktop"); }
    bool SetHostBootShell(bool enable) override
    {
        if (bootShellChangeWorks)
            bootShell = enable;
        return bootShellChangeWorks;
    }
    void StartSpeech(const QString &path) override { speechLog << QStringLiteral("start ") + path; }
    void TerminateSpeechProcess() override { speechLog << QStringLiteral("stop"); }
    bool StartDetached(const QString &program, const QStringList &arguments, const QString &folder) override
    {
        launches.append({program, arguments, folder});
        return launchesWork;
    }
    void StartWatched(const QString &program, const QStringList &arguments, const QString &folder, int,
                      std::function<void(WatchedStart)> done) override
    {
        launches.append({program, arguments, folder});
        const WatchedStart start = launchesWork ? watchedStart : WatchedStart {WatchedStart::Outcome::NotStarted, 0};
        // Queued, so the caller gets the outcome after this call has returned, and only if the
        // test lets events run. The settle time is ignored.
        QTimer::singleShot(0, [start, done = std::move(done)] { done(start); });
    }
    void SetKeepAwake(bool active) override { keepAwakeRequests << active; }
    void PickModelFile(QWidget *owner, const QString &startFolder, std::function<void(const QString &)> chosen) override
    {
        pickerOwner = owner;
        pickerFolder = startFolder;
        pickerAnswer = std::move(chosen);
    }
    void ReclaimRam(const QString &modelsFolder, std::function<void(bool finished)> done) override
    {
        reclaimedFolder = modelsFolder;
        reclaimDone = std::move(done);
    }
    qint64 CurrentSecondsSinceEpoch() const override { return seconds; }
    QByteArray ReadRawBrand() const override { return rawBrand; }
    int LogicalProcessorCount() const override { return threads; }
    DiskFigures QueryDiskSpace(const QString &path) const override
    {
        diskQueriedFor = path;
        return diskFigures;
    }
    QList<DisplayAdapter> ListDisplayAdapters() const override { return adapters; }
    MemoryFigures ReadMemory() const override { return memoryFigures; }
    bool IsAnyProcessRunning(const QStringList &names) const override
    {
        ++processListReads;
        for (const QString &name : names)
        {
            // Whole names are compared: "PlasmaShell" matches "plasmashell", "plasma" does not.
            if (runningProcesses.contains(name, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
    QString ResolveSandboxRoot() const override { return sandboxRoot; }

    // Each *this converts to the interface its place asks for, so all thirteen services share this
    // object's state.
    HostServices Services() { return {*this, *this, *this, *this, *this, *this, *this, *this, *this, *this, *this, *this, *this}; }
};
