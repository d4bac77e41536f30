// A user bringing their own model file, for the end-to-end import test:
// preloaded into corvane_os (LD_PRELOAD), it starts the local import (as the
// staging deck's import button does), types the path of a GGUF file into the
// host's file dialog and presses Enter, waits until the shell has loaded it,
// sends a prompt and waits for the answer, then opens the model hub, presses
// the imported entry's delete button, cancels the question that comes up,
// presses it again, confirms, and waits for the unload. It does
// so for each path of $CORVANE_E2E_PICKS (one a line), the prompt only for the
// first. Pictures go to $CORVANE_E2E_SHOTS; what it saw to $CORVANE_E2E_OUT
// as JSON.
#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "driverkit.h"

using namespace Qt::Literals::StringLiterals;
using DriverKit::visible;
using DriverKit::visibleNamed;

namespace
{
    constexpr int kTickMs = 250;
    // Counted from the driver's construction and never restarted, so it bounds the whole run over
    // all the picks together, not one pick.
    constexpr qint64 kTimeoutMs = 300000;
    // After the unload the deletion's rescan has run well before this.
    constexpr qint64 kSettleMs = 1500;
    // How long the dialog's name field must have been visible before typing, about four ticks of
    // 250 ms. WaitLoaded allows three times as long before it goes back to type again.
    constexpr qint64 kPickerSettleMs = 1000;
    const QString kLoadedPrefix = u"CH0-7 Cognitive Engine: "_s;
    const QString kByomRowPrefix = u"hubRow-byom_"_s;

    // An elided label keeps its whole text in its tooltip.
    QString wholeText(const QLabel *label)
    {
        return !label ? QString() : label->toolTip().isEmpty() ? label->text() : label->toolTip();
    }

    QString loadedModelLine()
    {
        return wholeText(visibleNamed<QLabel>(u"loadedModelLine"_s));
    }

    QStringList rowTexts(const QWidget *row)
    {
        QStringList texts;
        for (const QLabel *label : row->findChildren<QLabel *>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        return texts;
    }

    // findChildren searches the whole subtree, which can include a message box parented to the
    // row; its buttons are recognised by their window and left out.
    QStringList rowButtons(const QWidget *row)
    {
        QStringList texts;
        for (const QPushButton *button : row->findChildren<QPushButton *>())
            if (button->isVisible() && !button->text().isEmpty() && !button->window()->inherits("QMessageBox"))
                texts << button->text();
        return texts;
    }

    // The assistant bubble whose text is the engine's exact result.
    QWidget *markdownBubble()
    {
        // After the second prompt two assistant bubbles can be visible, and allWidgets promises no
        // order, so a search by name alone could return the first answer. The text decides which
        // one is meant.
        return visible<QWidget>([](QWidget *w) {
            return w->objectName() == u"chatBubble-assistant"_s
                && DriverKit::bubbleText(w).value_or(QString()).contains(u"Exact result: **"_s);
        });
    }

    QMessageBox *deleteQuestion()
    {
        return visible<QMessageBox>([](QMessageBox *box) { return box->objectName() == u"deleteConfirmation"_s; });
    }

    // The hub row of the entry imported from this file: titled with its name.
    QWidget *byomRow(const QString &fileName)
    {
        // Cuts the last five characters without looking at them, so a pick must end in a suffix of
        // that length: tiny.gguf becomes tiny.
        const QString title = QString(fileName).chopped(int(qstrlen(".gguf")));
        return visible<QWidget>([&](QWidget *w) {
            return w->objectName().startsWith(kByomRowPrefix)
                && std::ranges::any_of(rowTexts(w), [&](const QString &t) { return t.startsWith(title); });
        });
    }

    // A state machine that a timer drives. A step that finds its widget acts and sets m_step; one
    // that does not breaks and is tried again on the next tick, so waiting does not block the
    // host's event loop. A pick passes WaitDeletable and Settle twice, first to cancel and then to
    // confirm, and the keys already in m_current tell which pass it is.
    class ImportDriver final : public QObject
    {
    public:
        // Empty lines in the list are dropped, so a trailing newline adds no pick. Ticks need a
        // running event loop, so the shell need not exist yet here.
        explicit ImportDriver(QObject *parent)
            : QObject(parent)
            , m_picks(qEnvironmentVariable("CORVANE_E2E_PICKS").split(u'\n', Qt::SkipEmptyParts))
            , m_prompt(qEnvironmentVariable("CORVANE_E2E_PROMPT"))
            , m_markdownPrompt(qEnvironmentVariable("CORVANE_E2E_MARKDOWN_PROMPT"))
            , m_outPath(qEnvironmentVariable("CORVANE_E2E_OUT"))
            , m_shots(qEnvironmentVariable("CORVANE_E2E_SHOTS"))
        {
            m_clock.start();
            connect(&m_timer, &QTimer::timeout, this, &ImportDriver::tick);
            m_timer.start(kTickMs);
        }

    private:
        // The timeout message prints these as numbers from zero: step 2 of pick 1 means the first
        // file was still in WaitLoaded. Inserting a step shifts the numbers after it.
        enum class Step
        {
            StartImport,
            WaitPicker,
            WaitLoaded,
            TypePrompt,
            WaitDone,
            OpenHub,
            WaitDeletable,
            CancelQuestion,
            ConfirmQuestion,
            WaitUnloaded,
            Settle,
        };

        QString pick() const { return m_picks.value(m_index); }
        QString pickName() const { return QFileInfo(pick()).fileName(); }

        void tick()
        {
            if (m_clock.elapsed() > kTimeoutMs)
                return finish(u"timed out at step %1 of pick %2"_s.arg(int(m_step)).arg(m_index + 1));
            switch (m_step)
            {
            case Step::StartImport:
            {
                QObject *state = shellState();
                if (!state || !DriverKit::tabButton(0))
                    break;
                if (!QMetaObject::invokeMethod(state, "importByomLocalGguf"))
                    return finish(u"the import could not be started"_s);
                m_step = Step::WaitPicker;
                break;
            }
            case Step::WaitPicker:
            {
                auto *dialog = visible<QFileDialog>([](QFileDialog *) { return true; });
                // This is the name of the line edit in Qt's own file dialog; a native dialog has
                // none, and the step would wait until the timeout.
                auto *name = dialog ? dialog->findChild<QLineEdit *>(u"fileNameEdit"_s) : nullptr;
                if (!name || !name->isVisible())
                {
                    m_pickerSeenAt = -1;
                    break;
                }
                // A user looks at the dialog before typing: it fills its
                // name field while it settles.
                if (m_pickerSeenAt < 0)
                    m_pickerSeenAt = m_clock.elapsed();
                if (m_clock.elapsed() - m_pickerSeenAt < kPickerSettleMs)
                    break;
                m_current.insert(u"dialogTitle"_s, dialog->windowTitle());
                // A user types the whole path into the dialog's name field.
                name->setFocus();
                name->clear();
                DriverKit::typeText(name, pick());
                m_current.insert(u"typed"_s, name->text());
                // If the field holds anything else, such as a completion added while typing, Enter
                // could pick the wrong file. The step stays, and because the settle time is
                // already over the path is typed afresh on the next tick.
                if (name->text() != pick())
                    break;
                QTest::keyClick(name, Qt::Key_Return);
                // WaitLoaded uses the same field to time a dialog that stays open, so it must
                // start unset.
                m_pickerSeenAt = -1;
                m_step = Step::WaitLoaded;
                break;
            }
            case Step::WaitLoaded:
                // Enter did not take: the dialog is still there.
                if (visible<QFileDialog>([](QFileDialog *) { return true; }))
                {
                    if (m_pickerSeenAt < 0)
                        m_pickerSeenAt = m_clock.elapsed();
                    // After more than 3000 ms the path is given another try: WaitPicker lets the
                    // dialog settle anew and types it again.
                    if (m_clock.elapsed() - m_pickerSeenAt > 3 * kPickerSettleMs)
                    {
                        m_pickerSeenAt = -1;
                        m_step = Step::WaitPicker;
                    }
                    break;
                }
                // The file name is part of the test so that another model's line does not count.
                // While the line does not match, any text in the visible status banner ends the
                // run as a failed load.
                if (loadedModelLine().startsWith(kLoadedPrefix + pickName()))
                {
                    m_current.insert(u"loadedModel"_s, loadedModelLine());
                    // The import shows the chat tab.
                    m_current.insert(u"chatShown"_s, visibleNamed<QPlainTextEdit>(u"chatInput"_s) != nullptr);
                    m_step = m_index == 0 && !m_prompt.isEmpty() ? Step::TypePrompt : Step::OpenHub;
                }
                else if (!DriverKit::labelText(u"statusBanner"_s).isEmpty())
                    return finish(u"the model did not load: "_s + DriverKit::labelText(u"statusBanner"_s));
                break;
            case Step::TypePrompt:
            {
                auto *input = visibleNamed<QPlainTextEdit>(u"chatInput"_s);
                if (!input || !input->isEnabled())
                    break;
                QTest::mouseClick(input->viewport(), Qt::LeftButton);
                QTest::keyClicks(input, m_current.contains(u"answer"_s) ? m_markdownPrompt : m_prompt);
                QTest::keyClick(input, Qt::Key_Return);
                m_step = Step::WaitDone;
                break;
            }
            case Step::WaitDone:
            {
                auto *button = visibleNamed<QPushButton>(u"chatSendButton"_s);
                const auto *bubble = visibleNamed<QWidget>(u"chatBubble-assistant"_s);
                const std::optional<QString> text = DriverKit::bubbleText(bubble);
                const auto *figures = bubble ? bubble->findChild<QLabel *>(u"bubbleTelemetry"_s) : nullptr;
                // The answer counts as complete only when the button reads SEND and the bubble has
                // both text and visible figures; text alone could still be growing.
                if (!button || button->text() != u"SEND"_s || !text || !figures || !figures->isVisible())
                    break;
                if (m_current.contains(u"answer"_s))
                {
                    // The Markdown answer: shown rendered, kept as written.
                    const QWidget *shown = markdownBubble();
                    // The first answer's bubble can still satisfy the test above after the second
                    // prompt, so the step also waits for the bubble with the expected text.
                    if (!shown)
                        break;
                    m_current.insert(u"markdownSource"_s, DriverKit::bubbleText(shown).value_or(QString()));
                    // Rendering drops the markup: a source with **42** is shown as 42, so the two
                    // entries differ when the answer was rendered.
                    m_current.insert(u"markdownShown"_s,
                                     shown->findChild<QTextEdit *>(u"bubbleText"_s)->toPlainText());
                    shoot(u"import-markdown-answer"_s);
                    m_step = Step::OpenHub;
                    break;
                }
                // This key is also the memory of the first round: with it set, TypePrompt and
                // WaitDone take their Markdown branches.
                m_current.insert(u"answer"_s, *text);
                shoot(u"import-answered"_s);
                m_step = m_markdownPrompt.isEmpty() ? Step::OpenHub : Step::TypePrompt;
                break;
            }
            case Step::OpenHub:
                // The step ends only when the list is seen, not when the button is clicked, so a
                // click that has had no effect by the next tick is repeated.
                if (!visibleNamed<QWidget>(u"hubList"_s))
                {
                    if (auto *hub = visibleNamed<QPushButton>(u"hubButton"_s))
                        QTest::mouseClick(hub, Qt::LeftButton);
                    break;
                }
                m_step = Step::WaitDeletable;
                break;
            case Step::WaitDeletable:
            {
                QWidget *row = byomRow(pickName());
                auto *remove = row ? row->findChild<QPushButton *>(u"deleteButton"_s) : nullptr;
                if (!remove || !remove->isVisible() || !remove->isEnabled())
                    break;
                m_current.insert(u"row"_s, row->objectName());
                m_current.insert(u"rowTexts"_s, QJsonArray::fromStringList(rowTexts(row)));
                m_current.insert(u"rowButtons"_s, QJsonArray::fromStringList(rowButtons(row)));
                shoot(u"import-hub-%1"_s.arg(m_index + 1));
                QTest::mouseClick(remove, Qt::LeftButton);
                m_step = m_current.contains(u"cancelled"_s) ? Step::ConfirmQuestion : Step::CancelQuestion;
                break;
            }
            case Step::CancelQuestion:
            {
                // The first press only asks; a cancel keeps everything.
                QMessageBox *box = deleteQuestion();
                if (!box)
                    break;
                m_current.insert(u"question"_s, box->text());
                shoot(u"import-question-%1"_s.arg(m_index + 1));
                // The question is a window of its own.
                const QString dialogShot = u"import-question-dialog-%1"_s.arg(m_index + 1);
                // shoot takes only the largest window, which need not be this one, so the box is
                // grabbed on its own, and the report keeps whether the saving worked.
                m_current.insert(dialogShot, box->grab().save(m_shots + u"/"_s + dialogShot + u".png"_s));
                QTest::mouseClick(box->findChild<QPushButton *>(u"cancelDelete"_s), Qt::LeftButton);
                m_current.insert(u"cancelled"_s, true);
                m_settleFrom = m_clock.elapsed();
                m_step = Step::Settle;
                break;
            }
            case Step::ConfirmQuestion:
            {
                QMessageBox *box = deleteQuestion();
                if (!box)
                    break;
                QTest::mouseClick(box->findChild<QPushButton *>(u"confirmDelete"_s), Qt::LeftButton);
                m_step = Step::WaitUnloaded;
                break;
            }
            case Step::WaitUnloaded:
                // The bare prefix is tested, without the file name, so the wait goes on while any
                // model is shown as loaded. A line that is not visible reads as empty and counts
                // as unloaded too.
                if (loadedModelLine().startsWith(kLoadedPrefix))
                    break;
                m_settleFrom = m_clock.elapsed();
                m_step = Step::Settle;
                break;
            case Step::Settle:
            {
                // Both the cancel and the unload set m_settleFrom on the way here. The results are
                // read only after 1500 ms, so that late changes to the list are seen.
                if (m_clock.elapsed() - m_settleFrom < kSettleMs)
                    break;
                // contains looks at the key, not the value, so even an empty line marks the first
                // pass as done.
                if (!m_current.contains(u"loadedAfterCancel"_s))
                {
                    // Cancelled: still loaded and listed; now delete it for real.
                    m_current.insert(u"loadedAfterCancel"_s, loadedModelLine());
                    m_step = Step::WaitDeletable;
                    break;
                }
                m_current.insert(u"loadedAfterDelete"_s, loadedModelLine());
                const QWidget *row = byomRow(pickName());
                m_current.insert(u"rowAfterDelete"_s, row ? row->objectName() : QString());
                shoot(u"import-deleted-%1"_s.arg(m_index + 1));
                m_report.append(m_current);
                // Clearing also forgets the answer, cancelled and loadedAfterCancel marks, so the
                // next pick starts afresh, and it keeps finish from appending this pick a second
                // time.
                m_current = {};
                if (++m_index < m_picks.size())
                    m_step = Step::StartImport;
                else
                    finish(QString());
                break;
            }
            }
        }

        QObject *shellState() { return DriverKit::shellState(); }

        void shoot(const QString &name)
        {
            m_current.insert(name, DriverKit::saveWindowPicture(m_shots + u"/"_s + name + u".png"_s));
        }

        void finish(const QString &error)
        {
            m_timer.stop();
            // After a failure the unfinished pick is still here and goes into the report with what
            // it had seen so far.
            if (!m_current.isEmpty())
                m_report.append(m_current);
            DriverKit::writeReport(m_outPath, QJsonObject{{u"picks"_s, m_report}}, m_clock.elapsed(), error);
        }

        QStringList m_picks;
        QString m_prompt;
        // Asked after the first answer: one the engine answers in Markdown.
        QString m_markdownPrompt;
        bool m_markdownAsked = false;
        QString m_outPath;
        QString m_shots;
        QTimer m_timer;
        QElapsedTimer m_clock;
        Step m_step = Step::StartImport;
        qsizetype m_index = 0;
        qint64 m_settleFrom = 0;
        // Clock time when the dialog was first seen in the current wait, or -1 while none is
        // timed.
        qint64 m_pickerSeenAt = -1;
        QJsonObject m_current;
        QJsonArray m_report;
    };

    void startImportDriver()
    {
        // Child processes can inherit the preload; one without a widget application or an output
        // path gets no driver. The application owns the driver and deletes it.
        if (!qEnvironmentVariableIsEmpty("CORVANE_E2E_OUT") && qobject_cast<QApplication *>(QCoreApplication::instance()))
            new ImportDriver(QCoreApplication::instance());
    }
}

// Registered when the library is loaded and called by Qt as the application object is constructed,
// so the host needs no change.
Q_COREAPP_STARTUP_FUNCTION(startImportDriver)
