#pragma once

#include <array>

#include <QtGlobal>

// The fixed texts of the spikes tab: its four modes, the cold-file choices of
// the biomimetic mode and the labels of the cascade report.

struct SpikeModeTexts
{
    const char16_t *toggleLabel;
    const char16_t *runLabel;
    const char16_t *returnedCodeText; // followed by the code in decimal
};

// Indexed by spikeMode; any mode outside 0..2 runs as mode 3.
inline constexpr std::array<SpikeModeTexts, 4> kSpikeModes {{
    {u"96B CASCADE", u"RUN 96B BIOMIMETIC CASCADE (2x8B + 4x10B + 2x20B)", u"Biomimetic 96B engine returned code "},
    {u"8x10B SWARM", u"RUN 8 x 10B (QD=8 vs QD=4) OCTA-SWARM", u"Octa 8x10B returned code "},
    {u"4x20B QUAD", u"RUN 4 x 20B (80B) QUAD-CHANNEL COUNCIL", u"Quad 4x20B returned code "},
    {u"2x50B DUAL", u"RUN 2 x 50B UFS 4.1 PING-PONG SPIKE", u"Dual 2x50B returned code "},
}};

struct ColdProfileChoice
{
    int value;
    const char16_t *itemText;
};

// In the drop-down's order; a choice without a value stores the default.
inline constexpr std::array<ColdProfileChoice, 3> kColdProfiles {{
    {30, u"288 MB Cold (Fast)"},
    {50, u"480 MB Cold (Standard)"},
    {70, u"672 MB Cold (Deep UFS)"},
}};
inline constexpr int kDefaultColdProfile = 50;

// The cascade report: a title, then labelled lines whose labels are padded
// with blanks to this width before the colon.
inline constexpr int kReportLabelWidth = 18;
inline constexpr char16_t kReportTitle[] = u"=== CORVANE 96B BIOMIMETIC CASCADE (2x8B + 4x10B + 2x20B) REPORT ===";
inline constexpr char16_t kReportCopiedNotice[] = u"96B Biomimetic Cascade report copied!";
inline constexpr char16_t kCopyReportLabel[] = u"COPY 96B BIOMIMETIC CASCADE (2x8B+4x10B+2x20B) REPORT";

namespace ReportLabel
{
    inline constexpr char16_t device[] = u"Device";
    inline constexpr char16_t odirect[] = u"8-FD O_DIRECT";
    inline constexpr char16_t cold[] = u"Cold Asymmetric";
    inline constexpr char16_t swarm[] = u"8-File Asym QD=8";
    inline constexpr char16_t voice[] = u"Uncontested 20B";
    inline constexpr char16_t drift[] = u"VmRSS Drift";
    inline constexpr char16_t compute[] = u"8-Core Oryon";
    inline constexpr char16_t stage1[] = u"Stage 1 (2x8B)";
    inline constexpr char16_t stage2[] = u"Stage 2 (4x10B)";
    inline constexpr char16_t stage3[] = u"Stage 3 (1x20B)";
    inline constexpr char16_t total[] = u"Total Deliberation";
}
