#pragma once

#include "multilegturn.h"

// The multi-leg turn's center-tap road: one contrastive run over six styled
// branches, its figures and the trace lines that describe them.
namespace CenterTapRoad
{
    enum class Outcome
    {
        Answered, // the turn's final replies are sent
        Nothing,  // the run gave no answer: the two-turn road follows
    };

    // Only with the center-tap export bound.
    Outcome run(const MultiLegTurn &turn);
}
