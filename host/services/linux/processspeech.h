#pragma once

#include <QPointer>
#include <QProcess>
#include <QStringList>

#include "../speech.h"

// Speech by a synthesizer program reading the file: by default
// `espeak-ng -b 1 -f <file>` (-b 1: the file is UTF-8). The text stays in the
// file, never on the command line, which other users can read. The program
// and the arguments before "-f" can be replaced (tests, other synthesizers).
class ProcessSpeech final : public ISpeech
{
    Q_DISABLE_COPY_MOVE(ProcessSpeech)

public:
    explicit ProcessSpeech(QString program = QStringLiteral("espeak-ng"),
                           QStringList leadingArguments = {QStringLiteral("-b"), QStringLiteral("1")});
    ~ProcessSpeech() override;

    void StartSpeech(const QString &textFilePath) override;
    void TerminateSpeechProcess() override;

    // The remembered speech process, for tests; null when the slot is empty.
    const QProcess *Process() const { return m_process; }

private:
    QString m_program;
    QStringList m_leadingArguments;
    // Parent of every speech process not yet reaped; a killed one deletes
    // itself once it has ended.
    QObject m_processes;
    QPointer<QProcess> m_process;
};
