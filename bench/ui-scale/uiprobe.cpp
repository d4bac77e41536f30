// Preloaded into the host by uiscale.py: measures, on the UI thread, when the
// first frame was painted and how late a short repeating timer fired (the
// time the thread did not get back to its event loop: the longest, and each
// of 20 ms or more with its time), and writes them to $CORVANE_UI_PROBE_OUT
// a few times a second. With $CORVANE_UI_PROBE_OPEN_TAB it taps that tab's
// button a second after the first frame.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QVariant>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace
{
    constexpr int kTickMs = 10;
    constexpr int kReportMs = 200;
    constexpr int kOpenTabAfterMs = 1000;
    constexpr double kKeptStallMs = 20;
    constexpr qsizetype kKeptStalls = 5000;

    double monotonicMs()
    {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    }

    // With $CORVANE_UI_PROBE_STACKS set: while the UI thread has not ticked
    // for a while ($CORVANE_UI_PROBE_STACKS_AFTER_MS, 300 unless set), its
    // stack is sampled every 100 ms (a third of that wait when shorter) and
    // written there (module and offset per frame, for addr2line): where a
    // stall spends its time.
    std::atomic<double> g_lastTick {0};
    pthread_t g_uiThread;
    void *g_frames[64];
    std::atomic<int> g_frameCount {-1};

    void sampleHandler(int)
    {
        g_frameCount.store(backtrace(g_frames, 64));
    }

    void startStackSampler(const QByteArray &out, int afterMs)
    {
        g_uiThread = pthread_self();
        std::signal(SIGPROF, sampleHandler);
        const useconds_t everyUs = useconds_t(std::min(100, std::max(1, afterMs / 3))) * 1000;
        std::thread([out, afterMs, everyUs] {
            FILE *file = std::fopen(out.constData(), "w");
            if (!file)
                return;
            for (;;)
            {
                usleep(everyUs);
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
                if (g_lastTick.load() <= 0 || nowMs - g_lastTick.load() < afterMs)
                    continue;
                g_frameCount.store(-1);
                pthread_kill(g_uiThread, SIGPROF);
                for (int i = 0; i < 100 && g_frameCount.load() < 0; ++i)
                    usleep(1000);
                std::fprintf(file, "sample at %.0f\n", nowMs);
                for (int i = 0; i < g_frameCount.load(); ++i)
                {
                    Dl_info info {};
                    if (dladdr(g_frames[i], &info) && info.dli_fname)
                        std::fprintf(file, "  %s +0x%lx %s\n", info.dli_fname,
                                     (unsigned long)((char *)g_frames[i] - (char *)info.dli_fbase),
                                     info.dli_sname ? info.dli_sname : "");
                }
                std::fflush(file);
            }
        }).detach();
    }

    class UiProbe final : public QObject
    {
    public:
        UiProbe(QString out, int openTab)
            : m_out(std::move(out))
            , m_openTab(openTab)
        {
            qApp->installEventFilter(this);
            m_tick.setTimerType(Qt::PreciseTimer);
            connect(&m_tick, &QTimer::timeout, this, &UiProbe::tick);
            m_tick.start(kTickMs);
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (m_firstFrameMs < 0 && event->type() == QEvent::Paint)
            {
                // The first widget painted into a shown window: a frame is drawn.
                const auto *widget = qobject_cast<QWidget *>(watched);
                if (widget && widget->isVisible() && widget->window()->isVisible())
                {
                    m_firstFrameMs = monotonicMs();
                    if (m_openTab >= 0)
                        QTimer::singleShot(kOpenTabAfterMs, this, &UiProbe::openTab);
                }
            }
            return false;
        }

    private:
        // As a tap on the top bar's tab button does.
        void openTab()
        {
            for (QWidget *widget : QApplication::allWidgets())
            {
                auto *button = qobject_cast<QAbstractButton *>(widget);
                const QVariant tab = widget->property("corvaneTabIndex");
                if (button && button->isVisible() && tab.isValid() && tab.toInt() == m_openTab)
                {
                    m_tabOpenedMs = monotonicMs();
                    button->click();
                    return;
                }
            }
        }

        void tick()
        {
            const double now = monotonicMs();
            g_lastTick.store(now);
            if (m_lastTickMs >= 0)
            {
                const double late = now - m_lastTickMs - kTickMs;
                m_longestStallMs = std::max(m_longestStallMs, late);
                // Kept with its time, so that the stalls after a moment can be read.
                if (late >= kKeptStallMs && m_stalls.size() < kKeptStalls)
                    m_stalls.append(QStringLiteral("[%1, %2]").arg(now, 0, 'f', 1).arg(late, 0, 'f', 1));
            }
            else
                m_firstTickMs = now;
            m_lastTickMs = now;
            if (now - m_lastReportMs >= kReportMs)
                report(now);
        }

        void report(double now)
        {
            m_lastReportMs = now;
            QFile file(m_out + QStringLiteral(".part"));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            file.write(QStringLiteral("{\"firstTickMs\": %1, \"firstFrameMs\": %2, \"longestStallMs\": %3, \"nowMs\": %4, \"tabOpenedMs\": %6, \"stalls\": [%5]}\n")
                           .arg(m_firstTickMs, 0, 'f', 1)
                           .arg(m_firstFrameMs, 0, 'f', 1)
                           .arg(m_longestStallMs, 0, 'f', 1)
                           .arg(now, 0, 'f', 1)
                           .arg(m_stalls.join(QStringLiteral(", ")))
                           .arg(m_tabOpenedMs, 0, 'f', 1)
                           .toUtf8());
            file.close();
            QFile::remove(m_out);
            QFile::rename(m_out + QStringLiteral(".part"), m_out);
        }

        QString m_out;
        int m_openTab = -1;
        double m_tabOpenedMs = -1;
        QTimer m_tick;
        double m_firstTickMs = -1;
        double m_firstFrameMs = -1;
        double m_lastTickMs = -1;
        double m_lastReportMs = -1;
        double m_longestStallMs = 0;
        QStringList m_stalls;
    };

    void startUiProbe()
    {
        const QString out = qEnvironmentVariable("CORVANE_UI_PROBE_OUT");
        if (out.isEmpty() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
            return;
        bool hasTab = false;
        const int tab = qEnvironmentVariableIntValue("CORVANE_UI_PROBE_OPEN_TAB", &hasTab);
        new UiProbe(out, hasTab ? tab : -1);
        bool hasAfter = false;
        const int afterMs = qEnvironmentVariableIntValue("CORVANE_UI_PROBE_STACKS_AFTER_MS", &hasAfter);
        if (const QByteArray stacks = qgetenv("CORVANE_UI_PROBE_STACKS"); !stacks.isEmpty())
            startStackSampler(stacks, hasAfter && afterMs > 0 ? afterMs : 300);
    }
}

Q_COREAPP_STARTUP_FUNCTION(startUiProbe)
