#include <gtest/gtest.h>

#include "test_child.h"

int main(int argc, char** argv) {
  namespace t = korvane::platform::test;
  auto args = t::programArguments(argc, argv);
  if (args.size() >= 2 && args[1] == t::kChildFlag) {
    return t::runChild(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
