/*
 * Empties the messages before saving, so the session is saved without them.
 */
#include "shell/state/corvanemainshellstate.h"

void CorvaneMainShellState::clearChat()
{
    messages.clear();
    requestUpdate();
    m_parts->persistChatSession(false);
    worker().flushCache();
}
