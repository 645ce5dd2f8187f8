/*
 * Shows, hides and raises the main window, and decides at start whether it appears at all. Callers
 * on other threads go through show_main_window, which posts the work to the main thread; code
 * already there calls bring_main_window_forward directly. note_window bundles these steps with
 * deliveries to the page's inbox, so that notification code can reach the window and the page
 * through plain callbacks. The start rule weighs an update's marker file against the hidden
 * argument, with file access passed in.
 */
#include "lib/main_window.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "lib/page_events.hpp"
#include "lib/page_inbox.hpp"
#include "lib/settings.hpp"
#include "shell/json.hpp"

namespace murra {

void bring_main_window_forward(shell::App& app, std::optional<std::string> activation_token) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return;
  (void)window->restore();
  (void)window->show();
  (void)window->focus(std::move(activation_token));
}

void show_main_window(shell::App& app, std::optional<std::string> activation_token) {
  // A failed post means the loop has ended: there is no window to bring forward.
  (void)app.post([&app, token = std::move(activation_token)]() mutable {
    // The closure owns the token because show_main_window may have returned before this runs; it
    // is mutable so that the token can be moved on.
    bring_main_window_forward(app, std::move(token));
  });
}

// The callbacks hold a reference to the app, so the returned value must not be used after the app
// is gone.
NoteWindow note_window(shell::App& app) {
  return NoteWindow{
      .bring_forward =
          [&app](std::optional<std::string> activation_token) {
            show_main_window(app, std::move(activation_token));
          },
      .request_attention =
          [&app] {
            (void)app.post([&app] {
              if (auto window = app.window(kMainWindowLabel))
                (void)window->request_user_attention();
            });
          },
      .deliver_opened =
          [&app](std::string path, std::optional<std::string> activation_token) {
            app.state<PageInbox>().deliver(
                app, PageEvent::opened, json_string(path),
                {.bring_forward = true, .activation_token = std::move(activation_token)});
          },
      .deliver_call_action =
          [&app](CallAction action, std::optional<std::string> activation_token) {
            // Only an answer raises the window and passes the token on. Any other action, such as
            // a decline, reaches the page with the window left where it is.
            const bool answer = action.action == kAnswerAction;
            std::string json = R"({"id":)" + json_string(action.call_id) + R"(,"action":)" +
                               json_string(action.action) + "}";
            app.state<PageInbox>().deliver(
                app, PageEvent::call_action, std::move(json),
                {.keep = kPendingCallActions,
                 .bring_forward = answer,
                 .activation_token = answer ? std::move(activation_token) : std::nullopt});
          },
  };
}

void hide_on_close(shell::App&, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  // The veto keeps the window in existence, so hiding it is enough and show_main_window can bring
  // the same one back.
  event.veto_close = true;
  (void)window.hide();
}

MarkerAccess real_marker_access() {
  return MarkerAccess{
      .last_write_time = [](const std::filesystem::path& path) -> Result<Clock::System> {
        std::error_code error;
        // Only the empty file that an update writes counts: a folder there could never be used
        // up and would show the window at every start; a link could point anywhere.
        auto status = std::filesystem::symlink_status(path, error);
        if (error) return fail(error.message());
        if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
        auto time = std::filesystem::last_write_time(path, error);
        if (error) return fail(error.message());
        // The file clock's epoch is up to the library, so the time is converted to the system
        // clock before it can be compared with `now`.
        return std::chrono::time_point_cast<Clock::System::duration>(
            std::chrono::file_clock::to_sys(time));
      },
      .remove =
          [](const std::filesystem::path& path) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
          },
  };
}

bool shown_at_start(const Result<std::filesystem::path>& data_dir, Clock::System now,
                    std::span<const std::string> args, const MarkerAccess& markers) {
  if (data_dir) {
    auto marker = *data_dir / kShowAfterUpdateMarker;
    if (auto written = markers.last_write_time(marker)) {
      // Removed before its age is looked at, so a stale marker is cleared as well as a fresh one.
      markers.remove(marker);
      // A marker written at 1000 s still wins at 1599 s; at 1600 s the difference is 600 and the
      // arguments decide. A time in the future gives a negative difference, which passes too.
      if (now - *written < std::chrono::seconds(600)) return true;
    }
  }
  // Compares whole arguments, so "--hidden=1" does not hide the window. This line also decides
  // when there is no data folder or no readable marker.
  return std::ranges::find(args, std::string_view(kHiddenArgument)) == args.end();
}

void apply_initial_visibility(shell::App& app, bool always_shown) {
  // At once rather than a turn of the loop later: the window maps while the loop starts. The
  // rule runs either way: it uses up an update's marker.
  if (shown_at_start(app.app_data_dir(), app.clock().system_now(), app.args(),
                     real_marker_access()) ||
      always_shown) {
    bring_main_window_forward(app);
  }
}

}  // namespace murra
