/*
 * Builds the dark palette that the root view sets on itself and on the whole application, from
 * five colours plus white for highlighted text.
 */
#include "shell/views/darkpalette.h"

QPalette corvaneDarkPalette()
{
    const QColor window(0x0d, 0x11, 0x17);
    const QColor base(0x16, 0x1b, 0x22);
    const QColor text(0xe6, 0xed, 0xf3);
    const QColor muted(0x7d, 0x85, 0x90);
    const QColor accent(0x2f, 0x81, 0xf7);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Button, base);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, accent);
    // The calls above name no group and so cover active, inactive and disabled alike. These three
    // must follow them, or the normal text colour would overwrite the muted one.
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    return palette;
}
