#include "update/feed_release.hpp"

namespace murra::update {
namespace {

using nlohmann::json;

Error field_error(std::string_view what, std::string_view field, std::string_view detail) {
  return Error{std::string(what) + " `" + std::string(field) + "`: " + std::string(detail)};
}

Result<std::optional<std::string>> optional_string(const json* value, std::string_view field) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    return std::unexpected(field_error("invalid type for", field, "expected a string"));
  }
  return value->get<std::string>();
}

Result<Url> read_url(const std::string& text, std::string_view field) {
  auto url = parse_url(text);
  if (!url) return std::unexpected(field_error("invalid value for", field, url.error().text));
  return url;
}

Result<void> check_repeats(const JsonDocument& doc, const std::string& pointer) {
  auto found = doc.repeated_keys.find(pointer);
  if (found != doc.repeated_keys.end()) return fail("duplicate field `" + found->second + "`");
  return {};
}

std::string pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return out;
}

Result<FeedPlatform> read_platform(const JsonDocument& doc, const json& value,
                                   const std::string& pointer) {
  if (!value.is_object()) return fail("invalid type for a platform entry: expected an object");
  if (auto repeated = check_repeats(doc, pointer); !repeated) {
    return std::unexpected(repeated.error());
  }
  const auto url = value.find("url");
  const auto signature = value.find("signature");
  if (url == value.end()) return fail("missing field `url` in a platform entry");
  if (signature == value.end()) return fail("missing field `signature` in a platform entry");
  if (!url->is_string())
    return std::unexpected(field_error("invalid type for", "url", "expected a string"));
  if (!signature->is_string()) {
    return std::unexpected(field_error("invalid type for", "signature", "expected a string"));
  }
  auto parsed = read_url(url->get<std::string>(), "url");
  if (!parsed) return std::unexpected(parsed.error());
  return FeedPlatform{std::move(*parsed), signature->get<std::string>()};
}

// The six values in their order; a missing one is a null pointer.
struct Fields {
  const json* version = nullptr;
  const json* notes = nullptr;
  const json* pub_date = nullptr;
  const json* platforms = nullptr;
  const json* url = nullptr;
  const json* signature = nullptr;
  std::string platforms_pointer;
};

Result<FeedRelease> read_fields(const JsonDocument& doc, const Fields& f) {
  FeedRelease release;
  if (!f.version) return fail("missing field `version`");
  if (!f.version->is_string()) {
    return std::unexpected(field_error("invalid type for", "version", "expected a string"));
  }
  auto version = parse_semver(strip_leading_v(f.version->get_ref<const std::string&>()));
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
    if (auto repeated = check_repeats(doc, f.platforms_pointer); !repeated) {
      return std::unexpected(repeated.error());
    }
    std::map<std::string, FeedPlatform> platforms;
    for (const auto& [key, value] : f.platforms->items()) {
      auto platform = read_platform(doc, value, f.platforms_pointer + "/" + pointer_token(key));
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

  if (!release.platforms) {
    if (!release.url) return fail("the `url` field was not set on the updater response");
    if (!release.signature)
      return fail("the `signature` field was not set on the updater response");
  }
  return release;
}

}  // namespace

Result<FeedRelease> read_feed_release(const JsonDocument& doc) {
  const json& value = doc.value;
  Fields f;
  if (value.is_object()) {
    if (auto repeated = check_repeats(doc, ""); !repeated) return std::unexpected(repeated.error());
    auto get = [&](const char* key) -> const json* {
      auto found = value.find(key);
      return found == value.end() ? nullptr : &*found;
    };
    f.version = get("version");
    if (const json* name = get("name")) {
      if (f.version) return fail("duplicate field `version`");
      f.version = name;
    }
    f.notes = get("notes");
    f.pub_date = get("pub_date");
    f.platforms = get("platforms");
    f.url = get("url");
    f.signature = get("signature");
    f.platforms_pointer = "/platforms";
  } else if (value.is_array()) {
    if (value.size() != 6) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected an array of 6 values");
    }
    f.version = &value[0];
    f.notes = &value[1];
    f.pub_date = &value[2];
    f.platforms = &value[3];
    f.url = &value[4];
    f.signature = &value[5];
    f.platforms_pointer = "/3";
  } else {
    return fail("invalid type: expected a release object");
  }
  return read_fields(doc, f);
}

}  // namespace murra::update
