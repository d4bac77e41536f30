/*
 * Builds a shell window without a worker or device behind it and plays the worker's part by
 * writing to the shell's state directly. The constructor fills the transcript, leaves an empty
 * assistant turn at its end and lets the window settle. Each streamOneUpdate() then lengthens that
 * last turn, requests an update and runs the event loop inside the timed span, so the views' work
 * is part of the cost.
 */
#include "transcriptwindow.h"

#include <time.h>

#include <QCoreApplication>

#include "shell/channels/unavailabledevicechannel.h"
#include "shell/channels/unavailableworkercontroller.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shell/views/shelltabs.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    ShellServices offlineServices()
    {
        ShellServices services;
        services.createWorkerController = [] {
            return std::unique_ptr<IWorkerController>(std::make_unique<UnavailableWorkerController>());
        };
        services.createDeviceChannel = [] {
            return std::unique_ptr<IDeviceChannel>(std::make_unique<UnavailableDeviceChannel>());
        };
        services.bindLiveStats = []() -> ShellServices::LiveStatsFn { return nullptr; };
        return services;
    }

    std::chrono::nanoseconds threadCpuTime()
    {
        // This clock advances only while the calling thread runs, so it must be read on the UI
        // thread, before and after the work.
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    // Earlier answers look like real ones: reasoning, prose and figures.
    ChatTurnItem pastTurn(int i)
    {
        ChatTurnItem turn;
        // Even turns are the user's and odd ones the assistant's, so the list alternates from a
        // question at 0.
        if (i % 2 == 0)
        {
            turn.role = u"user"_s;
            turn.text = u"Question %1: how does the expert stream keep the slab pool warm?"_s.arg(i);
            return turn;
        }
        turn.role = u"assistant"_s;
        turn.text = u"<think>Recall the pool, the budget and the reads of turn %1.</think>\n\n"_s.arg(i)
                    + u"The pool keeps recently used experts resident and reads the rest ahead of use. "_s.repeated(4);
        turn.generatedTokens = 120 + i;
        turn.tokPerSec = 14.5;
        turn.turnWallSec = 8.25;
        return turn;
    }
}

TranscriptWindow::TranscriptWindow(int turns)
    : m_app(std::make_unique<CorvaneSpikeApp>(offlineServices()))
{
    // Borrowed from the shell that m_app owns, so it is valid only as long as m_app is.
    m_state = &m_app->shell()->state();
    m_app->resize(1360, 880);
    m_app->show();
    m_state->setTabIndex(static_cast<int>(ShellTab::Chat));
    // One turn is left for the streaming answer: 10 turns give past turns 0 to 8, ending on a
    // question.
    for (int i = 0; i < turns - 1; ++i)
        m_state->messages.append(pastTurn(i));
    ChatTurnItem streaming;
    streaming.role = u"assistant"_s;
    m_state->messages.append(streaming);
    m_state->generating = true;
    m_state->requestUpdate();
    // The reader watches the answer grow: the transcript sits at its end.
    m_state->scrollToBottom();
    // Runs the events queued by showing and filling the window now, so that they don't fall into
    // the first timed update.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Defined here because the header only declares CorvaneSpikeApp, and unique_ptr needs the complete
// type to delete it.
TranscriptWindow::~TranscriptWindow() = default;

TranscriptWindow::Cost TranscriptWindow::streamOneUpdate()
{
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds cpuStart = threadCpuTime();
    ChatTurnItem &last = m_state->messages.last();
    // The worker sends the whole answer so far; the state stores it whole.
    m_answer += u" token%1"_s.arg(++m_updates % 10);
    // m_answer grows by seven characters an update, as the counter is cut to one digit: token1 up
    // to token9, then token0.
    last.text = m_answer;
    last.generatedTokens = m_updates;
    m_state->requestUpdate();
    m_state->scrollToBottom();
    // Layout and paint are posted events: run them as the next frame would.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return {std::chrono::steady_clock::now() - start, threadCpuTime() - cpuStart};
}
