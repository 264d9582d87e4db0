// krvtest: own-main
#include <gtest/gtest.h>
#include <korvid/krv.h>
#include "logcapture.h"

class Version : public krvtest::Test {};

TEST_F (Version, ChecksEachPointer)
{
  guint a, b, c;
  // The third pointer is the missing one, so the failed check must name that parameter, micro.
  krv_version (&a, &b, NULL, &c);
  ExpectCheck ("krv_version", "micro");
}

int main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  return RUN_ALL_TESTS ();
}
