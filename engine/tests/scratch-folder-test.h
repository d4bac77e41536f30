// A fixture for tests that load model files they write themselves: each test
// gets a fresh folder, named for its suite and the process, and after it both
// models are freed (so no file stays open) before the folder is removed.
#pragma once

#include "corvane_llama_moe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <unistd.h>

class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised suite's name holds a slash.
        std::string suite = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
        std::replace(suite.begin(), suite.end(), '/', '-');
        dir_ = std::filesystem::temp_directory_path() / ("engine-" + suite + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        cv_g72_15();
        cv_g72_04();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};
