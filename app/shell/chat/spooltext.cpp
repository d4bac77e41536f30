/*
 * Decodes the spool's bytes and joins the text to the think block the turn already shows, then
 * cleans the two together.
 */
#include "shell/chat/spooltext.h"

#include "common/utf8tail.h"
#include "shell/chat/assistanttext.h"

using namespace Qt::Literals::StringLiterals;

QString decodeSpoolBytes(const QByteArray &bytes)
{
    return QString::fromUtf8(utf8WholeCharacters(bytes)).trimmed();
}

QString spoolDisplayText(const QString &turnText, const QString &spoolText)
{
    const QString closeTag = u"</think>"_s;
    const qsizetype close = turnText.indexOf(closeTag);
    // Without a closing tag nothing is carried over. With one, everything up to the end of the
    // first tag is kept.
    const QString prefix = close < 0 ? QString() : turnText.left(close + closeTag.size()) + u"\n\n"_s;
    return cleanAssistantDisplay(prefix + spoolText);
}
