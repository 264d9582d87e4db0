/*
 * Collects GLib log messages from any thread into one mutex-guarded list, which tests then drain
 * and judge. Install hooks both the default handler and the structured writer, and both paths end
 * in Record. Each expectation takes the whole list through Take, so it consumes what it inspects,
 * and TearDown fails a test on a warning or worse that is still there. TimeScale stands apart: it
 * reads a multiplier for wait bounds from the environment.
 */
#include "logcapture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace krvtest {

static std::mutex g_lock;
static std::vector<LogEntry> g_entries;
static bool g_echo = false;

static void Record (const char *domain, GLogLevelFlags level, const char *message)
{
  std::lock_guard<std::mutex> guard (g_lock);
  // Dropping the fatal and recursion bits leaves the bare level, which ExpectCheck and ExpectLog
  // compare with ==.
  GLogLevelFlags plain = GLogLevelFlags (level & G_LOG_LEVEL_MASK);
  g_entries.push_back ({domain ? domain : "", plain, message ? message : ""});
  if (g_echo)
    std::fprintf (stderr, "[log %s %s] %s\n", domain ? domain : "",
                  LevelName (plain).c_str (), message ? message : "");
}

static void Handler (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
  Record (domain, level, message);
}

static GLogWriterOutput Writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                gpointer)
{
  // A record without a domain field leaves domain null, which Record stores as an empty string.
  const char *domain = nullptr, *message = nullptr;
  for (gsize i = 0; i < n_fields; i++) {
    if (std::strcmp (fields[i].key, "GLIB_DOMAIN") == 0)
      domain = static_cast<const char *> (fields[i].value);
    else if (std::strcmp (fields[i].key, "MESSAGE") == 0)
      message = static_cast<const char *> (fields[i].value);
  }
  Record (domain, level, message);
  return G_LOG_WRITER_HANDLED;
}

static bool IsWarningOrWorse (GLogLevelFlags level)
{
  return (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0;
}

static std::string Describe (const std::vector<LogEntry> &entries)
{
  std::string out;
  for (const auto &e : entries)
    out += "  [" + e.domain + " " + LevelName (e.level) + "] " + e.message + "\n";
  return out.empty () ? "  (nothing)\n" : out;
}

std::string LevelName (GLogLevelFlags level)
{
  // Tested from the most severe bit down; a level with none of these bits reads as DEBUG.
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  if (level & G_LOG_LEVEL_WARNING) return "WARNING";
  if (level & G_LOG_LEVEL_MESSAGE) return "MESSAGE";
  if (level & G_LOG_LEVEL_INFO) return "INFO";
  return "DEBUG";
}

void LogCapture::Install ()
{
  // Both main and each SetUp come here, but GLib accepts a writer function once per process.
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  const char *echo = g_getenv ("KRV_TEST_LOG_ECHO");
  g_echo = echo && *echo && std::strcmp (echo, "0") != 0;
  g_log_set_default_handler (Handler, nullptr);
  g_log_set_writer_func (Writer, nullptr, nullptr);
}

std::vector<LogEntry> LogCapture::Take ()
{
  std::lock_guard<std::mutex> guard (g_lock);
  std::vector<LogEntry> out;
  // The swap empties the shared list under the lock, so a message logged meanwhile lands in either
  // this batch or the next.
  out.swap (g_entries);
  return out;
}

void LogCapture::SetEcho (bool echo)
{
  std::lock_guard<std::mutex> guard (g_lock);
  g_echo = echo;
}

void Test::SetUp ()
{
  LogCapture::Install ();
  LogCapture::Take ();
}

void Test::TearDown ()
{
  ExpectNoWarnings ();
}

void Test::ExpectNoWarnings ()
{
  std::vector<LogEntry> bad;
  for (auto &e : LogCapture::Take ())
    if (IsWarningOrWorse (e.level))
      bad.push_back (e);
  EXPECT_TRUE (bad.empty ()) << "unexpected warnings:\n" << Describe (bad);
}

void Test::ExpectCheck (const char *function, const char *expr)
{
  // The text GLib's g_return_if_fail family logs; the match is exact, so a reworded check
  // expression fails the test.
  std::string want = std::string (function) + ": assertion '" + expr + "' failed";
  std::vector<LogEntry> bad;
  int hits = 0;
  for (auto &e : LogCapture::Take ()) {
    if (!IsWarningOrWorse (e.level))
      continue;
    if (e.level == G_LOG_LEVEL_CRITICAL && e.domain == "Korvid" && e.message == want)
      hits++;
    else
      bad.push_back (e);
  }
  EXPECT_EQ (hits, 1) << "expected exactly one '" << want << "'";
  EXPECT_TRUE (bad.empty ()) << "other warnings besides '" << want << "':\n" << Describe (bad);
}

void Test::ExpectLog (GLogLevelFlags level, const char *substring)
{
  std::vector<LogEntry> bad;
  int hits = 0;
  for (auto &e : LogCapture::Take ()) {
    // Any level can match, but a message below warning that does not match is ignored.
    if (e.level == level && e.message.find (substring) != std::string::npos)
      hits++;
    else if (IsWarningOrWorse (e.level))
      bad.push_back (e);
  }
  EXPECT_EQ (hits, 1) << "expected exactly one " << LevelName (level) << " containing '"
                      << substring << "'";
  EXPECT_TRUE (bad.empty ()) << "other warnings:\n" << Describe (bad);
}

int
TimeScale ()
{
  const gchar *env = g_getenv ("KRV_TEST_TIME_SCALE");
  gint64 scale = env ? g_ascii_strtoll (env, NULL, 10) : 1;
  // "5" gives 5; "abc" parses as 0 and "5000" is above 1000, so both fall back to 1.
  return scale >= 1 && scale <= 1000 ? (int) scale : 1;
}

}  // namespace krvtest
