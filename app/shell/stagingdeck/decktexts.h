/*
 * Holds the deck's wording as null-terminated UTF-16 arrays that the logic passes to
 * QString::fromUtf16, plus the launcher tile table and the target names for the host. The logic
 * picks a constant from the state's flags and fills its places by number, so a text's places and
 * the order of the arg values must be changed together. Being inline constexpr, the constants can
 * be included by several source files without clashing.
 */
#pragma once

#include <array>

// The fixed texts of the staging deck tab. "%1".."%n" are filled in by the
// deck's logic (stagingdeck/*.cpp), never by the widgets. Labels say what the
// host does on this machine: the program a tile starts, the folder models are
// read from, the read mode of the stream.
namespace DeckText
{
    // Stage 1: the rig card.
    inline constexpr char16_t stage1Title[] = u"STAGE 1 \u2014 RIG SILICON SCAN & AI CAPACITY PROBE";
    inline constexpr char16_t purge[] = u"PURGE MODEL PAGE CACHE RAM";
    // Gives way to scanAgain once rigScanDone is set; scanRunning replaces both during a scan.
    inline constexpr char16_t scanFirst[] = u"SCAN RIG & RECOMMEND MODELS";
    inline constexpr char16_t scanAgain[] = u"RE-SCAN RIG SILICON";
    inline constexpr char16_t scanRunning[] = u"SCANNING RIG...";
    inline constexpr char16_t threadsValue[] = u"%1 Threads";
    inline constexpr char16_t ramValue[] = u"%1 / %2 GB";
    inline constexpr char16_t ramLabel[] = u"Avail / Total RAM";
    inline constexpr char16_t vramValue[] = u"%1 GB VRAM";
    // Takes the place of vramValue when the state's video memory count is below 1 byte.
    inline constexpr char16_t sharedVram[] = u"Shared VRAM";
    // The GPU line's label once the engine has named its devices.
    inline constexpr char16_t gpuRunning[] = u"%1 (%2/%3 layers)";
    // %1 is the engine's own text naming its GPUs; used when a model is loaded with no layers on a
    // device.
    inline constexpr char16_t gpuIdle[] = u"%1 (model on the CPU)";
    inline constexpr char16_t noGpu[] = u"No GPU found (CPU only)";
    inline constexpr char16_t diskValue[] = u"%1 / %2 GB";
    inline constexpr char16_t diskLabel[] = u"Free Vault Disk (%1)";
    inline constexpr char16_t storageValue[] = u"%1 MB/s";
    inline constexpr char16_t storageUnbuffered[] = u"Unbuffered O_DIRECT I/O";
    inline constexpr char16_t storageBuffered[] = u"Storage Read";
    inline constexpr char16_t computeValue[] = u"%1 GOPS";
    inline constexpr char16_t computeLabel[] = u"AVX2 INT8 Compute";

    // Stage 2: the capacity gate.
    inline constexpr char16_t stage2Title[] = u"STAGE 2 \u2014 DOWNLOADED MODELS VAULT & VESKO MULTI-LEG CAPACITY GATE";
    inline constexpr char16_t stage2Hint[] =
        u"Pick the answering legs with + LEG and the merging model with \u2605 RECONCILER. Every other model locks and "
        u"unlocks as the AI budget fills.";
    inline constexpr char16_t engage[] = u"ENGAGE VESKO (%1 LEGS) -> CHAT";
    // The places take selected, budget and remaining in that order, with two decimals each: 5
    // picked of 8 reads 5.00, 8.00 and 3.00.
    inline constexpr char16_t capacityLine[] =
        u"AI Capacity Gate: %1 GB Selected / %2 GB Usable AI Budget (%3 GB Remaining)";
    // Only %1 is a place; the percent sign after it has no number and stays as text, so 63 gives
    // "63% FILLED".
    inline constexpr char16_t fillPercent[] = u"%1% FILLED";
    inline constexpr char16_t modeHead[] = u"Capacity Budgeting Mode:";
    inline constexpr char16_t relayChip[] = u"\u26a1 CORVANE STEP-OFF-BUS RELAY (Sequential Steno + QD=8)";
    inline constexpr char16_t allHotChip[] = u"\U0001f4cc ALL-HOT PINNED IN RAM (Simultaneous)";
    inline constexpr char16_t reserveLine[] = u"Host Environment RAM Reserve: %1 GB / %2 GB Total (%3)";
    // CapacityGate::reserveProfile picks among the three: up to and including 2.0 GiB, up to and
    // including 4.5, and above. On the slider that is 1.0 to 2.0, 2.5 to 4.5, and 5.0 to 13.5.
    inline constexpr char16_t profileSovereign[] = u"Pure Corvane Sovereign Shell";
    inline constexpr char16_t profileDesktop[] = u"Desktop + Terminal";
    inline constexpr char16_t profileHeavy[] = u"Full Desktop + Heavy IDE";
    inline constexpr char16_t vaultHead[] = u"\U0001f4e6 DOWNLOADED MODELS IN VAULT (%1) \u2014 %2 READY";
    inline constexpr char16_t rescan[] = u"RESCAN VAULT";
    inline constexpr char16_t noModels[] =
        u"No downloaded .gguf models found yet. Download a model from the Recommended Catalog below or place .gguf "
        u"files in %1."; // the models folder

    // Stage 2: one downloaded model's card.
    inline constexpr char16_t iconLocked[] = u"\U0001f512";
    inline constexpr char16_t iconReconciler[] = u"\u2605";
    inline constexpr char16_t iconLeg[] = u"\u2714";
    inline constexpr char16_t iconModel[] = u"\U0001f4be";
    // A file on disk that the loader refuses; %1 is why, in a user's words.
    inline constexpr char16_t iconUnloadable[] = u"\u26a0";
    // Replaces the card's description and any lock message; %1 is the text stored for the model in
    // unloadableModels.
    inline constexpr char16_t unloadableLine[] = u"\u26a0 This file cannot be loaded. %1";
    // %1 is the size on disk, or the catalogue's when the model is not recorded as downloaded; %2
    // is the estimated charge the gate uses.
    inline constexpr char16_t modelBadge[] = u"Disk: %1 GB \u2022 Est RAM: %2 GB";
    // %1 is the model's charge and %2 what remains. Swapped, the sentence would still read well
    // but state the reverse.
    inline constexpr char16_t lockedLine[] =
        u"\U0001f512 DYNAMIC CAPACITY GATE LOCKED: Needs %1 GB, but only %2 GB remains in your AI budget. Deselect "
        u"another model or lower Host Reserve slider to unlock!";
    // Selected is tested before locked, so a chosen chip keeps this text even when the budget is
    // full.
    inline constexpr char16_t legSelected[] = u"\u2714 VESKO LEG SELECTED";
    inline constexpr char16_t legLocked[] = u"\U0001f512 CAP FULL (+LEG)";
    inline constexpr char16_t legFree[] = u"+ SELECT VESKO LEG";
    inline constexpr char16_t reconcilerSelected[] = u"\u2605 VESKO RECONCILER";
    inline constexpr char16_t reconcilerLocked[] = u"\U0001f512 CAP FULL";
    inline constexpr char16_t reconcilerFree[] = u"\u2605 SET RECONCILER";
    inline constexpr char16_t soloMounted[] = u"MOUNTED SOLO";
    inline constexpr char16_t soloMount[] = u"SOLO MOUNT";

    // Stage 3: the catalogue.
    inline constexpr char16_t stage3Title[] =
        u"STAGE 3 \u2014 BRING YOUR OWN MODEL: HUGGING FACE GGUF CATALOG";
    inline constexpr char16_t importLocal[] = u"IMPORT LOCAL .GGUF";
    inline constexpr char16_t downloaded[] = u"DOWNLOADED \u2713";
    // %1 comes from the size in the catalogue entry: 5368709120 bytes make 5 GiB.
    inline constexpr char16_t getModel[] = u"GET (%1 GiB)";
    inline constexpr char16_t stage3Line[] =
        u"Weights come untouched from Hugging Face or from any local .gguf file you pick, and can be checked by "
        u"SHA-256.";

    // Stage 4: the launcher.
    inline constexpr char16_t stage4Title[] = u"STAGE 4 \u2014 CORVANE STAGING OS ENVIRONMENT LAUNCHER & LOGIN SHELL";
    inline constexpr char16_t bootBadgeOn[] = u"AT LOGIN: DESKTOP + CORVANE STAGING OS";
    inline constexpr char16_t bootBadgeOff[] = u"AT LOGIN: STANDARD DESKTOP";
    inline constexpr char16_t stage4Line[] =
        u"Stage your AI capacity first, then stay in Pure Corvane Sovereign Mode or launch your chosen host environment:";
    // The 1.2 is written out here and in the first launcher tile; both must follow
    // kSovereignReserveGb in deckactions.cpp, which sets the actual reserve.
    inline constexpr char16_t sovereignStatus[] =
        u"Pure Corvane Sovereign Mode active: host reserve 1.2 GB, the most RAM free for the multi-leg models";
    // Shown while isBootShell is false; bootShellRestore is shown while it is true.
    inline constexpr char16_t bootShellSet[] = u"START CORVANE AT LOGIN (XDG AUTOSTART)";
    inline constexpr char16_t bootShellRestore[] = u"RESTORE STANDARD DESKTOP LOGIN (REMOVE AUTOSTART)";

    // One launcher tile: its label and the host target it sends (none: the
    // tile only changes the shell). The logon-shell tile comes last and is
    // labelled from the boot-shell flag.
    struct LauncherTile
    {
        // Both pointers in the table below lead to string literals, which live as long as the
        // program, so a tile owns nothing and can be copied freely.
        const char16_t *label;
        const char *target; // nullptr: sovereign mode
    };
    // The size has to match the rows: an extra row does not compile, while a missing one leaves a
    // last tile with two null pointers. The two x-terminal-emulator rows send different targets,
    // so they are not duplicates.
    inline constexpr std::array<LauncherTile, 6> kLauncherTiles {{
        {u"PURE CORVANE SOVEREIGN MODE (1.2 GB RESERVE)", nullptr},
        {u"LAUNCH DESKTOP FILE MANAGER (xdg-open)", "explorer"},
        {u"LAUNCH DEV SHELL (x-terminal-emulator)", "terminal"},
        {u"LAUNCH LINUX SHELL (x-terminal-emulator)", "wsl"},
        {u"LAUNCH VS CODE IDE", "vscode"},
        {u"OPEN MODELS VAULT FOLDER", "models_folder"},
    }};

    // The pool card.
    inline constexpr char16_t poolTitle[] = u"STAGE 5 \u2014 LOCAL MODEL IMPORT & FAT72 MULTI-DRIVE STORAGE POOL";
    inline constexpr char16_t poolBench[] = u"RUN FAT72 POOL BENCH";
    inline constexpr char16_t poolRateValue[] = u"597.83 MB/s (+32.86%)";
    inline constexpr char16_t poolRateLabel[] = u"SSD + HDD Weighted FAT72 Pool";
    inline constexpr char16_t poolCheatValue[] = u"0.00% Cheat / SHA-256";
    inline constexpr char16_t poolCheatLabel[] = u"Untouched Official Hugging Face BYOM";

    // Launch replies and failures.
    inline constexpr char16_t launchDone[] = u"Environment command executed.";
    // Ends in a space, as does launchErrorPrefix, so a message can be joined on directly.
    inline constexpr char16_t launchNoticePrefix[] = u"\U0001f680 ";
    inline constexpr char16_t launchErrorPrefix[] = u"Environment launcher error: ";
    // This and the next three are lower-case fragments without a full stop, so they can follow
    // launchErrorPrefix.
    inline constexpr char16_t launchNotImplemented[] = u"the host does not implement launchHostEnvironment";
    inline constexpr char16_t launchBadMessage[] = u"the reply's message is not a text";
    inline constexpr char16_t launchBadBootShell[] = u"the reply's isBootShell is not a flag";
    inline constexpr char16_t launchBadReply[] = u"the reply is not a map";
    inline constexpr int kNoticeMs = 3000;

    // Host targets the deck's own buttons send.
    inline constexpr char reclaimTarget[] = "reclaim_ram";
    // The host is addressed by this exact text, so it has to stay the name the host expects.
    inline constexpr char bootShellTarget[] = "toggle_boot_shell";
    inline constexpr char poolTarget[] = "run_fat72_pool";
}
