/*
 * Tests the start sequence of Builder::build() without a real desktop. RecordingBuilder overrides
 * the hooks, notes each call in calls and hands back fakes; its make_app() keeps the assembled
 * parts so that a test can look at them after build() returns. The tests register different sets
 * of facilities and compare the recorded order, the replacements for absent facilities and the
 * error for a missing dispatcher.
 */
#include "shell/builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_installer.hpp"
#include "fake_shell.hpp"

namespace murra::shell {
namespace {

using ::testing::ElementsAre;

// A backend that records the order in which the shared start sequence calls its hooks.
class RecordingBuilder final : public Builder {
 public:
  std::vector<std::string> calls;

 protected:
  Result<void> prepare() override {
    calls.push_back("prepare");
    return {};
  }
  Result<bool> acquire_instance_guard(const AppConfig&, SecondStartSink) override {
    calls.push_back("guard");
    // With true the sequence goes on to start_toolkit().
    return true;
  }
  Result<void> start_toolkit(const AppConfig&) override {
    calls.push_back("toolkit");
    return {};
  }
  std::unique_ptr<Notifier> make_notifier(const AppConfig&) override {
    calls.push_back("notifier");
    return std::make_unique<testing::FakeNotifier>();
  }
  std::unique_ptr<LoginStart> make_login_start(std::vector<std::string> args) override {
    // Recording the first argument shows that the registered list arrives here; at(0) throws if
    // the list is empty.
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
    // The parts are moved into this builder, which outlives build(), because no app is made to own
    // them.
    extensions_ = std::move(extensions);
    state_ = std::move(state);
    config_ = std::move(config);
    return nullptr;  // the sequence up to here is what these tests look at
  }

 public:
  Extensions extensions_;
  StateMap state_;
  AppConfig config_;
};

// build() fails without a dispatcher, so tests that need it to succeed register this one.
InvokeResult no_command(App&, const Invoke&) {
  return "null";
}

TEST(Builder, MakesTheExtensionsInTheOrderOfRegistrationAfterTheGuard) {
  RecordingBuilder builder;
  builder.single_instance(
      [](App&, std::vector<std::string>, std::string, std::optional<std::string>) {});
  builder.notifications();
  builder.login_start({"--hidden"});
  builder.updater();
  builder.manage(std::make_shared<int>(7));
  builder.invoke_handler(no_command);
  AppConfig config;
  config.product_name = "Murra";
  ASSERT_TRUE(builder.build(config));
  EXPECT_THAT(builder.calls, ElementsAre("prepare", "guard", "toolkit", "notifier",
                                         "login start --hidden", "installer", "app"));
  EXPECT_EQ(builder.state_.get<int>(), 7);
  EXPECT_EQ(builder.config_.product_name, "Murra");
}

TEST(Builder, WhatWasNotRegisteredStandsInWithARefusalAndAMissingDispatcherStopsTheBuild) {
  RecordingBuilder bare;
  bare.invoke_handler(no_command);
  ASSERT_TRUE(bare.build(AppConfig{}));
  // The guard is absent too: its hook runs only after single_instance() was called.
  EXPECT_THAT(bare.calls, ElementsAre("prepare", "toolkit", "app"));
  std::string refusal;
  // The refusal has to arrive before show() returns, since the next line reads it.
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
  // The dispatcher is checked ahead of the hooks, so this failure leaves nothing started.
  EXPECT_TRUE(without_dispatcher.calls.empty());
}

}  // namespace
}  // namespace murra::shell
