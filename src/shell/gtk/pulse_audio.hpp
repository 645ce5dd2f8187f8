#pragma once

#include <memory>
#include <string>

#include "shell/audio.hpp"

namespace murra::shell::gtk {

inline constexpr const char* kPulseSoname = "libpulse.so.0";

// The sound server's output through the libpulse that `soname` names, loaded at the first sound
// (once per process); when it cannot be loaded, every sound fails saying that sound is
// unavailable and why.
std::shared_ptr<AudioOutput> make_pulse_output(std::string soname = kPulseSoname);

}  // namespace murra::shell::gtk
