#pragma once

#include <QWidget>

#include "shell/state/shellservices.h"

class CorvaneMainShell;

// The root view of the UI module: a dark application frame titled
// "Corvane LLM-OS v6.4", in English (United States), with the shell as its home.
class CorvaneSpikeApp final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CorvaneSpikeApp)

public:
    explicit CorvaneSpikeApp(ShellServices services, QWidget *parent = nullptr);

    CorvaneMainShell *shell() const { return m_shell; }

private:
    CorvaneMainShell *m_shell = nullptr;
};
