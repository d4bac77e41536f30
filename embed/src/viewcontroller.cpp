/*
 * Loads a UI module from a shared library and runs its entry against a widget and an engine.
 * create() builds both first, then loads the library and checks its contract version; runEntry()
 * later calls the stored entry. A failure in either fills the error string, so callers must pass a
 * valid pointer.
 */
#include "embed/viewcontroller.h"

#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWidget>

#include "embed/appentry.h"
#include "embed/uiengine.h"

namespace Embed
{
    // Only joins paths and checks nothing on disk. A relative folder gives relative paths, and
    // create() resolves the module's against the current directory.
    Project Project::inDataFolder(const QString &dataFolder, const QByteArrayList &entryArguments)
    {
        const QDir data(dataFolder);
        return {data.filePath(QStringLiteral("assets")), data.filePath(QStringLiteral("icudtl.dat")),
                data.filePath(QStringLiteral("libapp.so")), entryArguments};
    }

    ViewController::ViewController(const Project &project, QSize pixelSize)
        : m_project(project)
        , m_view(std::make_unique<QWidget>())
    {
        // Installed before the engine is made, since UiEngine::setRootView() uses the view's
        // layout without testing it.
        auto *layout = new QVBoxLayout(m_view.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The controller is sized in device pixels; widgets are sized in
        // logical units, which Qt scales for the screen.
        const qreal ratio = m_view->devicePixelRatioF();
        // At a ratio of 2, 800x600 device pixels become a 400x300 widget.
        m_view->resize((pixelSize.toSizeF() / ratio).toSize());
        m_engine = std::make_unique<UiEngine>(m_view.get(), project.entryArguments);
    }

    ViewController::~ViewController()
    {
        // The view goes first, taking the root widget with it: cleanup tied to that widget may
        // still use objects obtained from the engine.
        m_view.reset();
        m_engine.reset();
    }

    std::unique_ptr<ViewController> ViewController::create(const Project &project, QSize pixelSize, QString *error)
    {
        std::unique_ptr<ViewController> controller(new ViewController(project, pixelSize));
        QLibrary &library = controller->m_library;
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(project.modulePath));
        // Checked first: QLibrary would otherwise report the last of the name
        // variants it tried, which names a file nobody asked for.
        if (!QFileInfo(path).isFile())
        {
            *error = QStringLiteral("%1 does not exist").arg(path);
            return nullptr;
        }
        library.setFileName(path);
        if (!library.load())
        {
            *error = library.errorString();
            return nullptr;
        }
        const auto abiVersion = reinterpret_cast<CorvaneAppAbiVersionFn>(library.resolve(CORVANE_APP_ABI_SYMBOL));
        void *entry = reinterpret_cast<void *>(library.resolve(CORVANE_APP_ENTRY_SYMBOL));
        if (!abiVersion || !entry)
        {
            *error = QStringLiteral("UI module %1 lacks its entry symbols").arg(library.fileName());
            return nullptr;
        }
        const int32_t version = abiVersion();
        // Compared before the entry is stored, so a module with another contract has only its
        // version function called.
        if (version != CORVANE_APP_ABI_VERSION)
        {
            *error = QStringLiteral("UI module %1 was built for entry contract %2, the host speaks %3")
                         .arg(library.fileName()).arg(version).arg(CORVANE_APP_ABI_VERSION);
            return nullptr;
        }
        controller->m_entry = entry;
        return controller;
    }

    bool ViewController::runEntry(QString *error)
    {
        if (m_entryRan)
            return true;
        // Set before the call, so a nested runEntry() cannot start the entry twice.
        m_entryRan = true;

        std::vector<const char *> argv;
        argv.reserve(m_project.entryArguments.size() + 1);
        for (const QByteArray &argument : m_project.entryArguments)
            argv.push_back(argument.constData());
        // The terminator is not counted: two arguments give three pointers and a count of 2. The
        // pointers borrow from m_project, and the array itself ends with this call.
        argv.push_back(nullptr);

        const auto entry = reinterpret_cast<CorvaneAppEntryFn>(m_entry);
        const int32_t rc = entry(m_engine.get(), static_cast<int32_t>(m_project.entryArguments.size()), argv.data());
        // Frame requests made during the entry were held back; this schedules one frame for them.
        m_engine->markStarted();
        if (rc != 0)
        {
            *error = QStringLiteral("UI module entry failed with code %1").arg(rc);
            return false;
        }
        return true;
    }
}
