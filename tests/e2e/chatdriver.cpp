// A user at the keyboard, for the end-to-end chat test: preloaded into
// corvane_os (LD_PRELOAD), it waits for the real shell's widgets, opens the
// chat tab, loads a model through the path row, types a prompt into the chat
// input and presses Enter, waits until the turn has ended by itself, then
// sends a second prompt, presses STOP as soon as the first of its answer shows
// and waits for the stop mark (a turn that ends by itself first is a failure)
// and for the chat session file ($CORVANE_E2E_SESSION) to hold the stopped
// answer as shown, and writes what the transcript shows to $CORVANE_E2E_OUT as
// JSON. With
// $CORVANE_E2E_RESTORE set to a number of user turns it only opens the chat and
// waits for that many turns to come back from the saved session, as after a
// restart. With $CORVANE_E2E_WATCH set it only opens the chat and waits for a
// turn that something else started to end by itself. With
// $CORVANE_E2E_SPEECH_DIR set (the voice run) it makes sure the
// voice chip is on, skips the stop turn and waits instead for the host's
// speech of the first answer to end (the speech program writes "exit-1" into
// that folder), then turns the voice off and sends a second prompt, which must
// be noted but not read aloud. Widgets are found by their object names; input
// goes through Qt's event delivery like QTest's.
#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "driverkit.h"
#include "worker/companionpaths.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kTickMs = 250;
    // While the second turn runs the driver looks far more often: on an idle
    // machine the generated model writes its 512 tokens in about a second,
    // sooner than the first heartbeat shows any text (every 2 s), and STOP
    // must land while the turn still runs. So STOP is pressed once text shows,
    // or this long after the turn started running, whichever comes first.
    constexpr int kWatchRunningTickMs = 5;
    constexpr qint64 kStopAfterRunningMs = 250;
    // Past this the run is a failure: a turn that never ends is a fault. The
    // limit is wide because the engine's threads crawl on a machine whose
    // cores are all busy (a 512-token turn then takes minutes, not seconds).
    constexpr qint64 kTimeoutMs = 360000;
    // A stop after some text shows as this mark after the text so far.
    const QString kStopMark = u"\n\n\u23f9 *[Stopped by user]*"_s;
    // A stop before any text shows as this in place of the answer.
    const QString kStoppedText = u"\u23f9 Generation stopped."_s;
    // The bubble's text before any of the answer came.
    const QString kWaitingMark = u"\u26a1"_s;
    // The saved session is read at start; it is back long before this.
    constexpr qint64 kRestoreTimeoutMs = 60000;
    // Well past the read-aloud delay after a note: a speech not started by
    // then is not going to start.
    constexpr qint64 kQuietAfterNoteMs = 2000;
    const QString kVoiceOn = u"VOICE: ON"_s;
    const QString kVoiceOff = u"VOICE: OFF"_s;

    template <typename W>
    W *visibleWidget(const QString &objectName)
    {
        return DriverKit::visibleNamed<W>(objectName);
    }

    using DriverKit::tabButton;

    // The visible bubbles of one kind, top to bottom (the application's
    // widget list has no order of its own).
    QList<QWidget *> bubbles(const QString &bubbleName)
    {
        QList<QWidget *> found;
        for (QWidget *widget : QApplication::allWidgets())
        {
            if (widget->objectName() == bubbleName && widget->isVisible())
                found << widget;
        }
        std::ranges::sort(found, {}, [](const QWidget *w) { return w->mapTo(w->window(), QPoint()).y(); });
        return found;
    }

    // The answer text of each bubble, in transcript order.
    QJsonArray bubbleTexts(const QString &bubbleName)
    {
        QJsonArray texts;
        for (const QWidget *widget : bubbles(bubbleName))
        {
            if (const std::optional<QString> text = DriverKit::bubbleText(widget))
                texts.append(*text);
        }
        return texts;
    }

    // The telemetry line of the last assistant bubble: shown once the
    // turn's end reported its figures.
    QString lastTelemetry()
    {
        const QList<QWidget *> found = bubbles(u"chatBubble-assistant"_s);
        if (found.isEmpty())
            return {};
        const auto *label = found.last()->findChild<QLabel *>(u"bubbleTelemetry"_s);
        return label && label->isVisible() ? label->text() : QString();
    }

    QString visibleLabelText(const QString &objectName)
    {
        return DriverKit::labelText(objectName);
    }

    // An elided label keeps its whole text in its tooltip.
    QString wholeLabelText(const QString &objectName)
    {
        const auto *label = DriverKit::visibleNamed<QLabel>(objectName);
        return !label ? QString() : label->toolTip().isEmpty() ? label->text() : label->toolTip();
    }

    class ChatDriver final : public QObject
    {
    public:
        explicit ChatDriver(QObject *parent)
            : QObject(parent)
            , m_modelPath(qEnvironmentVariable("CORVANE_E2E_MODEL"))
            , m_prompt(qEnvironmentVariable("CORVANE_E2E_PROMPT"))
            , m_outPath(qEnvironmentVariable("CORVANE_E2E_OUT"))
            , m_restoreTurns(qEnvironmentVariableIntValue("CORVANE_E2E_RESTORE"))
            , m_watchOnly(!qEnvironmentVariableIsEmpty("CORVANE_E2E_WATCH"))
            , m_speechDir(qEnvironmentVariable("CORVANE_E2E_SPEECH_DIR"))
            , m_secondPrompt(qEnvironmentVariable("CORVANE_E2E_PROMPT2"))
            , m_sessionPath(qEnvironmentVariable("CORVANE_E2E_SESSION"))
        {
            m_clock.start();
            connect(&m_timer, &QTimer::timeout, this, &ChatDriver::tick);
            m_timer.start(kTickMs);
        }

    private:
        enum class Step
        {
            OpenChat,
            WaitRestored,
            LoadModel,
            WaitLoaded,
            VoiceOn,
            TypePrompt,
            WaitStarted,
            WaitDone,
            TypeStopPrompt,
            WaitRunning,
            WaitStopped,
            WaitSpoken,
            VoiceOff,
            TypeSecondPrompt,
            WaitSecondDone,
            Quiet,
            Settle,
        };

        void tick()
        {
            if (m_clock.elapsed() > kTimeoutMs)
                return finish(u"timed out at step %1"_s.arg(int(m_step)));
            switch (m_step)
            {
            case Step::OpenChat:
                if (QPushButton *chat = tabButton(0))
                {
                    QTest::mouseClick(chat, Qt::LeftButton);
                    m_step = m_restoreTurns > 0 ? Step::WaitRestored
                             : m_watchOnly      ? Step::WaitStarted
                                                : Step::LoadModel;
                }
                break;
            case Step::VoiceOn:
                // Turned on when it is off; the prompt goes once the chip says so.
                if (QPushButton *chip = visibleWidget<QPushButton>(u"chipVoice"_s))
                {
                    if (!chip->text().contains(kVoiceOn))
                    {
                        if (!m_voiceOnClicked)
                            QTest::mouseClick(chip, Qt::LeftButton);
                        m_voiceOnClicked = true;
                        break;
                    }
                    m_voiceChipOn = chip->text();
                    m_step = Step::TypePrompt;
                }
                break;
            case Step::WaitRestored:
                if (bubbleTexts(u"chatBubble-user"_s).size() >= m_restoreTurns)
                    m_step = Step::Settle;
                else if (m_clock.elapsed() > kRestoreTimeoutMs)
                    finish(u"the saved chat did not come back"_s);
                break;
            case Step::LoadModel:
            {
                auto *path = visibleWidget<QLineEdit>(u"loadPathInput"_s);
                auto *load = visibleWidget<QPushButton>(u"loadPathButton"_s);
                if (!path || !load)
                    break;
                QTest::mouseClick(path, Qt::LeftButton);
                QTest::keyClicks(path, m_modelPath);
                QTest::mouseClick(load, Qt::LeftButton);
                m_step = Step::WaitLoaded;
                break;
            }
            case Step::WaitLoaded:
                if (visibleLabelText(u"loadedModelLine"_s).startsWith(u"CH0-7 Cognitive Engine: "_s))
                    m_step = voiceRun() ? Step::VoiceOn : Step::TypePrompt;
                else if (!visibleLabelText(u"statusBanner"_s).isEmpty())
                    finish(u"model load failed: "_s + visibleLabelText(u"statusBanner"_s));
                break;
            case Step::TypePrompt:
            {
                auto *input = visibleWidget<QPlainTextEdit>(u"chatInput"_s);
                if (!input || !input->isEnabled())
                    break;
                QTest::mouseClick(input->viewport(), Qt::LeftButton);
                QTest::keyClicks(input, m_prompt);
                QTest::keyClick(input, Qt::Key_Return);
                m_sentAt = m_clock.elapsed();
                m_step = Step::WaitStarted;
                break;
            }
            case Step::WaitStarted:
                if (bubbleTexts(u"chatBubble-assistant"_s).size() >= 1)
                    m_step = Step::WaitDone;
                break;
            case Step::WaitDone:
            {
                // The turn's own end: SEND again, and the figures of its end shown.
                auto *button = visibleWidget<QPushButton>(u"chatSendButton"_s);
                if (!button || button->text() != u"SEND"_s || lastTelemetry().isEmpty())
                    break;
                m_turnMs = m_clock.elapsed() - m_sentAt;
                m_firstAnswer = bubbleTexts(u"chatBubble-assistant"_s).at(0).toString();
                m_firstTelemetry = lastTelemetry();
                m_firstSpool = readSpool();
                m_step = voiceRun() ? Step::WaitSpoken : m_watchOnly ? Step::Settle : Step::TypeStopPrompt;
                break;
            }
            case Step::WaitSpoken:
                // The status while the host speaks; the speech ends by itself.
                if (const QString heading = wholeLabelText(u"notepadHeading"_s); !heading.isEmpty())
                    m_notepadWhileSpeaking = heading;
                if (QFile::exists(m_speechDir + u"/exit-1"_s))
                    m_step = Step::VoiceOff;
                break;
            case Step::VoiceOff:
            {
                // One click; the chip's text follows with the next update.
                auto *chip = visibleWidget<QPushButton>(u"chipVoice"_s);
                if (!chip)
                    break;
                if (!m_voiceOffClicked)
                {
                    QTest::mouseClick(chip, Qt::LeftButton);
                    m_voiceOffClicked = true;
                    break;
                }
                if (chip->text().contains(kVoiceOff))
                {
                    m_voiceChipAfterOff = chip->text();
                    m_step = Step::TypeSecondPrompt;
                }
                break;
            }
            case Step::TypeSecondPrompt:
            {
                auto *input = visibleWidget<QPlainTextEdit>(u"chatInput"_s);
                if (!input || !input->isEnabled())
                    break;
                QTest::mouseClick(input->viewport(), Qt::LeftButton);
                QTest::keyClicks(input, m_secondPrompt);
                QTest::keyClick(input, Qt::Key_Return);
                m_step = Step::WaitSecondDone;
                break;
            }
            case Step::WaitSecondDone:
            {
                auto *button = visibleWidget<QPushButton>(u"chatSendButton"_s);
                if (!button || button->text() != u"SEND"_s || bubbleTexts(u"chatBubble-assistant"_s).size() < 2
                    || lastTelemetry().isEmpty())
                    break;
                m_quietFrom = m_clock.elapsed();
                m_step = Step::Quiet;
                break;
            }
            case Step::Quiet:
                if (m_clock.elapsed() - m_quietFrom >= kQuietAfterNoteMs)
                {
                    m_notepadAfterMuted = wholeLabelText(u"notepadHeading"_s);
                    m_step = Step::Settle;
                }
                break;
            case Step::TypeStopPrompt:
            {
                auto *input = visibleWidget<QPlainTextEdit>(u"chatInput"_s);
                if (!input || !input->isEnabled())
                    break;
                QTest::mouseClick(input->viewport(), Qt::LeftButton);
                QTest::keyClicks(input, m_prompt);
                QTest::keyClick(input, Qt::Key_Return);
                m_timer.setInterval(kWatchRunningTickMs);
                m_step = Step::WaitRunning;
                break;
            }
            case Step::WaitRunning:
            {
                // A user stops the second turn once its first text shows.
                auto *button = visibleWidget<QPushButton>(u"chatSendButton"_s);
                const QJsonArray answers = bubbleTexts(u"chatBubble-assistant"_s);
                if (!button || answers.size() < 2)
                    break;
                const QString shown = answers.at(1).toString();
                if (button->text() != u"STOP"_s)
                    return finish(u"the second turn ended by itself before STOP: %1"_s.arg(shown));
                if (m_runningFrom < 0)
                    m_runningFrom = m_clock.elapsed();
                const bool textShown = !shown.trimmed().isEmpty() && !shown.startsWith(kWaitingMark);
                if (!textShown && m_clock.elapsed() - m_runningFrom < kStopAfterRunningMs)
                    break;
                m_shownAtStop = shown;
                QTest::mouseClick(button, Qt::LeftButton);
                m_timer.setInterval(kTickMs);
                m_step = Step::WaitStopped;
                break;
            }
            case Step::WaitStopped:
            {
                // The stopped turn's end lands with the stop mark; until then
                // the time-out above runs. An end without it is a failure.
                // The mark may show before the turn has left the engine (a
                // stop before any text shows at once, and the turn's last
                // reply can still replace it), so the run ends only once the
                // saved chat holds the answer as shown: the restart reads it.
                auto *button = visibleWidget<QPushButton>(u"chatSendButton"_s);
                const QString stopped = bubbleTexts(u"chatBubble-assistant"_s).at(1).toString();
                const bool marked = stopped.endsWith(kStopMark) || stopped == kStoppedText;
                if (marked && savedLastAnswer() == stopped)
                    m_step = Step::Settle;
                else if (!marked && button && button->text() == u"SEND"_s && !lastTelemetry().isEmpty())
                    return finish(u"the stopped turn ended without its stop mark"_s);
                break;
            }
            case Step::Settle:
                // One more tick so the last update is on screen.
                finish(QString());
                break;
            }
        }

        void finish(const QString &error)
        {
            m_timer.stop();
            QJsonObject report{
                {u"userTurns"_s, bubbleTexts(u"chatBubble-user"_s)},
                {u"assistantTurns"_s, bubbleTexts(u"chatBubble-assistant"_s)},
                {u"banner"_s, visibleLabelText(u"statusBanner"_s)},
                {u"loadedModel"_s, visibleLabelText(u"loadedModelLine"_s)},
                {u"firstAnswer"_s, m_firstAnswer},
                {u"firstTelemetry"_s, m_firstTelemetry},
                {u"firstSpool"_s, m_firstSpool},
                {u"firstTurnMs"_s, m_turnMs},
                {u"shownAtStop"_s, m_shownAtStop},
                {u"elapsedMs"_s, m_clock.elapsed()},
            };
            if (voiceRun())
            {
                report.insert(u"voiceChipOn"_s, m_voiceChipOn);
                report.insert(u"voiceChipAfterOff"_s, m_voiceChipAfterOff);
                report.insert(u"notepadWhileSpeaking"_s, m_notepadWhileSpeaking);
                report.insert(u"notepadAfterMuted"_s, m_notepadAfterMuted);
            }
            if (!error.isEmpty())
                report.insert(u"error"_s, error);
            QFile out(m_outPath);
            if (out.open(QIODevice::WriteOnly))
                out.write(QJsonDocument(report).toJson());
        }

        // The last answer of the chat session file the shell saved, if any.
        QString savedLastAnswer() const
        {
            QFile file(m_sessionPath);
            if (!file.open(QIODevice::ReadOnly))
                return {};
            const QJsonArray turns = QJsonDocument::fromJson(file.readAll()).object().value(u"messages"_s).toArray();
            const QJsonObject last = turns.isEmpty() ? QJsonObject() : turns.last().toObject();
            return last.value(u"role"_s).toString() == u"assistant"_s ? last.value(u"text"_s).toString() : QString();
        }

        static QString readSpool()
        {
            QFile spool(CompanionPaths::spoolFile());
            return spool.open(QIODevice::ReadOnly) ? QString::fromUtf8(spool.readAll()) : QString();
        }

        bool voiceRun() const { return !m_speechDir.isEmpty(); }

        QString m_modelPath;
        QString m_prompt;
        QString m_outPath;
        int m_restoreTurns = 0;
        bool m_watchOnly = false;
        QString m_speechDir;
        QString m_secondPrompt;
        QString m_sessionPath;
        QString m_voiceChipOn;
        QString m_voiceChipAfterOff;
        QString m_notepadWhileSpeaking;
        QString m_notepadAfterMuted;
        bool m_voiceOnClicked = false;
        bool m_voiceOffClicked = false;
        qint64 m_quietFrom = 0;
        QTimer m_timer;
        QElapsedTimer m_clock;
        Step m_step = Step::OpenChat;
        qint64 m_sentAt = 0;
        qint64 m_runningFrom = -1;
        qint64 m_turnMs = -1;
        QString m_firstAnswer;
        QString m_firstTelemetry;
        QString m_firstSpool;
        QString m_shownAtStop;
    };

    void startChatDriver()
    {
        if (!qEnvironmentVariableIsEmpty("CORVANE_E2E_OUT") && qobject_cast<QApplication *>(QCoreApplication::instance()))
            new ChatDriver(QCoreApplication::instance());
    }
}

Q_COREAPP_STARTUP_FUNCTION(startChatDriver)
