#pragma once
// A fresh folder for one test under the system temp dir.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

// Creates an empty folder named after `tag`, the process and the running test, and removes it
// with everything in it on destruction; not thread-safe to share, one owner per folder.
class TempDir {
public:
    explicit TempDir(std::string_view tag = "test") {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "corvanta_" + std::string(tag) + "_" + std::to_string(::getpid()) + "_";
        if (info != nullptr) name += std::string(info->test_suite_name()) + "_" + info->name() + "_";
        path_ = std::filesystem::temp_directory_path() / (name + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Returns the folder itself; valid for the object's lifetime.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Returns the path of `name` inside the folder (the file is not created).
    [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
