/*
 * Runs a real MessageLoop on the test's own thread and checks what happens to posted work: it runs
 * on that thread, in order for each poster, until quit ends run with a status, after which posts
 * are refused.
 */
#include "shell/win32/message_loop.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace murra::shell::win32 {
namespace {

TEST(MessageLoop, WorkPostedFromManyThreadsRunsOnTheLoopInEachThreadsOrderAndQuitGivesTheStatus) {
  auto loop = MessageLoop::create();
  ASSERT_TRUE(loop) << loop.error().text;
  constexpr int kThreads = 4, kPosts = 250;
  const DWORD loop_thread = GetCurrentThreadId();
  // Needs no lock, since the posted work is expected to run on the loop's thread alone.
  std::vector<std::pair<int, int>> ran;
  bool off_thread = false;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        ASSERT_TRUE((*loop)->post([&, t, i] {
          if (GetCurrentThreadId() != loop_thread) off_thread = true;
          ran.emplace_back(t, i);
          // The 1000th item (4 times 250) ends the loop, so a lost post would leave run waiting.
          if (ran.size() == kThreads * kPosts) (*loop)->quit(7);
        }));
      }
    });
  }
  EXPECT_EQ((*loop)->run(), 7);
  for (auto& poster : posters) poster.join();
  EXPECT_FALSE(off_thread);
  ASSERT_EQ(ran.size(), size_t{kThreads * kPosts});
  std::vector<int> next(kThreads, 0);
  // Threads may interleave freely; each one's own numbers must count up from 0.
  for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(MessageLoop, PostsFailOnceTheLoopHasEndedAndWorkLeftBehindNeverRuns) {
  auto loop = MessageLoop::create();
  ASSERT_TRUE(loop);
  bool late_ran = false;
  ASSERT_TRUE((*loop)->post([&] { (*loop)->quit(0); }));
  EXPECT_EQ((*loop)->run(), 0);
  auto late = (*loop)->post([&] { late_ran = true; });
  EXPECT_FALSE(late);
  // Pumps the queue by hand, so that work wrongly left there would get its chance to run.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace murra::shell::win32
