#pragma once

#include <functional>

#include <QByteArrayList>
#include <QObject>
#include <QPointer>

#include "embed/binarymessenger.h"

#include <QWidget>

namespace Embed
{
    // The running UI: its messenger, its root widget inside the view, and the
    // frame notifications the host waits for. Lives on the GUI thread.
    class UiEngine final : public QObject
    {
        Q_OBJECT
        Q_DISABLE_COPY_MOVE(UiEngine)

    public:
        UiEngine(QWidget *view, const QByteArrayList &entryArguments, QObject *parent = nullptr);
        ~UiEngine() override;

        BinaryMessenger *messenger() { return &m_messenger; }
        const QByteArrayList &entryArguments() const { return m_entryArguments; }

        // Installs the module's root widget into the view; the view takes
        // ownership. A second call replaces (and deletes) the earlier root.
        void setRootView(QWidget *root);
        QWidget *rootView() const { return m_root; }

        // Runs once, on the event loop, after the next frame: the first frame
        // is the one after the module's entry has returned and laid out what it
        // installed. A new callback replaces one not yet run.
        void setNextFrameCallback(std::function<void()> callback);

        // Asks for a frame even when nothing changed, so a callback set after
        // the first frame still runs.
        void forceRedraw();

        // Qt refreshes font databases itself; kept so the host's call has a home.
        void reloadSystemFonts();

        // Called by the view controller around the module's entry.
        void markStarted();
        bool isStarted() const { return m_started; }

    private:
        void scheduleFrame();
        void deliverFrame();

        BinaryMessenger m_messenger;
        QPointer<QWidget> m_view;
        QPointer<QWidget> m_root;
        QByteArrayList m_entryArguments;
        std::function<void()> m_nextFrame;
        bool m_started = false;
        bool m_framePending = false;
    };
}
