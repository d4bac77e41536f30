// Keys of the chat tab under the offscreen platform: Esc stops a running
// turn as STOP does, from the prompt field or anywhere else in the tab, and
// does nothing while no turn runs.
#include <QPushButton>
#include <QTest>

#include "shownshell.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/chatinputedit.h"
#include "shell/views/chattab.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"

using namespace Qt::Literals::StringLiterals;

// Every test and data row gets a fresh shell from init(), so drafts, turns and logged calls do not
// carry over.
class TestTurnKeys final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_shown = std::make_unique<ShownShell>(QSize(1024, 700));
        QVERIFY(m_shown->show());
        // Shortcuts reach only the active window.
        m_shown->app.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_shown->app));
        // The model is set directly in the state, with no load through the worker, so that Return
        // can start a turn.
        state().loadedModel = LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s};
        state().setTabIndex(0);
        // The fields above were changed from outside the views, so an update is requested to bring
        // the widgets in line with them.
        state().requestUpdate();
    }
    void cleanup()
    {
        m_shown.reset();
    }

    void escapeStopsTheRunningTurn_data()
    {
        QTest::addColumn<QString>("focused"); // object name of the widget with the keyboard focus
        QTest::newRow("prompt field") << u"chatInput"_s;
        QTest::newRow("send button") << u"chatSendButton"_s;
    }
    void escapeStopsTheRunningTurn()
    {
        QFETCH(QString, focused);
        auto *input = m_shown->app.findChild<ChatInputEdit *>(u"chatInput"_s);
        auto *button = m_shown->app.findChild<QPushButton *>(u"chatSendButton"_s);
        QVERIFY(input && button);
        input->setFocus();
        QTest::keyClicks(input, u"tell me a story"_s);
        QTest::keyClick(input, Qt::Key_Return);
        // The request may reach the worker after the key press has returned, so the test waits for
        // it before it looks at the running turn.
        QTRY_COMPARE(m_shown->fakes.worker->generateCalls.size(), 1);
        QVERIFY(state().generating);
        QCOMPARE(button->text(), u"STOP"_s);

        // The prompt is always typed in the input field; the row decides only which widget has the
        // focus when Esc is pressed.
        QWidget *target = m_shown->app.findChild<QWidget *>(focused);
        QVERIFY(target);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Escape);
        // There is no wait here: the turn must have ended in the state by the time the key press
        // returns.
        QVERIFY(!state().generating);
        QCOMPARE(button->text(), u"SEND"_s);
        const FakeServices &fakes = m_shown->fakes;
        // A changed button is not enough. The worker must also be told to stop, with the tag of
        // this very turn.
        QVERIFY(fakes.log.calls.contains(u"worker.stopChatTurn(%1)"_s.arg(fakes.worker->lastTurnTag())));
    }

    void escapeWithoutATurnDoesNothing()
    {
        auto *input = m_shown->app.findChild<ChatInputEdit *>(u"chatInput"_s);
        QVERIFY(input);
        input->setFocus();
        QTest::keyClicks(input, u"draft"_s);
        // Calls logged during start-up and typing are dropped, so the search below sees only what
        // Esc causes.
        m_shown->fakes.log.calls.clear();
        QTest::keyClick(input, Qt::Key_Escape);
        QVERIFY(!state().generating);
        QVERIFY(m_shown->fakes.worker->generateCalls.isEmpty());
        // The joined log is searched for the bare name, so a stop with any tag would fail the
        // test.
        QVERIFY(!m_shown->fakes.log.calls.join(u'\n').contains(u"stopChatTurn"_s));
        // The draft stays.
        QCOMPARE(state().promptInput->toPlainText(), u"draft"_s);
    }

private:
    // The reference is valid only between init() and cleanup(), while the shown shell exists.
    CorvaneMainShellState &state() { return m_shown->state(); }

    std::unique_ptr<ShownShell> m_shown;
};

QTEST_MAIN(TestTurnKeys)
#include "testturnkeys.moc"
