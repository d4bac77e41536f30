#pragma once

#include <QByteArray>
#include <QString>

// The burst spool file as the growing answer. The engine appends to it while
// the heartbeat reads, so a read may end inside a UTF-8 sequence.

// The text of the bytes read, trimmed; a sequence cut off at the end is left
// out (the next read has it whole), other malformed bytes are replaced.
QString decodeSpoolBytes(const QByteArray &bytes);

// What the running assistant turn shows for the spool text: a think block the
// turn already shows stays in front. Empty when there is nothing to show.
QString spoolDisplayText(const QString &turnText, const QString &spoolText);
