#include "devicerefresh.h"

#include <memory>

#include <QPointer>

#include "common/diagnosticslog.h"
#include "g72storedtexts.h"
#include "shell/channels/idevicechannel.h"
#include "shell/startup/devicestats.h"
#include "shell/startup/pluginprefs.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    void runStep(const DeviceRefresh::Step &step, DeviceRefresh::Done next)
    {
        if (step)
            step(std::move(next));
        else
            next();
    }
}

DeviceRefresh::DeviceRefresh(CorvaneMainShellState &state, Steps steps, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_steps(std::move(steps))
{
}

void DeviceRefresh::refreshDeviceAndStorage(Done done)
{
    QString method;
    try
    {
        method = QString::fromStdString(G72::statsMethodAlias());
        QPointer<DeviceRefresh> self(this);
        m_state.deviceChannel().invokeMethod(method, QVariant(), [self, done](const DeviceReply &reply) {
            if (!self)
                return;
            // Anything but a map keeps the defaults (or the last good figures).
            if (reply.isSuccess() && (reply.value.typeId() == QMetaType::QVariantMap) && self->m_state.isShown())
            {
                DeviceStats::applyDeviceStats(self->m_state, reply.value.toMap());
                self->m_state.requestUpdate();
            }
            self->afterStats(done);
        });
    }
    catch (...)
    {
        afterStats(done);
    }
}

void DeviceRefresh::afterStats(const Done &done)
{
    if (!m_state.sandboxDir || m_state.sandboxDir->isEmpty())
        m_state.setSandboxDir(DeviceStats::fallbackSandboxDir());
    loadPluginPrefs(m_state);

    // The restore and the scan run side by side: a long session file must
    // not keep the models (and so load_model) away. The chain ends when both
    // have finished.
    QPointer<DeviceRefresh> self(this);
    auto stepsLeft = std::make_shared<int>(2);
    const Done oneFinished = [self, done, stepsLeft] {
        if (--*stepsLeft > 0 || !self)
            return;
        if (!self->m_state.appStartLogged)
        {
            self->m_state.appStartLogged = true;
            logCorvaneDiagnostic(QStringLiteral("APP_START"), DeviceStats::appStartFields(self->m_state),
                                 self->m_state.sandboxDir);
        }
        if (done)
            done();
    };
    // The imported models come back before the scan measures them; the
    // model the user loaded last once the scan has run.
    m_state.recallModels();
    runStep(m_steps.restoreChatSession, oneFinished);
    if (self)
        runStep(m_steps.scanDownloadedModels, [self, oneFinished] {
            if (self)
                self->m_state.reloadLastModel();
            oneFinished();
        });
}
