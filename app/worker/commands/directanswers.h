#pragma once

#include <functional>
#include <optional>

#include <QVariantMap>

#include "promptanalysis.h"

struct GenerateCommand;

// The answers a turn gets without decoding: the direct answer of the analysis,
// the camera echo and the no-model notice. Each is one `token_update` and a
// `gen_done`.
namespace DirectAnswers
{
    struct Replies
    {
        QVariantMap update;
        QVariantMap done;
    };

    // t0Ms comes from clockMs, which is read only for a direct answer.
    std::optional<Replies> choose(const GenerateCommand &command, const AnalysisOutcome &analysis, qint64 t0Ms,
                                  const std::function<qint64()> &clockMs);
}
