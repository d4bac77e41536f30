#pragma once

#include <QString>

// The one speech slot: reading a text file aloud in a process of its own.
class ISpeech
{
public:
    virtual ~ISpeech() = default;
    // Ends the speech still remembered, starts one reading the file aloud and
    // returns at once, without waiting for it.
    virtual void StartSpeech(const QString &textFilePath) = 0;
    // Ends and forgets the remembered speech, when there is one; never waits.
    virtual void TerminateSpeechProcess() = 0;
};
