#include "shell/chat/spooltext.h"

#include "shell/chat/assistanttext.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Bytes at the end that start a multi-byte sequence the file does not yet
    // hold whole; 0 when the end is complete (or not UTF-8 at all).
    qsizetype incompleteTail(const QByteArray &bytes)
    {
        const qsizetype n = bytes.size();
        for (qsizetype back = 1; back <= 3 && back <= n; ++back)
        {
            const auto byte = static_cast<unsigned char>(bytes.at(n - back));
            if ((byte & 0xC0) == 0x80)
                continue; // a continuation byte: look further back for its lead
            const qsizetype needed = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
            return needed > back ? back : 0;
        }
        return 0;
    }
}

QString decodeSpoolBytes(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.left(bytes.size() - incompleteTail(bytes))).trimmed();
}

QString spoolDisplayText(const QString &turnText, const QString &spoolText)
{
    const QString closeTag = u"</think>"_s;
    const qsizetype close = turnText.indexOf(closeTag);
    const QString prefix = close < 0 ? QString() : turnText.left(close + closeTag.size()) + u"\n\n"_s;
    return cleanAssistantDisplay(prefix + spoolText);
}
