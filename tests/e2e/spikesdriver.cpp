// A user of the benchmark tabs, for the end-to-end spikes test: preloaded
// into corvane_os (LD_PRELOAD), it opens the spikes tab and runs the
// biomimetic cascade against the spike library beside the host, starts the
// rig scan (as the staging deck's scan button does) and waits for its status,
// then opens the ring tab, refreshes the ledger and picks a pod. It saves a
// picture of each tab into $CORVANE_E2E_SHOTS and writes what it saw to
// $CORVANE_E2E_OUT as JSON. Widgets are found by object name or text.
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "driverkit.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kTickMs = 250;
    // Bounds the whole run from construction, not each step.
    constexpr qint64 kTimeoutMs = 240000;

    using DriverKit::labelled;
    using DriverKit::labelText;
    using DriverKit::shellState;
    using DriverKit::tabButton;
    using DriverKit::visible;

    // Finds only a visible button, so one on a tab that is not shown gives null; RunCascade relies
    // on this to wait until its tab has appeared.
    QPushButton *named(const QString &name)
    {
        return DriverKit::visibleNamed<QPushButton>(name);
    }

    // Takes the first label of each visible card as its value and skips a card without labels.
    // allWidgets promises no order, so the values need not follow the layout on screen.
    QJsonArray cardValues()
    {
        QJsonArray values;
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->objectName() == u"metricCard"_s && widget->isVisible())
                if (const auto *first = widget->findChild<QLabel *>())
                    values.append(first->text());
        return values;
    }

    // Walks the steps in the order of the enum, at most one a tick; a step that is still waiting
    // breaks and is tried again. A shown cascade error, a failed start of the scan or the timeout
    // ends the run early through finish, which still writes what was gathered.
    class SpikesDriver final : public QObject
    {
    public:
        explicit SpikesDriver(QObject *parent)
            : QObject(parent)
            , m_outPath(qEnvironmentVariable("CORVANE_E2E_OUT"))
            , m_shots(qEnvironmentVariable("CORVANE_E2E_SHOTS"))
        {
            m_clock.start();
            connect(&m_timer, &QTimer::timeout, this, &SpikesDriver::tick);
            m_timer.start(kTickMs);
        }

    private:
        // The timeout message gives the step as a number from zero, so step 4 means WaitRigScan.
        enum class Step
        {
            OpenSpikes,
            RunCascade,
            WaitCascade,
            StartRigScan,
            WaitRigScan,
            OpenRing,
            WaitLedger,
            PickPod,
            Done,
        };

        void shoot(const QString &name)
        {
            m_report.insert(name, DriverKit::saveWindowPicture(m_shots + u"/"_s + name + u".png"_s));
        }

        void tick()
        {
            if (m_clock.elapsed() > kTimeoutMs)
                return finish(u"timed out at step %1"_s.arg(int(m_step)));
            switch (m_step)
            {
            case Step::OpenSpikes:
                if (QPushButton *tab = tabButton(2))
                {
                    QTest::mouseClick(tab, Qt::LeftButton);
                    m_step = Step::RunCascade;
                }
                break;
            case Step::RunCascade:
                if (QPushButton *run = named(u"runSpike"_s); run && run->isEnabled())
                {
                    QTest::mouseClick(run, Qt::LeftButton);
                    m_step = Step::WaitCascade;
                }
                break;
            case Step::WaitCascade:
            {
                // Looked at before the cards, so a failed cascade ends the run at once instead of
                // waiting for the timeout.
                const QString error = labelText(u"spikeError"_s);
                if (!error.isEmpty())
                    return finish(u"the cascade failed: "_s + error);
                // The cascade counts as done when at least six cards give a value and the run
                // button is enabled; the cards alone are not enough.
                if (cardValues().size() < 6 || !named(u"runSpike"_s)->isEnabled())
                    break;
                m_report.insert(u"cascadeCards"_s, cardValues());
                shoot(u"spikes-tab"_s);
                m_step = Step::StartRigScan;
                break;
            }
            case Step::StartRigScan:
            {
                QObject *state = shellState();
                // There is no second try here: by now the shell has shown its tabs, so a missing
                // state object or method is an error, not something to wait for.
                if (!state || !QMetaObject::invokeMethod(state, "runRigHardwareScan"))
                    return finish(u"the rig scan could not be started"_s);
                if (QPushButton *tab = tabButton(1))
                    QTest::mouseClick(tab, Qt::LeftButton);
                m_step = Step::WaitRigScan;
                break;
            }
            case Step::WaitRigScan:
                if (const QLabel *status = visible<QLabel>([](QLabel *l) {
                        return l->text().contains(u"Rig Scan Complete"_s);
                    }))
                {
                    m_report.insert(u"rigScan"_s, status->text());
                    m_step = Step::OpenRing;
                }
                break;
            case Step::OpenRing:
                if (QPushButton *tab = tabButton(3))
                {
                    QTest::mouseClick(tab, Qt::LeftButton);
                    if (QPushButton *refresh = named(u"refreshLedger"_s))
                        QTest::mouseClick(refresh, Qt::LeftButton);
                    m_step = Step::WaitLedger;
                }
                break;
            case Step::WaitLedger:
                // The wait ends only on this round, so the ledger the host reads must be at round
                // 3 of 10.
                if (labelText(u"ringStatus"_s).contains(u"Round 3/10"_s))
                    m_step = Step::PickPod;
                break;
            case Step::PickPod:
                if (QPushButton *pod = labelled(u"Pod 2 (11-20): Vesko && MoE"_s)) // "&&" shows one "&"
                {
                    QTest::mouseClick(pod, Qt::LeftButton);
                    // Read in the same tick as the click, so it holds the status as the click left
                    // it.
                    m_report.insert(u"ringStatus"_s, labelText(u"ringStatus"_s));
                    m_step = Step::Done;
                }
                break;
            // Reaching this step ends the run without an error: a missing send button is only
            // reported as false.
            case Step::Done:
                // The pod's notes are shown one tick after the choice.
                m_report.insert(u"sendButton"_s, labelled(u"SEND TO VESKO CHAT"_s) != nullptr);
                shoot(u"ring-tab"_s);
                finish(QString());
                break;
            }
        }

        void finish(const QString &error)
        {
            // No further tick can follow, so the report is written once.
            m_timer.stop();
            DriverKit::writeReport(m_outPath, m_report, m_clock.elapsed(), error);
        }

        QString m_outPath;
        QString m_shots;
        QTimer m_timer;
        QElapsedTimer m_clock;
        Step m_step = Step::OpenSpikes;
        QJsonObject m_report;
    };

    void startSpikesDriver()
    {
        // Both an output path and a widget application are needed, so a child process that
        // inherits the preload without them gets no driver. The application owns the driver.
        if (!qEnvironmentVariableIsEmpty("CORVANE_E2E_OUT") && qobject_cast<QApplication *>(QCoreApplication::instance()))
            new SpikesDriver(QCoreApplication::instance());
    }
}

// Qt runs the function while the host constructs its application object; the ticks wait for the
// event loop.
Q_COREAPP_STARTUP_FUNCTION(startSpikesDriver)
