/* main() for suites that run on an initialised library. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include "logcapture.h"

int main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  krvtest::LogCapture::Install ();
  krv_init (&argc, &argv);
  krvtest::LogCapture::Take ();
  int result = RUN_ALL_TESTS ();
  return result;
}
