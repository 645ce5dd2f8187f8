// Any bytes as a page's bridge message, through the real dispatcher and services: a call gets
// exactly one answer, which is JSON, valid UTF-8 and carries the call's id; anything else gets
// none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_shell.hpp"
#include "lib/assembled_services.hpp"
#include "lib/dispatch.hpp"
#include "lib/main_window.hpp"
#include "lib/settings.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/json.hpp"
#include "utf8.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// One application for the whole run, so that no input pays for a ringer thread of its own.
// What the services keep between inputs is bounded: the recent note ids, and the ringer's calls
// until they expire.
struct Assembly {
  Assembly() { services.put_into(app); }
  murra::testing::AssembledServices services;
  murra::testing::FakeApp app;
};

Assembly& assembly() {
  static auto* kept = new Assembly;
  return *kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  auto& [services, app] = assembly();
  const std::string page_url = murra::production_origin() + "/";
  const auto call = murra::shell::read_bridge_call(message, "main", page_url);
  const bool is_call = call.has_value();

  int calls = 0;
  auto answer = murra::shell::answer_bridge_message(message, std::string(murra::kMainWindowLabel),
                                                    page_url, [&](murra::shell::Invoke invoke) {
                                                      ++calls;
                                                      return murra::dispatch_command(app, invoke);
                                                    });
  app.run_posted();
  {
    std::lock_guard guard(app.notifications.lock);
    app.notifications.shown.clear();
  }

  require(answer.has_value() == is_call);
  require(calls == (is_call ? 1 : 0));
  if (!answer) return 0;
  require(valid_utf8(*answer));
  auto reply = murra::parse_json(*answer);
  require(reply.has_value());
  auto root = reply->root();
  auto id = root.find("id");
  require(id.has_value());
  // A whole id is written as an integer.
  if (const auto* whole = id->get_if<std::uint64_t>()) {
    require(static_cast<double>(*whole) == call->id);
  } else if (const auto* negative = id->get_if<std::int64_t>()) {
    require(static_cast<double>(*negative) == call->id);
  } else {
    const double* number = id->get_if<double>();
    require(number != nullptr && *number == call->id);
  }
  auto ok = root.find("ok");
  auto value = root.find("value");
  require(ok && ok->get_if<bool>() != nullptr && value && value->is_string());
  require(murra::parse_json(value->string()).has_value());
  return 0;
}
