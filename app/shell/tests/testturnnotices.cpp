// What the shell tells the user about a turn and a download, played with
// the worker's replies: a model the turn loaded by itself, a prompt cut to
// fit, no rate from too few tokens, and a download's failure that stays in
// view beside a later message.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

#include "mock/fakeservices.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/state/soundoutput.h"
#include "worker/workerprotocol.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // The type is inserted last, so it replaces an entry with the same key in the given fields.
    QVariantMap reply(const QString &type, QVariantMap fields = {})
    {
        fields.insert(WorkerReply::Field, type);
        return fields;
    }
}

class TestTurnNotices final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fakes = std::make_unique<FakeServices>();
        m_state = std::make_unique<CorvaneMainShellState>(m_fakes->services());
        m_state->start();
        m_state->setSandboxDir(u"/nonexistent-sandbox"_s);
    }
    void cleanup()
    {
        // The state was built on the services of the fakes, so it has to go first.
        m_state.reset();
        m_fakes.reset();
    }

    void aTurnThatLoadsAModelSaysWhichAndWhy_data()
    {
        QTest::addColumn<QString>("before"); // the loaded model's file, empty for none
        QTest::addColumn<bool>("generating");
        QTest::addColumn<QString>("expected"); // empty: no notice
        // The notice names the file without its folder: /m/qwen3-8b.gguf becomes qwen3-8b.gguf.
        QTest::newRow("no model, a question") << QString() << true
                                              << u"Loaded qwen3-8b.gguf to answer: no model was loaded"_s;
        QTest::newRow("another model, a question") << u"/m/small.gguf"_s << true
                                                   << u"Loaded qwen3-8b.gguf in place of small.gguf"_s;
        // Loading the file that is already loaded changes nothing for the user, so no notice is
        // due even during a turn.
        QTest::newRow("the same model") << u"/m/qwen3-8b.gguf"_s << true << QString();
        // The worker's reply is the same as in the first row. Only the generating flag tells a
        // load made for a turn from one the user asked for.
        QTest::newRow("the user's own load") << QString() << false << QString();
    }
    void aTurnThatLoadsAModelSaysWhichAndWhy()
    {
        QFETCH(QString, before);
        QFETCH(bool, generating);
        QFETCH(QString, expected);
        if (!before.isEmpty())
            m_state->loadedModel = LoadedModelInfo{.filePath = before};
        m_state->generating = generating;
        // The spy is made after the set-up, so it counts only notices raised by the reply. The
        // count is read without waiting, so the notice must come while the reply is being handled.
        QSignalSpy notices(m_state.get(), &CorvaneMainShellState::noticeRequested);
        m_fakes->worker->sendEvent(reply(WorkerReply::Loaded, {{WorkerKey::FilePath, u"/m/qwen3-8b.gguf"_s}}));
        QCOMPARE(notices.size(), expected.isEmpty() ? 0 : 1);
        // Only the beginning is compared, which leaves the notice free to say more after it.
        if (!expected.isEmpty())
            QVERIFY2(notices.first().first().toString().startsWith(expected),
                     qPrintable(notices.first().first().toString()));
    }

    void aPromptCutToFitIsTold_data()
    {
        QTest::addColumn<int>("promptChars");
        QTest::addColumn<int>("promptTokens");
        QTest::addColumn<bool>("told");
        // 50,000 characters in 2,048 tokens would be about 24 characters a token, far more than
        // ordinary text gives, so part of the prompt must have been left out.
        QTest::newRow("50 KB into 2,048 tokens") << 50'000 << 2048 << true;
        QTest::newRow("a short question") << 40 << 30 << false;
        // 8,000 characters in 2,100 tokens is about 3.8 a token, a normal ratio. The token count
        // is higher than in the first row, so the count alone cannot decide.
        QTest::newRow("a long text that fits") << 8'000 << 2'100 << false;
    }
    void aPromptCutToFitIsTold()
    {
        QFETCH(int, promptChars);
        QFETCH(int, promptTokens);
        QFETCH(bool, told);
        m_state->loadedModel = LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s};
        QVERIFY(m_state->sendChatPrompt(QString(promptChars, u'w')));
        // The turn's tag is read from the worker below, so the generate request must have arrived
        // first.
        QTRY_COMPARE(m_fakes->worker->generateCalls.size(), 1);
        QSignalSpy notices(m_state.get(), &CorvaneMainShellState::noticeRequested);
        m_fakes->worker->sendEvent(reply(WorkerReply::PrefillDone, {{WorkerKey::PromptTokens, promptTokens},
                                                                    {WorkerKey::TurnTag, m_fakes->worker->lastTurnTag()}}));
        QCOMPARE(notices.size(), told ? 1 : 0);
        if (told)
            QVERIFY(notices.first().first().toString().contains(u"cut to fit"_s));
    }

    // A shown rate of 0 stands for no rate. The reported rates agree with their rows, such as 120
    // tokens in 4 seconds for 30, so a row is judged by its token count and time, not by a wrong
    // figure.
    void noRateFromTooFewTokensOrTooLittleTime_data()
    {
        QTest::addColumn<int>("tokens");
        QTest::addColumn<double>("wallSec");
        QTest::addColumn<double>("rate"); // what the worker reports
        QTest::addColumn<double>("shown");
        QTest::newRow("one token in a millisecond") << 1 << 0.001 << 1000.0 << 0.0;
        // Forty tokens are held back here while 120 over 4 seconds are shown; the very short time
        // makes the 4,000 a second meaningless.
        QTest::newRow("forty tokens in ten milliseconds") << 40 << 0.01 << 4000.0 << 0.0;
        QTest::newRow("a real run") << 120 << 4.0 << 30.0 << 30.0;
    }
    void noRateFromTooFewTokensOrTooLittleTime()
    {
        QFETCH(int, tokens);
        QFETCH(double, wallSec);
        QFETCH(double, rate);
        QFETCH(double, shown);
        m_state->loadedModel = LoadedModelInfo{.filePath = u"/m/tiny.gguf"_s};
        QVERIFY(m_state->sendChatPrompt(u"area of a circle of radius 2"_s));
        QTRY_COMPARE(m_fakes->worker->generateCalls.size(), 1);
        m_fakes->worker->sendEvent(reply(WorkerReply::TokenUpdate,
                                         {{WorkerKey::FullText, u"12.566"_s}, {WorkerKey::GenTokens, tokens},
                                          {WorkerKey::TokPerSec, rate}, {WorkerKey::TurnWallSec, wallSec},
                                          {WorkerKey::TurnTag, m_fakes->worker->lastTurnTag()}}));
        // The live figure and the one kept with the message must agree, or the rate held back in
        // one place would appear in the other.
        QCOMPARE(m_state->liveTokPerSec, shown);
        QCOMPARE(m_state->messages.last().tokPerSec, shown);
    }

    void aDownloadsFailureStaysBesideALaterMessage()
    {
        m_state->statusBanner = u"HTTP 404 \u2014 the download stopped after 13 tries (retry 12/12 was the last)."_s;
        // Both banners now hold the same text. It must be shown once, not joined to itself.
        m_state->downloadFailureBanner = m_state->statusBanner;
        QCOMPARE(m_state->shownBanner(), m_state->statusBanner);
        m_state->statusBanner = u"Could not load a.gguf. It is not a GGUF model file."_s;
        const QString shown = m_state->shownBanner().value_or(QString());
        // The later message comes first and the download's failure follows it, so neither hides
        // the other.
        QVERIFY(shown.startsWith(u"Could not load a.gguf."_s));
        QVERIFY(shown.contains(u"the download stopped after 13 tries"_s));
        // A cleared message leaves the failure; closing the banner ends both.
        m_state->statusBanner.reset();
        QVERIFY(m_state->shownBanner().value_or(QString()).contains(u"13 tries"_s));
        // Closing has to clear the stored failure as well as the message, or the banner would come
        // straight back.
        m_state->closeBanner();
        QVERIFY(!m_state->shownBanner());
    }

    // Read-aloud tells when this machine has no sound output at all.
    void soundOutputIsFoundWhereverItLies_data()
    {
        QTest::addColumn<QString>("runtimeFile"); // made in the runtime folder; empty: none
        QTest::addColumn<QString>("deviceFile");  // made in the device folder; empty: none
        QTest::addColumn<QString>("pulseServer");
        QTest::addColumn<bool>("present");
        QTest::newRow("nothing") << QString() << QString() << QString() << false;
        // In ALSA device names the last letter gives the direction, c for capture and p for
        // playback. This row and the next differ in that letter alone.
        QTest::newRow("only a capture device") << QString() << u"pcmC0D0c"_s << QString() << false;
        QTest::newRow("a playback device") << QString() << u"pcmC0D0p"_s << QString() << true;
        QTest::newRow("PipeWire") << u"pipewire-0"_s << QString() << QString() << true;
        QTest::newRow("PulseAudio") << u"pulse/native"_s << QString() << QString() << true;
        // Both folders are empty here, so the server setting must be enough by itself.
        QTest::newRow("a named server") << QString() << QString() << u"tcp:10.0.0.2"_s << true;
    }
    void soundOutputIsFoundWhereverItLies()
    {
        QFETCH(QString, runtimeFile);
        QFETCH(QString, deviceFile);
        QFETCH(QString, pulseServer);
        QFETCH(bool, present);
        QTemporaryDir runtime;
        QTemporaryDir devices;
        // Each folder is paired with the file to make in it. An empty name makes none, so the
        // folder exists but stays empty.
        for (const auto &[dir, name] : {std::pair(runtime.path(), runtimeFile), std::pair(devices.path(), deviceFile)})
        {
            if (name.isEmpty())
                continue;
            const QString path = dir + u'/' + name;
            // A name may contain a subfolder, as pulse/native does, and opening a file for writing
            // does not create its parent.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // A plain empty file stands in for a socket or a device node, so the search has to go
            // by name and not by file type.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Folders and server are passed in, so the result does not depend on the sound set-up of
        // the machine that runs the test.
        QCOMPARE(SoundOutput::present({.deviceDir = devices.path(), .runtimeDir = runtime.path(),
                                       .pulseServer = pulseServer}),
                 present);
    }

private:
    std::unique_ptr<FakeServices> m_fakes;
    std::unique_ptr<CorvaneMainShellState> m_state;
};

QTEST_MAIN(TestTurnNotices)
#include "testturnnotices.moc"
