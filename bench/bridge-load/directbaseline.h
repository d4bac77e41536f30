#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The same completion as the bridge runs, through the engine exports directly:
// one prefill (cv_g72_06) and one finish (cv_g72_21, else cv_g72_10) per call,
// greedy, on a model mounted once. The library stays open, so the worker
// later binds the same copy.
class DirectCompletion
{
public:
    struct Sample
    {
        double us = 0.0;
        qint64 tokens = 0;
    };

    // error() says why when the library or the model failed.
    DirectCompletion(const QString &engineLibrary, const QString &modelPath, const QStringList &roles,
                     const QStringList &contents, int maxTokens);

    bool isReady() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    // One timed completion; empty when the engine failed.
    std::optional<Sample> once();

private:
    using Fn = void *;
    void *m_library = nullptr;
    Fn m_prefill = nullptr;
    Fn m_spoolFinish = nullptr;
    Fn m_finish = nullptr;
    QByteArray m_roles;
    QByteArray m_contents;
    int m_count = 0;
    int m_maxTokens = 0;
    QString m_error;
};
