/*
 * Opens the engine library from the first path that works and fills a table of function pointers
 * from its exports. ensureBound drives this: it returns at once when the table is bound, and
 * otherwise resets, opens, binds the required exports and then the optional ones. Library and
 * table are reset together, because the pointers are valid only while the library stays open. A
 * missing optional export remains a null pointer, which callers must test before the call.
 */
#include "enginebinder.h"

#include <utility>

#include "enginelibrarylocation.h"

namespace
{
    template <typename Fn>
    Fn as(void *address)
    {
        // A null address becomes a null function pointer, which the binding code tests for.
        return reinterpret_cast<Fn>(address);
    }
}

EngineBinder::EngineBinder(QStringList libraryPaths)
    : m_libraryPaths {std::move(libraryPaths)}
{
}

const EngineBindings &EngineBinder::bindings() const
{
    return m_bindings;
}

int EngineBinder::lookupCount() const
{
    return m_lookupCount;
}

QString EngineBinder::failureMessage(const QString &reason)
{
    return QStringLiteral("Failed to load ") + EngineLibraryLocation::FileName + QStringLiteral(": ") + reason;
}

bool EngineBinder::isBound() const
{
    const EngineBindings &b = m_bindings;
    // Checking some of the required exports is enough: ensureBound clears the whole table when any
    // of them is missing, so a partly filled one does not outlast that call.
    return m_library.isOpen() && b.cv_g72_02 && b.cv_g72_05 && b.cv_g72_06 && b.step && b.cv_g72_10 && b.cv_g72_11;
}

void *EngineBinder::lookup(const char *name, QString *errorText)
{
    // Failed lookups count as well.
    ++m_lookupCount;
    return m_library.symbol(name, errorText);
}

bool EngineBinder::ensureBound(QString *errorMessage)
{
    if (isBound())
        return true;

    m_library.close();
    m_bindings = {};
    QString reason = openLibrary();
    if (reason.isEmpty() && bindRequired(&reason))
    {
        bindOptional();
        return true;
    }

    // Forget everything, so that a library file put in place later is opened
    // afresh by the next command.
    m_library.close();
    m_bindings = {};
    if (errorMessage)
        *errorMessage = failureMessage(reason);
    return false;
}

QString EngineBinder::openLibrary()
{
    QStringList reasons;
    for (const QString &path : std::as_const(m_libraryPaths))
    {
        QString reason;
        // Each attempt replaces the previous library object. Reasons from failed paths are dropped
        // once one opens, and joined into a single text if none does.
        m_library = NativeLibrary::open(path, &reason);
        if (m_library.isOpen())
            return {};
        reasons.append(reason);
    }
    // ensureBound reads an empty text as success, so an empty path list needs a reason of its own.
    if (reasons.isEmpty())
        reasons.append(QStringLiteral("no library location configured"));
    return reasons.join(QStringLiteral("; "));
}

bool EngineBinder::bindRequired(QString *errorText)
{
    EngineBindings &b = m_bindings;
    // Each assignment stores the pointer and tests it at once. The first missing export ends the
    // binding, and its error text is the one reported.
    if (!(b.cv_g72_01 = as<EngineFn::Cv01>(lookup("cv_g72_01", errorText))))
        return false;
    if (!(b.cv_g72_02 = as<EngineFn::Cv02>(lookup("cv_g72_02", errorText))))
        return false;
    if (!(b.cv_g72_03 = as<EngineFn::Cv03>(lookup("cv_g72_03", errorText))))
        return false;
    if (!(b.cv_g72_04 = as<EngineFn::Cv04>(lookup("cv_g72_04", errorText))))
        return false;
    if (!(b.cv_g72_05 = as<EngineFn::Cv05>(lookup("cv_g72_05", errorText))))
        return false;
    if (!(b.cv_g72_06 = as<EngineFn::Cv06>(lookup("cv_g72_06", errorText))))
        return false;

    // Missing this export is not an error yet, so no text is collected. Only if the second name is
    // missing too does the binding fail, and stepName records which of the two was found.
    if ((b.step = as<EngineFn::Step>(lookup("cv_g72_09", nullptr))))
    {
        b.stepName = "cv_g72_09";
    }
    else
    {
        if (!(b.step = as<EngineFn::Step>(lookup("cv_g72_08_v2", errorText))))
            return false;
        b.stepName = "cv_g72_08_v2";
    }

    if (!(b.cv_g72_10 = as<EngineFn::Cv10>(lookup("cv_g72_10", errorText))))
        return false;
    if (!(b.cv_g72_11 = as<EngineFn::Cv11>(lookup("cv_g72_11", errorText))))
        return false;
    if (!(b.cv_g72_15 = as<EngineFn::Cv15>(lookup("cv_g72_15", errorText))))
        return false;
    if (!(b.cv_g72_14 = as<EngineFn::Cv14>(lookup("cv_g72_14", errorText))))
        return false;
    return true;
}

void EngineBinder::bindOptional()
{
    EngineBindings &b = m_bindings;
    // Chain A: a later export of the chain is only used with the earlier ones.
    if ((b.cv_g72_19_set_elastic_tier = as<EngineFn::Cv19SetElasticTier>(lookup("cv_g72_19_set_elastic_tier", nullptr)))
        && (b.cv_g72_20_reset_kv = as<EngineFn::Cv20ResetKv>(lookup("cv_g72_20_reset_kv", nullptr))))
    {
        // Reached only with both earlier exports bound, so a non-null burst pointer implies that
        // the reset pointer can be called too.
        b.cv_g72_21_burst_spool_dlss = as<EngineFn::Cv21BurstSpool>(lookup("cv_g72_21_burst_spool_dlss", nullptr));
    }
    // Chain B.
    if ((b.cv_g72_23_centertap_phantom_burst = as<EngineFn::Cv23CentertapBurst>(lookup("cv_g72_23_centertap_phantom_burst", nullptr))))
        b.cv_g72_24_last_moe_turn_stats = as<EngineFn::Cv24LastMoeTurnStats>(lookup("cv_g72_24_last_moe_turn_stats", nullptr));
    // This lookup and the two after it stand alone: none depends on whether another export was
    // found.
    b.cv_g72_23_centertap_phantom_stream = as<EngineFn::Cv23CentertapStream>(lookup("cv_g72_23_centertap_phantom_stream", nullptr));
    b.cv_g72_25_centertap_vortex_stats = as<EngineFn::Cv25VortexStats>(lookup("cv_g72_25_centertap_vortex_stats", nullptr));
    b.cv_g72_26_devices = as<EngineFn::Cv26Devices>(lookup("cv_g72_26_devices", nullptr));
}
