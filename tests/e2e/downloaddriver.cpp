// A user of the model hub, for the end-to-end download test: preloaded into
// corvane_os (LD_PRELOAD), it opens the hub from the chat tab's card, lists
// every entry, presses DOWNLOAD on the entry $CORVANE_E2E_MODEL_ID, presses
// PAUSE once the transfer is under way, presses DOWNLOAD again to resume and
// waits until the row shows the model as downloaded, then loads it with the
// row's load button. Pictures of the card while downloading, once downloaded
// and once loaded go to $CORVANE_E2E_SHOTS; what it saw goes to
// $CORVANE_E2E_OUT as JSON. Widgets are found by object name.
//
// The peer's throwaway authority ($CORVANE_E2E_CA) is added to the process's
// default TLS configuration, as an administrator would add it to the system's
// store: certificates are still verified, against one more authority.
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>

#include "driverkit.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr int kTickMs = 100;
    constexpr qint64 kTimeoutMs = 150000;
    const QString kLoadedPrefix = u"CH0-7 Cognitive Engine: "_s;

    // An elided label keeps its whole text in its tooltip.
    QString wholeText(const QLabel *label)
    {
        return !label ? QString() : label->toolTip().isEmpty() ? label->text() : label->toolTip();
    }

    template <typename W>
    W *visible(const std::function<bool(W *)> &match, QWidget *within = nullptr)
    {
        const QList<QWidget *> widgets = within ? within->findChildren<QWidget *>() : QApplication::allWidgets();
        for (QWidget *widget : widgets)
            if (auto *typed = qobject_cast<W *>(widget); typed && typed->isVisible() && match(typed))
                return typed;
        return nullptr;
    }

    template <typename W>
    W *named(const QString &name, QWidget *within = nullptr)
    {
        return visible<W>([&](W *w) { return w->objectName() == name; }, within);
    }

    void trustTestAuthority()
    {
        const QList<QSslCertificate> authority = QSslCertificate::fromPath(qEnvironmentVariable("CORVANE_E2E_CA"));
        if (authority.isEmpty())
            return; // every download then fails verification, and the report says so
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(authority);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    class DownloadDriver final : public QObject
    {
    public:
        explicit DownloadDriver(QObject *parent)
            : QObject(parent)
            , m_outPath(qEnvironmentVariable("CORVANE_E2E_OUT"))
            , m_shots(qEnvironmentVariable("CORVANE_E2E_SHOTS"))
            , m_rowName(u"hubRow-"_s + qEnvironmentVariable("CORVANE_E2E_MODEL_ID"))
            , m_partPath(qEnvironmentVariable("CORVANE_E2E_PART"))
            , m_fileName(QFileInfo(m_partPath.chopped(5)).fileName())
        {
            m_clock.start();
            connect(&m_timer, &QTimer::timeout, this, &DownloadDriver::tick);
            m_timer.start(kTickMs);
        }

    private:
        enum class Step
        {
            OpenChat,
            OpenHub,
            ListAll,
            StartDownload,
            WaitProgress,
            WaitPaused,
            WaitDownloaded,
            LoadModel,
            WaitLoaded,
        };

        // The hub's list scrolls: the row is brought into view for its picture.
        void shootRow(const QString &name, QWidget *entry)
        {
            for (QWidget *up = entry ? entry->parentWidget() : nullptr; up; up = up->parentWidget())
                if (auto *area = qobject_cast<QScrollArea *>(up))
                {
                    area->ensureWidgetVisible(entry);
                    break;
                }
            shoot(name);
        }

        void shoot(const QString &name)
        {
            m_report.insert(name, DriverKit::saveWindowPicture(m_shots + u"/"_s + name + u".png"_s));
        }

        QWidget *row() { return named<QWidget>(m_rowName); }

        void click(QPushButton *button, const char *step)
        {
            m_report.insert(QLatin1String(step), m_clock.elapsed());
            QTest::mouseClick(button, Qt::LeftButton);
        }

        void tick()
        {
            if (m_clock.elapsed() > kTimeoutMs)
                return finish(u"timed out at step %1"_s.arg(int(m_step)));
            QWidget *const entry = row();
            switch (m_step)
            {
            case Step::OpenChat:
                // The card is on the chat tab.
                if (auto *chat = visible<QPushButton>([](QPushButton *b) {
                        return b->property("corvaneTabIndex").isValid() && b->property("corvaneTabIndex").toInt() == 0;
                    }))
                {
                    click(chat, "openedChatMs");
                    m_step = Step::OpenHub;
                }
                break;
            case Step::OpenHub:
                // The button toggles the list: pressed only while the list is closed.
                if (named<QPushButton>(u"hubShowAllToggle"_s))
                    m_step = Step::ListAll;
                else if (auto *hub = named<QPushButton>(u"hubButton"_s); hub && !m_report.contains(u"openedHubMs"_s))
                    click(hub, "openedHubMs");
                break;
            case Step::ListAll:
                // Entries not yet downloaded are listed only with the whole list shown.
                if (auto *all = named<QPushButton>(u"hubShowAllToggle"_s); all && !entry)
                {
                    click(all, "listedAllMs");
                    m_step = Step::StartDownload;
                }
                else if (entry)
                    m_step = Step::StartDownload;
                break;
            case Step::StartDownload:
                if (auto *download = entry ? named<QPushButton>(u"downloadButton"_s, entry) : nullptr;
                    download && download->isEnabled())
                {
                    m_report.insert(u"downloadButton"_s, download->text());
                    click(download, "downloadPressedMs");
                    m_step = Step::WaitProgress;
                }
                break;
            case Step::WaitProgress:
            {
                auto *progress = entry ? named<QProgressBar>(u"downloadProgress"_s, entry) : nullptr;
                auto *pause = entry ? named<QPushButton>(u"pauseButton"_s, entry) : nullptr;
                // Paused once a fifth is there, well before the end.
                if (!progress || !pause || progress->value() < progress->maximum() / 5)
                    break;
                if (const auto *line = named<QLabel>(u"downloadLine"_s, entry))
                    m_report.insert(u"downloadLine"_s, line->text());
                shootRow(u"hub-downloading"_s, entry);
                click(pause, "pausePressedMs");
                m_step = Step::WaitPaused;
                break;
            }
            case Step::WaitPaused:
                // The row offers DOWNLOAD again once the transfer has stopped.
                if (auto *download = entry ? named<QPushButton>(u"downloadButton"_s, entry) : nullptr)
                {
                    m_report.insert(u"partBytesAtPause"_s, QFileInfo(m_partPath).size());
                    m_report.insert(u"finalExistsAtPause"_s, QFileInfo::exists(m_partPath.chopped(5)));
                    if (const auto *banner = visible<QLabel>([](QLabel *l) { return l->text().startsWith(u"Download paused"_s); }))
                        m_report.insert(u"pausedBanner"_s, banner->text());
                    click(download, "resumePressedMs");
                    m_step = Step::WaitDownloaded;
                }
                break;
            case Step::WaitDownloaded:
                if (auto *load = entry ? named<QPushButton>(u"loadButton"_s, entry) : nullptr)
                {
                    m_report.insert(u"loadButton"_s, load->text());
                    m_report.insert(u"downloadButtonAfter"_s, named<QPushButton>(u"downloadButton"_s, entry) != nullptr);
                    m_report.insert(u"partExistsAfter"_s, QFileInfo::exists(m_partPath));
                    shootRow(u"hub-downloaded"_s, entry);
                    m_step = Step::LoadModel;
                }
                break;
            case Step::LoadModel:
                if (auto *load = entry ? named<QPushButton>(u"loadButton"_s, entry) : nullptr; load && load->isEnabled())
                {
                    click(load, "loadPressedMs");
                    m_step = Step::WaitLoaded;
                }
                break;
            case Step::WaitLoaded:
            {
                const QString loaded = wholeText(named<QLabel>(u"loadedModelLine"_s));
                auto *load = entry ? named<QPushButton>(u"loadButton"_s, entry) : nullptr;
                m_report.insert(u"loadedModel"_s, loaded);
                m_report.insert(u"statusBanner"_s, wholeText(named<QLabel>(u"statusBanner"_s)));
                if (!loaded.startsWith(kLoadedPrefix + m_fileName))
                    break;
                // The load may close the list: it is opened again to show the row.
                if (!entry && !named<QPushButton>(u"hubShowAllToggle"_s))
                {
                    if (auto *hub = named<QPushButton>(u"hubButton"_s))
                        click(hub, "reopenedHubMs");
                    break;
                }
                if (load && load->text().startsWith(u"ACTIVE"_s))
                {
                    m_report.insert(u"loadButtonLoaded"_s, load->text());
                    shootRow(u"hub-loaded"_s, entry);
                    finish(QString());
                }
                break;
            }
            }
        }

        void finish(const QString &error)
        {
            m_timer.stop();
            DriverKit::writeReport(m_outPath, m_report, m_clock.elapsed(), error);
        }

        QString m_outPath;
        QString m_shots;
        QString m_rowName;
        QString m_partPath;
        QString m_fileName;
        QTimer m_timer;
        QElapsedTimer m_clock;
        Step m_step = Step::OpenChat;
        QJsonObject m_report;
    };

    void startDownloadDriver()
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_E2E_OUT") || !qobject_cast<QApplication *>(QCoreApplication::instance()))
            return;
        trustTestAuthority();
        new DownloadDriver(QCoreApplication::instance());
    }
}

Q_COREAPP_STARTUP_FUNCTION(startDownloadDriver)
