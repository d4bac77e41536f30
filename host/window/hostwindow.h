#pragma once

#include <memory>

#include "embed/project.h"
#include "embed/viewcontroller.h"

#include "../channel/devicechannel.h"
#include "desktopwindow.h"

class DeviceHandlers;

// The main window with the UI module embedded: it starts the module, serves
// the device channel, and shows itself once the UI has drawn its first frame.
class HostWindow final : public DesktopWindow
{
    Q_DISABLE_COPY_MOVE(HostWindow)

public:
    HostWindow(const Embed::Project &project, const HostSettings &settings, DeviceHandlers &handlers);
    // Ends what the host itself started, then the channel, then the view
    // (which takes the UI module's widgets with it).
    ~HostWindow() override;

    // Why the UI module could not be started; empty when it runs.
    const QString &LoadError() const { return m_loadError; }

    Embed::ViewController *ViewController() const { return m_viewController.get(); }

protected:
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;
    void changeEvent(QEvent *event) override;

private:
    void RegisterDeviceChannel();
    void ShowOnFirstFrame();

    Embed::Project m_project;
    DeviceHandlers &m_handlers;
    std::unique_ptr<Embed::ViewController> m_viewController;
    std::unique_ptr<DeviceChannel> m_deviceChannel;
    QString m_loadError;
};
