/*
 * Pins down how JSON text becomes a value and how JsonReader hands out its fields. Text goes
 * through parseJson or parseJsonChecked first; a reader over the parsed object then offers strict
 * getters, which throw JsonTypeError on a wrong type, and lenient ones, which answer such a field
 * with no value.
 */
#include <gtest/gtest.h>

#include "common/jsonreader.h"

using nlohmann::ordered_json;

TEST(JsonReader, StrictGettersRejectWrongTypesButNotAbsentOrNull)
{
    const auto json = parseJson(R"({"s":"text","b":true,"i":42,"r":2.5,"n":null,"l":[1],"o":{}})");
    ASSERT_TRUE(json);
    const JsonReader reader(*json);

    EXPECT_EQ(reader.optString("s"), QStringLiteral("text"));
    EXPECT_EQ(reader.optBool("b"), true);
    EXPECT_EQ(reader.optInteger("i"), 42);
    // An integer is also accepted as a number, so 42 reads as 42.0. The reverse is refused: 2.5
    // read as an integer throws.
    EXPECT_EQ(reader.optNumber("i"), 42.0);
    EXPECT_EQ(reader.optNumber("r"), 2.5);
    EXPECT_FALSE(reader.optString("n"));
    EXPECT_FALSE(reader.optString("absent"));
    EXPECT_NE(reader.optList("l"), nullptr);
    EXPECT_TRUE(reader.optObject("o"));

    EXPECT_THROW(reader.optString("b"), JsonTypeError);
    EXPECT_THROW(reader.optBool("s"), JsonTypeError);
    EXPECT_THROW(reader.optInteger("r"), JsonTypeError);
    EXPECT_THROW(reader.optList("o"), JsonTypeError);
    // The require getters treat null and absent as errors, where the opt getters return an empty
    // result for both.
    EXPECT_THROW(reader.requireString("n"), JsonTypeError);
    EXPECT_THROW(reader.requireInteger("absent"), JsonTypeError);
    EXPECT_THROW(JsonReader(ordered_json::array()), JsonTypeError);
}

TEST(JsonReader, LenientGettersIgnoreWrongTypes)
{
    const auto json = parseJson(R"({"filesPdf":"yes","intents":false})");
    ASSERT_TRUE(json);
    const JsonReader reader(*json);
    EXPECT_FALSE(reader.lenientBool("filesPdf"));
    // Compared with false on purpose: a plain EXPECT_FALSE would also pass for an empty optional
    // and not show that the value was read.
    EXPECT_EQ(reader.lenientBool("intents"), false);
    EXPECT_FALSE(reader.lenientNumber("filesPdf"));
}

TEST(JsonReader, ParseRejectsInvalidJsonAndInvalidUtf8)
{
    EXPECT_FALSE(parseJson("{"));
    EXPECT_FALSE(parseJson(""));
    // The byte FF never occurs in UTF-8, while C3 A9 is a complete two-byte character.
    EXPECT_FALSE(parseJson("\"\xff\""));
    EXPECT_TRUE(parseJson("\"\xc3\xa9\""));
}

TEST(JsonReader, KeyOrderAndNumberFormSurviveRoundTrip)
{
    const auto json = parseJson(R"({"z":1,"a":0.0,"m":"x"})");
    ASSERT_TRUE(json);
    // ordered_json keeps insertion order; the default nlohmann::json would write the keys as a, m,
    // z. The 0.0 must stay a float and not shrink to 0.
    EXPECT_EQ(json->dump(), R"({"z":1,"a":0.0,"m":"x"})");
}

TEST(JsonReader, NestingIsCappedWhileParsing)
{
    // Puts all openers before all closers: depth 2 with brackets gives "[[]]".
    const auto nested = [](int depth, const char *open, const char *close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    struct Row
    {
        int depth;
        const char *open;
        const char *close;
        bool parses;
    };
    const Row rows[] = {
        {kMaxJsonDepth, "[", "]", true},
        {kMaxJsonDepth + 1, "[", "]", false},
        {kMaxJsonDepth, "{\"a\":", "}", false}, // the innermost value is missing: not JSON at all
        {100000, "[", "]", false},
        {200000, "{\"a\":[", "]}", false},
    };
    for (const Row &row : rows)
    {
        const std::string text = nested(row.depth, row.open, row.close);
        const JsonParse parse = parseJsonChecked(QByteArrayView(text.data(), qsizetype(text.size())));
        EXPECT_EQ(parse.value.has_value(), row.parses) << row.depth << row.open;
        if (row.parses)
        {
            // What parses can be copied and written out: it is shallow enough.
            const ordered_json copy = *parse.value;
            EXPECT_EQ(copy.dump(), text);
        }
        else if (row.depth > kMaxJsonDepth)
        {
            // The object row at exactly kMaxJsonDepth fails on syntax, not depth, so it is kept
            // out of this check of the message.
            EXPECT_EQ(parse.error.toStdString(), "JSON nested more than 64 levels deep") << row.depth;
        }
    }
}
