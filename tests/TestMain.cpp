// Main of the library's test programs.  With --literal-search every test
// runs against the literal searches instead of the fast ones, so that the
// same expectations hold for both strategies.
#include "kVu.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--literal-search") == 0) kVu::UseLiteralSearch(1);
  return RUN_ALL_TESTS();
}
