// corvane_os: opens the main window, runs the UI module in it and serves the
// module's device channel until the window is closed.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>

#include "channel/devicehandlers.h"
#include "services/linux/linuxhostservices.h"
#include "settings/hostsettings.h"
#include "startup/hostproject.h"
#include "startup/hosttexts.h"
#include "window/hostwindow.h"

int main(int argc, char **argv)
{
    // Before QApplication, which removes the options it knows from argv.
    const QByteArrayList arguments = CollectCommandLineArguments(argc, argv);
    QApplication application(argc, argv);

    // Everything relative (the data folder, the engine library) resolves next
    // to the executable, wherever the program was started from. A console is
    // simply inherited on Linux: started from a terminal the host writes to
    // it, started from a desktop launcher its output goes to the session log.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    const Embed::Project project = BuildHostProject(arguments);
    HostSettings settings(HostSettings::DefaultFilePath());
    LinuxHostServices services(QCoreApplication::applicationFilePath());
    DeviceHandlers handlers(services.Services(), QCoreApplication::applicationDirPath());
    // The window decides when the loop ends (SetExitOnClose).
    QApplication::setQuitOnLastWindowClosed(false);

    int exitCode = 0;
    {
        HostWindow window(project, settings, handlers);
        if (window.CreateNativeWindow(QString::fromUtf8(HostTexts::WindowTitle), QPoint(40, 30), QSize(1360, 880)))
        {
            window.SetExitOnClose(true);
            application.exec();
        }
        else
        {
            // No window and no loop: a host without its UI ends at once with
            // the reason, rather than looking alive until someone closes it.
            std::fprintf(stderr, "corvane_os: %s %s\n", HostTexts::ModuleLoadFailed, qUtf8Printable(window.LoadError()));
            exitCode = 1;
        }
    }

    // The engine's threads may still run inside the UI module's worker; ending
    // here, without static destructors, keeps them from racing the libraries'
    // teardown. What the host owns is already released above.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
