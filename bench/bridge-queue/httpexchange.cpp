/*
 * Performs one blocking HTTP POST per call over a fresh loopback socket, so it can run on plain
 * client threads. Both entry points connect, build the same request and push it out in full;
 * postCompletion() then reads the reply and picks out the status and retry headers, while
 * postAndLeave() waits and hangs up. No state is shared between calls.
 */
#include "httpexchange.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "loopbacksocket.h"

namespace
{
    bool sendAll(int fd, const std::string &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size())
        {
            // send() may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed peer into an error return instead of a SIGPIPE that would end the
            // process.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

    std::string request(unsigned short port, const std::string &body)
    {
        return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
            + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size())
            + "\r\n\r\n" + body;
    }

    std::string lower(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    }

    std::string headerOf(const std::string &head, const std::string &name)
    {
        // `name` must be lower case. The leading line break and the colon pin the whole name, so
        // "retry-after" does not match "retry-after-ms".
        const std::string key = "\r\n" + name + ":";
        const std::size_t at = lower(head).find(key);
        if (at == std::string::npos)
            return {};
        const std::size_t from = at + key.size();
        // For the last header there is no line break left, so `end` is npos and substr() takes the
        // rest of the head.
        const std::size_t end = head.find("\r\n", from);
        std::string value = head.substr(from, end - from);
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
}

HttpOutcome postCompletion(unsigned short port, const std::string &body)
{
    HttpOutcome outcome;
    const int fd = connectLoopback(port);
    if (fd < 0)
        return outcome;
    if (sendAll(fd, request(port, body)))
    {
        // Read to the end of the body its Content-Length names, or to the close.
        std::string received;
        char buffer[4096];
        for (;;)
        {
            const std::size_t headEnd = received.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                const std::string length = headerOf(received.substr(0, headEnd), "content-length");
                // Without a Content-Length the loop runs on until the peer closes, which the
                // request's "Connection: close" asks for.
                if (!length.empty() && (received.size() >= headEnd + 4 + std::stoull(length)))
                    break;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, std::size_t(n));
        }
        const std::size_t end = received.find("\r\n\r\n");
        // The size check covers the status digits at offsets 9 to 11: "HTTP/1.1 503" gives 503. A
        // reply cut inside its body still keeps its status; one without a full head leaves it at
        // 0.
        if (received.starts_with("HTTP/1.") && (end != std::string::npos) && (received.size() > 12))
        {
            const std::string head = received.substr(0, end);
            outcome.status = std::atoi(received.c_str() + 9);
            outcome.retryAfter = headerOf(head, "retry-after");
            outcome.retryAfterMs = headerOf(head, "retry-after-ms");
            outcome.shouldRetry = headerOf(head, "x-should-retry");
        }
    }
    ::close(fd);
    return outcome;
}

void postAndLeave(unsigned short port, const std::string &body, std::chrono::milliseconds after)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return;
    (void)sendAll(fd, request(port, body));
    // The connection stays open and unread for this long, so the server sees the client vanish
    // after the request was sent.
    std::this_thread::sleep_for(after);
    ::close(fd);
}
