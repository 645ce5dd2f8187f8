// parse_url against Node's URL class, a reading of the WHATWG URL standard that we did not write.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/url.hpp"

namespace murra {
namespace {

namespace fs = std::filesystem;

// What the two parsers are compared on. The defaulted equality covers the three strings, so a
// difference in one of them is a disagreement.
struct Reading {
  std::string href, host, port;
  bool operator==(const Reading&) const = default;
};

// None where the address is refused, or is not http or https (which parse_url refuses).
using Answer = std::optional<Reading>;

// Tries the folders of PATH from left to right and gives the first "node" that this process may
// execute. Nothing found is an ordinary answer, on which the comparison is skipped.
std::optional<fs::path> find_node() {
  const char* path = std::getenv("PATH");
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  std::string_view dirs = path ? path : "";
  while (true) {
    const size_t colon = dirs.find(':');
    // With no colon left, substr takes the whole rest, so the last folder is still tried before
    // the loop ends.
    const auto dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / "node";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // This has to come before the prefix is removed: npos + 1 wraps to 0, nothing would be removed
    // and the loop would never end.
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Owns a temporary file and its open descriptor; the destructor closes the one and deletes the
// other. The file must outlive whatever reads it by path, as ask_node's child process does.
class TempFile {
 public:
  TempFile() {
    std::string name = (fs::temp_directory_path() / "murra-url-XXXXXX").string();
    // mkstemp writes the real name over the X's in place, so it needs a writable buffer, and path_
    // can be set only afterwards. On failure it returns -1, which the destructor doesn't close and
    // ask_node reports.
    fd_ = ::mkstemp(name.data());
    path_ = name;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

 private:
  int fd_ = -1;
  fs::path path_;
};

// Two lowercase digits for each byte, the high half first: "h/" becomes "682f".
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned so that the shift gives 0 to 15: 0xC3 >> 4 is 12, the digit c.
  // A negative char would index outside the table.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Makes an input readable in a failure message. Bytes outside printable ASCII become \x and two
// digits, and so do quotes and backslashes, so an escape can't be confused with the input's own
// characters.
std::string printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char b : bytes) {
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out + "\"";
}

std::string describe(const Answer& answer) {
  if (!answer) return "refused";
  // The port is quoted so that an empty one can be seen.
  return "href " + answer->href + ", host " + answer->host + ", port \"" + answer->port + "\"";
}

// Node's answers, one for each input in order.
std::vector<Answer> ask_node(const fs::path& node, const std::vector<std::string>& inputs) {
  TempFile in, out;
  EXPECT_GE(in.fd(), 0);
  EXPECT_GE(out.fd(), 0);
  {
    // The block closes the stream, which flushes it, before the child process opens the file.
    std::ofstream text(in.path(), std::ios::binary);
    // Hex keeps newlines and NUL bytes in an input from breaking the rule of one input per line.
    // The leading x keeps the line of an empty input from being empty: "" is sent as "x", and "h"
    // as "x68".
    for (const auto& input : inputs) text << "x" << hex(input) << "\n";
  }
  // Built before the fork, so the child has just to pass its pointer on.
  const std::string script = MURRA_SOURCE_DIR "/tests/unit/shell/url_reference.js";
  const pid_t child = ::fork();
  if (child == 0) {
    // The child reads the inputs as standard input and writes its answers to the second file as
    // standard output. If execl returns, node didn't start, and _exit ends the child at once
    // without running the test program's own exit handlers. The status 127 then fails the check
    // below.
    const int input = ::open(in.path().c_str(), O_RDONLY);
    ::dup2(input, 0);
    ::dup2(out.fd(), 1);
    ::execl(node.c_str(), "node", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The answers are read after the child has ended, so the file is complete by then.
  int status = 0;
  ::waitpid(child, &status, 0);
  // An ASSERT can't be used in a function that returns a value, so a failure is recorded and the
  // reading goes on. WEXITSTATUS has a meaning only once WIFEXITED is true.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << script << " failed";

  std::ifstream answers(out.path(), std::ios::binary);
  std::vector<Answer> out_answers;
  std::string line;
  while (std::getline(answers, line)) {
    const auto json = nlohmann::json::parse(line);
    // A null line counts as refused and gets an empty protocol, so the test below covers it
    // together with schemes such as ftp.
    const std::string protocol = json.is_null() ? "" : json.at("protocol").get<std::string>();
    if (protocol != "http:" && protocol != "https:") {
      // An empty answer still takes its place in the list. Skipping it would shift the later
      // answers onto the wrong inputs.
      out_answers.emplace_back();
      continue;
    }
    // at throws if a key is missing, so a changed script shows up as an error and not as empty
    // parts.
    out_answers.push_back(Reading{json.at("href"), json.at("hostname"), json.at("port")});
  }
  return out_answers;
}

Answer ours(std::string_view input) {
  auto url = parse_url(input);
  if (!url) return std::nullopt;
  return Reading{url->href, url->host, url->port ? std::to_string(*url->port) : ""};
}

// Each code point of interest in every part of an address.
std::vector<std::string> every_character_in_every_part() {
  std::vector<std::string> characters;
  // The 128 ASCII characters, with NUL among them: a string built from a count and a char keeps
  // it, where a C string would be empty.
  for (int c = 0; c < 0x80; ++c) characters.emplace_back(1, static_cast<char>(c));
  // Characters that host processing may map, drop or refuse, then three strings that aren't valid
  // UTF-8: a stray 0xff, a lead byte alone and an encoded surrogate.
  for (const char* c : {"\u00e9", "\u00df", "\u00ad", "\u200d", "\u3002", "\uff0e", "\ufeff",
                        "\ufffd", "\U0001F600", "\xff", "\xc3", "\xed\xa0\x80"}) {
    characters.emplace_back(c);
  }
  const std::pair<const char*, const char*> parts[] = {
      {"http://a", "b.example/"}, {"http://h/a", "b"},    {"http://h/?a", "b"},
      {"http://h/#a", "b"},       {"http://u", "p@h/"},   {"http://u:p", "q@h/"},
      {"http://h:8", "0/"},       {"http://[::", "1]/"},  {"http://%", "/"},
      {"", "https://h/"},         {"https://h/", ""},     {"ht", "tp://h/"},
      {"http:", "/h/"},           {"http://1.2.3", "4/"}, {"http://h/.", "./x"},
  };
  std::vector<std::string> inputs;
  for (const auto& [before, after] : parts) {
    for (const auto& c : characters) inputs.push_back(before + c + after);
  }
  // 15 splits times 140 strings make 2100 inputs.
  return inputs;
}

// Some literals are split because a \x escape takes in each hex digit that follows: "\xbc" run
// together with "cher" would read as \xbcc. Many cases come in pairs on both sides of a limit,
// such as ports 65535 and 65536, or 1.16777215 and 1.16777216, where the last part has 24 bits to
// fill. These are C strings, so a raw NUL can't appear here; the generated inputs bring it.
const char* const kCases[] = {
    // hosts: domains, percent, IDNA
    "http://EXAMPLE.com/",
    "http://%61pp/",
    "http://a%2eexample/",
    "http://a%2Fb/",
    "http://a%zz/",
    "http://a%/",
    "http://%25/",
    "http://b\xc3\xbc"
    "cher.example/",
    "http://B\xc3\x9c"
    "CHER.example/",
    "http://fa\xc3\x9f.de/",
    "http://\xe2\x98\x83.net/",
    "http://xn--n3h.net/",
    "http://XN--ZCA.de/",
    "http://xn--a.com/",
    "http://xn--.com/",
    "http://xn--ls8h.la/",
    "http://%ef%bb%bf"
    "a.com/",
    "http://\xef\xbc\xa1.com/",
    "http://a\xe3\x80\x82"
    "b/",
    "http://\xd9\xa1"
    "a.com/",
    "http://1.\xd9\x8a/",
    "http://\xd9\x8a.a/",
    "http://a\xe2\x80\x8d"
    "b.com/",
    "http://x\xcc\x81.com/",
    "http://\xcc\x81x.com/",
    "http://-\xc3\xbc.com/",
    "http://\xc3\xbc-.com/",
    "http://\xc3\xbc"
    "a--b.com/",
    "http://a..b/",
    "http://./",
    "http://../",
    "http://a./",
    "http://a-.b/",
    "http://ab--c.d/",
    "http://-x.y/",
    "http://\xc2\xad/",
    "http://\xc3\xbc%41.com/",
    "http://\xc3\xbc%.com/",
    "http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/",
    "http://a b/",
    "http://a<b/",
    "http://a^b/",
    "http://a|b/",
    "http://a\x7f"
    "b/",
    "http://a%00b/",
    "http://a%20b/",
    "http://a_b~c!$&'()*+,;=/",
    // IPv4 forms and the "ends in a number" rule
    "http://0x7f.1/",
    "http://2130706433/",
    "http://127.1/",
    "http://0177.0.0.1/",
    "http://%30x7f.1/",
    "http://0x7F.0X1/",
    "http://4294967295/",
    "http://4294967296/",
    "http://0x100000000/",
    "http://1.2.3.4.5/",
    "http://1.2.3.4./",
    "http://1.2.3.4../",
    "http://1.2.3.09/",
    "http://09/",
    "http://08.1/",
    "http://0/",
    "http://0x/",
    "http://00/",
    "http://a.0x/",
    "http://a.0xg/",
    "http://a.1e/",
    "http://a.1/",
    "http://1.a/",
    "http://0..0x300/",
    "http://256.1/",
    "http://1.16777216/",
    "http://1.16777215/",
    "http://1.2.65536/",
    "http://1.2.3.256/",
    "http://999999999999999999999/",
    "http://0x00000000000000000000000000000001/",
    "http://\xef\xbc\x91.2.3.4/",
    // IPv6
    "http://[::1]/",
    "http://[::ffff:127.0.0.1]/",
    "http://[0:0:0:0:0:0:13.1.68.3]/",
    "http://[1:0::]/",
    "http://[1:0:0:0:0:0:0:0]/",
    "http://[0:1:0:1:0:0:0:1]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[ABCD:EF01::]/",
    "http://[::]/",
    "http://[:]/",
    "http://[:::]/",
    "http://[1::2::3]/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[1:2:3:4:5:6:7]/",
    "http://[12345::]/",
    "http://[::1.2.3.]/",
    "http://[::1.2.3.4.5]/",
    "http://[::01.2.3.4]/",
    "http://[::1.2.3.256]/",
    "http://[1:2:3:4:5:6:1.2.3.4]/",
    "http://[1:2:3:4:5:6:7:1.2.3.4]/",
    "http://[::1.2]/",
    "http://[v1.x]/",
    "http://[::1]x/",
    "http://[::1]:x/",
    "http://[::1/",
    "http://[::1]]/",
    "http://[%3A%3A1]/",
    "http://[::1%25eth0]/",
    "http://[1:]/",
    "http://[:1]/",
    "http://[::1:]/",
    "http://[\xef\xbc\x91::]/",
    // ports
    "http://h:80/",
    "https://h:443/",
    "http://h:443/",
    "https://h:80/",
    "http://h:0/",
    "http://h:00080/",
    "http://h:65535/",
    "http://h:65536/",
    "http://h:/",
    "http://h:x/",
    "http://h:8 0/",
    "http://h:-1/",
    "http://h:+1/",
    "http://h:1:2/",
    "http://h:0000000000000000000000000000000080/",
    "http://:80/",
    "http://h:\xef\xbc\x98/",
    // credentials
    "http://user:pass@h/",
    "http://user@h/",
    "http://:pass@h/",
    "http://user:@h/",
    "http://@h/",
    "http://:@h/",
    "http://a@b@c/",
    "http://a:b:c@d/",
    "http://a@/",
    "http://@/",
    "http://a:b@/",
    "http://u%40:p@h/",
    "http://u\xc3\xa9:p\xc3\xa9@h/",
    "http://a\\@b/",
    "http://a/@b/",
    "http://a?@b/",
    "http://a#@b/",
    "http://[::1]@h/",
    // paths
    "http://h",
    "http://h/",
    "http://h/a/b/../c",
    "http://h/a/./b",
    "http://h/a/..",
    "http://h/a/../..",
    "http://h/../a",
    "http://h/%2e/a",
    "http://h/%2E%2e/a",
    "http://h/.%2E/a",
    "http://h/%2e./a",
    "http://h/a/%2e",
    "http://h/a/.%2e?x",
    "http://h/..%2f",
    "http://h/a//b",
    "http://h//",
    "http://h/a b",
    "http://h/a%20b",
    "http://h/%zz",
    "http://h/{x}",
    "http://h/a^b",
    "http://h/a`b",
    "http://h/a|b",
    "http://h/\xc3\xa9",
    "http://h/\\a\\..\\b",
    "http://h/..\\",
    "http://h/a\\./b",
    "http://h/;a=b",
    "http://h/'\"<>",
    "http://h/~!$&*()+,=:@",
    // queries and fragments
    "http://h?",
    "http://h/?",
    "http://h#",
    "http://h/?#",
    "http://h/?a=b&c={d}",
    "http://h/?'\"<>` #x",
    "http://h/?a#b#c",
    "http://h/?\xc3\xa9",
    "http://h/?a\\b",
    "http://h/#a`b",
    "http://h/#'\"<> {}",
    "http://h/#\xc3\xa9",
    "http://h/#?#",
    "http://h/?%zz#%zz",
    // whitespace, control characters, scheme and slashes
    "  http://h/ ",
    "\x01http://h/\x1f",
    "\thttp://h/\n",
    "ht\ttp://h/",
    "http://h\n/a\r",
    "http://h/a\tb",
    "\xc2\xa0http://h/",
    "http://h/\xc2\xa0",
    "\xef\xbb\xbfhttp://h/",
    "HTTP://h/",
    "HtTpS://h/",
    "http:h/",
    "http:/h/",
    "http:\\\\h\\",
    "http:///h/",
    "http:////\\h/",
    "https:",
    "https://",
    "http:?x",
    "http:#x",
    "http://?x",
    "http://#x",
    "h ttp://h/",
    "1http://h/",
    "ftp://h/",
    "ws://h/",
    "file:///tmp/x",
    "mailto:a@b",
    "about:blank",
    "murra://localhost/",
    "javascript:alert(1)",
    "",
    " ",
    "/relative",
    "h/x",
    "http",
    "http:",
    "\xff"
    "http://h/",
    "http\xff://h/",
};

TEST(UrlReference, AgreesWithNodesUrlClass) {
  const auto node = find_node();
  // GTEST_SKIP returns from the test, so node is dereferenced below only when it was found.
  if (!node) GTEST_SKIP() << "node is not installed (scripts/setup installs it): no comparison";

  std::vector<std::string> inputs(std::begin(kCases), std::end(kCases));
  for (auto& input : every_character_in_every_part()) inputs.push_back(std::move(input));
  size_t seeds = 0;
  for (const char* target : {"update_url", "origin"}) {
    const fs::path folder = fs::path(MURRA_SOURCE_DIR) / "fuzz" / "seeds" / target;
    // A missing folder must fail the test; otherwise the comparison would quietly run on fewer
    // inputs.
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Each file is one input, byte for byte, including a newline at its end if it has one.
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << file.rdbuf();
      inputs.push_back(bytes.str());
      ++seeds;
    }
  }
  ASSERT_GT(seeds, 0u) << "no fuzz seeds found";

  const auto answers = ask_node(*node, inputs);
  // The loop below pairs answers and inputs by index, so unequal lengths must stop the test here,
  // before answers[i] could run past the end.
  ASSERT_EQ(answers.size(), inputs.size()) << "node answered a different number of inputs";
  size_t read = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Answer mine = ours(inputs[i]);
    // Counts the inputs that parse_url accepts, for the check after the loop.
    if (mine) ++read;
    // Two empty answers are equal, so refusing together is agreement, while a refusal against a
    // reading is not. The loop goes on after a failure, so one run lists each disagreement.
    if (mine != answers[i]) {
      ADD_FAILURE() << "input " << printable(inputs[i]) << "\n  ours: " << describe(mine)
                    << "\n  node: " << describe(answers[i]);
    }
  }
  // A comparison where both sides refuse everything would prove nothing.
  EXPECT_GT(read, inputs.size() / 2);
}

// Where the Node here reads a host that UTS #46 refuses: an xn-- label whose Punycode holds no
// other letter than ASCII, or a label against the bidi rule.
TEST(UrlReference, RefusesHostsThatNodeLetsThroughAgainstTheStandard) {
  // These need no node, so they run even where the comparison is skipped. The bytes D9 A3 are
  // U+0663, an Arabic-Indic digit, which may neither start a label nor stand in one that begins
  // with a Latin letter.
  for (const char* input : {"http://xn--ab-/", "http://xn--a-.example/", "http://xn--xn--/",
                            "http://\xd9\xa3/", "http://e\xd9\xa3.example/"}) {
    EXPECT_FALSE(parse_url(input)) << printable(input);
  }
}

}  // namespace
}  // namespace murra
