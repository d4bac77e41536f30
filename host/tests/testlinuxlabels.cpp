// The labels and paths the staging deck, the ring tab and the copied report
// show, checked against what the host does on this machine: each launcher tile
// names the program its target starts, and no label names a Windows program,
// flag or drive path that nothing here uses. (The launch notices, which say
// what was done, are checked with the launches in testhostenvironments.)
#include <QTest>

#include "services/hostenvironments.h"
#include "services/statisticstexts.h"
#include "shell/models/rigfittable.h"
#include "shell/ring/ringtexts.h"
#include "shell/stagingdeck/decktexts.h"

namespace
{
    // One row for the check on Windows words: a tag for the test report, and the text converted to
    // QString so that UTF-16 and UTF-8 constants can share a list.
    struct ShownText
    {
        // Points at a string literal, so it stays valid after the temporary list is gone.
        const char *name;
        QString text;
    };

    // Listed by hand, since C++ offers no plain way to walk the constants of a header. A text
    // added to one of these headers goes unchecked until it gets a row here; one that is renamed
    // or removed stops this from compiling.
    QList<ShownText> shownTexts()
    {
        // The first word of each tag tells the source: deck and tile for DeckText, ring for
        // RingText, fit for RigFitTable, report for StatisticsTexts. The report texts are UTF-8
        // and the others UTF-16, so a new row must use the matching conversion. The tiles are
        // taken by index, 0 to 5; a seventh would need its own row.
        return {
        {"deck stage1Title", QString::fromUtf16(DeckText::stage1Title)},
        {"deck purge", QString::fromUtf16(DeckText::purge)},
        {"deck scanFirst", QString::fromUtf16(DeckText::scanFirst)},
        {"deck scanAgain", QString::fromUtf16(DeckText::scanAgain)},
        {"deck scanRunning", QString::fromUtf16(DeckText::scanRunning)},
        {"deck threadsValue", QString::fromUtf16(DeckText::threadsValue)},
        {"deck ramValue", QString::fromUtf16(DeckText::ramValue)},
        {"deck ramLabel", QString::fromUtf16(DeckText::ramLabel)},
        {"deck vramValue", QString::fromUtf16(DeckText::vramValue)},
        {"deck sharedVram", QString::fromUtf16(DeckText::sharedVram)},
        {"deck diskValue", QString::fromUtf16(DeckText::diskValue)},
        {"deck diskLabel", QString::fromUtf16(DeckText::diskLabel)},
        {"deck storageValue", QString::fromUtf16(DeckText::storageValue)},
        {"deck storageUnbuffered", QString::fromUtf16(DeckText::storageUnbuffered)},
        {"deck storageBuffered", QString::fromUtf16(DeckText::storageBuffered)},
        {"deck computeValue", QString::fromUtf16(DeckText::computeValue)},
        {"deck computeLabel", QString::fromUtf16(DeckText::computeLabel)},
        {"deck stage2Title", QString::fromUtf16(DeckText::stage2Title)},
        {"deck stage2Hint", QString::fromUtf16(DeckText::stage2Hint)},
        {"deck engage", QString::fromUtf16(DeckText::engage)},
        {"deck capacityLine", QString::fromUtf16(DeckText::capacityLine)},
        {"deck fillPercent", QString::fromUtf16(DeckText::fillPercent)},
        {"deck modeHead", QString::fromUtf16(DeckText::modeHead)},
        {"deck relayChip", QString::fromUtf16(DeckText::relayChip)},
        {"deck allHotChip", QString::fromUtf16(DeckText::allHotChip)},
        {"deck reserveLine", QString::fromUtf16(DeckText::reserveLine)},
        {"deck profileSovereign", QString::fromUtf16(DeckText::profileSovereign)},
        {"deck profileDesktop", QString::fromUtf16(DeckText::profileDesktop)},
        {"deck profileHeavy", QString::fromUtf16(DeckText::profileHeavy)},
        {"deck vaultHead", QString::fromUtf16(DeckText::vaultHead)},
        {"deck rescan", QString::fromUtf16(DeckText::rescan)},
        {"deck noModels", QString::fromUtf16(DeckText::noModels)},
        {"deck modelBadge", QString::fromUtf16(DeckText::modelBadge)},
        {"deck lockedLine", QString::fromUtf16(DeckText::lockedLine)},
        {"deck legSelected", QString::fromUtf16(DeckText::legSelected)},
        {"deck legLocked", QString::fromUtf16(DeckText::legLocked)},
        {"deck legFree", QString::fromUtf16(DeckText::legFree)},
        {"deck reconcilerSelected", QString::fromUtf16(DeckText::reconcilerSelected)},
        {"deck reconcilerLocked", QString::fromUtf16(DeckText::reconcilerLocked)},
        {"deck reconcilerFree", QString::fromUtf16(DeckText::reconcilerFree)},
        {"deck soloMounted", QString::fromUtf16(DeckText::soloMounted)},
        {"deck soloMount", QString::fromUtf16(DeckText::soloMount)},
        {"deck stage3Title", QString::fromUtf16(DeckText::stage3Title)},
        {"deck importLocal", QString::fromUtf16(DeckText::importLocal)},
        {"deck downloaded", QString::fromUtf16(DeckText::downloaded)},
        {"deck getModel", QString::fromUtf16(DeckText::getModel)},
        {"deck stage3Line", QString::fromUtf16(DeckText::stage3Line)},
        {"deck stage4Title", QString::fromUtf16(DeckText::stage4Title)},
        {"deck bootBadgeOn", QString::fromUtf16(DeckText::bootBadgeOn)},
        {"deck bootBadgeOff", QString::fromUtf16(DeckText::bootBadgeOff)},
        {"deck stage4Line", QString::fromUtf16(DeckText::stage4Line)},
        {"deck sovereignStatus", QString::fromUtf16(DeckText::sovereignStatus)},
        {"deck bootShellSet", QString::fromUtf16(DeckText::bootShellSet)},
        {"deck bootShellRestore", QString::fromUtf16(DeckText::bootShellRestore)},
        {"deck poolTitle", QString::fromUtf16(DeckText::poolTitle)},
        {"deck poolBench", QString::fromUtf16(DeckText::poolBench)},
        {"deck poolRateValue", QString::fromUtf16(DeckText::poolRateValue)},
        {"deck poolRateLabel", QString::fromUtf16(DeckText::poolRateLabel)},
        {"deck poolCheatValue", QString::fromUtf16(DeckText::poolCheatValue)},
        {"deck poolCheatLabel", QString::fromUtf16(DeckText::poolCheatLabel)},
        {"deck launchDone", QString::fromUtf16(DeckText::launchDone)},
        {"deck launchErrorPrefix", QString::fromUtf16(DeckText::launchErrorPrefix)},
        {"deck launchNotImplemented", QString::fromUtf16(DeckText::launchNotImplemented)},
        {"deck launchBadMessage", QString::fromUtf16(DeckText::launchBadMessage)},
        {"deck launchBadBootShell", QString::fromUtf16(DeckText::launchBadBootShell)},
        {"deck launchBadReply", QString::fromUtf16(DeckText::launchBadReply)},
        // The launcher tiles.
        {"tile sovereign", QString::fromUtf16(DeckText::kLauncherTiles[0].label)},
        {"tile 1", QString::fromUtf16(DeckText::kLauncherTiles[1].label)},
        {"tile 2", QString::fromUtf16(DeckText::kLauncherTiles[2].label)},
        {"tile 3", QString::fromUtf16(DeckText::kLauncherTiles[3].label)},
        {"tile 4", QString::fromUtf16(DeckText::kLauncherTiles[4].label)},
        {"tile 5", QString::fromUtf16(DeckText::kLauncherTiles[5].label)},
        {"ring cardTitle", QString::fromUtf16(RingText::cardTitle)},
        {"ring refresh", QString::fromUtf16(RingText::refresh)},
        {"ring verify", QString::fromUtf16(RingText::verify)},
        {"ring verifyRunning", QString::fromUtf16(RingText::verifyRunning)},
        {"ring sendToChat", QString::fromUtf16(RingText::sendToChat)},
        {"ring generating", QString::fromUtf16(RingText::generating)},
        {"ring complete", QString::fromUtf16(RingText::complete)},
        {"ring passStarting", QString::fromUtf16(RingText::passStarting)},
        {"ring passAllVerified", QString::fromUtf16(RingText::passAllVerified)},
        {"ring passFailed", QString::fromUtf16(RingText::passFailed)},
        {"ring ready", QString::fromUtf16(RingText::ready)},
        {"fit kKimiNeedsLabel", QString::fromUtf16(RigFitTable::kKimiNeedsLabel)},
        {"fit kKimiNeedsNote", QString::fromUtf16(RigFitTable::kKimiNeedsNote)},
        {"fit kKimiStreamLabel", QString::fromUtf16(RigFitTable::kKimiStreamLabel)},
        {"fit kKimiStreamNote", QString::fromUtf16(RigFitTable::kKimiStreamNote)},
        {"fit kQwen235NeedsLabel", QString::fromUtf16(RigFitTable::kQwen235NeedsLabel)},
        {"fit kQwen235NeedsNote", QString::fromUtf16(RigFitTable::kQwen235NeedsNote)},
        {"fit kQwen235StreamLabel", QString::fromUtf16(RigFitTable::kQwen235StreamLabel)},
        {"fit kQwen235StreamNote", QString::fromUtf16(RigFitTable::kQwen235StreamNote)},
        {"fit kCapacityLabel", QString::fromUtf16(RigFitTable::kCapacityLabel)},
        {"fit kCapacityNote", QString::fromUtf16(RigFitTable::kCapacityNote)},
        {"fit kStreamLabel", QString::fromUtf16(RigFitTable::kStreamLabel)},
        {"fit kStreamNote", QString::fromUtf16(RigFitTable::kStreamNote)},
        {"fit kHotLabel", QString::fromUtf16(RigFitTable::kHotLabel)},
        {"fit kHotNote", QString::fromUtf16(RigFitTable::kHotNote)},
        {"report release", QString::fromUtf8(StatisticsTexts::Release)},
        {"report no GPU", QString::fromUtf8(StatisticsTexts::NoGpu)},
        };
    }

    // What only a Windows machine does or has. The Linux layer opens folders
    // with xdg-open, starts x-terminal-emulator, registers an XDG autostart
    // entry, drops the page cache, and the engine reads with O_DIRECT.
    const QStringList kWindowsOnly = {
        QStringLiteral("Windows"),     QStringLiteral("WSL"),         QStringLiteral("PowerShell"),
        QStringLiteral("explorer.exe"), QStringLiteral("Explorer"),   QStringLiteral("FILE_FLAG"),
        QStringLiteral("NO_BUFFERING"), QStringLiteral("Winlogon"),   QStringLiteral("DirectX"),
        QStringLiteral("standby list"), QStringLiteral("D:\\"),      QStringLiteral("C:\\"),
        QStringLiteral(".exe"),
    };
}

// The three checks share no state and can run alone or in any order. Launches are planned and
// read, not started, so running them opens no window or program.
class TestLinuxLabels final : public QObject
{
    Q_OBJECT

private slots:
    // One row per text means a failure is reported under the constant's tag and the other texts
    // are still checked. A single loop inside the test would stop at the first bad text.
    void noTextNamesAWindowsThing_data()
    {
        QTest::addColumn<QString>("text");
        for (const ShownText &shown : shownTexts())
            QTest::newRow(shown.name) << shown.text;
    }
    void noTextNamesAWindowsThing()
    {
        QFETCH(QString, text);
        // An empty text contains none of the words and would pass the loop below, so it is refused
        // first.
        QVERIFY(!text.isEmpty());
        // Matches anywhere in the text, ignoring case, and stops at the first hit. FILE EXPLORER
        // would fail on Explorer and be reported as "Explorer in: FILE EXPLORER". Short words also
        // match inside longer ones: newsletter contains wsl and would fail.
        for (const QString &word : kWindowsOnly)
            QVERIFY2(!text.contains(word, Qt::CaseInsensitive), qPrintable(word + QStringLiteral(" in: ") + text));
    }

    // Each tile's label names what its target starts, and what it opens.
    void tilesNameWhatTheyStart_data()
    {
        // The key both sides share: it finds the tile in kLauncherTiles and is then passed to
        // PlanHostEnvironment. The other columns hold what the label and the plan must each give
        // for it.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("program"); // what the host starts for it
        QTest::addColumn<QString>("named");   // the words of the label that say so
        QTest::addColumn<QString>("opens");   // its argument or folder: the place it opens
        // The places expected in these rows follow from the folders the test hands to the planner,
        // /sb and /home/u. This row is the one that expects the home folder; the others stay under
        // /sb.
        QTest::newRow("explorer") << "explorer" << "xdg-open" << "FILE MANAGER (xdg-open)" << "/home/u";
        QTest::newRow("terminal") << "terminal" << "x-terminal-emulator" << "(x-terminal-emulator)" << "/sb";
        // Expects the same program and place as the terminal row. The target and the wording of
        // the label are what differ, so both tiles need a row.
        QTest::newRow("wsl") << "wsl" << "x-terminal-emulator" << "LINUX SHELL (x-terminal-emulator)" << "/sb";
        QTest::newRow("vscode") << "vscode" << "code" << "VS CODE" << "/sb";
        // The place is /sb with models added, so a plan that opened /sb itself would fail. This
        // label names the folder and not the program; xdg-open is checked through the plan alone.
        QTest::newRow("models_folder") << "models_folder" << "xdg-open" << "MODELS VAULT FOLDER" << "/sb/models";
    }
    // Checks the label first and the plan second, both against the same row. When a target starts
    // another program, the row has to change with it, and the label too where it names the
    // program.
    void tilesNameWhatTheyStart()
    {
        QFETCH(QString, target);
        QFETCH(QString, program);
        QFETCH(QString, named);
        QFETCH(QString, opens);
        const DeckText::LauncherTile *tile = nullptr;
        // A tile's target can be null, so it is tested before it is compared. The loop does not
        // stop at a match: if two tiles shared a target, the later one would be checked.
        for (const DeckText::LauncherTile &candidate : DeckText::kLauncherTiles)
            if (candidate.target && QLatin1String(candidate.target) == target)
                tile = &candidate;
        // Still null when no tile carries the target, and the next line dereferences it.
        QVERIFY(tile);
        const QString label = QString::fromUtf16(tile->label);
        QVERIFY2(label.contains(named), qPrintable(label));

        // Only the plan is made, so xdg-open, the terminal and the editor need not be installed.
        // The second argument and the last of the three places are empty, and these targets are
        // expected to plan without them.
        const EnvironmentPlan plan =
            PlanHostEnvironment(target, QString(), {QStringLiteral("/sb"), QStringLiteral("/home/u"), QString()});
        // Tested before the lines below dereference it, since a plan can come without a launch.
        QVERIFY(plan.launch);
        QCOMPARE(plan.launch->program, program);
        // The place may be passed as an argument or set as the folder to start in, so both go into
        // one list. The search compares whole entries: /sb/models does not count as /sb.
        const QStringList places = plan.launch->arguments + QStringList{plan.launch->folder};
        QVERIFY2(places.contains(opens), qPrintable(places.join(u',')));
    }

    // The report's release line names the engine's read mode on Linux.
    void releaseNamesTheReadMode()
    {
        const QString release = QString::fromUtf8(StatisticsTexts::Release);
        // Fixes the opening words and leaves the rest of the line free to change, as long as
        // O_DIRECT occurs somewhere in it. Both checks are case-sensitive, unlike the search for
        // Windows words.
        QVERIFY(release.startsWith(QStringLiteral("Linux x64 Direct-I/O")));
        QVERIFY(release.contains(QStringLiteral("O_DIRECT")));
    }
};

// Texts and plans need no window, so the QCoreApplication this macro creates is enough and the
// test runs without a display server. A check that builds a widget would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestLinuxLabels)
#include "testlinuxlabels.moc"
