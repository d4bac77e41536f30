#include "shell/views/corvanespikeapp.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

#include "shell/views/corvanemainshell.h"
#include "shell/views/darkpalette.h"

CorvaneSpikeApp::CorvaneSpikeApp(ShellServices services, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Corvane LLM-OS v6.4"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setPalette(corvaneDarkPalette());
    // The application's palette too: a widget under a style sheet takes the
    // application's palette rather than its parent's whenever its sheet is
    // applied (the deck's and hub's rows are made and styled long after the
    // window got its palette), and would be light on this dark window.
    QApplication::setPalette(corvaneDarkPalette());
    setAutoFillBackground(true);

    m_shell = new CorvaneMainShell(std::move(services), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
}
