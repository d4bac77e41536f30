#include "desktopwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "embed/monitordpi.h"

#include "titlebartheme.h"
#include "windowgeometry.h"

DesktopWindow::DesktopWindow(const HostSettings &settings)
    : m_settings(settings)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

DesktopWindow::~DesktopWindow()
{
    // Derived parts are gone by now; only this class's own state remains.
    m_created = false;
}

bool DesktopWindow::CreateNativeWindow(const QString &title, QPoint origin, QSize size)
{
    DestroyNativeWindow();

    // A small or highly scaled screen (1366 x 768, 1080p at 150 %) has less
    // room than asked for: the window is fitted to its available area.
    QScreen *screen = QGuiApplication::screenAt(origin);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect logical = FitWindowRect(QRect(origin, size), screen ? screen->availableGeometry() : QRect());
    m_pixelRect = ScaleWindowRect(logical.topLeft(), logical.size(), Embed::monitorDpi(logical.topLeft()));
    setWindowTitle(title);
    // Qt takes logical units and scales them for the screen itself, which
    // lands the window on m_pixelRect. Unlike a native outer size, Qt's size is
    // the client area: the frame comes on top of it.
    setGeometry(logical);
    ApplyTitleBarTheme(m_settings);
    m_created = true;
    return OnWindowCreated();
}

void DesktopWindow::DestroyNativeWindow()
{
    if (!m_created)
        return;
    m_created = false;
    OnWindowDestroyed();
    hide();
}

void DesktopWindow::AttachChildView(QWidget *child)
{
    if (m_child)
        layout()->removeWidget(m_child);
    m_child = child;
    if (!child)
        return;
    layout()->addWidget(child);
    setFocusProxy(child);
    child->setFocus();
}

void DesktopWindow::ShowNativeWindow()
{
    showNormal();
}

void DesktopWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    DestroyNativeWindow();
    if (m_exitOnClose)
        QCoreApplication::quit();
}

void DesktopWindow::changeEvent(QEvent *event)
{
    // The desktop switched theme: our setting, when there is one, still wins.
    if (event->type() == QEvent::ThemeChange)
        ApplyTitleBarTheme(m_settings);
    QWidget::changeEvent(event);
}
