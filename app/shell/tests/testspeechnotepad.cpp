// The speech text of answers, and the notepad's writes and read-aloud timer
// against a host that records every device call.
#include <QElapsedTimer>
#include <QTest>

#include "shell/notepad/notepadspeech.h"
#include "shell/speech/speechsanitizer.h"
#include "shell/state/corvanemainshellstate.h"
#include "mock/fakeservices.h"
#include "mock/recordingdevicechannel.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // A shown shell whose device channel records its calls, with the
    // notepad part under test.
    struct Harness
    {
        Harness()
        {
            ShellServices services = fakes.services();
            // The factory keeps a pointer to this Harness and hands out channels that write into
            // its calls list, so a Harness has to stay where it was built. It must be set before
            // the state is made, since the state receives its services at construction.
            services.createDeviceChannel = [this] {
                return std::unique_ptr<IDeviceChannel>(std::make_unique<RecordingDeviceChannel>(calls));
            };
            state = std::make_unique<CorvaneMainShellState>(services);
            state->start();
            notepad = std::make_unique<NotepadSpeech>(*state);
            // Whatever the start itself sent to the device is dropped, so the lists the tests
            // compare hold only calls they caused.
            calls.clear();
        }

        // Names come in call order, so one comparison checks which calls were made, how many and
        // in what order.
        QStringList methods() const
        {
            QStringList names;
            for (const RecordingDeviceChannel::Call &call : calls)
                names << call.method;
            return names;
        }
        void write(const QString &answer)
        {
            bool finished = false;
            notepad->noteTakerWriteToNotepad(answer, [&] { finished = true; });
            // Waiting runs the event loop until the completion callback fires. It is expected to
            // fire even when nothing is written, as for an answer with no speech text. A failed
            // check leaves this helper only; the calling test goes on.
            QVERIFY(QTest::qWaitFor([&] { return finished; }, 2000));
        }
        // Longer than the read-aloud delay.
        static void waitPastDelay() { QTest::qWait(NotepadSpeech::kReadAloudDelayMs + 300); }

        // Members are destroyed from last to first: the notepad goes before the state it refers
        // to, and the state before the fakes and the list its channel writes to. Keep this order.
        QList<RecordingDeviceChannel::Call> calls;
        FakeServices fakes;
        std::unique_ptr<CorvaneMainShellState> state;
        std::unique_ptr<NotepadSpeech> notepad;
    };
}

// The sanitizer tests call a plain function. The notepad tests each build their own Harness, so
// note numbers begin at 1 in every one of them.
class TestSpeechNotepad : public QObject
{
    Q_OBJECT

private slots:
    void sanitizer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("reasoning and bold") << u"<think>plan</think>Hello **world**"_s << u"Hello world"_s;
        QTest::newRow("square root, approx") << u"x = \\sqrt{16} \\approx 4"_s
                                             << u"x = the square root of 16 is approximately 4"_s;
        // Index 3 has its own word, while 5 in the next row is read as a number with "th".
        QTest::newRow("cube root") << u"\\sqrt[3]{27} = 3"_s << u"the cube root of 27 = 3"_s;
        QTest::newRow("indexed root") << u"\\sqrt[5]{32}"_s << u"the 5th root of 32"_s;
        // The unknown command is dropped and the braces leave blanks, which then collapse. Without
        // those blanks the result would be "ab".
        QTest::newRow("command and braces") << u"\\frac{a}{b}"_s << u"a b"_s;
        QTest::newRow("unclosed fence") << u"Here: ```int x;"_s << u"Here: The complete code is ready on screen."_s;
        QTest::newRow("unclosed fence across lines")
            << u"A ```int x;\n\nint y;\n"_s << u"A The complete code is ready on screen."_s;
        // A greedy match would run from the first fence to the last, swallow "b" and leave a
        // single sentence where two are expected.
        QTest::newRow("closed fences end at the first close")
            << u"a ```x``` b ```y``` c"_s
            << u"a The complete code is ready on screen. b The complete code is ready on screen. c"_s;
        // The mixed "のま nai" is the expected result. Readings are applied one after another to the
        // same text, so a later one can rewrite kana left by an earlier one, and changing their
        // order changes the speech.
        QTest::newRow("readings, row 17 rewrites row 11")
            << u"薬を飲まない"_s << u"くすり (kusuri) を のま nai (nomanai)"_s;
        QTest::newRow("text, times, delimiters, backticks")
            << u"\\(2 \\times 3\\) \\text{cm}, `ok` \u2248 \\[6\\;\\,\\]"_s
            << u"2 times 3 cm , ok is approximately 6"_s;
        QTest::newRow("CRLF and Unicode spaces") << u"one\r\n\r\ntwo\u00a0\u2003three\u3000"_s
                                                 << u"one two three"_s;
        // A reasoning block that is never closed runs to the end of the answer, so nothing is left
        // to speak.
        QTest::newRow("only a reasoning block") << u"<think>never closes"_s << QString();
        QTest::newRow("blank") << u"  \n "_s << QString();
        QTest::newRow("katakana readings") << u"ペニシリンアレルギーはありません"_s
                                           << u"penishirin arerugii は arimasen"_s;
    }

    void sanitizer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, spoken);
        QCOMPARE(sanitizeForSpeech(answer), spoken);
    }

    void cutAt1400Units()
    {
        QString answer;
        for (int i = 0; i < 1000; ++i)
            answer += u"word \n\t "_s;
        const QString spoken = sanitizeForSpeech(answer);
        // Each piece shrinks to "word " with 5 units, so the whole text has 4,999 after the trim.
        // The cut at 1,400 falls after exactly 280 words and their blanks.
        QCOMPARE(spoken.size(), kMaxSpokenUnits);
        QVERIFY(spoken.startsWith(u"word word "_s));
        // The cut comes after the trim: a cut that lands after a word keeps its blank.
        QVERIFY(spoken.endsWith(u"word "_s));

        // A pair across the cut is left out whole, never split.
        const QString emoji = u"\U0001F600"_s;
        // The single "a" shifts every pair to an odd offset. After it, 1,399 units remain, which
        // is 699 pairs and one half, so the result stops at 1,399 units.
        const QString spokenPairs = sanitizeForSpeech(u"a"_s + emoji.repeated(800));
        QCOMPARE(spokenPairs.size(), kMaxSpokenUnits - 1);
        QVERIFY(spokenPairs.endsWith(emoji));
        QVERIFY(!spokenPairs.back().isHighSurrogate());
        // Without the "a" the limit falls between two pairs: 700 pairs fill all 1,400 units and
        // nothing more is dropped.
        QCOMPARE(sanitizeForSpeech(emoji.repeated(800)).size(), kMaxSpokenUnits);
    }

    void hugeUnclosedFenceIsBounded()
    {
        QString answer = u"Look: ```cpp\n"_s;
        // The fence holds a root command and braces on each line. None of that may reach the
        // result, so the whole block has to give way to the one sentence.
        while (answer.size() < 200 * 1024)
            answer += u"int f(int x) { return x * 2; } // \\sqrt{x} {}\n"_s;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(sanitizeForSpeech(answer), u"Look: The complete code is ready on screen."_s);
        QVERIFY2(clock.elapsed() < 5000, "the code fence pattern must not backtrack over the whole text");
    }

    void noteIsWrittenAndReadOnce()
    {
        Harness h;
        h.write(u"<think>p</think>Hello **world**"_s);
        QCOMPARE(h.state->noteCounter, qint64(1));
        QCOMPARE(h.state->notepadSpoken, u"Hello world"_s);
        QCOMPARE(h.state->notepadStatus, u"Note #1 inscribed -> Queued for Notepad TTS"_s);
        // This holds only while the read-aloud delay is still running. The write is sent at once,
        // and the read waits for the timer.
        QCOMPARE(h.methods(), QStringList{u"writeNotepad"_s});
        const QVariantMap arguments = h.calls[0].arguments.toMap();
        // The device gets both forms: the raw answer with its reasoning and asterisks, and the
        // cleaned text for the voice.
        QCOMPARE(arguments.value(u"rawText"_s).toString(), u"<think>p</think>Hello **world**"_s);
        QCOMPARE(arguments.value(u"spokenText"_s).toString(), u"Hello world"_s);

        h.waitPastDelay();
        QCOMPARE(h.methods(), (QStringList{u"writeNotepad"_s, u"readNotepad"_s}));
        QCOMPARE(h.state->notepadStatus, u"TTS Reading Notepad #1 (Auto-Unbinds on finish)"_s);
        // Once the timer has fired the state no longer holds it, so a null timer means no read is
        // pending.
        QVERIFY(!h.state->notepadTimer);
    }

    void twoNotesWithinTheDelayReadOnlyTheSecond()
    {
        Harness h;
        h.write(u"first answer"_s);
        // The second write has to replace the pending read of the first. If both timers lived on,
        // readNotepad would appear twice.
        h.write(u"second answer"_s);
        h.waitPastDelay();
        QCOMPARE(h.methods(), (QStringList{u"writeNotepad"_s, u"writeNotepad"_s, u"readNotepad"_s}));
        QCOMPARE(h.state->notepadSpoken, u"second answer"_s);
        QCOMPARE(h.state->noteCounter, qint64(2));
    }

    void voiceOffWithinTheDelayStopsInstead()
    {
        Harness h;
        h.write(u"an answer"_s);
        h.state->voiceOn = false; // the hub card's voice chip
        bool stopped = false;
        // The stop goes to the device at once, and the read that was already pending must not
        // follow it.
        h.notepad->stopSpeech([&] { stopped = true; });
        QVERIFY(QTest::qWaitFor([&] { return stopped; }, 2000));
        h.waitPastDelay();
        QCOMPARE(h.methods(), (QStringList{u"writeNotepad"_s, u"stopTts"_s}));
        QCOMPARE(h.state->notepadStatus, u"TTS Unbound \u2022 Notepad #1 Ready"_s);
    }

    void aTurnStartedInTheMeantimeSilencesTheNote()
    {
        Harness h;
        h.write(u"an answer"_s);
        // The flag is set after the timer was armed, so it has to be checked when the timer fires
        // and not only when the note is written.
        h.state->generating = true;
        h.waitPastDelay();
        QCOMPARE(h.methods(), QStringList{u"writeNotepad"_s});
    }

    void voiceOffWritesWithoutReading()
    {
        Harness h;
        h.state->voiceOn = false;
        h.write(u"quiet"_s);
        h.waitPastDelay();
        QCOMPARE(h.methods(), QStringList{u"writeNotepad"_s});
        QCOMPARE(h.state->notepadStatus, u"Note #1 inscribed (TTS Muted)"_s);
    }

    void nothingToSpeakTouchesNothing()
    {
        Harness h;
        // The answer cleans to an empty text, so no note is counted, nothing is sent and the
        // status stays as it was.
        h.write(u"<think>an unclosed plan"_s);
        h.waitPastDelay();
        QCOMPARE(h.methods(), QStringList());
        QCOMPARE(h.state->noteCounter, qint64(0));
        QCOMPARE(h.state->notepadStatus, u"Idle (TTS Unbound)"_s);

        // A stop before any note leaves the idle status.
        bool stopped = false;
        h.notepad->stopSpeech([&] { stopped = true; });
        QVERIFY(QTest::qWaitFor([&] { return stopped; }, 2000));
        // The stop is sent to the device even with no note, but the status does not change to the
        // "Ready" text, which names a note number.
        QCOMPARE(h.methods(), QStringList{u"stopTts"_s});
        QCOMPARE(h.state->notepadStatus, u"Idle (TTS Unbound)"_s);
        // Reading with no note sends nothing.
        h.notepad->readNotepadAloud();
        QCOMPARE(h.methods(), QStringList{u"stopTts"_s});
    }
};

QTEST_MAIN(TestSpeechNotepad)
#include "testspeechnotepad.moc"
