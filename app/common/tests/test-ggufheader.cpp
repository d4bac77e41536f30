// The first look at a model file: what the loader would refuse is refused
// with a reason, and nothing planted at the path is waited on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/ggufheader.h"
#include "ggufheaderbytes.h"
#include "plantedpaths.h"

namespace
{
    struct Planted
    {
        const char *name;
        PlantedPath form;
        bool loadable;
    };
}

TEST(GgufHeader, WhatStandsAtThePathIsJudgedWithoutWaiting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString model = dir.filePath(QStringLiteral("model.gguf"));
    ASSERT_TRUE(plantPath(PlantedPath::SparseFile, model, {}, 1 << 20, ggufHeaderBytes()));
    const Planted rows[] = {
        {"a FIFO", PlantedPath::Fifo, false},
        {"a link to the zero device", PlantedPath::LinkToDevZero, false},
        {"a folder", PlantedPath::Folder, false},
        {"a dangling link", PlantedPath::DanglingLink, false},
        {"a link to a model file", PlantedPath::LinkTo, true},
        {"a model file", PlantedPath::SparseFile, true},
    };
    for (const Planted &row : rows)
    {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name).replace(u' ', u'-') + u".gguf");
        const QString target = row.form == PlantedPath::DanglingLink ? dir.filePath(QStringLiteral("gone")) : model;
        ASSERT_TRUE(plantPath(row.form, path, target, 1 << 20, ggufHeaderBytes()));
        std::future<QString> judged = std::async(std::launch::async, [&] { return GgufHeader::refusal(path); });
        // A check that opened the FIFO for reading would wait here for a
        // writer: one comes, so that the test fails instead of hanging.
        if (judged.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            judged.wait();
            if (writer >= 0)
                ::close(writer);
            FAIL() << "the check waited on what stands at the path";
        }
        const QString why = judged.get();
        EXPECT_EQ(why.isEmpty(), row.loadable) << why.toStdString();
    }
}
