#pragma once

#include <functional>
#include <stdexcept>

#include <QByteArrayView>
#include <QStringList>

#include "hub/hubmodelspec.h"

class CatalogueError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Name fragments that hide an entry from the hub (they name the small legs
// the system wires in the background, and the system's own model packs).
struct HubHideFragments
{
    QStringList backgroundLegs;
    QStringList systemPacks;
};

// The contents of a catalogue data file.
struct VerifiedCatalogueData
{
    HubModelList models;
    HubHideFragments hideFragments;
};

// Turns a stored scrambled text (its bytes) into the clear text. The data file
// may hold a text as {"scrambled": [byte, ...]} instead of a plain string.
using CatalogueUnscrambler = std::function<QString(QByteArrayView stored)>;

// Reads and checks a catalogue data file: exactly the expected fields, unique
// identifiers, bare file names, positive sizes, https addresses. Throws
// CatalogueError naming the first problem.
VerifiedCatalogueData parseVerifiedCatalogue(QByteArrayView jsonText, const CatalogueUnscrambler &unscramble = {});

// The catalogue's data file as built into the module.
QByteArrayView builtInCatalogueJson();

// The process-wide list of hub entries: the fixed entries first, then entries
// the program adds while it runs. UI thread only.
class HubCatalogue
{
public:
    explicit HubCatalogue(HubModelList fixedEntries = {});

    // Where the list stood at one moment. The list only grows, imported
    // entries at the front and scanned ones at the end, so the entries of
    // that moment are still one run: `imported` later entries come before it.
    struct Mark
    {
        qsizetype imported = 0; // entries inserted at the front so far
        qsizetype size = 0;
    };

    const HubModelList &entries() const { return m_entries; }
    Mark mark() const { return {m_importedCount, m_entries.size()}; }
    const HubModelSpec *findById(const QString &modelId) const;

    // A model file found by the folder scan; goes to the end. An entry whose
    // file name is not a bare name is refused (returns false).
    bool appendScanned(const HubModelSpec &spec);
    // Room for `count` more entries (a scan that found thousands).
    void reserveMore(qsizetype count) { m_entries.reserve(m_entries.size() + count); }
    // A file the user imported; goes to the front. Same check.
    bool insertImported(const HubModelSpec &spec);

private:
    HubModelList m_entries;
    qsizetype m_importedCount = 0;
};

// Built on first use from the built-in data file.
HubCatalogue &kVerifiedHubModels();
const HubHideFragments &hubHideFragments();

// The UI's string unscrambler (the scramble shared with the host), which the
// built-in data file's scrambled texts (some addresses, one file name) need.
QString uiStringUnscrambler(QByteArrayView stored);
