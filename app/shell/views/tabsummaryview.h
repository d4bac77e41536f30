#pragma once

#include <QWidget>

class QLabel;

// A tab page that shows a title and a few lines of state.
class TabSummaryView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabSummaryView)

public:
    explicit TabSummaryView(const QString &title, QWidget *parent = nullptr);

    void setLines(const QStringList &lines);

private:
    QLabel *m_body = nullptr;
};
