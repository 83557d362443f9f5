#pragma once
// A write lane for tests: each write runs on a thread of its own, or every write is refused.

#include <thread>

#include "sql/write_lane.hpp"

namespace test_support {

class ThreadLane final : public sqlite::WriteLane {
public:
    // `refuses`: every run() answers false without running its body, as a stopping lane does.
    explicit ThreadLane(bool refuses) : refuses_(refuses) {}
    bool run(Body body) override {
        if (refuses_) return false;
        std::thread([&] { body(); }).join();
        return true;
    }

private:
    bool refuses_;
};

}  // namespace test_support
