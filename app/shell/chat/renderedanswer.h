#pragma once

class QTextDocument;

// What the Markdown reader made of an answer, made safe and readable on the
// chat's dark bubble.
namespace RenderedAnswer
{
    // Every image becomes its alt text (its address when it has none), shown
    // as a link is: an answer names no picture the view should fetch.
    void showImagesAsText(QTextDocument &document);
    // Links in a colour that reads on the bubble, code blocks on a panel.
    void applyLook(QTextDocument &document);
}
