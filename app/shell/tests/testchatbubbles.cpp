// Chat bubbles in the transcript, looked at by grabbing what they draw: the
// mouse wheel over a bubble scrolls the transcript and never the bubble's
// text, which starts at its first line and fits its bubble; an answer that
// the worker reports while it is made grows in its bubble; Ctrl+C after a
// selection copies it as written; links and code read on the dark bubble.
// Pictures of the mended views go to the build's screenshots folder.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest/qtestwheel.h>

#include "shell/chat/answerlook.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chatbubble.h"
#include "shell/views/chatinputedit.h"
#include "shell/views/chattab.h"
#include "shell/views/chattextview.h"
#include "shell/views/chattranscriptview.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shownshell.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    const QColor kAssistantBubble(0x16, 0x1b, 0x22);
    const QColor kUserBubble(0x1f, 0x3a, 0x63);
    // The contrast normal text needs to be read (WCAG AA).
    constexpr double kReadableContrast = 4.5;

    double luminance(const QColor &colour)
    {
        const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    }

    double contrast(const QColor &a, const QColor &b)
    {
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // The strongest contrast against `background` of any pixel in `area`:
    // a glyph's core is drawn in its full colour.
    double strongestContrast(const QImage &image, const QRect &area, const QColor &background)
    {
        double strongest = 1;
        const QRect inside = area & image.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
        {
            for (int x = inside.left(); x <= inside.right(); ++x)
                strongest = std::max(strongest, contrast(image.pixelColor(x, y), background));
        }
        return strongest;
    }

    int colourDistance(const QColor &a, const QColor &b)
    {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }

    ChatTurnItem assistantTurn(const QString &text)
    {
        ChatTurnItem turn{.role = u"assistant"_s, .text = text};
        turn.generatedTokens = 12;
        turn.totalSweeps = 12;
        return turn;
    }

    QString pastedMessage(qsizetype size)
    {
        QString text;
        for (int line = 0; text.size() < size; ++line)
            text += u"Line %1 of the pasted notes, with enough words to wrap inside the bubble twice over.\n"_s.arg(line);
        text.chop(1); // its last line is text, as a paste's is
        return text;
    }

    QString linesOfAnswer(int lines)
    {
        QStringList all;
        for (int line = 1; line <= lines; ++line)
            all << u"Answer line %1: words to read."_s.arg(line);
        return all.join(u'\n');
    }

    // What the bubble draws over `area` of the view's viewport: the view is
    // transparent, its bubble's frame paints the colour behind the text.
    QImage drawnOver(const ChatTextView &view, const QRect &area)
    {
        QWidget *frame = view.parentWidget();
        return frame->grab(area.translated(view.viewport()->mapTo(frame, QPoint(0, 0)))).toImage();
    }

    // The rectangle `part` takes in the view's viewport, on its first line.
    QRect partRect(const ChatTextView &view, const QString &part)
    {
        const QTextCursor found = view.document()->find(part);
        if (found.isNull())
            return {};
        QTextCursor start(view.document());
        start.setPosition(found.selectionStart());
        QTextCursor end(view.document());
        end.setPosition(found.selectionEnd());
        const QRect first = view.cursorRect(start);
        const QRect last = view.cursorRect(end);
        return QRect(QPoint(first.left(), first.top()), QPoint(last.left(), first.bottom()));
    }
}

class TestChatBubbles final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theWheelOverABubbleScrollsTheTranscript_data();
    void theWheelOverABubbleScrollsTheTranscript();
    void aLongReasoningBoxScrollsUntilItsEnd();
    void ctrlCCopiesTheSelectedAnswerAsWritten_data();
    void ctrlCCopiesTheSelectedAnswerAsWritten();
    void linksReadOnTheBubble_data();
    void linksReadOnTheBubble();
    void fencedCodeHasAPanelOfItsOwn();
    void aCenterTapAnswerGrowsInItsBubble();

private:
    CorvaneMainShellState &state() { return m_shown->state(); }
    ChatTranscriptView *transcript() { return m_shown->app.shell()->chatTab()->transcript(); }
    // The view of the last turn, once its bubble is in view and its text is in.
    ChatTextView *shownLastTurn(const QList<ChatTurnItem> &turns);
    // The text view of the last turn's bubble once it is filled, or null.
    ChatTextView *lastTurnText();
    // Turns the wheel over the view; false when it was not under the pointer.
    bool wheel(ChatTextView *over, int notches, Qt::KeyboardModifiers keys = Qt::NoModifier);
    void savePicture(QWidget *widget, const QString &name);

    std::unique_ptr<ShownShell> m_shown;
};

void TestChatBubbles::init()
{
    m_shown = std::make_unique<ShownShell>(QSize(1100, 800));
    QVERIFY(m_shown->show());
    state().setTabIndex(0);
}

void TestChatBubbles::cleanup()
{
    m_shown.reset();
}

ChatTextView *TestChatBubbles::shownLastTurn(const QList<ChatTurnItem> &turns)
{
    state().messages = turns;
    state().requestUpdate();
    state().transcriptScroll->scrollToBottom();
    ChatTranscriptView *view = transcript();
    const qsizetype last = turns.size() - 1;
    if (!QTest::qWaitFor([&] { return view->bubbleForTurn(last) != nullptr; }))
        return nullptr;
    auto *text = view->bubbleForTurn(last)->findChild<ChatTextView *>(u"bubbleText"_s);
    if (!text || !QTest::qWaitFor([&] { return !text->isFilling(); }, 60000))
        return nullptr;
    QTest::qWait(20); // the transcript places the grown bubble
    return text;
}

ChatTextView *TestChatBubbles::lastTurnText()
{
    const ChatBubble *bubble = transcript()->bubbleForTurn(state().messages.size() - 1);
    auto *text = bubble ? bubble->findChild<ChatTextView *>(u"bubbleText"_s) : nullptr;
    return (text && !text->isFilling()) ? text : nullptr;
}

bool TestChatBubbles::wheel(ChatTextView *over, int notches, Qt::KeyboardModifiers keys)
{
    for (int i = 0; i < std::abs(notches); ++i)
    {
        // The middle of what shows of the view, wherever the transcript put it.
        const QWidget *viewport = transcript()->viewport();
        const QRect shown = QRect(over->mapTo(viewport, QPoint(0, 0)), over->size()) & viewport->rect();
        if (shown.isEmpty())
            return false;
        const QPoint at = viewport->mapTo(&m_shown->app, shown.center());
        if (m_shown->app.childAt(at) != over->viewport())
            return false;
        QTest::wheelEvent(m_shown->app.windowHandle(), at, QPoint(0, notches < 0 ? -120 : 120), QPoint(0, 0), keys);
    }
    return true;
}

void TestChatBubbles::savePicture(QWidget *widget, const QString &name)
{
    const QString dir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + u'/' + name + u".png"_s;
    QVERIFY2(widget->grab().save(path), qPrintable(path));
}

void TestChatBubbles::theWheelOverABubbleScrollsTheTranscript_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("text");
    QTest::newRow("a pasted 50 KB message") << u"user"_s << pastedMessage(50 * 1024);
    QTest::newRow("a 1 MB word") << u"user"_s << QString(1024 * 1024, u'x');
    QTest::newRow("a 1 MB word answered") << u"assistant"_s << QString(1024 * 1024, u'w');
    QTest::newRow("a 14-line answer") << u"assistant"_s << linesOfAnswer(14);
    QTest::newRow("a 14-line Markdown answer") << u"assistant"_s << u"**Steps:**\n"_s + linesOfAnswer(13);
}

void TestChatBubbles::theWheelOverABubbleScrollsTheTranscript()
{
    QFETCH(QString, role);
    QFETCH(QString, text);
    const ChatTurnItem turn = role == u"user"_s ? ChatTurnItem{.role = role, .text = text} : assistantTurn(text);
    ChatTextView *view = shownLastTurn({assistantTurn(u"Hello."_s), turn});
    QVERIFY(view);
    QScrollBar *transcriptBar = transcript()->verticalScrollBar();
    transcriptBar->setValue(0);
    QTest::qWait(20);
    const QColor bubble = role == u"user"_s ? kUserBubble : kAssistantBubble;

    // Down and back up over the bubble's text, each way in several steps.
    for (const int notches : {-3, -3, 3, 6, -2})
    {
        const int before = transcriptBar->value();
        QVERIFY(wheel(view, notches));
        if (transcriptBar->maximum() > 0)
        {
            // The transcript took the wheel: it moved, unless already at that end.
            const bool atEnd = notches < 0 ? before == transcriptBar->maximum() : before == 0;
            QVERIFY2(atEnd || transcriptBar->value() != before,
                     qPrintable(u"transcript at %1 of %2"_s.arg(before).arg(transcriptBar->maximum())));
        }
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        // Its first line at the top of the view.
        QCOMPARE(view->cursorRect(QTextCursor(view->document())).top(), int(view->document()->documentMargin()));
    }
    savePicture(&m_shown->app,
                u"bubble-after-wheel-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

    // Ctrl with the wheel zooms nothing: a bubble keeps the size it was measured at.
    const QFont font = view->font();
    QVERIFY(wheel(view, -2, Qt::ControlModifier));
    QVERIFY(wheel(view, 4, Qt::ControlModifier));
    QCOMPARE(view->font(), font);
    // Nor do keys in its text scroll it, once a click gave it the keys.
    transcriptBar->setValue(0);
    QTest::qWait(20);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, view->fontMetrics().lineSpacing()));
    for (const QKeyCombination key : {QKeyCombination(Qt::ControlModifier, Qt::Key_End), QKeyCombination(Qt::Key_PageDown),
                                      QKeyCombination(Qt::Key_Down), QKeyCombination(Qt::ControlModifier, Qt::Key_A)})
        QTest::keyClick(view->viewport(), key.key(), key.keyboardModifiers());
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QCOMPARE(view->cursorRect(QTextCursor(view->document())).top(), int(view->document()->documentMargin()));
    transcriptBar->setValue(0);
    QTest::qWait(20);

    // As tall as its text: none cut below, no blank gap.
    const int textHeight = int(std::ceil(view->document()->size().height()));
    const QString where = u"view %1 px, text %2 px"_s.arg(view->height()).arg(textHeight);
    QVERIFY2(view->height() >= textHeight, qPrintable(where));
    QVERIFY2(view->height() <= textHeight + view->fontMetrics().lineSpacing(), qPrintable(where));
    // What it draws: text on its first line and on its last.
    const int margin = int(view->document()->documentMargin());
    const int line = view->fontMetrics().lineSpacing();
    const int width = view->viewport()->width();
    const QImage firstLine = drawnOver(*view, QRect(0, margin, width, line));
    QVERIFY2(strongestContrast(firstLine, firstLine.rect(), bubble) > kReadableContrast, "no text on the first line");
    const QImage lastLine = drawnOver(*view, QRect(0, textHeight - margin - line, width, line));
    QVERIFY2(strongestContrast(lastLine, lastLine.rect(), bubble) > kReadableContrast, "no text on the last line");
}

// A multi-leg center-tap answer as the worker reports it while the engine
// makes it: the bubble grows with each report, draws its newest line, and
// ends with exactly the final answer.
void TestChatBubbles::aCenterTapAnswerGrowsInItsBubble()
{
    FakeWorkerController &worker = *m_shown->fakes.worker;
    const qsizetype before = worker.generateCalls.size() + worker.multiLegCalls.size();
    state().sendChatPrompt(u"how do rivers move silt"_s);
    QTRY_COMPARE(worker.generateCalls.size() + worker.multiLegCalls.size(), before + 1);
    const QString trace = u"<think>[FLIGHT DECK]\n\u2022 [PHANTOM 6-CH]</think>\n\n"_s;
    const auto update = [&](const QString &text, const QString &type = u"token_update"_s) {
        worker.sendTurnEvent({{u"type"_s, type}, {u"fullText"_s, text}, {u"activeChannels"_s, 6}});
    };

    int height = 0;
    for (const int lines : {1, 4, 9})
    {
        const QString answer = linesOfAnswer(lines);
        update(trace + answer);
        ChatTextView *view = nullptr;
        QTRY_VERIFY((view = lastTurnText()) && view->document()->toPlainText().contains(answer.section(u'\n', -1)));
        state().transcriptScroll->scrollToBottom();
        QTest::qWait(20);
        QVERIFY2(view->height() > height, qPrintable(u"%1 lines: %2 px after %3 px"_s.arg(lines).arg(view->height()).arg(height)));
        height = view->height();
        // Its newest line is drawn.
        const QRect newest = partRect(*view, u"Answer line %1:"_s.arg(lines));
        QVERIFY(!newest.isEmpty());
        const QImage drawn = drawnOver(*view, newest);
        QVERIFY2(strongestContrast(drawn, drawn.rect(), kAssistantBubble) > kReadableContrast, qPrintable(QString::number(lines)));
    }
    savePicture(&m_shown->app, u"center-tap-answer-growing"_s);

    const QString final = u"<think>[FLIGHT DECK]\n\u2022 [CENTER-TAP TRUNK]: 9 lines</think>\n\n"_s + linesOfAnswer(9);
    update(final);
    update(final, u"gen_done"_s);
    QVERIFY(!state().generating);
    QVERIFY(state().messages.last().text.toString().endsWith(linesOfAnswer(9)));
    ChatTextView *view = nullptr;
    QTRY_VERIFY((view = lastTurnText()) && view->document()->toPlainText().endsWith(linesOfAnswer(9)));
}

void TestChatBubbles::aLongReasoningBoxScrollsUntilItsEnd()
{
    // A reasoning box has lines of its own and a scroll bar: the wheel
    // scrolls it until it reaches its top, then the transcript.
    QString reasoning;
    for (int line = 0; line < 60; ++line)
        reasoning += u"step %1 of the reasoning\n"_s.arg(line);
    QList<ChatTurnItem> turns;
    for (int i = 0; i < 6; ++i)
        turns << assistantTurn(linesOfAnswer(10));
    turns << assistantTurn(u"<think>"_s + reasoning + u"</think>The answer."_s);
    QVERIFY(shownLastTurn(turns));
    ChatBubble *bubble = transcript()->bubbleForTurn(turns.size() - 1);
    auto *box = bubble->findChild<ChatTextView *>(u"bubbleCortex"_s);
    QVERIFY(box && box->isVisible());
    QScrollBar *boxBar = box->verticalScrollBar();
    QScrollBar *transcriptBar = transcript()->verticalScrollBar();
    transcriptBar->setValue(transcriptBar->maximum());
    QTest::qWait(20);
    QCOMPARE(boxBar->value(), boxBar->maximum()); // its newest part shows
    QVERIFY(boxBar->maximum() > 0);
    const int transcriptAt = transcriptBar->value();
    QVERIFY(wheel(box, 1));
    QVERIFY(boxBar->value() < boxBar->maximum());
    QCOMPARE(transcriptBar->value(), transcriptAt);
    // Up to its top, then one more: the transcript moves.
    for (int i = 0; i < 100 && boxBar->value() > 0; ++i)
        QVERIFY(wheel(box, 1));
    QCOMPARE(boxBar->value(), 0);
    QCOMPARE(transcriptBar->value(), transcriptAt);
    QVERIFY(wheel(box, 1));
    QVERIFY(transcriptBar->value() < transcriptAt);
}

void TestChatBubbles::ctrlCCopiesTheSelectedAnswerAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");   // double-clicked
    QTest::addColumn<QString>("copied"); // empty: select all with Ctrl+A, copying the whole text
    const QString answer = u"Exact result: **24**\nUse `x_1` then *stop*."_s;
    QTest::newRow("a strong word") << answer << u"24"_s << u"**24**"_s;
    QTest::newRow("a code span") << answer << u"x_1"_s << u"`x_1`"_s;
    QTest::newRow("the whole Markdown answer") << answer << u"Exact"_s << QString();
    QTest::newRow("a plain answer's word") << u"The answer is forty-two."_s << u"answer"_s << u"answer"_s;
    QTest::newRow("a whole plain answer") << u"a_b * c\nnext line"_s << u"next"_s << QString();
}

void TestChatBubbles::ctrlCCopiesTheSelectedAnswerAsWritten()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    QFETCH(QString, copied);
    m_shown->app.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_shown->app));
    ChatTextView *view = shownLastTurn({ChatTurnItem{.role = u"user"_s, .text = u"Tell me."_s}, assistantTurn(text)});
    QVERIFY(view);
    auto *input = m_shown->app.findChild<ChatInputEdit *>(u"chatInput"_s);
    QVERIFY(input);
    input->setFocus();
    QTRY_VERIFY(input->hasFocus());
    QGuiApplication::clipboard()->setText(u"before"_s);

    // As a user does: a double click on the word, then the keys.
    const QRect at = partRect(*view, word);
    QVERIFY(at.isValid());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at.center());
    QCOMPARE(view->textCursor().selectedText(), word);
    QWidget *keys = QApplication::focusWidget();
    QVERIFY(keys);
    if (copied.isEmpty())
        QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? text : copied);
    // The prompt field's own text was not touched.
    QVERIFY(state().promptInput->toPlainText().isEmpty());
}

void TestChatBubbles::linksReadOnTheBubble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link"); // the shown words of the link
    QTest::newRow("a link") << u"See [the documentation](https://example.org/docs) for more."_s << u"documentation"_s;
    QTest::newRow("a mail link") << u"Write to [the team](mailto:team@example.org), **soon**."_s << u"team"_s;
    QTest::newRow("an image shown as its words") << u"**Look:** ![a diagram](/tmp/diagram.png) here."_s << u"diagram"_s;
}

void TestChatBubbles::linksReadOnTheBubble()
{
    QFETCH(QString, text);
    QFETCH(QString, link);
    ChatTextView *view = shownLastTurn({assistantTurn(text)});
    QVERIFY(view);
    const QRect area = partRect(*view, link);
    QVERIFY(area.isValid());
    const QImage drawn = drawnOver(*view, view->viewport()->rect());
    const double linkContrast = strongestContrast(drawn, area, kAssistantBubble);
    QVERIFY2(linkContrast >= kReadableContrast, qPrintable(u"link contrast %1"_s.arg(linkContrast)));
    // Still told apart from the text around it: in a colour of its own.
    QColor strongest;
    double best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
    {
        for (int x = area.left(); x <= area.right(); ++x)
        {
            const double c = contrast(drawn.pixelColor(x, y), kAssistantBubble);
            if (c > best)
            {
                best = c;
                strongest = drawn.pixelColor(x, y);
            }
        }
    }
    QVERIFY2(colourDistance(strongest, Qt::white) > 60, qPrintable(strongest.name()));
    savePicture(view->parentWidget(), u"bubble-link-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
}

void TestChatBubbles::fencedCodeHasAPanelOfItsOwn()
{
    const QString text = u"**Code:**\n```python\nsnake_case = 2**10\nprint(snake_case)\n```\nAfter the code."_s;
    ChatTextView *view = shownLastTurn({assistantTurn(text)});
    QVERIFY(view);
    const QImage drawn = drawnOver(*view, view->viewport()->rect());
    QTextBlock code;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
    {
        if (block.text().startsWith(u"snake_case"_s))
            code = block;
    }
    QVERIFY(code.isValid());
    const QRectF box = view->document()->documentLayout()->blockBoundingRect(code);
    // A point on the code line right of its text: the panel, not the bubble.
    const QPoint panel(int(box.right()) - 4, int(box.center().y()));
    const QColor behindCode = drawn.pixelColor(panel);
    QVERIFY2(colourDistance(behindCode, kAssistantBubble) > 30, qPrintable(behindCode.name()));
    QCOMPARE(behindCode, AnswerLook::kCodeBackground);
    // The code reads on it, and the prose after it keeps the bubble's colour.
    const QRect codeText = partRect(*view, u"snake_case = 2**10"_s);
    QVERIFY(strongestContrast(drawn, codeText, behindCode) >= kReadableContrast);
    const QRect after = partRect(*view, u"After the code."_s);
    QCOMPARE(drawn.pixelColor(std::min(after.right() + 20, drawn.width() - 2), after.center().y()), kAssistantBubble);
    savePicture(view->parentWidget(), u"bubble-fenced-code"_s);
}

QTEST_MAIN(TestChatBubbles)
#include "testchatbubbles.moc"
