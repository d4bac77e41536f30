#pragma once

#include <QObject>

// Focus of an input field, kept by the shell so that logic can read and move
// it while the widget that has the real keyboard focus only reports to it.
class FocusState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusState)

public:
    using QObject::QObject;

    bool hasFocus() const { return m_hasFocus; }
    // Called by the widget when its focus changes.
    void setHasFocus(bool hasFocus);
    // Asks the widget to take or give up focus.
    void requestFocus();
    void unfocus();
    // Asks the widget to take the focus back unless the user is typing into
    // another field meanwhile (a turn that ends must not steal keystrokes).
    void offerFocus();

signals:
    void focusChanged(bool hasFocus);
    void focusRequested();
    void unfocusRequested();
    void focusOffered();

private:
    bool m_hasFocus = false;
};
