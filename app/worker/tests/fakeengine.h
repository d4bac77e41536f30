#pragma once

#include <dlfcn.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include "worker/workerconfig.h"

// A script's array of numbers (statistics slots, glyph codes).
inline QJsonArray jsonNumbers(std::initializer_list<double> values)
{
    QJsonArray a;
    for (double v : values)
        a.append(v);
    return a;
}

// Test-side handle on one private copy of a fake engine variant. Each test
// gets its own copy (a distinct file is a distinct load), so scripts, call
// logs and "was it ever opened" do not leak between tests.
class FakeEngine
{
public:
    // variant: full, no_09, no_19, no_23, no_10, no_24_25
    FakeEngine(const QString &variant, const QTemporaryDir &dir)
        : m_path {dir.filePath(QStringLiteral("libcorvane_llama_moe.so"))}
    {
        QFile::copy(variantPath(variant), m_path);
    }

    static QString variantPath(const QString &variant)
    {
        return QStringLiteral(FAKE_ENGINE_DIR "/fake_engine_%1.so").arg(variant);
    }

    const QString &path() const { return m_path; }

    // Opens this copy (the worker's later opening then shares it).
    bool open()
    {
        m_handle = ::dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle)
            call<void (*)()>("fake_engine_reset")();
        return m_handle != nullptr;
    }

    bool isLoadedInProcess() const
    {
        void *h = ::dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            ::dlclose(h);
        return h != nullptr;
    }

    void script(const QJsonObject &script) const
    {
        const QByteArray text = QJsonDocument(script).toJson(QJsonDocument::Compact);
        call<void (*)(const char *)>("fake_engine_script")(text.constData());
    }

    QJsonArray calls() const
    {
        return QJsonDocument::fromJson(call<const char *(*)()>("fake_engine_calls")()).array();
    }

    // The calls of one export, each as its argument array.
    QList<QJsonArray> callsOf(const QString &fn) const
    {
        QList<QJsonArray> out;
        for (const QJsonValue &c : calls())
        {
            if (c.toObject().value(QStringLiteral("fn")).toString() == fn)
                out.append(c.toObject().value(QStringLiteral("args")).toArray());
        }
        return out;
    }

    int liveAllocations() const { return call<int (*)()>("fake_engine_live_allocations")(); }
    int foreignPointers() const { return call<int (*)()>("fake_engine_foreign_pointers")(); }
    int blocked() const { return call<int (*)()>("fake_engine_blocked")(); }
    void release() const { call<void (*)()>("fake_engine_release")(); }
    // The engine's stop flag, as the controller raises it from another thread.
    void raiseStop() const { call<void (*)()>("cv_g72_13")(); }

    // A worker configuration that loads this copy and allocates through the
    // fake's counting heap.
    WorkerConfig config(const QString &phoneModels = QString()) const
    {
        WorkerConfig c;
        c.engineLibraryPaths = {m_path};
        c.cRuntime = {m_path, QByteArrayLiteral("fake_engine_malloc"), QByteArrayLiteral("fake_engine_free")};
        c.phoneModelsFolder = phoneModels;
        c.spoolFile = QStringLiteral("/nonexistent/spool.tmp");
        return c;
    }

private:
    template <typename Fn>
    Fn call(const char *name) const
    {
        return reinterpret_cast<Fn>(::dlsym(m_handle, name));
    }

    QString m_path;
    void *m_handle = nullptr;
};
