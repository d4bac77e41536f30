// A user of the staging deck, for the end-to-end deck test: preloaded into
// corvane_os (LD_PRELOAD), it waits for the host's figures on the rig card,
// switches the logon shell on and off through its tile (noting the tile's
// label right after each tap and whether the autostart entry
// $CORVANE_E2E_AUTOSTART exists once the label has changed), opens the models
// vault folder and waits for the folder handler's record $CORVANE_E2E_OPENED,
// then picks two legs in the capacity gate and engages them. It saves
// pictures into $CORVANE_E2E_SHOTS and writes what it saw to $CORVANE_E2E_OUT
// as JSON. Widgets are found by object name.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "driverkit.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // The steps run on the application's own thread, so between two ticks its event loop is free
    // to repaint and to deliver the host's answers.
    constexpr int kTickMs = 250;
    // Counted from the driver's construction and covering the whole run, not one step.
    constexpr qint64 kTimeoutMs = 150000;
    // Running past this is no failure: the figures step then records whatever is on screen and
    // goes on.
    constexpr qint64 kFiguresWaitMs = 20000;

    // Searches every window of the process and returns null when nothing visible matches. The
    // steps look widgets up afresh on each tick instead of keeping pointers, so a rebuilt deck
    // does no harm.
    template <typename W>
    W *visibleNamed(const QString &name)
    {
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *typed = qobject_cast<W *>(widget); typed && typed->isVisible() && typed->objectName() == name)
                return typed;
        return nullptr;
    }

    // The legs' chips of the gate's cards, in the order shown.
    QList<QPushButton *> legChips()
    {
        QList<QPushButton *> chips;
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->isVisible() && widget->objectName().startsWith(u"gateCard-"_s))
                if (auto *chip = widget->findChild<QPushButton *>(u"legChip"_s))
                    chips.append(chip);
        // allWidgets() promises no order, so the chips are sorted by height on screen. Global
        // coordinates are needed because each chip's own position is relative to its parent.
        std::sort(chips.begin(), chips.end(), [](QPushButton *a, QPushButton *b) {
            return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
        });
        return chips;
    }

    // One pair per visible gauge: the texts of its first two labels. Hidden gauges and those with
    // fewer than two labels are left out, so a position in the result counts the gauges listed,
    // not the number in the object name.
    QJsonArray gauges()
    {
        QJsonArray shown;
        for (int i = 0; i < 6; ++i)
            if (QWidget *gauge = visibleNamed<QWidget>(u"rigGauge-%1"_s.arg(i)))
            {
                const QList<QLabel *> labels = gauge->findChildren<QLabel *>();
                if (labels.size() >= 2)
                    shown.append(QJsonArray{labels[0]->text(), labels[1]->text()});
            }
        return shown;
    }

    class DeckDriver final : public QObject
    {
    public:
        // The application is the parent and so owns the driver. The timer first fires when the
        // event loop runs, by which time the constructor is long done.
        explicit DeckDriver(QObject *parent)
            : QObject(parent)
            , m_outPath(qEnvironmentVariable("CORVANE_E2E_OUT"))
            , m_shots(qEnvironmentVariable("CORVANE_E2E_SHOTS"))
            , m_autostart(qEnvironmentVariable("CORVANE_E2E_AUTOSTART"))
            , m_opened(qEnvironmentVariable("CORVANE_E2E_OPENED"))
        {
            m_clock.start();
            connect(&m_timer, &QTimer::timeout, this, &DeckDriver::tick);
            m_timer.start(kTickMs);
        }

    private:
        // Listed in the order they run. A timeout reports the bare number, counted from zero, so
        // WaitVault reads as step 6; inserting a step renumbers those after it.
        enum class Step
        {
            WaitFigures,
            SetBootShell,
            WaitBootShellSet,
            RestoreBootShell,
            WaitBootShellRestored,
            OpenVault,
            WaitVault,
            Purge,
            WaitPurge,
            PickLegs,
            Engage,
            Done,
        };

        // The name serves twice, as the picture's file name and as the report key for what saving
        // it returned.
        void shoot(const QString &name)
        {
            m_report.insert(name, DriverKit::saveWindowPicture(m_shots + u"/"_s + name + u".png"_s));
        }

        // Taps the logon-shell tile, noting its label before and right after.
        bool tapBootShell(const QString &key)
        {
            QToolButton *tile = visibleNamed<QToolButton>(u"tile-toggle_boot_shell"_s);
            if (!tile)
                return false;
            // Kept for bootShellAnswered(), which takes any other text as the answer to this tap.
            m_tileBefore = tile->text();
            // The click is delivered before this call returns, so the text read below is what the
            // tile shows before the event loop has run again. With the key "set" the two texts
            // become setLabelBefore and setLabelRightAfterTap.
            QTest::mouseClick(tile, Qt::LeftButton);
            m_report.insert(key + u"LabelBefore"_s, m_tileBefore);
            m_report.insert(key + u"LabelRightAfterTap"_s, tile->text());
            return true;
        }

        // Once the label has changed: what it reads and whether the entry is there.
        bool bootShellAnswered(const QString &key)
        {
            QToolButton *tile = visibleNamed<QToolButton>(u"tile-toggle_boot_shell"_s);
            // A tile that is not visible counts as no answer yet, and the next tick asks again.
            if (!tile || tile->text() == m_tileBefore)
                return false;
            m_report.insert(key + u"Label"_s, tile->text());
            m_report.insert(key + u"AutostartExists"_s, QFile::exists(m_autostart));
            if (const QLabel *status = visibleNamed<QLabel>(u"stagingStatus"_s))
                m_report.insert(key + u"Status"_s, status->text());
            return true;
        }

        // Handles one step per tick. A case that breaks without changing m_step is simply tried
        // again on the next tick.
        void tick()
        {
            // Checked ahead of every step, since some of them, such as OpenVault and Purge, wait
            // for their widget with no limit of their own.
            if (m_clock.elapsed() > kTimeoutMs)
                return finish(u"timed out at step %1"_s.arg(int(m_step)));
            switch (m_step)
            {
            case Step::WaitFigures:
            {
                // The host's figures replace the defaults once the first refresh is in.
                const QJsonArray shown = gauges();
                const bool fromHost = shown.size() >= 2 && shown[1].toArray()[0].toString() != u"8.0 / 16.0 GB"_s;
                // Both conditions are needed before the time is up: at 5 s with host figures but
                // two chips it keeps waiting, at 20 s it goes on with those two.
                if (!(fromHost && legChips().size() >= 3) && m_clock.elapsed() < kFiguresWaitMs)
                    break;
                m_report.insert(u"gauges"_s, shown);
                m_report.insert(u"legCards"_s, int(legChips().size()));
                shoot(u"deck-before"_s);
                m_report.insert(u"autostartBefore"_s, QFile::exists(m_autostart));
                m_step = Step::SetBootShell;
                break;
            }
            case Step::SetBootShell:
                if (!tapBootShell(u"set"_s))
                    return finish(u"no logon-shell tile"_s);
                m_step = Step::WaitBootShellSet;
                break;
            case Step::WaitBootShellSet:
                if (bootShellAnswered(u"set"_s))
                    m_step = Step::RestoreBootShell;
                break;
            // A second tap on the same tile switches the logon shell back. It comes only after the
            // first was answered, so the label it notes is the settled one.
            case Step::RestoreBootShell:
                if (!tapBootShell(u"restore"_s))
                    return finish(u"no logon-shell tile"_s);
                m_step = Step::WaitBootShellRestored;
                break;
            case Step::WaitBootShellRestored:
                if (bootShellAnswered(u"restore"_s))
                    m_step = Step::OpenVault;
                break;
            case Step::OpenVault:
                if (QToolButton *tile = visibleNamed<QToolButton>(u"tile-models_folder"_s))
                {
                    QTest::mouseClick(tile, Qt::LeftButton);
                    // The limits in WaitVault run from this tap, not from the start of the run.
                    m_vaultAt = m_clock.elapsed();
                    m_step = Step::WaitVault;
                }
                break;
            case Step::WaitVault:
            {
                QFile opened(m_opened);
                if (!opened.exists())
                {
                    if (m_clock.elapsed() - m_vaultAt > 30000)
                        return finish(u"the folder handler was not reached"_s);
                    break;
                }
                // The host answers once its opener has ended, after the handler.
                const QLabel *status = visibleNamed<QLabel>(u"stagingStatus"_s);
                // The status left by the restore step is the baseline: a different text means the
                // host has answered. The 30 s still count from the tap, so a record that appears
                // after 12 s leaves 18 s for the status; after that the old text is reported.
                if (status && status->text() == m_report.value(u"restoreStatus"_s).toString()
                    && m_clock.elapsed() - m_vaultAt < 30000)
                    break;
                if (opened.open(QIODevice::ReadOnly))
                    m_report.insert(u"openedFolder"_s, QString::fromUtf8(opened.readAll()));
                if (status)
                    m_report.insert(u"vaultStatus"_s, status->text());
                shoot(u"deck-after-vault"_s);
                m_step = Step::Purge;
                break;
            }
            case Step::Purge:
                // The memory reclaim's result is long: at 1024 px it wraps.
                if (auto *purge = visibleNamed<QPushButton>(u"purgeButton"_s))
                {
                    m_purgeWindow = purge->window();
                    m_sizeBeforePurge = m_purgeWindow->size();
                    // Resized before the click, so the result is laid out at the narrow width from
                    // the start.
                    m_purgeWindow->resize(1024, 700);
                    QTest::mouseClick(purge, Qt::LeftButton);
                    // The same field now times the purge, as the vault step is finished with it.
                    m_vaultAt = m_clock.elapsed();
                    m_step = Step::WaitPurge;
                }
                break;
            case Step::WaitPurge:
            {
                const QLabel *status = visibleNamed<QLabel>(u"stagingStatus"_s);
                // Same pattern as for the vault, with vaultStatus as the baseline and 60 s as the
                // limit.
                if (status && status->text() == m_report.value(u"vaultStatus"_s).toString()
                    && m_clock.elapsed() - m_vaultAt < 60000)
                    break;
                if (status)
                {
                    m_report.insert(u"purgeStatus"_s, status->text());
                    // As tall as its wrapped text: nothing cut at the top or bottom.
                    m_report.insert(u"purgeStatusFits"_s, status->height() >= status->heightForWidth(status->width()));
                }
                // Taken before the old size is put back, so the picture shows the wrapped text.
                shoot(u"deck-after-purge"_s);
                if (m_purgeWindow)
                    m_purgeWindow->resize(m_sizeBeforePurge);
                m_step = Step::PickLegs;
                break;
            }
            case Step::PickLegs:
            {
                const QList<QPushButton *> chips = legChips();
                if (chips.size() < 2)
                    return finish(u"fewer than two downloaded models in the gate"_s);
                // The first models scan may have seeded a selection: start from none.
                int seeded = 0;
                // A click toggles a chip. Were the first chip already checked, the click on
                // chips[0] below would drop it and leave one leg; cleared first, it ends up picked
                // along with chips[1].
                for (QPushButton *chip : chips)
                    if (chip->isChecked())
                    {
                        ++seeded;
                        QTest::mouseClick(chip, Qt::LeftButton);
                    }
                m_report.insert(u"seededLegs"_s, seeded);
                QTest::mouseClick(chips[0], Qt::LeftButton);
                QTest::mouseClick(chips[1], Qt::LeftButton);
                if (const QLabel *line = visibleNamed<QLabel>(u"capacityLine"_s))
                    m_report.insert(u"capacityLine"_s, line->text());
                if (QPushButton *engage = visibleNamed<QPushButton>(u"engageButton"_s))
                    m_report.insert(u"engageLabel"_s, engage->text());
                shoot(u"deck-two-legs"_s);
                // Engaging waits for the next tick, which gives the gate a turn of the event loop
                // after the picks.
                m_step = Step::Engage;
                break;
            }
            case Step::Engage:
                if (QPushButton *engage = visibleNamed<QPushButton>(u"engageButton"_s))
                    QTest::mouseClick(engage, Qt::LeftButton);
                m_step = Step::Done;
                break;
            case Step::Done:
                // Engaging opens the chat: the deck is no longer on screen.
                m_report.insert(u"deckShownAfterEngage"_s, visibleNamed<QLabel>(u"stagingStatus"_s) != nullptr);
                shoot(u"chat-after-engage"_s);
                finish(QString());
                break;
            }
        }

        // Ends the run for good, on success with an empty error. After a failure the report still
        // holds everything noted up to then.
        void finish(const QString &error)
        {
            m_timer.stop();
            DriverKit::writeReport(m_outPath, m_report, m_clock.elapsed(), error);
        }

        QString m_outPath;
        QString m_shots;
        // A QPointer turns null if the window is destroyed while the purge is awaited, which the
        // resize back checks for.
        QPointer<QWidget> m_purgeWindow;
        QSize m_sizeBeforePurge;
        QString m_autostart;
        QString m_opened;
        QTimer m_timer;
        QElapsedTimer m_clock;
        Step m_step = Step::WaitFigures;
        QString m_tileBefore;
        qint64 m_vaultAt = 0;
        // Not only output: tick() reads restoreStatus and vaultStatus back from it, so renaming
        // those keys changes what the waits compare with.
        QJsonObject m_report;
    };

    void startDeckDriver()
    {
        // A preloaded library also gets into processes that inherit the environment; those without
        // an output path or a widgets application get no driver.
        if (!qEnvironmentVariableIsEmpty("CORVANE_E2E_OUT") && qobject_cast<QApplication *>(QCoreApplication::instance()))
            new DeckDriver(QCoreApplication::instance());
    }
}

// Qt calls the function while the application object is being set up, which is how the driver
// starts without any call from the program itself.
Q_COREAPP_STARTUP_FUNCTION(startDeckDriver)
