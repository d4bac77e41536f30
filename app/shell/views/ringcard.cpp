/*
 * Builds the ring card's widgets once and afterwards copies the shell state into them. A click
 * goes the other way: a chip writes the chosen round or pod into the state and asks for an update,
 * while the refresh, verify and send buttons hand the state to RingLedger. The card shows a change
 * of state when sync() next runs. That ends in rebuildNotes(), which leaves the note widgets alone
 * unless what they were built from has changed.
 */
#include "shell/views/ringcard.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "common/fixedpoint.h"
#include "shell/ring/ringledger.h"
#include "shell/ring/ringtexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/buttontext.h"
#include "shell/views/textline.h"

using namespace Qt::StringLiterals;

namespace
{
    constexpr int kRoundChipsPerRow = 5;

    QPushButton *chip(const QString &text, QWidget *parent)
    {
        auto *button = new QPushButton(literalButtonText(text), parent);
        button->setCheckable(true);
        // The disabled rule stands last so that its text colour wins over the equally specific
        // checked rule. A chip that is both keeps the checked background with grey text.
        button->setStyleSheet(u"QPushButton { border: 1px solid #30363d; border-radius: 12px; padding: 4px 10px;"
                              u" color: #c9d1d9; }"
                              u"QPushButton:checked { background: #6e40c9; color: white; }"
                              u"QPushButton:disabled { color: #484f58; }"_s);
        return button;
    }
}

// The state is held by reference and used by sync() and the click handlers, so it must outlive the
// card.
RingCard::RingCard(CorvaneMainShellState &state, QWidget *parent)
    : QFrame(parent)
    , m_state(state)
{
    QFrame *card = this;
    card->setObjectName(u"ringCard"_s);
    // The #ringCard selector keeps the border and background on the card itself; a style without a
    // selector would also reach the child widgets.
    card->setStyleSheet(u"#ringCard { background: #0d1117; border: 1px solid #6e40c9; border-radius: 10px; }"_s);

    auto *layout = new QVBoxLayout(card);
    layout->addWidget(plainTextLine(QString::fromUtf16(RingText::cardTitle), u"color: #d2a8ff; font-weight: bold;"_s, card));
    m_status = plainTextLine({}, u"color: #e6edf3;"_s, card);
    m_status->setObjectName(u"ringStatus"_s);
    layout->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    auto *refresh = new QPushButton(QString::fromUtf16(RingText::refresh), card);
    refresh->setObjectName(u"refreshLedger"_s);
    connect(refresh, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { RingLedger::loadRing60Ledger(m_state); }); });
    m_verify = new QPushButton(card);
    m_verify->setObjectName(u"verifyRing"_s);
    connect(m_verify, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([&] { RingLedger::runLocal60Agent10RoundRing(m_state); }); });
    m_verifyBusy = new QProgressBar(card);
    // A range of 0 to 0 turns the bar into a busy indicator without a value.
    m_verifyBusy->setRange(0, 0);
    m_verifyBusy->setMaximumSize(60, 6);
    m_verifyBusy->setTextVisible(false);
    buttons->addWidget(refresh);
    buttons->addWidget(m_verify);
    buttons->addWidget(m_verifyBusy);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto *progressBox = new QFrame(card);
    progressBox->setStyleSheet(u"background: #161b22; border-radius: 8px;"_s);
    auto *progressLayout = new QGridLayout(progressBox);
    m_progressText = plainTextLine({}, u"color: #e6edf3;"_s, progressBox);
    m_progressPercent = plainTextLine({}, u"color: #e6edf3; font-weight: bold;"_s, progressBox);
    m_progressPercent->setAlignment(Qt::AlignRight);
    m_progress = new QProgressBar(progressBox);
    // sync() sets 100 of these 1000 steps for each finished round.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    progressLayout->addWidget(m_progressText, 0, 0);
    progressLayout->addWidget(m_progressPercent, 0, 1);
    progressLayout->addWidget(m_progress, 1, 0, 1, 2);
    layout->addWidget(progressBox);

    // Two rows of five: ten chips in one row are wider than a small screen.
    auto *roundRow = new QGridLayout;
    m_rounds = new QButtonGroup(this);
    for (int k = 1; k <= kRingRounds; ++k)
    {
        QPushButton *round = chip(RingLedger::roundChipLabel(k), card);
        // The button's id is the round number itself, counted from 1, so the click handler can
        // store it unchanged and sync() can compare it with the state.
        m_rounds->addButton(round, k);
        // Round 5 lands in row 0, column 4 and round 6 in row 1, column 0.
        roundRow->addWidget(round, (k - 1) / kRoundChipsPerRow, (k - 1) % kRoundChipsPerRow);
    }
    // The chips fill columns 0 to 4; the empty column after them takes the spare width, so the
    // chips stay together on the left.
    roundRow->setColumnStretch(kRoundChipsPerRow, 1);
    connect(m_rounds, &QButtonGroup::idClicked, this, [this](int k) {
        ErrorHooks::runGuarded([&] {
            m_state.ringSelectedRound = k;
            m_state.requestUpdate();
        });
    });
    layout->addLayout(roundRow);

    auto *podRow = new QGridLayout;
    m_pods = new QButtonGroup(this);
    for (int i = 0; i < int(kRingPods.size()); ++i)
    {
        QPushButton *pod = chip(QString::fromUtf16(kRingPods[i].label), card);
        // The id is the pod's key and not its place in kRingPods, since ringSelectedPod holds a
        // key.
        m_pods->addButton(pod, kRingPods[i].key);
        podRow->addWidget(pod, i / 3, i % 3);
    }
    connect(m_pods, &QButtonGroup::idClicked, this, [this](int key) {
        ErrorHooks::runGuarded([&] {
            m_state.ringSelectedPod = key;
            m_state.requestUpdate();
        });
    });
    layout->addLayout(podRow);

    // The notes have a container of their own so that rebuildNotes() can empty its whole layout
    // without touching the rest of the card.
    m_notes = new QWidget(card);
    m_notes->setObjectName(u"ringNotes"_s);
    new QVBoxLayout(m_notes);
    m_notes->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_notes);
    layout->addStretch(1);
}

void RingCard::sync()
{
    // Only rounds and shownRound are read from this result, so the pod passed is 0. rebuildNotes()
    // asks again with the selected pod when it needs the notes.
    const RingLedger::Card card =
        RingLedger::ringCard(m_state.ringLedger, m_state.ringRoundsDone, m_state.ringSelectedRound, 0);
    const int n = card.rounds;
    m_status->setText(RingLedger::statusText(m_state));
    const bool running = m_state.ringLocalRunning;
    // The button stays disabled during a local pass, so a second click can't start another one on
    // top of it.
    m_verify->setEnabled(!running);
    setButtonText(m_verify, QString::fromUtf16(running ? RingText::verifyRunning : RingText::verify));
    m_verifyBusy->setVisible(running);

    m_progressText->setText(u"Systolic Ring-AllReduce Circulation: Round %1 / 10  \u2022  %2 / 600 Analytical Hops"_s
                                .arg(n)
                                .arg(n * kRingHopsPerRound));
    // The fixed totals in the text above, the 10 percent a round here and the 100 steps a round
    // below all assume ten rounds: three finished rounds give 30 percent and 300 of 1000. They
    // must change together with kRingRounds.
    m_progressPercent->setText(formatFixed(n * 10.0, 0) + u"% COMPLETE"_s);
    m_progress->setValue(n * 100);
    m_progress->setStyleSheet(n < kRingRounds ? u"QProgressBar::chunk { background: #8957e5; }"_s
                                              : u"QProgressBar::chunk { background: #3fb950; }"_s);

    for (QAbstractButton *round : m_rounds->buttons())
    {
        const int k = m_rounds->id(round);
        // Only finished rounds can be picked: with n = 4, chips 1 to 4 are enabled and 5 to 10 are
        // not.
        round->setEnabled(k <= n);
        // An exclusive group ignores the unchecking of its checked button. When the selection goes
        // from 3 to 5, the false for chip 3 does nothing, and the true for chip 5 then unchecks 3.
        round->setChecked(k == m_state.ringSelectedRound);
    }
    for (QAbstractButton *pod : m_pods->buttons())
        pod->setChecked(m_pods->id(pod) == m_state.ringSelectedPod);
    rebuildNotes(card.shownRound);
}

// Compares the ledger by its generation number and not by its content, so a changed ledger is
// shown here only if ringLedgerGeneration changes with it.
void RingCard::rebuildNotes(int shownRound)
{
    const qint64 ledger = m_state.ringLedgerGeneration;
    if (ledger == m_notesLedger && shownRound == m_notesRound && m_state.ringSelectedPod == m_notesPod &&
        m_state.ringRoundsDone == m_notesRoundsDone)
        return;
    // Stored before the widgets are made, so the early return for an empty result also counts as
    // built and isn't repeated on each sync().
    m_notesLedger = ledger;
    m_notesRound = shownRound;
    m_notesPod = m_state.ringSelectedPod;
    m_notesRoundsDone = m_state.ringRoundsDone;

    QLayout *layout = m_notes->layout();
    // takeAt() hands over the layout item but leaves its widget a child of m_notes, so both have
    // to be deleted or the old notes would stay visible.
    while (QLayoutItem *item = layout->takeAt(0))
    {
        delete item->widget();
        delete item;
    }
    const RingLedger::Card card = RingLedger::ringCard(m_state.ringLedger, m_state.ringRoundsDone,
                                                       m_state.ringSelectedRound, m_state.ringSelectedPod);
    // Without notes a single line naming the ledger path takes their place.
    if (card.notes.isEmpty())
    {
        layout->addWidget(plainTextLine(QString::fromUtf16(RingText::generating).arg(RingLedger::shownLedgerPath(m_state)),
                                   u"background: #161b22; color: #8b949e; border-radius: 8px; padding: 10px;"_s,
                                   m_notes));
        return;
    }
    for (const RingLedger::Note &note : card.notes)
    {
        if (!note.isObject)
            continue;
        auto *view = new QFrame(m_notes);
        view->setObjectName(u"ringNote"_s);
        view->setStyleSheet(u"#ringNote { background: #161b22; border: 1px solid #30363d; border-radius: 8px; }"_s);
        auto *noteLayout = new QVBoxLayout(view);
        auto *head = new QHBoxLayout;
        head->addWidget(plainTextLine(note.noteId, u"background: #6e40c9; color: white; border-radius: 6px; "
                                              u"padding: 2px 6px;"_s, view));
        head->addWidget(plainTextLine(note.originAgent, u"color: #e6edf3; font-weight: bold;"_s, view), 1);
        auto *send = new QPushButton(QString::fromUtf16(RingText::sendToChat), view);
        // The handler keeps a copy of the note, because the loop's reference points into the local
        // card, which is gone by the time the button is clicked.
        connect(send, &QPushButton::clicked, this,
                [this, note] { ErrorHooks::runGuarded([&] { RingLedger::sendNoteToChat(m_state, note); }); });
        head->addWidget(send);
        noteLayout->addLayout(head);
        if (!note.codeAnchor.isEmpty())
            noteLayout->addWidget(plainTextLine(u"Code Anchor: "_s + note.codeAnchor, u"color: #79c0ff;"_s, view));
        noteLayout->addWidget(plainTextLine(u"Round 1 Seed: "_s + note.coreFinding, u"color: #c9d1d9;"_s, view));
        // The accretions share one label, a bulleted line for each, and an empty list adds no
        // empty box.
        if (!note.accretions.isEmpty())
        {
            QStringList lines;
            for (const QString &line : note.accretions)
                lines << u"\u2022 "_s + line;
            noteLayout->addWidget(plainTextLine(lines.join(QLatin1Char('\n')),
                                           u"background: #0d1117; color: #8b949e; padding: 6px;"_s, view));
        }
        if (!note.compoundImpact.isEmpty())
            noteLayout->addWidget(plainTextLine(note.compoundImpact,
                                           u"background: #2d1f00; color: #f0b429; border-radius: 6px; padding: 6px;"_s,
                                           view));
        layout->addWidget(view);
    }
}
