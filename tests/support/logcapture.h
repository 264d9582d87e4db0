/* Test support: captures GLib log messages so a test can assert exactly which
 * warnings and failed argument checks fired. */
#ifndef KRV_TEST_LOGCAPTURE_H
#define KRV_TEST_LOGCAPTURE_H

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krvtest {

struct LogEntry {
  std::string domain;
  GLogLevelFlags level;
  std::string message;
};

// Process-wide capture of every GLib log message (all domains, all threads).
class LogCapture {
 public:
  // Routes GLib's default handler and structured writer into the capture.
  static void Install ();
  // Returns everything captured so far and clears it.
  static std::vector<LogEntry> Take ();
  // When TRUE, messages are also printed to stderr (KRV_TEST_LOG_ECHO=1).
  static void SetEcho (bool echo);
};

std::string LevelName (GLogLevelFlags level);

// Base fixture: fails a test that leaves an unexpected warning or critical behind.
class Test : public ::testing::Test {
 protected:
  void SetUp () override;
  void TearDown () override;

  // Exactly one critical from the argument check "expr" in "function", and no
  // other warning or critical, was logged since the last expectation.
  void ExpectCheck (const char *function, const char *expr);
  // Exactly one message of `level` whose text contains `substring`, nothing else
  // at warning level or worse.
  void ExpectLog (GLogLevelFlags level, const char *substring);
  void ExpectWarning (const char *substring) { ExpectLog (G_LOG_LEVEL_WARNING, substring); }
  void ExpectCritical (const char *substring) { ExpectLog (G_LOG_LEVEL_CRITICAL, substring); }
  // No warning or critical since the last expectation.
  void ExpectNoWarnings ();
};

// How many times longer a bounded wait may take on this run: KRV_TEST_TIME_SCALE,
// 1 when unset. Tools that slow every thread down (scripts/valgrind-run) raise it.
// It stretches bounds only; no test asserts speed.
int TimeScale ();

}  // namespace krvtest

#endif
