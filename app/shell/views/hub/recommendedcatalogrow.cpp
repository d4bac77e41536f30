/*
 * Shows one catalogue entry as a row built with every possible ending already in it, so that
 * updates only show, hide and recolour. The buttons do no more than call the shell state; their
 * effect comes back through the next sync(), which asks the state for the entry's verdict, ending
 * and download progress. The row keeps its own copy of the entry, which does not change after
 * construction.
 */
#include "shell/views/hub/recommendedcatalogrow.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/stagingdeck/deckfigures.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/buttontext.h"
#include "shell/views/hub/hubcardtexts.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Plain text format keeps markup in a title or note from being rendered.
    QLabel *plainLabel(QWidget *parent)
    {
        auto *label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        return label;
    }

    void setTextIfChanged(QLabel *label, const QString &text)
    {
        if (label->text() != text)
            label->setText(text);
    }
}

RecommendedCatalogRow::RecommendedCatalogRow(CorvaneMainShellState &state, HubModelSpec spec, QWidget *parent)
    : QFrame(parent)
    , m_state(state)
    , m_spec(std::move(spec))
    , m_title(plainLabel(this))
    , m_verdict(plainLabel(this))
    , m_downloaded(plainLabel(this))
    , m_get(new QPushButton(this))
    , m_import(new QPushButton(QString::fromUtf16(DeckText::importLocal), this))
    , m_note(plainLabel(this))
    , m_progress(new QProgressBar(this))
{
    // Read from m_spec, since the parameter was moved from in the initialiser list.
    setObjectName(u"catalogRow-"_s + m_spec.modelId);
    m_title->setObjectName(u"rowTitle"_s);
    m_title->setText(m_spec.title);
    m_title->setStyleSheet(u"color: #e6edf3; font-weight: bold;"_s);
    m_downloaded->setText(QString::fromUtf16(DeckText::downloaded));
    m_downloaded->setObjectName(u"downloadedMark"_s);
    m_downloaded->setStyleSheet(u"color: #3fb950; font-weight: bold;"_s);
    m_get->setObjectName(u"getButton"_s);
    setButtonText(m_get, DeckFigures::getLabel(m_spec));
    m_import->setObjectName(u"importButton"_s);
    m_note->setWordWrap(true);
    m_note->setStyleSheet(u"color: #8b949e;"_s);
    m_progress->setObjectName(u"downloadProgress"_s);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    auto *head = new QHBoxLayout;
    head->addWidget(m_title);
    head->addWidget(m_verdict);
    head->addStretch(1);
    head->addWidget(m_downloaded);
    head->addWidget(m_get);
    head->addWidget(m_import);
    layout->addLayout(head);
    layout->addWidget(m_note);
    layout->addWidget(m_progress);

    connect(m_get, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([this] { m_state.downloadModel(m_spec); }); });
    connect(m_import, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([this] { m_state.importByomLocalGguf(); }); });
}

void RecommendedCatalogRow::sync()
{
    const FitVerdict verdict = m_state.classifyModelForRig(m_spec);
    // The style sheets are rebuilt only on a change of colour. m_shownColour starts at 0, so a
    // first verdict whose colour is 0 would look unchanged; the still empty label catches that
    // case and must therefore be filled after this block.
    if (verdict.colour != m_shownColour || m_verdict->text().isEmpty())
    {
        m_shownColour = verdict.colour;
        const QColor colour = QColor::fromRgba(verdict.colour);
        QColor tint = colour;
        tint.setAlpha(40);
        // The class selector keeps the border on the row; declarations without one would reach the
        // labels inside as well.
        setStyleSheet(u".RecommendedCatalogRow { border: 1px solid %1; border-radius: 8px; }"_s.arg(colour.name()));
        m_verdict->setStyleSheet(u"background: %1; color: %2; border-radius: 4px; padding: 1px 6px;"_s.arg(
            tint.name(QColor::HexArgb), colour.name()));
    }
    setTextIfChanged(m_verdict, verdict.label);
    setTextIfChanged(m_note, verdict.note);

    // One value decides all three, so at most one of the mark and the two buttons is visible.
    const DeckFigures::CatalogueRowEnd end = DeckFigures::catalogueRowEnd(m_state, m_spec);
    m_downloaded->setVisible(end == DeckFigures::CatalogueRowEnd::Downloaded);
    m_get->setVisible(end == DeckFigures::CatalogueRowEnd::Get);
    // Any running download disables the button, not just one of this entry.
    m_get->setEnabled(!m_state.downloadingId);
    m_import->setVisible(end == DeckFigures::CatalogueRowEnd::ImportLocal);

    // An unset downloadingId equals no identifier, so the bar is hidden when nothing is
    // downloading.
    const bool downloading = m_state.downloadingId == m_spec.modelId;
    m_progress->setVisible(downloading);
    // The bar counts in whole thousandths: a fraction of 0.4567 becomes 456.7 and is rounded to
    // 457.
    if (downloading)
        m_progress->setValue(qRound(HubCardTexts::downloadFraction(m_state) * 1000.0));
}
