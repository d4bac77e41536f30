#pragma once

#include <QTextEdit>

// Selectable plain text of a chat bubble. Unlike a label it also breaks a run
// without spaces (a URL, a hash, code) where it meets the edge, and it can
// stop at a number of whole lines and scroll the rest, kept at its newest
// part while the text grows. Copying gives the text as it is. A view that
// renders Markdown shows a Markdown text rendered, and copies its source.
class ChatTextView final : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatTextView)
    // The text as given (and copied), whatever the view renders of it.
    Q_PROPERTY(QString sourceText READ text)

public:
    ChatTextView(const QString &objectName, QWidget *parent);

    // 0: as tall as the text.
    void setMaximumLines(int lines);
    // Off (the default): every text shows as plain text.
    void setRendersMarkdown(bool renders);
    void setTextIfChanged(const QString &text);
    // Background and text colours, with no frame.
    void setColours(const QString &background, const QString &text);

    QString text() const { return m_text; }
    // The width of the text's longest line.
    int widestLine() const { return m_widestLine; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    int chromeHeight() const;
    int maximumTextHeight() const;

    QString m_text;
    int m_widestLine = 0;
    int m_maximumLines = 0;
    bool m_rendersMarkdown = false;
    bool m_showsMarkdown = false;
    // One measurement per width until the text changes: the transcript's
    // layout asks every bubble again on each pass.
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
};
