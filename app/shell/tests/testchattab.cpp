// The chat tab under the offscreen platform: the empty state and its chips,
// bubbles with reasoning boxes, placeholders and telemetry, typing and
// sending, STOP, and a picture of a finished turn for a person to look at.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chatbubble.h"
#include "shell/views/chatinputedit.h"
#include "shell/views/chattab.h"
#include "shell/views/chattranscriptview.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "mock/fakeservices.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    QStringList visibleTexts(const QWidget *root, const QString &objectName)
    {
        QStringList texts;
        for (const QLabel *label : root->findChildren<QLabel *>(objectName))
        {
            if (label->isVisibleTo(root->window()))
                texts << label->text();
        }
        return texts;
    }

    ChatTurnItem assistantTurn(const QString &text, qint64 tokens = 0)
    {
        ChatTurnItem turn{.role = u"assistant"_s, .text = text};
        turn.generatedTokens = tokens;
        turn.totalSweeps = tokens;
        return turn;
    }
}

class TestChatTab final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fakes = std::make_unique<FakeServices>();
        m_app = std::make_unique<CorvaneSpikeApp>(m_fakes->services());
        m_app->resize(1360, 880);
        m_app->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
        state().setTabIndex(0);
    }
    void cleanup()
    {
        m_app.reset();
        m_fakes.reset();
    }

    void emptyStateFollowsTheLoadedModel()
    {
        ChatTab *tab = chatTab();
        QCOMPARE(visibleTexts(tab, u"chatEmptyTitle"_s),
                 QStringList{u"Tap LOAD VOICE on GPT-OSS-20B or Qwen3-30B Above!"_s});
        QCOMPARE(visibleChips().size(), 0);

        state().loadedModel = LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s};
        state().requestUpdate();
        QCOMPARE(visibleTexts(tab, u"chatEmptyTitle"_s),
                 QStringList{u"v2.4 Zero-Click Cognitive Auto-Router + 8-CH Parallel Firehose Ready!"_s});
        const QList<QPushButton *> chips = visibleChips();
        QCOMPARE(chips.size(), 4);
        QCOMPARE(chips[3]->text().replace(u"&&"_s, u"&"_s),
                 u"Translate \"The patient is NOT allergic to 500mg penicillin\" into Spanish & Japanese."_s);

        // A chip sends its own prompt.
        QTest::mouseClick(chips[0], Qt::LeftButton);
        QTRY_COMPARE(m_fakes->worker->generateCalls.size(), 1);
        QCOMPARE(m_fakes->worker->generateCalls[0].userQuery, u"What is the cubed root of 72.4?"_s);
        QVERIFY(visibleTexts(tab, u"chatEmptyTitle"_s).isEmpty());
    }

    void bubblesShowReasoningAnswerAndTelemetry()
    {
        ChatTurnItem finished = assistantTurn(u"<think>ice is less dense</think>\n\nIt floats."_s, 42);
        finished.stage12 = Stage12Telemetry{.stenoBrief = u"QTY none"_s};
        state().messages = {ChatTurnItem{.role = u"user"_s, .text = u"Why does ice float?"_s}, finished,
                            ChatTurnItem{.role = u"user"_s, .text = u"And then?"_s},
                            assistantTurn(u"<think>still going"_s)};
        state().heartbeatStatus = u"\u26a1 Prefill \u2022 0 toks"_s;
        state().requestUpdate();

        const QList<ChatBubble *> &bubbles = chatTab()->transcript()->bubbles();
        QCOMPARE(bubbles.size(), 4);
        QCOMPARE(bubbles[0]->mainText(), u"Why does ice float?"_s);
        QVERIFY(visibleTexts(bubbles[0], u"bubbleTelemetry"_s).isEmpty());

        QCOMPARE(bubbles[1]->mainText(), u"It floats."_s);
        QCOMPARE(visibleTexts(bubbles[1], u"bubbleCortex"_s),
                 QStringList{u"[20B Prefrontal Cortex]\nice is less dense"_s});
        QCOMPARE(visibleTexts(bubbles[1], u"bubbleSteno"_s), QStringList{u"S1 Hardware Lock -> QTY none"_s});
        QVERIFY(visibleTexts(bubbles[1], u"bubbleTelemetry"_s).value(0).startsWith(u"[1-CH STREAM"_s));

        // An open think block: the deliberating header, and as main text the
        // heartbeat's line on the last turn.
        QCOMPARE(visibleTexts(bubbles[3], u"bubbleCortex"_s),
                 QStringList{u"[20B Prefrontal Cortex \u2014 deliberating...]\nstill going"_s});
        QCOMPARE(bubbles[3]->mainText(), u"\u26a1 Prefill \u2022 0 toks"_s);
        QVERIFY(visibleTexts(bubbles[3], u"bubbleTelemetry"_s).isEmpty());

        state().heartbeatStatus.clear();
        state().requestUpdate();
        QCOMPARE(bubbles[3]->mainText(),
                 u"\u26a1 Initializing C++ Headless Turbo Spool (UI Graphics Off while thinking)..."_s);

        // Model output is shown as text, never as markup.
        state().messages[1].text = u"<b>bold?</b>"_s;
        state().requestUpdate();
        QCOMPARE(bubbles[1]->findChild<QLabel *>(u"bubbleText"_s)->textFormat(), Qt::PlainText);

        state().messages[1] = finished;
        state().requestUpdate();
        QTest::qWait(50); // the layouts settle before the picture
        savePicture(u"chat-tab-turns"_s);
    }

    // A long answer is shown whole: every line of it, none clipped away.
    void longAnswerIsShownWhole()
    {
        QString answer;
        for (int i = 1; i <= 40; ++i)
            answer += u"Line %1 of a long answer, with some words to wrap é中.\n"_s.arg(i);
        answer += u"The last line."_s;
        state().messages = {ChatTurnItem{.role = u"user"_s, .text = u"Tell me a lot."_s},
                            assistantTurn(u"<think>plan</think>\n\n"_s + answer, 400)};
        state().requestUpdate();

        const QList<ChatBubble *> &bubbles = chatTab()->transcript()->bubbles();
        QCOMPARE(bubbles.size(), 2);
        QCOMPARE(bubbles[1]->mainText(), answer);
        const QLabel *text = bubbles[1]->findChild<QLabel *>(u"bubbleText"_s);
        QVERIFY(text);
        QTRY_VERIFY2(text->height() >= text->heightForWidth(text->width()),
                     qPrintable(u"%1 < %2"_s.arg(text->height()).arg(text->heightForWidth(text->width()))));
    }

    void typingSendingAndStopping()
    {
        auto *input = chatTab()->findChild<ChatInputEdit *>(u"chatInput"_s);
        auto *button = chatTab()->findChild<QPushButton *>(u"chatSendButton"_s);
        QVERIFY(input && button);
        QCOMPARE(input->placeholderText(),
                 u"Type math or formulas (`0.00s` CH1) \u2014 or load `.gguf` for 20B reasoning..."_s);
        QCOMPARE(button->text(), u"SEND"_s);

        input->setFocus();
        QTest::keyClicks(input, u"hello there"_s);
        QCOMPARE(state().promptInput->toPlainText(), u"hello there"_s);
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(m_fakes->worker->generateCalls.size(), 1);
        QCOMPARE(m_fakes->worker->generateCalls[0].userQuery, u"hello there"_s);
        QVERIFY(input->toPlainText().isEmpty());
        QCOMPARE(button->text(), u"STOP"_s);
        QVERIFY(input->isEnabled()); // Enter stays live during a turn

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), u"SEND"_s);
        QCOMPARE(chatTab()->transcript()->bubbles().last()->mainText(), u"\u23f9 Generation stopped."_s);
        QVERIFY(m_fakes->log.calls.contains(u"worker.stopChatTurn(%1)"_s.arg(m_fakes->worker->lastTurnTag())));

        // A model load disables the input and SEND.
        state().modelLoading = true;
        state().requestUpdate();
        QVERIFY(!input->isEnabled() && !button->isEnabled());
    }

    void bannerShowsWhileSet()
    {
        state().statusBanner = u"Burst halted (code -12)"_s;
        state().requestUpdate();
        QCOMPARE(visibleTexts(chatTab(), u"statusBanner"_s), QStringList{u"Burst halted (code -12)"_s});
        state().statusBanner.reset();
        state().requestUpdate();
        QVERIFY(visibleTexts(chatTab(), u"statusBanner"_s).isEmpty());
    }

    void topBarShowsTheDeviceFigures()
    {
        QCOMPARE(visibleTexts(m_app.get(), u"deviceFigures"_s), QStringList{u"UFS 4.1"_s});
        state().totalRamBytes = 16LL * 1073741824;
        state().availRamBytes = 8LL * 1073741824;
        state().requestUpdate();
        QCOMPARE(visibleTexts(m_app.get(), u"deviceFigures"_s), QStringList{u"UFS 4.1  |  RAM: 8.0/16 GB free"_s});
    }

private:
    CorvaneMainShellState &state() { return m_app->shell()->state(); }
    ChatTab *chatTab() { return m_app->shell()->chatTab(); }
    QList<QPushButton *> visibleChips()
    {
        QList<QPushButton *> chips;
        for (QPushButton *chip : chatTab()->findChildren<QPushButton *>(u"starterPromptChip"_s))
        {
            if (chip->isVisibleTo(m_app.get()))
                chips << chip;
        }
        return chips;
    }
    void savePicture(const QString &name)
    {
        const QString dir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + u'/' + name + u".png"_s;
        QVERIFY2(m_app->grab().save(path), qPrintable(path));
    }

    std::unique_ptr<FakeServices> m_fakes;
    std::unique_ptr<CorvaneSpikeApp> m_app;
};

QTEST_MAIN(TestChatTab)
#include "testchattab.moc"
