#pragma once

#include <QStringList>

// The sequence of calls that fakes saw, shared by all fakes of one test.
struct CallLog
{
    QStringList calls;

    void add(const QString &call) { calls.append(call); }
};
