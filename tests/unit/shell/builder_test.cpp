/*
 * Runs Builder::build on a backend whose hooks note their names and hand back preset results, so
 * the tests can assert the order of the start sequence and where a failure cuts it short. A test
 * sets the results and registers extensions first, calls build, then reads the recorded calls and
 * what make_app was given. The extension hooks return fakes and make_app returns no app, so
 * nothing is really started.
 */
#include "shell/builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "fake_installer.hpp"
#include "fake_shell.hpp"

namespace murra::shell {
namespace {

using ::testing::ElementsAre;

// A backend that records the order in which the shared start sequence calls its hooks.
class RecordingBuilder final : public Builder {
 public:
  std::vector<std::string> calls;
  // Passed on by toolkit_starts_beside_guard. While it is false the guard and the toolkit are
  // expected in that fixed order; when true they may record in either order.
  bool beside = false;
  // True lets this start run; an error here ends the build before make_app.
  Result<bool> guard = true;
  Result<void> toolkit;

 protected:
  Result<void> prepare() override {
    calls.push_back("prepare");
    return {};
  }
  Result<bool> acquire_instance_guard(const AppConfig&, SecondStartSink) override {
    record("guard");
    return guard;
  }
  Result<void> start_toolkit(const AppConfig&) override {
    record("toolkit");
    return toolkit;
  }
  bool toolkit_starts_beside_guard() const override { return beside; }
  // The guard and the toolkit may record from two threads at once.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  std::unique_ptr<Notifier> make_notifier(const AppConfig&) override {
    calls.push_back("notifier");
    return std::make_unique<testing::FakeNotifier>();
  }
  std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> args) override {
    // at(0) throws on an empty list, so a test that registers login start has to give at least one
    // argument.
    calls.push_back("login start " + args.at(0));
    return std::make_unique<testing::FakeLoginStart>();
  }
  std::unique_ptr<Installer> make_installer(const AppConfig&) override {
    calls.push_back("installer");
    return std::make_unique<testing::FakeInstaller>();
  }
  std::unique_ptr<RunningApp> make_app(AppConfig config, Extensions extensions,
                                       StateMap state) override {
    calls.push_back("app");
    extensions_ = std::move(extensions);
    state_ = std::move(state);
    config_ = std::move(config);
    return nullptr;  // the sequence up to here is what these tests look at
  }

 public:
  // Filled by make_app, so these three hold nothing of use after a build that stopped earlier.
  Extensions extensions_;
  StateMap state_;
  AppConfig config_;

 private:
  std::mutex mutex_;
};

// Build refuses to run without a dispatcher, so the tests that want to get further register this
// one.
InvokeResult no_command(App&, const Invoke&) {
  return "null";
}

TEST(Builder, MakesTheExtensionsInTheOrderOfRegistrationAfterTheGuard) {
  RecordingBuilder builder;
  // Registering this handler is what brings the guard into the sequence; the bare builder below
  // registers none and records no "guard".
  builder.single_instance(
      [](App&, std::vector<std::string>, std::string, std::optional<std::string>) {});
  builder.notifications();
  builder.login_start({"--hidden"});
  builder.updater();
  builder.manage(std::make_shared<int>(7));
  builder.invoke_handler(no_command);
  AppConfig config;
  config.product_name = "Murra";
  // Success here means that no error came back: the app pointer inside the result is null, as
  // make_app returned it.
  ASSERT_TRUE(builder.build(config));
  EXPECT_THAT(builder.calls, ElementsAre("prepare", "guard", "toolkit", "notifier",
                                         "login start --hidden", "installer", "app"));
  // State is looked up by the type pointed to: the shared_ptr<int> given to manage is found as
  // int.
  EXPECT_EQ(builder.state_.get<int>(), 7);
  EXPECT_EQ(builder.config_.product_name, "Murra");
}

// Beside the guard, the toolkit's start counts only once the guard has let this start run: the
// guard's failure is the one reported, and a toolkit that failed still stops the build.
TEST(Builder, AToolkitStartedBesideTheGuardCountsOnlyOnceTheGuardLetsTheStartRun) {
  // Each case gets a fresh builder, as the recorded calls would otherwise pile up from one case to
  // the next.
  auto build = [](Result<bool> guard, Result<void> toolkit) {
    RecordingBuilder builder;
    builder.beside = true;
    builder.guard = std::move(guard);
    builder.toolkit = std::move(toolkit);
    builder.single_instance(
        [](App&, std::vector<std::string>, std::string, std::optional<std::string>) {});
    builder.invoke_handler(no_command);
    auto built = builder.build(AppConfig{});
    // Entries 1 and 2 come from hooks that may finish either way round, so they are sorted:
    // "toolkit", "guard" becomes "guard", "toolkit". Entry 0, "prepare", and a later "app" keep
    // their places. Both hooks must have recorded, or the range would run past the end.
    std::sort(builder.calls.begin() + 1, builder.calls.begin() + 3);
    return std::pair(std::move(built), builder.calls);
  };
  auto [both_fine, calls] = build(true, {});
  ASSERT_TRUE(both_fine);
  EXPECT_THAT(calls, ElementsAre("prepare", "guard", "toolkit", "app"));
  // Both fail, and the toolkit's message must not hide the guard's, which also gains a prefix.
  auto [no_guard, guard_calls] = build(fail("the bus is gone"), fail("cannot open display: "));
  EXPECT_EQ(no_guard.error().text, "Couldn't reach the running instance: the bus is gone");
  EXPECT_THAT(guard_calls, ElementsAre("prepare", "guard", "toolkit"));
  auto [no_toolkit, toolkit_calls] = build(true, fail("cannot open display: "));
  EXPECT_EQ(no_toolkit.error().text, "cannot open display: ");
  EXPECT_THAT(toolkit_calls, ElementsAre("prepare", "guard", "toolkit"));
}

TEST(Builder, WhatWasNotRegisteredStandsInWithARefusalAndAMissingDispatcherStopsTheBuild) {
  RecordingBuilder bare;
  bare.invoke_handler(no_command);
  ASSERT_TRUE(bare.build(AppConfig{}));
  EXPECT_THAT(bare.calls, ElementsAre("prepare", "toolkit", "app"));
  std::string refusal;
  bare.extensions_.notifier->show({}, [&](const Error& error) { refusal = error.text; });
  EXPECT_EQ(refusal, "no notification service was registered");
  EXPECT_EQ(bare.extensions_.login_start->is_on().error().text,
            "no login-start facility was registered");
  EXPECT_FALSE(bare.extensions_.installer->updates_itself());
  EXPECT_EQ(bare.extensions_.installer->install({}, {}).error().text, "no updater was registered");

  RecordingBuilder without_dispatcher;
  auto built = without_dispatcher.build(AppConfig{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "no page command dispatcher was registered");
  // The dispatcher is checked ahead of every hook: not even prepare ran.
  EXPECT_TRUE(without_dispatcher.calls.empty());
}

}  // namespace
}  // namespace murra::shell
