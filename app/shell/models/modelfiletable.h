#pragma once

#include <QtGlobal>

// Names, sizes and texts of the models folder's scan, activation, deletion
// and import.
namespace ModelFileTable
{
    // The scan lists unknown GGUF files from this size (50 MiB); smaller
    // ones are no model worth listing. The best model needs as much.
    inline constexpr qint64 kMinModelBytes = 52428800;
    inline constexpr char16_t kGgufSuffix[] = u".gguf";
    inline constexpr char16_t kIndexSuffix[] = u".mq72";
    // Pieces the engine writes beside a model; never listed as models.
    inline constexpr const char16_t *kSidecarSuffixes[] = {u".unfold.gguf", u".backbone.gguf"};
    inline constexpr char16_t kPartSuffix[] = u".part";

    // The best model for automatic use: the three big families count 20 GiB
    // more than their size; the tiny 0.5B models never win.
    inline constexpr qint64 kBigFamilyBonusBytes = 21474836480;
    inline constexpr const char16_t *kBigFamilyMarks[] = {u"gpt-oss-120b", u"qwen3-next-80b", u"qwen3-30b"};
    inline constexpr char16_t kNeverBestMark[] = u"0.5b";

    inline constexpr char16_t kCustomIdPrefix[] = u"custom_";
    inline constexpr char16_t kCustomBadge[] = u"%1 GiB \u2022 LOCAL GGUF";
    inline constexpr char16_t kCustomDescription[] =
        u"Discovered in %1 \u2014 Ready for Flight Deck Cartridge Routing.";
    // Up to this size (GiB) a found model may be the secondary model.
    inline constexpr double kCustomProxyMaxGb = 1.2;

    inline constexpr char16_t kByomIdPrefix[] = u"byom_";
    inline constexpr char16_t kByomTitleSuffix[] = u" (Local BYOM)";
    inline constexpr char16_t kByomBadge[] = u"%1 GiB \u2022 IMPORTED LOCAL MODEL";
    inline constexpr char16_t kByomDescription[] =
        u"Imported from %1 \u2014 an official, untouched local GGUF file, loaded where it lies.";

    // A missing file falls back to the first of these found in the models folder.
    inline constexpr const char16_t *kFallbackModels[] = {
        u"qwen2.5-3b-instruct-q4_k_m.gguf",       u"qwen2.5-1.5b-instruct-q4_k_m.gguf",
        u"llama3.2-1b-instruct-q4_k_m.gguf",      u"qwen2.5-coder-0.5b-instruct-q4_k_m.gguf",
        u"qwen2.5-0.5b-instruct-q4_k_m.gguf",
    };
    // The automatic secondary model: the first of these found, when there is
    // RAM to spare (4300 MiB) and the main model is large (2 GiB).
    inline constexpr const char16_t *kAutoProxyModels[] = {
        u"qwen2.5-coder-0.5b-instruct-q4_k_m.gguf",
        u"qwen2.5-0.5b-instruct-q4_k_m.gguf",
    };
    inline constexpr qint64 kAutoProxyMinAvailBytes = 4508876800;
    inline constexpr qint64 kAutoProxyMinMainBytes = 2147483648;
    // A candidate must be larger than this (100 MiB): a stub is no model.
    inline constexpr qint64 kAutoProxyMinCandidateBytes = 104857600;

    inline constexpr char16_t kFileNotFound[] = u"File not found: ";
    inline constexpr char16_t kProxyIsMain[] =
        u"Model is currently active as Main Voice \u2014 load a 20B/30B Voice model to pair it as Proxy!";
    inline constexpr char16_t kWorkerUnavailable[] = u"Engine worker unavailable: the model was not loaded.";
    inline constexpr char16_t kImportMounted[] = u"Mounted BYOM model: ";
    inline constexpr int kImportMountedMs = 3000;
    inline constexpr char16_t kImportFailed[] = u"Import failed: ";
    inline constexpr int kImportFailedMs = 2000;

    // The question before a deletion: %1 the file name, %2 its size in GiB,
    // %3 the folder it is removed from, or where an imported file stays.
    // First strong isolate and pop directional isolate, around names shown
    // in the deletion question.
    inline constexpr char16_t kIsolateStart[] = u"\u2068";
    inline constexpr char16_t kIsolateEnd[] = u"\u2069";
    inline constexpr char16_t kDeleteModelTitle[] = u"Delete model file?";
    inline constexpr char16_t kDeleteModelText[] =
        u"Delete \u201c%1\u201d (%2 GiB) from %3?\n\n"
        u"The file is removed from the disk; using it again means downloading or copying it again.";
    inline constexpr char16_t kDeleteModelConfirm[] = u"Delete";
    inline constexpr char16_t kForgetImportTitle[] = u"Remove imported model?";
    inline constexpr char16_t kForgetImportText[] =
        u"Remove the imported model \u201c%1\u201d (%2 GiB) from the hub?\n\n"
        u"The file itself is not deleted; it stays where it lies:\n%3";
    inline constexpr char16_t kForgetImportConfirm[] = u"Remove from hub";
    // A hub row whose found or imported file is gone (it has no address).
    inline constexpr char16_t kNotOnDiskLabel[] = u"FILE NOT ON DISK";

    // An automatic secondary model that fails to load sends no reply; the
    // shell stops waiting for it after this long.
    inline constexpr int kAutoProxyWaitMs = 60000;
}
