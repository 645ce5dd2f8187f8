/*
 * Checks how values wait for the page: deliver stores the value at once but only posts the window
 * call and the event, so take can return it before run_posted has run anything. Each take removes
 * what it returns, and an empty event yields nullopt.
 */
#include "lib/page_inbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"

namespace murra {
namespace {

using ::testing::ElementsAre;

TEST(PageInbox, AValueIsInPlaceBeforeItsEventFiresAndIsTakenOnce) {
  testing::FakeApp app;
  PageInbox inbox;
  EXPECT_EQ(inbox.take(PageEvent::opened), std::nullopt);
  inbox.deliver(app, PageEvent::opened, R"("/calls/1")", {});
  // With keep left out, the second delivery replaces the first, so only "/calls/2" can be taken,
  // though both events still fire.
  inbox.deliver(app, PageEvent::opened, R"("/calls/2")",
                {.bring_forward = true, .activation_token = std::nullopt});
  // Nothing has reached the page yet, but the value is there for it.
  EXPECT_TRUE(app.main().scripts.empty());
  EXPECT_EQ(inbox.take(PageEvent::opened), R"("/calls/2")");
  EXPECT_EQ(inbox.take(PageEvent::opened), std::nullopt);
  app.run_posted();
  // The window comes forward only when asked to, and before the event.
  EXPECT_THAT(app.main().calls,
              ElementsAre("evaluate_script", "restore", "show", "focus", "evaluate_script"));
  EXPECT_THAT(app.main().scripts, ElementsAre("window.dispatchEvent(new Event('murra:opened'))",
                                              "window.dispatchEvent(new Event('murra:opened'))"));
}

TEST(PageInbox, AQueueKeepsItsNewestValuesOldestFirstAndEventsKeepApart) {
  testing::FakeApp app;
  PageInbox inbox;
  // Five deliveries with keep = 3 push out 1 and 2, leaving 3, 4 and 5. Taking the opened value in
  // between must not use up or reorder the update values.
  for (int i = 1; i <= 5; ++i)
    inbox.deliver(app, PageEvent::update, std::to_string(i),
                  {.keep = 3, .bring_forward = false, .activation_token = std::nullopt});
  inbox.deliver(app, PageEvent::opened, R"("/p")", {});
  EXPECT_EQ(inbox.take(PageEvent::update), "3");
  EXPECT_EQ(inbox.take(PageEvent::update), "4");
  EXPECT_EQ(inbox.take(PageEvent::opened), R"("/p")");
  EXPECT_EQ(inbox.take(PageEvent::update), "5");
  EXPECT_EQ(inbox.take(PageEvent::update), std::nullopt);
}

}  // namespace
}  // namespace murra
