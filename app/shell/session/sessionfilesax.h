#pragma once

#include <atomic>

#include <QByteArrayView>

#include "shell/session/chatsessiondocument.h"

// Reads the session file's text in one pass, each record of the top-level
// "messages" lists becoming its turn as soon as it ends: no tree of the file
// is built, and the cost is linear in its bytes whatever they hold. Stops
// early (decode.cancelled) once `cancel` is set.
ChatSessionDecode readSessionFileText(QByteArrayView bytes, const std::atomic<bool> *cancel);
