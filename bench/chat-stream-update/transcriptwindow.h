#pragma once

#include <chrono>
#include <memory>

#include <QString>

class CorvaneSpikeApp;
class CorvaneMainShellState;

// A shown shell window on its chat tab with a transcript of `turns` turns,
// the last one an assistant answer still streaming.
class TranscriptWindow
{
public:
    explicit TranscriptWindow(int turns);
    ~TranscriptWindow();

    // One streamed update as the worker's token_update makes it (a few more
    // characters on the last turn, the transcript kept at its end), through the
    // views' sync, layout and paint.
    struct Cost
    {
        std::chrono::nanoseconds wall {};
        // The UI thread's own time: what a busy machine's other work does not
        // add to.
        std::chrono::nanoseconds cpu {};
    };
    Cost streamOneUpdate();

private:
    std::unique_ptr<CorvaneSpikeApp> m_app;
    CorvaneMainShellState *m_state = nullptr;
    int m_updates = 0;
    QString m_answer;
};
