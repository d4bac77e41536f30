#pragma once

#include <array>
#include <optional>

#include <QTextEdit>
#include <QTimer>

#include "shell/views/shownpieces.h"

// Selectable plain text of a chat bubble. Unlike a label it also breaks a run
// without spaces (a URL, a hash, code) where it meets the edge, and it can
// stop at a number of whole lines and scroll the rest, kept at its newest
// part while the text grows. Copying gives the text as it is. A view that
// renders Markdown shows a Markdown text rendered, and copies its source.
// A long text goes into the view in steps across turns of the event loop,
// the view growing as they are laid out, and so again at a new width.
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
    // The one way text comes in: plain text as it stands, or rendered
    // Markdown where that is on and the text is Markdown.
    void setTextIfChanged(const QString &text);
    // Background and text colours, with no frame.
    void setColours(const QString &background, const QString &text);

    QString text() const { return m_text; }
    // The width of the text's longest line.
    int widestLine() const { return m_widestLine; }

    // True while a long text is still going into the view.
    bool isFilling() const { return m_pieces && m_filled < m_pieces->shown().size(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Nothing a text names (an image, a style sheet) is fetched.
    QVariant loadResource(int type, const QUrl &name) override;

signals:
    // A step of a long text went in: the view's height may have changed.
    void grew();

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // A view as tall as its text never scrolls its text.
    bool scrollsItself() const { return m_maximumLines > 0; }
    int chromeHeight() const;
    int maximumTextHeight() const;
    int measureHeight(int width) const;
    int steppedHeight(int width) const;
    // A long text from its start, at the view's width.
    void restartSteps();
    void fillStep();

    QString m_text;
    int m_widestLine = 0;
    qsizetype m_lineCount = 0;
    int m_maximumLines = 0;
    bool m_rendersMarkdown = false;
    bool m_showsMarkdown = false;
    bool m_keepNewest = false;
    // One measurement per width until the text changes: layouts ask at a
    // few widths (the bubble's, the transcript's) on every pass, and each
    // new width lays the whole text out again.
    struct Measured
    {
        int width = -1;
        int height = 0;
    };
    mutable std::array<Measured, 4> m_measured {};
    mutable std::size_t m_nextMeasured = 0;
    mutable int m_lastMeasuredWidth = -1;
    // Set while the text goes in in steps: the text as put into the document,
    // how much of it is in, and the next step's turn.
    std::optional<ShownPieces> m_pieces;
    qsizetype m_filled = 0;
    bool m_restarting = false;
    QTimer m_nextStep;
};
