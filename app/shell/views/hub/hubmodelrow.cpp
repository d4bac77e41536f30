/*
 * Builds one hub list row and keeps it in step with the shell state. The constructor creates the
 * widgets for all of the row's situations once; sync() then shows the group that hubRowOffer()
 * picks and refreshes its texts and enabled flags. Button presses go the other way: they call into
 * the state inside ErrorHooks::runGuarded, and the row changes only when sync() next reads the
 * result. File paths are asked of the state each time, not stored in the row.
 */
#include "shell/views/hub/hubmodelrow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/errorhooks.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/buttontext.h"
#include "shell/models/modelfiletable.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/views/hub/hubcardtexts.h"
#include "shell/views/hub/hubrowoffer.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // sync() runs on progress updates, so labels whose text has not changed are left alone.
    void setTextIfChanged(QLabel *label, const QString &text)
    {
        if (label->text() != text)
            label->setText(text);
    }
}

HubModelRow::HubModelRow(CorvaneMainShellState &state, HubModelSpec spec, QWidget *parent)
    : QFrame(parent)
    , m_state(state)
    , m_spec(std::move(spec))
{
    // sync() uses this name as its style sheet selector, which confines the border to the row and
    // keeps it off the labels and buttons inside.
    setObjectName(u"hubRow-"_s + m_spec.modelId);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);

    auto *head = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(u"rowTitle"_s);
    // Catalogue text is shown literally, even if it contains something that looks like markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(u"font-weight: bold;"_s);
    m_badge = new QLabel(this);
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setStyleSheet(u"background: #1f3a63; color: #9ecbff; border-radius: 4px; padding: 1px 4px;"_s);
    head->addWidget(m_title);
    head->addWidget(m_badge);
    head->addStretch(1);

    m_controls = new QWidget(this);
    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    m_delete = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QString(), m_controls);
    m_delete->setObjectName(u"deleteButton"_s);
    m_delete->setToolTip(u"Delete GGUF from UFS"_s);
    m_proxy = new QPushButton(m_controls);
    m_proxy->setObjectName(u"proxyButton"_s);
    m_load = new QPushButton(m_controls);
    m_load->setObjectName(u"loadButton"_s);
    controls->addWidget(m_delete);
    controls->addWidget(m_proxy);
    controls->addWidget(m_load);
    head->addWidget(m_controls);

    m_download = new QPushButton(this);
    m_download->setObjectName(u"downloadButton"_s);
    head->addWidget(m_download);
    m_import = new QPushButton(QString::fromUtf16(DeckText::importLocal), this);
    m_import->setObjectName(u"importButton"_s);
    head->addWidget(m_import);
    m_notOnDisk = new QLabel(QString::fromUtf16(ModelFileTable::kNotOnDiskLabel), this);
    m_notOnDisk->setObjectName(u"notOnDisk"_s);
    m_notOnDisk->setStyleSheet(u"color: #8b949e;"_s);
    head->addWidget(m_notOnDisk);
    layout->addLayout(head);

    m_description = new QLabel(this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    m_description->setStyleSheet(u"color: #8b949e;"_s);
    layout->addWidget(m_description);

    m_downloading = new QWidget(this);
    auto *progressLayout = new QHBoxLayout(m_downloading);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto *progressTexts = new QVBoxLayout;
    m_progress = new QProgressBar(m_downloading);
    m_progress->setObjectName(u"downloadProgress"_s);
    // A thousand steps let the bar move by tenths of a percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    m_downloadLine = new QLabel(m_downloading);
    m_downloadLine->setObjectName(u"downloadLine"_s);
    m_downloadLine->setTextFormat(Qt::PlainText);
    progressTexts->addWidget(m_progress);
    progressTexts->addWidget(m_downloadLine);
    m_pause = new QPushButton(u"PAUSE"_s, m_downloading);
    m_pause->setObjectName(u"pauseButton"_s);
    progressLayout->addLayout(progressTexts, 1);
    progressLayout->addWidget(m_pause);
    layout->addWidget(m_downloading);

    // Each button looks up the state when pressed, not when the row was built.
    connect(m_pause, &QPushButton::clicked, this, [this] {
        ErrorHooks::runGuarded([this] {
            // Only raises the flag and asks for an update; the download itself is not touched
            // here.
            m_state.downloadPaused = true;
            m_state.requestUpdate();
        });
    });
    connect(m_download, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([this] { m_state.downloadModel(m_spec); }); });
    connect(m_delete, &QPushButton::clicked, this, [this] { ErrorHooks::runGuarded([this] { askToDelete(); }); });
    connect(m_import, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([this] { m_state.importByomLocalGguf(); }); });
    connect(m_load, &QPushButton::clicked, this,
            [this] { ErrorHooks::runGuarded([this] { m_state.activateModelPath(entryPath()); }); });
    connect(m_proxy, &QPushButton::clicked, this, [this] {
        ErrorHooks::runGuarded([this] {
            // One button serves both directions, decided at the press. If a different file is the
            // mounted proxy, the press mounts this one instead of unmounting.
            if (m_state.loadedProxy && m_state.loadedProxy->filePath == entryPath())
                m_state.unmountProxy();
            else
                m_state.mountProxyPath(entryPath());
        });
    });
    sync();
}

// Takes new data for the same entry. The object name is not renewed, so the modelId must stay the
// one the row was built with, or the frame rule in sync() no longer matches. The labels follow at
// the next sync().
void HubModelRow::setSpec(const HubModelSpec &spec)
{
    m_spec = spec;
}

QString HubModelRow::entryPath() const
{
    return m_state.modelPathFor(m_spec);
}

void HubModelRow::askToDelete()
{
    const ModelRemovalQuestion question = m_state.deleteModelQuestion(m_spec);
    // Window-modal and open(), not exec(): the state's updates go on
    // meanwhile, and a row rebuilt under the dialog takes it along.
    auto *box = new QMessageBox(QMessageBox::Warning, question.title, question.text, QMessageBox::NoButton, this);
    box->setObjectName(u"deleteConfirmation"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    QPushButton *confirm = box->addButton(question.confirmLabel, QMessageBox::DestructiveRole);
    confirm->setObjectName(u"confirmDelete"_s);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(u"cancelDelete"_s);
    // A stray Enter keeps the file.
    box->setDefaultButton(cancel);
    // Escape or closing the dialog counts as Cancel as well.
    box->setEscapeButton(cancel);
    // The spec is copied as the dialog opens, so a setSpec() while it is open cannot change which
    // entry gets deleted.
    connect(confirm, &QPushButton::clicked, this,
            [this, spec = m_spec] { ErrorHooks::runGuarded([&] { m_state.deleteModel(spec); }); });
    box->open();
}

void HubModelRow::sync()
{
    const CorvaneMainShellState &state = m_state;
    const QString path = entryPath();
    const bool isMain = state.loadedModel && state.loadedModel->filePath == path;
    const bool isProxy = state.loadedProxy && state.loadedProxy->filePath == path;
    // The main model's colour wins if the same path is both main and proxy.
    const QString frame = isMain ? u"#3fb950"_s : isProxy ? u"#f0b429"_s : u"#30363d"_s;
    // The two-argument arg() substitutes in a single pass, so an identifier that itself contains
    // "%2" is not filled in again.
    const QString sheet = u"#hubRow-%1 { border: 1px solid %2; border-radius: 8px; }"_s.arg(m_spec.modelId, frame);
    // Setting a style sheet restyles the row and its children, hence the comparison first.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    setTextIfChanged(m_title, m_spec.title);
    setTextIfChanged(m_badge, m_spec.badge);
    // A file on disk that cannot load says so where the description stands.
    const auto unloadable = state.unloadableModels.constFind(m_spec.modelId);
    const bool loadable = unloadable == state.unloadableModels.cend();
    // The map's value for this identifier is inserted into the line as its argument.
    setTextIfChanged(m_description, loadable ? m_spec.description
                                             : QString::fromUtf16(DeckText::unloadableLine).arg(*unloadable));
    const QString descriptionStyle = loadable ? u"color: #8b949e;"_s : u"color: #f0b429;"_s;
    if (m_description->styleSheet() != descriptionStyle)
        m_description->setStyleSheet(descriptionStyle);

    const HubRowOffer offer = hubRowOffer(state, m_spec);
    // The offer is a single value, so at most one of the five groups below is visible.
    const bool downloading = offer == HubRowOffer::Downloading;
    const bool downloaded = offer == HubRowOffer::Controls;
    m_downloading->setVisible(downloading);
    m_controls->setVisible(downloaded);
    m_download->setVisible(offer == HubRowOffer::Download);
    m_import->setVisible(offer == HubRowOffer::ImportLocal);
    m_notOnDisk->setVisible(offer == HubRowOffer::NotOnDisk);

    if (downloading)
    {
        // Scales 0..1 to the bar's range: 0.4567 becomes 457.
        m_progress->setValue(qRound(HubCardTexts::downloadFraction(state) * 1000.0));
        setTextIfChanged(m_downloadLine, HubCardTexts::downloadLine(state, m_spec));
        m_pause->setEnabled(true);
    }
    else if (downloaded)
    {
        // Deleting is locked while any model loads or an answer is being generated, whether or not
        // this row's file is involved.
        m_delete->setEnabled(!state.modelLoading && !state.generating);
        m_proxy->setVisible(m_spec.proxyCapable);
        // A row that is already the proxy keeps "PROXY ON" while proxyLoading is set. That flag
        // belongs to the whole state, so other proxy-capable rows with their controls showing read
        // "MOUNTING..." together.
        setButtonText(m_proxy, isProxy               ? u"PROXY ON (CH2-5)"_s
                               : state.proxyLoading ? u"MOUNTING..."_s
                                                    : u"MOUNT PROXY"_s);
        m_proxy->setIcon(isProxy ? style()->standardIcon(QStyle::SP_MediaSeekForward) : QIcon());
        // The same flag governs unmounting: a mounted proxy cannot be released during generation.
        // The main model's file cannot be mounted as proxy.
        m_proxy->setEnabled(!state.proxyLoading && !state.generating && !isMain && loadable);
        // isMain implies that loadedModel is set, which makes the dereference valid.
        if (isMain)
            setButtonText(m_load, state.loadedModel->odirectEnabled ? u"ACTIVE (QD=8)"_s : u"ACTIVE (HOT RAM)"_s);
        else
            setButtonText(m_load, state.modelLoading ? u"MOUNTING..."_s : u"LOAD VOICE"_s);
        m_load->setIcon(style()->standardIcon(isMain ? QStyle::SP_DialogApplyButton : QStyle::SP_MediaPlay));
        // The active model's button stays disabled and serves as a status label.
        m_load->setEnabled(!state.modelLoading && !isMain && loadable);
    }
    else if (offer == HubRowOffer::Download)
    {
        setButtonText(m_download, u"DOWNLOAD ("_s + HubCardTexts::gib(m_spec.sizeBytes) + u" GiB)"_s);
        // One download at a time: while downloadingId is set, the other rows' DOWNLOAD buttons
        // stay visible but disabled. The import button and the not-on-disk note need no branch, as
        // their texts are fixed in the constructor.
        m_download->setEnabled(!state.downloadingId);
    }
}
