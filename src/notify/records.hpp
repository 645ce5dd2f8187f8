#pragma once

#include <string>

namespace murra {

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
