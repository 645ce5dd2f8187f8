// Puts the update feed client to work against real servers: checks a feed, downloads and
// verifies the package, and (as an AppImage) installs it. Prints one JSON line with the outcome.
//
//   feed_driver bucket
//   feed_driver checks --ca FILE --version V --endpoint URL...   (one check per address, in turn,
//               by one client)
//   feed_driver check|download|install --ca FILE --pubkey B64 --version V --time-limit S
//               [--target T --bundle B] [--relaunch] --endpoint URL... [-- PROGRAM-ARGS...]

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "lib/settings.hpp"
#include "shell/http.hpp"
#include "shell/installer.hpp"
#include "shell/machine_identity.hpp"
#include "update/feed_client.hpp"
#include "update/install.hpp"
#include "update/rollout.hpp"

using namespace murra;
using nlohmann::json;

namespace {

int print(const json& out) {
  std::cout << out.dump() << std::endl;
  return 0;
}

int failure(const std::string& stage, const std::string& text) {
  return print(json{{"ok", false}, {"stage", stage}, {"error", text}});
}

}  // namespace

int main(int argc, char** argv) {
  if (!build::kTestBuild) {
    std::cout << json{{"skip", "the test authority is honoured by test builds only"}}.dump()
              << "\n";
    return 77;
  }
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "bucket") {
    // This install's place in a staged rollout, as the program reads it.
    const auto identity = shell::install_identity();
    return print(
        json{{"bucket", update::rollout_bucket(identity.machine_id, identity.user, kIdentifier)},
             {"user", identity.user}});
  }
  update::UpdaterConfig config;
  std::string ca, version = "0.1.7";
  long time_limit = 60;
  bool relaunch = false;
  // The keys an AppImage asks for, also when the driver runs as none (check and download).
  shell::Platform platform{"linux", "x86_64", "appimage"};
  std::vector<std::string> program_args;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--ca")
      ca = next();
    else if (arg == "--pubkey")
      config.pubkey = next();
    else if (arg == "--version")
      version = next();
    else if (arg == "--time-limit")
      time_limit = std::stol(next());
    else if (arg == "--target")
      platform.target = next();
    else if (arg == "--bundle")
      platform.bundle_type = next();
    else if (arg == "--relaunch")
      relaunch = true;
    else if (arg == "--endpoint")
      config.endpoints.push_back(next());
    else if (arg == "--") {
      program_args.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return 2;
    }
  }

  auto settings = update::read_feed_settings(config, platform);
  if (!settings) return failure("settings", settings.error().text);
  settings->program_args = program_args;
  auto http = shell::make_http_client(shell::HttpOptions{ca});

  if (mode == "checks") {
    json outcomes = json::array();
    for (const auto& endpoint : settings->endpoints) {
      auto one = *settings;
      one.endpoints = {endpoint};
      auto check = update::check_feed(one, version, {}, std::chrono::seconds(time_limit), *http);
      outcomes.push_back(check.update ? json{{"ok", true}}
                                      : json{{"ok", false}, {"error", check.update.error().text}});
    }
    return print(json{{"checks", outcomes}});
  }

  auto check = update::check_feed(*settings, version, {}, std::chrono::seconds(time_limit), *http);
  auto& found = check.update;
  if (!found) return failure("check", found.error().text);
  if (!*found) return print(json{{"ok", true}, {"update", nullptr}});
  update::FoundUpdate& u = **found;
  json description = {{"current_version", u.current_version},
                      {"version", u.version},
                      {"date", u.date ? json(u.date->to_string()) : json(nullptr)},
                      {"notes", u.notes ? json(*u.notes) : json(nullptr)},
                      {"url", u.download_url.href},
                      {"signature", u.signature},
                      {"document", json::parse(write_json(u.document.root()))}};
  if (mode == "check") return print(json{{"ok", true}, {"update", description}});

  u.download_time_limit = std::chrono::seconds(time_limit);
  auto bytes = update::download_package(u, *http);
  if (!bytes) return failure("download", bytes.error().text);
  description["size"] = bytes->size();
  if (mode == "download") return print(json{{"ok", true}, {"update", description}});

  u.relaunch = relaunch;
  auto installer = shell::make_installer("Murra");
  // The installer ends the process with status 0 right after its clean-up: the outcome goes there.
  auto installed = update::install_package(u, *bytes, *installer, [] {
    std::cout << json{{"before_exit", true}}.dump() << std::endl;
    std::cout << json{{"ok", true}, {"installed", true}}.dump() << std::endl;
  });
  return failure("install", installed.error().text);
}
