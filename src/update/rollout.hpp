#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murra::update {

// An install's place in a staged rollout, 0–99 and the same at every start: BLAKE2b-256 keyed
// with `application_id` of the machine id, a line feed and the user, its first 8 bytes read
// little-endian, modulo 100. Without a machine id the install is last in line (99).
int rollout_bucket(const std::optional<std::string>& machine_id, std::string_view user,
                   std::string_view application_id);

// A release reaches the buckets below its rollout share.
inline bool rollout_takes(int bucket, int rollout) {
  return bucket < rollout;
}

}  // namespace murra::update
