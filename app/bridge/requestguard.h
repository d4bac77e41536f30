#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Who may talk to the bridge. It listens on loopback only, but a web page in
// the user's browser can still reach loopback: a foreign Host header (DNS
// rebinding) or a non-loopback Origin (a cross-site post) is refused.
namespace RequestGuard
{
    // A missing Host is allowed (HTTP/1.0 clients); otherwise it must name
    // 127.0.0.1 or localhost (any letter case) with exactly the bridge's port.
    bool isLoopbackHost(QByteArrayView host, quint16 port);
    // A missing Origin is allowed (non-browser clients); otherwise it must be
    // an http or https origin on 127.0.0.1, localhost or [::1], any port.
    bool isLoopbackOrigin(QByteArrayView origin);
}
