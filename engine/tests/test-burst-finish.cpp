// The finishing exports on generated models: the blocking finish's statistics,
// cap and KV cleanup; the speculative burst's invariant (with greedy picks it
// writes what the main model alone writes, whatever drafts), its spool file,
// a stop during the burst and a secondary context smaller than the main one.
#include "corvane_llama_moe.h"

#include "burst/burst-emit.h"
#include "burst/speculative-burst.h"
#include "state/engine-state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kMain  = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-main.gguf";
const std::string kDraft = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-draft.gguf";

const char * const kRoles    = "system\x1fuser";
const char * const kContents = "You answer briefly.\x1fTell me about the weather on the coast today";

std::string read_file(const std::filesystem::path & p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct burst_out {
    int32_t                result = 0;
    std::string            text;
    std::array<double, 12> stats{};
};

burst_out run_burst(const char * spool) {
    burst_out o;
    std::vector<char> buf(1 << 16);
    int32_t len = -1;
    o.result    = cv_g72_21_burst_spool_dlss(spool, buf.data(), static_cast<int32_t>(buf.size()), &len, o.stats.data());
    o.text.assign(buf.data(), static_cast<size_t>(std::max(len, 0)));
    return o;
}

burst_out run_finish(int32_t cap = 1 << 16) {
    burst_out o;
    std::vector<char> buf(static_cast<size_t>(cap));
    int32_t len = -1;
    o.result    = cv_g72_10(buf.data(), cap, &len, o.stats.data());
    o.text.assign(buf.data(), static_cast<size_t>(std::max(len, 0)));
    return o;
}

int32_t start_turn(int32_t max_tokens) {
    std::array<double, 8> s{};
    return cv_g72_07(kRoles, kContents, 2, 0.0f, max_tokens, s.data());
}

std::string token_text(const llama_vocab * vocab, llama_token t) {
    char buf[512];
    const int32_t n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, false);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Decodes the started turn one token at a time on the engine's own context
// with the library's own samplers: greedy after a repetition penalty of 1.06
// on every distinct token of the last 65 (the pending token and up to 64
// before it). It leaves the turn over with its decoded tokens removed again.
std::string plain_greedy_reference(int32_t limit) {
    const llama_vocab * vocab   = llama_model_get_vocab(g_engine.main_model);
    const int32_t       n_vocab = llama_vocab_n_tokens(vocab);
    constexpr int32_t   window  = 65;
    llama_sampler * chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(n_vocab, window, 1.06f, 0.0f, 0.0f));
    llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    std::vector<llama_token> seq = g_engine.main_history;
    for (llama_token t : seq) {
        llama_sampler_accept(chain, t);
    }
    std::vector<llama_token_data> row(static_cast<size_t>(n_vocab));
    llama_token cur = g_engine.pending_token;
    std::string text;
    for (int32_t n = 0; n < limit; ++n) {
        if (llama_vocab_is_eog(vocab, cur)) {
            if (!burst_end_is_early(n, text)) {
                break;
            }
            cur = burst_blank_token(vocab);
        }
        text += token_text(vocab, cur);
        if (n + 1 == limit) {
            break;
        }
        llama_sampler_accept(chain, cur);
        seq.push_back(cur);
        // The engine's pick penalises at most 64 ids; 65 distinct ones in
        // the window would make the two rules part.
        const std::vector<llama_token> tail(seq.end() - std::min<ptrdiff_t>(window, std::ssize(seq)), seq.end());
        EXPECT_LT(std::set<llama_token>(tail.begin(), tail.end()).size(), static_cast<size_t>(window));
        EXPECT_EQ(llama_decode(g_engine.main_ctx, llama_batch_get_one(&cur, 1)), 0);
        const float * logits = llama_get_logits_ith(g_engine.main_ctx, -1);
        for (llama_token t = 0; t < n_vocab; ++t) {
            row[static_cast<size_t>(t)] = {t, logits[t], 0.0f};
        }
        llama_token_data_array cur_p{row.data(), row.size(), -1, false};
        llama_sampler_apply(chain, &cur_p);
        cur = cur_p.data[cur_p.selected].id;
    }
    llama_sampler_free(chain);
    llama_memory_seq_rm(llama_get_memory(g_engine.main_ctx), 0, g_engine.position, -1);
    g_engine.pending_token = -1;
    return text;
}

class SpoolFile : public testing::Test {
protected:
    // One file per test and process: ctest runs the tests of this file side
    // by side, and each once more in the device pass.
    std::filesystem::path spool = std::filesystem::path(testing::TempDir()) /
                                  (std::string("burst-spool-") +
                                   testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                                   std::to_string(::getpid()) + ".txt");
    void TearDown() override { std::filesystem::remove(spool); }
};

// Runs first, before any model is loaded.
TEST_F(SpoolFile, RefusedCallsLeaveAnExistingSpoolAlone) {
    { std::ofstream(spool) << "keep"; }
    std::array<double, 12> s{};
    char    out[16];
    int32_t len = -1;
    EXPECT_EQ(cv_g72_21_burst_spool_dlss(spool.c_str(), nullptr, 16, &len, s.data()), -1);
    EXPECT_EQ(cv_g72_21_burst_spool_dlss(spool.c_str(), out, 0, &len, s.data()), -1);
    EXPECT_EQ(cv_g72_21_burst_spool_dlss(spool.c_str(), out, 16, &len, s.data()), -2) << "no model";
    EXPECT_EQ(len, 0);
    EXPECT_EQ(read_file(spool), "keep");
}

class Finishing : public SpoolFile {
protected:
    static void SetUpTestSuite() {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(kMain.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    }
    static void TearDownTestSuite() { cv_g72_14(); }

    void TearDown() override {
        cv_g72_04();
        g_engine.draft_min_params.store(2000000000ULL);
        SpoolFile::TearDown();
    }

    static void load_draft(const std::string & path) {
        std::array<double, 8> s{};
        ASSERT_EQ(cv_g72_03(path.c_str(), 0, 2, nullptr, 0, s.data()), 0);
        g_engine.draft_min_params.store(0);
    }
};

TEST_F(Finishing, BlockingFinishWithoutATurnStillCleansUp) {
    ASSERT_EQ(start_turn(24), 0);
    const burst_out first = run_finish();
    EXPECT_EQ(first.result, 0);
    EXPECT_FALSE(first.text.empty());
    EXPECT_GT(first.stats[0], 0.0);
    EXPECT_EQ(first.stats[11], 0.0) << "no reasoning tokens";
    EXPECT_EQ(g_engine.pending_token, -1);
    EXPECT_EQ(g_engine.phase.load(), 0);

    const burst_out again = run_finish();
    EXPECT_EQ(again.result, 0);
    EXPECT_TRUE(again.text.empty());
    EXPECT_EQ(again.stats[0], first.stats[0]) << "the count the last turn left";
    EXPECT_LE(g_engine.main_history.size(), 36u);
}

// Both finishing exports hand out the whole answer: a step call after them
// finds the turn over and nothing left to give.
TEST_F(Finishing, AStepAfterAFinishHandsOutNothing) {
    struct row { const char * name; burst_out (*finish)(); };
    const row rows[] = {
        {"blocking finish", [] { return run_finish(); }},
        {"burst", [] { return run_burst(nullptr); }},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(start_turn(24), 0);
        const burst_out o = r.finish();
        ASSERT_EQ(o.result, 0);
        ASSERT_FALSE(o.text.empty());
        char buf[256];
        int32_t len = -1;
        std::array<double, 10> step{};
        EXPECT_EQ(cv_g72_09(buf, sizeof buf, &len, step.data()), 0);
        EXPECT_EQ(len, 0);
    }
}

// The spool carries answer text: it is never written through a symlink or
// into anything but a regular file, and a file that was there already ends
// up readable by its owner only. The burst itself runs either way.
TEST_F(Finishing, SpoolIsARegularFileOfTheOwnerOnly) {
    namespace fs = std::filesystem;
    const fs::path target = spool.string() + ".target";
    { std::ofstream(target) << "keep"; }
    struct row { const char * name; void (*make)(const fs::path & spool, const fs::path & target); bool written; };
    const row rows[] = {
        {"existing 0644 file", [](const fs::path & p, const fs::path &) {
             { std::ofstream(p) << "older and longer text than the answer will be, surely"; }
             fs::permissions(p, fs::perms(0644));
         }, true},
        {"symlink", [](const fs::path & p, const fs::path & t) { fs::create_symlink(t, p); }, false},
        {"fifo", [](const fs::path & p, const fs::path &) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(spool);
        r.make(spool, target);
        ASSERT_EQ(start_turn(24), 0);
        const burst_out o = run_burst(spool.c_str());
        EXPECT_EQ(o.result, 0);
        EXPECT_FALSE(o.text.empty());
        EXPECT_EQ(read_file(target), "keep");
        if (r.written) {
            EXPECT_EQ(read_file(spool), o.text);
            EXPECT_EQ(fs::status(spool).permissions() & fs::perms::all, fs::perms(0600));
        }
    }
    fs::remove(target);
}

TEST_F(Finishing, BlockingFinishCutsTheCopyAtCap) {
    ASSERT_EQ(start_turn(24), 0);
    const burst_out whole = run_finish();
    ASSERT_GT(whole.text.size(), 5u);
    ASSERT_EQ(start_turn(24), 0);
    const burst_out part = run_finish(5);
    EXPECT_EQ(part.result, 0);
    EXPECT_EQ(part.text, whole.text.substr(0, 5));
}

TEST_F(Finishing, KvKeepsTheHeadOfTheLastPrompt) {
    std::string long_prompt = "You answer briefly.\x1f";
    for (int i = 0; i < 40; ++i) {
        long_prompt += "word" + std::to_string(i) + " ";
    }
    struct row { size_t history; size_t kept; };
    const row rows[] = {{20, 20}, {15, 0}, {16, 16}, {100, 36}};
    for (const row & r : rows) {
        std::array<double, 8> s{};
        ASSERT_EQ(cv_g72_07(kRoles, long_prompt.c_str(), 2, 0.0f, 24, s.data()), 0);
        ASSERT_GE(g_engine.main_history.size(), 100u);
        llama_memory_t mem = llama_get_memory(g_engine.main_ctx);
        llama_memory_seq_cp(mem, 0, 3, -1, -1);
        g_engine.main_history.resize(r.history);
        g_engine.pending_token = -1;
        const burst_out o = run_finish();
        SCOPED_TRACE(r.history);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(g_engine.main_history.size(), r.kept);
        EXPECT_EQ(llama_memory_seq_pos_max(mem, 0), static_cast<llama_pos>(r.kept) - 1);
        EXPECT_EQ(llama_memory_seq_pos_max(mem, 3), -1);
    }
}

TEST_F(Finishing, SpeculativeBurstWritesWhatTheMainModelAloneWrites) {
    constexpr int32_t limit = 160;
    ASSERT_EQ(start_turn(limit), 0);
    const std::string reference = plain_greedy_reference(limit);
    ASSERT_FALSE(reference.empty());

    struct row { const char * name; const std::string * draft; };
    const row rows[] = {{"the main model drafts", &kMain}, {"another model drafts", &kDraft}};
    double self_passes = 0;
    for (const row & r : rows) {
        SCOPED_TRACE(r.name);
        load_draft(*r.draft);
        ASSERT_EQ(start_turn(limit), 0);
        const burst_out o = run_burst(spool.c_str());
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.text, reference);
        EXPECT_EQ(read_file(spool), o.text);
        EXPECT_EQ(o.stats[0], limit);
        EXPECT_GT(o.stats[11], 0.0);
        const speculative_burst_result run = speculative_burst_last_run();
        // Drafting goes on to the end of the turn, whatever was made ahead
        // and thrown away: only the last cycles may have no room for drafts.
        EXPECT_GE(run.drafted, 3 * (run.cycles - 2));
        if (r.draft == &kMain) {
            self_passes = o.stats[11];
            EXPECT_LT(o.stats[11], limit / 2) << "drafts of the main model itself are mostly accepted";
            EXPECT_GT(run.ahead_cycles, run.cycles / 2) << "confirmed drafts let the next ones be made ahead";
        } else {
            EXPECT_GE(o.stats[11], self_passes);
        }
    }
}

// A memory that cannot drop a sequence's tail (as a recurrent one cannot)
// would keep rejected drafts: the burst rebuilds the memory from the confirmed
// tokens and goes on without drafts, and the text stays the main model's own.
TEST_F(Finishing, MemoryThatRefusesPartialRemovalKeepsTheText) {
    constexpr int32_t limit = 96;
    ASSERT_EQ(start_turn(limit), 0);
    const std::string reference = plain_greedy_reference(limit);
    ASSERT_FALSE(reference.empty());
    load_draft(kDraft);
    speculative_burst_set_seq_rm([](llama_memory_t mem, llama_seq_id seq, llama_pos p0, llama_pos p1) {
        return p0 <= 0 && llama_memory_seq_rm(mem, seq, p0, p1);
    });
    ASSERT_EQ(start_turn(limit), 0);
    const burst_out o = run_burst(spool.c_str());
    speculative_burst_set_seq_rm(nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.text, reference);
    EXPECT_TRUE(speculative_burst_last_run().fell_back);
    EXPECT_GT(speculative_burst_last_run().passes, 0);
}

TEST_F(Finishing, PlainRoadsBelowTheThresholdsAndWithoutASpool) {
    load_draft(kMain);
    struct row { const char * name; int32_t limit; uint64_t min_params; bool drafts; };
    const row rows[] = {
        {"limit 48", 48, 0, false},
        {"limit 49", 49, 0, true},
        {"main model below the size", 49, 2000000000ULL, false},
    };
    for (const row & r : rows) {
        SCOPED_TRACE(r.name);
        g_engine.draft_min_params.store(r.min_params);
        ASSERT_EQ(start_turn(r.limit), 0);
        const burst_out with_file = run_burst(spool.c_str());
        EXPECT_EQ(read_file(spool), with_file.text);
        ASSERT_EQ(start_turn(r.limit), 0);
        const burst_out without = run_burst(nullptr);
        EXPECT_EQ(without.text, with_file.text);
        EXPECT_EQ(without.stats[0], with_file.stats[0]);
        EXPECT_EQ(without.stats[11], with_file.stats[11]);
        if (r.drafts) {
            EXPECT_LT(with_file.stats[11], with_file.stats[0]);
        } else {
            EXPECT_EQ(with_file.stats[11], with_file.stats[0]) << "one pass per token";
        }
    }
}

TEST_F(Finishing, SecondaryWithAnotherVocabularyIsNotUsed) {
    load_draft(std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf");  // 512 tokens against 32,000
    ASSERT_EQ(start_turn(64), 0);
    const burst_out o = run_burst(spool.c_str());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.stats[11], o.stats[0]) << "plain steps, one pass per token";
    EXPECT_EQ(read_file(spool), o.text);
}

TEST_F(Finishing, StopDuringABurstReturnsTheTextSoFar) {
    load_draft(kDraft);
    constexpr int32_t limit = 2000;
    ASSERT_EQ(start_turn(limit), 0);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load() && g_engine.live_tokens.load() < 40) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cv_g72_13();
    });
    const burst_out o = run_burst(spool.c_str());
    done.store(true);
    stopper.join();
    EXPECT_EQ(o.result, 0);
    EXPECT_GE(o.stats[0], 40.0);
    EXPECT_LT(o.stats[0], limit);
    EXPECT_FALSE(o.text.empty());
    EXPECT_EQ(read_file(spool), o.text) << "the spool is completed and closed";
    EXPECT_EQ(g_engine.pending_token, -1);
    EXPECT_FALSE(stop_requested()) << "the burst used the stop up";
    EXPECT_EQ(start_turn(24), 0) << "the next turn starts";
}

// The secondary context (2048) is smaller than the main one (4096): the turn
// must go on past the secondary's end without drafts instead of ending there.
TEST_F(Finishing, SecondaryContextFullEndsOnlyTheDrafting) {
    load_draft(kMain);  // drafts that are accepted keep the long turn quick
    ASSERT_EQ(llama_n_ctx(g_engine.sec_ctx), 2048u);
    ASSERT_EQ(llama_n_ctx(g_engine.main_ctx), 4096u);
    ASSERT_EQ(start_turn(4096), 0);
    const int32_t limit = g_engine.new_token_limit;
    ASSERT_GT(g_engine.position + limit, 2100);
    const burst_out o = run_burst(spool.c_str());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.stats[0], limit);
    EXPECT_EQ(read_file(spool), o.text);
}

}  // namespace

namespace {

// A small trained model: its answers are real sentences, and as its own draft
// it shows the invariant on text a model means.
class RealModel : public SpoolFile {
protected:
    static void SetUpTestSuite() {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(kStories.c_str(), 0, 2, 0, nullptr, 0, s.data()), 0);
    }
    static void TearDownTestSuite() { cv_g72_14(); }
    void TearDown() override {
        cv_g72_04();
        g_engine.draft_min_params.store(2000000000ULL);
        SpoolFile::TearDown();
    }

    static inline const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";

    static int32_t start_story(int32_t max_tokens) {
        std::array<double, 8> s{};
        return cv_g72_07("user", "Once upon a time", 1, 0.0f, max_tokens, s.data());
    }
};

TEST_F(RealModel, BlockingFinishGivesOneSentence) {
    ASSERT_EQ(start_story(64), 0);
    const burst_out o = run_finish();
    EXPECT_EQ(o.result, 0);
    ASSERT_GT(o.text.size(), 10u) << o.text;
    EXPECT_NE(std::string(".!?\"')").find(o.text.back()), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find(". "), std::string::npos) << "one sentence: " << o.text;
    EXPECT_LT(o.stats[0], 64.0) << "the first sentence ends the turn";
}

TEST_F(RealModel, SpeculativeBurstWithItselfAsDraftKeepsTheText) {
    constexpr int32_t limit = 120;
    ASSERT_EQ(start_story(limit), 0);
    const std::string reference = plain_greedy_reference(limit);
    std::array<double, 8> s{};
    ASSERT_EQ(cv_g72_03(kStories.c_str(), 0, 2, nullptr, 0, s.data()), 0);
    g_engine.draft_min_params.store(0);
    ASSERT_EQ(start_story(limit), 0);
    const burst_out o = run_burst(spool.c_str());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.text, reference);
    EXPECT_EQ(read_file(spool), o.text);
    EXPECT_LT(o.stats[11], o.stats[0]) << "drafts were accepted";
}

}  // namespace
