/*
 * Runs the minisign command-line tool as a child process and carries its files between disk and
 * base64 strings. A test first makes a key pair in a folder, then signs a file with it; both steps
 * go through the same program runner and hand back the tool's output file encoded as base64. A
 * failed run shows as an empty string, not as an exception.
 */
#pragma once

// Keys and signatures made by the real minisign tool, as a release would be signed.

#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace murra::update::testing {

// Returns the exit status, 127 when the program could not be started, or -1 when a signal ended
// it.
inline int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change until the child has called
  // execvp.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    // Only standard output is silenced; what the tool writes to standard error still reaches the
    // test log.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view data) {
  // The encoded length counts a closing NUL: three bytes give 5 here, and the resize below leaves
  // 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string unbase64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so this size is enough.
  std::string out(text.size(), '\0');
  size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                    text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

struct KeyPair {
  std::filesystem::path secret;
  std::string public_b64;  // base64 of the public-key file, as the settings hold it
};

inline KeyPair make_key_pair(const std::filesystem::path& dir, const std::string& name) {
  KeyPair pair{dir / (name + ".key"), {}};
  const auto pub = dir / (name + ".pub");
  // With -W the key has no password, so nothing prompts; -f replaces files left from an earlier
  // run.
  if (run_program({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", pair.secret.string()}) !=
      0) {
    return pair;
  }
  pair.public_b64 = base64(read_text(pub));
  return pair;
}

// The base64 of the signature file that minisign writes for `file`.
inline std::string sign_file(const KeyPair& key, const std::filesystem::path& file,
                             const std::string& trusted_comment, bool legacy = false) {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args = {"minisign", "-S", "-s", key.secret.string(), "-m", file.string(),
                                   "-x",       sig,  "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  if (run_program(args) != 0) return {};
  return base64(read_text(sig));
}

}  // namespace murra::update::testing
