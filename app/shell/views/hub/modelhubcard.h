#pragma once

#include <QFrame>
#include <QList>
#include <QMap>

class CorvaneMainShellState;
class GlyphSquare;
class HubRowColumn;
class MiniGauge;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The flight deck at the head of the chat tab: the loaded model, the live
// gauges, the analysis strip, the setting chips and the model hub list with
// the custom path row. Keeps no state of its own; sync() shows the shell
// state, reusing its widgets (hub rows are kept per catalogue identifier
// while near view).
class ModelHubCard final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelHubCard)

public:
    explicit ModelHubCard(CorvaneMainShellState &state, QWidget *parent = nullptr);

    void sync();

    // The most the hub list may take so that the transcript below keeps room
    // to read; the list is as tall as its rows (265 at most) within that, but
    // never cuts its first or downloading row.
    void setHubListRoom(int pixels);
    // The height the hub list was given; 0 while it is folded away.
    int hubListHeight() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHubList();
    QWidget *buildHeader();
    QWidget *buildChips();
    QWidget *buildHub();
    QPushButton *addChip(const QString &objectName, bool checkable, std::function<void()> action);
    void syncChips();
    void syncHubRows();
    void runGuarded(const std::function<void()> &action);

    CorvaneMainShellState &m_state;
    GlyphSquare *m_personaGlyph = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_hubButton = nullptr;
    QWidget *m_gauges = nullptr;
    QList<MiniGauge *> m_gaugeWidgets;
    QWidget *m_analysis = nullptr;
    QList<GlyphSquare *> m_analysisGlyphs;
    QLabel *m_scanLine = nullptr;
    QScrollArea *m_chipScroll = nullptr;
    QWidget *m_chipRow = nullptr;
    QMap<QString, QPushButton *> m_chips;
    QList<QPushButton *> m_personaChips;
    QWidget *m_hub = nullptr;
    HubRowColumn *m_hubRows = nullptr;
    QPushButton *m_showAll = nullptr;
    QLineEdit *m_loadPath = nullptr;
    QPushButton *m_loadButton = nullptr;
    int m_hubListRoom = QWIDGETSIZE_MAX;
};
