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
    EXPECT_EQ(reader.lenientBool("intents"), false);
    EXPECT_FALSE(reader.lenientNumber("filesPdf"));
}

TEST(JsonReader, ParseRejectsInvalidJsonAndInvalidUtf8)
{
    EXPECT_FALSE(parseJson("{"));
    EXPECT_FALSE(parseJson(""));
    EXPECT_FALSE(parseJson("\"\xff\""));
    EXPECT_TRUE(parseJson("\"\xc3\xa9\""));
}

TEST(JsonReader, KeyOrderAndNumberFormSurviveRoundTrip)
{
    const auto json = parseJson(R"({"z":1,"a":0.0,"m":"x"})");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(), R"({"z":1,"a":0.0,"m":"x"})");
}
