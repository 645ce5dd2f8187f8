#pragma once

#include <optional>
#include <string_view>

#include "notify/notes.hpp"
#include "notify/records.hpp"
#include "ringer/ringer.hpp"

namespace murra {

// The page's ring choice as the Ringer takes it.
inline std::optional<RingChoice> ring_choice(const std::optional<CallRing>& ring) {
  if (!ring) return std::nullopt;
  return RingChoice{.all = ring->all, .outputs = ring->outputs, .volume = ring->volume};
}

// The Ringer's operations for the notification service, through `ringer` (a pointer, raw or
// shared, that outlives the service).
template <class RingerPointer>
CallRinging call_ringing(RingerPointer ringer) {
  return CallRinging{
      .ring =
          [ringer](std::string_view call_id, const std::optional<CallRing>& ring) {
            ringer->ring(call_id, ring_choice(ring));
          },
      .stop = [ringer](std::string_view call_id) { ringer->stop(call_id); },
      .rings = [ringer](std::string_view call_id) { return ringer->rings(call_id); },
  };
}

}  // namespace murra
