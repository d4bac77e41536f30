// A user at the keyboard, for the end-to-end chat test: preloaded into
// corvane_os (LD_PRELOAD), it waits for the real shell's widgets, opens the
// chat tab, loads a model through the path row, types a prompt into the chat
// input and presses Enter, waits until the turn has ended, and writes what
// the transcript shows to $CORVANE_E2E_OUT as JSON. Widgets are found by
// their object names; input goes through Qt's event delivery like QTest's.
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

#include "worker/companionpaths.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kTickMs = 250;
    constexpr qint64 kTimeoutMs = 200000;
    // A turn still running after this long is stopped the way a user would:
    // on a machine whose cores are all busy the engine's threads crawl, and
    // the test still sees a streamed answer and the turn's end.
    constexpr qint64 kNaturalFinishMs = 90000;

    template <typename W>
    W *visibleWidget(const QString &objectName)
    {
        for (QWidget *widget : QApplication::allWidgets())
        {
            if (widget->objectName() == objectName && widget->isVisible())
            {
                if (auto *typed = qobject_cast<W *>(widget))
                    return typed;
            }
        }
        return nullptr;
    }

    QPushButton *tabButton(int tab)
    {
        for (QWidget *widget : QApplication::allWidgets())
        {
            auto *button = qobject_cast<QPushButton *>(widget);
            if (button && button->isVisible() && button->property("corvaneTabIndex").toInt() == tab
                && button->property("corvaneTabIndex").isValid())
                return button;
        }
        return nullptr;
    }

    // The answer text of each bubble, in transcript order (bubbles are
    // children of one list, which keeps them in creation order).
    QJsonArray bubbleTexts(const QString &bubbleName)
    {
        QJsonArray texts;
        for (QWidget *widget : QApplication::allWidgets())
        {
            if (widget->objectName() != bubbleName || !widget->isVisible())
                continue;
            if (const auto *label = widget->findChild<QLabel *>(u"bubbleText"_s))
                texts.append(label->text());
        }
        return texts;
    }

    QString visibleLabelText(const QString &objectName)
    {
        const auto *label = visibleWidget<QLabel>(objectName);
        return label ? label->text() : QString();
    }

    class ChatDriver final : public QObject
    {
    public:
        explicit ChatDriver(QObject *parent)
            : QObject(parent)
            , m_modelPath(qEnvironmentVariable("CORVANE_E2E_MODEL"))
            , m_prompt(qEnvironmentVariable("CORVANE_E2E_PROMPT"))
            , m_outPath(qEnvironmentVariable("CORVANE_E2E_OUT"))
        {
            m_clock.start();
            connect(&m_timer, &QTimer::timeout, this, &ChatDriver::tick);
            m_timer.start(kTickMs);
        }

    private:
        enum class Step
        {
            OpenChat,
            LoadModel,
            WaitLoaded,
            TypePrompt,
            WaitStarted,
            WaitDone,
            WaitStopped,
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
                    m_step = Step::LoadModel;
                }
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
                if (visibleLabelText(u"loadedModelLine"_s).startsWith(u"ACTIVE"_s))
                    m_step = Step::TypePrompt;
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
                auto *button = visibleWidget<QPushButton>(u"chatSendButton"_s);
                if (!button)
                    break;
                if (button->text() == u"SEND"_s)
                {
                    // STOP shows SEND at once; its gen_done ends the turn later.
                    m_step = m_stoppedByDriver ? Step::WaitStopped : Step::Settle;
                    break;
                }
                if (!m_stoppedByDriver && m_clock.elapsed() - m_sentAt > kNaturalFinishMs
                    && !bubbleTexts(u"chatBubble-assistant"_s).isEmpty())
                {
                    QTest::mouseClick(button, Qt::LeftButton);
                    m_stoppedByDriver = true;
                    m_stoppedAt = m_clock.elapsed();
                }
                break;
            }
            case Step::WaitStopped:
                // The stopped turn's last update lands with the stop mark.
                if (bubbleTexts(u"chatBubble-assistant"_s).at(0).toString().contains(u"\u23f9"_s)
                    || m_clock.elapsed() - m_stoppedAt > 20000)
                    m_step = Step::Settle;
                break;
            case Step::Settle:
                // One more tick so the last update is on screen.
                finish(QString());
                break;
            }
        }

        void finish(const QString &error)
        {
            m_timer.stop();
            QFile spool(CompanionPaths::spoolFile());
            const QByteArray spoolBytes = spool.open(QIODevice::ReadOnly) ? spool.readAll() : QByteArray();
            QJsonObject report{
                {u"userTurns"_s, bubbleTexts(u"chatBubble-user"_s)},
                {u"assistantTurns"_s, bubbleTexts(u"chatBubble-assistant"_s)},
                {u"banner"_s, visibleLabelText(u"statusBanner"_s)},
                {u"loadedModel"_s, visibleLabelText(u"loadedModelLine"_s)},
                {u"spool"_s, QString::fromUtf8(spoolBytes)},
                {u"elapsedMs"_s, m_clock.elapsed()},
                {u"stoppedByDriver"_s, m_stoppedByDriver},
            };
            if (!error.isEmpty())
                report.insert(u"error"_s, error);
            QFile out(m_outPath);
            if (out.open(QIODevice::WriteOnly))
                out.write(QJsonDocument(report).toJson());
        }

        QString m_modelPath;
        QString m_prompt;
        QString m_outPath;
        QTimer m_timer;
        QElapsedTimer m_clock;
        Step m_step = Step::OpenChat;
        qint64 m_sentAt = 0;
        qint64 m_stoppedAt = 0;
        bool m_stoppedByDriver = false;
    };

    void startChatDriver()
    {
        if (!qEnvironmentVariableIsEmpty("CORVANE_E2E_OUT") && qobject_cast<QApplication *>(QCoreApplication::instance()))
            new ChatDriver(QCoreApplication::instance());
    }
}

Q_COREAPP_STARTUP_FUNCTION(startChatDriver)
