#include "hostwindow.h"

#include <QEvent>

#include "embed/uiengine.h"

HostWindow::HostWindow(const Embed::Project &project, const HostSettings &settings, DeviceHandlers &handlers)
    : DesktopWindow(settings)
    , m_project(project)
    , m_handlers(handlers)
{
}

HostWindow::~HostWindow()
{
    // The host ends without destructors, so what it started ends here.
    m_handlers.EndHostActivities();
    m_deviceChannel.reset();
    m_viewController.reset();
}

bool HostWindow::OnWindowCreated()
{
    if (!DesktopWindow::OnWindowCreated())
        return false;

    m_deviceChannel.reset();
    m_viewController = Embed::ViewController::create(m_project, GetClientArea().size(), &m_loadError);
    if (!m_viewController)
        return false;

    // The channel exists before the module's entry runs, so the UI's very
    // first call finds its handler.
    RegisterDeviceChannel();
    if (!m_viewController->runEntry(&m_loadError))
    {
        m_deviceChannel.reset();
        m_viewController.reset();
        return false;
    }
    AttachChildView(m_viewController->view());

    Embed::UiEngine *engine = m_viewController->engine();
    engine->setNextFrameCallback([this]() { ShowOnFirstFrame(); });
    // A frame is asked for even if one was drawn before the callback was set.
    engine->forceRedraw();
    return true;
}

void HostWindow::OnWindowDestroyed()
{
    m_handlers.EndHostActivities();
    m_deviceChannel.reset();
    m_viewController.reset();
}

void HostWindow::RegisterDeviceChannel()
{
    m_deviceChannel = std::make_unique<DeviceChannel>(m_viewController->engine()->messenger(), m_handlers);
    m_handlers.SetDialogOwner(this);
}

void HostWindow::ShowOnFirstFrame()
{
    ShowNativeWindow();
}

void HostWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange && m_viewController)
        m_viewController->engine()->reloadSystemFonts();
    DesktopWindow::changeEvent(event);
}
