#pragma once

#include <QList>
#include <QWidget>

class QVBoxLayout;
class QLabel;
class QPushButton;
class CorvaneMainShellState;

// The bar above every tab: four tab buttons, each in its own accent colour
// (filled for the tab shown), and a line with the machine on the left and
// storage, memory and languages on the right.
class ShellTopBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShellTopBar)

public:
    // Each tab button carries its tab number under this property.
    static constexpr char kTabIndexProperty[] = "corvaneTabIndex";

    explicit ShellTopBar(QWidget *parent = nullptr);

    void sync(const CorvaneMainShellState &state);

signals:
    void tabSelected(int tabIndex);

private:
    QList<QPushButton *> m_tabButtons;
    QLabel *m_deviceName = nullptr;
    QLabel *m_deviceFigures = nullptr;
};
