#include "host/managed_state.h"

#include <gtest/gtest.h>

namespace cairn::host {
namespace {

// Stands for a state that must scrub what it holds when it is released.
struct KeyHolder {
  explicit KeyHolder(int* released) : released(released) {}
  ~KeyHolder() { ++*released; }
  int* released;
};

TEST(StateRegistry, KeepsTheFirstValueOfATypeAndReleasesLaterOnes) {
  StateRegistry states;
  int first_released = 0, second_released = 0;
  auto first = std::make_shared<KeyHolder>(&first_released);
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<KeyHolder>(&second_released)));
  EXPECT_EQ(second_released, 1);
  EXPECT_EQ(first_released, 0);
  EXPECT_EQ(states.get<KeyHolder>(), first);
  EXPECT_EQ(states.get<int>(), nullptr);
}

}  // namespace
}  // namespace cairn::host
