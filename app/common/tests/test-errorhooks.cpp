/*
 * Drives the error hooks through their static calls and looks at the records that come out. In the
 * fixture tests a sink collects each record in `seen`, with its event, fields and folder, so
 * nothing has to be read from disk. The hooks keep their state for the whole process, which is why
 * the fixture resets them before and after each test. The death test uses no sink and reads the
 * log file that the dying process left behind.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "common/errorhooks.h"

namespace
{
    struct SeenRecord
    {
        QString event;
        DiagnosticFields fields;
        QString sandboxDir;
    };

    class ErrorHooksTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ErrorHooks::resetForTesting();
            // The sink holds a pointer to this fixture, so it must not stay in place once the test
            // is over; TearDown resets the hooks for that reason.
            ErrorHooks::setRecordSinkForTesting(
                [this](const QString &event, const DiagnosticFields &fields, const QString &sandboxDir) {
                    seen.push_back({event, fields, sandboxDir});
                });
        }

        void TearDown() override { ErrorHooks::resetForTesting(); }

        std::vector<SeenRecord> seen;
    };

    int lineCount(const DiagnosticFields &stack)
    {
        const QString text = QString::fromStdString(stack.get<std::string>());
        // Counts separators and adds one, so two lines joined by one newline give 2. Empty text
        // has to be handled apart, or it would count as one line.
        return text.isEmpty() ? 0 : static_cast<int>(text.count(u'\n')) + 1;
    }
}

TEST_F(ErrorHooksTest, RecordsWaitForTheSandboxFolderThenGoThere)
{
    // No folder is set yet, so the record has to be held back and not dropped.
    ErrorHooks::reportViewError(QStringLiteral("bad state"), QStringLiteral("Qt Widgets"));
    EXPECT_TRUE(seen.empty());

    ErrorHooks::setSandboxDir(QStringLiteral("/sandbox"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, QStringLiteral("VIEW_ERROR"));
    EXPECT_EQ(seen[0].sandboxDir, QStringLiteral("/sandbox"));
    // Collected in iteration order, so the comparison covers the order of the keys as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto &[key, value] : seen[0].fields.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"exception", "library", "stack"}));
    EXPECT_LE(lineCount(seen[0].fields["stack"]), ErrorHooks::kViewStackLines);

    ErrorHooks::reportPlatformError(QStringLiteral("later"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].event, QStringLiteral("PLATFORM_ERROR"));
}

TEST_F(ErrorHooksTest, PendingRecordsAreBounded)
{
    // Five records too many: those numbered 0 to 4 are the oldest and have to go, which leaves 5
    // at the front.
    for (int i = 0; i < ErrorHooks::kMaxPendingRecords + 5; ++i)
        ErrorHooks::reportZoneCrash(QString::number(i));
    ErrorHooks::setSandboxDir(QStringLiteral("/sandbox"));
    ASSERT_EQ(seen.size(), static_cast<size_t>(ErrorHooks::kMaxPendingRecords));
    EXPECT_EQ(seen.front().fields["error"], "5");
}

TEST_F(ErrorHooksTest, GuardedZoneSwallowsAnErrorAsZoneCrash)
{
    ErrorHooks::setSandboxDir(QStringLiteral("/sandbox"));
    bool after = false;
    EXPECT_FALSE(ErrorHooks::runGuarded([] { throw std::runtime_error("slot failed"); }));
    // A zone that ran after a failed one must work as usual and add no record, hence the single
    // entry below.
    EXPECT_TRUE(ErrorHooks::runGuarded([&] { after = true; }));
    EXPECT_TRUE(after);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, QStringLiteral("ZONE_CRASH"));
    EXPECT_EQ(seen[0].fields["error"], "slot failed");
    EXPECT_GE(lineCount(seen[0].fields["stack"]), 1);
    EXPECT_LE(lineCount(seen[0].fields["stack"]), ErrorHooks::kZoneStackLines);

    // An int has no what() to ask for a message, so a fixed text takes its place.
    EXPECT_FALSE(ErrorHooks::runGuardedView(QStringLiteral("Qt Widgets"), [] { throw 42; }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].event, QStringLiteral("VIEW_ERROR"));
    EXPECT_EQ(seen[1].fields["exception"], "non-standard exception");
}

TEST_F(ErrorHooksTest, CriticalQtMessagesBecomePlatformErrors)
{
    ErrorHooks::install();
    ErrorHooks::setSandboxDir(QStringLiteral("/sandbox"));
    // Takes the same route through Qt's message handler but must leave no record, so the one
    // counted below is the critical message.
    qWarning("only a warning");
    qCritical("the dispatcher failed");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, QStringLiteral("PLATFORM_ERROR"));
    EXPECT_EQ(seen[0].fields["error"], "the dispatcher failed");
}

TEST(ErrorHooksDeathTest, AnEscapedExceptionLeavesAZoneCrashRecordBeforeTheEnd)
{
    QTemporaryDir sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const QString dir = sandbox.path();
    // The block runs in a child process, so its hooks and its crash do not touch this one; only
    // the log on disk is shared. An exception that leaves a thread's function ends in
    // std::terminate, and the record has to be written before the process is gone.
    EXPECT_DEATH(
        {
            ErrorHooks::resetForTesting();
            ErrorHooks::install();
            ErrorHooks::setSandboxDir(dir);
            std::thread([] { throw std::runtime_error("escaped every handler"); }).join();
        },
        "");
    QFile log(diagnosticsLogPath(dir));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray line = log.readAll();
    EXPECT_TRUE(line.contains("\"event\":\"ZONE_CRASH\",\"error\":\"escaped every handler\",\"stack\":"))
        << line.toStdString();
}
