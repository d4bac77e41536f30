#pragma once

#include <functional>
#include <optional>

#include <QFuture>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class CorvaneMainShellState;
struct RingLedgerRead;

// The ring ledger in the shell: reading it into the ring fields, the local
// ten-round pass, and what the ring card shows of it.
namespace RingLedger
{
    // Reads the ledger off the UI thread and applies the first one found;
    // the future ends once it is applied (or nothing was found). Reads are
    // not serialised: each applies its own result when it finishes.
    QFuture<void> loadRing60Ledger(CorvaneMainShellState &state);

    // Tests replace the file read (readRingLedger) to hold one read back
    // while another ends; an empty function restores it. Set it while no
    // read runs.
    using LedgerFileReader = std::function<RingLedgerRead(const QStringList &candidates)>;
    void setLedgerFileReaderForTesting(LedgerFileReader reader);

    // The ring fields after a ledger was read: rounds, the selected round
    // following a growing or shrinking ledger, and the checkpoint status.
    void applyRingLedger(CorvaneMainShellState &state, nlohmann::ordered_json ledger);

    // Ten rounds of ledger reads, with the biomimetic spike (cold size 24) at
    // rounds 1, 5 and 10 and 220 ms waits otherwise. A second start while one
    // runs does nothing; a failed spike ends the pass with its error.
    void runLocal60Agent10RoundRing(CorvaneMainShellState &state);

    // The ledger file the ring's texts name: "ring_60_10rounds.json" in the
    // sandbox folder (the folder the drive rule picks until the host names
    // one), the first folder the ledger is read from.
    QString shownLedgerPath(const CorvaneMainShellState &state);
    // The ring's status line: the last one set, else "ready", polling that file.
    QString statusText(const CorvaneMainShellState &state);

    // "R1 Seed", "R2 Shift #1", ..., "R10 Master (600 Hops)".
    QString roundChipLabel(int round);

    struct Note
    {
        bool isObject = false; // an item that is not an object shows nothing
        QString noteId = QStringLiteral("NOTE");
        QString originAgent = QStringLiteral("Agent");
        QString codeAnchor;
        QString coreFinding;
        QStringList accretions;
        QString compoundImpact;
    };

    struct Card
    {
        int rounds = 0;     // completed rounds, 0 to 10
        int shownRound = 1; // the selected round, 1 to max(rounds, 1)
        QList<Note> notes;  // of the selected round and pod
    };

    Card ringCard(const std::optional<nlohmann::ordered_json> &ledger, qint64 roundsDone, qint64 selectedRound,
                  qint64 selectedPod);

    // The chat input text "SEND TO VESKO CHAT" puts in place.
    QString notePrompt(const Note &note);
    // Fills the chat input with the note's prompt and shows the chat tab.
    void sendNoteToChat(CorvaneMainShellState &state, const Note &note);
}
