/*
 * Checks the file name helpers with tables of inputs and expected results. Names that could lead
 * out of a folder must be refused, also when they are joined to one. Backslashes count as
 * separators there, while lastPathSegment can be told to cut at slashes only.
 */
#include <gtest/gtest.h>

#include <QString>

#include "common/barefilename.h"

TEST(BareFileName, AcceptsOnlyNamesThatStayInTheirFolder)
{
    struct Case
    {
        const char16_t *name;
        bool bare;
    };
    // `..gguf` is accepted and `..` is not, so testing for leading dots would be too strict. The
    // tab row stands for control characters.
    const Case cases[] = {
        {u"qwen2.5-0.5b-instruct-q4_k_m.gguf", true},
        {u"Kimi-K2-Instruct-UD-TQ1_0-00001-of-00005.gguf", true},
        {u"model with spaces.gguf", true},
        {u"..gguf", true},
        {u"", false},
        {u".", false},
        {u"..", false},
        {u"../evil.gguf", false},
        {u"models/evil.gguf", false},
        {u"/etc/passwd", false},
        {u"..\\evil.gguf", false},
        {u"C:\\evil.gguf", false},
        {u"tab\there.gguf", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isBareFileName(QStringView(c.name)), c.bare) << QString::fromUtf16(c.name).toStdString();

    // The length is passed explicitly because a view made from a bare pointer would end at the NUL
    // and see only `a`.
    const QChar withNul[] = {u'a', QChar(0), u'b'};
    EXPECT_FALSE(isBareFileName(QStringView(withNul, 3)));
}

TEST(BareFileName, JoinsOnlyBareNames)
{
    EXPECT_EQ(joinBareFileName(QStringLiteral("/s/models"), QStringLiteral("a.gguf")), QStringLiteral("/s/models/a.gguf"));
    EXPECT_FALSE(joinBareFileName(QStringLiteral("/s/models"), QStringLiteral("../a.gguf")));
    EXPECT_FALSE(joinBareFileName(QStringLiteral("/s/models"), QString()));
}

TEST(BareFileName, LastSegmentAtEitherSeparatorOrSlashOnly)
{
    struct Case
    {
        const char16_t *path;
        const char16_t *both;
        const char16_t *slashOnly;
    };
    // In the mixed row the last slash stands before `y`, so cutting at slashes alone keeps
    // `y\a.gguf`. A path that ends in a separator has an empty last segment.
    const Case cases[] = {
        {u"/m/models/a.gguf", u"a.gguf", u"a.gguf"},
        {u"D:\\CorvaneOS\\models\\a.gguf", u"a.gguf", u"D:\\CorvaneOS\\models\\a.gguf"},
        {u"D:\\x/y\\a.gguf", u"a.gguf", u"y\\a.gguf"},
        {u"a.gguf", u"a.gguf", u"a.gguf"},
        {u"dir/", u"", u""},
    };
    for (const auto &c : cases)
    {
        const QString path = QString::fromUtf16(c.path);
        EXPECT_EQ(lastPathSegment(path), QString::fromUtf16(c.both)) << path.toStdString();
        EXPECT_EQ(lastPathSegment(path, PathSeparators::SlashOnly), QString::fromUtf16(c.slashOnly))
            << path.toStdString();
    }
}
