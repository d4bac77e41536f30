/*
 * Hands the shell's requests to the objects that carry them out. The constructor builds the
 * session store, notepad, refresh, bridge and command-file poller over one shared shell state, and
 * most methods forward to one of them. The header and ledger loaders and the speech sanitizer are
 * free functions, so they need no member here. Building the parts is separate from starting them:
 * the bridge server and the poller each have a start method for the shell to call. Completion
 * callbacks are moved along to the part that does the work.
 */
#include "moduleshellparts.h"

#include "bridge/apiturnqueue.h"
#include "bridge/usbbridge.h"
#include "shell/commandfiles/commandfilepoller.h"
#include "shell/notepad/notepadspeech.h"
#include "shell/ring/ringledger.h"
#include "shell/session/chatsessionstore.h"
#include "shell/speech/speechsanitizer.h"
#include "shell/startup/assetheader.h"
#include "shell/startup/devicerefresh.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    // CORVANE_BRIDGE_PORT moves the bridge off 8072 (0: any free port), so
    // test runs of the whole module side by side do not compete for it.
    UsbBridge::Settings bridgeSettings()
    {
        UsbBridge::Settings settings;
        bool ok = false;
        const uint port = qEnvironmentVariable("CORVANE_BRIDGE_PORT").toUInt(&ok);
        // Text that is empty or not a number leaves ok false, and the default port stays. The
        // range check has to come before the cast: 70000 parses as a uint, but narrowed to 16 bits
        // it would silently become 4464.
        if (ok && (port <= 65535))
            settings.port = quint16(port);
        return settings;
    }
}

ModuleShellParts::ModuleShellParts(CorvaneMainShellState &state)
    : m_state(state)
    , m_session(std::make_unique<ChatSessionStore>(state))
    , m_notepad(std::make_unique<NotepadSpeech>(state))
    , m_refresh(std::make_unique<DeviceRefresh>(
          state, DeviceRefresh::Steps {
                     .restoreChatSession = [this](DeviceRefresh::Done done) {
                         // Runs only when the refresh reaches this step, so capturing this during
                         // construction is fine. Members are destroyed in reverse order, so the
                         // refresh that holds this lambda goes before the session store it uses.
                         m_session->restoreChatSession(std::move(done));
                     },
                     .scanDownloadedModels = [&state](DeviceRefresh::Done done) {
                         state.scanDownloadedModels(std::move(done));
                     },
                 }))
    , m_bridge(std::make_unique<UsbBridge>(state, bridgeSettings()))
    // A command waits at most as long as an API turn may run.
    , m_commandFiles(std::make_unique<CommandFilePoller>(
          state, CommandFilePoller::Settings {.commandTimeoutMs = ApiTurnQueue::Limits {}.turnTimeoutMs}))
{
}

// Defined here because the header only forward-declares the parts, and unique_ptr needs their
// complete types to delete them.
ModuleShellParts::~ModuleShellParts() = default;

void ModuleShellParts::loadBundledSwitchRomHeader()
{
    AssetHeader::loadBundledSwitchRomHeader(m_state, AssetHeader::defaultAssetPath());
}

void ModuleShellParts::refreshDeviceAndStorage(std::function<void()> done)
{
    m_refresh->refreshDeviceAndStorage(std::move(done));
}

void ModuleShellParts::startAdbBridgePoller()
{
    m_commandFiles->startAdbBridgePoller();
}

void ModuleShellParts::finishAdbCommand(const QString &status, const std::optional<QString> &errorText)
{
    m_commandFiles->finishAdbCommand(status, errorText);
}

void ModuleShellParts::startUsbBridgeServer()
{
    m_bridge->startUsbBridgeServer();
}

void ModuleShellParts::stopUsbBridgeServer()
{
    m_bridge->stopUsbBridgeServer();
}

void ModuleShellParts::loadRing60Ledger()
{
    RingLedger::loadRing60Ledger(m_state);
}

void ModuleShellParts::persistChatSession(bool alsoWriteReport)
{
    m_session->persistChatSession(alsoWriteReport);
}

void ModuleShellParts::noteTakerWriteToNotepad(const QString &text, std::function<void()> done)
{
    m_notepad->noteTakerWriteToNotepad(text, std::move(done));
}

void ModuleShellParts::stopSpeech(std::function<void()> done)
{
    m_notepad->stopSpeech(std::move(done));
}

void ModuleShellParts::readNotepadAloud()
{
    m_notepad->readNotepadAloud();
}

QString ModuleShellParts::sanitizeForSpeech(const QString &text)
{
    // The leading :: picks the free function; without it this method would call itself without
    // end.
    return ::sanitizeForSpeech(text);
}
