// The release command's check of what it lays out, with the program's own verifier: a release
// that this build's users could not verify never leaves the release owner's machine.
//
//   murra_check_release key PUBLIC_KEY_FILE      the key is the one built into this program
//   murra_check_release feed DOCUMENT DIR        every entry's package under DIR verifies
//   murra_check_release package FILE SIGNATURE VERSION   a package outside the feeds verifies
#include <sodium.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "shell/json.hpp"
#include "update/feed_release.hpp"
#include "update/minisign.hpp"

namespace {

using namespace murra;

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Compares key ids and keys, not texts: the untrusted comment line may say anything.
Result<void> check_key(const std::string& public_key_file) {
  auto file = read_file(public_key_file);
  if (!file) return std::unexpected(file.error());
  auto given = update::decode_public_key(base64(*file));
  if (!given) return fail(public_key_file + ": " + given.error().text);
  auto built = update::decode_public_key(build::kUpdatePubkey);
  if (!built) return fail("the program's own key: " + built.error().text);
  if (given->key_id != built->key_id || given->key != built->key) {
    return fail(
        "the secret key is not the one whose public half is built into this program: its users "
        "could not verify this release");
  }
  return {};
}

Result<void> check_package(const std::string& path, const std::string& signature_file,
                           const std::string& version) {
  auto package = read_file(path);
  if (!package) return std::unexpected(package.error());
  auto signature = read_file(signature_file);
  if (!signature) return std::unexpected(signature.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(package->data());
  auto verified = update::verify_package({bytes, package->size()}, base64(*signature),
                                         build::kUpdatePubkey, version, true);
  if (!verified) return fail(path + ": " + verified.error().text);
  std::cout << path << " verifies for " << version << "\n";
  return {};
}

// Packages are named by their address on the update host; the same path under `dir` holds them.
Result<void> check_feed(const std::string& document_file, const std::string& dir) {
  auto text = read_file(document_file);
  if (!text) return std::unexpected(text.error());
  auto tree = parse_json(*text);
  if (!tree) return fail(document_file + ": " + tree.error().text);
  auto release = update::read_feed_release(tree->root());
  if (!release) return fail(document_file + ": " + release.error().text);
  if (!release->platforms || release->platforms->empty()) {
    return fail(document_file + ": no platform entries");
  }
  const std::string host = std::string("https://") + build::kUpdateHost;
  const std::string version = release->version.to_string();
  for (const auto& [key, entry] : *release->platforms) {
    if (entry.url.origin() != host) {
      return fail(key + ": " + entry.url.href + " is not on the update host " + host);
    }
    auto package = read_file(dir + entry.url.path);
    if (!package) return fail(key + ": " + package.error().text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(package->data());
    auto verified = update::verify_package({bytes, package->size()}, entry.signature,
                                           build::kUpdatePubkey, version, true);
    if (!verified) return fail(key + ": " + entry.url.path + ": " + verified.error().text);
    std::cout << key << ": " << entry.url.path << " verifies for " << version << "\n";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  Result<void> result = fail(
      "usage: murra_check_release key PUBLIC_KEY_FILE | feed DOCUMENT DIR | package FILE "
      "SIGNATURE VERSION");
  if (args.size() == 2 && args[0] == "key") result = check_key(args[1]);
  if (args.size() == 3 && args[0] == "feed") result = check_feed(args[1], args[2]);
  if (args.size() == 4 && args[0] == "package") result = check_package(args[1], args[2], args[3]);
  if (!result) {
    std::cerr << "murra_check_release: " << result.error().text << "\n";
    return 1;
  }
  return 0;
}
