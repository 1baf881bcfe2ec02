// launch_test is also the probe dummy of its argument tests: started as a dummy
// ("--title" first), it records its arguments and its standard streams in
// "argv.txt" in its working folder instead of running the tests.
#include <gtest/gtest.h>

#include "platform/test_child.h"

int main(int argc, char** argv) {
  namespace t = korvane::platform::test;
  auto args = t::programArguments(argc, argv);
  if (args.size() >= 2 && args[1] == "--title") {
    std::vector<std::string> record{"record", "argv.txt"};
    record.insert(record.end(), args.begin() + 1, args.end());
    return t::runChild(record);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
