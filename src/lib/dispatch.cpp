/*
 * Checks a page's call against the built-in policy, built once at the first call, and runs the
 * command only if it passes.
 */
#include "lib/dispatch.hpp"

#include "lib/access_policy.hpp"
#include "lib/page_commands.hpp"

namespace murra {

shell::InvokeResult dispatch_command(shell::App& app, const shell::Invoke& call) {
  static const AccessPolicy policy = AccessPolicy::built_in();
  if (auto allowed = policy.check(call.command, call.window_label, call.page_url); !allowed) {
    return refuse_page_call(allowed.error().text);
  }
  return run_page_command(app, call);
}

}  // namespace murra
