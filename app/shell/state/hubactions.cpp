#include "shell/state/corvanemainshellstate.h"

#include <QFile>

#include "common/barefilename.h"

using namespace Qt::Literals::StringLiterals;

void CorvaneMainShellState::mountProxyPath(const QString &path)
{
    if (proxyLoading || generating || path.trimmed().isEmpty())
        return;
    proxyLoading = true;
    requestUpdate();
    syncKeepActive();
    if (!worker().loadProxy(path))
    {
        proxyLoading = false;
        requestUpdate();
        syncKeepActive();
    }
}

void CorvaneMainShellState::unmountProxy()
{
    worker().unloadProxy();
}

void CorvaneMainShellState::deleteModel(const HubModelSpec &spec)
{
    if (modelLoading || generating)
        return;
    const std::optional<QString> path = joinBareFileName(modelsDirPath(), spec.fileName);
    if (!path)
        return;
    QFile::remove(*path);
    QFile::remove(*path + u".part"_s);
    m_parts->refreshDeviceAndStorage();
}

void CorvaneMainShellState::clearChat()
{
    messages.clear();
    requestUpdate();
    m_parts->persistChatSession(false);
    worker().flushCache();
}
