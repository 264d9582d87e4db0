/* krv-inspect, run as a user runs it: its output and exit status. */
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include <sys/wait.h>

#include "logcapture.h"

namespace {

// What one run of the program left behind. Tests print the captured text on failure, so a failing
// check shows what the program actually said.
struct Result {
  std::string out, err;
  // Stays -1 when the program could not be started or did not exit by itself, for example when a
  // signal ended it.
  int status = -1;
};

Result
Inspect (std::initializer_list<const char *> args)
{
  // With no search flag set below, the path has to name the program itself.
  std::vector<gchar *> argv{ (gchar *) KRV_INSPECT_PATH };
  for (const char *a : args)
    argv.push_back ((gchar *) a);
  // g_spawn_sync finds the end of the arguments by this NULL.
  argv.push_back (NULL);
  Result r;
  gchar *out = NULL, *err = NULL;
  gint wait = 0;
  GError *error = NULL;
  if (!g_spawn_sync (NULL, argv.data (), NULL, (GSpawnFlags) 0, NULL, NULL, &out, &err, &wait,
                     &error)) {
    ADD_FAILURE () << error->message;
    g_error_free (error);
    return r;
  }
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free (out);
  g_free (err);
  // wait is the raw wait status, not the exit code, so it has to be decoded first.
  r.status = WIFEXITED (wait) ? WEXITSTATUS (wait) : -1;
  return r;
}

bool
Has (const std::string &text, const char *what)
{
  return text.find (what) != std::string::npos;
}

}  // namespace

TEST (Inspect, ListsPluginsAndFeatures)
{
  Result r = Inspect ({});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (Has (r.out, "coreelements:  fakesrc: Fake Source")) << r.out;
  EXPECT_TRUE (Has (r.out, "staticelements:  pipeline: ")) << r.out;
  EXPECT_TRUE (Has (r.out, "Total count: ")) << r.out;
}

TEST (Inspect, DescribesAnElementFactory)
{
  Result r = Inspect ({ "fakesrc" });
  EXPECT_EQ (r.status, 0) << r.err;
  // Each string is looked for on its own, so their order is not checked; those with line breaks
  // inside also pin which lines follow each other.
  for (const char *expect : {
           "Factory Details:", "  Long name:          Fake Source", "Rank:",
           "  Name:               coreelements", "+----KrvElement",
           "Pad Templates:\n  SRC template: 'src'\n    Availability: Always\n"
           "    Capabilities:\n      ANY",
           "  num-buffers         : ", "Integer. Range: -1 - 2147483647 Default: -1",
           "flags: readable, writable", "Enum \"",
           "Element Signals:\n  \"handoff\" :  void user_function (KrvFakeSrc* object, KrvBuffer* arg0",
           "Element has no URI handling capabilities." })
    EXPECT_TRUE (Has (r.out, expect)) << expect << "\n" << r.out;
}

TEST (Inspect, ShowsUriProtocols)
{
  Result r = Inspect ({ "filesink" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (Has (r.out, "  Element can act as sink.\n  Supported URI protocols:\n    file\n"))
      << r.out;
}

TEST (Inspect, DescribesAPlugin)
{
  Result r = Inspect ({ "coreelements" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (Has (r.out, "Plugin Details:")) << r.out;
  EXPECT_TRUE (Has (r.out, "  queue: Queue\n")) << r.out;
  // The count is exact: adding a feature to this plugin or removing one means changing it here.
  // The two leading spaces keep "18 features" from matching.
  EXPECT_TRUE (Has (r.out, "  8 features")) << r.out;
}

TEST (Inspect, UnknownNameFails)
{
  Result r = Inspect ({ "no-such-thing" });
  EXPECT_NE (r.status, 0);
  EXPECT_TRUE (Has (r.err, "No such element or plugin 'no-such-thing'")) << r.err;
  // The complaint belongs on stderr alone.
  EXPECT_TRUE (r.out.empty ()) << r.out;

  r = Inspect ({ "a", "b" });
  EXPECT_NE (r.status, 0);
}
