// The chat tab under the offscreen platform: the empty state and its chips,
// bubbles with reasoning boxes, placeholders and telemetry, a megabyte word,
// scrolling a chat of thousands of turns, typing and sending, STOP, and pictures for a person to look at: a finished turn, the
// empty state at several sizes, unbroken text, a long reasoning box and the
// transcript's end after a spool update.
#include <QApplication>
#include <QClipboard>
#include <QAbstractScrollArea>
#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chatbubble.h"
#include "shell/views/chatinputedit.h"
#include "shell/views/chattextview.h"
#include "shell/views/chattab.h"
#include "shell/views/chattranscriptview.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shownshell.h"
#include "turntexttable.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Labels and the bubbles' text views alike.
    QStringList visibleTexts(const QWidget *root, const QString &objectName)
    {
        QStringList texts;
        for (const QWidget *widget : root->findChildren<QWidget *>(objectName))
        {
            if (!widget->isVisibleTo(root->window()))
                continue;
            if (const auto *label = qobject_cast<const QLabel *>(widget))
                texts << label->text();
            else if (const auto *view = qobject_cast<const ChatTextView *>(widget))
                texts << view->text();
        }
        return texts;
    }

    // How wide the text needs to be drawn without clipping: a label's
    // narrowest size is its longest unbreakable run; a text view's, the
    // widest line it laid out.
    int textExtent(const QWidget *widget)
    {
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            return label->minimumSizeHint().width();
        const auto *view = qobject_cast<const ChatTextView *>(widget);
        return view ? int(view->document()->idealWidth()) + view->width() - view->viewport()->width() : 0;
    }

    QRect rectIn(const QWidget *widget, const QWidget *ancestor)
    {
        return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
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
        m_shown = std::make_unique<ShownShell>(QSize(1360, 880));
        QVERIFY(m_shown->show());
        state().setTabIndex(0);
    }
    void cleanup()
    {
        m_shown.reset();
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
        QTRY_COMPARE(m_shown->fakes.worker->generateCalls.size(), 1);
        QCOMPARE(m_shown->fakes.worker->generateCalls[0].userQuery, u"What is the cubed root of 72.4?"_s);
        QVERIFY(visibleTexts(tab, u"chatEmptyTitle"_s).isEmpty());
    }

    // What the user typed shows as typed, whatever its characters; and
    // again, unchanged, after the turn is stored anew with the same text.
    void userBubblesShowEveryKindOfText_data()
    {
        QTest::addColumn<QString>("text");
        for (const TurnTextTable::Row &row : TurnTextTable::rows())
        {
            if (row.text.size() < 4096) // the megabyte word has its own test
                QTest::newRow(row.name) << row.text;
        }
    }
    void userBubblesShowEveryKindOfText()
    {
        QFETCH(QString, text);
        state().messages = {ChatTurnItem{.role = u"user"_s, .text = text}, assistantTurn(u"ok"_s)};
        state().requestUpdate();
        const QList<ChatBubble *> bubbles = chatTab()->transcript()->bubbles();
        QCOMPARE(bubbles.size(), 2);
        QCOMPARE(bubbles[0]->mainText(), text);
        state().messages[0].text = text;
        state().messages[1].text = u"ok, again"_s;
        state().requestUpdate();
        QCOMPARE(chatTab()->transcript()->bubbles().value(0), bubbles[0]);
        QCOMPARE(bubbles[0]->mainText(), text);
        QCOMPARE(bubbles[1]->mainText(), u"ok, again"_s);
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
        QCOMPARE(visibleTexts(bubbles[1], u"bubbleText"_s), QStringList{u"<b>bold?</b>"_s});
        QCOMPARE(bubbles[1]->findChild<ChatTextView *>(u"bubbleText"_s)->toPlainText(), u"<b>bold?</b>"_s);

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
        const ChatTextView *text = bubbles[1]->findChild<ChatTextView *>(u"bubbleText"_s);
        QVERIFY(text);
        QTRY_VERIFY2(text->height() >= text->heightForWidth(text->width()),
                     qPrintable(u"%1 < %2"_s.arg(text->height()).arg(text->heightForWidth(text->width()))));
    }

    // The empty state's title and line are shown whole at any window size:
    // as wide as their text or the transcript allows, and as tall as that
    // width needs.
    void emptyStateIsShownWhole_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<bool>("modelLoaded");
        QTest::newRow("1360x880") << QSize(1360, 880) << false;
        QTest::newRow("1360x880-loaded") << QSize(1360, 880) << true;
        QTest::newRow("800x600-loaded") << QSize(800, 600) << true;
        QTest::newRow("480x720") << QSize(480, 720) << false;
    }
    void emptyStateIsShownWhole()
    {
        QFETCH(QSize, windowSize);
        QFETCH(bool, modelLoaded);
        m_shown->app.resize(windowSize);
        if (modelLoaded)
            state().loadedModel = LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s};
        state().requestUpdate();
        QTest::qWait(50);

        const QWidget *viewport = chatTab()->transcript()->viewport();
        for (const QString &name : {u"chatEmptyTitle"_s, u"chatEmptyLine"_s})
        {
            const auto *label = chatTab()->findChild<QLabel *>(name);
            QVERIFY2(label && label->isVisible(), qPrintable(name));
            const QString where = u"%1 at %2x%3"_s.arg(name).arg(label->width()).arg(label->height());
            const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(label->width() >= std::min(textWidth, viewport->width() * 3 / 5), qPrintable(where));
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(where + u" needs %1"_s.arg(label->heightForWidth(label->width()))));
            QVERIFY2(viewport->rect().contains(rectIn(label, viewport)), qPrintable(where));
        }
        savePicture(u"chat-empty-state-%1"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // A URL, a hash or a line of code has no space to wrap at: it breaks at
    // the bubble's edge instead of running past it.
    void unbrokenTextWrapsInsideTheBubble()
    {
        const QString url = u"https://example.org/"_s + u"a1b2c3d4e5f6/"_s.repeated(30) + u"end"_s;
        const QString hash = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s.repeated(3);
        state().messages = {ChatTurnItem{.role = u"user"_s, .text = u"Open "_s + url},
                            assistantTurn(u"<think>"_s + hash + u"</think>\n\nSee "_s + url + u"\nsum "_s + hash, 12)};
        m_shown->app.resize(900, 700);
        state().requestUpdate();
        QTest::qWait(50);

        const QList<ChatBubble *> &bubbles = chatTab()->transcript()->bubbles();
        QCOMPARE(bubbles.size(), 2);
        const QWidget *viewport = chatTab()->transcript()->viewport();
        for (const ChatBubble *bubble : bubbles)
        {
            const QWidget *frame = bubble->findChild<QWidget *>(u"bubbleFrame"_s);
            QVERIFY(frame);
            QVERIFY2(viewport->rect().contains(rectIn(frame, viewport)), qPrintable(bubble->objectName()));
            for (const QString &name : {u"bubbleText"_s, u"bubbleCortex"_s})
            {
                const QWidget *text = bubble->findChild<QWidget *>(name);
                if (!text || !text->isVisible())
                    continue;
                const QString where = u"%1 %2: %3 wide, text %4"_s.arg(bubble->objectName(), name)
                                          .arg(text->width())
                                          .arg(textExtent(text));
                QVERIFY2(textExtent(text) <= text->width(), qPrintable(where));
                QVERIFY2(frame->rect().contains(rectIn(text, frame)), qPrintable(where));
            }
        }
        QCOMPARE(bubbles[1]->mainText(), u"See "_s + url + u"\nsum "_s + hash); // shown as it is
        savePicture(u"chat-unbroken-text"_s);
    }

    // A long reasoning box stops at whole lines and scrolls; while the
    // reasoning grows its newest line stays in view.
    void reasoningBoxKeepsItsNewestLinesInView()
    {
        QString reasoning;
        for (int i = 1; i <= 40; ++i)
            reasoning += u"step %1: weigh the next part of the question\n"_s.arg(i);
        state().messages = {ChatTurnItem{.role = u"user"_s, .text = u"Think hard."_s},
                            assistantTurn(u"<think>"_s + reasoning)};
        state().requestUpdate();
        QTest::qWait(50);

        const ChatBubble *bubble = chatTab()->transcript()->bubbles().value(1);
        QVERIFY(bubble);
        const auto *box = bubble->findChild<QAbstractScrollArea *>(u"bubbleCortex"_s);
        QVERIFY2(box, "the reasoning box cannot scroll");
        const auto *view = qobject_cast<const ChatTextView *>(box);
        QVERIFY(view);
        const int lineHeight = view->fontMetrics().lineSpacing();
        for (int more = 41; more <= 43; ++more)
        {
            reasoning += u"step %1: the newest line\n"_s.arg(more);
            state().messages[1].text = u"<think>"_s + reasoning;
            state().requestUpdate();
            QTest::qWait(20);
            const QScrollBar *bar = box->verticalScrollBar();
            QVERIFY2(bar->maximum() > 0 && bar->value() == bar->maximum(),
                     qPrintable(u"%1 of %2"_s.arg(bar->value()).arg(bar->maximum())));
            QTextCursor end(view->document());
            end.movePosition(QTextCursor::End);
            end.movePosition(QTextCursor::PreviousBlock); // the last line that has text
            const QRect last = view->cursorRect(end);
            QVERIFY2(box->viewport()->rect().contains(last), qPrintable(u"last line at %1"_s.arg(last.y())));
            QVERIFY(view->text().endsWith(u"step %1: the newest line"_s.arg(more)));
        }
        // About 14 lines: neither the old cut nor the whole text.
        QVERIFY2(box->viewport()->height() >= 13 * lineHeight && box->viewport()->height() <= 16 * lineHeight,
                 qPrintable(QString::number(box->viewport()->height())));
        savePicture(u"chat-reasoning-box"_s);
    }

    // Earlier turns sit apart from the streaming one: as turns come and go the
    // bubbles stay in turn order, one below the other, and an earlier turn
    // that changes still gets the height of its new text.
    void bubblesStayInOrderAndTakeTheirHeights()
    {
        const auto turns = [this](int count) {
            QList<ChatTurnItem> messages;
            for (int i = 0; i < count; ++i)
                messages << (i % 2 == 0 ? ChatTurnItem{.role = u"user"_s, .text = u"Question %1"_s.arg(i)}
                                        : assistantTurn(u"Answer %1"_s.arg(i), 8));
            return messages;
        };
        const auto checkStacked = [this](int count) {
            const QList<ChatBubble *> &bubbles = chatTab()->transcript()->bubbles();
            QCOMPARE(bubbles.size(), count);
            const QWidget *list = chatTab()->transcript()->viewport();
            int previousBottom = -1;
            for (int i = 0; i < count; ++i)
            {
                const ChatBubble *bubble = bubbles[i];
                QVERIFY2(bubble->isVisibleTo(list), qPrintable(u"bubble %1 hidden"_s.arg(i)));
                QCOMPARE(bubble->mainText(), (i % 2 == 0 ? u"Question %1"_s : u"Answer %1"_s).arg(i));
                const QRect placed(bubble->mapTo(list, QPoint(0, 0)), bubble->size());
                QVERIFY2(placed.top() > previousBottom,
                         qPrintable(u"bubble %1 at %2, the one before ends at %3"_s.arg(i).arg(placed.top()).arg(previousBottom)));
                previousBottom = placed.bottom();
            }
        };
        for (const int count : {4, 7, 3, 1, 6})
        {
            state().messages = turns(count);
            state().requestUpdate();
            QTest::qWait(30);
            checkStacked(count);
            if (QTest::currentTestFailed())
                return;
        }

        ChatBubble *earlier = chatTab()->transcript()->bubbles().at(1);
        const int before = earlier->height();
        state().messages[1].text = u"Answer 1"_s + u"\nanother line of the answer"_s.repeated(8);
        state().requestUpdate();
        const int lineHeight = earlier->fontMetrics().lineSpacing();
        QTRY_VERIFY2(earlier->height() >= before + 8 * lineHeight,
                     qPrintable(u"%1 px, was %2"_s.arg(earlier->height()).arg(before)));
        state().messages[1].text = u"Answer 1"_s;
        state().requestUpdate();
        QTRY_COMPARE(earlier->height(), before);
        checkStacked(6);
    }

    // The spooled answer of a burst grows the last bubble: the transcript
    // stays at its end, as it does for streamed tokens.
    void spoolUpdatesKeepTheTranscriptAtItsEnd()
    {
        state().loadedModel = LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s};
        for (int i = 0; i < 12; ++i)
            state().messages << ChatTurnItem{.role = u"user"_s, .text = u"Earlier question %1"_s.arg(i)}
                             << assistantTurn(u"An earlier answer, a few lines long.\n"_s.repeated(3), 30);
        state().requestUpdate();
        state().sendChatPrompt(u"Write me a long answer."_s);
        QTRY_COMPARE(m_shown->fakes.worker->generateCalls.size(), 1);
        const QScrollBar *bar = chatTab()->transcript()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

        QByteArray spool;
        for (int update = 1; update <= 3; ++update)
        {
            const int before = bar->maximum();
            spool += QByteArray("A new paragraph of the spooled answer.\n").repeated(6);
            state().showSpoolText(spool);
            QTRY_VERIFY(bar->maximum() > before);
            QTest::qWait(30);
            QVERIFY2(bar->value() == bar->maximum(), qPrintable(u"update %1: %2 of %3"_s.arg(update)
                                                                  .arg(bar->value())
                                                                  .arg(bar->maximum())));
        }
        savePicture(u"chat-spool-at-end"_s);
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
        QTRY_COMPARE(m_shown->fakes.worker->generateCalls.size(), 1);
        QCOMPARE(m_shown->fakes.worker->generateCalls[0].userQuery, u"hello there"_s);
        QVERIFY(input->toPlainText().isEmpty());
        QCOMPARE(button->text(), u"STOP"_s);
        QVERIFY(input->isEnabled()); // Enter stays live during a turn

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), u"SEND"_s);
        QCOMPARE(chatTab()->transcript()->bubbles().last()->mainText(), u"\u23f9 Generation stopped."_s);
        const FakeServices &fakes = m_shown->fakes;
        QVERIFY(fakes.log.calls.contains(u"worker.stopChatTurn(%1)"_s.arg(fakes.worker->lastTurnTag())));

        // A model load disables the input and SEND.
        state().modelLoading = true;
        state().requestUpdate();
        QVERIFY(!input->isEnabled() && !button->isEnabled());
    }

    // A user types the next prompt right after Enter, after SEND and after
    // a turn ends: the keystrokes land in the prompt field, which keeps (or
    // gets back) the keyboard focus, unless the user moved on to another field.
    void thePromptFieldKeepsTheKeyboardFocus()
    {
        m_shown->app.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_shown->app));
        auto *input = chatTab()->findChild<ChatInputEdit *>(u"chatInput"_s);
        auto *button = chatTab()->findChild<QPushButton *>(u"chatSendButton"_s);
        QVERIFY(input && button);
        // Keys go where the keyboard focus is, as a real keyboard's do.
        const auto typeAtKeyboard = [](const QString &text, Qt::Key key = Qt::Key_unknown) {
            QWidget *focused = QApplication::focusWidget();
            if (!focused)
                return false;
            QTest::keyClicks(focused, text);
            if (key != Qt::Key_unknown)
                QTest::keyClick(QApplication::focusWidget(), key);
            return true;
        };
        const auto endTurn = [this] {
            m_shown->fakes.worker->sendTurnEvent({{u"type"_s, u"gen_done"_s}, {u"fullText"_s, u"an answer"_s}});
        };

        input->setFocus();
        QTRY_VERIFY(input->hasFocus());
        QVERIFY(typeAtKeyboard(u"  "_s, Qt::Key_Return)); // nothing to send: only the notice
        QVERIFY(input->hasFocus());
        QVERIFY(m_shown->fakes.worker->generateCalls.isEmpty());
        state().promptInput->clear();
        QVERIFY(typeAtKeyboard(u"first prompt"_s, Qt::Key_Return));
        QTRY_COMPARE(m_shown->fakes.worker->generateCalls.size(), 1);
        QVERIFY2(input->hasFocus(), qPrintable(u"focus on %1"_s.arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : u"nothing"_s)));
        QVERIFY(typeAtKeyboard(u"typed while it runs"_s));
        QCOMPARE(state().promptInput->toPlainText(), u"typed while it runs"_s);

        // STOP takes the focus to the button; the stop gives it back.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(input->hasFocus());
        endTurn();

        // SEND by the button, then the turn's own end while the focus sits
        // on a button.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(m_shown->fakes.worker->generateCalls.size(), 2);
        QCOMPARE(m_shown->fakes.worker->generateCalls[1].userQuery, u"typed while it runs"_s);
        QTRY_VERIFY(input->hasFocus());
        button->setFocus();
        QTRY_VERIFY(button->hasFocus());
        endTurn();
        QTRY_VERIFY(input->hasFocus());
        QVERIFY(typeAtKeyboard(u"third"_s, Qt::Key_Return));
        QTRY_COMPARE(m_shown->fakes.worker->generateCalls.size(), 3);

        // A user who went on to type a model path keeps typing there.
        state().hubExpanded = true;
        state().requestUpdate();
        auto *path = chatTab()->findChild<QLineEdit *>(u"loadPathInput"_s);
        QVERIFY(path && path->isVisible());
        path->setFocus();
        QTRY_VERIFY(path->hasFocus());
        endTurn();
        QTest::qWait(20);
        QVERIFY(path->hasFocus());
        QVERIFY(typeAtKeyboard(u"/m/x.gguf"_s));
        QCOMPARE(path->text(), u"/m/x.gguf"_s);
    }

    // The expanded model list is as tall as its rows allow up to 265 px, so
    // a downloading row shows its progress line and PAUSE whole, while the
    // transcript below keeps a quarter of the tab to read in.
    void hubListShowsItsRowsAndLeavesTheTranscriptRoom_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<bool>("modelLoaded");
        QTest::newRow("1600x1000") << QSize(1600, 1000) << false;
        QTest::newRow("1600x1000-loaded") << QSize(1600, 1000) << true;
        QTest::newRow("1366x768") << QSize(1366, 768) << false;
        QTest::newRow("1366x768-loaded") << QSize(1366, 768) << true;
    }
    void hubListShowsItsRowsAndLeavesTheTranscriptRoom()
    {
        QFETCH(QSize, windowSize);
        QFETCH(bool, modelLoaded);
        m_shown->app.resize(windowSize);
        CorvaneMainShellState &s = state();
        s.hubExpanded = true;
        s.hubShowAll = true;
        if (modelLoaded)
        {
            s.loadedModel = LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s, .paramsBillions = 0.1};
            s.stage12 = Stage12Telemetry{.stage1Ms = 0.11, .routeGear = 1};
            s.liveTurnWallSec = 3.2;
        }
        for (int i = 0; i < 3; ++i)
            s.messages << ChatTurnItem{.role = u"user"_s, .text = u"Question %1"_s.arg(i)}
                       << assistantTurn(u"An answer of a few words."_s, 12);
        const QString downloading = u"llama32_1b_q4km"_s;
        s.downloadingId = downloading;
        s.downloadBytesDone = 300000000;
        s.downloadBytesTotal = 800000000;
        s.downloadEtaText = u"12s"_s;
        s.requestUpdate();
        QTRY_VERIFY(chatTab()->findChild<QWidget *>(u"hubRow-"_s + downloading));

        const auto *list = chatTab()->findChild<QAbstractScrollArea *>(u"hubList"_s);
        const auto *row = chatTab()->findChild<QWidget *>(u"hubRow-"_s + downloading);
        QVERIFY(list && row);
        const auto *pause = row->findChild<QPushButton *>(u"pauseButton"_s);
        QVERIFY(pause && pause->isVisible());
        const QWidget *transcript = chatTab()->transcript();
        // The layout settles over a few passes of the event loop: wait for it.
        const auto transcriptHasItsShare = [&] {
            return transcript->height() >= std::max(160, chatTab()->height() / 4) - 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(transcriptHasItsShare(), 5000);
        const QString where = u"list %1 px, row %2 px, transcript %3 of %4 px"_s.arg(list->viewport()->height())
                                  .arg(row->height()).arg(transcript->height()).arg(chatTab()->height());
        QVERIFY2(list->viewport()->height() >= row->height(), qPrintable(where));
        QVERIFY2(transcriptHasItsShare(), qPrintable(where));
        // Without a model the card is short: the list takes its full height.
        if (!modelLoaded)
            QVERIFY2(list->height() == 265, qPrintable(where));
        else
            QVERIFY2(list->height() > 65, qPrintable(where));
        savePicture(u"chat-hub-list-%1"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // A run of a megabyte without a space, alone or among words, in either
    // role: the bubble shows it whole, broken into lines inside its edge.
    void aMegabyteWordShowsAndWraps_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        const QString word(1024 * 1024, u'x');
        QTest::newRow("answer") << u"assistant"_s << word;
        QTest::newRow("answer-among-words") << u"assistant"_s << u"Here it is: "_s + word + u" and done."_s;
        QTest::newRow("prompt") << u"user"_s << word;
        QTest::newRow("digits-and-a-line") << u"assistant"_s << u"0123456789"_s.repeated(100000) + u"\nnext line"_s;
    }
    void aMegabyteWordShowsAndWraps()
    {
        QFETCH(QString, role);
        QFETCH(QString, text);
        m_shown->app.resize(900, 700);
        state().messages = {ChatTurnItem{.role = u"user"_s, .text = u"Say it."_s},
                            role == u"user"_s ? ChatTurnItem{.role = role, .text = text} : assistantTurn(text, 5)};
        state().requestUpdate();
        state().transcriptScroll->scrollToBottom();
        ChatTranscriptView *transcript = chatTab()->transcript();
        QTRY_VERIFY(transcript->bubbleForTurn(1));
        ChatBubble *bubble = transcript->bubbleForTurn(1);
        QCOMPARE(bubble->mainText(), text);
        auto *view = bubble->findChild<ChatTextView *>(u"bubbleText"_s);
        QVERIFY(view && view->isVisibleTo(transcript));
        // It goes in in steps, the bubble growing as they are laid out.
        QTRY_VERIFY_WITH_TIMEOUT(!view->isFilling(), 60000);
        QTRY_VERIFY(transcript->bubbleForTurn(1) == bubble);
        QTextCursor whole(view->document());
        whole.select(QTextCursor::Document);
        view->setTextCursor(whole);
        view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), text); // copied as it stands
        const QWidget *frame = bubble->findChild<QWidget *>(u"bubbleFrame"_s);
        QVERIFY(frame->width() <= transcript->viewport()->width());
        const QString where = u"%1 wide, text %2"_s.arg(view->width()).arg(textExtent(view));
        QVERIFY2(textExtent(view) <= view->width(), qPrintable(where));
        // Wrapped: as many lines as the characters need at this width.
        const int charsPerLine = view->viewport()->width() / view->fontMetrics().horizontalAdvance(u'x');
        QVERIFY2(view->height() >= view->fontMetrics().lineSpacing() * (text.size() / std::max(1, 2 * charsPerLine)),
                 qPrintable(u"%1 px high"_s.arg(view->height())));
        QVERIFY2(view->height() >= view->heightForWidth(view->width()), qPrintable(where));
        // The end of the bubble is in view after the jump.
        const QRect placed = rectIn(bubble, transcript->viewport());
        QVERIFY2(placed.bottom() <= transcript->viewport()->height() + 16 && placed.bottom() >= 0,
                 qPrintable(u"bubble ends at %1"_s.arg(placed.bottom())));
    }

    // However long the chat, the reader reaches every turn by scrolling: the
    // top shows the first turn, the end the last, any place between the turns
    // that belong there; only the turns near view have bubbles.
    void scrollingReachesEveryTurnOfALongChat_data()
    {
        QTest::addColumn<int>("turns");
        QTest::addColumn<int>("linesPerTurn");
        QTest::newRow("10000-short") << 10000 << 1;
        QTest::newRow("600-long") << 600 << 30;
    }
    void scrollingReachesEveryTurnOfALongChat()
    {
        QFETCH(int, turns);
        QFETCH(int, linesPerTurn);
        const auto textOf = [linesPerTurn](int i) {
            QString text = (i % 2 == 0 ? u"Question %1"_s : u"Answer %1"_s).arg(i);
            for (int line = 1; line < linesPerTurn; ++line)
                text += u"\nline %1 of turn %2, a few words to wrap at a narrow width"_s.arg(line).arg(i);
            return text;
        };
        QList<ChatTurnItem> messages;
        for (int i = 0; i < turns; ++i)
            messages << (i % 2 == 0 ? ChatTurnItem{.role = u"user"_s, .text = textOf(i)} : assistantTurn(textOf(i), 8));
        state().messages = messages;
        state().requestUpdate();
        ChatTranscriptView *transcript = chatTab()->transcript();
        QScrollBar *bar = transcript->verticalScrollBar();
        const QWidget *viewport = transcript->viewport();

        // The turn at the viewport's top edge, and that every bubble shows its own turn.
        const auto turnAtTop = [&]() -> int {
            int top = -1;
            for (ChatBubble *bubble : transcript->bubbles())
            {
                const QString firstLine = bubble->mainText().section(u'\n', 0, 0);
                bool ok = false;
                const int i = firstLine.section(u' ', 1, 1).toInt(&ok);
                if (!ok || transcript->bubbleForTurn(i) != bubble || bubble->mainText() != textOf(i))
                    return -2;
                if (top < 0 && rectIn(bubble, viewport).bottom() >= 0)
                    top = i;
            }
            return top;
        };

        state().transcriptScroll->scrollToBottom();
        QTRY_VERIFY(transcript->bubbleForTurn(turns - 1));
        QCOMPARE(transcript->bubbleForTurn(turns - 1)->mainText(), textOf(turns - 1));
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY2(transcript->bubbles().size() < 200, qPrintable(QString::number(transcript->bubbles().size())));

        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(bar->value(), 0);
        ChatBubble *first = transcript->bubbleForTurn(0);
        QVERIFY(first && first->isVisibleTo(transcript));
        QCOMPARE(first->mainText(), textOf(0));
        QCOMPARE(rectIn(first, viewport).top(), 8);
        QCOMPARE(turnAtTop(), 0);

        // Page by page from the top, turns come in order, none skipped.
        int seen = 0;
        for (int page = 0; page < 40 && bar->value() < bar->maximum(); ++page)
        {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            const int top = turnAtTop();
            QVERIFY2(top >= seen && top <= seen + 40, qPrintable(u"page %1: turn %2 after %3"_s.arg(page).arg(top).arg(seen)));
            seen = top;
        }
        // The middle of the chat shows the turns that belong there.
        bar->setValue(bar->maximum() / 2);
        const int middle = turnAtTop();
        QVERIFY2(middle > turns / 4 && middle < turns * 3 / 4, qPrintable(QString::number(middle)));
        QVERIFY(transcript->bubbles().size() < 200);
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
        QCOMPARE(visibleTexts(&m_shown->app, u"deviceFigures"_s), QStringList{u"UFS 4.1"_s});
        state().totalRamBytes = 16LL * 1073741824;
        state().availRamBytes = 8LL * 1073741824;
        state().requestUpdate();
        QCOMPARE(visibleTexts(&m_shown->app, u"deviceFigures"_s), QStringList{u"UFS 4.1  |  RAM: 8.0/16 GB free"_s});
    }

private:
    CorvaneMainShellState &state() { return m_shown->state(); }
    ChatTab *chatTab() { return m_shown->app.shell()->chatTab(); }
    QList<QPushButton *> visibleChips()
    {
        QList<QPushButton *> chips;
        for (QPushButton *chip : chatTab()->findChildren<QPushButton *>(u"starterPromptChip"_s))
        {
            if (chip->isVisibleTo(&m_shown->app))
                chips << chip;
        }
        return chips;
    }
    void savePicture(const QString &name)
    {
        const QString dir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + u'/' + name + u".png"_s;
        QVERIFY2(m_shown->app.grab().save(path), qPrintable(path));
    }

    std::unique_ptr<ShownShell> m_shown;
};

QTEST_MAIN(TestChatTab)
#include "testchattab.moc"
