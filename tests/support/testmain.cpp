/* main() for suites that run on an initialised library. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include "logcapture.h"

int main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  /* Listing the tests (as the build does to register them) runs outside the
   * tests' environment: it must not read or write a registry. */
  if (::testing::GTEST_FLAG (list_tests))
    return RUN_ALL_TESTS ();
  krvtest::LogCapture::Install ();
  krv_init (&argc, &argv);
  krvtest::LogCapture::Take ();
  int result = RUN_ALL_TESTS ();
  return result;
}
