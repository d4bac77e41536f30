/*
 * Swaps the widget shown inside a host view and turns requests for a frame into one delayed
 * callback. Setters, redraws and start-up all meet in scheduleFrame(), which holds requests back
 * until markStarted() and lets one zero timer stand for several. The view needs a layout before a
 * root is set.
 */
#include "embed/uiengine.h"

#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace Embed
{
    UiEngine::UiEngine(QWidget *view, const QByteArrayList &entryArguments, QObject *parent)
        : QObject(parent)
        , m_view(view)
        , m_entryArguments(entryArguments)
    {
    }

    UiEngine::~UiEngine() = default;

    void UiEngine::setRootView(QWidget *root)
    {
        // Passing the current root again must stop here, or it would be deleted below and then
        // added back.
        if (!m_view || root == m_root)
            return;
        QLayout *layout = m_view->layout();
        if (m_root)
        {
            layout->removeWidget(m_root);
            delete m_root;
        }
        m_root = root;
        if (root)
        {
            layout->addWidget(root);
            m_view->setFocusProxy(root);
        }
        scheduleFrame();
    }

    void UiEngine::setNextFrameCallback(std::function<void()> callback)
    {
        m_nextFrame = std::move(callback);
        scheduleFrame();
    }

    void UiEngine::forceRedraw()
    {
        if (m_view)
            m_view->update();
        scheduleFrame();
    }

    void UiEngine::reloadSystemFonts()
    {
    }

    void UiEngine::markStarted()
    {
        m_started = true;
        scheduleFrame();
    }

    void UiEngine::scheduleFrame()
    {
        if (m_framePending || !m_started)
            return;
        m_framePending = true;
        // A zero timer runs after the layouts the entry touched have been
        // activated, so the host shows a window whose content is complete.
        QTimer::singleShot(0, this, &UiEngine::deliverFrame);
    }

    void UiEngine::deliverFrame()
    {
        // Cleared before the callback runs, so a request made inside it gets a new timer.
        m_framePending = false;
        if (m_view && m_view->layout())
            m_view->layout()->activate();
        if (!m_nextFrame)
            return;
        // Emptied before the call: each callback fires once and may install its successor.
        const std::function<void()> callback = std::exchange(m_nextFrame, {});
        callback();
    }
}
