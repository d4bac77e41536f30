// Model files: runnable test, stems, folder index, preferred picks, coding
// request tiers, vault names and think-tag cleanup. Sparse files stand in for
// models, so no real model is needed.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ggufheaderbytes.h"
#include "worker/modeldiscovery.h"

using namespace ModelDiscovery;

namespace
{
    // 50 * 1024 * 1024 bytes. The limit is exclusive: a file of exactly this size is not runnable.
    constexpr qint64 Threshold = 52'428'800;
    // The smallest size that passes, used wherever a test needs a file that size alone must not
    // rule out.
    constexpr qint64 Big = Threshold + 1;

    // Writes a valid header first and sets the size last, so the file ends up exactly as long as
    // asked. A size below the header length cuts the header: 0 leaves an empty file. Failure
    // aborts the run through qFatal, because QVERIFY returns without a value and cannot be used in
    // a function that returns a path.
    QString makeFile(const QString &folder, const QString &name, qint64 size)
    {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(ggufHeaderBytes()) < 0 || !file.resize(size))
            qFatal("cannot make %s", qPrintable(path));
        return path;
    }

    // Joins with single spaces, so words(34) is 34 * 5 - 1 = 169 characters. That stays well below
    // the 260 character limit, and the word count rows therefore test the word count alone.
    QString words(int n, const QString &word = QStringLiteral("word"))
    {
        QStringList parts;
        for (int i = 0; i < n; ++i)
            parts.append(word);
        return parts.join(u' ');
    }

    // n lines hold n - 1 line breaks and none at the end, so appending "\ngrep" to lines(2) gives
    // three lines.
    QString lines(int n)
    {
        QStringList parts;
        for (int i = 0; i < n; ++i)
            parts.append(QStringLiteral("x"));
        return parts.join(u'\n');
    }
}

// Calls the ModelDiscovery functions directly, mostly as table-driven pairs: the slot ending in
// _data fills the rows, and the slot of the same name runs once per row. The class has no fields,
// and tests that touch the disk create their own temporary folder, so they can run in any order.
class TestModelDiscovery final : public QObject
{
    Q_OBJECT

private slots:
    void runnableFiles_data();
    void runnableFiles();
    void aFileTheLoaderRefusesIsNeverChosen_data();
    void aFileTheLoaderRefusesIsNeverChosen();
    void stems_data();
    void stems();
    void folderIndexKeepsTheFirstFilePerStem();
    void preferredPicks();
    void coderTiers_data();
    void coderTiers();
    void innerThinkCleanup_data();
    void innerThinkCleanup();
    void vaultNames();
};

// The name and the size must both pass. Each row that is refused for its name has a sufficient
// size, so only the name can be the cause.
void TestModelDiscovery::runnableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("runnable");
    QTest::newRow("exactly the threshold") << "m.gguf" << Threshold << false;
    QTest::newRow("one byte more") << "m.gguf" << Big << true;
    QTest::newRow("upper-case extension") << "M.GGUF" << Big << true;
    // Four times the passing size, to show that a model part is refused however large it is.
    QTest::newRow("backbone part") << "m.backbone.gguf" << Big * 4 << false;
    QTest::newRow("unfolded part, any case") << "m.Unfold.GGUF" << Big * 4 << false;
    QTest::newRow("partial download") << "m.gguf.part" << Big << false;
    QTest::newRow("vault name") << "m.mq72" << Big << false;
    // The cast is required: the type of the value must match the qint64 column, and a plain 0
    // would be an int.
    QTest::newRow("empty") << "m.gguf" << qint64(0) << false;
}

void TestModelDiscovery::runnableFiles()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, runnable);
    QTemporaryDir dir;
    QCOMPARE(isRunnableNeuralFile(makeFile(dir.path(), name, size)), runnable);
}

// Each head breaks the GGUF header in one way. The layout is 4 bytes of magic, 4 of version, then
// two 8-byte counts, so left(4), left(8) and mid(8) cut at the field borders and keep the other
// fields valid.
void TestModelDiscovery::aFileTheLoaderRefusesIsNeverChosen_data()
{
    QTest::addColumn<QByteArray>("head");
    const QByteArray good = ggufHeaderBytes();
    QTest::newRow("zeros") << QByteArray(24, '\0');
    QTest::newRow("another magic") << QByteArray("GGML") + good.mid(4);
    QTest::newRow("text file") << QByteArray("<!DOCTYPE html><html>404 Not Found</html>");
    // The explicit length keeps the zero bytes; without it the literal would end at its first zero
    // and the version field would be one byte long. The version is little-endian, so the low byte
    // comes first.
    QTest::newRow("version 1") << good.left(4) + QByteArray("\x01\0\0\0", 4) + good.mid(8);
    QTest::newRow("version 4") << good.left(4) + QByteArray("\x04\0\0\0", 4) + good.mid(8);
    // 16 zero bytes cover both counts, and the row below sets every bit of them instead.
    QTest::newRow("no tensors") << good.left(8) + QByteArray(16, '\0');
    QTest::newRow("absurd counts") << good.left(8) + QByteArray(16, '\xff');
}

// A junk file of model size among good ones: never runnable, never indexed,
// never picked, even when its name is the preferred one.
void TestModelDiscovery::aFileTheLoaderRefusesIsNeverChosen()
{
    QFETCH(QByteArray, head);
    QTemporaryDir dir;
    const QString good = makeFile(dir.path(), QStringLiteral("qwen2.5-1.5b-good.gguf"), Big);
    const QString junk = QDir(dir.path()).filePath(QStringLiteral("qwen3-8b-junk.gguf"));
    QFile file(junk);
    // Growing the junk to the passing size leaves the header as the only reason to refuse it,
    // since its extension is right too.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(head) == head.size() && file.resize(Big));
    // Closes the file before the checks read it, so that they see the final content.
    file.close();
    QVERIFY(!isRunnableNeuralFile(junk));
    QVERIFY(isRunnableNeuralFile(good));
    const StemIndex index = discoverModelsByStem(dir.path());
    QCOMPARE(index.size(), 1);
    QCOMPARE(index.first().path, good);
    // The first preference fits only the junk file's stem. As that file is not in the index, the
    // pick must fall through to the second preference.
    QCOMPARE(pickPreferredCartridge(index, {QStringLiteral("qwen3-8b"), QStringLiteral("qwen2.5")}).value_or(QString()), good);
}

// A stem is the lower-case file name without its folder and without .gguf. Both slash kinds
// separate folders on every platform, so a Windows path gives the same stem elsewhere.
void TestModelDiscovery::stems_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stem");
    QTest::newRow("any folder") << "/models/Qwen3-8B-Q3_K_M.gguf" << "qwen3-8b-q3_k_m";
    QTest::newRow("backslash folder") << "C:\\m\\X.GGUF" << "x";
    // Repeated extensions all go, while the row below shows that other dots stay part of the stem.
    QTest::newRow("every .gguf removed") << "a.gguf.gguf" << "a";
    QTest::newRow("inner dots kept") << "d/Model.Q4.gguf" << "model.q4";
    QTest::newRow("no extension") << "plain" << "plain";
}

void TestModelDiscovery::stems()
{
    QFETCH(QString, path);
    QFETCH(QString, stem);
    QCOMPARE(modelStem(path), stem);
}

void TestModelDiscovery::folderIndexKeepsTheFirstFilePerStem()
{
    QTemporaryDir dir;
    makeFile(dir.path(), QStringLiteral("b-model.gguf"), Big);
    // Two names that differ only in case share a stem; the listing is sorted,
    // so the same one wins on every run.
    makeFile(dir.path(), QStringLiteral("qwen.gguf"), Big);
    makeFile(dir.path(), QStringLiteral("Qwen.gguf"), Big);
    // Too small to be runnable, so it must be left out, although its name would sort first.
    makeFile(dir.path(), QStringLiteral("a-small.gguf"), 1024);
    // A good model in a subfolder: the index covers the given folder only and does not descend.
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    makeFile(dir.filePath(QStringLiteral("sub")), QStringLiteral("deep.gguf"), Big);

    const StemIndex index = discoverModelsByStem(dir.path());
    // Five files were made. The small one, the nested one and the second spelling of qwen drop
    // out, which leaves two.
    QCOMPARE(index.size(), 2);
    // The order ignores case: by character code the capital Q of Qwen.gguf would come before b.
    QCOMPARE(index[0].stem, QStringLiteral("b-model"));
    QCOMPARE(index[1].stem, QStringLiteral("qwen"));
    QCOMPARE(index[1].path, dir.filePath(QStringLiteral("Qwen.gguf")));

    // A missing folder and an empty path both give an empty index, not an error.
    QVERIFY(discoverModelsByStem(dir.filePath(QStringLiteral("missing"))).isEmpty());
    QVERIFY(discoverModelsByStem(QString()).isEmpty());
}

// The index is built by hand and its paths need not exist, so picking works on stems alone. A
// wanted name may be just the beginning of a stem: "qwen3-8b" fits two entries, and the earlier
// one in the index wins.
void TestModelDiscovery::preferredPicks()
{
    const StemIndex index = {
        {QStringLiteral("granite-3.1-3b-a800m"), QStringLiteral("/m/granite-3.1-3b-a800m.gguf")},
        {QStringLiteral("qwen3-8b-q3_k_m"), QStringLiteral("/m/qwen3-8b-q3_k_m.gguf")},
        {QStringLiteral("qwen3-8b-q4"), QStringLiteral("/m/qwen3-8b-q4.gguf")},
    };
    // The preference order decides before the listing order.
    QCOMPARE(pickPreferredCartridge(index, {"qwen3-8b", "granite-3.1-3b"}).value_or(QString()), QStringLiteral("/m/qwen3-8b-q3_k_m.gguf"));
    // "phi" fits nothing and is skipped, so the next preference decides.
    QCOMPARE(pickPreferredCartridge(index, {"phi", "granite"}).value_or(QString()), QStringLiteral("/m/granite-3.1-3b-a800m.gguf"));
    QVERIFY(!pickPreferredCartridge(index, {"llama"}).has_value());
    QVERIFY(!pickPreferredCartridge({}, {"qwen"}).has_value());
}

// Tier 3 is reached by a heavy word or by any one size limit: 35 words, 260 characters or 6 lines.
// Below those, a light word such as regex, snippet or grep keeps a request in tier 1; without one,
// 15 words or 3 lines make it tier 2. The rows sit on both sides of each limit, so moving a limit
// by one breaks a row.
void TestModelDiscovery::coderTiers_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("tier");
    QTest::newRow("short regex question") << "write a date regex please" << 1;
    // 18 words plus "python code" makes 20, the same count as the snippet row, so the light word
    // is the only thing that separates tier 1 from tier 2.
    const QString twenty = words(18) + QStringLiteral(" python code");
    QTest::newRow("20 words with snippet") << (QStringLiteral("snippet ") + words(19)) << 1;
    QTest::newRow("20 words without it") << twenty << 2;
    QTest::newRow("mentions a benchmark") << "quick benchmark" << 3;
    QTest::newRow("heavy word, any case") << "port this to CUDA" << 3;
    // A heavy word counts only as a whole word, not as part of a longer one.
    QTest::newRow("word boundary holds") << "list the kernels" << 1;
    QTest::newRow("34 words") << words(34) << 2;
    QTest::newRow("35 words") << words(35) << 3;
    QTest::newRow("259 characters") << QString(259, u'x') << 1;
    QTest::newRow("260 characters") << QString(260, u'x') << 3;
    // 262 characters as typed but 258 once trimmed, so the length is measured after trimming.
    QTest::newRow("260 after trimming only") << (QStringLiteral("  ") + QString(258, u'x') + QStringLiteral("  ")) << 1;
    QTest::newRow("14 words") << words(14) << 1;
    QTest::newRow("15 words") << words(15) << 2;
    QTest::newRow("2 lines") << lines(2) << 1;
    QTest::newRow("3 lines") << lines(3) << 2;
    // Three lines would be tier 2, as in the row above, but the light word brings it down to 1.
    QTest::newRow("3 lines, light word") << (lines(2) + QStringLiteral("\ngrep")) << 1;
    QTest::newRow("5 lines") << lines(5) << 2;
    QTest::newRow("6 lines") << lines(6) << 3;
    QTest::newRow("empty") << "" << 1;
}

void TestModelDiscovery::coderTiers()
{
    QFETCH(QString, query);
    QFETCH(int, tier);
    QCOMPARE(classifyCoderTier(query), tier);
}

// Closed blocks are removed first. If an opening tag is then left over, only the text after it is
// kept: the first row becomes "ac<think>d" and then "d". Keeping the tail means an answer written
// inside an unclosed block is not lost.
void TestModelDiscovery::innerThinkCleanup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clean");
    QTest::newRow("closed block, then an unclosed one") << "a<think>b</think>c<think>d" << "d";
    QTest::newRow("stray closing tag") << "</think> the answer" << "the answer";
    QTest::newRow("two closed blocks") << "<think>x</think>b<think>y</think>d" << "bd";
    // Blanks and line breaks left in front by a removed block are trimmed.
    QTest::newRow("leading blank after a block") << "<think>plan</think>\n  hello" << "hello";
    // Text without tags comes back unchanged, including its trailing blank.
    QTest::newRow("no tags") << "plain text " << "plain text ";
}

void TestModelDiscovery::innerThinkCleanup()
{
    QFETCH(QString, text);
    QFETCH(QString, clean);
    QCOMPARE(sanitizeInnerThink(text), clean);
}

// A vault name is swapped for a known model file that exists, looked for first beside the vault
// and then in the phone folder. If none is found the name comes back as it was, and a path that is
// no vault name is returned untouched.
void TestModelDiscovery::vaultNames()
{
    QTemporaryDir dir;
    const QString vaultFolder = dir.filePath(QStringLiteral("vault"));
    const QString phone = dir.filePath(QStringLiteral("phone"));
    QDir().mkpath(vaultFolder);
    QDir().mkpath(phone);
    // The vault file itself is not created, so resolving works from its name. The capitals show
    // that the extension is matched in any case.
    const QString vault = vaultFolder + QStringLiteral("/brain.MQ72");

    // The rows share two folders and run in one loop, so the why text takes the place of a row
    // name in a failure message. In the third row the 0.5b file wins although the 1.5b one is
    // created first, so creation order does not matter. In the fourth, any match beside the vault
    // beats one in the phone folder.
    const struct
    {
        const char *why;
        QStringList vaultFiles;
        QStringList phoneFiles;
        QString path;
        QString expected;
    } rows[] = {
        {"not a vault name", {}, {}, QStringLiteral("/m/a.gguf"), QStringLiteral("/m/a.gguf")},
        {"nothing found: itself", {}, {}, vault, vault},
        {"first existing in list order", {"qwen2.5-1.5b-instruct-q4_k_m.gguf", "qwen2.5-0.5b-instruct-q4_k_m.gguf"}, {},
         vault, vaultFolder + QStringLiteral("/qwen2.5-0.5b-instruct-q4_k_m.gguf")},
        {"folder entries before the phone folder", {"llama3.2-1b-instruct-q4_k_m.gguf"}, {"qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"},
         vault, vaultFolder + QStringLiteral("/llama3.2-1b-instruct-q4_k_m.gguf")},
        {"phone folder last", {}, {"qwen2.5-0.5b-instruct-q4_k_m.gguf"}, vault, phone + QStringLiteral("/qwen2.5-0.5b-instruct-q4_k_m.gguf")},
        {"no separator: the phone folder serves for every entry", {}, {"qwen2.5-coder-7b-instruct-q4_k_m.gguf"},
         QStringLiteral("brain.mq72"), phone + QStringLiteral("/qwen2.5-coder-7b-instruct-q4_k_m.gguf")},
    };
    for (const auto &row : rows)
    {
        // 16 bytes is far below the runnable size, so these rows also show that resolving a vault
        // name does not apply the size limit.
        for (const QString &name : row.vaultFiles)
            makeFile(vaultFolder, name, 16);
        for (const QString &name : row.phoneFiles)
            makeFile(phone, name, 16);
        QVERIFY2(resolveGgufDriverForVault(row.path, phone) == row.expected, row.why);
        // Clears both folders before the next row. A file left beside the vault would win over the
        // phone folder and spoil the rows that expect a path there.
        for (const QString &name : row.vaultFiles)
            QFile::remove(QDir(vaultFolder).filePath(name));
        for (const QString &name : row.phoneFiles)
            QFile::remove(QDir(phone).filePath(name));
    }
}

// Runs without any application object, which is enough for string and file functions; a test that
// needs an event loop would need another main macro.
QTEST_APPLESS_MAIN(TestModelDiscovery)
#include "testmodeldiscovery.moc"
