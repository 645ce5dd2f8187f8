#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murra {

// Where and how loud a call rings, as the page asks for it.
struct CallRing {
  bool all = false;                  // every output
  std::vector<std::string> outputs;  // output ids, "default" for the default one; none: the default
  float volume = 1.0f;               // a linear gain, 0 to 1
};

// An incoming call as the page announces it.
struct IncomingCall {
  std::string id;
  std::string caller;
  std::string line;
};

// A message the page asks to show as a desktop notification.
struct Note {
  std::string id;
  std::string title;
  std::string body;
  std::string path;
};

}  // namespace murra
