// The `openai_complete` command: which model an alias selects, and one API
// turn through the fake engine (arguments, figures, failures, stop).
#include <chrono>
#include <limits>
#include <thread>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "ggufheaderbytes.h"
#include "commands/apimodelchoice.h"
#include "workerharness.h"
#include "worker/engineworker.h"
#include "worker/companionpaths.h"
#include "worker/turnstops.h"
#include "worker/workerprotocol.h"

namespace
{
    // One byte more than 50 MiB (50 * 1024 * 1024 = 52,428,800). Model files made for these tests
    // have this size, and the tests rely on files of it being offered as models.
    constexpr qint64 RunnableSize = 52'428'801;

    // Returns the full path, so a test can compare it with the path the engine was asked to load
    // or the one a reply names.
    QString makeModel(const QString &folder, const QString &name)
    {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        // The header goes in first and resize() then extends the file behind it, so the bytes at
        // the front stay as written. The conditions run left to right: nothing is written unless
        // the file opened. A failure aborts the whole test program, since a missing model would
        // otherwise show up as a confusing wrong choice.
        if (!file.open(QIODevice::WriteOnly) || file.write(ggufHeaderBytes()) < 0 || !file.resize(RunnableSize))
            qFatal("cannot make %s", qPrintable(path));
        return path;
    }

    // The command under test always carries the same request identifier.
    struct Harness : WorkerHarness
    {
        // Takes the map by value, so the keys added here do not reach the caller's copy. insert()
        // replaces existing values: a test cannot pick its own "cmd" or "requestId" through this
        // method, and one that needs its own identifiers has to call the worker directly.
        QList<QVariantMap> run(QVariantMap command)
        {
            command.insert(QStringLiteral("cmd"), QStringLiteral("openai_complete"));
            command.insert(QStringLiteral("requestId"), QStringLiteral("api_1_5"));
            return WorkerHarness::run(command);
        }

        void load(const QString &path)
        {
            worker->handleCommand({{"cmd", "load"}, {"path", path}});
        }
    };
}

// Qt Test runs each private slot as a test, and a slot named with "_data" fills the table for the
// slot of the same name, which then runs once per row. Each test builds its own folder or engine
// copy, so loaded models and call logs do not carry over from one to the next.
class TestApiCompletionCommand final : public QObject
{
    Q_OBJECT

private slots:
    void aliasSelectsModel_data();
    void aliasSelectsModel();
    void toolLoopKeepsTheLoadedModel();
    void unnamedOrUnknownModelKeepsTheLoadedOne_data();
    void unnamedOrUnknownModelKeepsTheLoadedOne();
    void noModelNamesTheFolder();
    void turnArgumentsAndFigures();
    void tokenLimitIsClamped_data();
    void tokenLimitIsClamped();
    void hugeTemperatureIsClamped();
    void prefillAndBurstOutcomes_data();
    void prefillAndBurstOutcomes();
    void mountFailureNamesThePath();
    void filesThatFailToLoadArePassedOver_data();
    void filesThatFailToLoadArePassedOver();
    void nulAndSeparatorsStayInsideTheirItem();
    void staleEngineStopDoesNotEndTheTurn();
    void stoppedTurnIsAnsweredAsStopped();
    void commandNamesTheModelsFolder();
    void failingSecondaryFileIsNotRetriedUntilItChanges();
    void tokenLimitRidesOnTheResult();
    void spoolFolderIsPrivate();
};

void TestApiCompletionCommand::aliasSelectsModel_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("userText");
    QTest::addColumn<QString>("expected");

    // One folder that holds a candidate for every kind of alias below. The rows that share it
    // differ only in alias and user text, so a different expected file can only come from those
    // two.
    const QStringList mixed = {"qwen2.5-coder-7b-q4.gguf", "qwen2.5-coder-14b-q4.gguf", "qwen3-coder-30b-q2.gguf",
                               "qwen3-8b-q4.gguf", "granite-3.1-3b-a800m.gguf"};
    // The alias differs from the file name in case only and carries the ".gguf" ending, which must
    // not stop the match.
    QTest::newRow("exact stem, any case") << mixed << "Qwen3-8B-Q4.gguf" << "hi" << "qwen3-8b-q4.gguf";
    QTest::newRow("quick alias") << mixed << "corvane-coder-7b" << "hi" << "qwen2.5-coder-7b-q4.gguf";
    QTest::newRow("simple alias") << mixed << "14b" << "hi" << "qwen2.5-coder-14b-q4.gguf";
    QTest::newRow("heavy alias") << mixed << "coder-30b" << "hi" << "qwen3-coder-30b-q2.gguf";
    QTest::newRow("reflex alias") << mixed << "reflex" << "hi" << "qwen3-8b-q4.gguf";
    // The blanks around the alias are deliberate: they must be ignored when it is matched.
    QTest::newRow("reasoning alias") << mixed << " corvane-reasoning " << "hi" << "qwen3-8b-q4.gguf";
    // This row and the next have coder aliases that name no size, so the user text decides: "fix
    // this regex" gets the 7B file, the shader engine request the 30B one.
    QTest::newRow("auto coder, short request") << mixed << "my-coder" << "fix this regex" << "qwen2.5-coder-7b-q4.gguf";
    QTest::newRow("auto coder, large request") << mixed << "corvane-coder"
                                               << "write a webgl shader engine from scratch" << "qwen3-coder-30b-q2.gguf";
    QTest::newRow("alias contained in a stem") << mixed << "granite" << "hi" << "granite-3.1-3b-a800m.gguf";
    // An alias that matches nothing still selects a file. With the mixed list that is the 30B
    // coder; in the next row, where no such file exists, it is mistral-7b.gguf.
    QTest::newRow("unknown alias, heavy list") << mixed << "nothing-like-it" << "hi" << "qwen3-coder-30b-q2.gguf";
    QTest::newRow("unknown alias, any model") << QStringList {"mistral-7b.gguf", "zephyr.gguf"} << "gpt-4" << "hi"
                                              << "mistral-7b.gguf";
}

void TestApiCompletionCommand::aliasSelectsModel()
{
    QFETCH(QStringList, files);
    QFETCH(QString, alias);
    QFETCH(QString, userText);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    for (const QString &name : files)
        makeModel(dir.path(), name);
    // std::nullopt means that no model is loaded, so the choice rests on the alias, the texts and
    // the folder alone.
    const auto choice = ApiModelChoice::choose(alias, {"system", "user"}, {"sys", userText}, std::nullopt, dir.path());
    // Must come before the next line, which dereferences the optional.
    QVERIFY(choice.path.has_value());
    QCOMPARE(QFileInfo(*choice.path).fileName(), expected);
}

void TestApiCompletionCommand::toolLoopKeepsTheLoadedModel()
{
    // Both coder sizes are present and the larger one counts as loaded. A tool loop sends the
    // conversation again after each tool result; choosing afresh by text each time could swap
    // models in the middle of the task.
    QTemporaryDir dir;
    makeModel(dir.path(), "qwen2.5-coder-7b-q4.gguf");
    const QString loaded = makeModel(dir.path(), "qwen3-coder-30b-q2.gguf");
    const QStringList roles = {"system", "user", "assistant", "user"};
    // The last user item is a tool result, not something the user typed. It begins with two
    // blanks, so the tag has to be recognised behind leading white space.
    const QStringList contents = {"sys", "fix this regex", "<tool_call>..</tool_call>", "  <tool_response>\n{}\n</tool_response>"};

    // No folder is passed here, so the loaded path is the only argument that points at the
    // temporary folder. The check after this one still expects the 7B file, which must therefore
    // be found beside the loaded model.
    QCOMPARE(ApiModelChoice::choose("corvane-coder", roles, contents, loaded, QString()).path.value_or(QString()), loaded);
    // Without the tool result last, the short request picks the quick coder.
    const auto fresh = ApiModelChoice::choose("corvane-coder", roles.mid(0, 2), contents.mid(0, 2), loaded, QString());
    QCOMPARE(QFileInfo(fresh.path.value_or(QString())).fileName(), QStringLiteral("qwen2.5-coder-7b-q4.gguf"));
    // An unknown alias with a model loaded keeps the loaded one.
    QCOMPARE(ApiModelChoice::choose("gpt-4", roles, contents, loaded, QString()).path.value_or(QString()), loaded);
}

void TestApiCompletionCommand::unnamedOrUnknownModelKeepsTheLoadedOne_data()
{
    // Every row must lead to the same outcome, so the table holds only the requested name. Empty
    // and blank names are treated like names that match no file.
    QTest::addColumn<QString>("requested");
    QTest::newRow("unknown name") << "gpt-4";
    QTest::newRow("unknown name, other case") << "GPT-4o-Mini";
    QTest::newRow("empty name") << "";
    QTest::newRow("blank name") << "   ";
}

void TestApiCompletionCommand::unnamedOrUnknownModelKeepsTheLoadedOne()
{
    QFETCH(QString, requested);
    // The loaded model is neither the folder's first file nor its preferred
    // heavy coder: a request that names no installed model must not unload it.
    QTemporaryDir dir;
    makeModel(dir.path(), "mistral-7b.gguf");
    makeModel(dir.path(), "qwen3-coder-30b-q2.gguf");
    const QString loaded = makeModel(dir.path(), "zephyr.gguf");
    const auto choice = ApiModelChoice::choose(requested, {"system", "user"}, {"sys", "hi"}, loaded, QString());
    QCOMPARE(choice.path.value_or(QString()), loaded);
    // value(0) yields an empty string for an empty list, so a missing candidate fails the
    // comparison instead of reading out of range. The loaded model must head the list, because
    // candidates are tried in order.
    QCOMPARE(choice.candidates.value(0), loaded);
    QCOMPARE(choice.candidates.size(), 3); // the others stay as fallbacks, each once
}

void TestApiCompletionCommand::noModelNamesTheFolder()
{
    Harness h;
    // The model folder is still empty here and the command names no model. The whole reply is
    // compared below, so an additional key such as "text" would also fail the test.
    const QList<QVariantMap> replies = h.run({});
    QCOMPARE(replies.size(), 1);
    const QVariantMap expected = {{"type", "openai_result"}, {"requestId", "api_1_5"},
                                  {"error", QString("No runnable local model found in " + h.phone)}};
    QCOMPARE(replies.first(), expected);
    // Without a model the engine must not be asked to start a turn at all.
    QVERIFY(h.fake.callsOf("cv_g72_06").isEmpty());
}

void TestApiCompletionCommand::turnArgumentsAndFigures()
{
    Harness h;
    const QString model = makeModel(h.phone, "qwen3-coder-30b-q2.gguf");
    makeModel(h.phone, "qwen2.5-coder-0.5b-instruct-q4_k_m.gguf");
    // Each non-zero statistics slot has a different value, so a figure read from the wrong slot
    // shows up below: slot 0 is 12.4 tokens, slot 2 is 3.5, slot 3 is 40.25, slot 6 is 512.5 and
    // slot 8 is 88.5. Slots 1 and 11 are left at zero to exercise the fallbacks for speed and
    // sweeps.
    h.fake.script({{"cv_g72_21_burst_spool_dlss", QJsonObject {
        {"text", "<think>plan</think>\n  The answer.  "},
        {"stats", jsonNumbers({12.4, 0, 3.5, 40.25, 0, 0, 512.5, 0, 88.5, 0, 0, 0})},
    }}});

    // Three roles meet four contents, so the last content has no role and is left out. The string
    // literals are split after \x1f because a hex escape takes in every hex digit that follows:
    // "\x1fer" would read the "e" as part of the number.
    const QList<QVariantMap> replies = h.run({{"roles", QStringList {"system", "us\x1f" "er", "user"}},
                                              {"contents", QStringList {"sys", "a\x1f" "b", "c", "dropped"}},
                                              {"requestedModel", "corvane-coder-30b"},
                                              {"temperature", 0.7}, {"maxTokens", 100.9}, {"nThreads", 6}});

    // The secondary model and the main model are mounted first.
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 1);
    // The inner parentheses are needed because the preprocessor does not treat braces as grouping:
    // without them the comma between 3 and 64 would split the macro's arguments.
    QCOMPARE(h.fake.callsOf("cv_g72_19_set_elastic_tier"), QList<QJsonArray> {(QJsonArray {3, 64})});
    QCOMPARE(h.fake.callsOf("cv_g72_01"), QList<QJsonArray> {QJsonArray {2560}});
    QCOMPARE(h.fake.callsOf("cv_g72_02").first().at(0).toString(), model);
    const QJsonArray prefill = h.fake.callsOf("cv_g72_06").first();
    // Items are joined with \x1f, so one inside an item has to become a blank. Left in place,
    // "us\x1fer" would count as two roles and shift every later role against its content.
    QCOMPARE(prefill.at(0).toString(), QStringLiteral("system\x1fus er\x1fuser"));
    QCOMPARE(prefill.at(1).toString(), QStringLiteral("sys\x1f" "a b\x1f" "c"));
    // The number of items after pairing: four contents came in, three have a role.
    QCOMPARE(prefill.at(2).toInt(), 3);
    QCOMPARE(prefill.at(3).toString(), QString());
    QCOMPARE(prefill.at(4).toInt(), 2);
    // The fraction of 100.9 is cut off, not rounded up. The value lies inside the permitted range
    // and is otherwise unchanged.
    QCOMPARE(prefill.at(6).toInt(), 100);

    QStringList types;
    for (const QVariantMap &r : replies)
        types.append(r.value("type").toString());
    // The order matters: the secondary model is reported first, then the main one, then the
    // answer. The next check relies on it when it takes the reply at index 1 as the main model's.
    QCOMPARE(types, (QStringList {"proxy_loaded", "loaded", "openai_result"}));
    QVERIFY(replies.at(1).value("silentApiSwap").toBool());
    const QVariantMap result = replies.last();
    QCOMPARE(result.value("requestId").toString(), QStringLiteral("api_1_5"));
    // The think block is removed and the white space around the remaining text is trimmed.
    QCOMPARE(result.value("text").toString(), QStringLiteral("The answer."));
    QCOMPARE(result.value("model").toString(), QStringLiteral("qwen3-coder-30b-q2.gguf"));
    // Slot 0 holds 12.4 and the reply carries a whole number of tokens.
    QCOMPARE(result.value("genTokens").toLongLong(), 12);
    QCOMPARE(result.value("sweeps").toLongLong(), 12); // slot 11 empty: the token count
    QVERIFY(result.value("tokPerSec").toDouble() > 0.0); // slot 1 empty: tokens over the burst's time
    QCOMPARE(result.value("streamedMb").toDouble(), 3.5);
    QCOMPARE(result.value("avgOdirectMbS").toDouble(), 40.25);
    QCOMPARE(result.value("hotCacheHitPct").toDouble(), 88.5);
    // No scripted slot holds 204. The same figure is expected after a failed prefill, where no
    // burst ran, so it does not come from the burst's statistics.
    QCOMPARE(result.value("hotCacheUsedMb").toDouble(), 204.0);
    QCOMPARE(result.value("rssMb").toDouble(), 512.5);
    QVERIFY(result.value("wallSec").toDouble() >= 0.01);
    QVERIFY(result.value("engineSec").toDouble() > 0.0); // prefill and burst alone, for the load bench
    QVERIFY(result.contains("error") && result.value("error").isNull());
    QVERIFY(h.buffersClean());

    // A second turn finds both models in place and mounts nothing.
    h.run({{"requestedModel", "corvane-coder-30b"}});
    QCOMPARE(h.fake.callsOf("cv_g72_02").size(), 1);
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 1);
}

void TestApiCompletionCommand::tokenLimitIsClamped_data()
{
    // A QVariant column lets integers, doubles and NaN share one table, as a command's value can
    // be any of them.
    QTest::addColumn<QVariant>("maxTokens");
    QTest::addColumn<int>("sent");
    QTest::newRow("below") << QVariant(10) << 64;
    QTest::newRow("above") << QVariant(100000) << 4096;
    // 1e300 does not fit an integer, and converting such a double is undefined in C++, so the
    // limit has to be applied while the value is still a double.
    QTest::newRow("huge double") << QVariant(1e300) << 4096;
    QTest::newRow("negative") << QVariant(-5.5) << 64;
    // NaN compares false with everything, so a plain range check would not catch it. It gets 2048,
    // a value of its own and not one of the limits 64 and 4096.
    QTest::newRow("not a number") << QVariant(std::nan("")) << 2048;
}

void TestApiCompletionCommand::tokenLimitIsClamped()
{
    QFETCH(QVariant, maxTokens);
    QFETCH(int, sent);
    Harness h;
    makeModel(h.phone, "model.gguf");
    h.run({{"maxTokens", maxTokens}});
    QCOMPARE(h.fake.callsOf("cv_g72_06").first().at(6).toInt(), sent);
}

void TestApiCompletionCommand::hugeTemperatureIsClamped()
{
    Harness h;
    makeModel(h.phone, "model.gguf");
    h.run({{"temperature", -1e300}});
    // -1e300 lies outside the range of float, where the conversion is undefined. The engine must
    // receive the lowest finite float instead, with the sign kept.
    QCOMPARE(h.fake.callsOf("cv_g72_06").first().at(5).toDouble(), -double(std::numeric_limits<float>::max()));
}

void TestApiCompletionCommand::prefillAndBurstOutcomes_data()
{
    QTest::addColumn<int>("prefill");
    QTest::addColumn<int>("burst");
    QTest::addColumn<QString>("burstText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("error");

    // Code -17 is the one failure here that is answered like a normal turn: a fixed refusal text
    // and no error. Other negative prefill codes, such as -3 in the next row, give an empty text
    // and an error that names the code.
    QTest::newRow("guard refusal") << -17 << 0 << "" << "Sorry, I cannot assist with that request." << QVariant();
    QTest::newRow("prefill failure") << -3 << 0 << "" << "" << QVariant("Prefill failed (code -3)");
    // The partial text of a failed burst is not an answer.
    QTest::newRow("halted with text") << 0 << -2 << "partial" << "partial" << QVariant("Generation halted (code -2)");
    QTest::newRow("halted without text") << 0 << -12 << "" << "" << QVariant("Generation halted (code -12)");
}

void TestApiCompletionCommand::prefillAndBurstOutcomes()
{
    QFETCH(int, prefill);
    QFETCH(int, burst);
    QFETCH(QString, burstText);
    QFETCH(QString, text);
    QFETCH(QVariant, error);

    Harness h;
    makeModel(h.phone, "model.gguf");
    // Both results are scripted in every row, although the burst is not reached when the prefill
    // fails.
    h.fake.script({{"cv_g72_06", QJsonObject {{"result", prefill}}},
                   {"cv_g72_21_burst_spool_dlss", QJsonObject {{"result", burst}, {"text", burstText}}}});
    const QVariantMap result = h.run({}).last();
    QCOMPARE(result.value("type").toString(), QStringLiteral("openai_result"));
    QCOMPARE(result.value("text").toString(), text);
    QCOMPARE(result.value("error"), error);
    // A failed prefill ends the turn before the burst. There are no statistics to read then, so
    // the reply carries fixed figures: no tokens, 100 percent cache hits and 204 MB.
    if (prefill != 0)
    {
        QCOMPARE(result.value("genTokens").toLongLong(), 0);
        QCOMPARE(result.value("hotCacheHitPct").toDouble(), 100.0);
        QCOMPARE(result.value("hotCacheUsedMb").toDouble(), 204.0);
        QVERIFY(h.fake.callsOf("cv_g72_21_burst_spool_dlss").isEmpty());
    }
    QVERIFY(h.buffersClean());
}

void TestApiCompletionCommand::mountFailureNamesThePath()
{
    Harness h;
    const QString model = makeModel(h.phone, "model.gguf");
    h.fake.script({{"cv_g72_02", QJsonObject {{"result", -2}}}});
    const QList<QVariantMap> replies = h.run({});
    const QVariantMap expected = {
        {"type", "openai_result"},
        {"requestId", "api_1_5"},
        {"error", QString("Failed to mount " + model)},
        {"skippedModels", QVariantList {QVariantMap {{"file", model}, {"code", -2}}}},
    };
    // The complete list is compared: there is no "loaded" reply before the error, and the only
    // file is listed with the engine's own code, -2.
    QCOMPARE(replies, QList<QVariantMap> {expected});
    QVERIFY(h.buffersClean());
}

// A broken file beside working ones costs one failed load: the next file of
// the request's choice answers, and the reply names every file passed over.
void TestApiCompletionCommand::filesThatFailToLoadArePassedOver_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QList<int>>("results"); // the engine's load result, call by call
    QTest::addColumn<QStringList>("loads");  // the files it was asked to load, in order
    QTest::addColumn<QString>("answeredBy"); // empty: the request failed

    const QString heavy = "qwen3-coder-30b-q2.gguf";
    // "gpt-4" matches no file, so the heavy coder is tried first. It fails with -2, and the second
    // load, of mistral-7b.gguf, returns 0 and answers.
    QTest::newRow("broken heavy coder, another file answers")
        << QStringList {heavy, "mistral-7b.gguf"} << "gpt-4" << QList<int> {-2, 0}
        << QStringList {heavy, "mistral-7b.gguf"} << "mistral-7b.gguf";
    QTest::newRow("named file broken, the heavy coder answers")
        << QStringList {heavy, "qwen3-8b-q4.gguf"} << "qwen3-8b-q4" << QList<int> {-2, 0}
        << QStringList {"qwen3-8b-q4.gguf", heavy} << heavy;
    QTest::newRow("two broken, the third answers")
        << QStringList {"a.gguf", "b.gguf", "c.gguf"} << "" << QList<int> {-2, -3, 0}
        << QStringList {"a.gguf", "b.gguf", "c.gguf"} << "c.gguf";
    // The list ends after each file has failed once. The error then names a.gguf, the first file
    // tried, while the skipped list holds both.
    QTest::newRow("every file broken, each tried once")
        << QStringList {"a.gguf", "b.gguf"} << "" << QList<int> {-2, -2} << QStringList {"a.gguf", "b.gguf"}
        << QString();
    QTest::newRow("the first loads, nothing passed over")
        << QStringList {"a.gguf", "b.gguf"} << "" << QList<int> {0} << QStringList {"a.gguf"} << "a.gguf";
}

void TestApiCompletionCommand::filesThatFailToLoadArePassedOver()
{
    QFETCH(QStringList, files);
    QFETCH(QString, alias);
    QFETCH(QList<int>, results);
    QFETCH(QStringList, loads);
    QFETCH(QString, answeredBy);

    Harness h;
    for (const QString &name : files)
        makeModel(h.phone, name);
    // One scripted result per load call, used up in order: {-2, -3, 0} makes the first two loads
    // fail and the third succeed.
    QJsonArray sequence;
    for (const int result : results)
        sequence.append(QJsonObject {{"result", result}});
    h.fake.script({{"cv_g72_02", QJsonObject {{"sequence", sequence}}},
                   {"cv_g72_21_burst_spool_dlss", QJsonObject {{"text", "Hello."}, {"stats", jsonNumbers({2})}}}});
    const QList<QVariantMap> replies = h.run({{"requestedModel", alias}});

    QStringList loaded;
    // The engine's log keeps the order of the calls, so this comparison checks which files were
    // tried, in what order, and that none was tried twice.
    for (const QJsonArray &call : h.fake.callsOf("cv_g72_02"))
        loaded.append(QFileInfo(call.at(0).toString()).fileName());
    QCOMPARE(loaded, loads);

    QVariantMap result;
    // Replies of other types can come along with the result, so it is picked out by its type and
    // not by its position.
    for (const QVariantMap &reply : replies)
        if (reply.value("type") == "openai_result")
            result = reply;
    QVariantList skipped;
    // Rebuilds the expected list from the table: every load with a non-zero code is an entry.
    // Results -2, -3, 0 for a, b and c give two entries, a with -2 and b with -3, and the file
    // that loaded is not among them.
    for (qsizetype i = 0; i < loads.size(); ++i)
        if (results.value(i) != 0)
            skipped.append(QVariantMap {{"file", QDir(h.phone).filePath(loads[i])}, {"code", results[i]}});
    QCOMPARE(result.value("skippedModels").toList(), skipped);
    if (answeredBy.isEmpty())
    {
        QCOMPARE(result.value("error").toString(), "Failed to mount " + QDir(h.phone).filePath(loads.first()));
        QVERIFY(h.fake.callsOf("cv_g72_06").isEmpty());
    }
    else
    {
        // A missing "error" key and a null one both count as success.
        QVERIFY2(!result.contains("error") || result.value("error").isNull(), qPrintable(result.value("error").toString()));
        QCOMPARE(result.value("model").toString(), answeredBy);
        QCOMPARE(result.value("text").toString(), "Hello.");
    }
    QVERIFY(h.buffersClean());
}

void TestApiCompletionCommand::nulAndSeparatorsStayInsideTheirItem()
{
    Harness h;
    makeModel(h.phone, "model.gguf");
    // The NUL is appended as a QChar because it would end a string literal early. It would do the
    // same to a C string, cutting off the rest of the system text and the question after it.
    h.run({{"roles", QStringList {"system", "user"}},
           {"contents", QStringList {QStringLiteral("rules") + QChar(0) + QStringLiteral("more\x1fmore"), "question"}}});
    const QJsonArray prefill = h.fake.callsOf("cv_g72_06").first();
    // The whole system text and the user turn after it reach the engine.
    QCOMPARE(prefill.at(1).toString(), QStringLiteral("rules more more\x1fquestion"));
    // The count must match the joined text: an inner \x1f left in place would make three parts for
    // two roles.
    QCOMPARE(prefill.at(2).toInt(), 2);
}

void TestApiCompletionCommand::staleEngineStopDoesNotEndTheTurn()
{
    Harness h;
    makeModel(h.phone, "model.gguf");
    // The engine answers the turn start with a stop raised before the turn.
    h.fake.script({{"cv_g72_06", QJsonObject {{"sequence", QJsonArray {QJsonObject {{"result", -2}}, QJsonObject {}}}}},
                   {"cv_g72_21_burst_spool_dlss", QJsonObject {{"text", "Hello."}, {"stats", jsonNumbers({2})}}}});
    const QVariantMap result = h.run({}).last();
    QVERIFY2(result.value("error").isNull(), qPrintable(result.value("error").toString()));
    QCOMPARE(result.value("text").toString(), QStringLiteral("Hello."));
    QCOMPARE(h.fake.callsOf("cv_g72_06").size(), 2);
}

void TestApiCompletionCommand::stoppedTurnIsAnsweredAsStopped()
{
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    makeModel(dir.path(), "model.gguf");
    WorkerConfig config = fake.config(dir.path());
    // Set before the worker is built. The shared pointer lets the test raise stops on the same
    // object that the worker consults.
    config.turnStops = std::make_shared<TurnStops>();
    EngineWorker worker(config, NativeHeap::bind(config.cRuntime, nullptr));
    QList<QVariantMap> replies;
    // Worker and test live on one thread, so the lambda runs directly within handleCommand() and
    // the replies are complete when that call returns. No event loop is needed.
    connect(&worker, &EngineWorker::reply, this, [&replies](const QVariantMap &m) { replies.append(m); });
    const QVariantMap command = {{"cmd", "openai_complete"}, {"requestId", "api_7"}};

    // Stopped while it waited: never runs.
    config.turnStops->stop(TurnStops::apiTurn("api_7"));
    worker.handleCommand(command);
    const QVariantMap stopped = {{"type", "openai_result"}, {"requestId", "api_7"}, {"error", "Generation stopped"},
                                 {"stopped", true}};
    QCOMPARE(replies, QList<QVariantMap> {stopped});
    QVERIFY(fake.callsOf("cv_g72_06").isEmpty());

    // Stopped while it runs: the partial text is not sent as an answer.
    replies.clear();
    fake.script({{"cv_g72_21_burst_spool_dlss", QJsonObject {{"block", "stop"}, {"text", "partial"}}}});
    // handleCommand() does not return while the burst is blocked, so the stop has to come from a
    // second thread. It first waits until the engine reports a blocked call; an earlier stop would
    // only repeat the waiting case above.
    std::thread stopper([&] {
        while (fake.blocked() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The engine's flag belongs to no particular turn, so it is raised only when stop()
        // confirms that this turn is the one running. Otherwise it could end a different turn.
        if (config.turnStops->stop(TurnStops::apiTurn("api_8")))
            fake.raiseStop();
    });
    worker.handleCommand({{"cmd", "openai_complete"}, {"requestId", "api_8"}});
    // The thread uses objects of this function by reference and must have ended before they go.
    // Destroying a thread that was not joined would also terminate the program.
    stopper.join();
    QCOMPARE(replies.last().value("error").toString(), QStringLiteral("Generation stopped"));
    QCOMPARE(replies.last().value("stopped").toBool(), true);
    QVERIFY(!replies.last().contains("text"));

    // The stop was used up: the same turn name is not stopped again, and a
    // stop of a finished turn does not reach the next one.
    replies.clear();
    // Clears the blocking burst, since the next turn has no second thread to release it.
    fake.script({});
    QVERIFY(!config.turnStops->stop(TurnStops::apiTurn("api_8")));
    worker.handleCommand({{"cmd", "openai_complete"}, {"requestId", "api_9"}});
    QVERIFY(replies.last().value("error").isNull());
}

void TestApiCompletionCommand::commandNamesTheModelsFolder()
{
    Harness h;
    QTemporaryDir listed;
    // The harness's own folder stays empty, so the model can only be found through the folder
    // named in the command.
    const QString model = makeModel(listed.path(), "listed.gguf");
    const QVariantMap result = h.run({{"modelsFolder", listed.path()}}).last();
    QVERIFY2(result.value("error").isNull(), qPrintable(result.value("error").toString()));
    QCOMPARE(h.fake.callsOf("cv_g72_02").first().at(0).toString(), model);
}

void TestApiCompletionCommand::failingSecondaryFileIsNotRetriedUntilItChanges()
{
    Harness h;
    makeModel(h.phone, "qwen3-coder-30b-q2.gguf");
    const QString secondary = makeModel(h.phone, "qwen2.5-coder-0.5b-instruct-q4_k_m.gguf");
    h.fake.script({{"cv_g72_03", QJsonObject {{"result", -3}}}});
    h.run({});
    // The second turn sees the same unchanged file, so the failure is remembered and the count of
    // load calls stays at 1.
    h.run({});
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 1);

    QFile file(secondary);
    // Opened with ReadWrite because WriteOnly alone would truncate the file and lose its header.
    // One byte more is enough for the file to count as changed, and the next turn tries it again.
    QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(RunnableSize + 1));
    file.close();
    h.run({});
    QCOMPARE(h.fake.callsOf("cv_g72_03").size(), 2);
}

void TestApiCompletionCommand::tokenLimitRidesOnTheResult()
{
    Harness h;
    makeModel(h.phone, "model.gguf");
    // The result reports the limit that was applied, not the one requested: 10 is raised to 64.
    QCOMPARE(h.run({{"maxTokens", 10}}).last().value("tokenLimit").toLongLong(), 64);
}

void TestApiCompletionCommand::spoolFolderIsPrivate()
{
    QTemporaryDir data;
    // Has to be set before the paths are worked out below, so that the folders land in the
    // temporary directory and not in the user's real data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QTemporaryDir dir;
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    makeModel(dir.path(), "model.gguf");
    WorkerConfig config = fake.config(dir.path());
    // Replaces the nonexistent spool path that the fake's configuration supplies, so there is a
    // real folder to check after the turn.
    config.spoolFile = CompanionPaths::spoolFile();
    EngineWorker worker(config, NativeHeap::bind(config.cRuntime, nullptr));
    worker.handleCommand({{"cmd", "openai_complete"}, {"requestId", "api_1"}});
    // The paths are taken while the variable is still set. It is cleared before the checks that
    // follow, because a failing check returns from the function at once and would leave it set for
    // later tests.
    const QStringList folders = {CompanionPaths::dataFolder(), CompanionPaths::spoolFolder()};
    qunsetenv("XDG_DATA_HOME");
    QVERIFY(folders.first().startsWith(data.path()));
    // The spool holds answer text: its folder and the data folder are the user's alone.
    constexpr QFile::Permissions Private = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    constexpr QFile::Permissions Others = QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    for (const QString &folder : folders)
    {
        const QFileInfo info(folder);
        QVERIFY2(info.isDir(), qPrintable(folder));
        // permissions() also reports flags for the current user, such as ReadUser, which would
        // break a plain comparison. The mask drops them; what remains must be exactly the owner's
        // read, write and execute bits.
        QCOMPARE(info.permissions() & (Private | Others), Private);
    }
}

// Creates an application object without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestApiCompletionCommand)
#include "testapicompletioncommand.moc"
