#include "devicerefresh.h"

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

    QPointer<DeviceRefresh> self(this);
    runStep(m_steps.restoreChatSession, [self, done] {
        if (!self)
            return;
        runStep(self->m_steps.scanDownloadedModels, [self, done] {
            if (!self)
                return;
            if (!self->m_state.appStartLogged)
            {
                self->m_state.appStartLogged = true;
                logCorvaneDiagnostic(QStringLiteral("APP_START"), DeviceStats::appStartFields(self->m_state),
                                     self->m_state.sandboxDir);
            }
            if (done)
                done();
        });
    });
}
