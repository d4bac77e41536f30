// The command-file poller against a host that hands over queued command
// texts and keeps the result texts, with the fake worker controller playing
// the worker's replies.
#include <cmath>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "commandfiles/commandfilepoller.h"
#include "commandfiles/commandmodelchoice.h"
#include "commandfiles/commandresult.h"
#include "common/errorhooks.h"
#include "common/jsonreader.h"
#include "hub/hubcatalogue.h"
#include "shell/report/livechatreport.h"
#include "shell/state/corvanemainshellstate.h"
#include "commandshellharness.h"

using namespace Qt::Literals::StringLiterals;
using Json = nlohmann::ordered_json;

namespace
{
    // A hundredth of the poller's default interval. The waits below are multiples of it, so they
    // keep their meaning if it changes.
    constexpr int kPollMs = 5;

    // The type goes in last, so it wins over a `type` entry in `more`.
    QVariantMap reply(const QString &type, QVariantMap more = {})
    {
        more.insert(u"type"_s, type);
        return more;
    }

    // A shown shell whose sandbox is a temporary folder, polling every 5 ms.
    struct Harness : CommandShellHarness<>
    {
        // The default time-out of 60 s is far above the 5 s the tests wait for, so it plays no
        // part unless a test passes a shorter one.
        explicit Harness(int commandTimeoutMs = 60'000)
            : CommandShellHarness({.pollIntervalMs = kPollMs, .commandTimeoutMs = commandTimeoutMs})
        {
        }

        // Sets the state directly with no load through the worker, so `loadCalls` stays empty and
        // the file need not exist.
        void loadModel(const QString &path = u"/m/tiny.gguf"_s)
        {
            state->loadedModel = LoadedModelInfo{.filePath = path};
        }

        // Queues a command and waits until the host handed it over and what
        // it started at once has settled (ten poll intervals more).
        void command(const QString &text)
        {
            // The host takes a text off the queue just before it hands it over, so an empty queue
            // means delivered. The shell must be idle, or the text stays queued and the check
            // fails after 5 s. A failed QVERIFY leaves this helper alone; the calling test goes
            // on.
            channel->commands.append(text);
            QVERIFY(QTest::qWaitFor([&] { return channel->commands.isEmpty(); }, 5000));
            QTest::qWait(10 * kPollMs);
        }
    };

    // Ends with an assistant turn, so the two turns form a finished exchange that a command may
    // keep, clear or extend.
    QList<ChatTurnItem> earlierChat()
    {
        return {ChatTurnItem{.role = u"user"_s, .text = u"earlier"_s},
                ChatTurnItem{.role = u"assistant"_s, .text = u"answer"_s}};
    }
}

// The tests build their own shell or temporary folder, so shell state does not carry over between
// them. The hub catalogue is shared by the whole process, which matters to the test that adds
// entries to it.
class TestCommandFiles final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as before each plain test, so rows start
    // from reset hooks too.
    void init() { ErrorHooks::resetForTesting(); }

    void commandsAnswerAtOnceOrNotAtAll_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("modelLoaded");
        // The keys the result must hold (the whole result for plugin_test);
        // empty: no result at all.
        QTest::addColumn<QString>("expected");

        // The shell has no model loaded here, and status must still answer "ok": it reports the
        // state and needs no engine.
        QTest::newRow("status") << u"{\"id\":\"s1\",\"cmd\":\"status\"}"_s << false
                                << u"{\"id\":\"s1\",\"status\":\"ok\",\"error\":null}"_s;
        QTest::newRow("flush_cache") << u"{\"id\":\"f\",\"cmd\":\"flush_cache\"}"_s << false
                                     << u"{\"id\":\"f\",\"status\":\"ok\"}"_s;
        // Asks for the history to be cleared as well. The chat must still hold its two turns
        // afterwards, so the missing model has to be noticed before anything is cleared.
        QTest::newRow("prompt, no model loaded")
            << u"{\"id\":\"p\",\"prompt\":\"hi\",\"clear_history\":true}"_s << false
            << u"{\"id\":\"p\",\"status\":\"error\",\"error\":\"No model loaded on device\"}"_s;
        // "dance" is no known command, so it runs as a prompt. With a model loaded, the missing
        // text is the one reason left for it to fail.
        QTest::newRow("unknown cmd without text: an empty prompt")
            << u"{\"id\":\"u\",\"cmd\":\"dance\"}"_s << true
            << u"{\"id\":\"u\",\"status\":\"error\",\"error\":\"Empty prompt\"}"_s;
        // The doubled backslashes reach the JSON as escapes, so the prompt is a real line break
        // and tab between spaces, and nothing is left once it is trimmed.
        QTest::newRow("blank prompt") << u"{\"id\":\"b\",\"prompt\":\" \\n\\t \"}"_s << true
                                      << u"{\"id\":\"b\",\"status\":\"error\",\"error\":\"Empty prompt\"}"_s;
        // The same wrong type drops a prompt command without a result further down; here status
        // must not look at the key at all.
        QTest::newRow("wrong-typed key of another command is not read")
            << u"{\"id\":\"w\",\"cmd\":\"status\",\"prompt\":5}"_s << false << u"{\"id\":\"w\",\"status\":\"ok\"}"_s;
        // The test host does not serve this method. The result is compared whole, so an `ok` key
        // left over from the success path would fail the row.
        QTest::newRow("open_html_preview: not implemented, no ok key")
            << u"{\"id\":\"h\",\"cmd\":\"plugin_test\",\"action\":\"open_html_preview\",\"html\":\"<p>x</p>\"}"_s << false
            << u"{\"id\":\"h\",\"action\":\"open_html_preview\",\"status\":\"error\","
               "\"error\":\"No implementation found for method openOfflineHtmlPreview\"}"_s;
        QTest::newRow("list_corvaneos: not implemented")
            << u"{\"id\":\"l\",\"cmd\":\"plugin_test\",\"action\":\"list_corvaneos\"}"_s << false
            << u"{\"id\":\"l\",\"action\":\"list_corvaneos\",\"status\":\"error\","
               "\"error\":\"No implementation found for method listCorvaneOsFiles\"}"_s;
        // The title is a list on purpose. It is passed on unchecked, so the error must be the
        // host's and not one about the type.
        QTest::newRow("convert_docx_to_pdf: not implemented")
            << u"{\"id\":\"c\",\"cmd\":\"plugin_test\",\"action\":\"convert_docx_to_pdf\",\"title\":[1]}"_s << false
            << u"{\"id\":\"c\",\"action\":\"convert_docx_to_pdf\",\"status\":\"error\","
               "\"error\":\"No implementation found for method convertToPdfAndSave\"}"_s;
        QTest::newRow("unknown plugin action")
            << u"{\"id\":\"x\",\"cmd\":\"plugin_test\",\"action\":\"juggle\"}"_s << false
            << u"{\"id\":\"x\",\"action\":\"juggle\",\"status\":\"error\",\"error\":\"Unknown plugin_test action\"}"_s;
        QTest::newRow("a JSON list") << u"[{\"cmd\":\"status\"}]"_s << false << QString();
        QTest::newRow("malformed JSON") << u"{\"cmd\":\"status\""_s << false << QString();
        // The escape is the second half of a surrogate pair without its first. The parser rejects
        // the whole text, so the valid `cmd` beside it does not help.
        QTest::newRow("a lone surrogate is not JSON") << u"{\"cmd\":\"status\",\"id\":\"\\udc80\"}"_s << false
                                                      << QString();
        // A model is loaded in this row and the next, so the wrong type is what stops the prompt.
        QTest::newRow("a number as the prompt") << u"{\"id\":\"n\",\"prompt\":5}"_s << true << QString();
        QTest::newRow("a text as clear_history") << u"{\"prompt\":\"hi\",\"clear_history\":\"no\"}"_s << true
                                                 << QString();
        // A valid command is dropped as well when its id has the wrong type: no id is made up in
        // its place.
        QTest::newRow("a number as the id") << u"{\"id\":7,\"cmd\":\"status\"}"_s << false << QString();
        // The wrong-typed action escapes `runPluginTestCommand` as an exception, so unlike an
        // unknown action it gives no result.
        QTest::newRow("a number as the action") << u"{\"cmd\":\"plugin_test\",\"action\":1}"_s << false << QString();
    }
    void commandsAnswerAtOnceOrNotAtAll()
    {
        QFETCH(QString, command);
        QFETCH(bool, modelLoaded);
        QFETCH(QString, expected);
        Harness h;
        if (modelLoaded)
            h.loadModel();
        // Two turns in place before the command show whether it cleared the chat or added to it.
        h.state->messages = earlierChat();

        h.command(command);
        // `command` has already waited ten poll intervals after the hand-over, so a result written
        // at once would be here by now.
        if (expected.isEmpty())
            QVERIFY(h.channel->results.isEmpty());
        else
        {
            QVERIFY(h.waitForResults(1));
            const Json result = h.result(0);
            const Json want = Json::parse(expected.toStdString());
            // `action` marks a plugin result, which is short enough to compare whole. The others
            // carry the full snapshot, of which the expected keys alone are checked.
            if (result.contains("action"))
                QCOMPARE(result, want);
            // Compared as JSON text, so the type counts too: null differs from the text "null".
            for (const auto &[key, value] : want.items())
                QCOMPARE(result[key].dump(), value.dump());
        }
        // Nothing stays in flight, the chat is as it was, nothing went to the worker.
        QVERIFY(!h.state->adbCommandId);
        QCOMPARE(h.state->messages.size(), 2);
        QVERIFY(h.worker->generateCalls.isEmpty() && h.worker->loadCalls.isEmpty());
        // Checked both ways: the cache is flushed for the flush command and left alone for the
        // other rows.
        QCOMPARE(h.log.calls.contains(u"worker.flushCache"_s), command.contains(u"flush_cache"_s));

        // Polling goes on: the next command is answered.
        const qsizetype before = h.channel->results.size();
        // `before` is 0 or 1 depending on the row, and is also the index at which the new result
        // lands.
        h.command(u"{\"id\":\"next\",\"cmd\":\"status\"}"_s);
        QVERIFY(h.waitForResults(before + 1));
        QCOMPARE(h.result(before)["id"], "next");
    }

    void statusWithoutAnIdGetsATimeId()
    {
        Harness h;
        // Taken before the command is queued, so an id made from the current time cannot be
        // smaller.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        h.command(u"{\"cmd\":\"status\"}"_s);
        QVERIFY(h.waitForResults(1));
        const QString id = QString::fromStdString(h.result(0)["id"].get<std::string>());
        QVERIFY2(QRegularExpression(u"^adb_\\d+$"_s).match(id).hasMatch(), qPrintable(id));
        // Skips the four characters of "adb_" to get at the number.
        QVERIFY(id.mid(4).toLongLong() >= before);
        QCOMPARE(h.result(0)["status"], "ok");
    }

    void loadModelAutoWithNothingInstalledNamesTheFolder()
    {
        // A fresh sandbox has no best model and no downloads, so the candidate list is empty and
        // the command must end without a call to the worker.
        Harness h;
        h.command(u"{\"id\":\"lm\",\"cmd\":\"load_model\",\"model_id\":\"auto\"}"_s);
        QVERIFY(h.waitForResults(1));
        QCOMPARE(h.result(0)["status"], "error");
        QCOMPARE(QString::fromStdString(h.result(0)["error"].get<std::string>()),
                 u"No downloaded .gguf model found in "_s + h.dir.path() + u"/models"_s);
        QVERIFY(h.worker->loadCalls.isEmpty());
    }

    void loadModelAnswersWithTheWorkersReply_data()
    {
        QTest::addColumn<QVariantMap>("workerReply");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error"); // empty: null
        // The reply's folder differs from that of the file asked for. The result shows the last
        // path part, "best.gguf", which both share.
        QTest::newRow("loaded") << reply(u"loaded"_s, {{u"filePath"_s, u"/x/best.gguf"_s}}) << u"ok"_s << QString();
        // There is one candidate in this test, so a failed load has no next file and the worker's
        // text becomes the command's error.
        QTest::newRow("load_error") << reply(u"load_error"_s, {{u"message"_s, u"cannot map"_s}}) << u"error"_s
                                    << u"cannot map"_s;
        QTest::newRow("error") << reply(u"error"_s, {{u"message"_s, u"no engine"_s}}) << u"error"_s << u"no engine"_s;
    }
    void loadModelAnswersWithTheWorkersReply()
    {
        QFETCH(QVariantMap, workerReply);
        QFETCH(QString, status);
        QFETCH(QString, error);
        Harness h;
        // Four bytes are enough: the fake worker does not open the file, but the shell wants it to
        // exist before it starts a load.
        const QString best = h.dir.filePath(u"models/best.gguf"_s);
        QDir().mkpath(h.dir.filePath(u"models"_s));
        QFile file(best);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("GGUF") == 4);
        file.close();
        h.state->bestModelPath = best;

        // No `model_id` is given, and the best model must be chosen as with "auto".
        h.command(u"{\"id\":\"lm\",\"cmd\":\"load_model\"}"_s);
        QCOMPARE(h.worker->loadCalls.size(), 1);
        QCOMPARE(h.worker->loadCalls[0].path, best);
        // In flight until the worker answers; the poller waits meanwhile.
        QVERIFY(h.channel->results.isEmpty());
        QCOMPARE(h.state->adbCommandId.value_or(QString()), u"lm"_s);
        h.state->modelLoading = false; // even so, no second command is taken
        // With `modelLoading` off, the id of the command in flight is what holds the poller back,
        // so the text must still be queued after ten intervals.
        h.channel->commands.append(u"{\"cmd\":\"status\"}"_s);
        QTest::qWait(10 * kPollMs);
        QCOMPARE(h.channel->commands.size(), 1);

        // Puts the flag back to what a running load shows before the worker's answer comes in.
        h.state->modelLoading = true;
        h.worker->sendEvent(workerReply);
        QVERIFY(h.waitForResults(1));
        const Json result = h.result(0);
        QCOMPARE(result["id"], "lm");
        QCOMPARE(QString::fromStdString(result["status"].get<std::string>()), status);
        // A null error is read as an empty text, which is how the data rows write "no error".
        QCOMPARE(result["error"].is_null() ? QString() : QString::fromStdString(result["error"].get<std::string>()),
                 error);
        if (status == u"ok"_s)
            QCOMPARE(result["loaded_model"], "best.gguf");
        QVERIFY(h.waitForResults(2)); // the queued status follows
    }

    // An activation that starts no load gets no worker reply: the command
    // ends at once with the activation's own words, and polling resumes.
    void loadModelThatStartsNoLoadFinishesAtOnce_data()
    {
        QTest::addColumn<bool>("fileMissing");
        QTest::addColumn<bool>("workerRefuses");
        QTest::addColumn<QString>("error"); // "%1": the chosen path
        // The missing file can be chosen at all because the best model's path joins the candidates
        // without an existence check. The activation then finds it gone.
        QTest::newRow("file gone since the scan") << true << false << u"File not found: %1"_s;
        QTest::newRow("no worker") << false << true << u"Engine worker unavailable: the model was not loaded."_s;
    }
    void loadModelThatStartsNoLoadFinishesAtOnce()
    {
        QFETCH(bool, fileMissing);
        QFETCH(bool, workerRefuses);
        QFETCH(QString, error);
        Harness h;
        const QString path = h.dir.filePath(u"models/vanished-model.gguf"_s);
        QDir().mkpath(h.dir.filePath(u"models"_s));
        // For the row without a worker the file does exist, so the refusal is the one thing that
        // can go wrong.
        if (!fileMissing)
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("GGUF") == 4);
        }
        h.state->bestModelPath = path;
        // The switch is set in both rows; with false the fake takes commands as usual.
        h.worker->refuseCommands = workerRefuses;

        h.command(u"{\"id\":\"gone\",\"cmd\":\"load_model\"}"_s);
        // The result must come within 5 s although the command time-out is 60 s, so the time-out
        // cannot be what ends the command.
        QVERIFY(h.waitForResults(1));
        QCOMPARE(h.result(0)["status"], "error");
        // `arg` is called just for the text that has a placeholder, since Qt prints a warning when
        // there is none to fill.
        QCOMPARE(QString::fromStdString(h.result(0)["error"].get<std::string>()),
                 error.contains(u"%1"_s) ? error.arg(path) : error);
        // Either of these left set would keep the shell from counting as idle, and the status
        // command that follows would not be polled.
        QVERIFY(!h.state->adbCommandId && !h.state->modelLoading);
        h.command(u"{\"cmd\":\"status\"}"_s);
        QVERIFY(h.waitForResults(2));
    }

    void promptClearsTheChatUnlessAskedNotTo_data()
    {
        QTest::addColumn<QString>("clearHistory"); // the key's JSON, empty: absent
        QTest::addColumn<int>("turnsSent");        // history turns in the command (system prompt aside)
        // The two earlier turns are gone and the new prompt is sent alone.
        QTest::newRow("absent") << QString() << 1;
        QTest::newRow("true") << u"true"_s << 1;
        // Two earlier turns plus the new prompt make 3.
        QTest::newRow("false") << u"false"_s << 3;
    }
    void promptClearsTheChatUnlessAskedNotTo()
    {
        QFETCH(QString, clearHistory);
        QFETCH(int, turnsSent);
        Harness h;
        h.loadModel();
        h.state->messages = earlierChat();
        // The spaces around the text must be trimmed before it is sent. The object is left open so
        // that the optional key can be added before the closing brace.
        QString command = u"{\"id\":\"p1\",\"prompt\":\"  Tell me more  \""_s;
        if (!clearHistory.isEmpty())
            command += u",\"clear_history\":"_s + clearHistory;
        h.command(command + u'}');

        QVERIFY(QTest::qWaitFor([&] { return !h.worker->generateCalls.isEmpty(); }, 5000));
        const FakeGenerateCall &call = h.worker->generateCalls.first();
        QCOMPARE(call.userQuery, u"Tell me more"_s);
        // The first entry is the system prompt, hence the minus one.
        QCOMPARE(call.contents.size() - 1, turnsSent);
        QCOMPARE(call.contents.last(), u"Tell me more"_s);
        // The chat holds one item more than was sent, the one for the answer: 2 after clearing, 4
        // with the earlier turns kept.
        QCOMPARE(h.state->messages.size(), turnsSent + 1);
        QVERIFY(h.channel->results.isEmpty());

        // The result follows the turn's end and the notepad write.
        h.parts->fake.holdCallbacks = true;
        // The token count comes with this event alone. The end event below has none, so the 5 in
        // the result shows that the count was kept.
        h.worker->sendTurnEvent(reply(u"token_update"_s, {{u"fullText"_s, u"<think>plan</think>The answer."_s},
                                                          {u"genTokens"_s, 5}}));
        h.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"error"_s, QVariant()},
                                                      {u"fullText"_s, u"<think>plan</think>The answer."_s}}));
        // The turn is over but the notepad write has not reported back, so after ten intervals
        // there must still be no result.
        QTest::qWait(10 * kPollMs);
        QVERIFY(h.channel->results.isEmpty());
        // The list is swapped out before the loop, so a callback that gets another one held does
        // not change the list being walked.
        for (const auto &done : std::exchange(h.parts->fake.heldCallbacks, {}))
            done();
        h.parts->fake.holdCallbacks = false;
        QVERIFY(h.waitForResults(1));
        const Json result = h.result(0);
        QCOMPARE(result["id"], "p1");
        QCOMPARE(result["status"], "ok");
        QCOMPARE(result["gen_tokens"], 5);
        // The text is split at the think tags: what is inside becomes the plan, what follows
        // becomes the prose.
        QCOMPARE(result["cognitive_plan"], "plan");
        QCOMPARE(result["assistant_prose"], "The answer.");
    }

    void muteTtsHoldsOnlyForTheCommand_data()
    {
        QTest::addColumn<bool>("voiceOn");
        QTest::addColumn<QString>("muteTts");
        QTest::addColumn<bool>("voiceDuringTurn");
        // Starts with the voice on, so the test sees it go off for the turn and come back after
        // the result.
        QTest::newRow("mute while the voice is on") << true << u"true"_s << false;
        // An explicit false is a setting of its own: it turns a silent shell's voice on for this
        // command and does not mean "leave it".
        QTest::newRow("false forces the voice on") << false << u"false"_s << true;
        QTest::newRow("absent: unchanged") << false << QString() << false;
    }
    void muteTtsHoldsOnlyForTheCommand()
    {
        QFETCH(bool, voiceOn);
        QFETCH(QString, muteTts);
        QFETCH(bool, voiceDuringTurn);
        Harness h;
        h.loadModel();
        h.state->voiceOn = voiceOn;
        // Without a value the key is left out entirely, which is the case the third row needs.
        h.command(u"{\"prompt\":\"hi\""_s + (muteTts.isEmpty() ? QString() : u",\"mute_tts\":"_s + muteTts) + u'}');
        QVERIFY(QTest::qWaitFor([&] { return !h.worker->generateCalls.isEmpty(); }, 5000));
        // Looked at while the turn runs, as the change has to be in force before the answer is
        // spoken.
        QCOMPARE(h.state->voiceOn, voiceDuringTurn);

        h.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"error"_s, QVariant()}, {u"fullText"_s, u"Hello."_s}}));
        QVERIFY(h.waitForResults(1));
        // The user's setting must be back once the result is there.
        QCOMPARE(h.state->voiceOn, voiceOn);
        // A saved value left behind could be put back by a later command over a setting changed
        // since.
        QVERIFY(!h.state->adbSavedVoiceOn);
    }

    void aPromptOfOneMebibyteIsSentWhole()
    {
        Harness h;
        h.loadModel();
        // 1,048,576 characters, one byte each in UTF-8. The length alone is compared below, enough
        // to show a cut.
        const QString text(1024 * 1024, u'a');
        h.command(u"{\"prompt\":\""_s + text + u"\"}"_s);
        QVERIFY(QTest::qWaitFor([&] { return !h.worker->generateCalls.isEmpty(); }, 5000));
        QCOMPARE(h.worker->generateCalls.first().userQuery.size(), text.size());
    }

    // A command whose worker never answers ends after the time-out, with an
    // error that says so, and polling resumes.
    void aCommandInFlightPastTheTimeOutIsFinished()
    {
        // A short time-out of 300 ms, still long enough to see the prompt reach the worker before
        // it runs out.
        Harness h(300);
        h.loadModel();
        // The muted voice makes this test cover the time-out's clean-up too: ending the command by
        // time-out must also restore the voice.
        h.command(u"{\"id\":\"slow\",\"prompt\":\"hi\",\"mute_tts\":true}"_s);
        QVERIFY(QTest::qWaitFor([&] { return !h.worker->generateCalls.isEmpty(); }, 5000));
        // Proves that the prompt is in flight and unanswered, so the result that follows can come
        // from the time-out alone.
        QVERIFY(h.channel->results.isEmpty());
        QVERIFY(h.waitForResults(1));
        const Json result = h.result(0);
        QCOMPARE(result["id"], "slow");
        QCOMPARE(result["status"], "error");
        // 300 ms is divided by 1000.0 and shown as 0.3; an integer division would show 0.
        QVERIFY2(QString::fromStdString(result["error"].get<std::string>()).contains(u"timed out after 0.3 s"_s),
                 result.dump().c_str());
        QVERIFY(h.state->voiceOn);

        // The turn ends later; the poller comes back and its end writes nothing more.
        h.worker->sendTurnEvent(reply(u"gen_done"_s, {{u"error"_s, QVariant()}, {u"fullText"_s, u"late"_s}}));
        // The time-out ends the command but not the turn, and the poller waits while a turn runs.
        // So the late end above has to come before this command can be taken.
        h.command(u"{\"id\":\"after\",\"cmd\":\"status\"}"_s);
        QVERIFY(h.waitForResults(2));
        QCOMPARE(h.result(1)["id"], "after");
        // Longer than the 300 ms time-out, so a timer still running for either command would have
        // written a third result by now.
        QTest::qWait(400);
        QCOMPARE(h.channel->results.size(), 2);
    }

    void aCommandAnsweredInTimeIsNotFinishedTwice()
    {
        // A time-out of 200 ms, so the wait below can outlast it without slowing the test much.
        Harness h(200);
        h.command(u"{\"id\":\"quick\",\"cmd\":\"status\"}"_s);
        QVERIFY(h.waitForResults(1));
        // 350 ms is past the time-out. A timer not stopped by the answer would add a second
        // result, an error for the same command.
        QTest::qWait(350);
        QCOMPARE(h.channel->results.size(), 1);
    }

    void noPollWhileBusyOrWhileAPollWaits()
    {
        Harness h;
        // Set before the test gives the event loop a turn, so the first ticks already find the
        // shell busy.
        h.state->generating = true;
        QTest::qWait(10 * kPollMs);
        // No wait stands between clearing this flag and setting the next one, so no tick gets to
        // see the shell idle.
        h.state->generating = false;
        h.state->modelLoading = true;
        QTest::qWait(10 * kPollMs);
        // Twenty intervals have passed in total, half under each flag, without one poll reaching
        // the host.
        QCOMPARE(h.channel->methods.count(u"pollAdbCommand"_s), 0);

        // A host busy elsewhere: ticks go on, one poll waits.
        h.state->modelLoading = false;
        // Set before the loop runs again, so the first poll the idle shell makes is already held.
        h.channel->holdPolls = true;
        h.channel->commands = {u"{\"id\":\"one\",\"cmd\":\"status\"}"_s, u"{\"id\":\"two\",\"cmd\":\"status\"}"_s};
        QTest::qWait(10 * kPollMs);
        // About ten ticks went by and one call was made: the unanswered poll blocks the others.
        QCOMPARE(h.channel->methods.count(u"pollAdbCommand"_s), 1);
        // Answers the held poll with "one" and ends the holding, so the next poll fetches "two" in
        // the usual way.
        h.channel->releasePolls();
        QVERIFY(h.waitForResults(2));
        QCOMPARE(h.result(0)["id"], "one");
        // The order of the results shows that the commands ran one after the other, as queued.
        QCOMPARE(h.result(1)["id"], "two");
    }

    void aPromptTheWorkerCannotTakeFinishesAtOnce()
    {
        Harness h;
        h.loadModel();
        // The model counts as loaded, so the prompt passes that check and fails only when it is
        // handed to the worker.
        h.worker->refuseCommands = true;
        h.command(u"{\"id\":\"nw\",\"prompt\":\"hi\"}"_s);
        // A worker that took no prompt sends no reply, so the command must be ended by the refusal
        // itself and not 60 s later by the time-out.
        QVERIFY(h.waitForResults(1));
        QCOMPARE(h.result(0)["status"], "error");
        QCOMPARE(h.result(0)["error"], "Engine worker unavailable: the prompt was not sent.");
    }

    void noResultAfterTeardown()
    {
        Harness h;
        h.channel->holdPolls = true;
        h.channel->commands = {u"{\"cmd\":\"status\"}"_s};
        // Waits until a poll is really under way, as the test is about an answer that arrives
        // after the shell is gone.
        QVERIFY(QTest::qWaitFor([&] { return h.channel->heldPolls() == 1; }, 5000));
        // Ends the shell while the host still owes it an answer.
        h.state->teardown();
        QVERIFY(!h.state->adbPollTimer);
        // The status command now arrives late. With the shell torn down it must not run, so no
        // result may be written.
        h.channel->releasePolls();
        QTest::qWait(10 * kPollMs);
        QVERIFY(h.channel->results.isEmpty());
    }

    // Key order and number forms, byte for byte: doubles keep a fraction,
    // integers stay integers, a figure that is not finite is null.
    void theResultMatchesTheGoldenFile()
    {
        Harness h;
        CorvaneMainShellState &s = *h.state;
        s.teardown(); // no polling: only the snapshot is looked at
        s.deviceModel = u"Test Rig"_s;
        // The accented letter must come out as itself in UTF-8 and not as an escape.
        s.socModel = u"x86_64 Test \u00e9"_s;
        s.androidRelease = u"Linux 6.1"_s;
        // Two folders deep, so the golden text shows that the path is cut at the last slash.
        s.loadedModel = LoadedModelInfo{.filePath = u"/models/sub/tiny-q8.gguf"_s};
        // Inserted against the alphabet, so the golden text also pins the order in which the
        // downloads are listed.
        s.downloadedModels.insert(u"zeta"_s, 5);
        s.downloadedModels.insert(u"alpha"_s, 9);
        s.routeGear = 2;
        s.activeChannels = 6;
        s.totalSweeps = 12;
        // A whole number held in a double, which must be written with its fraction.
        s.liveTokPerSec = 12.0;
        s.liveTurnWallSec = 1.5;
        s.liveUfsMbPerSec = 0.0;
        // Large enough to be written with an exponent.
        s.liveUfsStreamedMb = 1e21;
        s.liveExpertsStreamed = 7;
        s.liveZeroStallPct = 99.25;
        // Has no exact binary form; the writer must give the short text that reads back to the
        // same double.
        s.liveHotCacheUsedMb = 0.1;
        s.liveMoePageBloatMb = -0.5;
        // JSON has no form for NaN, so this is the figure that must become null.
        s.liveVmRssMb = std::nan("");
        s.ch6Status = 1;
        s.stage12 = Stage12Telemetry{.stage1Ms = 3.0, .notDetected = true, .mathSolved = true, .mathValue = 58.32};
        // Quotes, line breaks and a sign outside ASCII put the escaping to work in both halves of
        // the split text.
        s.messages = {ChatTurnItem{.role = u"user"_s, .text = u"q"_s},
                      ChatTurnItem{.role = u"assistant"_s, .text = u"<think>step \"1\"</think>\n\nDone.\u2713"_s,
                                   .generatedTokens = 42}};
        s.notepadSpoken = u"Done."_s;
        s.notepadStatus = u"Note #1 inscribed (TTS Muted)"_s;

        // The tab in the error text must be escaped in the output.
        Json result = buildCommandResult(s, u"golden"_s, u"error"_s, u"tab\there"_s);
        // The report is checked against its own builder, then replaced by a fixed word, so the
        // golden file does not change with the report's wording. Assigning to a key that exists
        // keeps its place in the order.
        QCOMPARE(QString::fromStdString(result["report"].get<std::string>()), buildLiveChatReportString(s));
        result["report"] = "<report>";

        // The folder is a string macro set by the build and joined to the file name as adjacent
        // literals.
        QFile golden(QStringLiteral(COMMANDFILES_TEST_DATA "/result-golden.json"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        const QByteArray encoded = encodeCommandResult(result).toUtf8();
        // Trimmed because a text file may end with a line break, which the encoded result does not
        // have.
        QCOMPARE(encoded, golden.readAll().trimmed());
    }

    void theModelChoice_data()
    {
        QTest::addColumn<QStringList>("files"); // in the models folder
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<bool>("withBest"); // bestModelPath = folder/best.gguf
        QTest::addColumn<QStringList>("order"); // file names in the order they are tried
        // Catalogue: a (a.gguf), b (b.gguf), c (c.gguf), d (d.gguf); downloaded: a=10, b=30, c=30, d=0.
        const QStringList all{u"a.gguf"_s, u"b.gguf"_s, u"c.gguf"_s, u"d.gguf"_s};
        // b and c tie at 30 and keep catalogue order, a follows with 10, and d is left out since
        // its size is 0.
        const QStringList bySize{u"b.gguf"_s, u"c.gguf"_s, u"a.gguf"_s};
        // The named file comes first and is missing from its later place by size, since a path is
        // added once.
        QTest::newRow("by id") << all << u"a"_s << true << QStringList{u"a.gguf"_s, u"best.gguf"_s, u"b.gguf"_s, u"c.gguf"_s};
        QTest::newRow("by file name") << all << u"c.gguf"_s << true
                                      << QStringList{u"c.gguf"_s, u"best.gguf"_s, u"b.gguf"_s, u"a.gguf"_s};
        // Just b.gguf is on disk. The named a.gguf is dropped, while best.gguf stays although it
        // is not there either: the scan's choice is not checked again.
        QTest::newRow("named file missing: the best model") << QStringList{u"b.gguf"_s} << u"a"_s << true
                                                            << QStringList{u"best.gguf"_s, u"b.gguf"_s};
        QTest::newRow("auto: the best model, not the id") << all << u"auto"_s << true
                                                          << QStringList{u"best.gguf"_s} + bySize;
        QTest::newRow("no best: the largest download, first on a tie") << all << u"auto"_s << false << bySize;
        // b has the largest record but no file, so c leads. "zz" matches no entry and adds
        // nothing.
        QTest::newRow("largest missing: the next") << QStringList{u"a.gguf"_s, u"c.gguf"_s} << u"zz"_s << false
                                                   << QStringList{u"c.gguf"_s, u"a.gguf"_s};
        // b is named and is also the largest download, so the order equals the one by size.
        QTest::newRow("the named file is also downloaded: tried once") << all << u"b"_s << false << bySize;
        QTest::newRow("nothing on disk") << QStringList{} << u"auto"_s << false << QStringList{};
    }
    void theModelChoice()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, modelId);
        QFETCH(bool, withBest);
        QFETCH(QStringList, order);
        QTemporaryDir dir;
        for (const QString &name : files)
        {
            QFile file(dir.filePath(name));
            // Opening for writing creates an empty file, which is enough because the choice asks
            // just whether a file exists.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        CommandModelSources sources;
        // File names follow from the ids, "a" giving "a.gguf", so the rows can use either form.
        for (const char *id : {"a", "b", "c", "d"})
            sources.catalogue.append(HubModelSpec{.modelId = QLatin1String(id), .fileName = QLatin1String(id) + u".gguf"_s});
        sources.downloadedModels.insert(u"a"_s, 10);
        sources.downloadedModels.insert(u"b"_s, 30);
        sources.downloadedModels.insert(u"c"_s, 30);
        sources.downloadedModels.insert(u"d"_s, 0);
        if (withBest)
            sources.bestModelPath = dir.filePath(u"best.gguf"_s);
        sources.modelsFolder = dir.path();
        QStringList paths;
        for (const QString &name : std::as_const(order))
            paths.append(dir.filePath(name));
        QCOMPARE(commandModelCandidates(modelId, sources), paths);
        // `value(0)` of an empty list is an empty text, which matches the fallback for no choice.
        QCOMPARE(chooseCommandModel(modelId, sources).value_or(QString()), paths.value(0));
    }

    // A file that fails to load (a broken file beside a working one) is
    // passed over for the next of the choice, each skip logged; the command
    // fails only when every file failed, with the last failure.
    void loadModelSkipsFilesThatFailToLoad_data()
    {
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<QStringList>("replies"); // the worker's answer to each load: "ok" or an error text
        QTest::addColumn<QStringList>("loads");   // the files loaded, in order
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error"); // empty: null
        QTest::addColumn<QStringList>("skipped"); // "file>next" of each MODEL_SKIPPED record

        // The order "auto" gives: the scan's best model, then the others by falling size.
        const QStringList all{u"junk.gguf"_s, u"good.gguf"_s, u"small.gguf"_s};
        QTest::newRow("broken best, the next loads")
            << u"auto"_s << QStringList{u"Failed to load model (code -2)"_s, u"ok"_s}
            << QStringList{u"junk.gguf"_s, u"good.gguf"_s} << u"ok"_s << QString() << QStringList{u"junk.gguf>good.gguf"_s};
        QTest::newRow("two broken, the third loads")
            << u"auto"_s << QStringList{u"code -2"_s, u"code -3"_s, u"ok"_s} << all << u"ok"_s << QString()
            << QStringList{u"junk.gguf>good.gguf"_s, u"good.gguf>small.gguf"_s};
        // The three errors differ, so the row shows that the last one is reported. The last record
        // has null as its next file.
        QTest::newRow("every file broken: the last failure")
            << u"auto"_s << QStringList{u"code -2"_s, u"code -3"_s, u"cannot map"_s} << all << u"error"_s
            << u"cannot map"_s
            << QStringList{u"junk.gguf>good.gguf"_s, u"good.gguf>small.gguf"_s, u"small.gguf>null"_s};
        // The named file is the smallest, so trying it first comes from the name alone. After it
        // fails the list goes on with junk and good, and small is not tried again.
        QTest::newRow("a named file broken: the automatic choice follows")
            << u"small.gguf"_s << QStringList{u"code -2"_s, u"code -2"_s, u"ok"_s}
            << QStringList{u"small.gguf"_s, u"junk.gguf"_s, u"good.gguf"_s} << u"ok"_s << QString()
            << QStringList{u"small.gguf>junk.gguf"_s, u"junk.gguf>good.gguf"_s};
        QTest::newRow("the first loads: nothing skipped")
            << u"auto"_s << QStringList{u"ok"_s} << QStringList{u"junk.gguf"_s} << u"ok"_s << QString() << QStringList{};
    }
    void loadModelSkipsFilesThatFailToLoad()
    {
        QFETCH(QString, modelId);
        QFETCH(QStringList, replies);
        QFETCH(QStringList, loads);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(QStringList, skipped);
        Harness h;
        const QString folder = h.dir.filePath(u"models"_s);
        QVERIFY(QDir().mkpath(folder));
        // The scan's picture: the junk file is the best model, good.gguf the
        // larger download of the other two.
        const QList<QPair<QString, qint64>> files{{u"junk.gguf"_s, 4000}, {u"good.gguf"_s, 300}, {u"small.gguf"_s, 100}};
        for (const auto &[name, size] : files)
        {
            QFile file(folder + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("GGUF") == 4);
            // The entry's id is built from the file name, "good.gguf" giving "scan_good", so the
            // downloads recorded below can be matched to it.
            const HubModelSpec spec{.modelId = u"scan_"_s + QFileInfo(name).baseName(), .fileName = name};
            // The catalogue lives as long as the process, so from the second row on the entries
            // are already there and are not added again.
            if (!kVerifiedHubModels().findById(spec.modelId))
                QVERIFY(kVerifiedHubModels().appendScanned(spec));
            h.state->downloadedModels.insert(spec.modelId, size);
        }
        h.state->bestModelPath = folder + u"/junk.gguf"_s;

        h.command(u"{\"id\":\"lm\",\"cmd\":\"load_model\",\"model_id\":\"%1\"}"_s.arg(modelId));
        // A failed load must start the next one while its event is being handled: there is no wait
        // between sending a reply and counting the calls on the next pass.
        for (qsizetype i = 0; i < replies.size(); ++i)
        {
            QCOMPARE(h.worker->loadCalls.size(), i + 1);
            QCOMPARE(QFileInfo(h.worker->loadCalls[i].path).fileName(), loads.value(i));
            // A skipped file must not show up as a result; the command is still in flight until a
            // load succeeds or the files run out.
            QVERIFY(h.channel->results.isEmpty());
            if (replies[i] == u"ok"_s)
                h.worker->sendEvent(reply(u"loaded"_s, {{u"filePath"_s, h.worker->loadCalls[i].path}}));
            else
                h.worker->sendEvent(reply(u"load_error"_s, {{u"message"_s, replies[i]}}));
        }
        QVERIFY(h.waitForResults(1));
        // Counted again after the result, to show that no further load was started once the
        // command had ended.
        QCOMPARE(h.worker->loadCalls.size(), loads.size());
        const Json result = h.result(0);
        QCOMPARE(QString::fromStdString(result["status"].get<std::string>()), status);
        QCOMPARE(result["error"].is_null() ? QString() : QString::fromStdString(result["error"].get<std::string>()),
                 error);
        if (status == u"ok"_s)
            QCOMPARE(QString::fromStdString(result["loaded_model"].get<std::string>()), loads.last());

        QStringList logged;
        // The log lies in this row's own sandbox, so it holds no records from other rows. If it
        // cannot be opened the list stays empty, which is right for the row without skips.
        QFile log(h.dir.filePath(u"corvane_crash_telemetry.log"_s));
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
            {
                // Lines that do not parse are passed over, such as the empty piece after the last
                // line break.
                const std::optional<Json> record = parseJson(line);
                if (record && record->value("event", "") == "MODEL_SKIPPED")
                {
                    // Ties the record to the load command, as other events may share the log.
                    QCOMPARE((*record)["road"], "load_model");
                    QVERIFY(!(*record)["error"].get<std::string>().empty());
                    // Written as "file>next" to match the rows, with the word null when there was
                    // no file left to try.
                    logged.append(QString::fromStdString((*record)["file"].get<std::string>()) + u'>'
                                  + QString::fromStdString((*record)["next"].is_null()
                                                               ? std::string("null")
                                                               : (*record)["next"].get<std::string>()));
                }
            }
        QCOMPARE(logged, skipped);
        // Polling must go on after skips and after a total failure alike.
        h.command(u"{\"cmd\":\"status\"}"_s);
        QVERIFY(h.waitForResults(2));
    }
};

// Supplies a main function with an application object, which the timers and waits here need. The
// moc output is included after it because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestCommandFiles)
#include "testcommandfiles.moc"
