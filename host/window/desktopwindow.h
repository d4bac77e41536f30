#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class HostSettings;

// The host's top-level window: created hidden at a DPI-scaled position, with
// the themed title bar and one child view that fills it.
class DesktopWindow : public QWidget
{
    Q_DISABLE_COPY_MOVE(DesktopWindow)

public:
    explicit DesktopWindow(const HostSettings &settings);
    ~DesktopWindow() override;

    // origin and size in logical units (96 dpi), fitted to the screen's
    // available area when they do not fit (FitWindowRect). true when the
    // window and OnWindowCreated both succeed; the window stays hidden either way.
    bool CreateNativeWindow(const QString &title, QPoint origin, QSize size);
    // OnWindowDestroyed, then the window is hidden.
    void DestroyNativeWindow();

    void AttachChildView(QWidget *child);
    // When true, closing the window ends the event loop.
    void SetExitOnClose(bool exitOnClose) { m_exitOnClose = exitOnClose; }
    void ShowNativeWindow();

    // The client area in device pixels, as computed for the monitor.
    QRect GetClientArea() const { return QRect(QPoint(0, 0), m_pixelRect.size()); }
    // The window's position and size in device pixels on its monitor.
    QRect GetPixelRect() const { return m_pixelRect; }

protected:
    virtual bool OnWindowCreated() { return true; }
    virtual void OnWindowDestroyed() {}

    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    const HostSettings &m_settings;
    QPointer<QWidget> m_child;
    QRect m_pixelRect;
    bool m_exitOnClose = false;
    bool m_created = false;
};
