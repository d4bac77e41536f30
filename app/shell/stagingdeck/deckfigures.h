#pragma once

#include <QList>
#include <QString>

#include "hub/hubmodelspec.h"
#include "shell/stagingdeck/capacitygate.h"

class CorvaneMainShellState;

// What the staging deck shows, computed from the shell state at each update;
// the widgets only show these.
namespace DeckFigures
{
    struct Gauge
    {
        QString value;
        QString label;
    };

    // Threads, RAM, VRAM and vault disk; storage and compute after a scan.
    QList<Gauge> rigGauges(const CorvaneMainShellState &state);
    // The GPU line's label: the device the main model's layers run on, else
    // the GPUs the engine found, else (before the engine has said) the host's.
    QString gpuLabel(const CorvaneMainShellState &state);
    QString scanButtonLabel(const CorvaneMainShellState &state);

    CapacityGate::Figures capacity(const CorvaneMainShellState &state);
    QString capacityLine(const CapacityGate::Figures &figures);
    QString fillText(const CapacityGate::Figures &figures);
    QString reserveLine(const CorvaneMainShellState &state);
    QString engageLabel(const CorvaneMainShellState &state);
    QString vaultHead(const CorvaneMainShellState &state, qsizetype readyCount);
    // The note shown while the vault is empty, naming the models folder.
    QString noModelsNote(const CorvaneMainShellState &state);

    // The downloaded models the gate lists, and the catalogue rows of the
    // third card (the whole catalogue: with an address, or downloaded).
    HubModelList gateEntries(const CorvaneMainShellState &state);
    HubModelList catalogueEntries(const CorvaneMainShellState &state);

    // One downloaded model's card in the gate.
    struct ModelCard
    {
        bool isLeg = false;
        bool isReconciler = false;
        bool locked = false;
        QString icon;
        QString badge;
        quint32 fitColour = 0;
        QString line;
        QString legLabel;
        QString reconcilerLabel;
        QString soloLabel;
        bool soloEnabled = true;
        bool loadable = true; // false: no chip or mount is offered
    };
    ModelCard modelCard(const CorvaneMainShellState &state, const HubModelSpec &spec, double remainingGb);

    // What a recommended-catalogue row offers after its verdict.
    enum class CatalogueRowEnd
    {
        Downloaded,  // "DOWNLOADED ✓"
        Get,         // a direct .gguf address: "GET (n GiB)"
        ImportLocal, // another address: the file is picked locally
        Nothing,     // no address, or this entry is downloading
    };
    CatalogueRowEnd catalogueRowEnd(const CorvaneMainShellState &state, const HubModelSpec &spec);
    QString getLabel(const HubModelSpec &spec);

    QString bootBadge(const CorvaneMainShellState &state);
    QString bootShellTileLabel(const CorvaneMainShellState &state);
}
