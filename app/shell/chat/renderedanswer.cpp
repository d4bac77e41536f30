#include "shell/chat/renderedanswer.h"

#include <vector>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "shell/chat/answerlook.h"

namespace
{
    struct Span
    {
        int position = 0;
        int length = 0;
        QTextCharFormat format;
    };

    // The fragments whose format passes `keep`, in document order: collected
    // first, since changing a format merges and splits fragments.
    template<typename Keep>
    std::vector<Span> fragmentsWhere(const QTextDocument &document, Keep keep)
    {
        std::vector<Span> spans;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            {
                const QTextFragment fragment = it.fragment();
                if (keep(fragment.charFormat()))
                    spans.push_back({fragment.position(), fragment.length(), fragment.charFormat()});
            }
        }
        return spans;
    }

    void select(QTextCursor &cursor, const Span &span)
    {
        cursor.setPosition(span.position);
        cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
    }

    bool isCodeBlock(const QTextBlockFormat &format)
    {
        // Fenced code carries its fence; indented code an (empty) language.
        return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage);
    }
}

void RenderedAnswer::showImagesAsText(QTextDocument &document)
{
    const std::vector<Span> images = fragmentsWhere(document, [](const QTextCharFormat &f) { return f.isImageFormat(); });
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // From the end: the positions of the images before stay where they are.
    for (auto it = images.rbegin(); it != images.rend(); ++it)
    {
        const QTextImageFormat image = it->format.toImageFormat();
        const QString alt = image.stringProperty(QTextFormat::ImageAltText);
        QTextCharFormat shown;
        shown.setAnchor(true);
        shown.setAnchorHref(image.name());
        shown.setToolTip(image.name());
        shown.setFontUnderline(true);
        select(cursor, *it);
        // A fragment holds one object character per image: alike images in a row.
        cursor.insertText((alt.isEmpty() ? image.name() : alt).repeated(it->length), shown);
    }
    cursor.endEditBlock();
}

void RenderedAnswer::applyLook(QTextDocument &document)
{
    QTextCursor cursor(&document);
    cursor.beginEditBlock(); // laid out once, after all of it
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    {
        QTextBlockFormat format = block.blockFormat();
        if (!isCodeBlock(format))
            continue;
        format.setBackground(AnswerLook::kCodeBackground);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    QTextCharFormat link;
    link.setForeground(AnswerLook::kLink);
    for (const Span &span : fragmentsWhere(document, [](const QTextCharFormat &f) { return f.isAnchor(); }))
    {
        select(cursor, span);
        cursor.mergeCharFormat(link);
    }
    cursor.endEditBlock();
}
