/*
 * Checks signature verification against keys and signatures made by the real signing tool, in both
 * the current and the legacy format. The tests sign one small package, then change the package,
 * the comment, the key or the encoding, and compare the refusal text. Besides the signature
 * itself, the version named in the trusted comment is tied to the version that the feed announced.
 * Keys and signatures are handled as base64 of a whole minisign file, so the malformed cases
 * decode a file, change it and encode it again.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"

namespace murra::update {
namespace {

using testing::base64;
using testing::unbase64;

constexpr const char* kDifferentKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";
constexpr const char* kEncoding = "Invalid encoding in minisign data";
constexpr const char* kNoVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// Builds the expected text from both versions as they were written, build metadata included.
std::string mismatch(const std::string& signed_text, const std::string& announced) {
  return "The update was signed for version " + signed_text +
         " but the update endpoint announced version " + announced +
         ". The endpoint response may have been tampered with to force installing a different "
         "release.";
}

// Keys and package are made once for the suite. Tests that need changed bytes work on a copy,
// since `package_` and its file on disk must stay the same for later signatures.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("murra-minisign-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    key_ = new testing::KeyPair(testing::make_key_pair(*dir_, "release"));
    // A valid key that `verify` never uses, for signatures by the wrong signer.
    other_ = new testing::KeyPair(testing::make_key_pair(*dir_, "other"));
    package_ = new std::vector<std::uint8_t>{'M', 'Z', 0, 1, 2, 3, 0xff, 'x'};
    testing::write_bytes(*dir_ / "package.exe", *package_);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete key_;
    delete other_;
    delete package_;
  }

  // Signs the file on disk, not `package_`; the two hold the same bytes. A null key means the
  // release key.
  static std::string sign(const std::string& comment, bool legacy = false,
                          const testing::KeyPair* key = nullptr) {
    return testing::sign_file(key ? *key : *key_, *dir_ / "package.exe", comment, legacy);
  }

  // Checks the unchanged package against the release key, so a refusal is due to the signature or
  // the version.
  static Result<void> verify(const std::string& signature, const std::string& version,
                             bool require = true) {
    return verify_package(*package_, signature, key_->public_b64, version, require);
  }

  static inline std::filesystem::path* dir_;
  static inline testing::KeyPair* key_;
  static inline testing::KeyPair* other_;
  static inline std::vector<std::uint8_t>* package_;
};

TEST_F(Minisign, TheToolMadeUsableKeys) {
  ASSERT_FALSE(key_->public_b64.empty());
  // 152 base64 characters stand for 112 to 114 bytes: the comment line and the key line together,
  // not the 42 key bytes alone.
  EXPECT_EQ(key_->public_b64.size(), 152u);
  auto key = decode_public_key(key_->public_b64);
  ASSERT_TRUE(key) << key.error().text;
}

TEST_F(Minisign, VersionBindingBothFormats) {
  struct Row {
    std::string comment;
    std::string announced;
    std::string error;  // empty: passes
  };
  // A leading v makes no difference on either side. The first `version:` field counts, so a later
  // 9.9.9 is ignored. Build metadata must agree as well, although it has no weight in semantic
  // version precedence: 1.0.0+7 does not pass for 1.0.0+8. Fields are separated by tabs, so in the
  // last row `version:` after a space belongs to the file name and no version is found.
  const Row rows[] = {
      {"timestamp:1714566600\tfile:package.exe\tversion:0.1.8", "0.1.8", ""},
      {"timestamp:1714566600\tfile:package.exe\tversion:v0.1.8", "0.1.8", ""},
      {"version:0.1.8", "v0.1.8", ""},
      {"timestamp:1\tversion:1.0.0-rc.1+7\tversion:9.9.9", "1.0.0-rc.1+7", ""},
      {"timestamp:1\tversion:1.0.0-rc.1", "1.0.0-rc.2", mismatch("1.0.0-rc.1", "1.0.0-rc.2")},
      {"timestamp:1\tversion:1.0.0+7", "1.0.0+8", mismatch("1.0.0+7", "1.0.0+8")},
      {"timestamp:1\tversion:1.0.0", "1.0.0+8", mismatch("1.0.0", "1.0.0+8")},
      {"timestamp:1\tversion:0.1.7", "0.1.8", mismatch("0.1.7", "0.1.8")},
      // Not semantic versions: the texts must be the same.
      {"version:nightly-5", "nightly-5", ""},
      {"version:nightly-5", "nightly-6", mismatch("nightly-5", "nightly-6")},
      {"timestamp:1714566600\tfile:package.exe", "0.1.8", kNoVersion},
      {"timestamp:1714566600\tfile:package.exe version:0.1.8", "0.1.8", kNoVersion},
  };
  // The rules on versions must hold for both formats, so each row is signed twice.
  for (bool legacy : {false, true}) {
    for (const auto& row : rows) {
      const std::string signature = sign(row.comment, legacy);
      ASSERT_FALSE(signature.empty());
      auto result = verify(signature, row.announced);
      if (row.error.empty()) {
        EXPECT_TRUE(result) << row.comment << (legacy ? " (legacy): " : ": ")
                            << result.error().text;
      } else {
        ASSERT_FALSE(result) << row.comment;
        EXPECT_EQ(result.error().text, row.error) << row.comment;
      }
    }
  }
  // A missing version is accepted when the caller does not require one.
  EXPECT_TRUE(verify(sign("timestamp:1\tfile:package.exe"), "0.1.8", false));
}

TEST_F(Minisign, TamperingIsFound) {
  const std::string signature = sign("timestamp:1\tfile:package.exe\tversion:0.1.8");
  // Makes sure that the signature is good to begin with, so the failures below come from the
  // changes.
  ASSERT_TRUE(verify(signature, "0.1.8"));

  std::vector<std::uint8_t> flipped = *package_;
  // Turns the byte 1 into 0 and leaves the length alone.
  flipped[3] ^= 0x01;
  auto changed = verify_package(flipped, signature, key_->public_b64, "0.1.8", true);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, kFailed);

  const std::string legacy = sign("timestamp:1\tfile:package.exe\tversion:0.1.8", true);
  auto changed_legacy = verify_package(flipped, legacy, key_->public_b64, "0.1.8", true);
  ASSERT_FALSE(changed_legacy);
  EXPECT_EQ(changed_legacy.error().text, kFailed);

  // A trusted comment edited to name another version breaks the global signature.
  std::string file = unbase64(signature);
  const size_t at = file.find("version:0.1.8");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "version:0.1.8". The new text is equally long, and nothing but the comment
  // changes.
  file.replace(at, 13, "version:0.1.9");
  // The announced version matches the edited comment, so the version check alone would pass; the
  // signature over the comment has to catch it.
  auto edited = verify(base64(file), "0.1.9");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().text, kFailed);

  // The signature is valid for its own key. The two keys are told apart before the signature is
  // checked, hence the more precise text instead of the general failure.
  auto other = verify(sign("version:0.1.8", false, other_), "0.1.8");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, kDifferentKey);
}

TEST_F(Minisign, MalformedDataHasItsText) {
  const std::string file = unbase64(sign("timestamp:1\tversion:0.1.8"));
  std::vector<std::string> lines;
  // Splits the file into lines without their line ends. The loop relies on each line, the last
  // included, ending in a newline.
  for (size_t start = 0; start < file.size();) {
    size_t end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  // In order: untrusted comment, signature, trusted comment and global signature.
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> parts) {
    std::string out;
    for (auto& p : parts) out += p + "\n";
    return out;
  };
  std::string sig_bin = unbase64(lines[1]);
  // Two bytes of algorithm, eight of key id and 64 of signature.
  ASSERT_EQ(sig_bin.size(), 74u);
  std::string unknown_alg = sig_bin;
  // Changes only the second algorithm byte, so the length is still right and the algorithm itself
  // is what gets refused.
  unknown_alg[1] = 'X';
  std::string short_sig = sig_bin.substr(0, 73);

  struct Row {
    std::string signature;
    std::string error;
  };
  // Each row spoils one thing: the algorithm, the length of the decoded signature, the base64 of
  // that line by cutting or by foreign characters, the prefix of the trusted comment, the length
  // of the global signature, and the number of lines, one too few and one too many.
  const Row rows[] = {
      {join({lines[0], base64(unknown_alg), lines[2], lines[3]}),
       "This signature algorithm is not supported by this implementation"},
      {join({lines[0], base64(short_sig), lines[2], lines[3]}), kEncoding},
      {join({lines[0], lines[1].substr(0, lines[1].size() - 2), lines[2], lines[3]}), kEncoding},
      {join({lines[0], "!!!!" + lines[1].substr(4), lines[2], lines[3]}), kEncoding},
      {join({lines[0], lines[1], "comment: x", lines[3]}), kEncoding},
      {join({lines[0], lines[1], lines[2], lines[3].substr(0, 40)}), kEncoding},
      {join({lines[0], lines[1], lines[2]}), kEncoding},
      {join({lines[0], lines[1], lines[2], lines[3], "extra"}), kEncoding},
  };
  for (const auto& row : rows) {
    // The outer base64 is valid for each row, so the error comes from the content of the file.
    auto result = verify(base64(row.signature), "0.1.8");
    ASSERT_FALSE(result) << row.signature;
    EXPECT_EQ(result.error().text, row.error) << row.signature;
  }
  // A signature file with CRLF line ends and a trailing blank line still reads.
  std::string crlf;
  for (auto& l : lines) crlf += l + "\r\n";
  // The blank line at the end is tolerated, while the extra line with text in the table above is
  // not.
  EXPECT_TRUE(verify(base64(crlf + "\r\n"), "0.1.8"));

  auto not_base64 = verify("this is not base64!", "0.1.8");
  ASSERT_FALSE(not_base64);
  // If the outer base64 of a signature is bad, the message names both the encoding and the
  // signature file, unlike the general encoding text used for the lines inside.
  EXPECT_NE(not_base64.error().text.find("base64"), std::string::npos);
  EXPECT_NE(not_base64.error().text.find("signature file"), std::string::npos);

  const std::string key_file = unbase64(key_->public_b64);
  const std::string key_line = key_file.substr(key_file.find('\n') + 1);
  // Drops the newline at the end before decoding the key line.
  std::string key_bin = unbase64(key_line.substr(0, key_line.size() - 1));
  // Two bytes of algorithm, eight of key id and 32 of public key.
  ASSERT_EQ(key_bin.size(), 42u);
  const std::string comment = key_file.substr(0, key_file.find('\n') + 1);
  std::string key_alg = key_bin;
  key_alg[1] = 'X';
  std::string key_upper = key_bin;
  // An upper-case "ED" is accepted for a key as well; the first check below passes with it.
  key_upper[1] = 'D';
  // Despite its name this signature is good, so the refusals below are due to the key text.
  const std::string bad_signature = sign("version:0.1.8");
  auto with_key = [&](const std::string& key_text) {
    return verify_package(*package_, bad_signature, key_text, "0.1.8", true);
  };
  EXPECT_TRUE(with_key(base64(comment + base64(key_upper) + "\n")));
  EXPECT_EQ(with_key(base64(comment + base64(key_alg) + "\n")).error().text,
            "This signature algorithm is not supported by this implementation");
  // One byte short of the full 42.
  EXPECT_EQ(with_key(base64(comment + base64(key_bin.substr(0, 41)) + "\n")).error().text,
            kEncoding);
  // A key file that ends after its comment has no key line to read.
  EXPECT_EQ(with_key(base64(comment)).error().text, kEncoding);
  // A key that is not base64 gives the general encoding text, where a signature had a message of
  // its own.
  EXPECT_EQ(with_key("%%%").error().text, kEncoding);
}

}  // namespace
}  // namespace murra::update
