// The page's argument object as it arrives from the bridge: any text, any shape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/command_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  murra::shell::Invoke call;
  call.args_json.assign(reinterpret_cast<const char*>(data), size);
  call.command = "incoming_call";
  (void)murra::read_incoming_call_arg(call);
  call.command = "show_notification";
  (void)murra::read_note_arg(call);
  call.command = "stop_ringing";
  (void)murra::read_id_arg(call);
  return 0;
}
