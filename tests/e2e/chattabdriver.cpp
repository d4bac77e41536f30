// A new user on the chat tab, for the end-to-end chat tab test: preloaded
// into corvane_os (LD_PRELOAD), it looks at the model hub list at two window
// sizes, loads $CORVANE_E2E_MODEL through the path row, then types turns as a
// keyboard does (into whatever has the keyboard focus): a burst turn, a
// streamed turn after it, a streamed turn and a burst turn it stops while
// they run. It watches every bubble text of the running turn, tick by tick,
// and where the keyboard focus is after each Enter and each turn's end. Last
// it picks two legs and a reconciler on the staging deck, engages them and
// watches the multi-leg turn's bubble and gauges while it runs. Pictures go to
// $CORVANE_E2E_SHOTS, what it saw to $CORVANE_E2E_OUT as JSON. Widgets are
// found by their object names.
#include <algorithm>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "driverkit.h"
#include "worker/companionpaths.h"

using namespace Qt::Literals::StringLiterals;
using DriverKit::visible;
using DriverKit::visibleNamed;

namespace
{
    constexpr int kTickMs = 40;
    // Past this the run is a failure. Wide: on a machine whose cores are all
    // busy the engine's turns take minutes.
    constexpr qint64 kTimeoutMs = 540000;
    // The stopped turns are stopped once this much of their answer shows.
    constexpr int kStopAfterChars = 12;
    // ...or, for a burst whose spool holds back its first bytes, once the
    // heartbeat counts this many tokens.
    constexpr qint64 kStopAfterTokens = 4;
    // The streamed turn is watched through a few heartbeat ticks.
    constexpr qint64 kWatchStreamMs = 7000;
    // A multi-leg turn whose progress has not shown by then is stopped.
    constexpr qint64 kProgressWaitMs = 120000;
    // A stopped turn's bubble that has not changed for this long has its end.
    constexpr qint64 kSettleAfterStopMs = 4000;
    // ...and one still without its mark this long after STOP is checked as
    // it stands (and fails there), not waited for until the run times out.
    constexpr qint64 kGiveUpAfterStopMs = 30000;
    // A bubble unchanged since STOP, with no mark, this long: the STOP came
    // after the engine's last text.
    constexpr qint64 kStillWithoutMarkMs = 15000;
    const QString kStopMark = u"\n\n\u23f9 *[Stopped by user]*"_s;
    const QString kStoppedText = u"\u23f9 Generation stopped."_s;
    const QString kWaitingMark = u"\u26a1"_s;
    const QString kLoadedPrefix = u"CH0-7 Cognitive Engine: "_s;

    // The visible widgets of one name, top to bottom.
    QList<QWidget *> inOrder(const QString &name)
    {
        QList<QWidget *> found;
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->objectName() == name && widget->isVisible())
                found << widget;
        std::ranges::sort(found, {}, [](const QWidget *w) { return w->mapToGlobal(QPoint()).y(); });
        return found;
    }

    QStringList assistantTexts()
    {
        QStringList texts;
        for (const QWidget *bubble : inOrder(u"chatBubble-assistant"_s))
            if (const std::optional<QString> text = DriverKit::bubbleText(bubble))
                texts << *text;
        return texts;
    }

    // The reasoning box of the last assistant bubble, while it shows.
    QString lastCortex()
    {
        const QList<QWidget *> bubbles = inOrder(u"chatBubble-assistant"_s);
        if (bubbles.isEmpty())
            return {};
        const auto *box = bubbles.last()->findChild<QTextEdit *>(u"bubbleCortex"_s);
        return box && box->isVisible() ? box->toPlainText() : QString();
    }

    QString lastTelemetry()
    {
        const QList<QWidget *> bubbles = inOrder(u"chatBubble-assistant"_s);
        if (bubbles.isEmpty())
            return {};
        const auto *label = bubbles.last()->findChild<QLabel *>(u"bubbleTelemetry"_s);
        return label && label->isVisible() ? label->text() : QString();
    }

    QString focusName()
    {
        const QWidget *focused = QApplication::focusWidget();
        return focused ? (focused->objectName().isEmpty() ? QString::fromLatin1(focused->metaObject()->className())
                                                          : focused->objectName())
                       : u"(nothing)"_s;
    }

    QString readSpool()
    {
        QFile spool(CompanionPaths::spoolFile());
        return spool.open(QIODevice::ReadOnly) ? QString::fromUtf8(spool.readAll()) : QString();
    }

    // The gauges of the hub card: value and label of each.
    QJsonArray cardGauges()
    {
        QJsonArray shown;
        const auto *card = visibleNamed<QWidget>(u"modelHubCard"_s);
        if (!card)
            return shown;
        QList<QWidget *> gauges;
        for (QWidget *gauge : card->findChildren<QWidget *>(u"miniGauge"_s))
            if (gauge->isVisible())
                gauges << gauge;
        std::ranges::sort(gauges, {}, [](const QWidget *w) {
            const QPoint at = w->mapToGlobal(QPoint());
            return at.y() * 10000 + at.x();
        });
        for (const QWidget *gauge : gauges)
        {
            QStringList texts;
            for (const QLabel *label : gauge->findChildren<QLabel *>())
                texts << label->text();
            shown.append(QJsonArray::fromStringList(texts));
        }
        return shown;
    }

    class ChatTabDriver final : public QObject
    {
    public:
        explicit ChatTabDriver(QObject *parent)
            : QObject(parent)
            , m_modelPath(qEnvironmentVariable("CORVANE_E2E_MODEL"))
            , m_outPath(qEnvironmentVariable("CORVANE_E2E_OUT"))
            , m_shots(qEnvironmentVariable("CORVANE_E2E_SHOTS"))
        {
            m_clock.start();
            connect(&m_timer, &QTimer::timeout, this, &ChatTabDriver::tick);
            m_timer.start(kTickMs);
        }

    private:
        enum class Step
        {
            OpenChat,
            HubLarge,
            HubSmall,
            OpenDeck,
            PickLegs,
            MultiLegTurn,
            PinnedChip,
            LoadModel,
            WaitLoaded,
            HubSmallLoaded,
            BurstTurn,
            StreamChip,
            StreamTurn,
            BurstChip,
            BurstAgainTurn,
            Done,
        };

        // One typed turn: its prompt, what its bubble showed and where the
        // focus was; `stopAt` characters of answer make the driver press STOP.
        struct Turn
        {
            QString key;
            QString prompt;
            int stopAt = 0;
            // Watched at least this long before STOP, so that the heartbeat's
            // ticks (every 2 s) fall inside the turn.
            qint64 watchAtLeastMs = 0;
            int phase = 0; // 0 type, 1 running, 2 stopped (waiting for its end), 3 done
            int index = -1; // of its bubble
            qint64 sentAt = 0;
            QString focusAfterEnter;
            QStringList samples;
            QString shownAtStop;
            QJsonArray gaugeSamples;
            QJsonArray cortexSamples;
            qint64 firstTextMs = -1;
            // A long turn is stopped once its progress has shown.
            bool stopOnProgress = false;
            bool progressSeen = false;
            QString lastShown;
            qint64 stillSince = 0;
            // STOP was pressed once the engine had already sent its last text.
            bool stopAfterEnd = false;
            // The times the card's Turn gauge has shown while the turn ran.
            QSet<QString> turnTimesShown;
        };

        // The token count of the heartbeat's line while it stands in for the
        // answer; 0 for any other text.
        static qint64 tokensShown(const QString &shown)
        {
            static const QRegularExpression line(u"^\u26a1 .* \u2022 ([0-9]+) toks"_s);
            const QRegularExpressionMatch match = line.match(shown);
            return match.hasMatch() ? match.captured(1).toLongLong() : 0;
        }

        // The running turn shows how far it is: its answer as it grows, or
        // the heartbeat's line with a token count above zero while it stands
        // in for one; and a rate above zero on the gauge.
        static bool showsProgress(const QString &shown)
        {
            const bool growingAnswer = !shown.trimmed().isEmpty() && !shown.startsWith(kWaitingMark);
            if (!growingAnswer && tokensShown(shown) < 1)
                return false;
            const QJsonArray gauges = cardGauges();
            return !gauges.isEmpty() && gauges[0].toArray()[0].toString() != u"0.00 tok/s"_s;
        }

        QWidget *window() const
        {
            const auto *tabs = DriverKit::tabButton(0);
            return tabs ? tabs->window() : nullptr;
        }

        void shoot(const QString &name)
        {
            m_report.insert(name, DriverKit::saveWindowPicture(m_shots + u'/' + name + u".png"_s));
        }

        // True once the model list shows; clicks MODELS while it does not.
        bool openHub()
        {
            if (visibleNamed<QAbstractScrollArea>(u"hubList"_s))
                return true;
            clickNamed(u"hubButton"_s);
            return false;
        }

        bool clickNamed(const QString &name)
        {
            auto *button = visibleNamed<QPushButton>(name);
            if (!button || !button->isEnabled())
                return false;
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }

        // The hub list's figures: its height, the rows' heights and how much
        // of each row shows in its viewport.
        QJsonObject hubFigures()
        {
            QJsonObject figures;
            const auto *list = visibleNamed<QAbstractScrollArea>(u"hubList"_s);
            if (!list)
                return figures;
            figures.insert(u"listHeight"_s, list->height());
            figures.insert(u"viewportHeight"_s, list->viewport()->height());
            QJsonArray rows;
            for (const QWidget *row : list->findChildren<QWidget *>())
            {
                if (!row->objectName().startsWith(u"hubRow-"_s))
                    continue;
                rows.append(QJsonObject{{u"id"_s, row->objectName()}, {u"height"_s, row->height()}});
            }
            figures.insert(u"rows"_s, rows);
            if (const auto *transcript = visibleNamed<QWidget>(u"chatTranscript"_s))
                figures.insert(u"transcriptHeight"_s, transcript->height());
            figures.insert(u"windowHeight"_s, window() ? window()->height() : 0);
            return figures;
        }

        // Types into the keyboard focus, as a keyboard does, then Enter.
        bool typeAtKeyboard(const QString &text)
        {
            QWidget *focused = QApplication::focusWidget();
            if (!focused)
                return false;
            QTest::keyClicks(focused, text);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            return true;
        }

        // Runs one turn a tick at a time; true once it has ended.
        bool runTurn(Turn &turn)
        {
            auto *send = visibleNamed<QPushButton>(u"chatSendButton"_s);
            auto *input = visibleNamed<QPlainTextEdit>(u"chatInput"_s);
            if (!send || !input)
                return false;
            switch (turn.phase)
            {
            case 0:
            {
                if (!input->isEnabled() || send->text() != u"SEND"_s)
                    return false;
                // The user clicks into the field once; after that the keys
                // go wherever the focus is.
                if (!input->hasFocus())
                    QTest::mouseClick(input->viewport(), Qt::LeftButton);
                turn.index = int(assistantTexts().size());
                if (!typeAtKeyboard(turn.prompt))
                {
                    if (++m_noFocusTicks > 250)
                        finish(u"no widget has the keyboard focus (window active: %1)"_s.arg(window()->isActiveWindow()));
                    return false;
                }
                turn.sentAt = m_clock.elapsed();
                turn.focusAfterEnter = focusName();
                turn.phase = 1;
                return false;
            }
            case 1:
            case 2:
            {
                const QStringList texts = assistantTexts();
                if (texts.size() <= turn.index)
                    return false;
                const QString shown = texts.at(turn.index);
                const bool answer = !shown.trimmed().isEmpty() && !shown.startsWith(kWaitingMark);
                if (turn.phase == 1 && (turn.samples.isEmpty() || turn.samples.last() != shown))
                {
                    turn.samples << shown;
                    if (answer && turn.firstTextMs < 0)
                        turn.firstTextMs = m_clock.elapsed() - turn.sentAt;
                }
                if (turn.phase == 1 && turn.gaugeSamples.size() < 200)
                {
                    // Only what changed: a slow turn would fill the record
                    // with copies before its progress shows.
                    const QJsonArray gauges = cardGauges();
                    const QString cortex = lastCortex();
                    if (turn.gaugeSamples.isEmpty() || turn.gaugeSamples.last() != QJsonValue(gauges)
                        || turn.cortexSamples.last() != QJsonValue(cortex))
                    {
                        turn.gaugeSamples.append(gauges);
                        turn.cortexSamples.append(cortex);
                    }
                    for (const QJsonValue &gauge : gauges)
                        if (const QJsonArray pair = gauge.toArray(); pair.size() == 2 && pair[1].toString() == u"Turn"_s)
                            turn.turnTimesShown.insert(pair[0].toString());
                }
                const bool running = send->text() == u"STOP"_s;
                if (turn.stopOnProgress && turn.phase == 1 && running && !turn.progressSeen)
                {
                    turn.progressSeen = showsProgress(shown);
                    // The moment the progress shows, as the user sees it.
                    if (turn.progressSeen)
                        shoot(u"chattab-%1-progress"_s.arg(turn.key.toLower()));
                }
                // A progress turn is watched until its Turn gauge has counted
                // up once: an answer that grows shows before the gauge's tick.
                const bool stopNow = turn.stopOnProgress
                                         ? ((turn.progressSeen && turn.turnTimesShown.size() >= 2)
                                            || m_clock.elapsed() - turn.sentAt > kProgressWaitMs)
                                         : (turn.stopAt > 0 && (answer || tokensShown(shown) >= kStopAfterTokens)
                                            && (!answer || shown.size() >= turn.stopAt)
                                            && m_clock.elapsed() - turn.sentAt >= turn.watchAtLeastMs);
                if (turn.phase == 1 && running && stopNow)
                {
                    turn.shownAtStop = shown;
                    QTest::mouseClick(send, Qt::LeftButton);
                    turn.phase = 2;
                    return false;
                }
                bool ended = false;
                if (turn.phase == 1)
                    ended = !running && !lastTelemetry().isEmpty();
                else
                {
                    // Stopped: SEND is back at once; the engine's last text
                    // lands a little later. Done once it has held still.
                    if (shown != turn.lastShown)
                    {
                        turn.lastShown = shown;
                        turn.stillSince = m_clock.elapsed();
                    }
                    const bool stoppedMark = shown.endsWith(kStopMark) || shown == kStoppedText;
                    const bool settled = !running && m_clock.elapsed() - turn.stillSince > kSettleAfterStopMs;
                    // On a fast machine a burst's whole answer can land just
                    // before the click: nothing was cut, so no mark is due.
                    // A text that moved after STOP without a mark stays a fault.
                    // (The engine's marked text can be slow on a busy
                    // machine: that call waits longer.)
                    turn.stopAfterEnd = !running && !stoppedMark && shown == turn.shownAtStop
                                        && m_clock.elapsed() - turn.stillSince > kStillWithoutMarkMs;
                    ended = settled && (stoppedMark || turn.stopAfterEnd
                                        || m_clock.elapsed() - turn.stillSince > kGiveUpAfterStopMs);
                }
                if (!ended)
                    return false;
                finishTurn(turn, shown);
                return true;
            }
            default:
                return true;
            }
        }

        void finishTurn(Turn &turn, const QString &shown)
        {
            // On a fast machine a short answer can end before its STOP is
            // due: only a turn STOP was pressed on is checked as stopped.
            const bool stopPressed = turn.phase == 2 && !turn.stopAfterEnd;
            turn.phase = 3;
            QJsonObject record{
                {u"prompt"_s, turn.prompt},
                {u"final"_s, shown},
                {u"samples"_s, QJsonArray::fromStringList(turn.samples)},
                {u"focusAfterEnter"_s, turn.focusAfterEnter},
                {u"focusAfterEnd"_s, focusName()},
                {u"spool"_s, readSpool()},
                {u"shownAtStop"_s, turn.shownAtStop},
                {u"stopped"_s, stopPressed},
                {u"stopAfterEnd"_s, turn.stopAfterEnd},
                {u"progressSeen"_s, turn.progressSeen},
                {u"telemetry"_s, lastTelemetry()},
                {u"firstTextMs"_s, turn.firstTextMs},
                {u"turnMs"_s, m_clock.elapsed() - turn.sentAt},
            };
            if (turn.key == u"multiLeg"_s)
            {
                record.insert(u"gaugeSamples"_s, turn.gaugeSamples);
                record.insert(u"cortexSamples"_s, turn.cortexSamples);
            }
            m_report.insert(turn.key, record);
        }

        void tick()
        {
            if (m_clock.elapsed() > kTimeoutMs)
                return finish(u"timed out at step %1"_s.arg(int(m_step)));
            switch (m_step)
            {
            case Step::OpenChat:
                if (QPushButton *chat = DriverKit::tabButton(0); chat && window() && !m_chatOpened)
                {
                    QTest::mouseClick(chat, Qt::LeftButton);
                    window()->resize(1600, 1000);
                    // No window manager runs: the window takes the keyboard itself.
                    window()->activateWindow();
                    m_chatOpened = true;
                    break;
                }
                // Once laid out at the new size: open the model list.
                if (m_chatOpened && ++m_waitTicks % 10 == 0 && openHub())
                {
                    m_waitTicks = 0;
                    m_step = Step::HubLarge;
                }
                break;
            case Step::HubLarge:
                // The whole catalogue, as a newcomer opens it.
                if (++m_waitTicks == 5)
                    if (auto *all = visibleNamed<QPushButton>(u"hubShowAllToggle"_s))
                        QTest::mouseClick(all, Qt::LeftButton);
                if (m_waitTicks < 25)
                    break;
                m_waitTicks = 0;
                m_report.insert(u"hub1600"_s, hubFigures());
                shoot(u"chattab-hub-1600x1000"_s);
                window()->resize(1366, 768);
                m_step = Step::HubSmall;
                break;
            case Step::HubSmall:
                if (m_waitTicks++ < 25)
                    break;
                m_waitTicks = 0;
                m_report.insert(u"hub1366"_s, hubFigures());
                shoot(u"chattab-hub-1366x768"_s);
                m_step = Step::OpenDeck;
                break;
            case Step::LoadModel:
            {
                // The path row sits in the model list, which a load folds away.
                if (++m_waitTicks % 10 != 0 || !openHub())
                    break;
                m_waitTicks = 0;
                auto *path = visibleNamed<QLineEdit>(u"loadPathInput"_s);
                auto *load = visibleNamed<QPushButton>(u"loadPathButton"_s);
                if (!path || !load)
                    break;
                QTest::mouseClick(path, Qt::LeftButton);
                QTest::keyClicks(path, m_modelPath);
                QTest::mouseClick(load, Qt::LeftButton);
                m_step = Step::WaitLoaded;
                break;
            }
            case Step::WaitLoaded:
                if (DriverKit::labelText(u"loadedModelLine"_s).startsWith(kLoadedPrefix))
                {
                    // Loading folds the hub away: open it again once it has.
                    m_hubFolded = m_hubFolded || !visibleNamed<QAbstractScrollArea>(u"hubList"_s);
                    if (m_hubFolded && ++m_waitTicks % 10 == 0 && openHub())
                    {
                        m_waitTicks = 0;
                        m_step = Step::HubSmallLoaded;
                    }
                }
                else if (!DriverKit::labelText(u"statusBanner"_s).isEmpty())
                    finish(u"model load failed: "_s + DriverKit::labelText(u"statusBanner"_s));
                break;
            case Step::HubSmallLoaded:
                if (m_waitTicks++ < 25)
                    break;
                m_waitTicks = 0;
                m_report.insert(u"hub1366loaded"_s, hubFigures());
                shoot(u"chattab-hub-1366x768-loaded"_s);
                if (visibleNamed<QAbstractScrollArea>(u"hubList"_s))
                    clickNamed(u"hubButton"_s);
                window()->resize(1600, 1000);
                m_report.insert(u"outputChipAtStart"_s, DriverKit::labelled(u"PARALLEL BURST"_s) ? u"PARALLEL BURST"_s : QString());
                m_step = Step::BurstTurn;
                break;
            case Step::BurstTurn:
                if (runTurn(m_burst))
                {
                    shoot(u"chattab-burst-turn"_s);
                    m_step = Step::StreamChip;
                }
                break;
            case Step::StreamChip:
                if (auto *chip = visibleNamed<QPushButton>(u"chipOutputMode"_s); chip && chip->isEnabled())
                {
                    if (chip->text() != u"STREAM: 1-BY-1"_s)
                        QTest::mouseClick(chip, Qt::LeftButton);
                    else
                        m_step = Step::StreamTurn;
                }
                break;
            case Step::StreamTurn:
                if (m_stream.samples.size() == 3)
                    shoot(u"chattab-stream-turn-running"_s);
                if (runTurn(m_stream))
                {
                    shoot(u"chattab-stream-turn"_s);
                    m_step = Step::BurstChip;
                }
                break;
            case Step::BurstChip:
                if (auto *chip = visibleNamed<QPushButton>(u"chipOutputMode"_s); chip && chip->isEnabled())
                {
                    if (chip->text() != u"PARALLEL BURST"_s)
                        QTest::mouseClick(chip, Qt::LeftButton);
                    else
                        m_step = Step::BurstAgainTurn;
                }
                break;
            case Step::BurstAgainTurn:
                if (runTurn(m_burstAgain))
                {
                    shoot(u"chattab-burst-again"_s);
                    m_step = Step::Done;
                }
                break;
            case Step::OpenDeck:
                if (QPushButton *deck = DriverKit::tabButton(1))
                {
                    QTest::mouseClick(deck, Qt::LeftButton);
                    m_step = Step::PickLegs;
                }
                break;
            case Step::PickLegs:
                if (pickLegsAndEngage())
                    m_step = Step::MultiLegTurn;
                break;
            case Step::MultiLegTurn:
                if (m_multiLeg.phase == 1 && m_multiLegShots < 3
                    && m_clock.elapsed() - m_multiLeg.sentAt > 1500 * (m_multiLegShots + 1))
                    shoot(u"chattab-multileg-running-%1"_s.arg(++m_multiLegShots));
                if (runTurn(m_multiLeg))
                {
                    shoot(u"chattab-multileg-done"_s);
                    m_step = Step::PinnedChip;
                }
                break;
            case Step::PinnedChip:
                // Plain turns from here on: one model, no legs.
                if (auto *chip = visibleNamed<QPushButton>(u"chipFlightDeck"_s); chip && chip->isEnabled())
                {
                    if (!chip->text().contains(u"PINNED CARTRIDGE MODE"_s))
                        QTest::mouseClick(chip, Qt::LeftButton);
                    else
                        m_step = Step::LoadModel;
                }
                break;
            case Step::Done:
                finish(QString());
                break;
            }
        }

        // Two downloaded models as legs and a third as reconciler, then
        // ENGAGE, which opens the chat tab.
        bool pickLegsAndEngage()
        {
            QList<QWidget *> cards;
            for (QWidget *widget : QApplication::allWidgets())
                if (widget->isVisible() && widget->objectName().startsWith(u"gateCard-"_s))
                    cards << widget;
            if (cards.size() < 3)
            {
                if (m_waitTicks++ > 500)
                    finish(u"fewer than three downloaded models in the gate"_s);
                return false;
            }
            m_waitTicks = 0;
            std::ranges::sort(cards, {}, [](const QWidget *w) { return w->mapToGlobal(QPoint()).y(); });
            // The first scan may have seeded a selection: start from none.
            for (QWidget *card : cards)
                for (const QString &name : {u"legChip"_s, u"reconcilerChip"_s})
                    if (auto *chip = card->findChild<QPushButton *>(name); chip && chip->isChecked())
                        QTest::mouseClick(chip, Qt::LeftButton);
            QTest::mouseClick(cards[0]->findChild<QPushButton *>(u"legChip"_s), Qt::LeftButton);
            QTest::mouseClick(cards[1]->findChild<QPushButton *>(u"legChip"_s), Qt::LeftButton);
            QTest::mouseClick(cards[2]->findChild<QPushButton *>(u"reconcilerChip"_s), Qt::LeftButton);
            auto *engage = visibleNamed<QPushButton>(u"engageButton"_s);
            if (!engage || !engage->isEnabled())
            {
                finish(u"ENGAGE is not available after picking legs"_s);
                return false;
            }
            m_report.insert(u"engageLabel"_s, engage->text());
            QTest::mouseClick(engage, Qt::LeftButton);
            return true;
        }

        void finish(const QString &error)
        {
            m_timer.stop();
            m_report.insert(u"assistantTurns"_s, QJsonArray::fromStringList(assistantTexts()));
            m_report.insert(u"banner"_s, DriverKit::labelText(u"statusBanner"_s));
            DriverKit::writeReport(m_outPath, m_report, m_clock.elapsed(), error);
        }

        QString m_modelPath;
        QString m_outPath;
        QString m_shots;
        QTimer m_timer;
        QElapsedTimer m_clock;
        Step m_step = Step::OpenChat;
        int m_waitTicks = 0;
        bool m_chatOpened = false;
        bool m_hubFolded = false;
        int m_noFocusTicks = 0;
        int m_multiLegShots = 0;
        static Turn turn(const QString &key, const QString &prompt, int stopAt = 0)
        {
            Turn made;
            made.key = key;
            made.prompt = prompt;
            made.stopAt = stopAt;
            return made;
        }
        // As the user did: a burst stopped, a streamed turn after it,
        // then a burst again; each is stopped while it runs.
        Turn m_burst = turn(u"burst"_s, u"Once upon a time"_s, kStopAfterChars);
        Turn m_stream = [] {
            Turn made = turn(u"stream"_s, u"Tell me a story about a dragon."_s, kStopAfterChars);
            made.watchAtLeastMs = kWatchStreamMs;
            return made;
        }();
        Turn m_burstAgain = turn(u"burstAgain"_s, u"Tell me a story about a cat."_s, kStopAfterChars);
        Turn m_multiLeg = [] {
            Turn made = turn(u"multiLeg"_s, u"Tell me a story about a bird."_s);
            made.stopOnProgress = true;
            return made;
        }();
        QJsonObject m_report;
    };

    void startChatTabDriver()
    {
        if (!qEnvironmentVariableIsEmpty("CORVANE_E2E_OUT") && qobject_cast<QApplication *>(QCoreApplication::instance()))
            new ChatTabDriver(QCoreApplication::instance());
    }
}

Q_COREAPP_STARTUP_FUNCTION(startChatTabDriver)
