#pragma once

// A blocking client for threads beside the bridge's event loop, that reads as
// much of a reply as it wants and then ends the connection, orderly (FIN) or
// with a reset (RST).
#include <chrono>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include "loopbacksocket.h"

// Under AddressSanitizer freed memory is filled, so a Qt object used after it
// is gone (inside Qt's own code, which is not instrumented) fails loudly
// instead of reading what it held before.
#define CORVANE_ASAN_FILL_FREED                                                                                        \
    extern "C" const char *__asan_default_options()                                                                    \
    {                                                                                                                  \
        return "max_free_fill_size=65536";                                                                             \
    }

namespace departing
{
    // Reads until `enough` says so, the peer closes, or `limitMs` pass.
    template<typename Enough>
    QByteArray readUntil(int fd, Enough enough, int limitMs = 20000)
    {
        QByteArray received;
        char buffer[4096];
        for (int waited = 0; waited < limitMs && !enough(received);)
        {
            pollfd p {fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0)
            {
                waited += 100;
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        return received;
    }

    inline void closeSocket(int fd, bool reset)
    {
        if (reset)
        {
            // An abortive close: the server sees a reset, not an orderly end.
            const linger hard {1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
    }

    inline void sendAll(int fd, const QByteArray &bytes)
    {
        (void)::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }

    inline qsizetype headEnd(const QByteArray &r)
    {
        return r.indexOf("\r\n\r\n");
    }

    // The length of the first whole reply in `r` (framed by Content-Length),
    // or -1 while it is not all in.
    inline qsizetype wholeReply(const QByteArray &r)
    {
        const qsizetype end = headEnd(r);
        if (end < 0)
            return -1;
        const qsizetype length = r.left(end).toLower().indexOf("\r\ncontent-length: ");
        if (length < 0)
            return -1;
        const qsizetype number = length + 18;
        const qsizetype size = end + 4 + r.mid(number, r.indexOf("\r\n", number) - number).toLongLong();
        return (r.size() >= size) ? size : -1;
    }
}
