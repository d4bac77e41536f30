#pragma once

#include <QString>

// The banner a failed download leaves: how many tries were made, the last
// error, whether the machine seems to be offline, and what to do next.
struct DownloadFailure
{
    QString error;    // the last attempt's error text
    int attempts = 1; // every try, the first one included
    int maxRetries = 12; // the retries allowed, as the reconnect counter shows them
    bool offline = false; // the last error was one of having no network
};

QString downloadFailureBanner(const DownloadFailure &failure);
