/*
 * Turns the shell's current state into one flat JSON object and that object into text. The state
 * is read at the moment of the call, so a caller that wants a turn's final figures has to call
 * after the turn has ended. Figures with no source at that moment get a neutral value (null, 0,
 * false or an empty text), so the set of keys stays the same from result to result.
 */
#include "commandresult.h"

#include "common/jsonqt.h"
#include "shell/chat/assistanttext.h"
#include "shell/report/livechatreport.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    using Json = nlohmann::ordered_json;

    // An absent text becomes JSON null, which a reader can tell from an empty text.
    Json optionalText(const std::optional<QString> &text)
    {
        return text ? Json(*text) : Json();
    }
}

Json buildCommandResult(const CorvaneMainShellState &state, const QString &id, const QString &status,
                        const std::optional<QString> &error)
{
    // A chat that is empty or ends with a user turn has no answer to report: the texts come from
    // an empty string and `gen_tokens` is 0.
    const ChatTurnItem *lastAssistant =
        (!state.messages.isEmpty() && state.messages.last().role == QLatin1String("assistant"))
            ? &state.messages.last()
            : nullptr;
    const CortexSplit split = splitCortexAndFinal(lastAssistant ? lastAssistant->text.toString() : QString());
    const std::optional<Stage12Telemetry> &stage12 = state.stage12;

    std::optional<QString> loadedModel;
    if (state.loadedModel)
    {
        // "/models/sub/tiny-q8.gguf" gives "tiny-q8.gguf"; without a slash the index is -1, so the
        // whole path is kept.
        const QString &path = state.loadedModel->filePath;
        loadedModel = path.mid(path.lastIndexOf(u'/') + 1);
    }
    // Made an array at the start, so that no downloads shows as [] and not as null.
    Json downloaded = Json::array();
    for (const DownloadedModels::Entry &entry : state.downloadedModels.entries())
        downloaded.push_back(entry.first);

    return Json{
        {"id", id},
        {"status", status},
        {"error", optionalText(error)},
        {"device_model", state.deviceModel},
        {"soc_model", state.socModel},
        {"android_release", state.androidRelease},
        {"loaded_model", optionalText(loadedModel)},
        {"downloaded_models", downloaded},
        {"route_gear", state.routeGear},
        {"gear_label", routeGearLabel(state.routeGear)},
        {"active_channels", state.activeChannels},
        {"total_sweeps", state.totalSweeps},
        {"gen_tokens", lastAssistant ? lastAssistant->generatedTokens : 0},
        {"tok_per_sec", state.liveTokPerSec},
        {"wall_sec", state.liveTurnWallSec},
        {"ufs_mb_per_sec", state.liveUfsMbPerSec},
        {"ufs_streamed_mb", state.liveUfsStreamedMb},
        {"ufs_slices", state.liveExpertsStreamed},
        {"zero_stall_pct", state.liveZeroStallPct},
        {"rolling_active_mb", state.liveHotCacheUsedMb},
        {"moe_page_bloat_mb", state.liveMoePageBloatMb},
        {"vm_rss_mb", state.liveVmRssMb},
        {"ch6_status", state.ch6Status},
        {"stage1_ms", stage12 ? stage12->stage1Ms : 0.0},
        {"math_solved", stage12 ? stage12->mathSolved : false},
        {"math_value", stage12 ? stage12->mathValue : 0.0},
        {"polarity_not", stage12 ? stage12->notDetected : false},
        {"cognitive_plan", split.cortexTrace.value_or(QString())},
        {"assistant_prose", split.finalProse},
        {"notepad_spoken", state.notepadSpoken},
        {"notepad_status", state.notepadStatus},
        {"report", buildLiveChatReportString(state)},
    };
}

QString encodeCommandResult(const Json &result)
{
    // Texts come from QStrings, so they are valid UTF-8; replacing keeps a
    // stray byte from costing the whole result.
    return QString::fromStdString(result.dump(-1, ' ', false, Json::error_handler_t::replace));
}
