#pragma once

#include <atomic>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "shell/records/chatturnitem.h"

// The session file's text: {"savedAtMs":..,"messages":[..]}, compact UTF-8.

inline constexpr char kChatSessionFileName[] = "corvane_chat_session.json";
inline constexpr char kLatestReportFileName[] = "corvane_latest_report.txt";
// A larger file is refused unread: a session never grows near this.
inline constexpr qint64 kMaxChatSessionFileBytes = qint64(64) * 1024 * 1024;

// The sandbox folder (used as it stands) joined with "/" and the name.
QString chatSessionFilePath(const QString &sandboxDir);
QString latestReportFilePath(const QString &sandboxDir);

// Nothing when encoding fails; no exception leaves this function.
std::optional<QByteArray> encodeChatSession(const QList<ChatTurnItem> &messages, qint64 savedAtMs);

struct ChatSessionDecode
{
    QList<ChatTurnItem> turns; // blank ones dropped
    // Why the text is not a session file (not UTF-8, not JSON, nested too
    // deep, wrong shape, a wrongly typed value); empty when it is one.
    QString error;
    bool cancelled = false; // stopped early: neither turns nor a verdict
};

// No exception leaves these functions.
// Several "messages" lists in one file all count, in file order: a file
// written by hand or by another version loses none of its turns. `cancel`,
// when given and set, stops the read within a moment.
ChatSessionDecode decodeChatSessionChecked(QByteArrayView bytes, const std::atomic<bool> *cancel = nullptr);
// The turns to restore; empty when there is nothing to restore or the text
// is malformed.
QList<ChatTurnItem> decodeChatSession(QByteArrayView bytes);
