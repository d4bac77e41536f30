// A model path that names something else once the load has begun: the engine
// opens the file once and every later reader (the pre-scan, the library, the
// expert stream) reads that open file. A watcher swaps the path at the load's
// first open of the file, for a FIFO that nobody writes to (an open by path
// would wait for good) or for another model (an open by path would load it).
#include "corvane_llama_moe.h"

#include <gtest/gtest.h>

#include "scratch-folder-test.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kModels    = CORVANE_TEST_MODELS_DIR;
const std::string kGenerated = std::string(CORVANE_BUILD_DIR) + "/test-models/";
const std::string kStories   = kModels + "/stories260K.gguf";            // 5 layers
const std::string kTiny      = kGenerated + "engine-dense-1layer.gguf";  // 1 layer

// Renames replacement over path as soon as the file at path is first opened.
class swap_at_first_open {
public:
    swap_at_first_open(const fs::path & path, const fs::path & replacement) {
        watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(watch_, 0);
        EXPECT_GE(inotify_add_watch(watch_, path.c_str(), IN_OPEN), 0);
        EXPECT_EQ(::pipe2(quit_, O_CLOEXEC), 0);
        thread_ = std::thread([this, path, replacement] {
            std::array<pollfd, 2> fds{pollfd{watch_, POLLIN, 0}, pollfd{quit_[0], POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) > 0 && (fds[0].revents & POLLIN) != 0) {
                swapped_ = ::rename(replacement.c_str(), path.c_str()) == 0;
            }
        });
    }
    ~swap_at_first_open() {
        finish();
        ::close(watch_);
        ::close(quit_[0]);
        ::close(quit_[1]);
    }
    // Whether the swap happened; ends the watcher.
    bool finish() {
        if (thread_.joinable()) {
            EXPECT_EQ(::write(quit_[1], "q", 1), 1);
            thread_.join();
        }
        return swapped_;
    }

private:
    int         watch_ = -1;
    int         quit_[2]{-1, -1};
    bool        swapped_ = false;
    std::thread thread_;
};

// By streams: copy_file's kernel paths fail between some file systems.
void copy_model(const std::string & from, const fs::path & to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    ASSERT_TRUE(out.good()) << to;
}

using ModelFileSwap = ScratchFolderTest;

struct load_export {
    const char * what;
    int          layers_slot;
    std::function<int32_t(const char *, double *)> call;
};

const load_export kExports[] = {
    {"main", 6, [](const char * p, double * s) { return cv_g72_02(p, 0, 2, 0, nullptr, 0, s); }},
    {"secondary", 2, [](const char * p, double * s) { return cv_g72_03(p, 0, 2, nullptr, 0, s); }},
};

TEST_F(ModelFileSwap, TheLoadReadsTheFileItOpened) {
    enum class into { fifo, other_model };
    for (const load_export & e : kExports) {
        for (const into kind : {into::fifo, into::other_model}) {
            SCOPED_TRACE(std::string(e.what) + (kind == into::fifo ? ", swapped for a FIFO" : ", swapped for a model"));
            const fs::path model = dir_ / "model.gguf";
            const fs::path swap  = dir_ / "swap";
            fs::remove(model);  // the last round may have left a FIFO there
            fs::remove(swap);
            copy_model(kStories, model);
            if (kind == into::fifo) {
                ASSERT_EQ(::mkfifo(swap.c_str(), 0600), 0);
            } else {
                copy_model(kTiny, swap);
            }
            swap_at_first_open watcher(model, swap);
            std::array<double, 12> stats{};
            auto load = std::async(std::launch::async, [&] { return e.call(model.c_str(), stats.data()); });
            // A loader that opened the FIFO by its path waits for a writer:
            // after a generous bound, one comes and closes at once.
            if (load.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "the load waited on the FIFO";
                const int w = ::open(model.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (w >= 0) {
                    ::close(w);
                }
            }
            EXPECT_EQ(load.get(), 0);
            EXPECT_TRUE(watcher.finish()) << "the path was never swapped";
            EXPECT_EQ(stats[static_cast<size_t>(e.layers_slot)], 5) << "layers of the model first opened";
            cv_g72_15();
            cv_g72_04();
        }
    }
}

// A FIFO or a device at the path is refused at once, without a reader ever
// waiting on it.
TEST_F(ModelFileSwap, SpecialFilesAreRefusedWithoutWaiting) {
    const fs::path fifo = dir_ / "model.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const load_export & e : kExports) {
        for (const std::string & path : {fifo.string(), std::string("/dev/zero"), std::string("/dev/null")}) {
            SCOPED_TRACE(std::string(e.what) + " " + path);
            std::array<double, 12> stats{};
            auto load = std::async(std::launch::async, [&] { return e.call(path.c_str(), stats.data()); });
            if (load.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "the load waited on " << path;
                const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (w >= 0) {
                    ::close(w);
                }
            }
            EXPECT_EQ(load.get(), -2);
        }
    }
}

}  // namespace
