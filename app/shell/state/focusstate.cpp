/*
 * Keeps a focus flag that only setHasFocus changes, silently ignoring repeats; the other methods
 * just emit their signals.
 */
#include "shell/state/focusstate.h"

void FocusState::setHasFocus(bool hasFocus)
{
    if (m_hasFocus == hasFocus)
        return;
    m_hasFocus = hasFocus;
    emit focusChanged(hasFocus);
}

void FocusState::requestFocus()
{
    emit focusRequested();
}

void FocusState::unfocus()
{
    emit unfocusRequested();
}

void FocusState::offerFocus()
{
    emit focusOffered();
}
