#pragma once

#include <functional>

#include <QObject>

class CorvaneMainShellState;

// The shell's device and storage refresh: asks the host for its figures and
// sandbox folder, then runs what depends on the folder: plugin preferences
// and the remembered models, then the session restore and the models scan
// side by side (neither waits for the other), the last loaded model's reload
// after the scan, and once both have finished the one APP_START record of
// the run. Runs at start-up and after downloads, deletions, loads,
// launches and the rig scan; two refreshes may overlap.
class DeviceRefresh final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceRefresh)

public:
    using Done = std::function<void()>;
    // A step that calls `done` when it has finished (now or later).
    using Step = std::function<void(Done done)>;

    struct Steps
    {
        Step restoreChatSession; // empty: nothing to restore
        Step scanDownloadedModels; // empty: nothing to scan
    };

    DeviceRefresh(CorvaneMainShellState &state, Steps steps, QObject *parent = nullptr);

    // Returns at once; `done` runs when the whole chain has finished.
    void refreshDeviceAndStorage(Done done = {});

private:
    void afterStats(const Done &done);

    CorvaneMainShellState &m_state;
    Steps m_steps;
};
