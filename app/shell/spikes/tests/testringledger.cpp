// The ring ledger: which file is read, what a ledger counts, how the
// selection follows it, what the card shows, and the local ten-round pass.
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <sys/stat.h>

#include "common/errorhooks.h"
#include "sandboxroot.h"
#include "shell/ring/ringledger.h"
#include "shell/ring/ringledgerreader.h"
#include "spikeshellfixture.h"

using Json = nlohmann::ordered_json;

namespace
{
    // Upper limit for the QTRY waits. They go on as soon as their condition holds, so the full ten
    // seconds pass only when a test is about to fail.
    constexpr int kWaitMs = 10000;
    // The ready line names the sandbox folder's ledger file (before the host
    // names the folder, the one the drive rule picks).
    QString startStatus(const CorvaneMainShellState &state)
    {
        return QStringLiteral("60-Agent 10-Round Ring Ready (Polling %1/ring_60_10rounds.json \u2022 6 Pods \u00d7 10 "
                              "Agents \u00d7 10 Rounds = 600 Hops)")
            .arg(state.sandboxDir.value_or(SandboxRootFor(DriveLayoutFromEnvironment())));
    }

    // Creates or replaces a file with exactly these bytes. The QFile closes, and so flushes, when
    // the helper returns, so a read started afterwards sees the whole content. A failed check
    // marks the test as failed but leaves this helper alone, and the calling test runs on.
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        // Some paths lie in a subfolder that does not exist yet, such as CorvaneOS below the
        // temporary drive, and opening a file does not create its folders.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // write() returns the number of bytes it took, or -1 on an error, so one comparison covers
        // both a short and a failed write.
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // Parses a ledger literal. Malformed text throws instead of giving an empty value, so a typing
    // error in a test's ledger cannot pass as an empty ledger.
    Json json(const char *text)
    {
        return Json::parse(text);
    }
}

// Covers the ledger from the candidate paths through the reader and the round count to the shell
// state and the card. Slots run in the order they are declared. Tests that need a shell build
// their own, but the environment variable, the reader hook and the fake library's record belong to
// the whole process and have to be put back.
class TestRingLedger final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. A value inherited from the calling environment would add a
    // folder to the search and could bring in a ledger no test wrote.
    void initTestCase()
    {
        // The tests name the data drive themselves.
        qunsetenv("CORVANE_DRIVE_D");
    }

    // Runs before every test and every data row. The fake library keeps its calls across tests, so
    // without the reset the call count in localPassRunsTenRounds would depend on what ran earlier.
    void init()
    {
        ErrorHooks::resetForTesting();
        fake_pingpong_reset();
    }

    // Pins the search order: the file name is the outer loop and the folder the inner one. A
    // mosaiq_storage file in the last folder therefore still comes ahead of a plain ring_60 file
    // in the sandbox.
    void candidatesInOrder()
    {
        const QStringList all = ringLedgerCandidates(QStringLiteral("/sb"), QStringLiteral("/drive/d"));
        QCOMPARE(all, QStringList({
                          "/sb/mosaiq_storage_ring_60_10rounds.json",
                          "/drive/d/CorvaneOS/mosaiq_storage_ring_60_10rounds.json",
                          "/mnt/d/CorvaneOS/mosaiq_storage_ring_60_10rounds.json",
                          "/sb/ring_60_10rounds.json",
                          "/drive/d/CorvaneOS/ring_60_10rounds.json",
                          "/mnt/d/CorvaneOS/ring_60_10rounds.json",
                      }));
        // No sandbox yet and no data drive: only the fixed foreign paths.
        QCOMPARE(ringLedgerCandidates(std::nullopt, QString()),
                 QStringList({"/mnt/d/CorvaneOS/mosaiq_storage_ring_60_10rounds.json",
                              "/mnt/d/CorvaneOS/ring_60_10rounds.json"}));
        // A folder that is set but empty counts as no folder. Taken literally it would add two
        // paths at the file system root and give four candidates instead of two.
        QCOMPARE(ringLedgerCandidates(QString(), QString()).size(), 2);
    }

    // Each row gives the content of the first candidate and whether the reader should take it.
    // Every content with false has to make the reader move on to the next file, not end the
    // search.
    void readerPassesOverUnusableFiles_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("firstWins");
        QTest::newRow("object") << QByteArray(R"({"round_1": []})") << true;
        QTest::newRow("whitespace only") << QByteArray(" \n\t \r\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("a list") << QByteArray("[1, 2]") << false;
        QTest::newRow("a number") << QByteArray("7") << false;
        QTest::newRow("invalid json") << QByteArray(R"({"round_1": )") << false;
        QTest::newRow("invalid utf-8") << QByteArray("{\"a\": \"\xff\"}") << false;
        // The text around the padding adds 11 bytes (9 before, 2 after), so this is valid JSON
        // just above the cap. Cut off at the cap it would no longer parse, which is why the next
        // row uses trailing spaces instead.
        QByteArray huge = "{\"pad\": \"" + QByteArray(kRingLedgerMaxBytes, 'x') + "\"}";
        QTest::newRow("above the size cap") << huge << false;
        // A ledger whose first 16 MiB parse on their own: only the cap refuses it.
        QTest::newRow("above the size cap, valid within it")
            << QByteArray(R"({"round_1": []})") + QByteArray(kRingLedgerMaxBytes, ' ') << false;
        // The object is 15 bytes long, so with the padding the file has exactly
        // kRingLedgerMaxBytes bytes: the cap itself is still allowed.
        QTest::newRow("at the size cap")
            << QByteArray(R"({"round_1": []})") + QByteArray(kRingLedgerMaxBytes - 15, ' ') << true;
    }

    // Runs the reader over four candidates, the last of which is always usable. A ledger is thus
    // found in every row, and its content tells which file it came from.
    void readerPassesOverUnusableFiles()
    {
        QFETCH(QByteArray, first);
        QFETCH(bool, firstWins);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.json"));
        const QString b = dir.filePath(QStringLiteral("b.json"));
        writeFile(a, first);
        writeFile(b, R"({"from": "second"})");
        // A path that does not exist and a path that is a folder come first, so every row also
        // checks that neither of them ends the search.
        const std::optional<Json> ledger =
            readRingLedger({dir.filePath(QStringLiteral("missing.json")), dir.path(), a, b}).ledger;
        QVERIFY(ledger);
        // The key "from" exists only in the second file. Finding it means the first one was passed
        // over.
        QCOMPARE(ledger->contains("from"), !firstWins);
    }

    // A numeric meta.completed_rounds wins over the round keys and is cut to a whole number, 7.9
    // to 7. Otherwise the highest key from round_1 to round_10 counts, whatever its value: round_3
    // alone gives 3, even when it is null. A string or a meta that is a list falls back to the
    // keys, round_0 and round_11 are ignored, and 1e300 is held at 1000000000.
    void completedRoundsTable()
    {
        struct Row
        {
            const char *ledger;
            qint64 rounds;
        };
        const Row table[] = {
            {R"({"meta": {"completed_rounds": 7.9}, "round_1": []})", 7},
            {R"({"round_1": [], "round_2": [], "round_3": [], "round_4": []})", 4},
            {R"({"round_3": []})", 3},
            {R"({"round_3": null})", 3},
            {R"({"meta": {"completed_rounds": 12}})", 12},
            {R"({"meta": {"completed_rounds": "5"}, "round_2": []})", 2},
            {R"({"meta": [1], "round_6": {}})", 6},
            {R"({"meta": {"completed_rounds": null}})", 0},
            {R"({"round_11": [], "round_0": []})", 0},
            {R"({"meta": {"completed_rounds": 1e300}})", 1000000000},
        };
        // The ledger text doubles as the failure message, since the rows have no names.
        for (const Row &row : table)
            QVERIFY2(ringCompletedRounds(json(row.ledger)) == row.rounds, row.ledger);
    }

    // Applies a series of ledgers to one state. The selection depends on the count before and
    // after each step, so the steps cannot be reordered.
    void applyingFollowsTheLedgerAndSetsTheStatus()
    {
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;
        RingLedger::applyRingLedger(state, json(R"({"round_1": [], "round_2": [], "round_3": []})"));
        QCOMPARE(state.ringRoundsDone, 3);
        QCOMPARE(state.ringSelectedRound, 3);
        // Each round stands for 60 hops, so three rounds make 180 of 600.
        QCOMPARE(state.ringStatus,
                 QStringLiteral("\U0001F504 60-Agent Ring Live Checkpoint: Round 3/10 Complete (180 / 600 Hops)..."));
        // Picks a round by hand below the count of 3, so that the move to 5 can come only from the
        // larger ledger.
        state.ringSelectedRound = 2;
        RingLedger::applyRingLedger(state, json(R"({"meta": {"completed_rounds": 5}})"));
        QCOMPARE(state.ringSelectedRound, 5); // follows a growing ledger
        state.ringSelectedRound = 4;
        RingLedger::applyRingLedger(state, json(R"({"meta": {"completed_rounds": 5}})"));
        QCOMPARE(state.ringSelectedRound, 4); // unchanged count: the choice stays
        RingLedger::applyRingLedger(state, json(R"({"meta": {"completed_rounds": 2}})"));
        QCOMPARE(state.ringSelectedRound, 2); // and is cut back by a shrinking one
        // A count above ten is shown as ten: the status says 10/10 and 600 hops, not 12/10 and
        // 720.
        RingLedger::applyRingLedger(state, json(R"({"meta": {"completed_rounds": 12}})"));
        QCOMPARE(state.ringStatus, QStringLiteral("\u2705 10-Round 60-Agent Ring Complete: 10/10 Rounds \u2022 600 / "
                                                  "600 Analytical Hops Verified"));
        // The card limits its count as well, so a ledger that claims twelve rounds still gives ten
        // here.
        QCOMPARE(RingLedger::ringCard(state.ringLedger, state.ringRoundsDone, state.ringSelectedRound, 1).rounds, 10);
    }

    // Walks one state through a series of loads: nothing found, the drive's file, the sandbox's
    // second file, its first file, and at last two unusable files. Each step relies on the files
    // and the count left by the step before.
    void loadingPrefersTheFirstUsableCandidate()
    {
        QTemporaryDir sandbox;
        QTemporaryDir drive;
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;

        // No ledger anywhere: nothing changes.
        // (The read ends on this thread's event loop: waiting here would block it.)
        const QFuture<void> nothing = RingLedger::loadRing60Ledger(state);
        QTRY_VERIFY_WITH_TIMEOUT(nothing.isFinished(), kWaitMs);
        QCOMPARE(RingLedger::statusText(state), startStatus(state));
        QVERIFY(!state.ringLedger);

        // The data drive's ledger is found only through the drive mapping.
        // Each read is waited for: one left running would race the next file write.
        const auto loadAndWait = [&state] {
            // QTRY_VERIFY keeps the event loop turning while it waits, which the read needs to
            // finish. On a timeout it returns from this lambda only, so the count checked after
            // the call has to catch the failure too.
            const QFuture<void> read = RingLedger::loadRing60Ledger(state);
            QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), kWaitMs);
        };
        // The state has no sandbox folder yet, so this file can be reached only by way of
        // CORVANE_DRIVE_D.
        writeFile(drive.filePath(QStringLiteral("CorvaneOS/ring_60_10rounds.json")), R"({"round_2": []})");
        qputenv("CORVANE_DRIVE_D", drive.path().toUtf8());
        loadAndWait();
        QCOMPARE(state.ringRoundsDone, 2);
        // Taken away again at once: initTestCase clears the variable a single time, so a value
        // left here would reach the later tests.
        qunsetenv("CORVANE_DRIVE_D");

        // The sandbox's first file is blank: its second one is used, ahead of the drive's.
        state.setSandboxDir(sandbox.path());
        writeFile(sandbox.filePath(QStringLiteral("mosaiq_storage_ring_60_10rounds.json")), "   \n");
        writeFile(sandbox.filePath(QStringLiteral("ring_60_10rounds.json")), R"({"round_4": []})");
        loadAndWait();
        QCOMPARE(state.ringRoundsDone, 4);
        // The file with round_4 is still there. The count of 5 shows that the first name wins
        // again as soon as its content is usable.
        writeFile(sandbox.filePath(QStringLiteral("mosaiq_storage_ring_60_10rounds.json")), R"({"round_5": []})");
        loadAndWait();
        QCOMPARE(state.ringRoundsDone, 5);

        // A later read that finds nothing usable keeps what was read.
        writeFile(sandbox.filePath(QStringLiteral("mosaiq_storage_ring_60_10rounds.json")), "[]");
        // One file now holds a list and the other is empty. Both can be opened, yet neither gives
        // a ledger.
        writeFile(sandbox.filePath(QStringLiteral("ring_60_10rounds.json")), "");
        const QFuture<void> unusable = RingLedger::loadRing60Ledger(state);
        QTRY_VERIFY_WITH_TIMEOUT(unusable.isFinished(), kWaitMs);
        // The count and the ledger have to stay together: a count of 5 with the ledger dropped
        // would leave the card with rounds but no notes.
        QCOMPARE(state.ringRoundsDone, 5);
        QVERIFY(state.ringLedger && state.ringLedger->contains("round_5"));
    }

    // Two reads overlap and end in the opposite order of their start. The later request has to
    // win, whichever read ends last.
    void aReadThatEndsLateDoesNotUndoANewerOne()
    {
        QTemporaryDir slowSandbox;
        QTemporaryDir sandbox;
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;

        // The first read is held back until the second has been applied.
        QSemaphore release;
        // The reader may block because it runs off this thread; on this thread the wait below
        // could never reach the release. It holds references to the semaphore and the folder, so
        // it has to be taken out before they go out of scope.
        RingLedger::setLedgerFileReaderForTesting([&](const QStringList &candidates) {
            if (candidates.first().startsWith(slowSandbox.path()))
            {
                // The semaphore starts at zero, so the first read stops here until the test calls
                // release().
                release.acquire();
                return RingLedgerRead{.ledger = json(R"({"round_3": []})"), .refused = {}};
            }
            return readRingLedger(candidates);
        });
        state.setSandboxDir(slowSandbox.path());
        // Started while the state still names the slow folder. That folder is what the test reader
        // recognises the first request by.
        const QFuture<void> slow = RingLedger::loadRing60Ledger(state);

        state.setSandboxDir(sandbox.path());
        writeFile(sandbox.filePath(QStringLiteral("ring_60_10rounds.json")), R"({"round_5": []})");
        const QFuture<void> fast = RingLedger::loadRing60Ledger(state);
        // The second read ends while the first is still blocked, so the two cannot be queued one
        // behind the other.
        QTRY_VERIFY_WITH_TIMEOUT(fast.isFinished(), kWaitMs);
        QCOMPARE(state.ringRoundsDone, 5);

        release.release();
        // The outdated read still finishes its future; just its result is dropped. Checking the
        // count before this point would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(slow.isFinished(), kWaitMs);
        // An empty function ends the replacement, so later tests do not call a lambda whose
        // captured locals are gone.
        RingLedger::setLedgerFileReaderForTesting({});
        // A 3 here would mean that the late result had replaced the newer one.
        QCOMPARE(state.ringRoundsDone, 5);
        QVERIFY(state.ringLedger->contains("round_5"));
    }

    // An entry is looked up by its pod number first. If none matches, the item at position pod - 1
    // stands in, and beyond the end of the list there are no notes.
    void cardFindsTheEntryOfThePod()
    {
        // The first entry also holds a note that is the bare number 7. It is kept as a note that
        // is not an object, so the positions in the list do not shift.
        const std::optional<Json> ledger = json(R"({
            "round_1": [
                {"origin_pod_id": 3.7, "notes": [{"note_id": "N-3", "origin_agent": "Agent 23",
                  "code_anchor": "a.cpp:1", "core_finding": "seed", "ring_accretions": ["x", 5],
                  "compound_impact": "big"}, 7]},
                {"origin_pod_id": null, "pod_id": 2, "notes": [{}]},
                {"notes": "not a list"}
            ],
            "round_2": [{"notes": [{"note_id": "first"}]}, {"notes": []}, {"notes": [{"note_id": "third"}]}],
            "round_3": {"not": "an array"}
        })");
        struct Row
        {
            qint64 round;
            qint64 pod;
            QStringList noteIds; // "-" for an item that is not an object
        };
        // The arguments are round, pod and the expected ids. A note without note_id gets the id
        // "NOTE", as the second row shows.
        const Row table[] = {
            {1, 3, {"N-3", "-"}},    // found by its pod number, cut to 3
            {1, 2, {"NOTE"}},        // pod_id when origin_pod_id is null
            {1, 1, {"N-3", "-"}},    // no entry of pod 1: the first item stands in
            {2, 3, {"third"}},       // no pod numbers: the third item
            {2, 7, {}},              // beyond the list
            {3, 1, {}},              // a round that is not a list
            {9, 2, {}},              // cut to round 3, which is not a list
        };
        for (const Row &row : table)
        {
            // The 3 is the number of completed rounds, and it limits the chosen round: asking for
            // round 9 shows round 3.
            const RingLedger::Card card = RingLedger::ringCard(ledger, 3, row.round, row.pod);
            QStringList ids;
            for (const RingLedger::Note &note : card.notes)
                ids << (note.isObject ? note.noteId : QStringLiteral("-"));
            QVERIFY2(ids == row.noteIds, qPrintable(QStringLiteral("round %1 pod %2: %3")
                                                         .arg(row.round).arg(row.pod).arg(ids.join(','))));
        }
        const RingLedger::Note note = RingLedger::ringCard(ledger, 3, 1, 3).notes.first();
        // The list in the ledger mixes a string and a number; the number 5 arrives as the text
        // "5".
        QCOMPARE(note.accretions, QStringList({"x", "5"}));
        // The prompt ends with the compound impact, not with the core finding "seed".
        QCOMPARE(RingLedger::notePrompt(note), QStringLiteral("Analyze N-3 (Agent 23) at a.cpp:1: big"));

        // Nothing read: round 0 of 10, round 1 shown, no notes.
        const RingLedger::Card empty = RingLedger::ringCard(std::nullopt, 0, 1, 1);
        QCOMPARE(empty.rounds, 0);
        // The shown round starts at 1 even with no completed round, so the card does not ask for a
        // round 0.
        QCOMPARE(empty.shownRound, 1);
        QVERIFY(empty.notes.isEmpty());
    }

    // Fills the prompt from a note whose text itself holds a place marker, and checks the tab that
    // is selected afterwards.
    void sendingANoteFillsTheChatInput()
    {
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;
        RingLedger::Note note;
        note.noteId = QStringLiteral("N-1");
        note.originAgent = QStringLiteral("Agent 7");
        // The "%1" has to come through untouched. If the prompt were filled by one arg() call
        // after another, a later value could land inside this text.
        note.compoundImpact = QStringLiteral("%1 impact");
        RingLedger::sendNoteToChat(state, note);
        // The note has no code anchor, which leaves the gap between "at" and the colon.
        QCOMPARE(state.promptInput->toPlainText(), QStringLiteral("Analyze N-1 (Agent 7) at : %1 impact"));
        QCOMPARE(state.tabIndex, 0);
    }

    // Rounds 1, 6, 7 and 10 have texts of their own. The others count the shifts since the first
    // round, so round 8 is "Shift #7".
    void roundChipLabels()
    {
        QStringList labels;
        for (int k = 1; k <= 10; ++k)
            labels << RingLedger::roundChipLabel(k);
        QCOMPARE(labels, QStringList({"R1 Seed", "R2 Shift #1", "R3 Shift #2", "R4 Shift #3", "R5 Shift #4",
                                      "R6 360\u00b0", "R7 Home", "R8 Shift #7", "R9 Shift #8",
                                      "R10 Master (600 Hops)"}));
    }

    // Runs the local pass against the fake library with a four-round ledger in the sandbox. The
    // closing status comes from that ledger, 4 x 60 = 240 hops, and not from the ten rounds of the
    // pass.
    void localPassRunsTenRounds()
    {
        QTemporaryDir sandbox;
        writeFile(sandbox.filePath(QStringLiteral("ring_60_10rounds.json")),
                  R"({"round_1": [], "round_2": [], "round_3": [], "round_4": []})");
        SpikeShell shell;
        CorvaneMainShellState &state = *shell.state;
        state.setSandboxDir(sandbox.path());
        scriptSlots(5, {}); // its return code is not looked at
        RingLedger::runLocal60Agent10RoundRing(state);
        // The flag is already set when the call returns. That is what lets the second call below
        // be turned away.
        QVERIFY(state.ringLocalRunning);
        RingLedger::runLocal60Agent10RoundRing(state); // ignored while it runs
        QTRY_VERIFY_WITH_TIMEOUT(!state.ringLocalRunning, kWaitMs);
        QCOMPARE(state.ringStatus, QStringLiteral("Local Silicon Verification Sweep Complete \u2022 Ledger at Round "
                                                  "4/10 (240/600 Hops)"));
        // The pass makes three library calls in its ten rounds. A second pass that was not ignored
        // would raise this number.
        QCOMPARE(fake_pingpong_call_count(), 3);
        for (int i = 0; i < 3; ++i)
        {
            FakePingPongCall call {};
            fake_pingpong_call(i, &call);
            // Index 0 is the export behind runBiomimetic96bNow.
            QCOMPARE(call.exportIndex, 0);
            QCOMPARE(call.number, 24u);
            QCOMPARE(QString::fromUtf8(call.folder), sandbox.path());
        }
        // The ledger was not loaded before the pass, so the selection of round 4 shows that the
        // pass read it.
        QCOMPARE(state.ringSelectedRound, 4);
    }

    // A library that cannot be loaded has to end the pass and clear the running flag, or no later
    // pass could start. The error goes into the status line.
    void localPassWithoutTheLibraryStopsAtRoundOne()
    {
        SpikeShell shell(kMissingSpikeLibrary);
        CorvaneMainShellState &state = *shell.state;
        RingLedger::runLocal60Agent10RoundRing(state);
        QTRY_VERIFY_WITH_TIMEOUT(!state.ringLocalRunning, kWaitMs);
        // Only the beginning is compared, because the rest is the loader's own message and differs
        // between systems.
        QVERIFY2(state.ringStatus.startsWith(QStringLiteral("Ring sweep status: ")), qPrintable(state.ringStatus));
        QVERIFY(state.ringStatus.contains(kMissingSpikeLibrary));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRingLedger)
#include "testringledger.moc"
