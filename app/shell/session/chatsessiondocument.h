#pragma once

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

// The turns to restore, blank ones dropped; empty when there is nothing to
// restore or any part of the text is malformed (not UTF-8, not JSON, wrong
// shape, a wrongly typed value). No exception leaves this function.
QList<ChatTurnItem> decodeChatSession(QByteArrayView bytes);
