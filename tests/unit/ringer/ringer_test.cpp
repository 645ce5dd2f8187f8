#include "ringer/ringer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ringer/ringer_fakes.hpp"
#include "ringer/ringtone.hpp"
#include "shell/report.hpp"

namespace murra {
namespace {

using namespace std::chrono_literals;
using testing::FakeOutput;
using testing::ManualClock;
using Events = std::vector<std::string>;

// A Ringer on a fake output and a manual clock. Each step waits for the ringer thread to finish
// the pass it caused, so that the output's log can be read without races.
class RingerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_report_sink([this](std::string_view line) {
      std::lock_guard guard(lock_);
      lines_.emplace_back(line);
    });
    start_ = clock_.steady_now();
    RingerSeams seams;
    seams.clock = &clock_;
    seams.after_pass = [this] {
      std::lock_guard guard(lock_);
      ++passes_;
      changed_.notify_all();
    };
    seams.at_end = [this] {
      std::lock_guard guard(lock_);
      ended_ = true;
      changed_.notify_all();
    };
    seams.start_thread = thread_.starter();
    auto created = Ringer::create(output_, std::move(seams));
    ASSERT_TRUE(created) << created.error().text;
    ringer_ = *created;
  }

  void TearDown() override {
    end_thread();
    set_report_sink({});
  }

  void end_thread() {
    ringer_.reset();
    std::unique_lock guard(lock_);
    ASSERT_TRUE(changed_.wait_for(guard, 10s, [&] { return ended_; }));
    guard.unlock();
    thread_.join();
  }

  // Waits until the thread has made `count` more passes than before.
  void passes(int count) {
    std::unique_lock guard(lock_);
    int goal = seen_ + count;
    ASSERT_TRUE(changed_.wait_for(guard, 10s, [&] { return passes_ >= goal; }))
        << "the ringer thread made " << passes_ << " passes, not " << goal;
    seen_ = goal;
  }

  // Moves the clock to `seconds` after the start and lets the thread see it.
  void at(std::chrono::duration<double> seconds) {
    clock_.set(start_ + std::chrono::duration_cast<Clock::Steady::duration>(seconds));
    ringer_->clock_moved();
  }

  int pass_count() {
    std::lock_guard guard(lock_);
    return passes_;
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

  ManualClock clock_;
  Clock::Steady start_;
  std::shared_ptr<FakeOutput> output_ = std::make_shared<FakeOutput>();
  testing::JoinableRingerThread thread_;
  std::shared_ptr<Ringer> ringer_;

  std::mutex lock_;
  std::condition_variable changed_;
  int passes_ = 0, seen_ = 0;
  bool ended_ = false;
  std::vector<std::string> lines_;
};

TEST_F(RingerTest, WorkedTimelineRingsUntilTheLastDeadline) {
  ringer_->ring("A");
  passes(1);
  EXPECT_EQ(output_->events(), Events{"play"});
  EXPECT_EQ(output_->wav_size(), kRingtoneBytes);

  at(30s);
  ringer_->ring("B");
  passes(1);
  at(60s);  // A's deadline: the thread wakes by itself and keeps ringing for B
  passes(1);
  EXPECT_EQ(output_->events(), Events{"play"});
  EXPECT_TRUE(ringer_->is_ringing());

  at(90s);
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
  EXPECT_FALSE(ringer_->is_ringing());
  EXPECT_TRUE(lines().empty());
}

TEST_F(RingerTest, WorkedTimelineStoppingBAt70s) {
  ringer_->ring("A");
  passes(1);
  at(30s);
  ringer_->ring("B");
  passes(1);
  at(60s);
  passes(1);
  at(70s);
  ringer_->stop("B");
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
  EXPECT_FALSE(ringer_->is_ringing());
}

TEST_F(RingerTest, RenewedRingMovesTheDeadline) {
  ringer_->ring("A");
  passes(1);
  at(20s);
  ringer_->ring("A");
  passes(1);
  at(60s);  // the first deadline, no longer in force: the wait goes on
  EXPECT_TRUE(ringer_->is_ringing());
  ringer_->stop("someone else");  // a pass now would prune A if its deadline were still 60 s
  passes(1);
  EXPECT_EQ(output_->events(), Events{"play"});

  at(79.999s);
  EXPECT_TRUE(ringer_->is_ringing());
  at(80s);
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
}

TEST_F(RingerTest, EachEndedRingIsToldOnceWhetherStoppedOrExpired) {
  std::mutex told_lock;
  Events told;
  ringer_->on_ended([&](const std::string& id) {
    std::lock_guard guard(told_lock);
    told.push_back(id);
  });
  auto told_now = [&] {
    std::lock_guard guard(told_lock);
    return told;
  };
  ringer_->ring("A");
  ringer_->ring("B");
  passes(2);
  ringer_->stop("A");
  EXPECT_EQ(told_now(), Events{"A"}) << "told before stop returns";
  ringer_->stop("A");
  ringer_->stop("never rang");
  passes(3);
  EXPECT_EQ(told_now(), Events{"A"});

  at(30s);
  ringer_->ring("B");  // renewed: its end moves to 90 s
  passes(1);
  at(60s);
  ringer_->stop("someone else");
  passes(1);
  EXPECT_EQ(told_now(), Events{"A"});
  at(90s);
  passes(1);
  EXPECT_EQ(told_now(), (Events{"A", "B"}));
  // At its deadline the prune and a stop race for it: it is told once.
  ringer_->ring("C");
  passes(1);
  at(150s);
  ringer_->stop("C");
  passes(1);
  EXPECT_EQ(told_now(), (Events{"A", "B", "C"}));
}

TEST_F(RingerTest, StopOfAnUnknownIdWhileSilentChangesNothing) {
  ringer_->stop("never rang");
  passes(1);
  EXPECT_TRUE(output_->events().empty());
  EXPECT_FALSE(ringer_->is_ringing());
  EXPECT_TRUE(lines().empty());
}

TEST_F(RingerTest, IsRingingAnswersFromDeadlinesBeforeThePrune) {
  ringer_->ring("A");
  passes(1);
  // The clock moves without telling the thread, so the entry stays in the table.
  clock_.set(start_ + 60s - 1ns);
  EXPECT_TRUE(ringer_->is_ringing());
  clock_.set(start_ + 60s);
  EXPECT_FALSE(ringer_->is_ringing());
  clock_.set(start_ + 61s);
  EXPECT_FALSE(ringer_->is_ringing());

  ringer_->clock_moved();
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
}

TEST_F(RingerTest, FailedStartIsReportedAndRetriedOnTheNextPass) {
  output_->fail_next(2);
  ringer_->ring("A");
  passes(1);
  EXPECT_TRUE(ringer_->is_ringing());
  ringer_->ring("B");
  passes(1);
  EXPECT_EQ(lines(),
            (Events{"Couldn't ring: no such device\n", "Couldn't ring: no such device\n"}));
  ringer_->stop("A");  // B still rings: a third attempt, which works
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"fail", "fail", "play"}));
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(RingerTest, NoDeviceStillExpiresCallsOnTime) {
  output_->fail_next(100);
  ringer_->ring("A");
  passes(1);
  at(60s);
  passes(1);  // the deadline ends the call; no attempt is made with nothing left
  EXPECT_FALSE(ringer_->is_ringing());
  EXPECT_EQ(output_->events(), Events{"fail"});
  EXPECT_EQ(lines(), Events{"Couldn't ring: no such device\n"});
}

TEST_F(RingerTest, FurtherCallsDoNotRestartPlayback) {
  ringer_->ring("A");
  ringer_->ring("B");
  passes(2);
  ringer_->stop("A");
  passes(1);
  ringer_->ring("B");
  passes(1);
  EXPECT_EQ(output_->events(), Events{"play"});
  ringer_->stop("B");
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
  ringer_->ring("C");  // silent again: the next call opens the output afresh
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release", "play"}));
}

TEST_F(RingerTest, StreamErrorEndsThatStreamWhichStaysClosedUntilSilence) {
  ringer_->ring("A");
  passes(1);
  output_->break_stream("device went away");
  passes(1);
  EXPECT_EQ(lines(), Events{"audio stream error: device went away\n"});
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
  ringer_->ring("B");
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
  ringer_->stop("A");
  ringer_->stop("B");
  passes(2);
  ringer_->ring("C");  // silent again: the next call opens the output afresh
  passes(1);
  EXPECT_EQ(output_->events(), (Events{"play", "release", "play"}));
}

TEST_F(RingerTest, DestroyingTheRingerReleasesPlaybackAndEndsTheThread) {
  ringer_->ring("A");
  passes(1);
  end_thread();
  EXPECT_EQ(output_->events(), (Events{"play", "release"}));
}

TEST_F(RingerTest, CallersOnManyThreadsLeaveAConsistentTable) {
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        std::string id = "call-" + std::to_string(t) + "-" + std::to_string(i % 5);
        ringer_->ring(id);
        (void)ringer_->is_ringing();
        ringer_->stop(id);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  passes(8 * 200 * 2);  // one pass per message, none lost
  EXPECT_FALSE(ringer_->is_ringing());
  // Whether the thread ever found a call ringing depends on timing; whatever it did, every
  // start was matched by a release.
  Events events = output_->events();
  EXPECT_EQ(events.size() % 2, 0u);
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i], i % 2 == 0 ? "play" : "release") << "at " << i;
}

// A Ringer over three devices, A the default.
class RingerOutputsTest : public RingerTest {
 protected:
  void SetUp() override {
    output_->set_devices(three_, false);
    RingerTest::SetUp();
  }
  static RingChoice on(std::vector<std::string> outputs, float volume = 1.0f) {
    return RingChoice{.all = false, .outputs = std::move(outputs), .volume = volume};
  }
  static RingChoice everywhere(float volume = 1.0f) {
    return RingChoice{.all = true, .outputs = {}, .volume = volume};
  }
  const std::vector<shell::OutputDevice> three_ = {
      {"A", "Speakers", true}, {"B", "Headset", false}, {"C", "Monitor", false}};
};

TEST_F(RingerOutputsTest, CallsRingOnTheUnionOfTheirOutputsAtTheHighestVolume) {
  ringer_->ring("1", on({"B"}, 0.5f));
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"B@0.5"}));
  // "default" is A: A once, at the louder of the two asks.
  ringer_->ring("2", on({"default", "B", "A"}, 0.8f));
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@0.8", "B@0.8"}));
  ringer_->ring("3", everywhere(0.3f));
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@0.8", "B@0.8", "C@0.3"}));
  ringer_->stop("2");
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@0.3", "B@0.5", "C@0.3"}));
  // Absent choice: the default at full volume.
  ringer_->ring("4");
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@1", "B@0.5", "C@0.3"}));
  // Every stream of the ring keeps the phase of its first one.
  auto plays = output_->plays();
  for (const auto& play : plays) EXPECT_EQ(play.target.loop_start, plays[0].target.loop_start);
  for (const char* id : {"1", "3", "4"}) ringer_->stop(id);
  passes(3);
  EXPECT_EQ(output_->playing(), Events{});
  EXPECT_EQ(lines(), Events{});
}

TEST_F(RingerOutputsTest, ARenewedCallKeepsItsChoiceUnlessItGivesANewOne) {
  ringer_->ring("1", on({"C"}, 0.5f));
  passes(1);
  ringer_->ring("1");
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"C@0.5"}));
  ringer_->ring("1", on({"B"}));
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"B@1"}));
}

TEST_F(RingerOutputsTest, UnknownIdsAreToldOnceAndACallLeftWithNoneRingsOnTheDefault) {
  ringer_->ring("1", on({"gone", "no\x1bpe\n\xc2\x85x"}, 0.5f));
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@0.5"}));
  ringer_->ring("2", on({"gone", "C"}));
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@0.5", "C@1"}));
  ringer_->ring("2");  // a renewal without a choice tells nothing again
  passes(1);
  EXPECT_EQ(lines(),
            (Events{"Couldn't ring on an output: gone\n", "Couldn't ring on an output: nopex\n",
                    "Couldn't ring on an output: gone\n"}));
}

TEST_F(RingerOutputsTest, ALostDeviceEndsOnlyItsStream) {
  ringer_->ring("1", on({"B", "C"}));
  passes(1);
  output_->break_device("B", "Entity killed");
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"C@1"}));
  output_->set_devices({three_[0], three_[2]});
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"C@1"}));
  EXPECT_EQ(lines(), Events{"audio stream error: Entity killed\n"});
  // Its last device gone too, the call rings on the default rather than nowhere.
  output_->break_device("C", "Entity killed");
  output_->set_devices({three_[0]});
  passes(2);
  EXPECT_EQ(output_->playing(), (Events{"A@1"}));
}

TEST_F(RingerOutputsTest, AnArrivingDeviceJoinsAllInPhaseAndDefaultFollowsAChange) {
  EXPECT_FALSE(output_->watched());
  ringer_->ring("1", everywhere(0.5f));
  ringer_->ring("2", on({"default"}));
  passes(2);
  EXPECT_TRUE(output_->watched());
  EXPECT_EQ(output_->playing(), (Events{"A@1", "B@0.5", "C@0.5"}));
  at(1.5s);
  auto devices = three_;
  devices.push_back({"D", "Dock", false});
  output_->set_devices(devices);
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@1", "B@0.5", "C@0.5", "D@0.5"}));
  auto plays = output_->plays();
  EXPECT_EQ(plays.back().target.device, "D");
  EXPECT_EQ(plays.back().target.loop_start, plays.front().target.loop_start);
  // B becomes the default: call 2 goes with it, A falls back to call 1's volume.
  devices[0].is_default = false;
  devices[1].is_default = true;
  output_->set_devices(devices);
  passes(1);
  EXPECT_EQ(output_->playing(), (Events{"A@0.5", "B@1", "C@0.5", "D@0.5"}));
}

TEST_F(RingerOutputsTest, ListingStartsWatchingAndTellsTheListenerOfChanges) {
  int told = 0;
  ringer_->on_outputs_changed([&] { ++told; });
  EXPECT_FALSE(output_->watched());
  auto listed = ringer_->outputs();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, three_);
  EXPECT_TRUE(output_->watched());
  output_->set_devices({three_[0]});
  passes(1);  // the change wakes the thread too, which stays silent
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(output_->events().empty());
}

TEST(RingerCreate, AThreadThatCannotStartIsAFailureNamingIt) {
  RingerSeams seams;
  seams.start_thread = [](std::function<void()>) -> Result<void> {
    return fail("Resource temporarily unavailable");
  };
  auto created = Ringer::create(std::make_shared<FakeOutput>(), std::move(seams));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text,
            "Couldn't start the ringer thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace murra
