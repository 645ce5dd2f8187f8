#include "shell/desktop_exec.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace murra::shell {
namespace {

struct ExecCase {
  std::vector<std::string> argv;
  std::string value;  // as it stands after "Exec=" in the file
};

TEST(DesktopExec, QuotesEscapesAndDoublesAsTheEntryRulesRequire) {
  const ExecCase cases[] = {
      {{"/usr/bin/murra", "--hidden"}, "/usr/bin/murra --hidden"},
      {{"/opt/My Apps/murra", "--hidden"}, R"("/opt/My Apps/murra" --hidden)"},
      // Inside quotes a backslash guards " ` $ \; the file then doubles every backslash.
      {{R"(/opt/say "hi"/murra)"}, R"("/opt/say \\"hi\\"/murra")"},
      {{"/opt/$HOME/murra"}, R"("/opt/\\$HOME/murra")"},
      {{"/opt/`id`/murra"}, R"("/opt/\\`id\\`/murra")"},
      {{R"(/opt/back\slash)"}, R"("/opt/back\\\\slash")"},
      {{"/opt/it's"}, R"("/opt/it's")"},
      // % would start a field code, quoted or not.
      {{"/opt/100%/murra"}, "/opt/100%%/murra"},
      {{"/opt/100% sure/murra"}, R"("/opt/100%% sure/murra")"},
      {{"/opt/a\nb", "x\ty"}, R"("/opt/a\nb" "x\ty")"},
      {{"/opt/a;b&c|d"}, R"("/opt/a;b&c|d")"},
      {{"/opt/a=b,c+d@e"}, "/opt/a=b,c+d@e"},
      {{""}, R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.argv), c.value) << c.argv[0];
  }
}

TEST(DesktopExec, AStringValueTakesOnlyTheFileEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(/opt/My "odd" $HOME/murra run)", R"(/opt/My "odd" $HOME/murra run)"},
      {R"(/opt/back\slash/100%)", R"(/opt/back\\slash/100%)"},
      {"/opt/a\nb\tc\rd", R"(/opt/a\nb\tc\rd)"},
      // A reader drops a leading space unless it is written \s.
      {" lead", R"(\slead)"},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(desktop_string_value(text), value) << text;
}

}  // namespace
}  // namespace murra::shell
