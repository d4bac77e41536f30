/*
 * Reads the ring ledger from disk into the shell state, runs the local round-by-round pass, and
 * picks out the notes of one round and pod for display. loadRing60Ledger() reads on a pool thread,
 * which gets copies and not the state, then returns to the state's thread, where applyRingLedger()
 * replaces the ledger and adjusts the selected round and the status. The local pass goes through
 * that same load in each round and once more at the end. Tickets keep a slow older read from
 * overwriting a newer one.
 */
#include "shell/ring/ringledger.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QPromise>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>

#include "common/datafilerefusal.h"
#include "common/errorhooks.h"
#include "common/jsonreader.h"
#include "sandboxroot.h"
#include "shell/ring/ringledgerreader.h"
#include "shell/ring/ringtexts.h"
#include "shell/spikes/spikecalls.h"
#include "shell/state/corvanemainshellstate.h"

using Json = nlohmann::ordered_json;

namespace
{
    constexpr quint32 kPassColdFileMb = 24;
    constexpr int kPassWaitMs = 220;

    QString checkpointText(qint64 rounds)
    {
        if (rounds >= kRingRounds)
            return QString::fromUtf16(RingText::complete);
        return QStringLiteral("\U0001F504 60-Agent Ring Live Checkpoint: Round %1/10 Complete (%2 / 600 Hops)...")
            .arg(rounds)
            .arg(rounds * kRingHopsPerRound);
    }

    // A text member; `fallback` when it is absent, null or not text.
    QString textMember(const Json &object, const char *key, const QString &fallback)
    {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? jsonToQString(*found) : fallback;
    }

    std::optional<double> numberMember(const Json &object, const char *key)
    {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_number())
            return std::nullopt;
        return found->get<double>();
    }

    qint64 podOf(const Json &entry)
    {
        // origin_pod_id wins; pod_id is asked only when the first is absent or not a number. The
        // fraction is cut off (2.9 gives 2), and the clamp keeps the cast within qint64, since
        // casting an out-of-range double is undefined. No number at all gives 0.
        std::optional<double> pod = numberMember(entry, "origin_pod_id");
        if (!pod)
            pod = numberMember(entry, "pod_id");
        return pod ? qint64(std::clamp(std::trunc(*pod), -1e9, 1e9)) : 0;
    }

    RingLedger::LedgerFileReader &ledgerFileReader()
    {
        static RingLedger::LedgerFileReader reader;
        return reader;
    }

    // The ledger is read every 4 s: each refused file is recorded once a run
    // for each reason, not at every read.
    void reportRefusedLedgers(CorvaneMainShellState &state, const QList<RingLedgerRefusal> &refused)
    {
        for (const RingLedgerRefusal &refusal : refused)
        {
            const QString key = refusal.path + u'\n' + refusal.reason;
            if (state.ringRefusalsRecorded.contains(key))
                continue;
            state.ringRefusalsRecorded.insert(key);
            logRefusedDataFile(refusal.path, refusal.reason, state.sandboxDir);
        }
    }

    RingLedger::Note noteFrom(const Json &item)
    {
        RingLedger::Note note;
        // An item that is no object still gives a note, with isObject false, so the card keeps one
        // note per item of the array.
        if (!item.is_object())
            return note;
        note.isObject = true;
        note.noteId = textMember(item, "note_id", note.noteId);
        note.originAgent = textMember(item, "origin_agent", note.originAgent);
        note.codeAnchor = textMember(item, "code_anchor", {});
        note.coreFinding = textMember(item, "core_finding", {});
        note.compoundImpact = textMember(item, "compound_impact", {});
        const auto accretions = item.find("ring_accretions");
        if (accretions != item.end() && accretions->is_array())
            for (const Json &line : *accretions)
                note.accretions << (line.is_string() ? jsonToQString(line) : QString::fromStdString(line.dump()));
        return note;
    }

    // The pass's rounds, one after another on the UI thread.
    class LocalRingPass final : public QObject
    {
    public:
        // With the state as parent, the pass is destroyed along with it unless finish() came
        // first. The pass is also the context of its continuations and timer, which no longer run
        // once it is gone.
        explicit LocalRingPass(CorvaneMainShellState &state)
            : QObject(&state)
            , m_state(state)
        {
        }

        void runRound(int k)
        {
            if (!m_state.isShown())
                return finish();
            m_state.ringStatus = QStringLiteral("Executing Round %1/10 (%2/600 Hops) \u2022 Pass-to-the-Left Shift #%3 "
                                                "across 6 Pods (60 Agents)...")
                                     .arg(k)
                                     .arg(k * kRingHopsPerRound)
                                     .arg(k - 1);
            m_state.requestUpdate();
            // This continuation runs after the one inside the load, so afterRead() and
            // afterRound() see ringRoundsDone with this read already applied.
            RingLedger::loadRing60Ledger(m_state).then(this, [this, k] {
                ErrorHooks::runGuarded([&] { afterRead(k); });
            });
        }

    private:
        void afterRead(int k)
        {
            // Rounds 1, 5 and 10 run the native spike; the others wait 220 ms. Both ways lead to
            // afterRound(k), and only there does the next round start, so rounds do not overlap.
            if (k == 1 || k == 5 || k == 10)
            {
                // The continuation takes the future, not the record, so that it also runs when the
                // spike threw; result() then rethrows inside it and the pass ends in fail()
                // without the remaining rounds.
                SpikeCalls::runNativeBiomimetic96bSpike(m_state.spikeLibraryPath(), kPassColdFileMb,
                                                        m_state.bioGlyphs8, m_state.benchmarkFolder())
                    .then(this, [this, k](QFuture<Biomimetic96bResult> done) {
                        ErrorHooks::runGuarded([&] {
                            try
                            {
                                done.result(); // its record and return code are not looked at
                            }
                            catch (...)
                            {
                                return fail(SpikeCalls::errorText(std::current_exception()));
                            }
                            afterRound(k);
                        });
                    });
                return;
            }
            QTimer::singleShot(kPassWaitMs, this, [this, k] { ErrorHooks::runGuarded([&] { afterRound(k); }); });
        }

        void afterRound(int k)
        {
            if (!m_state.isShown())
                return finish();
            // The selection follows only over rounds the ledger holds. With 4 done throughout it
            // goes 1, 2, 3, 4 and stays at 4 while the later rounds run.
            if (m_state.ringRoundsDone >= k)
            {
                m_state.ringSelectedRound = k;
                m_state.requestUpdate();
            }
            if (k < kRingRounds)
                return runRound(k + 1);
            // A last read, so the closing status counts the rounds done now. That status has to be
            // written after the read, since applyRingLedger() puts its own checkpoint text into
            // ringStatus.
            RingLedger::loadRing60Ledger(m_state).then(this, [this] {
                ErrorHooks::runGuarded([&] {
                    if (m_state.isShown())
                    {
                        const qint64 n = m_state.ringRoundsDone;
                        m_state.ringLocalRunning = false;
                        m_state.ringStatus = n < kRingRounds
                                                 ? QStringLiteral("Local Silicon Verification Sweep Complete \u2022 "
                                                                  "Ledger at Round %1/10 (%2/600 Hops)")
                                                       .arg(n)
                                                       .arg(n * kRingHopsPerRound)
                                                 : QString::fromUtf16(RingText::passAllVerified).arg(RingLedger::shownLedgerPath(m_state));
                        m_state.requestUpdate();
                    }
                    finish();
                });
            });
        }

        void fail(const QString &error)
        {
            if (m_state.isShown())
            {
                m_state.ringLocalRunning = false;
                m_state.ringStatus = QString::fromUtf16(RingText::passFailed) + error;
                m_state.requestUpdate();
            }
            finish();
        }

        // deleteLater() and not delete: the callers are still inside this object's own methods and
        // continuations.
        void finish() { deleteLater(); }

        CorvaneMainShellState &m_state;
    };
}

QString RingLedger::shownLedgerPath(const CorvaneMainShellState &state)
{
    const QString folder = state.sandboxDir && !state.sandboxDir->isEmpty()
                               ? *state.sandboxDir
                               : SandboxRootFor(DriveLayoutFromEnvironment());
    return folder + u'/' + QLatin1String(kRingLedgerFileNames.back());
}

QString RingLedger::statusText(const CorvaneMainShellState &state)
{
    return state.ringStatus.isEmpty() ? QString::fromUtf16(RingText::ready).arg(shownLedgerPath(state))
                                      : state.ringStatus;
}

QFuture<void> RingLedger::loadRing60Ledger(CorvaneMainShellState &state)
{
    const QStringList candidates = ringLedgerCandidates(state.sandboxDir, DriveLayoutFromEnvironment().dataDrive);
    // QPromise can be moved but not copied; the shared pointer lets the lambda be copied and keeps
    // the promise alive until the worker has finished it.
    auto promise = std::make_shared<QPromise<RingLedgerRead>>();
    QFuture<RingLedgerRead> read = promise->future();
    promise->start();
    // Off the UI thread: the files may be large and the disks slow.
    QThreadPool::globalInstance()->start([promise, candidates, reader = ledgerFileReader()] {
        RingLedgerRead found;
        try
        {
            found = reader ? reader(candidates) : readRingLedger(candidates);
        }
        catch (...)
        {
            // An unreadable ledger is passed over, as a missing one is.
        }
        // Reached after an exception too, with an empty record, so takeResult() below has
        // something to take.
        promise->addResult(std::move(found));
        promise->finish();
    });
    // Numbered by start, not by finish. With reads 1 and 2 under way and 2 ending first, the
    // newest ended becomes 2 and read 1 is dropped, as 1 < 2, even if read 2 found no ledger.
    const qint64 ticket = ++state.ringLedgerReadsStarted;
    return read.then(&state, [&state, ticket](QFuture<RingLedgerRead> done) {
        ErrorHooks::runGuarded([&] {
            // Taken, not copied: the ledger may be large.
            RingLedgerRead found = done.takeResult();
            reportRefusedLedgers(state, found.refused);
            if (ticket < state.ringLedgerNewestReadEnded)
                return; // a newer read has already answered
            state.ringLedgerNewestReadEnded = ticket;
            if (found.ledger && state.isShown())
                applyRingLedger(state, std::move(*found.ledger));
        });
    });
}

void RingLedger::setLedgerFileReaderForTesting(LedgerFileReader reader)
{
    ledgerFileReader() = std::move(reader);
}

void RingLedger::applyRingLedger(CorvaneMainShellState &state, Json ledger)
{
    const qint64 previous = state.ringRoundsDone;
    // Counted before the ledger is moved away below.
    const qint64 rounds = ringCompletedRounds(ledger);
    state.ringLedger = std::move(ledger);
    ++state.ringLedgerGeneration;
    state.ringRoundsDone = rounds;
    if (rounds > 0)
    {
        // The selection jumps to the newest round when the ledger has grown, and falls back when
        // the chosen round is no longer there. From 3 to 4 rounds it becomes 4; still at 4, a
        // chosen 2 stays; back at 2, a chosen 4 becomes 2.
        if (rounds < state.ringSelectedRound || previous < rounds)
            state.ringSelectedRound = rounds;
        state.ringStatus = checkpointText(rounds);
    }
    state.requestUpdate();
}

void RingLedger::runLocal60Agent10RoundRing(CorvaneMainShellState &state)
{
    if (state.ringLocalRunning)
        return;
    state.ringLocalRunning = true;
    state.ringStatus = QString::fromUtf16(RingText::passStarting);
    state.requestUpdate();
    (new LocalRingPass(state))->runRound(1);
}

QString RingLedger::roundChipLabel(int round)
{
    switch (round)
    {
    case 1:
        return QStringLiteral("R1 Seed");
    case 6:
        return QStringLiteral("R6 360\u00b0");
    case 7:
        return QStringLiteral("R7 Home");
    case 10:
        return QStringLiteral("R10 Master (600 Hops)");
    default:
        return QStringLiteral("R%1 Shift #%2").arg(round).arg(round - 1);
    }
}

// Searches in steps: round, entry, notes. The first step that fails returns the card as filled so
// far, so rounds and shownRound are set even without a ledger.
RingLedger::Card RingLedger::ringCard(const std::optional<Json> &ledger, qint64 roundsDone, qint64 selectedRound,
                                      qint64 selectedPod)
{
    Card card;
    card.rounds = int(std::clamp<qint64>(roundsDone, 0, kRingRounds));
    // The upper limit is at least 1, as clamp needs low <= high: with no rounds done, round 1 is
    // shown. A selected 7 with 4 done shows 4.
    card.shownRound = int(std::clamp<qint64>(selectedRound, 1, std::max(card.rounds, 1)));
    if (!ledger || !ledger->is_object())
        return card;
    const auto round = ledger->find("round_" + std::to_string(card.shownRound));
    if (round == ledger->end() || !round->is_array())
        return card;

    const Json *entry = nullptr;
    for (const Json &item : *round)
        if (item.is_object() && podOf(item) == selectedPod)
        {
            entry = &item;
            break;
        }
    // When no entry carries the number, the place in the array decides, counted from 1: pod 3
    // takes index 2. Pod 0 and below have no place.
    if (!entry && selectedPod > 0 && qint64(round->size()) >= selectedPod)
    {
        const Json &item = (*round)[std::size_t(selectedPod - 1)];
        if (item.is_object())
            entry = &item;
    }
    if (!entry)
        return card;
    const auto notes = entry->find("notes");
    if (notes != entry->end() && notes->is_array())
        for (const Json &item : *notes)
            card.notes << noteFrom(item);
    return card;
}

QString RingLedger::notePrompt(const Note &note)
{
    // One arg() call with all four texts: a "%1" inside a note stays as it is, where chained calls
    // would replace it.
    return QStringLiteral("Analyze %1 (%2) at %3: %4")
        .arg(note.noteId, note.originAgent, note.codeAnchor, note.compoundImpact);
}

// Replaces what the prompt input held and opens tab 0; nothing is submitted here.
void RingLedger::sendNoteToChat(CorvaneMainShellState &state, const Note &note)
{
    state.promptInput->setPlainText(notePrompt(note));
    emit state.promptInputRestored();
    state.setTabIndex(0);
    state.requestUpdate();
}
