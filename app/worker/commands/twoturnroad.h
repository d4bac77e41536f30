#pragma once

#include "multilegturn.h"

// The multi-leg turn's two-turn road: a fresh system and user prompt on the
// mounted model, finished in one burst.
namespace TwoTurnRoad
{
    struct Prompt
    {
        bool codeQuery = false;
        QString systemPrompt; // put in front of the plain system text when not blank
        double temperature = 0.35;
        QString cue; // the analysis cue; code queries get none
    };

    // Always sends the turn's final replies.
    void run(const MultiLegTurn &turn, const Prompt &prompt);
}
