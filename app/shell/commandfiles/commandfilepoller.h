#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>

class CorvaneMainShellState;
class JsonReader;

// Lets outside tools drive the shell through the host's command-file
// exchange: every tick, while the shell is shown and idle (no turn, no model
// load, no command in flight, no poll waiting for the host), the host hands
// over the command file's text; the command runs (status, cache flush, a
// plugin action, a model load or a prompt) and its result goes back to the
// host as JSON text, which the host writes to the result file.
//
// A load or a prompt stays in flight until the worker's reply ends it (the
// worker event handling calls finishAdbCommand). A model file that fails to
// load is skipped (and logged) for the next file of the command's choice; the
// command fails only when none is left. One that gets no answer
// within the command time-out is finished as an error, so polling always
// resumes. A command that cannot be read is dropped without a result: the
// host deleted its file when it handed it over. UI thread only.
class CommandFilePoller final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandFilePoller)

public:
    struct Settings
    {
        int pollIntervalMs = 500;
        // How long a command may stay in flight: as long as an API turn may run.
        int commandTimeoutMs = 480'000;
    };

    CommandFilePoller(CorvaneMainShellState &state, Settings settings, QObject *parent = nullptr);
    ~CommandFilePoller() override;

    // (Re)starts the shell's periodic poll timer (`adbPollTimer`, which the
    // shell's teardown deletes).
    void startAdbBridgePoller();
    // One tick of that timer (public so tests can tick it).
    void onPollTick();
    // One poll and, when a command arrived, its immediate part.
    void pollAdbBridgeOnce();
    // Writes the result snapshot of the command in flight; gives back the
    // voice setting a command changed, also when none is in flight.
    void finishAdbCommand(const QString &status, const std::optional<QString> &error);

private:
    void onCommandText(const QString &text);
    void runCommand(const JsonReader &command, const QString &id, const QString &cmd);
    void runLoadModel(const JsonReader &command);
    // Starts the load of the next file of the choice; false when none started,
    // `failure` then holds why the last one did not.
    bool loadNextModel(QString &failure);
    // Logs that the file loading failed with `error` and is passed over.
    void skipModel(const QString &error);
    void runPrompt(const JsonReader &command);
    void writeResult(const nlohmann::ordered_json &result);
    void onCommandTimedOut();

    CorvaneMainShellState &m_state;
    Settings m_settings;
    QTimer m_commandTimeout;
    bool m_pollPending = false;
    // Counts commands, so a late plugin answer cannot end a newer command.
    quint64 m_commandSerial = 0;
    // The files a `load_model` in flight may still try, and the one loading.
    struct ModelLoadChoice
    {
        QStringList candidates;
        qsizetype next = 0;
        QString loading;
    };
    std::optional<ModelLoadChoice> m_modelChoice;
};
