#pragma once

#include <QObject>

// Scroll position of the transcript, kept by the shell; the list widget
// reports its position here and follows requests to jump to the end.
class ScrollState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScrollState)

public:
    using QObject::QObject;

    int offset() const { return m_offset; }
    void setOffset(int offset) { m_offset = offset; }
    void scrollToBottom() { emit scrollToBottomRequested(); }

signals:
    void scrollToBottomRequested();

private:
    int m_offset = 0; // top
};
