/*
 * Judges a request by two header values, keeping no state; a null view stands for a header that
 * was not sent.
 */
#include "requestguard.h"

#include <QByteArray>
#include <QUrl>

namespace
{
    bool isLoopbackName(const QByteArray &name)
    {
        return (name == "127.0.0.1") || (name == "localhost");
    }
}

bool RequestGuard::isLoopbackHost(const QByteArrayView host, const quint16 port)
{
    if (host.isNull())
        return true;
    const QByteArray text = host.toByteArray().trimmed().toLower();
    // A host without a port is refused: "localhost" fails, while "localhost:8080" passes if 8080
    // is the bridge's port.
    const qsizetype colon = text.lastIndexOf(':');
    if (colon < 0)
        return false;
    bool ok = false;
    const uint given = text.mid(colon + 1).toUInt(&ok);
    return ok && (given == port) && isLoopbackName(text.left(colon));
}

bool RequestGuard::isLoopbackOrigin(const QByteArrayView origin)
{
    if (origin.isNull())
        return true;
    const QUrl url(QString::fromLatin1(origin.toByteArray().trimmed()), QUrl::StrictMode);
    if (!url.isValid() || !url.path().isEmpty() || ((url.scheme() != QLatin1StringView("http")) && (url.scheme() != QLatin1StringView("https"))))
        return false;
    const QString hostName = url.host().toLower();
    return (hostName == QLatin1StringView("127.0.0.1")) || (hostName == QLatin1StringView("localhost"))
        || (hostName == QLatin1StringView("::1"));
}
