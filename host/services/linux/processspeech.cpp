#include "processspeech.h"

ProcessSpeech::ProcessSpeech(QString program, QStringList leadingArguments)
    : m_program(std::move(program))
    , m_leadingArguments(std::move(leadingArguments))
{
}

// Only reached where the host is torn down in order (tests): a child killed
// a moment ago is reaped here, so none outlives the service.
ProcessSpeech::~ProcessSpeech()
{
    for (QProcess *process : m_processes.findChildren<QProcess *>())
    {
        process->kill();
        process->waitForFinished(1000);
    }
}

void ProcessSpeech::StartSpeech(const QString &textFilePath)
{
    TerminateSpeechProcess();
    auto *process = new QProcess(&m_processes);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    // A synthesizer that is missing or fails stays silent; nothing is reported.
    process->start(m_program, m_leadingArguments + QStringList {QStringLiteral("-f"), textFilePath});
    m_process = process;
}

void ProcessSpeech::TerminateSpeechProcess()
{
    QProcess *process = m_process.data();
    m_process.clear();
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning)
    {
        delete process;
        return;
    }
    // Only the owning QProcess signals its child: it knows whether the child
    // still runs, where a bare process id could by now name another process.
    // The child is reaped later by the event loop, so nothing here waits.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}
