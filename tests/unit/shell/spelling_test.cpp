/*
 * Checks that spell_checking_languages cuts encodings and modifiers from locale names, drops
 * repeats and keeps the order of first appearance.
 */
#include "shell/spelling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace murra::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Spelling, KeepsLanguageAndCountryFormsInTheLocalesOrder) {
  EXPECT_THAT(spell_checking_languages({"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"}),
              ElementsAre("de_CH", "de"));
  // LANGUAGE with several entries, one of them with a modifier.
  EXPECT_THAT(spell_checking_languages(
                  {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "en_GB", "en", "sr", "C"}),
              ElementsAre("sr_RS", "sr", "en_GB", "en"));
  // "C" and "POSIX" name no language, so nothing is left, and an empty name adds nothing either.
  EXPECT_THAT(spell_checking_languages({"C.UTF-8", "C"}), IsEmpty());
  EXPECT_THAT(spell_checking_languages({"POSIX", ""}), IsEmpty());
}

}  // namespace
}  // namespace murra::shell
