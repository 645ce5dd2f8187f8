/*
 * Checks how a command line turns into a link. The first test feeds link texts to read_link and
 * compares one string per row: the JSON that link_json writes for the page, or the reason of the
 * refusal. The second starts one step earlier, with the argument list given to link_of_start, and
 * also looks at what gets reported. For that it swaps in a report sink of its own, which has to be
 * taken out again before the test ends.
 */
#include "lib/links.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/report.hpp"

namespace murra {
namespace {

using ::testing::ElementsAre;

TEST(Links, ReadsNumbersAndPagesAsWrittenInTheWild) {
  struct Case {
    std::string text;
    std::string json;  // the page's value, or "refused: <why>"
  };
  // Rows near a limit come in pairs: 32 digits pass and 33 are refused. Escapes are decoded after
  // the text is split at its semicolons: in "+49%3B1" the decoded semicolon is part of the number
  // and gets it refused, where a plain one would begin a parameter. The row with 2048 ones is 2053
  // bytes long with its "tel:+", and the answer names the length, not the digits, so the size
  // check comes first.
  const Case cases[] = {
      {"tel:+49 (30) 1234-567", R"({"kind":"call","number":"+49301234567"})"},
      {"callto:+1-800-555-0199", R"({"kind":"call","number":"+18005550199"})"},
      {"callto://+491234567890", R"({"kind":"call","number":"+491234567890"})"},
      {"tel:%2B4930123;ext=12", R"({"kind":"call","number":"+4930123","extension":"12"})"},
      {"murra://call/+4930555", R"({"kind":"call","number":"+4930555"})"},
      {"TEL:+49.30.1234", R"({"kind":"call","number":"+49301234"})"},
      {"MURRA://Call/0301234", R"({"kind":"call","number":"0301234"})"},
      {"tel:+49%2030%201234", R"({"kind":"call","number":"+49301234"})"},
      {"tel:7042;phone-context=example.com", R"({"kind":"call","number":"7042"})"},
      {"tel:*21%23", R"({"kind":"call","number":"*21#"})"},
      {"tel:+1-201-555-0123;isub=1411;ext=1-2",
       R"({"kind":"call","number":"+12015550123","extension":"12"})"},
      {"tel:+" + std::string(32, '1'),
       R"({"kind":"call","number":"+)" + std::string(32, '1') + R"("})"},
      {"murra://open/voicemail/42?tab=new", R"({"kind":"path","path":"/voicemail/42?tab=new"})"},
      {"murra://OPEN/a%20b", R"({"kind":"path","path":"/a%20b"})"},
      {"tel:", "refused: it has no number"},
      {"tel:+", "refused: it has no number"},
      {"tel:( )-", "refused: it has no number"},
      {"tel:javascript:alert(1)", "refused: its number has characters that no phone number has"},
      {"tel:+49abc", "refused: its number has characters that no phone number has"},
      {"tel:+49*1", "refused: its number has characters that no phone number has"},
      {"tel:+49%3B1", "refused: its number has characters that no phone number has"},
      {"tel:+49%zz", "refused: it has a broken percent escape"},
      {"tel:+49%2", "refused: it has a broken percent escape"},
      {"tel:+" + std::string(33, '1'), "refused: its number has more than 32 digits"},
      {"tel:+4930;ext=", "refused: its extension is not 1 to 16 digits"},
      {"tel:+4930;ext=12a", "refused: its extension is not 1 to 16 digits"},
      {"tel:+4930;ext=" + std::string(17, '1'), "refused: its extension is not 1 to 16 digits"},
      {"tel:+" + std::string(2048, '1'), "refused: it is longer than 2048 bytes"},
      {"murra://open//evil.example", "refused: its path is not a page of this site"},
      {"murra://open/a\\b", "refused: its path is not a page of this site"},
      {"murra://ring/1", "refused: it asks for neither a call nor a page"},
      {"https://example.com/", "refused: Murra opens only tel:, callto: and murra: links"},
      {"sip:ann@example.com", "refused: Murra opens only tel:, callto: and murra: links"},
  };
  for (const auto& c : cases) {
    auto link = read_link(c.text);
    // The prefix keeps the two outcomes apart in one string, so a text that is accepted by mistake
    // fails with the JSON it gave.
    EXPECT_EQ(link ? link_json(*link) : "refused: " + link.error().text, c.json) << c.text;
  }
}

TEST(Links, AStartOpensItsOneLinkAndSaysWhyNotWithoutRepeatingIt) {
  std::vector<std::string> lines;
  // The sink holds a reference to lines, so it is replaced by an empty one further down, before
  // lines goes out of scope; a later report would otherwise write into a dead vector.
  set_report_sink([&](std::string_view line) { lines.emplace_back(line); });
  using Args = std::vector<std::string>;
  EXPECT_EQ(link_of_start(Args{"/usr/bin/murra", "tel:+4930123"}), Link(CallLink{"+4930123", {}}));
  EXPECT_EQ(link_of_start(Args{"/usr/bin/murra"}), std::nullopt);
  EXPECT_EQ(link_of_start(Args{"/usr/bin/murra", "--hidden"}), std::nullopt);
  // A link, no argument and a lone "--hidden" are ordinary starts and report nothing; the three
  // starts below yield no link either, but leave one line each.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(link_of_start(Args{"/usr/bin/murra", "--hidden", "tel:+4930123"}), std::nullopt);
  EXPECT_EQ(link_of_start(Args{"/usr/bin/murra", "tel:+4930123", "tel:+4930124"}), std::nullopt);
  EXPECT_EQ(link_of_start(Args{"/usr/bin/murra", "tel:javascript:alert(1)"}), std::nullopt);
  set_report_sink({});
  EXPECT_THAT(lines,
              ElementsAre("Couldn't read the link: it came with other arguments\n",
                          "Couldn't read the link: it came with other arguments\n",
                          "Couldn't read the link: its number has characters that no phone number "
                          "has\n"));
}

}  // namespace
}  // namespace murra
