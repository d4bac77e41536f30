// Command-line parsing and the checks that refuse models libllama could not load.
#include "fixture-options.h"
#include "presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Carries the outcome and the options together, so a test can inspect either from one call.
struct parsed {
    bool ok;
    fixture_options opts;
    std::string error;
};

parsed parse(const std::vector<std::string> & extra) {
    std::vector<std::string> args = {"--out", "m.gguf", "--vocab", "v.gguf"};
    args.insert(args.end(), extra.begin(), extra.end());
    parsed p{false, {}, {}};
    // Validation is skipped after a parse error, so error keeps the parser's message and opts
    // holds whatever was read up to then.
    p.ok = fixture_options_parse(args, p.opts, p.error) && fixture_options_validate(p.opts, p.error);
    return p;
}

TEST(FixtureOptions, PresetThenOverride) {
    // The preset comes first and the later options replace single values of it: its q4_0 gives way
    // to q8_0. The kind and the chatml template are not given on this line, so they show that the
    // rest of the preset survives.
    const parsed p = parse({"--preset", "moe-q4_0", "--type", "q8_0", "--experts", "16", "--seed", "42"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opts.kind, FIXTURE_KIND_MOE);
    EXPECT_EQ(p.opts.weight_type, GGML_TYPE_Q8_0);
    EXPECT_EQ(p.opts.chat_template, "chatml");
    EXPECT_EQ(p.opts.n_expert, 16u);
    EXPECT_EQ(p.opts.seed, 42u);
}

TEST(FixtureOptions, EveryPresetIsValid) {
    // Walks the preset table itself, so a preset added there is tested without a change here.
    for (const fixture_preset * p = fixture_presets_begin(); p != fixture_presets_end(); ++p) {
        SCOPED_TRACE(std::string(p->name));
        const parsed r = parse({"--preset", std::string(p->name)});
        EXPECT_TRUE(r.ok) << r.error;
    }
    // 50 MiB is 52428800 bytes; the preset asks for one byte more.
    EXPECT_EQ(parse({"--preset", "dense-runnable"}).opts.min_size, 52428801u);
}

TEST(FixtureOptions, MinSizeTakesSixtyFourBitValues) {
    const parsed p = parse({"--min-size", "6000000000"});
    ASSERT_TRUE(p.ok) << p.error;
    // The value is above 4294967295, the 32-bit limit; cut to 32 bits it would read 1705032704.
    EXPECT_EQ(p.opts.min_size, 6000000000ull);
}

TEST(FixtureOptions, RefusesWhatTheLoaderCouldNot) {
    struct refusal {
        std::vector<std::string> args;
        const char * error_part;
    };
    // Each case breaks one rule and leaves the other options at values that pass. With --ff 48 the
    // embd of 64 is a multiple of 32 but 48 is not; with --heads 4 the width divides evenly, and
    // only 4 over 3 kv-heads fails. A negative count is refused as text that is no number, not as
    // a value out of range.
    const refusal cases[] = {
        {{"--type", "q4_k"}, "multiples of 256"},                  // default embd 64
        {{"--type", "q8_0", "--ff", "48"}, "multiples of 32"},
        {{"--heads", "3"}, "embd must be a multiple of heads"},
        {{"--heads", "4", "--kv-heads", "3"}, "multiple of kv-heads"},
        {{"--embd", "24", "--heads", "8"}, "must be even"},         // head width 3
        {{"--kind", "moe", "--experts-used", "9"}, "experts-used"},
        {{"--layers", "0"}, "positive"},
        {{"--kind", "sparse"}, "unknown kind"},
        {{"--type", "q5_0"}, "unknown weight type"},
        {{"--template", "llama3"}, "unknown chat template"},
        {{"--preset", "huge"}, "unknown preset"},
        {{"--layers", "two"}, "not a number"},
        {{"--layers", "-1"}, "not a number"},
        {{"--seed"}, "missing value"},
        {{"--bogus"}, "unknown option"},
        {{"--chat-tokens"}, "needs a --template"},
    };
    for (const refusal & c : cases) {
        // Labels a failure with the option and its value, such as "--layers two"; a case with one
        // argument shows just the option.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const parsed p = parse(c.args);
        EXPECT_FALSE(p.ok);
        // Matching a part of the message proves the refusal came from the intended check and not
        // from another one.
        EXPECT_NE(p.error.find(c.error_part), std::string::npos) << p.error;
    }
}

TEST(FixtureOptions, OutAndVocabAreRequired) {
    fixture_options opts;
    std::string error;
    // Parsing alone accepts a command line without --out; the missing option is reported only by
    // validation, which sees the complete set.
    ASSERT_TRUE(fixture_options_parse({"--vocab", "v.gguf"}, opts, error));
    EXPECT_FALSE(fixture_options_validate(opts, error));
    EXPECT_NE(error.find("--out"), std::string::npos);
}

} // namespace
