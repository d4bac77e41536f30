#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ggufheaderbytes.h"
#include "shell/state/corvanemainshellstate.h"
#include "mock/fakeservices.h"

// A shown shell whose sandbox folder is a fresh temporary folder, with
// helpers that lay out the models folder with sparse files.
struct ModelFolderFixture
{
    ModelFolderFixture()
    {
        state = std::make_unique<CorvaneMainShellState>(fakes.services());
        state->setSandboxDir(sandbox.path());
        state->start();
        QDir().mkpath(modelsDir());
    }

    QString modelsDir() const { return sandbox.path() + QStringLiteral("/models"); }
    QString modelPath(const QString &name) const { return modelsDir() + u'/' + name; }

    // A sparse file of `size` bytes (folders are made as needed) that starts
    // as a model file does, so the scan's header check passes it.
    static bool makeFile(const QString &path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        const QByteArray head = ggufHeaderBytes().left(size);
        return file.open(QIODevice::WriteOnly) && file.write(head) == head.size() && file.resize(size);
    }
    bool makeModel(const QString &name, qint64 size) const { return makeFile(modelPath(name), size); }

    // Runs one scan to its end.
    bool scan()
    {
        bool done = false;
        state->scanDownloadedModels([&done] { done = true; });
        return QTest::qWaitFor([&done] { return done; }, 10000);
    }

    QTemporaryDir sandbox;
    FakeServices fakes;
    std::unique_ptr<CorvaneMainShellState> state;
};
