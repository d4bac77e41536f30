/*
 * Holds the chat tab's fixed wording, built anew at each call; the title and the input hint depend
 * on whether a model is loaded.
 */
#include "shell/views/chattexts.h"

using namespace Qt::Literals::StringLiterals;

QString ChatTexts::emptyStateTitle(const bool modelLoaded)
{
    return modelLoaded ? u"v2.4 Zero-Click Cognitive Auto-Router + 8-CH Parallel Firehose Ready!"_s
                       : u"Tap LOAD VOICE on GPT-OSS-20B or Qwen3-30B Above!"_s;
}

QString ChatTexts::emptyStateLine()
{
    return u"Ask anything naturally \u2014 Corvane scans your prompt in <0.5 ms and automatically recruits Hardware "
           "Math (0.04 ms), Quick Answer (1-CH), Quad Reasoning (4-CH), or 8-Channel Cognitive Firehose + Voice TTS!"_s;
}

QStringList ChatTexts::starterPrompts()
{
    // The last prompt holds a literal ampersand, which a button shows only when the text went
    // through literalButtonText().
    return {
        u"What is the cubed root of 72.4?"_s,
        u"Please expound on multilingual children and why they learn differently?"_s,
        u"Why does ice float on liquid water?"_s,
        u"Translate \"The patient is NOT allergic to 500mg penicillin\" into Spanish & Japanese."_s,
    };
}

QString ChatTexts::spoolPlaceholder()
{
    return u"\u26a1 Initializing C++ Headless Turbo Spool (UI Graphics Off while thinking)..."_s;
}

// ChatTab::sync() asks for this each time, so the hint follows a model being loaded or unloaded.
QString ChatTexts::inputHint(const bool modelLoaded)
{
    return modelLoaded ? u"Ask anything, solve math, or translate (Math / 1-CH / 2-CH A\u21c4B)..."_s
                       : u"Type math or formulas (`0.00s` CH1) \u2014 or load `.gguf` for 20B reasoning..."_s;
}

QString ChatTexts::sendLabel()
{
    return u"SEND"_s;
}

// Shares one button with sendLabel(); ChatTab::sync() picks this one while a turn is generating.
QString ChatTexts::stopLabel()
{
    return u"STOP"_s;
}
