/*
 * Stands in for the desktop side of the program, so that tests can drive services through the App
 * interface and then look at what they asked for. FakeApp owns the windows, clock, notifier, login
 * start and installer, and hands out the same public members that a test sets up and inspects.
 * Posted work stays queued until run_posted runs it on the caller's thread. Failures are switched
 * on beforehand, by operation name for windows and the tray and by a text for notifications.
 */
#pragma once

// An in-process shell for unit tests: records window operations, runs posted work when asked,
// and reads time from a manual clock.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_installer.hpp"
#include "fake_tray.hpp"
#include "shell/app.hpp"

namespace murra::testing {

// Both times sit behind one lock, so a thread may read while the test moves them. advance and set
// move the two together; set_system moves the wall clock alone, as when someone changes the date.
class ManualClock final : public Clock {
 public:
  Steady steady_now() const override {
    std::lock_guard guard(lock_);
    return steady_;
  }
  System system_now() const override {
    std::lock_guard guard(lock_);
    return system_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard guard(lock_);
    steady_ += by;
    // System may count in coarser ticks than nanoseconds; a remainder below one tick is then
    // dropped.
    system_ += std::chrono::duration_cast<System::duration>(by);
  }
  void set(Steady when) {
    std::lock_guard guard(lock_);
    // Worked out before steady_ is overwritten, since the difference moves the system time: from
    // 1000 h to 1002 h adds two hours, and an earlier time moves both back.
    system_ += std::chrono::duration_cast<System::duration>(when - steady_);
    steady_ = when;
  }
  void set_system(System now) {
    std::lock_guard guard(lock_);
    system_ = now;
  }

 private:
  mutable std::mutex lock_;
  Steady steady_{std::chrono::hours(1000)};
  // A fixed midnight in UTC keeps results that depend on the date the same whenever the tests run.
  System system_{std::chrono::sys_days{std::chrono::year{2026} / 12 / 21}};
};

// Operations on the window go through act, which writes the name down first, so a call made to
// fail still appears in calls. show, focus and hide change the state only when they succeed;
// tokens, theme and scripts keep what was passed either way.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Result<void> restore() override { return act("restore"); }
  Result<void> show() override {
    if (!failing.contains("show")) visible = true;
    return act("show");
  }
  Result<void> focus(std::optional<std::string> activation_token) override {
    tokens.push_back(std::move(activation_token));
    if (!failing.contains("focus")) focused = true;
    return act("focus");
  }
  Result<void> hide() override {
    if (!failing.contains("hide")) visible = false;
    return act("hide");
  }
  Result<bool> is_visible() const override { return query("is_visible", visible); }
  Result<bool> is_focused() const override { return query("is_focused", focused); }
  Result<void> request_user_attention() override { return act("request_user_attention"); }
  Result<void> set_theme(shell::Theme theme) override {
    this->theme = theme;
    return act("set_theme");
  }
  Result<void> evaluate_script(std::string script) override {
    scripts.push_back(script);
    return act("evaluate_script");
  }

  std::vector<std::string> calls;
  std::vector<std::string> scripts;
  std::set<std::string> failing;  // operations that fail
  bool visible = false;
  bool focused = false;
  // The activation token of each focus request.
  std::vector<std::optional<std::string>> tokens;
  shell::Theme theme = shell::Theme::dark;

 private:
  Result<void> act(const std::string& name) {
    calls.push_back(name);
    if (failing.contains(name)) return fail(name + " failed");
    return {};
  }
  Result<bool> query(const std::string& name, bool value) const {
    if (failing.contains(name)) return std::unexpected(Error{name + " failed"});
    return value;
  }
  std::string label_;
};

class FakeNotifier final : public shell::Notifier {
 public:
  void show(const shell::Notification& notification, Failed failed) override {
    // The text is copied under the lock and failed runs after its release, because a callback that
    // used this notifier again would deadlock on the plain mutex. It runs before show returns, and
    // the notification is in shown even then.
    std::optional<std::string> failing;
    {
      std::lock_guard guard(lock);
      shown.push_back(notification);
      failing = failure;
    }
    if (failing) failed(Error{*failing});
  }
  void withdraw(const std::string& group) override {
    std::lock_guard guard(lock);
    withdrawn.push_back(group);
  }
  void on_activated(std::function<void(shell::Activation)> next) override {
    std::lock_guard guard(lock);
    handler = std::move(next);
  }
  void activate(shell::Activation activation) {
    std::function<void(shell::Activation)> current;
    {
      std::lock_guard guard(lock);
      // Copied out so that the handler can show, withdraw or set a new handler while it runs.
      current = handler;
    }
    if (current) current(std::move(activation));
  }

  std::mutex lock;
  std::vector<shell::Notification> shown;
  std::vector<std::string> withdrawn;
  std::optional<std::string> failure;
  std::function<void(shell::Activation)> handler;
};

class FakeApp final : public shell::App {
 public:
  FakeApp() {
    windows["main"] = std::make_shared<FakeWindow>("main");
    // Updated by the system unless a test says otherwise: setup then starts no update loop.
    updater.platform = std::nullopt;
  }

  Result<void> post(std::function<void()> work) override {
    std::lock_guard guard(lock_);
    // Only new work is refused once the loop has ended; what was queued before still runs in
    // run_posted.
    if (loop_ended) return fail("the event loop has ended");
    posted_.push_back(std::move(work));
    return {};
  }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : found->second;
  }
  void exit(int status) override { exit_status = status; }
  Result<void> restart() override {
    ++restarts;
    return {};
  }
  std::span<const std::string> args() const override { return arguments; }
  Result<std::filesystem::path> app_data_dir() const override {
    if (data_dir.empty()) return fail("no data folder");
    return data_dir;
  }
  const Clock& clock() const override { return manual_clock; }
  shell::Notifier& notifier() override { return notifications; }
  shell::LoginStart& login_start() override { return login; }
  shell::Installer& installer() override { return updater; }

  Result<std::shared_ptr<shell::TrayMenu>> create_tray_menu(
      std::vector<shell::MenuEntry> entries) override {
    tray_calls.push_back("menu");
    if (tray_failing.contains("menu")) return fail("menu failed");
    tray_menu = std::make_shared<FakeTrayMenu>(std::move(entries));
    return tray_menu;
  }
  // Reads the size from the PNG header; the pixels stay blank.
  Result<shell::TrayImage> decode_image(std::span<const std::uint8_t> png) override {
    tray_calls.push_back("image");
    if (tray_failing.contains("image")) return fail("image failed");
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // After the 8-byte signature come the length and name of the first chunk, 4 bytes each, then
    // the width at 16 and the height at 20, so 24 bytes is the least that holds both. The length
    // test comes first because the comparison and word read without bounds checks.
    if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
      return fail("not a PNG");
    }
    auto word = [&](std::size_t at) {
      // Big-endian: bytes 00 00 01 00 give 256.
      return int(png[at]) << 24 | int(png[at + 1]) << 16 | int(png[at + 2]) << 8 | int(png[at + 3]);
    };
    shell::TrayImage image{word(16), word(20), {}};
    // Four zero bytes for each pixel, so 32 by 32 makes 4096; the cast keeps the product out of
    // int.
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    return image;
  }
  Result<void> create_tray_icon(shell::TrayIconDefinition definition) override {
    tray_calls.push_back("icon");
    if (tray_failing.contains("icon")) return fail("icon failed");
    tray_icon = std::move(definition);
    return {};
  }
  Result<void> set_tray_icon_look(std::string_view id, std::string tooltip,
                                  shell::TrayImage image) override {
    // A look needs an icon made earlier with the same id. It goes to tray_looks only, and
    // tray_icon keeps the image it was created with.
    if (!tray_icon || tray_icon->id != id) return fail("no tray icon");
    tray_looks.push_back({std::move(tooltip), std::move(image)});
    return {};
  }
  Result<void> show_badge(shell::Badge badge) override {
    badges.push_back(badge);
    return {};
  }
  // The user picks a menu entry: the mark flips, then the icon's handler runs.
  void pick(std::string_view id) {
    if (tray_menu) tray_menu->flip_if_check(id);
    // Needs an icon already created. The handler comes second so that it finds the mark as the
    // user left it.
    tray_icon->on_menu(*this, id);
  }

  template <class T>
  void put_state(std::shared_ptr<T> value) {
    state_.put<T>(std::move(value));
  }

  // Runs posted work, including work that it posts in turn; returns how many items ran.
  int run_posted() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        // Held only to take one item. The work runs unlocked because it may call post, which takes
        // the same lock; an item that posts one more makes the count 2.
        std::lock_guard guard(lock_);
        if (posted_.empty()) return ran;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
      ++ran;
    }
  }

  FakeWindow& main() { return *windows.at("main"); }

  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<std::string> arguments{"/usr/bin/murra"};
  std::filesystem::path data_dir;
  ManualClock manual_clock;
  FakeNotifier notifications;
  FakeLoginStart login;
  FakeInstaller updater;
  std::vector<std::string> tray_calls;
  std::set<std::string> tray_failing;  // "menu", "image", "icon"
  std::shared_ptr<FakeTrayMenu> tray_menu;
  std::optional<shell::TrayIconDefinition> tray_icon;
  // Each change of the icon's look, and each badge shown, in order.
  std::vector<std::pair<std::string, shell::TrayImage>> tray_looks;
  std::vector<shell::Badge> badges;
  std::optional<int> exit_status;
  int restarts = 0;
  bool loop_ended = false;

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace murra::testing
