#include "shell/state/downloadfailuretext.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // The error leads: it is what the diagnostics record holds too.
    const QString kStopped = u"%1 \u2014 the download stopped after %2."_s;
    const QString kStoppedOffline = u"%1 \u2014 this machine seems to be offline; the download stopped after %2."_s;
    const QString kResume = u" Tap DOWNLOAD to resume where it stopped."_s;
    const QString kResumeOffline = u" Check the network connection, then tap DOWNLOAD to resume where it stopped."_s;
}

QString downloadFailureBanner(const DownloadFailure &failure)
{
    // The retries counted as the reconnect line counts them ("n/12"): the
    // tries are the first one and the retries.
    const QString tries = failure.attempts == 1
                              ? u"1 try"_s
                              : u"%1 tries (retry %2/%3 was the last)"_s.arg(failure.attempts)
                                    .arg(failure.attempts - 1)
                                    .arg(failure.maxRetries);
    const QString error = failure.error.trimmed();
    return (failure.offline ? kStoppedOffline : kStopped).arg(error, tries)
         + (failure.offline ? kResumeOffline : kResume);
}
