#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class CorvaneMainShellState;

// The switcher bar above the tabs: one button per tab and a device line.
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
    QLabel *m_deviceLine = nullptr;
};
