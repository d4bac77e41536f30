#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One entry of the model hub: a model the system knows how to fetch, or one
// found in the models folder ("custom_" identifiers) or imported by the user
// ("byom_" identifiers). Never changed once created.
struct HubModelSpec
{
    QString modelId {};
    QString title {};
    QString badge {};       // size and headline shown with the title
    QString description {}; // one sentence
    QString fileName {};    // bare name inside the models folder
    QString url {};         // download address; empty for run-time entries
    qint64 sizeBytes = 0; // expected size of the complete file
    bool proxyCapable = false; // may be mounted as the secondary model

    friend bool operator==(const HubModelSpec &, const HubModelSpec &) = default;
};

using HubModelList = QList<HubModelSpec>;
