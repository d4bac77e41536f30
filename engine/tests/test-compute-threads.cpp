// How many of a context's compute threads work in a turn: the rule as a
// table, the machine's runnable tasks as the platform reads them, and every
// road that starts a turn setting the count on both contexts.
#include "corvane_llama_moe.h"

#include "platform/platform.h"
#include "state/engine-state.h"
#include "threads/compute-threads.h"
#include "threads/thread-fit.h"
#include "threads/thread-tuning.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1ull << 20;

TEST(WorkingThreads, FewerForSmallModelsAndForTakenProcessors) {
    struct row {
        const char * what;
        int32_t      context;
        machine_load load;  // usable threads, processors, busy elsewhere
        uint64_t     weights;
        int32_t      working;
    };
    const row rows[] = {
        {"quiet machine, large model", 8, {8, 8, 0}, 4096 * kMiB, 8},
        {"the context's own count is the ceiling", 3, {8, 8, 0}, 4096 * kMiB, 3},
        {"more than the usable threads", 16, {8, 8, 0}, 4096 * kMiB, 8},
        {"a model of 1 MiB: one thread", 8, {8, 8, 0}, 1 * kMiB, 1},
        {"one thread per 2 MiB of weights", 8, {8, 8, 0}, 9 * kMiB, 4},
        {"just under one more thread's share", 8, {8, 8, 0}, 6 * kMiB - 1, 2},
        {"half the processors taken", 8, {8, 8, 4}, 4096 * kMiB, 4},
        {"every processor taken", 8, {8, 8, 8}, 4096 * kMiB, 1},
        {"far more tasks than processors", 8, {8, 8, 40}, 4096 * kMiB, 1},
        {"load unknown: all usable threads", 8, {8, 8, -1}, 4096 * kMiB, 8},
        {"an affinity of 4 on a machine of 16", 8, {4, 16, 2}, 4096 * kMiB, 4},
        {"an affinity of 4, the rest of the machine busy", 8, {4, 16, 14}, 4096 * kMiB, 2},
        {"no weights", 8, {8, 8, 0}, 0, 1},
        {"a context count below 1", 0, {8, 8, 0}, 4096 * kMiB, 1},
    };
    for (const auto & r : rows) {
        EXPECT_EQ(working_threads(r.context, r.load, r.weights), r.working) << r.what;
    }
}

// The reading thread is one of the runnable tasks it reads: an idle machine
// must read as idle, so that it runs all its threads.
TEST(WorkingThreads, TheLoadLeavesOutTheReadingThread) {
    struct row {
        const char *         what;
        int32_t              usable, processors;
        std::vector<int32_t> readings;
        int32_t              busy_elsewhere;
        int32_t              working;  // for a context of 8 and a large model
    };
    const row rows[] = {
        {"an idle machine of 8: only the reader runs", 8, 8, {1, 1, 1}, 0, 8},
        {"an idle machine of 4", 4, 4, {1}, 0, 4},
        {"the least reading counts", 8, 8, {9, 3, 12}, 2, 6},
        {"one busy loop per processor", 8, 8, {9, 9, 9}, 8, 1},
        {"a reading of none is still not below none", 8, 8, {0}, 0, 8},
        {"a failed reading: unknown", 8, 8, {5, -1, 5}, -1, 8},
        {"no reading: unknown", 8, 8, {}, -1, 8},
    };
    for (const auto & r : rows) {
        const machine_load load = machine_load_from_readings(r.usable, r.processors, r.readings);
        EXPECT_EQ(load.busy_elsewhere, r.busy_elsewhere) << r.what;
        EXPECT_EQ(load.processors, r.processors) << r.what;
        EXPECT_EQ(load.usable_threads, r.usable) << r.what;
        EXPECT_EQ(working_threads(8, load, 4096 * kMiB), r.working) << r.what;
    }
    EXPECT_EQ(machine_load_from_readings(0, 0, {1}).processors, 1);
}

// Machines as tables of seconds per token by count (a count missing from
// its table fails or is cut off): the count chosen, and the counts timed on
// the way, which show that counts beyond a slower one are never tried.
TEST(ThreadTiming, TheClimbFindsTheFastestCountFromWhereTheLoadPoints) {
    struct row {
        const char *              what;
        int32_t                   cap, start;
        std::map<int32_t, double> seconds;
        int32_t                   chosen;
        std::vector<int32_t>      timed;
    };
    const row rows[] = {
        {"an idle machine: every thread helps", 8, 8, {{1, 1.0}, {2, 0.55}, {4, 0.3}, {8, 0.2}}, 8, {8, 4}},
        {"a loaded machine: two beat the load's eight", 8, 8, {{1, 1.0}, {2, 0.6}, {4, 0.9}, {8, 3.0}}, 2, {8, 4, 2, 1}},
        {"busy: one thread, two tried", 8, 1, {{1, 0.5}, {2, 0.8}, {4, 4.0}, {8, 9.0}}, 1, {1, 2}},
        {"busy, yet two sleeping threads beat one", 8, 1, {{1, 1.0}, {2, 0.7}, {4, 2.0}, {8, 9.0}}, 2, {1, 2, 4}},
        {"from the middle, upwards", 8, 2, {{1, 1.0}, {2, 0.6}, {4, 0.4}, {8, 0.41}}, 4, {2, 1, 4, 8}},
        {"the load's count is cut off: lower ones start", 8, 8, {{1, 0.6}, {2, 0.4}, {4, 0.5}}, 2, {8, 4, 2, 1}},
        {"a gain within the noise is no gain", 8, 1, {{1, 1.0}, {2, 0.97}, {4, 0.5}}, 1, {1, 2}},
        {"a cap that is no power of two", 6, 6, {{1, 1.0}, {2, 0.5}, {4, 0.3}, {6, 0.25}}, 6, {6, 4}},
        {"a start above the cap", 4, 16, {{1, 1.0}, {2, 0.5}, {4, 0.3}}, 4, {4, 2}},
        {"a start of none", 4, 0, {{1, 1.0}, {2, 0.5}, {4, 0.6}}, 2, {1, 2, 4}},
        {"a cap of one", 1, 8, {{1, 1.0}}, 1, {1}},
    };
    for (const auto & r : rows) {
        std::vector<int32_t> timed;
        double               best_seen   = -1;
        int32_t              best_thread = 1;
        const climb_result   got = climb_thread_counts(r.cap, r.start, [&](int32_t n, int32_t best_n, double best) {
            EXPECT_EQ(best, best_seen) << r.what << ": the best so far is passed on";
            if (best >= 0) {
                EXPECT_EQ(best_n, best_thread) << r.what << ": with its count";
            }
            timed.push_back(n);
            const auto it = r.seconds.find(n);
            if (it == r.seconds.end()) {
                return -1.0;
            }
            if (best_seen < 0 || it->second < best_seen * kClearlyFaster) {
                best_seen   = it->second;
                best_thread = n;
            }
            return it->second;
        });
        EXPECT_EQ(got.threads, r.chosen) << r.what;
        EXPECT_EQ(got.seconds_per_token, r.seconds.at(r.chosen)) << r.what;
        EXPECT_EQ(timed, r.timed) << r.what;
    }
    const climb_result none = climb_thread_counts(8, 8, [](int32_t, int32_t, double) { return -1.0; });
    EXPECT_LT(none.seconds_per_token, 0) << "nothing timed: the caller keeps its own count";
    EXPECT_TRUE(none.timings.empty());
    EXPECT_EQ(thread_count_ladder(8), (std::vector<int32_t>{1, 2, 4, 8}));
    EXPECT_EQ(thread_count_ladder(12), (std::vector<int32_t>{1, 2, 4, 8, 12}));
    EXPECT_EQ(thread_count_ladder(0), (std::vector<int32_t>{1}));
}

TEST(ThreadTiming, AMuchSlowerDecodeIsSeen) {
    speed_watch watch;
    watch.reset(0.01);
    for (int i = 0; i < speed_watch::kTokens - 1; ++i) {
        watch.observe(0.1);
    }
    EXPECT_FALSE(watch.much_slower()) << "a window not yet full";
    watch.observe(0.1);
    EXPECT_TRUE(watch.much_slower()) << "every token ten times the timing";
    watch.reset(0.01);
    for (int i = 0; i < 3 * speed_watch::kTokens; ++i) {
        watch.observe(i % 3 == 0 ? 0.2 : 0.012);  // a slow token now and then: a busy moment
    }
    EXPECT_FALSE(watch.much_slower());
    for (int i = 0; i < speed_watch::kTokens; ++i) {
        watch.observe(0.05);
    }
    EXPECT_TRUE(watch.much_slower()) << "the window follows the latest tokens";
    watch.reset(0.01);
    EXPECT_FALSE(watch.much_slower()) << "a reset starts a new window";
    watch.observe(1.0);
    EXPECT_FALSE(watch.collapsed()) << "one slow token is a moment";
    watch.observe(0.01);
    watch.observe(1.0);
    EXPECT_FALSE(watch.collapsed()) << "not in a row";
    watch.observe(1.0);
    EXPECT_TRUE(watch.collapsed()) << "two in a row, a hundred times the timing";
    EXPECT_FALSE(watch.much_slower()) << "long before the window is full";
    watch.forget_recent();
    EXPECT_FALSE(watch.collapsed());
    EXPECT_DOUBLE_EQ(middle_timing({3.0, 1.0, 2.0}), 2.0);
    EXPECT_DOUBLE_EQ(middle_timing({1.0, 2.0}), 2.0);
    EXPECT_LT(middle_timing({}), 0);
}

// A candidate count's timings against the best count's, taken in pairs.
TEST(ThreadTiming, OneDisturbedPairDecidesNothing) {
    struct row {
        const char *        what;
        std::vector<double> ours, theirs;
        double              ratio;  // below 0: nothing to compare
    } rows[] = {
        {"one pair", {2.0}, {4.0}, 0.5},
        {"two pairs: the upper ratio", {1.0, 3.0}, {4.0, 4.0}, 0.75},
        {"three alike", {3.0, 3.0, 3.0}, {4.0, 4.0, 4.0}, 0.75},
        {"our side stalled once", {3.0, 30.0, 3.0}, {4.0, 4.0, 4.0}, 0.75},
        {"their side stalled once", {3.0, 3.0, 3.0}, {4.0, 40.0, 4.0}, 0.75},
        {"the machine slowed for both", {3.0, 6.0, 3.0, 3.0, 3.0}, {4.0, 8.0, 4.0, 4.0, 4.0}, 0.75},
        {"uneven lists: the pairs there are", {3.0, 3.0, 3.0, 99.0}, {4.0, 4.0, 4.0}, 0.75},
        {"nothing", {}, {}, -1},
        {"a best side of no time", {3.0, 3.0, 3.0}, {4.0, 0.0, 4.0}, -1},
    };
    for (const row & r : rows) {
        const double got = paired_ratio(r.ours, r.theirs);
        if (r.ratio < 0) {
            EXPECT_LT(got, 0) << r.what;
        } else {
            EXPECT_DOUBLE_EQ(got, r.ratio) << r.what;
        }
    }
}

TEST(WorkingThreads, TheMachinesLoadIsRead) {
    EXPECT_GE(platform_runnable_tasks(), 1) << "the reading thread itself runs";
    EXPECT_GE(platform_own_runnable_threads(), 1) << "the reading thread itself runs";
    {
        // The process's own busy threads are seen as its own, and so are not
        // counted as other work.
        std::atomic<bool>        done{false};
        std::vector<std::thread> spinners;
        for (int i = 0; i < 4; ++i) {
            spinners.emplace_back([&] {
                while (!done.load(std::memory_order_relaxed)) {
                }
            });
        }
        int32_t own = 0;
        for (int i = 0; i < 50 && own < 5; ++i) {
            own = std::max(own, platform_own_runnable_threads());
        }
        // Other programs come and go between two readings: one of a few
        // tries must show the spinners left out.
        // Held to some processors, the reading leaves them out itself (the
        // own busy thread below shows it), and counts the caller only.
        const bool held     = platform_load_processors() < platform_online_processors();
        bool       left_out = false;
        for (int i = 0; i < 20 && !left_out; ++i) {
            const int32_t all = platform_runnable_tasks();
            left_out          = current_machine_load().busy_elsewhere <= all - (held ? 1 : 4);
        }
        done = true;
        for (std::thread & t : spinners) {
            t.join();
        }
        EXPECT_GE(own, 5);
        EXPECT_TRUE(left_out) << "the process's own busy threads counted as other work";
    }
    EXPECT_GE(platform_online_processors(), platform_hardware_threads());
    const machine_load load = current_machine_load();
    EXPECT_GE(load.busy_elsewhere, 0);
    EXPECT_EQ(load.usable_threads, platform_hardware_threads());
}

// Holds the calling thread to one processor.
void hold_to(int processor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    ::sched_setaffinity(0, sizeof one, &one);
}

// Runs for half a millisecond in every ten, as a kernel worker or a short
// command does, until stop is set (never, without one).
void run_for_moments(const std::atomic<bool> * stop) {
    while (stop == nullptr || !stop->load()) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(500)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(9500));
    }
}

// Busy processes held to one processor, for as long as this lives: other
// programs' work, as the engine sees it.
class pinned_spinners {
public:
    pinned_spinners(int count, int processor) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                hold_to(processor);
                for (volatile unsigned long spins = 0;; spins = spins + 1) {
                }
            }
            pids_.push_back(pid);
        }
    }
    ~pinned_spinners() {
        for (const pid_t pid : pids_) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

private:
    std::vector<pid_t> pids_;
};

// A child held to one processor that runs for moments (run_for_moments).
class bursting_child {
public:
    explicit bursting_child(int processor) {
        pid_ = ::fork();
        if (pid_ == 0) {
            hold_to(processor);
            run_for_moments(nullptr);
        }
    }
    ~bursting_child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// The least of a few readings, as the engine takes them.
int32_t least_runnable() {
    int32_t least = INT32_MAX;
    for (int i = 0; i < 20; ++i) {
        least = std::min(least, platform_runnable_tasks());
    }
    return least;
}

// The processors a set holds, lowest first.
std::vector<int> processors_of(const cpu_set_t & set) {
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            processors.push_back(cpu);
        }
    }
    return processors;
}

TEST(WorkingThreads, HeldToSomeProcessorsTheLoadIsReadOnThem) {
    cpu_set_t given;
    ASSERT_EQ(::sched_getaffinity(0, sizeof given, &given), 0);
    const std::vector<int> processors = processors_of(given);
    if (processors.size() < 2) {
        GTEST_SKIP() << "one processor: nothing runs beside it";
    }
    const int own = processors.front(), other = processors.back();
    cpu_set_t held;
    CPU_ZERO(&held);
    CPU_SET(own, &held);
    ASSERT_EQ(::sched_setaffinity(0, sizeof held, &held), 0);
    EXPECT_EQ(platform_load_processors(), 1);
    EXPECT_EQ(platform_hardware_threads(), 1);
    {
        pinned_spinners elsewhere(2, other);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LT(least_runnable(), 3) << "work on a processor this thread may not use was counted";
    }
    {
        pinned_spinners beside(2, own);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(least_runnable(), 3) << "work on this thread's own processor was not counted";
        EXPECT_EQ(free_processors(current_machine_load()), 1);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof given, &given), 0);
}

// Runs count in a child that has a PID namespace and a /proc of its own, so
// that the walk of every task sees only what count starts: the rest of the
// machine (a suite's other tests) cannot blur the reading. Gives count's
// result (0-200), or above 200 when no such child could be made.
int alone_in_own_namespace(const std::function<int()> & count) {
    const pid_t child = ::fork();
    if (child == 0) {
        // As root (or in a chroot, where a user namespace is refused) the
        // namespaces come directly, else inside a user namespace of its own.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) {
            ::_exit(201);
        }
        const pid_t first = ::fork();  // the namespace's first task
        if (first == 0) {
            if (::mount(nullptr, "/proc", nullptr, MS_PRIVATE | MS_REC, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                ::_exit(202);
            }
            ::_exit(std::clamp(count(), 0, 200));
        }
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 203);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 204;
}

TEST(WorkingThreads, HeldToSomeProcessorsWorkOfAMomentIsNotLoad) {
    cpu_set_t given;
    ASSERT_EQ(::sched_getaffinity(0, sizeof given, &given), 0);
    const std::vector<int> processors = processors_of(given);
    if (processors.size() < 3) {
        GTEST_SKIP() << "fewer than three processors: no two of them leave one out";
    }
    const int own = processors.front(), other = processors.back();
    // Readings that count more than the reading thread, of 300, held to two
    // processors with tasks on one of them; a single look sees a task of a
    // moment in about one reading of twenty.
    enum class beside { another_briefly, own_thread_briefly, own_thread_lasting, another_lasting };
    const auto counted_beside = [&](beside what) {
        return alone_in_own_namespace([&] {
            cpu_set_t held;
            CPU_ZERO(&held);
            CPU_SET(own, &held);
            CPU_SET(other, &held);
            ::sched_setaffinity(0, sizeof held, &held);
            std::optional<bursting_child>  brief;
            std::optional<pinned_spinners> lasting;
            std::atomic<bool>              stop{false};
            std::thread                    own_thread;
            if (what == beside::another_briefly) {
                brief.emplace(other);
            } else if (what == beside::another_lasting) {
                lasting.emplace(1, other);
            } else {
                // One of this process's threads, as its compute threads are
                // on their way to sleep after a decode, or decoding.
                own_thread = std::thread([&, what] {
                    hold_to(other);
                    if (what == beside::own_thread_briefly) {
                        run_for_moments(&stop);
                    }
                    while (!stop.load()) {
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int counted = 0;
            for (int i = 0; i < 300; ++i) {
                counted += platform_runnable_tasks() > 1 ? 1 : 0;
            }
            stop = true;
            if (own_thread.joinable()) {
                own_thread.join();
            }
            return counted * 200 / 300;
        });
    };
    const int brief = counted_beside(beside::another_briefly);
    ASSERT_LE(brief, 200) << "no child with a PID namespace of its own (" << brief << ")";
    EXPECT_LE(brief, 2) << "another's work that runs for moments took a processor away";
    EXPECT_LE(counted_beside(beside::own_thread_briefly), 2) << "an own thread that runs for moments took a processor away";
    EXPECT_LE(counted_beside(beside::own_thread_lasting), 2) << "an own busy thread was counted as other work";
    EXPECT_GE(counted_beside(beside::another_lasting), 190) << "work that lasts was not counted";
}

const std::string kMain  = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-main.gguf";
const std::string kDraft = std::string(CORVANE_BUILD_DIR) + "/test-models/burst-draft.gguf";

class TurnThreads : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::array<double, 12> s{};
        ASSERT_EQ(cv_g72_02(kMain.c_str(), 0, 3, 0, nullptr, 0, s.data()), 0);
        std::array<double, 8> d{};
        ASSERT_EQ(cv_g72_03(kDraft.c_str(), 0, 3, nullptr, 0, d.data()), 0);
    }
    static void TearDownTestSuite() {
        cv_g72_04();
        cv_g72_15();
    }
};

// A count no fit gives: the load's own count is 3.
constexpr int32_t kUnfitted = 13;

void unfit_both() {
    llama_set_n_threads(g_engine.main_ctx, kUnfitted, kUnfitted);
    llama_set_n_threads(g_engine.sec_ctx, kUnfitted, kUnfitted);
}

TEST_F(TurnThreads, EveryRoadThatStartsATurnFitsBothContexts) {
    ASSERT_EQ(g_engine.main_threads, 3);
    ASSERT_EQ(g_engine.sec_threads, 3);
    const char * roles    = "system\x1fuser";
    const char * contents = "You answer briefly.\x1fTell me about the weather on the coast today";
    const char * prompt   = "Explain how a river carries silt to the sea";
    std::vector<char> out(1 << 15);
    int32_t len = 0;
    std::array<double, 8>  a{};
    std::array<double, 12> b{};
    std::array<double, 10> c{};
    std::array<double, 15> vortex{};
    struct road {
        const char *             what;
        std::function<int32_t()> run;
    };
    // The drafted center-tap road goes before the other, which is the only one
    // that writes the vortex record: a record still at zero shows it ran.
    const road roads[] = {
        {"turn start", [&] { return cv_g72_07(roles, contents, 2, 0.0f, 8, a.data()); }},
        {"branch continuations",
         [&] { return cv_g72_11(roles, contents, 2, nullptr, 0.0f, 16, out.data(), 1 << 15, &len, a.data(), b.data()); }},
        {"center-tap drafted by the secondary, six branches",
         [&] {
             const int32_t r = cv_g72_23_centertap_phantom_burst(prompt, 6, 12, 0.5f, out.data(), 1 << 15, &len, c.data());
             cv_g72_25_centertap_vortex_stats(vortex.data());
             return vortex[0] == 0.0 ? r : -100;
         }},
        {"center-tap, three branches",
         [&] { return cv_g72_23_centertap_phantom_burst(prompt, 3, 12, 0.5f, out.data(), 1 << 15, &len, c.data()); }},
        // The cue runs on the secondary before the turn; a cue of no tokens
        // shows the advisory decode never ran.
        {"prompt analysis with an advisory cue",
         [&] {
             std::array<uint32_t, 8> codes{};
             std::array<double, 10>  cue{};
             const int32_t r = cv_g72_05(prompt, 8, 0, out.data(), 1 << 15, codes.data(), cue.data());
             return r >= 0 && cue[5] > 0 ? 0 : -100;
         }},
        {"logits probe",
         [&] {
             std::vector<float> logits(1 << 16);
             return cv_g72_12(prompt, logits.data(), static_cast<int32_t>(logits.size()), c.data()) > 0 ? 0 : -100;
         }},
    };
    for (const auto & r : roads) {
        unfit_both();
        EXPECT_EQ(r.run(), 0) << r.what;
        for (llama_context * ctx : {g_engine.main_ctx, g_engine.sec_ctx}) {
            const timed_threads timed = compute_threads_timed(ctx);
            if (timed.decode > 0) {
                EXPECT_EQ(llama_n_threads(ctx), timed.decode) << r.what;
                EXPECT_EQ(llama_n_threads_batch(ctx), timed.batch) << r.what;
            } else {
                EXPECT_GE(llama_n_threads(ctx), 1) << r.what;
                EXPECT_LE(llama_n_threads(ctx), 3) << r.what;
                EXPECT_EQ(llama_n_threads_batch(ctx), llama_n_threads(ctx)) << r.what;
            }
        }
    }
}

std::string greedy_answer(const char * contents, int tokens) {
    std::array<double, 8> prefill{};
    if (cv_g72_07("system\x1fuser", contents, 2, 0.0f, tokens, prefill.data()) != 0) {
        return "(the turn did not start)";
    }
    std::string text;
    std::array<char, 512>  piece{};
    std::array<double, 10> step{};
    int32_t len = 0;
    for (int i = 0; i < tokens; ++i) {
        const int32_t r = cv_g72_09(piece.data(), static_cast<int32_t>(piece.size()), &len, step.data());
        text.append(piece.data(), static_cast<size_t>(std::max(len, 0)));
        if (r <= 0) {
            break;
        }
    }
    return text;
}

// The load timed both contexts' counts within the load's own count, left
// their memories as they found them, and a chat turn that times the counts
// again keeps what the chat had in its memory.
TEST_F(TurnThreads, TimingTheCountsLeavesTheMemoryAsItWas) {
    // An earlier test of this process may have left a chat in the memories.
    cv_g72_20_reset_kv();
    llama_memory_clear(llama_get_memory(g_engine.sec_ctx), true);
    for (llama_context * ctx : {g_engine.main_ctx, g_engine.sec_ctx}) {
        time_compute_threads(ctx, ctx == g_engine.main_ctx ? g_engine.main_model : g_engine.sec_model, 3, true);
        const timed_threads timed = compute_threads_timed(ctx);
        EXPECT_GE(timed.decode, 1);
        EXPECT_LE(timed.decode, 3);
        EXPECT_GE(timed.batch, 1);
        EXPECT_LE(timed.batch, 3);
        EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(ctx), 0), -1) << "nothing of the timing stays";
    }
    const char * chat = "You answer briefly.\x1fName three rivers of the north and say where they meet the sea";
    const std::string plain = greedy_answer(chat, 12);
    ASSERT_FALSE(plain.empty());
    const llama_pos kept = llama_memory_seq_pos_max(llama_get_memory(g_engine.main_ctx), 0);
    compute_threads_mark_stale();
    EXPECT_EQ(greedy_answer(chat, 12), plain) << "the same chat again, its counts timed at the turn's start";
    EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(g_engine.main_ctx), 0), kept);
    EXPECT_GE(compute_threads_timed(g_engine.main_ctx).decode, 1) << "timed again";
}

TEST_F(TurnThreads, TheFitFollowsTheGivenLoad) {
    // Contexts without timed counts fit them to the load.
    time_compute_threads(g_engine.main_ctx, g_engine.main_model, 3, false);
    time_compute_threads(g_engine.sec_ctx, g_engine.sec_model, 3, false);
    // The main model has about 9 MiB of weights, the draft as much.
    fit_compute_threads(machine_load{8, 8, 0});
    EXPECT_EQ(llama_n_threads(g_engine.main_ctx), 3) << "the load's count";
    fit_compute_threads(machine_load{8, 8, 6});
    EXPECT_EQ(llama_n_threads(g_engine.main_ctx), 2);
    EXPECT_EQ(llama_n_threads(g_engine.sec_ctx), 2);
    fit_compute_threads(machine_load{8, 8, 8});
    EXPECT_EQ(llama_n_threads(g_engine.main_ctx), 1);
    EXPECT_EQ(llama_n_threads_batch(g_engine.sec_ctx), 1);
}

}  // namespace
