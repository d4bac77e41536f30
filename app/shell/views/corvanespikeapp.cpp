#include "shell/views/corvanespikeapp.h"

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
    setAutoFillBackground(true);

    m_shell = new CorvaneMainShell(std::move(services), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
}
