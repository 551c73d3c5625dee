// GoogleTest's Notification is made of std::mutex and
// std::condition_variable, which the toolchain's win32 thread model lacks.
// Only GoogleTest's own thread tests use it, so a plain flag stands in for
// it: these tests run on one thread.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1
namespace testing::internal {
class Notification {
   public:
    void Notify() { notified_ = true; }
    void WaitForNotification() {
        while (!notified_) {
        }
    }

   private:
    std::atomic<bool> notified_{false};
};
}  // namespace testing::internal
