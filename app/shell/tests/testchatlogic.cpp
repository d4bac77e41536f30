// The chat's text and figure rules as tables: think blocks and channel tags,
// the history window, stop codes, the heartbeat's status line, the spool
// text, a bubble's telemetry line and the top bar's device figures.
#include <QTest>

#include "hub/hubcatalogue.h"
#include "shell/chat/assistanttext.h"
#include "shell/chat/heartbeatreading.h"
#include "shell/chat/historywindow.h"
#include "shell/chat/spooltext.h"
#include "shell/chat/stopcodes.h"
#include "shell/chat/turntelemetryline.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/devicelinetexts.h"
#include "mock/fakeservices.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // Only role and text are set; the other fields keep the defaults of ChatTurnItem, so a test
    // that needs telemetry fills it in on the returned copy.
    ChatTurnItem turn(const QString &role, const QString &text)
    {
        ChatTurnItem item;
        item.role = role;
        item.text = text;
        return item;
    }

    // n earlier turns (user/assistant alternating), the new user turn and the
    // new empty assistant turn, as the send action leaves the transcript.
    QList<ChatTurnItem> transcriptWith(int earlier)
    {
        QList<ChatTurnItem> turns;
        // Even positions are the user's, odd ones the assistant's. With an odd count the last
        // earlier turn is a user's too: transcriptWith(3) ends in t2 (user), "new question" (user)
        // and the empty assistant turn.
        for (int i = 0; i < earlier; ++i)
            turns << turn(i % 2 ? u"assistant"_s : u"user"_s, u"t%1"_s.arg(i));
        // These two turns are added even for a count of 0, so the shortest transcript has two
        // entries. The empty one is the answer still to come, which the history window must leave
        // out.
        turns << turn(u"user"_s, u"new question"_s) << turn(u"assistant"_s, QString());
        return turns;
    }
}

// Qt Test runs a slot named with the ending "_data" first and then calls the slot of the same name
// once per row, so the column names given to addColumn and the names in QFETCH must agree exactly.
// The expected texts are spelled out by hand instead of being worked out by the code under test.
class TestChatLogic final : public QObject
{
    Q_OBJECT

private slots:
    void cleanAssistantDisplay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain text stays") << u"just an answer"_s << u"just an answer"_s;
        // The analysis channel becomes a think block, two line breaks follow, and the final
        // channel's "42" comes out bare. The start, end and return markers and the word
        // "assistant" between them vanish.
        QTest::newRow("analysis then final")
            << u"<|channel|>analysis<|message|>think hard<|end|><|start|>assistant<|channel|>final<|message|>42<|return|>"_s
            << u"<think>think hard</think>\n\n42"_s;
        // The analysis message has ended but no final channel has begun, so the closing think tag
        // is held back. The split below reads such an unclosed block as thinking still going on.
        QTest::newRow("analysis still open") << u"<|channel|>analysis<|message|>still thinking<|end|>"_s
                                             << u"<think>still thinking"_s;
        // Without an analysis channel no empty think block is put in front, and the blanks around
        // the answer are trimmed.
        QTest::newRow("final alone") << u"<|channel|>final<|message|> 42 <|end|>"_s << u"42"_s;
    }
    void cleanAssistantDisplay()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The slot has the same name as the function it tests. Without the leading colons the name
        // would find this member, which takes no arguments, and the call would not compile.
        QCOMPARE(::cleanAssistantDisplay(text), shown);
    }

    void splitCortexAndFinal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cortex"); // "<none>" for no trace
        QTest::addColumn<QString>("prose");
        QTest::addColumn<bool>("thinking");
        QTest::newRow("no think block") << u"hello"_s << u"<none>"_s << u"hello"_s << false;
        // The block is cut out and its trace trimmed, while the prose keeps its own blank: "Alpha"
        // and " Beta" join to "Alpha Beta".
        QTest::newRow("word, block, word") << u"Alpha<think>  plan it  </think> Beta"_s << u"plan it"_s
                                           << u"Alpha Beta"_s << false;
        // With no closing tag, all that follows the opening tag is trace. The prose is empty and
        // the thinking flag is set, which no other row expects.
        QTest::newRow("open block") << u"<think>  half a thought"_s << u"half a thought"_s << QString() << true;
        // A block holding only blanks counts as no trace at all, so the optional stays empty
        // instead of holding an empty string.
        QTest::newRow("empty block") << u"<think> </think>answer"_s << u"<none>"_s << u"answer"_s << false;
        // The split takes out the first block and leaves a second one in the prose, tags included.
        QTest::newRow("later blocks stay") << u"<think>a</think>b<think>c</think>"_s << u"a"_s
                                           << u"b<think>c</think>"_s << false;
    }
    void splitCortexAndFinal()
    {
        QFETCH(QString, text);
        QFETCH(QString, cortex);
        QFETCH(QString, prose);
        QFETCH(bool, thinking);
        const CortexSplit split = ::splitCortexAndFinal(text);
        QCOMPARE(split.cortexTrace.value_or(u"<none>"_s), cortex);
        QCOMPARE(split.finalProse, prose);
        QCOMPARE(split.isThinkingNow, thinking);
    }

    // What goes back to the model as history loses all its think blocks, unlike the split above,
    // which takes out just the first.
    void stripThinkTagsForHistory_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent");
        QTest::newRow("block then answer") << u"<think>reasoning</think>   \n the answer"_s << u"the answer"_s;
        // An unclosed block takes the rest of the text with it, so " and more" is lost along with
        // the tag.
        QTest::newRow("answer then open block") << u"the answer <think> and more"_s << u"the answer"_s;
        // Both blocks go and the blanks between the words stay: " x  y" is trimmed to "x  y" with
        // two blanks. A removal that also swallowed the blanks after each block would give "x y".
        QTest::newRow("two blocks") << u"<think>a</think> x <think>b</think> y"_s << u"x  y"_s;
        QTest::newRow("no block") << u"  plain  "_s << u"plain"_s;
    }
    void stripThinkTagsForHistory()
    {
        QFETCH(QString, text);
        QFETCH(QString, sent);
        QCOMPARE(::stripThinkTagsForHistory(text), sent);
    }

    void historyWindowAndPersona_data()
    {
        QTest::addColumn<int>("earlier");
        QTest::addColumn<QStringList>("contents");
        QTest::newRow("first prompt") << 0 << QStringList{u"persona prompt"_s, u"new question"_s};
        QTest::newRow("3 earlier turns")
            << 3 << QStringList{u"persona prompt"_s, u"t0"_s, u"t1"_s, u"t2"_s, u"new question"_s};
        // Up to the new question there are 21 turns, of which the window keeps the last 8: t13 to
        // t19 and the question. The persona prompt comes on top of these, which makes nine
        // entries.
        QTest::newRow("20 earlier turns: the last 7 of them")
            << 20
            << QStringList{u"persona prompt"_s, u"t13"_s, u"t14"_s, u"t15"_s, u"t16"_s, u"t17"_s, u"t18"_s, u"t19"_s,
                           u"new question"_s};
    }
    void historyWindowAndPersona()
    {
        QFETCH(int, earlier);
        QFETCH(QStringList, contents);
        const QList<ChatTurnItem> turns = transcriptWith(earlier);
        const ChatHistoryWindow window = buildChatHistoryWindow(u"persona prompt"_s, turns);
        QCOMPARE(window.contents, contents);
        // Roles and contents are parallel lists, so an entry's role sits at the same index as its
        // text. The loop below relies on equal lengths.
        QCOMPARE(window.roles.size(), contents.size());
        QCOMPARE(window.roles.first(), u"system"_s);
        QCOMPARE(window.roles.last(), u"user"_s);
        // Entries between the persona and the new question are matched to the transcript from its
        // end. For 20 earlier turns there are 22 turns and 9 entries, so entry 1 is turn 22 - 1 -
        // (9 - 1) = 13, which is t13. For the first prompt the loop body never runs.
        for (qsizetype i = 1; i + 1 < window.roles.size(); ++i)
            QCOMPARE(window.roles[i], turns[turns.size() - 1 - (window.roles.size() - i)].role);
    }

    void historySendsAssistantTurnsWithoutThinkBlocks()
    {
        // Think tags are put into a user's turn as well as an assistant's, so the test shows that
        // the role decides whether a text is cleaned. The last, empty turn must not appear in the
        // window.
        const QList<ChatTurnItem> turns{turn(u"user"_s, u"<think>kept</think>q"_s),
                                        turn(u"assistant"_s, u"<think>why</think>\n\nbecause"_s),
                                        turn(u"user"_s, u"next"_s), turn(u"assistant"_s, QString())};
        const ChatHistoryWindow window = buildChatHistoryWindow(u"sys"_s, turns);
        // Only assistant turns are cleaned; a user's own text goes as typed.
        QCOMPARE(window.contents, (QStringList{u"sys"_s, u"<think>kept</think>q"_s, u"because"_s, u"next"_s}));
    }

    void multiLegRouteNeedsDownloadedLegsAndReconciler()
    {
        const HubModelList &catalogue = kVerifiedHubModels().entries();
        // The three references below index the catalogue directly. A failed QVERIFY returns from
        // the slot before they are formed.
        QVERIFY(catalogue.size() >= 3);
        // Legs are passed as B before A in each call below, the reverse of their catalogue order,
        // so a plan that sorted them by catalogue position would fail.
        const HubModelSpec &legA = catalogue[0];
        const HubModelSpec &legB = catalogue[1];
        const HubModelSpec &reconciler = catalogue[2];
        DownloadedModels downloaded;

        // Nothing downloaded: the plain route.
        QVERIFY(!planMultiLegRoute({legB.modelId, legA.modelId}, reconciler.modelId, catalogue, downloaded, u"/m"_s));

        // Both legs are now present but the reconciler is not, and that alone must still rule out
        // the multi-leg route.
        downloaded.insert(legA.modelId, legA.sizeBytes);
        downloaded.insert(legB.modelId, legB.sizeBytes);
        QVERIFY(!planMultiLegRoute({legB.modelId, legA.modelId}, reconciler.modelId, catalogue, downloaded, u"/m"_s));

        downloaded.insert(reconciler.modelId, reconciler.sizeBytes);
        const std::optional<MultiLegPlan> plan =
            planMultiLegRoute({legB.modelId, u"unknown"_s, legA.modelId}, reconciler.modelId, catalogue, downloaded,
                              u"/m"_s);
        // The plan is an optional and is dereferenced from here on, so this check has to come
        // first.
        QVERIFY(plan);
        // In the order of selection; unknown identifiers add nothing.
        QCOMPARE(plan->legPaths, (QStringList{u"/m/"_s + legB.fileName, u"/m/"_s + legA.fileName}));
        QCOMPARE(plan->legNames, (QStringList{legNameOfTitle(legB.title), legNameOfTitle(legA.title)}));
        QCOMPARE(plan->reconcilerPath, u"/m/"_s + reconciler.fileName);
        // The expected leg names above come from legNameOfTitle itself, so this fixed example is
        // what pins its rule: outer blanks and the bracketed ending go.
        QCOMPARE(legNameOfTitle(u"  Qwen3 30B (MoE, Q3)"_s), u"Qwen3 30B"_s);
    }

    // The codes -2, -12, -22 and -32 mean that the user stopped the turn. The other rows hold near
    // misses, which a plain substring search would accept: "-20" contains "-2" and "-221" contains
    // "-22".
    void stopCodesMatchWholeNumbers_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("stop");
        QTest::newRow("burst halted -12") << u"Burst halted (code -12)"_s << true;
        QTest::newRow("decode -22") << u"Decode halted (code -22)"_s << true;
        QTest::newRow("turn start -2") << u"Prefill failed (code -2)"_s << true;
        QTest::newRow("multi-channel -32") << u"Multi-channel burst halted (code -32)"_s << true;
        // The wording equals that of the "turn start -2" row, so the number decides and not the
        // message around it.
        QTest::newRow("prefill -3 is a failure") << u"Prefill failed (code -3)"_s << false;
        QTest::newRow("-20 is not -2") << u"Burst halted (code -20)"_s << false;
        QTest::newRow("-221 is not -22") << u"Decode halted (code -221)"_s << false;
        QTest::newRow("-120 is not -12") << u"Generation halted (code -120)"_s << false;
        QTest::newRow("no code") << u"Model file missing"_s << false;
    }
    void stopCodesMatchWholeNumbers()
    {
        QFETCH(QString, error);
        QFETCH(bool, stop);
        QCOMPARE(namesUserStopCode(error), stop);
        // A turn without an error was not stopped. The check does not depend on the row and is
        // simply repeated with each.
        QVERIFY(!namesUserStopCode(std::nullopt));
    }

    void heartbeatStatusLine_data()
    {
        QTest::addColumn<QList<double>>("stats");
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("spool");
        // Read from this row: slot 0 is the phase, 1 the tokens, 2 the sweeps, 3 the channels, 4
        // the seconds and 7 the memory in MB. So 10 tokens in 4 sweeps give 2.50x, and 10 in 2.0
        // seconds give 5.00 tok/s. Slots 5 and 6 do not show in the line.
        QTest::newRow("decode")
            << QList<double>{2, 10, 4, 1, 2.0, 55, 120, 1234.4}
            << u"\u26a1 Turbo Spool \u2022 10 toks in 4 sweeps (2.50x DLSS!) \u2022 5.00 tok/s \u2022 2s \u2022 RSS 1234 MB"_s
            << 5.0 << true;
        // 3 tokens in 0.2 seconds would be 15 tok/s, but so early the rate is held at zero. The
        // spool is wanted all the same.
        QTest::newRow("too early for a rate")
            << QList<double>{2, 3, 3, 1, 0.2, 0, 0, 900}
            << u"\u26a1 Turbo Spool \u2022 3 toks in 3 sweeps (1.00x DLSS!) \u2022 0.00 tok/s \u2022 0s \u2022 RSS 900 MB"_s
            << 0.0 << true;
        // Zero sweeps show as 1.00x in place of a division by zero. Halves round up here: 1.5
        // seconds to 2s and 800.5 MB to 801.
        QTest::newRow("prefill, no sweeps yet")
            << QList<double>{1, 0, 0, 1, 1.5, 0, 0, 800.5}
            << u"\u26a1 Prefill \u2022 0 toks in 0 sweeps (1.00x DLSS!) \u2022 0.00 tok/s \u2022 2s \u2022 RSS 801 MB"_s
            << 0.0 << false;
        QTest::newRow("no turn: scan")
            << QList<double>{0, 0, 0, 0, 0, 0, 0, 0}
            << u"\u26a1 Scan \u2022 0 toks in 0 sweeps (1.00x DLSS!) \u2022 0.00 tok/s \u2022 0s \u2022 RSS 0 MB"_s << 0.0
            << false;
        // With six channels the line gives channel tokens, 12 x 6 = 72, in place of the sweep
        // ratio. No spool read is wanted, although the phase is the same 2 as in the decode row.
        QTest::newRow("center-tap")
            << QList<double>{2, 12, 12, 6, 4.0, 0, 0, 2048}
            << u"\u26a1 Phantom 6-CH Center-Tap \u2022 12 toks (72 ch-toks) \u2022 3.00 tok/s \u2022 4s \u2022 RSS 2048 MB"_s
            << 3.0 << false;
        // Phase, tokens and sweeps are rounded before anything is derived from them: 1.6 to 2, 9.5
        // to 10 and 2.49 to 2. The rate is therefore 10 / 3.0 = 3.33, where the raw 9.5 would give
        // 3.17.
        QTest::newRow("rounded slots") << QList<double>{1.6, 9.5, 2.49, 1, 3.0, 0, 0, 10}
                                       << u"\u26a1 Turbo Spool \u2022 10 toks in 2 sweeps (5.00x DLSS!) \u2022 3.33 tok/s "
                                          "\u2022 3s \u2022 RSS 10 MB"_s
                                       << 10.0 / 3.0 << true;
    }
    void heartbeatStatusLine()
    {
        QFETCH(QList<double>, stats);
        QFETCH(QString, status);
        QFETCH(double, rate);
        QFETCH(bool, spool);
        std::array<double, 8> raw{};
        // std::copy does not check the target's size, so a row may hold at most eight values.
        // Fewer would leave the remaining slots at zero.
        std::copy(stats.cbegin(), stats.cend(), raw.begin());
        const HeartbeatReading reading = HeartbeatReading::fromStats(raw);
        QCOMPARE(reading.statusLine(), status);
        // QCOMPARE allows doubles a tiny relative difference, which suits 10.0 / 3.0. Against 0.0
        // that allowance shrinks to nothing, so those rows demand an exact zero.
        QCOMPARE(reading.rate(), rate);
        QCOMPARE(reading.wantsSpoolRead(), spool);
    }

    // The literals are split after some escapes because a hex escape takes in all the hex digits
    // that follow: written in one piece, \x9f and the letter e would form a single escape.
    void spoolTextToleratesAPartlyWrittenFile()
    {
        // "Grüße €" cut inside the euro sign's three bytes.
        const QByteArray whole = QByteArrayLiteral("  Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\n");
        QCOMPARE(decodeSpoolBytes(whole), u"Grüße €"_s);
        // Two bytes less removes the line break and the euro sign's last byte. The two bytes left
        // of the sign are dropped, and the blank before them is then trimmed.
        QCOMPARE(decodeSpoolBytes(whole.left(whole.size() - 2)), u"Grüße"_s);
        QCOMPARE(decodeSpoolBytes(whole.left(whole.size() - 3)), u"Grüße"_s);
        QCOMPARE(decodeSpoolBytes(QByteArrayLiteral("Gr\xc3")), u"Gr"_s);
        QCOMPARE(decodeSpoolBytes(QByteArray()), QString());
        // Malformed bytes inside the text are replaced, not dropped.
        QCOMPARE(decodeSpoolBytes(QByteArrayLiteral("a\xff" "b")), u"a\ufffdb"_s);
    }

    void spoolTextKeepsTheShownThinkBlock()
    {
        // The first argument is the text the bubble shows now, the second what the spool holds.
        // The think block is taken from the first and the answer wholly from the second.
        QCOMPARE(spoolDisplayText(u"<think>plan</think>\n\nold answer"_s, u"new answer"_s),
                 u"<think>plan</think>\n\nnew answer"_s);
        QCOMPARE(spoolDisplayText(QString(), u"growing"_s), u"growing"_s);
        // Spool text passes through the channel tag cleaning too, so raw markers do not reach the
        // bubble.
        QCOMPARE(spoolDisplayText(QString(), u"<|channel|>final<|message|>x"_s), u"x"_s);
    }

    void turnTelemetryLine_data()
    {
        QTest::addColumn<qint64>("channels");
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<qint64>("sweeps");
        QTest::addColumn<bool>("burst");
        QTest::addColumn<qint64>("pfc");
        QTest::addColumn<QString>("line");
        // These figures are the same in each row because the test slot sets them: 33.4 MB/s rounds
        // to 33 and 87.5% to 88%. The PFC word that follows depends on ch6Status: 0 Clean, 1 Fact,
        // 2 Fixed.
        const QString tail = u" \u2022 33 MB/s UFS \u2022 Zero-Stall: 88% \u2022 "_s;
        // One token per sweep on four channels counts per channel as well: 100 x 4 = 400 channel
        // tokens and 1.50 x 4 = 6.00 per second. The slots are four to a channel.
        QTest::newRow("4 channels, one token per sweep")
            << qint64(4) << qint64(100) << qint64(100) << false << qint64(0)
            << u"[A\u21c4B 4-CH \u2022 16/16 slots \u2022 0% Flood] Landing: 100 toks (400 ch-toks) / 100 sweeps in 2.50s "
               "\u2022 1.50 tok/s (6.00 ch-tok/s)"_s + tail + u"PFC:\u2713Clean"_s;
        QTest::newRow("4 channels, more tokens than sweeps")
            << qint64(4) << qint64(120) << qint64(100) << false << qint64(1)
            << u"[A\u21c4B 4-CH \u2022 16/16 slots \u2022 0% Flood] Landing: 120 toks / 100 sweeps in 2.50s \u2022 1.50 tok/s"_s
                   + tail + u"PFC:\u2713Fact"_s;
        // Five channels would need 20 slots, so the figure stops at 16. The channel tokens still
        // use the real count: 10 x 5 = 50.
        QTest::newRow("5 channels clamp the slots")
            << qint64(5) << qint64(10) << qint64(10) << false << qint64(2)
            << u"[A\u21c4B 5-CH \u2022 16/16 slots \u2022 0% Flood] Landing: 10 toks (50 ch-toks) / 10 sweeps in 2.50s "
               "\u2022 1.50 tok/s (7.50 ch-tok/s)"_s + tail + u"PFC:\u2713Fixed"_s;
        // Tokens equal sweeps here too, yet with two channels the channel figures stay out.
        QTest::newRow("2 channels never count channel tokens")
            << qint64(2) << qint64(10) << qint64(10) << false << qint64(0)
            << u"[A\u21c4B 2-CH \u2022 8/16 slots \u2022 0% Flood] Landing: 10 toks / 10 sweeps in 2.50s \u2022 1.50 tok/s"_s
                   + tail + u"PFC:\u2713Clean"_s;
        QTest::newRow("one channel, burst")
            << qint64(1) << qint64(7) << qint64(3) << true << qint64(0)
            << u"[REFLEX 0% Flood] Landing: 7 toks / 3 sweeps in 2.50s \u2022 1.50 tok/s"_s + tail + u"PFC:\u2713Clean"_s;
        QTest::newRow("one channel, streamed")
            << qint64(1) << qint64(7) << qint64(7) << false << qint64(0)
            << u"[1-CH STREAM \u2022 4/16 slots \u2022 0% Flood] Landing: 7 toks / 7 sweeps in 2.50s \u2022 1.50 tok/s"_s
                   + tail + u"PFC:\u2713Clean"_s;
    }
    void turnTelemetryLine()
    {
        QFETCH(qint64, channels);
        QFETCH(qint64, tokens);
        QFETCH(qint64, sweeps);
        QFETCH(bool, burst);
        QFETCH(qint64, pfc);
        QFETCH(QString, line);
        ChatTurnItem item = turn(u"assistant"_s, u"x"_s);
        item.activeChannels = channels;
        item.generatedTokens = tokens;
        item.totalSweeps = sweeps;
        item.wasBurstMode = burst;
        item.ch6Status = pfc;
        // Time and rate are independent inputs: 100 tokens in 2.5 seconds would be 40 tok/s, but
        // the line prints the stored 1.50.
        item.turnWallSec = 2.5;
        item.tokPerSec = 1.5;
        item.odirectMbPerSec = 33.4;
        item.hotCacheHitPct = 87.5;
        QCOMPARE(::turnTelemetryLine(item), line);
    }

    void topBarDeviceFigures()
    {
        // The state is built on services of the fakes, so the fakes are declared first and
        // destroyed last.
        FakeServices fakes;
        CorvaneMainShellState state(fakes.services());
        QCOMPARE(deviceNameText(state), u"Windows x64 Workstation \u2022 x86_64 AVX2 Processor"_s);
        // Nothing reported yet: the storage stand-in, no memory, no languages.
        QCOMPARE(deviceFiguresText(state), u"UFS 4.1"_s);

        constexpr qint64 GiB = 1073741824;
        // Both free figures are exact ties: 120.5 becomes 121 and 11.25 becomes 11.3. Rounding
        // ties to even would give 120 and 11.2, so the text must round halves up.
        state.freeUfsBytes = 120 * GiB + GiB / 2;
        state.totalUfsBytes = 476 * GiB;
        state.availRamBytes = 11 * GiB + GiB / 4;
        state.totalRamBytes = 32 * GiB;
        state.languageCount = 72;
        QCOMPARE(deviceFiguresText(state), u"UFS: 121/476 GB free  |  RAM: 11.3/32 GB free  |  72 Langs"_s);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestChatLogic)
#include "testchatlogic.moc"
