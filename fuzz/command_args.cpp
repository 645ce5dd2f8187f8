// The page's argument object as it arrives from the bridge: any text, any shape. Whatever it
// holds, a refusal and every text read from it must be valid UTF-8 for the answer to the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/command_args.hpp"
#include "utf8.hpp"

namespace {

template <class T, class Check>
void check(const murra::Result<T>& result, Check check_value) {
  if (result) {
    check_value(*result);
  } else {
    require_utf8(result.error().text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  murra::shell::Invoke call;
  call.args_json.assign(reinterpret_cast<const char*>(data), size);
  call.command = "incoming_call";
  check(murra::read_incoming_call_arg(call), [](const murra::IncomingCall& c) {
    for (const auto* text : {&c.id, &c.caller, &c.line}) require_utf8(*text);
  });
  call.command = "show_notification";
  check(murra::read_note_arg(call), [](const murra::Note& n) {
    for (const auto* text : {&n.id, &n.title, &n.body, &n.path}) require_utf8(*text);
  });
  call.command = "stop_ringing";
  check(murra::read_id_arg(call), [](const std::string& id) { require_utf8(id); });
  call.command = "plugin:window|set_theme";
  check(murra::read_theme_args(call),
        [](const murra::ThemeArgs& args) { require_utf8(args.label); });
  return 0;
}
