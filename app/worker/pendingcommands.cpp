// The engine commands whose bodies are still to come. Each answers with the
// final reply its protocol promises, carrying an error text, so that the UI's
// busy flags come down and an API turn fails at once instead of at its limit.
#include "engineworker.h"

#include "workercommands.h"
#include "workerreplies.h"

namespace
{
    QString notAvailable(const char *what)
    {
        return QString::fromLatin1(what) + QStringLiteral(" is not available in this build");
    }
}

void EngineWorker::runGenerateVesko(const QVariantMap &)
{
    send(WorkerReplies::genDoneError(notAvailable("The multi-leg turn")));
}
