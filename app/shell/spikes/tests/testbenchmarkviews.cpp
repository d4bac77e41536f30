// The spikes and ring tabs in the shell window (offscreen): a run fills the
// grid, which pairs its cards only on a wide window; the error box; the ring
// card's chips, notes and send button. Each is saved as a picture into the
// build folder for a person to look at.
#include <cstdlib>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "common/errorhooks.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"
#include "shell/views/ringtab.h"
#include "shell/views/spikestab.h"
#include "shownshell.h"
#include "spikeshellfixture.h"

namespace
{
    // An upper limit, not a delay: the QTRY macros go on as soon as their condition holds.
    constexpr int kWaitMs = 5000;

    // The text must match in full and the button must be visible, which in Qt also needs every
    // parent up to the window to be visible. A null result therefore means "not on screen", and
    // the tests use it to prove absence as well as to find something to click.
    QPushButton *button(QWidget *parent, const QString &text)
    {
        for (QPushButton *candidate : parent->findChildren<QPushButton *>())
            if (candidate->text() == text && candidate->isVisible())
                return candidate;
        return nullptr;
    }

    // Filters by visibility too, so cards that exist but are hidden do not count.
    QList<QWidget *> visibleCards(QWidget *parent, const QString &name)
    {
        QList<QWidget *> cards;
        for (QWidget *candidate : parent->findChildren<QWidget *>(name))
            if (candidate->isVisible())
                cards << candidate;
        return cards;
    }

    // Round 3 holds an empty pod 1 and a pod 2 with one note, so one ledger covers both the pod
    // without a send button and the pod with one. The ring test expects these exact values, down
    // to the prompt text.
    const char *const kLedger = R"({
        "meta": {"completed_rounds": 3},
        "round_1": [], "round_2": [],
        "round_3": [{"origin_pod_id": 1, "notes": []}, {"origin_pod_id": 2, "notes": [
            {"note_id": "R3-P2-N1", "origin_agent": "Agent 14", "code_anchor": "engine/stream.cpp:88",
             "core_finding": "Expert pages thrash the hot cache", "ring_accretions": ["pin the top 8", "prefetch"],
             "compound_impact": "2x fewer stalls"}]}]
    })";
}

// QTest runs the private slots by itself: initTestCase once at the start, init before each test,
// then the tests in their declared order.
class TestBenchmarkViews final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_screenshotDir = QStringLiteral(CORVANE_BUILD_DIR "/screenshots");
        QVERIFY(QDir().mkpath(m_screenshotDir));
        // Removes a value inherited from the environment before any shell is built, so it cannot
        // influence the tests.
        qunsetenv("CORVANE_DRIVE_D");
    }

    // The error hooks and the fake library keep their state for the whole process, so without this
    // a script or recorded call would leak from one test into the next.
    void init()
    {
        ErrorHooks::resetForTesting();
        fake_pingpong_reset();
    }

    void aRunFillsTheGridInOneOrTwoColumns()
    {
        ShownShell fixture({1360, 880}, QStringLiteral(FAKE_PINGPONG_PATH));
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        state.setTabIndex(2);
        SpikesTab *tab = app.shell()->spikesTab();

        // Distinct values make a mixed-up slot visible in the picture: slot 6 is 325, so the voice
        // card reads "325 MB/s", and slots 3 and 4 are 212.5 and 250, a drift of +37.50 MB.
        std::vector<double> values(20, 0.0);
        for (int i = 0; i < 20; ++i)
            values[std::size_t(i)] = 100.0 + 37.5 * i;
        // Slots 0 and 18 are the two flags of the cascade record; 1.0 is above the 0.5 limit, so
        // both read true.
        values[0] = values[18] = 1.0;
        fake_pingpong_script(0, values.data(), 20);
        // No record exists before the first run, so there is nothing to copy yet.
        QVERIFY(!button(tab, QStringLiteral("COPY 96B BIOMIMETIC CASCADE (2x8B+4x10B+2x20B) REPORT")));
        QPushButton *run = button(tab, QStringLiteral("RUN 96B BIOMIMETIC CASCADE (2x8B + 4x10B + 2x20B)"));
        QVERIFY(run);
        QTest::mouseClick(run, Qt::LeftButton);
        // The continuation that clears the flag is delivered by the event loop, which this macro
        // keeps turning; a plain blocking wait would never see it change.
        QTRY_VERIFY_WITH_TIMEOUT(!state.spikeRunning, kWaitMs);
        // The record is stored in the same step that clears the flag, but the repaint it asks for
        // may still be queued.
        QCoreApplication::processEvents();

        QList<QWidget *> cards = visibleCards(tab, QStringLiteral("metricCard"));
        // biomimetic96bCards returns six cards, one for each metricCard widget.
        QCOMPARE(cards.size(), 6);
        QCOMPARE(cards[0]->y(), cards[1]->y()); // paired
        QVERIFY(button(tab, QStringLiteral("COPY 96B BIOMIMETIC CASCADE (2x8B+4x10B+2x20B) REPORT")));
        QVERIFY(app.grab().save(m_screenshotDir + QStringLiteral("/spikes-tab-grid.png")));

        // The window cannot get narrow (its top bar): a tab of its own can.
        SpikesTab narrow(state);
        // This tab shares the state of the window, so the stored record fills it without a second
        // run.
        narrow.resize(520, 880);
        narrow.show();
        narrow.sync();
        QTRY_COMPARE_WITH_TIMEOUT(visibleCards(&narrow, QStringLiteral("metricCard")).size(), 6, kWaitMs);
        const QList<QWidget *> stacked = visibleCards(&narrow, QStringLiteral("metricCard"));
        // Both checks are needed: a larger y puts the second card lower, and the equal x shows
        // that it starts a new row in the same column.
        QVERIFY(stacked[1]->y() > stacked[0]->y());
        QCOMPARE(stacked[0]->x(), stacked[1]->x());

        // The dual mode has no record yet: no grid, no copy button.
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("spikeMode3")), Qt::LeftButton);
        QCOMPARE(state.spikeMode, 3);
        QVERIFY(visibleCards(tab, QStringLiteral("metricCard")).isEmpty());
        QVERIFY(!button(tab, QStringLiteral("COPY 96B BIOMIMETIC CASCADE (2x8B+4x10B+2x20B) REPORT")));
    }

    // The mode toggle shows which mode is selected: that segment is drawn
    // unlike the other three, and the highlight moves with a tap.
    void theSelectedModeIsHighlighted()
    {
        ShownShell fixture;
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        app.shell()->state().setTabIndex(2);
        SpikesTab *tab = app.shell()->spikesTab();
        // The fill colour of a segment, at its edge where no text is.
        const auto fill = [tab](int mode) {
            auto *segment = tab->findChild<QPushButton *>(QStringLiteral("spikeMode%1").arg(mode));
            const QImage picture = segment->grab().toImage();
            return picture.pixelColor(6, picture.height() / 2);
        };
        // The second pass shows that the highlight has moved: mode 0, highlighted in the first
        // pass, is now compared as one of the plain segments.
        for (const int selected : {0, 2})
        {
            QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("spikeMode%1").arg(selected)), Qt::LeftButton);
            QCOMPARE(app.shell()->state().spikeMode, selected);
            const QColor highlighted = fill(selected);
            for (int other = 0; other < 4; ++other)
            {
                if (other == selected)
                    continue;
                const QColor plain = fill(other);
                // Sums the differences of the three colour channels, from 0 to 765. A gap of 31 in
                // each gives 93 and passes, while 30 in each gives 90 and fails.
                const int difference = std::abs(highlighted.red() - plain.red()) + std::abs(highlighted.green() - plain.green())
                                       + std::abs(highlighted.blue() - plain.blue());
                QVERIFY2(difference > 90, qPrintable(QStringLiteral("mode %1 %2 vs mode %3 %4")
                                                         .arg(selected).arg(highlighted.name()).arg(other).arg(plain.name())));
            }
        }
        QVERIFY(app.grab().save(m_screenshotDir + QStringLiteral("/spikes-tab-mode-toggle.png")));
    }

    void aMissingLibraryShowsTheErrorBox()
    {
        // The path does not exist, so the run fails without reaching an export and its error takes
        // the route through the catch block of finishWhenDone.
        ShownShell fixture({1000, 800}, kMissingSpikeLibrary);
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        state.setTabIndex(2);
        SpikesTab *tab = app.shell()->spikesTab();
        QPushButton *run = tab->findChild<QPushButton *>(QStringLiteral("runSpike"));
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!state.spikeRunning, kWaitMs);
        auto *error = tab->findChild<QLabel *>(QStringLiteral("spikeError"));
        QVERIFY(error->isVisible());
        // The message has to name the path, so that the user can see which library was looked for.
        QVERIFY(error->text().contains(kMissingSpikeLibrary));
        // A failed run must leave the button usable for another try.
        QVERIFY(run->isEnabled());
        // Switching modes keeps the error.
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("spikeMode1")), Qt::LeftButton);
        QVERIFY(error->isVisible());
    }

    void theRingTabShowsTheLedger()
    {
        // Declared before the shell, so it is destroyed after it and the folder outlasts
        // everything that reads from it.
        QTemporaryDir sandbox;
        QFile file(sandbox.filePath(QStringLiteral("ring_60_10rounds.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kLedger);
        // Closing flushes the text to disk; until then a reader could find the file empty or cut
        // short.
        file.close();

        ShownShell fixture;
        QVERIFY(fixture.show());
        CorvaneSpikeApp &app = fixture.app;
        CorvaneMainShellState &state = app.shell()->state();
        state.setSandboxDir(sandbox.path());
        state.setTabIndex(3);
        RingTab *tab = app.shell()->ringTab();

        // Nothing read yet: round 0 and the seed box.
        QVERIFY(tab->findChild<QLabel *>(QStringLiteral("ringStatus"))->text().startsWith(
            QStringLiteral("60-Agent 10-Round Ring Ready")));
        // With no rounds done even the first chip is disabled.
        QVERIFY(!button(tab, QStringLiteral("R1 Seed"))->isEnabled());

        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("refreshLedger")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state.ringRoundsDone, 3, kWaitMs);
        // Reading the ledger also moves the selection to the last finished round.
        QCOMPARE(state.ringSelectedRound, 3);
        // Chips are enabled up to the number of completed rounds, 3 here, so the third can be
        // clicked and the fourth cannot.
        QVERIFY(button(tab, QStringLiteral("R3 Shift #2"))->isEnabled());
        QVERIFY(!button(tab, QStringLiteral("R4 Shift #3"))->isEnabled());
        // Gives queued rows time to appear. Checked at once, the missing button would prove
        // nothing, since it could simply not have been built yet.
        QTest::qWait(50);
        QVERIFY(!button(tab, QStringLiteral("SEND TO VESKO CHAT"))); // pod 1 has no notes

        QTest::mouseClick(button(tab, QStringLiteral("Pod 2 (11-20): Vesko && MoE")), Qt::LeftButton); // "&&" shows one "&"
        QCOMPARE(state.ringSelectedPod, 2);
        // New rows are shown on the next turn of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(button(tab, QStringLiteral("SEND TO VESKO CHAT")), kWaitMs);
        // Looked up again after the wait, since the button belongs to rows built for the newly
        // selected pod.
        QPushButton *send = button(tab, QStringLiteral("SEND TO VESKO CHAT"));
        QVERIFY(app.grab().save(m_screenshotDir + QStringLiteral("/ring-tab-ledger.png")));
        QTest::mouseClick(send, Qt::LeftButton);
        // The prompt is put together from the note's id, agent, code anchor and compound impact;
        // the core finding and the accretions are left out.
        QCOMPARE(state.promptInput->toPlainText(),
                 QStringLiteral("Analyze R3-P2-N1 (Agent 14) at engine/stream.cpp:88: 2x fewer stalls"));
        // Sending also switches to the first tab.
        QCOMPARE(state.tabIndex, 0);
    }

private:
    // Set once in initTestCase and read by each test that saves a picture.
    QString m_screenshotDir;
};

// The Q_OBJECT class lives in this source file, so the moc output has to be included after it;
// without that include the test does not link.
QTEST_MAIN(TestBenchmarkViews)
#include "testbenchmarkviews.moc"
