/*
 * Translates a plugin action into one call on the device channel and the reply into a result map.
 * The action picks a method name, the arguments and a success handler; the handler runs later,
 * when the channel replies, and fills in the map prepared up front. An unknown action, a failed
 * reply and an exception from the argument reads or the handler end in the same error map, passed
 * to `done`.
 */
#include "plugintestcommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariantMap>

#include "commandfiletexts.h"
#include "common/jsonqt.h"
#include "shell/channels/idevicechannel.h"

namespace
{
    using Json = nlohmann::ordered_json;
    namespace Texts = CommandFileTexts;

    // Values cross between the command's JSON and the channel's variants by
    // way of Qt's JSON (one-element arrays, so scalars travel too).
    QVariant variantFromJson(const Json &value)
    {
        // Invalid UTF-8 is replaced in this dump, which would otherwise throw on it.
        const QByteArray text = QByteArray::fromStdString(Json::array({value}).dump(-1, ' ', false, Json::error_handler_t::replace));
        return QJsonDocument::fromJson(text).array().at(0).toVariant();
    }

    // Gives null when the value does not survive the trip through JSON text.
    Json jsonFromReplyValue(const QVariant &value)
    {
        const QByteArray text = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
        const std::optional<Json> parsed = parseJson(text);
        return parsed && parsed->is_array() && !parsed->empty() ? parsed->at(0) : Json();
    }

    // The error code stands in when the host sent no message, so the result still says something.
    QString failureText(const QString &method, const DeviceReply &reply)
    {
        if (reply.kind == DeviceReply::Kind::NotImplemented)
            return Texts::notImplemented(method);
        return reply.errorMessage.isEmpty() ? reply.errorCode : reply.errorMessage;
    }

    Json failed(const QString &id, const QString &action, const QString &error)
    {
        return Json{{"id", id}, {"action", action}, {"status", "error"}, {"error", error}};
    }
}

void runPluginTestCommand(IDeviceChannel &channel, const JsonReader &command, const QString &id,
                          std::function<void(const Json &result)> done)
{
    // Read outside the try block: a wrong type here leaves by exception with `done` not called,
    // while an exception from the reads inside the block becomes an error result.
    const QString action = command.optString("action").value_or(QString());
    Json result = {{"id", id}, {"action", action}, {"status", "ok"}};

    QString method;
    QVariant arguments;
    // Adds what a successful call gives to the result map.
    std::function<void(Json &result, const QVariant &value)> onSuccess;
    try
    {
        if (action == QLatin1String(Texts::kConvertDocx))
        {
            method = QLatin1String(Texts::kConvertMethod);
            QVariantMap map;
            // The four keys are sent even when the command lacks them, then with an invalid
            // variant. Types are not checked here, so a list given as the title travels on as a
            // list.
            for (const char *key : {"sourcePath", "title", "bodyText", "outputName"})
                map.insert(QLatin1String(key), command.contains(key) ? variantFromJson(command.json().at(key)) : QVariant());
            arguments = map;
            // The host's own `ok` decides the status, so a call that succeeded can still report
            // "error"; a reply that is no map counts as not ok. The reply's entries are copied
            // last, so one named `id` or `status` replaces the value set here.
            onSuccess = [id, action](Json &shown, const QVariant &value) {
                const QVariantMap reply = value.toMap();
                shown = {{"id", id}, {"action", action}, {"status", reply.value(QStringLiteral("ok")).toBool() ? "ok" : "error"}};
                for (auto it = reply.cbegin(); it != reply.cend(); ++it)
                    shown[it.key().toStdString()] = jsonFromReplyValue(it.value());
            };
        }
        else if (action == QLatin1String(Texts::kListCorvaneOs))
        {
            method = QLatin1String(Texts::kListMethod);
            // A null reply becomes an empty list, so `files` is there after a successful call.
            onSuccess = [](Json &shown, const QVariant &value) {
                shown["files"] = value.isNull() ? Json::array() : jsonFromReplyValue(value);
            };
        }
        else if (action == QLatin1String(Texts::kOpenHtmlPreview))
        {
            method = QLatin1String(Texts::kOpenPreviewMethod);
            arguments = QVariantMap{
                {QStringLiteral("html"), command.optString("html").value_or(QString())},
                {QStringLiteral("title"), command.optString("title").value_or(QLatin1String(Texts::kDefaultPreviewTitle))},
            };
            // The call's success is the whole answer; the value it returned is ignored.
            onSuccess = [](Json &shown, const QVariant &) { shown["ok"] = true; };
        }
        else if (action == QLatin1String(Texts::kCloseHtmlPreview))
        {
            method = QLatin1String(Texts::kClosePreviewMethod);
            onSuccess = [](Json &shown, const QVariant &) { shown["ok"] = true; };
        }
        else
        {
            return done(failed(id, action, QString::fromUtf16(Texts::kUnknownPluginAction)));
        }
    }
    catch (const std::exception &error)
    {
        return done(failed(id, action, QString::fromUtf8(error.what())));
    }

    // The reply may come after this function has returned, so the lambda owns copies of what it
    // needs. It is mutable because the handler edits the captured result in place.
    channel.invokeMethod(method, arguments,
                         [id, action, method, result, onSuccess, done = std::move(done)](const DeviceReply &reply) mutable {
                             if (!reply.isSuccess())
                                 return done(failed(id, action, failureText(method, reply)));
                             // Keeps a reply that cannot be converted from throwing into the
                             // channel's callback, and still answers the command.
                             try
                             {
                                 onSuccess(result, reply.value);
                             }
                             catch (const std::exception &error)
                             {
                                 return done(failed(id, action, QString::fromUtf8(error.what())));
                             }
                             done(result);
                         });
}
