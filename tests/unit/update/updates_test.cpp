/*
 * Checks the update manager and its background loop without network, installer or real waiting.
 * FakeFeed answers checks from a script and records downloads and installs, while FakeApp stands
 * in for the clock, the main thread's queue and the exit. A cycle checks the feed, downloads and
 * holds an update; a restart or quit then plans the install, and install_at_exit carries it out.
 * Menu callbacks run when a test calls run_posted, so their effects show up after that call and
 * not before.
 */
#include "update/updates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "fake_shell.hpp"
#include "shell/report.hpp"

namespace murra {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeApp;

constexpr const char* kVersion = "0.1.7";

// Sets the two versions and leaves the other members at their defaults.
update::FoundUpdate found(std::string version) {
  update::FoundUpdate update;
  update.current_version = kVersion;
  update.version = std::move(version);
  return update;
}

// A feed that answers from a script, and an installer that records what it was given.
struct FakeFeed {
  // Used up from the front, one for each check. When none is left, a check returns a default
  // FeedCheck, without validators or a retry time.
  std::vector<Result<std::optional<update::FoundUpdate>>> answers;
  std::vector<std::string> downloads;
  std::vector<std::pair<std::string, bool>> installs;
  std::vector<std::vector<std::string>> install_args;
  std::optional<std::string> install_failure;
  std::optional<std::string> download_failure;
  // What each answer carries besides its update, and the validators each check was given.
  std::optional<update::FeedValidators> answer_validators;
  std::optional<std::chrono::seconds> retry_after;
  std::vector<std::optional<update::FeedValidators>> sent;
  // When set, each check is written into the same list as the loop's sleeps, which shows their
  // order.
  std::vector<std::string>* timeline = nullptr;
  const shell::Installer* expected_installer = nullptr;

  // The functions capture this object's address, so it must stay in place for as long as an
  // Updates made from them is in use.
  UpdateSource source() {
    return UpdateSource{
        .check =
            [this](const shell::Platform& platform, update::VersionRule rule,
                   std::chrono::seconds limit,
                   const std::optional<update::FeedValidators>& validators) {
              EXPECT_EQ(limit, 60s);
              EXPECT_EQ(platform.target, "windows")
                  << "the feed is asked for the installer's platform";
              if (timeline) timeline->push_back("check");
              sent.push_back(validators);
              update::FeedCheck check;
              if (answers.empty()) return check;
              auto answer = answers.front();
              answers.erase(answers.begin());
              // Set before the answer is looked at, so a failed answer carries them too. Where a
              // test sees them dropped after a failure, Updates has dropped them.
              check.validators = answer_validators;
              check.retry_after = retry_after;
              if (answer && *answer) {
                // Applies the rule that Updates passed in, so the tests see its own choice of
                // floor. A release the rule turns down comes back as nothing found and without
                // validators, but keeps its retry time.
                auto running = *update::parse_semver(kVersion);
                auto release = *update::parse_semver((*answer)->version);
                if (!rule(running, release)) {
                  check.validators.reset();
                  return check;
                }
              }
              check.update = answer;
              return check;
            },
        .download = [this](const update::FoundUpdate& update) -> Result<std::vector<std::uint8_t>> {
          EXPECT_EQ(update.download_time_limit, std::optional(1800s));
          // Recorded before the scripted failure, so a failed download still counts as tried; the
          // installs below do the same.
          downloads.push_back(update.version);
          if (download_failure) return fail(*download_failure);
          return std::vector<std::uint8_t>{'M', 'Z', 1};
        },
        .install = [this](shell::Installer& installer, const update::FoundUpdate& update,
                          std::span<const std::uint8_t>) -> Result<void> {
          // Compares addresses: an equal copy of the installer would not pass.
          EXPECT_EQ(&installer, expected_installer) << "the install goes to the app's installer";
          installs.emplace_back(update.version, update.relaunch);
          install_args.push_back(update.program_args);
          if (install_failure) return fail(*install_failure);
          return {};
        },
    };
  }
};

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures the fixture, so TearDown has to clear it before `lines` is destroyed.
    set_report_sink([this](std::string_view line) { lines.emplace_back(line); });
    app.updater.platform = shell::Platform{"windows", "x86_64", "nsis"};
    feed.expected_installer = &app.updater;
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders.
    data = std::filesystem::temp_directory_path() /
           ("murra-updates-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    app.data_dir = data / "com.murraworks.desktop";
  }
  void TearDown() override {
    set_report_sink({});
    std::filesystem::remove_all(data);
  }

  // The restart item's changes, as the main thread sees them.
  UpdatesOptions options() {
    return UpdatesOptions{
        .running_version = kVersion,
        .show_after_update_marker = "show-after-update",
        .offer_restart = [this](shell::App&) { menu_changes.push_back("offer"); },
        .withdraw_restart = [this](shell::App&) { menu_changes.push_back("withdraw"); },
        .update_ready = [this](shell::App&) { menu_changes.push_back("ready"); },
    };
  }
  // A fresh manager with no held update and no plan, sharing the fixture's feed and menu log.
  Updates make_updates() { return Updates(feed.source(), options()); }

  FakeApp app;
  FakeFeed feed;
  std::vector<std::string> menu_changes;
  // Declared after `feed` and `menu_changes`, which its functions use, so it is built after them
  // and destroyed before them.
  Updates updates{feed.source(), options()};
  std::filesystem::path data;
  std::vector<std::string> lines;
};

// Thrown out of the fake sleep, the one way to leave a loop that would otherwise go on.
struct LoopEnd {};

// A loop that runs in the test's thread until it has slept `sleeps` times.
UpdateLoopSeams recorded_loop(std::vector<std::string>& timeline, std::size_t entries,
                              std::uint64_t random_bits = 0) {
  return UpdateLoopSeams{
      .sleep =
          [&timeline, entries](std::chrono::milliseconds duration) {
            // The sleep is recorded before the limit is tested. `entries` counts everything in the
            // timeline, checks and reported lines included, but only a sleep can end the run.
            // std::to_string writes six decimals, so 60,000 ms becomes "60.000000".
            timeline.push_back("sleep " + std::to_string(duration.count() / 1000.0));
            if (timeline.size() >= entries) throw LoopEnd{};
          },
      .random = [random_bits] { return random_bits; },
      .start_thread = [&timeline](std::function<void()> body) -> Result<void> {
        // Runs the loop's body in the calling thread, so start_update_loop returns after the loop
        // has ended. "still looping" is added only when the sleep broke it off; a loop that
        // returns by itself leaves no such entry.
        try {
          body();
        } catch (LoopEnd) {
          timeline.push_back("still looping");
        }
        return {};
      },
  };
}

TEST_F(UpdatesTest, LoopChecksAMinuteAfterStartThenAboutFourHoursAfterEachCycle) {
  feed.answers = {fail("connection refused"), std::optional<update::FoundUpdate>()};
  std::vector<std::string> timeline;
  // Replaces the fixture's sink, so that reported lines land between the sleeps and checks in the
  // order they happened.
  set_report_sink([&](std::string_view line) { timeline.emplace_back(line); });
  feed.timeline = &timeline;
  auto looped = make_updates();
  // The lowest draw: 90 % of four hours.
  ASSERT_TRUE(start_update_loop(app, looped, recorded_loop(timeline, 6)));
  // 90 % of 14,400 s is 12,960 s. The failed check is followed by the same wait as the good one,
  // so a failure neither ends the loop nor hurries it. The sixth entry is the third sleep, which
  // ends the run.
  EXPECT_THAT(
      timeline,
      ElementsAre("sleep 60.000000", "check", "Couldn't get an update: connection refused\n",
                  "sleep 12960.000000", "check", "sleep 12960.000000", "still looping"));

  // The highest: 110 %; the first check stays a minute after start.
  timeline.clear();
  // The script is used up by now, so this loop's check finds nothing. The draw of 2,880,000 ms is
  // the whole span, which gives 12,960 + 2,880 = 15,840 s.
  auto spread = make_updates();
  ASSERT_TRUE(start_update_loop(app, spread, recorded_loop(timeline, 3, 2'880'000)));
  EXPECT_THAT(timeline,
              ElementsAre("sleep 60.000000", "check", "sleep 15840.000000", "still looping"));
}

TEST_F(UpdatesTest, ARetryAfterOfTheLastCycleMovesTheNextCheckLater) {
  std::vector<std::string> timeline;
  feed.timeline = &timeline;
  feed.answers = {fail("Could not fetch a valid release JSON from the remote")};
  feed.retry_after = 6h;
  auto looped = make_updates();
  ASSERT_TRUE(start_update_loop(app, looped, recorded_loop(timeline, 3)));
  // The retry time is kept although the check itself failed. 6 h is 21,600 s, later than the
  // scheduled 12,960 s, so it decides the next sleep.
  EXPECT_EQ(looped.retry_after(), 6h);
  EXPECT_THAT(timeline,
              ElementsAre("sleep 60.000000", "check", "sleep 21600.000000", "still looping"));
  // Shorter than the schedule: the schedule. The test build's shorter interval still gives the
  // host its seconds in full.
  timeline.clear();
  feed.answers = {std::optional<update::FoundUpdate>(), std::optional<update::FoundUpdate>()};
  feed.retry_after = 5s;
  auto short_loop = make_updates();
  auto seams = recorded_loop(timeline, 5);
  // With the lowest draw an interval of 2 s would give 1.8 s; the host's 5 s are later and win.
  // The first delay is not touched by either.
  seams.first_delay = 1s;
  seams.interval = 2s;
  ASSERT_TRUE(start_update_loop(app, short_loop, seams));
  EXPECT_THAT(timeline, ElementsAre("sleep 1.000000", "check", "sleep 5.000000", "check",
                                    "sleep 5.000000", "still looping"));
  // The fixture's sink is in use here, so the first loop's failure is in `lines` and not in the
  // timeline.
  EXPECT_THAT(lines, ElementsAre("Couldn't get an update: Could not fetch a valid release JSON "
                                 "from the remote\n"));
}

TEST_F(UpdatesTest, AnInstallerThatCannotInstallTurnsTheLoopOffBeforeTheFeedIsAsked) {
  app.updater.unready = "Couldn't create a file beside /opt/Murra.AppImage: Permission denied";
  feed.answers = {std::optional(found("0.1.8"))};
  std::vector<std::string> timeline;
  set_report_sink([&](std::string_view line) { timeline.emplace_back(line); });
  feed.timeline = &timeline;
  auto looped = make_updates();
  ASSERT_TRUE(start_update_loop(app, looped, recorded_loop(timeline, 6)));
  // Neither "check" nor "still looping" appears: after the first sleep the loop reports the reason
  // and returns by itself, well before the six entries that would have broken it off.
  EXPECT_THAT(timeline, ElementsAre("sleep 60.000000",
                                    "Updates are off for this AppImage: Couldn't create a file "
                                    "beside /opt/Murra.AppImage: Permission denied\n"));
  EXPECT_TRUE(feed.downloads.empty());
  EXPECT_EQ(looped.ready_version(), std::nullopt);
  EXPECT_EQ(looped.status(app.clock()).ready, std::nullopt);
}

TEST_F(UpdatesTest, ALoopThreadThatCannotStartIsAFailure) {
  UpdateLoopSeams seams;
  // The body is dropped without being called, so the other seams can keep their defaults: nothing
  // sleeps or draws.
  seams.start_thread = [](std::function<void()>) -> Result<void> {
    return fail("Resource temporarily unavailable");
  };
  auto looped = make_updates();
  auto started = start_update_loop(app, looped, seams);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text,
            "Couldn't start the update loop thread: Resource temporarily unavailable");
}

TEST(NewerThanHeld, FloorIsTheRunningOrAHigherHeldVersion) {
  struct Case {
    std::optional<std::string> held;
    const char* release;
    bool counts;
  };
  // The floor is the higher of the running and the held version. A held 0.1.5 is below the running
  // 0.1.7, so 0.1.6 is still refused, and a held text that is no version is ignored. The last row
  // counts a build suffix as newer, although semver's precedence leaves build metadata out.
  const Case cases[] = {
      {std::nullopt, "0.1.8", true},    {std::nullopt, "0.1.7", false},
      {std::nullopt, "0.1.6", false},   {"0.1.8", "0.1.8", false},
      {"0.1.8", "0.1.9", true},         {"0.2.0", "0.1.9", false},
      {"not a version", "0.1.8", true}, {"0.1.5", "0.1.6", false},
      {"0.1.5", "0.1.8", true},         {"0.1.8", "0.1.8+build.2", true},
  };
  auto running = *update::parse_semver("0.1.7");
  for (const auto& c : cases) {
    EXPECT_EQ(newer_than_held(running, *update::parse_semver(c.release), c.held), c.counts)
        << c.held.value_or("(none)") << " / " << c.release;
  }
}

TEST_F(UpdatesTest, ACycleHoldsANewerUpdateAndTheNextOneReplacesIt) {
  feed.answers = {std::optional(found("0.1.8")), std::optional(found("0.1.8")),
                  std::optional(found("0.1.9"))};
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_EQ(updates.ready_version(), "0.1.8");
  // Holding an update posts a single task to the main thread, and that task makes both menu calls,
  // "ready" and then "offer".
  EXPECT_EQ(app.run_posted(), 1);
  ASSERT_TRUE(updates.run_update_cycle(app));  // the held version again: no second download
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_EQ(updates.ready_version(), "0.1.9");
  EXPECT_THAT(feed.downloads, ElementsAre("0.1.8", "0.1.9"));
  // Two cycles have run since the last count, but the one that met the held version again posted
  // nothing.
  EXPECT_EQ(app.run_posted(), 1);
  // The page hears of each new version once, after the manager holds it.
  EXPECT_THAT(menu_changes, ElementsAre("ready", "offer", "ready", "offer"));
}

TEST_F(UpdatesTest, TheValidatorsOfAGoodCycleGoWithTheNextCheckAndAnyFailureDropsThem) {
  const update::FeedValidators validators{"https://u.example/update/windows.json", "\"v1\"",
                                          std::nullopt};
  feed.answer_validators = validators;
  // Nothing newer, then an update held: both keep them.
  feed.answers = {std::optional<update::FoundUpdate>(), std::optional(found("0.1.8")),
                  // the held version again: the rule turned it down, so they go
                  std::optional(found("0.1.8")),
                  // a check that fails
                  std::optional<update::FoundUpdate>(), fail("connection refused"),
                  // a download that fails (a refused signature fails the same way)
                  std::optional<update::FoundUpdate>(), std::optional(found("0.1.9")),
                  std::optional<update::FoundUpdate>()};
  // Each assertion below looks at what the cycle left behind; feed.sent shows the same values one
  // check later, as what the next cycle passed on.
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_EQ(updates.validators(), validators);
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_EQ(updates.validators(), validators);
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_EQ(updates.validators(), std::nullopt);
  // A cycle that finds nothing stores validators again, so the failure that follows has something
  // to drop.
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_FALSE(updates.run_update_cycle(app));
  EXPECT_EQ(updates.validators(), std::nullopt);
  ASSERT_TRUE(updates.run_update_cycle(app));
  // Stays set to the end, but the eighth answer carries no update, so that last cycle downloads
  // nothing and succeeds. It is there to show what is sent after a failed download.
  feed.download_failure = "signature verification failed";
  EXPECT_FALSE(updates.run_update_cycle(app));
  EXPECT_EQ(updates.validators(), std::nullopt);
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_THAT(feed.sent, ElementsAre(std::nullopt, validators, validators, std::nullopt, validators,
                                     std::nullopt, validators, std::nullopt));
  // The failed download of 0.1.9 leaves the update held before it in place.
  EXPECT_EQ(updates.ready_version(), "0.1.8");
}

TEST_F(UpdatesTest, ACycleThatFailsHoldsNothing) {
  feed.answers = {fail("Could not fetch a valid release JSON from the remote")};
  auto cycle = updates.run_update_cycle(app);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().text, "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(updates.ready_version(), std::nullopt);
  // Nothing is posted either, so the menu is left as it was.
  EXPECT_EQ(app.run_posted(), 0);
}

TEST_F(UpdatesTest, AnInstallThatTheSystemUpdatesNeverAsksTheFeed) {
  app.updater.platform = std::nullopt;
  feed.answers = {std::optional(found("0.1.8"))};
  auto cycle = updates.run_update_cycle(app);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().text, "this installation is updated by the system, not by Murra");
  // A check takes its answer off the script, so one answer left means the feed was not asked.
  EXPECT_EQ(feed.answers.size(), 1u);
}

TEST_F(UpdatesTest, AFailedPostOfTheMenuChangeIsReported) {
  app.loop_ended = true;
  // The update stays held even though the menu change cannot be posted. The empty first member
  // means there is a version to show but nothing to install.
  updates.hold_update(app, HeldUpdate{std::nullopt, "0.1.8"});
  EXPECT_EQ(updates.ready_version(), "0.1.8");
  EXPECT_THAT(lines, ElementsAre("Couldn't change the tray's menu: the event loop has ended\n"));
}

TEST_F(UpdatesTest, StatusReportsAPickWithinTenSecondsOnce) {
  auto& clock = app.manual_clock;
  EXPECT_EQ(updates.status(clock).current, "0.1.7");
  EXPECT_EQ(updates.status(clock).ready, std::nullopt);
  EXPECT_FALSE(updates.status(clock).asked);

  // asked is true for a pick less than ten seconds old: 9 s counts, 10 s and 11 s do not. Reading
  // the status uses the pick up, whatever the answer was.
  updates.ask_restart(clock);
  clock.advance(9s);
  EXPECT_TRUE(updates.status(clock).asked);
  EXPECT_FALSE(updates.status(clock).asked);

  updates.ask_restart(clock);
  clock.advance(11s);
  EXPECT_FALSE(updates.status(clock).asked);
  // Puts the clock back to the moment of the pick. The age is now 0 s, so a pick that was still
  // stored would be reported.
  clock.advance(-11s);
  EXPECT_FALSE(updates.status(clock).asked) << "the late read still used up the pick";

  updates.ask_restart(clock);
  clock.advance(10s);
  EXPECT_FALSE(updates.status(clock).asked);

  updates.ask_restart(clock);
  // The pick is now 5 s in the future, an age of -5 s, which is also below the limit.
  clock.advance(-5s);
  EXPECT_TRUE(updates.status(clock).asked) << "a pick later than now counts";
}

TEST_F(UpdatesTest, RestartRefusesWhileRingingThenWithNothingHeld) {
  updates.hold_update(app,
                      HeldUpdate{std::pair{found("0.1.8"), std::vector<std::uint8_t>{}}, "0.1.8"});
  // An update is held here, so the refusal comes from the ringing alone.
  EXPECT_EQ(updates.restart(app, true).error().text, "ringing");
  auto empty = make_updates();
  EXPECT_EQ(empty.restart(app, false).error().text, "none");
  // A refusal has no side effects: no exit is asked for and no marker is written.
  EXPECT_EQ(app.exit_status, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir / "show-after-update"));
}

TEST_F(UpdatesTest, RestartWritesTheMarkerPlansARelaunchAndExits) {
  // The first argument is the program's own path. The installer is given the ones after it, so the
  // relaunched program gets "--hidden" again.
  app.arguments = {"/usr/bin/murra", "--hidden"};
  updates.hold_update(app,
                      HeldUpdate{std::pair{found("0.1.8"), std::vector<std::uint8_t>{}}, "0.1.8"});
  ASSERT_TRUE(updates.restart(app, false));
  EXPECT_TRUE(std::filesystem::exists(app.data_dir / "show-after-update"));
  // The marker has no content; its being there is the whole message.
  EXPECT_EQ(std::filesystem::file_size(app.data_dir / "show-after-update"), 0u);
  EXPECT_EQ(app.exit_status, 0);
  // restart only plans the install and asks for the exit. The install itself happens in this call,
  // which the test makes in place of the app's shutdown.
  updates.install_at_exit(app);
  EXPECT_THAT(feed.installs, ElementsAre(std::pair<std::string, bool>{"0.1.8", true}));
  EXPECT_THAT(feed.install_args, ElementsAre(std::vector<std::string>{"--hidden"}));
}

TEST_F(UpdatesTest, AMarkerThatCannotBeWrittenDoesNotStopTheRestart) {
  // An empty path means there is no data folder. That costs a reported line, not the restart: a
  // hidden window is a smaller loss than an update left out.
  app.data_dir.clear();
  updates.hold_update(app,
                      HeldUpdate{std::pair{found("0.1.8"), std::vector<std::uint8_t>{}}, "0.1.8"});
  ASSERT_TRUE(updates.restart(app, false));
  EXPECT_THAT(lines, ElementsAre("The window may stay hidden after the update: no data folder\n"));
  EXPECT_EQ(app.exit_status, 0);
}

TEST_F(UpdatesTest, InstallAtExitFollowsThePlan) {
  // Builds a new update for each manager. The cases below also use a new manager each, so that no
  // plan carries over from one to the next.
  auto held = [&] {
    return HeldUpdate{std::pair{found("0.1.8"), std::vector<std::uint8_t>{'M', 'Z'}}, "0.1.8"};
  };
  // No plan: an exit nobody asked for installs nothing.
  updates.hold_update(app, held());
  updates.install_at_exit(app);
  EXPECT_TRUE(feed.installs.empty());

  // A plan with nothing held.
  auto nothing = make_updates();
  // The argument says whether the program should start again after the install; here there is
  // nothing held to install.
  nothing.plan_exit_install(false);
  nothing.install_at_exit(app);
  EXPECT_TRUE(feed.installs.empty());

  // Quit: installs without a new start.
  auto quit = make_updates();
  quit.hold_update(app, held());
  quit.plan_exit_install(false);
  quit.install_at_exit(app);
  EXPECT_THAT(feed.installs, ElementsAre(std::pair<std::string, bool>{"0.1.8", false}));

  // Failures: reported; only a planned relaunch starts the same version again.
  feed.install_failure = "invalid updater binary format";
  auto failed_quit = make_updates();
  failed_quit.hold_update(app, held());
  failed_quit.plan_exit_install(false);
  failed_quit.install_at_exit(app);
  EXPECT_EQ(app.restarts, 0);
  auto failed_restart = make_updates();
  failed_restart.hold_update(app, held());
  failed_restart.plan_exit_install(true);
  failed_restart.install_at_exit(app);
  // The relaunch was promised to the user, so the running version is started again; after a plain
  // quit the program stays closed.
  EXPECT_EQ(app.restarts, 1);
  EXPECT_THAT(lines, ElementsAre("Couldn't install the update: invalid updater binary format\n",
                                 "Couldn't install the update: invalid updater binary format\n"));
}

TEST_F(UpdatesTest, ATestUpdateIsHeldAndItsRestartKeepsTheProgramOpen) {
  updates.hold_test_update(app);
  app.run_posted();
  EXPECT_EQ(updates.ready_version(), "0.1.8");
  EXPECT_THAT(menu_changes, ElementsAre("ready", "offer"));
  // The feed offers the version the test update already holds. The rule turns it down, so the
  // cycle succeeds without a download.
  feed.answers = {std::optional(found("0.1.8"))};
  ASSERT_TRUE(updates.run_update_cycle(app));
  EXPECT_TRUE(feed.downloads.empty()) << "the test version is a floor like any held one";

  // Succeeds without asking for an exit: the test update is let go, the menu item withdrawn in a
  // posted task, and no marker written.
  ASSERT_TRUE(updates.restart(app, false));
  app.run_posted();
  EXPECT_EQ(updates.ready_version(), std::nullopt);
  EXPECT_THAT(menu_changes, ElementsAre("ready", "offer", "withdraw"));
  EXPECT_THAT(lines, ElementsAre("A test update has nothing to install, so Murra stays open.\n"));
  EXPECT_EQ(app.exit_status, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir / "show-after-update"));
  // Even an explicit plan installs nothing, because the restart above left nothing held.
  updates.plan_exit_install(true);
  updates.install_at_exit(app);
  EXPECT_TRUE(feed.installs.empty());
}

}  // namespace
}  // namespace murra
