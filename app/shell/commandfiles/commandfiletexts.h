#pragma once

#include <QString>

// The fixed texts and names of the command-file exchange: command names,
// plugin actions with the host methods they call, and the error texts a
// result file carries.
namespace CommandFileTexts
{
    // Commands (`cmd`), compared exactly; anything else runs as a prompt.
    inline constexpr char kStatus[] = "status";
    inline constexpr char kFlushCache[] = "flush_cache";
    inline constexpr char kPluginTest[] = "plugin_test";
    inline constexpr char kLoadModel[] = "load_model";
    inline constexpr char kPrompt[] = "prompt";

    inline constexpr char kIdPrefix[] = "adb_";
    inline constexpr char kAutoModel[] = "auto";
    inline constexpr char kDefaultPreviewTitle[] = "Offline Preview";

    // `plugin_test` actions and the host methods behind them.
    inline constexpr char kConvertDocx[] = "convert_docx_to_pdf";
    inline constexpr char kListCorvaneOs[] = "list_corvaneos";
    inline constexpr char kOpenHtmlPreview[] = "open_html_preview";
    inline constexpr char kCloseHtmlPreview[] = "close_html_preview";
    inline constexpr char kConvertMethod[] = "convertToPdfAndSave";
    inline constexpr char kListMethod[] = "listCorvaneOsFiles";
    inline constexpr char kOpenPreviewMethod[] = "openOfflineHtmlPreview";
    inline constexpr char kClosePreviewMethod[] = "closeOfflineHtmlPreview";

    // Device-channel methods of the exchange itself.
    inline constexpr char kPollMethod[] = "pollAdbCommand";
    inline constexpr char kWriteResultMethod[] = "writeAdbResult";

    inline constexpr char16_t kEmptyPrompt[] = u"Empty prompt";
    inline constexpr char16_t kNoModelLoaded[] = u"No model loaded on device";
    inline constexpr char16_t kNoModelFoundIn[] = u"No downloaded .gguf model found in ";
    inline constexpr char16_t kUnknownPluginAction[] = u"Unknown plugin_test action";
    // A load or prompt that the shell refused to start without saying why
    // (a load or turn already running).
    inline constexpr char16_t kLoadNotStarted[] = u"The model load did not start: the engine is busy";
    inline constexpr char16_t kPromptNotSent[] = u"The prompt was not sent: a model is loading";

    inline QString notImplemented(const QString &method)
    {
        return QStringLiteral("No implementation found for method %1").arg(method);
    }
    inline QString timedOut(int timeoutMs)
    {
        return QStringLiteral("Command timed out after %1 s without an answer from the engine")
            .arg(QString::number(timeoutMs / 1000.0));
    }
}
