#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murra::shell {

// Each Windows installer leaves this file beside Murra.exe, naming itself ("nsis" or "msi"), so
// that the installed program asks the feed for a package of its own kind. A file rather than a
// registry value: it belongs to this copy, goes with its files, and a copy placed by hand has none.
inline constexpr std::string_view kBundleRecordFile = "bundle-type.txt";

// The bundle type that a record's text names. No record, or one naming neither, counts as NSIS:
// every install made before the record existed came from the NSIS installer.
std::string recorded_bundle_type(std::optional<std::string_view> record);

}  // namespace murra::shell
