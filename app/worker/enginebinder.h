#pragma once

#include <QString>
#include <QStringList>

#include "enginesymbols.h"
#include "nativelibrary.h"

// Opens the engine library and binds its exports in three groups: the
// required ones, two optional chains that stop at their first missing export,
// and one single optional export. Used on the worker's thread only.
class EngineBinder
{
public:
    explicit EngineBinder(QStringList libraryPaths);

    // True when the required exports are bound. Once they are, later calls are
    // a constant-time check and missing optional exports are not looked up
    // again. On failure the library is closed again, every binding is cleared
    // (so the next call starts over) and errorMessage holds the error reply's
    // text.
    bool ensureBound(QString *errorMessage);

    const EngineBindings &bindings() const;
    // Number of export lookups made so far.
    int lookupCount() const;

    static QString failureMessage(const QString &reason);

private:
    bool isBound() const;
    void *lookup(const char *name, QString *errorText);
    QString openLibrary();
    bool bindRequired(QString *errorText);
    void bindOptional();

    QStringList m_libraryPaths;
    NativeLibrary m_library;
    EngineBindings m_bindings;
    int m_lookupCount = 0;
};
