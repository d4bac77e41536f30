/*
 * Turns catalogue JSON into checked model entries and holds the process-wide list built from them.
 * The built-in data is parsed once, and both the model list and the hide fragments come from that
 * parse. The shared list starts as a copy of the built-in models, followed by those of an optional
 * extra file, which goes through the same parser without an unscrambler. Parsing stops at the
 * first problem with a CatalogueError, while entries added later are checked only for a bare file
 * name.
 */
#include "hub/hubcatalogue.h"

#include <QSet>

#include "common/barefilename.h"
#include "common/jsonreader.h"
#include "hub/extracatalogue.h"
#include "g72scramble.h"

namespace
{
    // A key outside this list makes the whole file invalid, so a new field must be added both here
    // and in readModel.
    const char *const kModelKeys[] = {"modelId", "title", "badge", "description",
                                      "fileName", "url", "sizeBytes", "proxyCapable"};

    // CatalogueError is not a JsonTypeError, so when thrown inside parseVerifiedCatalogue it
    // passes that function's handler with its message unchanged.
    [[noreturn]] void fail(const QString &message)
    {
        throw CatalogueError(message.toStdString());
    }

    // An object is taken as the scrambled form; anything else, a missing key included, is left to
    // requireString. Without an unscrambler, as for the extra catalogue, a scrambled text is an
    // error.
    QString readText(const JsonReader &reader, const char *key, const CatalogueUnscrambler &unscramble)
    {
        const auto field = reader.json().find(key);
        if (field != reader.json().end() && field->is_object())
        {
            const JsonReader scrambled(*field);
            if (!unscramble)
                fail(QStringLiteral("%1 is scrambled but no unscrambler is set").arg(QLatin1String(key)));
            QByteArray stored;
            for (const auto &byte : scrambled.requireList("scrambled"))
            {
                if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255)
                    fail(QStringLiteral("%1 holds a scrambled value that is not a byte").arg(QLatin1String(key)));
                stored.append(static_cast<char>(byte.get<unsigned>()));
            }
            return unscramble(stored);
        }
        return reader.requireString(key);
    }

    QStringList readTextList(const JsonReader &reader, const char *key)
    {
        QStringList texts;
        for (const auto &item : reader.requireList(key))
        {
            if (!item.is_string() || item.get_ref<const std::string &>().empty())
                fail(QStringLiteral("%1 must hold non-empty texts").arg(QLatin1String(key)));
            // Held in lower case, so a name must be lower-cased too before a case-sensitive match.
            texts.append(jsonToQString(item).toLower());
        }
        return texts;
    }

    HubModelSpec readModel(const JsonReader &reader, const CatalogueUnscrambler &unscramble)
    {
        for (const auto &[key, value] : reader.json().items())
        {
            if (std::find(std::begin(kModelKeys), std::end(kModelKeys), key) == std::end(kModelKeys))
                fail(QStringLiteral("unknown key %1").arg(QString::fromStdString(key)));
        }
        HubModelSpec spec;
        spec.modelId = reader.requireString("modelId");
        spec.title = reader.requireString("title");
        spec.badge = reader.requireString("badge");
        spec.description = reader.requireString("description");
        spec.fileName = readText(reader, "fileName", unscramble);
        spec.url = readText(reader, "url", unscramble);
        spec.sizeBytes = reader.requireInteger("sizeBytes");
        spec.proxyCapable = reader.requireBool("proxyCapable");

        // The checks run after unscrambling, so they judge the clear file name and address, not
        // the stored bytes.
        if (spec.modelId.isEmpty() || spec.title.isEmpty())
            fail(QStringLiteral("an entry lacks its identifier or title"));
        if (!isBareFileName(spec.fileName))
            fail(QStringLiteral("%1: file name \"%2\" is not a bare name").arg(spec.modelId, spec.fileName));
        if (spec.sizeBytes <= 0)
            fail(QStringLiteral("%1: size must be positive").arg(spec.modelId));
        if (!spec.url.startsWith(u"https://"))
            fail(QStringLiteral("%1: address must use https").arg(spec.modelId));
        return spec;
    }

    // The static is initialised once, so a failed parse is remembered too: the data stays empty
    // for the rest of the process and the error is logged once.
    const VerifiedCatalogueData &builtInData()
    {
        static const VerifiedCatalogueData data = [] {
            try
            {
                return parseVerifiedCatalogue(builtInCatalogueJson(), uiStringUnscrambler);
            }
            catch (const std::exception &e)
            {
                // The data file is checked by the tests; reaching this means a
                // broken build. The hub then stays empty rather than crashing.
                qCritical("model catalogue unusable: %s", e.what());
                return VerifiedCatalogueData{};
            }
        }();
        return data;
    }
}

VerifiedCatalogueData parseVerifiedCatalogue(QByteArrayView jsonText, const CatalogueUnscrambler &unscramble)
{
    const JsonParse parsed = parseJsonChecked(jsonText);
    if (!parsed.value)
        fail(parsed.error);
    const auto &json = parsed.value;
    try
    {
        const JsonReader root(*json);
        VerifiedCatalogueData data;
        QSet<QString> ids;
        for (const auto &item : root.requireList("models"))
        {
            HubModelSpec spec = readModel(JsonReader(item), unscramble);
            if (ids.contains(spec.modelId))
                fail(QStringLiteral("duplicate identifier %1").arg(spec.modelId));
            ids.insert(spec.modelId);
            data.models.append(std::move(spec));
        }
        const auto fragments = root.optObject("hiddenNameFragments");
        // Required in every catalogue, even an extra one, whose fragments then go unused.
        if (!fragments)
            fail(QStringLiteral("hiddenNameFragments missing"));
        data.hideFragments.backgroundLegs = readTextList(*fragments, "backgroundLegs");
        data.hideFragments.systemPacks = readTextList(*fragments, "systemPacks");
        return data;
    }
    catch (const JsonTypeError &e)
    {
        // Rethrown as CatalogueError, so that callers need to handle one type for both wrong JSON
        // types and broken rules.
        fail(QString::fromUtf8(e.what()));
    }
}

HubCatalogue::HubCatalogue(HubModelList fixedEntries)
    : m_entries(std::move(fixedEntries))
{
}

// Searches from the front and gives null when nothing matches. The pointer leads into the list, so
// don't keep it across an append or insert, which may move the entries.
const HubModelSpec *HubCatalogue::findById(const QString &modelId) const
{
    for (const HubModelSpec &spec : m_entries)
    {
        if (spec.modelId == modelId)
            return &spec;
    }
    return nullptr;
}

bool HubCatalogue::appendScanned(const HubModelSpec &spec)
{
    if (!isBareFileName(spec.fileName))
        return false;
    m_entries.append(spec);
    return true;
}

bool HubCatalogue::insertImported(const HubModelSpec &spec)
{
    if (!isBareFileName(spec.fileName))
        return false;
    m_entries.prepend(spec);
    // Counts the shift of older entries so that a Mark stays usable. With a mark of {0, 10}, two
    // imports and one scanned entry later, the ten marked entries sit at indexes 2 to 11.
    ++m_importedCount;
    return true;
}

HubCatalogue &kVerifiedHubModels()
{
    static HubCatalogue catalogue([] {
        HubModelList models = builtInData().models;
        // The variable is read on first use only. Extra entries join before the catalogue is
        // constructed, so they count as fixed ones and leave the imported count at 0.
        if (const QString extra = qEnvironmentVariable(kExtraCatalogueVariable); !extra.isEmpty())
            models += readExtraCatalogue(extra, models);
        return models;
    }());
    return catalogue;
}

const HubHideFragments &hubHideFragments()
{
    return builtInData().hideFragments;
}

QString uiStringUnscrambler(QByteArrayView stored)
{
    // The length is passed along with the pointer, so a zero byte in the stored text doesn't end
    // it early.
    const std::string clear = G72::unscrambleBytes(
        std::span(reinterpret_cast<const std::uint8_t *>(stored.data()), static_cast<size_t>(stored.size())));
    // Malformed sequences become U+FFFD: a damaged list shows, it never fails.
    return QString::fromUtf8(clear.data(), static_cast<qsizetype>(clear.size()));
}
