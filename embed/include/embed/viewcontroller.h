#pragma once

#include <memory>

#include <QLibrary>
#include <QSize>
#include <QString>

#include "embed/project.h"

class QWidget;

namespace Embed
{
    class UiEngine;

    // Owns the view (a plain widget the host puts into its window), the UI
    // engine, and the loaded UI module. GUI thread only.
    class ViewController
    {
        Q_DISABLE_COPY_MOVE(ViewController)

    public:
        // Loads the module and checks its entry contract (embed/appentry.h).
        // nullptr with *error set when the module cannot be loaded, lacks an
        // entry symbol or was built for another contract version. The entry is
        // not run yet, so the host can register its channels first.
        static std::unique_ptr<ViewController> create(const Project &project, QSize pixelSize, QString *error);

        // Deletes the view, and with it the module's root widget, then the engine.
        // The module stays mapped: Qt may still hold pointers into its code
        // (meta objects, posted events) until the process ends.
        ~ViewController();

        UiEngine *engine() const { return m_engine.get(); }
        QWidget *view() const { return m_view.get(); }
        const Project &project() const { return m_project; }

        // Runs the module's entry once. false with *error set when the entry
        // reports a failure.
        bool runEntry(QString *error);

    private:
        ViewController(const Project &project, QSize pixelSize);

        Project m_project;
        QLibrary m_library;
        void *m_entry = nullptr;
        std::unique_ptr<QWidget> m_view;
        std::unique_ptr<UiEngine> m_engine;
        bool m_entryRan = false;
    };
}
