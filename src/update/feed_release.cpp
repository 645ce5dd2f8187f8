#include "update/feed_release.hpp"

namespace murra::update {
namespace {

Error field_error(std::string_view what, std::string_view field, std::string_view detail) {
  return Error{std::string(what) + " `" + std::string(field) + "`: " + std::string(detail)};
}

// Absent and null both give an empty optional, while another type is an error. Callers therefore
// test twice: first for the error, then for the value.
Result<std::optional<std::string>> optional_string(std::optional<JsonValue> value,
                                                   std::string_view field) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    return std::unexpected(field_error("invalid type for", field, "expected a string"));
  }
  return value->string();
}

Result<Url> read_url(const std::string& text, std::string_view field) {
  auto url = parse_url(text);
  if (!url) return std::unexpected(field_error("invalid value for", field, url.error().text));
  return url;
}

// Runs before an object's fields are used, so no lookup has to choose between two values of one
// key.
Result<void> check_repeats(JsonValue object) {
  if (auto key = object.repeated_key()) return fail("duplicate field `" + *key + "`");
  return {};
}

// Stricter than the top level: both fields are required, and a null is refused as a wrong type.
Result<FeedPlatform> read_platform(JsonValue value) {
  if (!value.is_object()) return fail("invalid type for a platform entry: expected an object");
  if (auto repeated = check_repeats(value); !repeated) return std::unexpected(repeated.error());
  const auto url = value.find("url");
  const auto signature = value.find("signature");
  if (!url) return fail("missing field `url` in a platform entry");
  if (!signature) return fail("missing field `signature` in a platform entry");
  if (!url->is_string())
    return std::unexpected(field_error("invalid type for", "url", "expected a string"));
  if (!signature->is_string()) {
    return std::unexpected(field_error("invalid type for", "signature", "expected a string"));
  }
  auto parsed = read_url(url->string(), "url");
  if (!parsed) return std::unexpected(parsed.error());
  return FeedPlatform{std::move(*parsed), signature->string()};
}

// The six values in their order, and the object form's rollout; a missing one is empty.
struct Fields {
  std::optional<JsonValue> version, notes, pub_date, platforms, url, signature, rollout;
};

Result<int> read_rollout(std::optional<JsonValue> value) {
  if (!value || value->is_null()) return 100;
  const auto* share = value->get_if<std::uint64_t>();
  if (!share || *share > 100) {
    return std::unexpected(
        field_error("invalid value for", "rollout", "expected an integer from 0 to 100"));
  }
  return static_cast<int>(*share);
}

Result<FeedRelease> read_fields(const Fields& f) {
  FeedRelease release;
  if (!f.version) return fail("missing field `version`");
  if (!f.version->is_string()) {
    return std::unexpected(field_error("invalid type for", "version", "expected a string"));
  }
  auto version = parse_semver(strip_leading_v(f.version->string()));
  if (!version)
    return std::unexpected(field_error("invalid value for", "version", version.error().text));
  release.version = std::move(*version);

  auto notes = optional_string(f.notes, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);

  auto date_text = optional_string(f.pub_date, "pub_date");
  if (!date_text) return std::unexpected(date_text.error());
  if (*date_text) {
    auto date = parse_rfc3339(**date_text);
    if (!date) return fail("invalid value for `pub_date`: " + date.error().text);
    release.pub_date = *date;
  }

  if (f.platforms && !f.platforms->is_null()) {
    if (!f.platforms->is_object()) {
      return std::unexpected(field_error("invalid type for", "platforms", "expected an object"));
    }
    if (auto repeated = check_repeats(*f.platforms); !repeated) {
      return std::unexpected(repeated.error());
    }
    std::map<std::string, FeedPlatform> platforms;
    for (const auto& [key, value] : f.platforms->members()) {
      auto platform = read_platform(value);
      if (!platform) return std::unexpected(platform.error());
      platforms.emplace(key, std::move(*platform));
    }
    release.platforms = std::move(platforms);
  }

  auto url = optional_string(f.url, "url");
  if (!url) return std::unexpected(url.error());
  if (*url) {
    auto parsed = read_url(**url, "url");
    if (!parsed) return std::unexpected(parsed.error());
    release.url = std::move(*parsed);
  }
  auto signature = optional_string(f.signature, "signature");
  if (!signature) return std::unexpected(signature.error());
  release.signature = std::move(*signature);

  auto rollout = read_rollout(f.rollout);
  if (!rollout) return std::unexpected(rollout.error());
  release.rollout = *rollout;

  if (!release.platforms) {
    if (!release.url) return fail("the `url` field was not set on the updater response");
    if (!release.signature)
      return fail("the `signature` field was not set on the updater response");
  }
  return release;
}

}  // namespace

Result<FeedRelease> read_feed_release(JsonValue document) {
  Fields f;
  if (document.is_object()) {
    if (auto repeated = check_repeats(document); !repeated)
      return std::unexpected(repeated.error());
    f.version = document.find("version");
    if (auto name = document.find("name")) {
      if (f.version) return fail("duplicate field `version`");
      f.version = name;
    }
    f.notes = document.find("notes");
    f.pub_date = document.find("pub_date");
    f.platforms = document.find("platforms");
    f.url = document.find("url");
    f.signature = document.find("signature");
    f.rollout = document.find("rollout");
  } else if (document.is_array()) {
    if (document.size() != 6) {
      return fail("invalid length " + std::to_string(document.size()) +
                  ", expected an array of 6 values");
    }
    f.version = document[0];
    f.notes = document[1];
    f.pub_date = document[2];
    f.platforms = document[3];
    f.url = document[4];
    f.signature = document[5];
  } else {
    return fail("invalid type: expected a release object");
  }
  return read_fields(f);
}

}  // namespace murra::update
