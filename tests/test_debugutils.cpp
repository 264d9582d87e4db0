// krvtest: internal (sets the dump directory itself)
/* Graph dumps: files appear only with a dump directory, stay inside it, and are
 * valid dot (rendered by Graphviz) for a playing pipeline with nested bins. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvdebugutils.h>

#include <glib/gstdio.h>
#include <string.h>

#include <string>

#include "krv-private.h"
#include "krvtestelements.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Builds a temporary root with a dumps directory inside it and points the library's global dump
// directory there. The level in between lets a test look for files that escaped upwards. The
// global is shared by the whole process, so it is put back after each test.
class DotDump : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    root = g_dir_make_tmp ("krvdot-XXXXXX", NULL);
    dir = std::string (root) + "/dumps";
    g_mkdir (dir.c_str (), 0755);
    saved = _krv_debug_dump_dot_dir;
    // Allocated with g_strdup because TearDown, and one of the tests, release it with g_free.
    _krv_debug_dump_dot_dir = g_strdup (dir.c_str ());
  }
  void TearDown () override
  {
    g_free (_krv_debug_dump_dot_dir);
    _krv_debug_dump_dot_dir = saved;
    // Removes the whole tree, including rendered images. The quotes keep a temporary path with
    // blanks in it together as one shell argument.
    gchar *cmd = g_strdup_printf ("rm -rf '%s'", root);
    EXPECT_EQ (system (cmd), 0);
    g_free (cmd);
    g_free (root);
    krvtest::Test::TearDown ();
  }
  /* Renders the file with Graphviz; TRUE when dot accepts it. */
  bool Renders (const std::string &path)
  {
    std::string png = path + ".png";
    // The arguments go to the program directly, with no shell between. The casts are there because
    // g_spawn_sync takes non-const strings.
    gchar *argv[] = { (gchar *) "dot", (gchar *) "-Tpng", (gchar *) path.c_str (),
                      (gchar *) "-o", (gchar *) png.c_str (), NULL };
    gint status = -1;
    gchar *err = NULL;
    GError *error = NULL;
    // FALSE here means that dot could not be started at all. A dot that ran and rejected the file
    // is caught by the exit status below.
    if (!g_spawn_sync (NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, &err, &status,
                       &error)) {
      ADD_FAILURE () << "cannot run dot: " << error->message;
      g_error_free (error);
      return false;
    }
    // Both are required: a clean exit and an image that really exists.
    bool ok = g_spawn_check_wait_status (status, NULL) &&
              g_file_test (png.c_str (), G_FILE_TEST_EXISTS);
    if (!ok)
      ADD_FAILURE () << "dot said: " << (err ? err : "");
    g_free (err);
    return ok;
  }

  gchar *root = nullptr;
  // The dump directory from before the test, possibly NULL. It is kept as a pointer, not a copy,
  // so the test must not free it.
  gchar *saved = nullptr;
  std::string dir;
};

KrvPad *
Pad (KrvElement *e, const char *name)
{
  // The caller owns the returned reference and has to release it, through a Ref or with
  // krv_object_unref.
  return krv_element_get_static_pad (e, name);
}

}  // namespace

TEST_F (DotDump, PlayingPipelineWithNestedBinRendersWithGraphviz)
{
  KrvElement *pipeline = krv_pipeline_new ("pipe");
  krvtest::Ref<KrvElement> hold_pipeline (pipeline);
  // The dash and the dot in the name are deliberate: the cluster name checked below must have
  // underscores in their place.
  KrvElement *src = krvtest_element_new (KRVTEST_TYPE_COUNTING_SRC, "my-src.1");
  KrvElement *inner = krv_bin_new ("inner");
  KrvElement *pass = krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, "pass");
  KrvElement *sink = krvtest_element_new (KRVTEST_TYPE_SINK, "sink");
  krv_bin_add (KRV_BIN (inner), pass);
  krv_bin_add (KRV_BIN (pipeline), src);
  krv_bin_add (KRV_BIN (pipeline), inner);
  krv_bin_add (KRV_BIN (pipeline), sink);

  KrvPad *ps = Pad (pass, "sink"), *pp = Pad (pass, "src");
  krvtest::Ref<KrvPad> hold_ps (ps);
  // Ghost pads make the inner element's pads reachable from outside the bin, so src and sink can
  // be linked to inner as if it were a plain element.
  KrvPad *gsink = krv_ghost_pad_new ("gsink", ps);
  KrvPad *gsrc = krv_ghost_pad_new ("gsrc", pp);
  krv_element_add_pad (inner, gsink);
  krv_element_add_pad (inner, gsrc);
  KrvPad *s = Pad (src, "src"), *k = Pad (sink, "sink");
  krvtest::Ref<KrvPad> hold_s (s);
  ASSERT_EQ (krv_pad_link (s, gsink), KRV_PAD_LINK_OK);
  ASSERT_EQ (krv_pad_link (gsrc, k), KRV_PAD_LINK_OK);

  // The change may still be under way when this returns, so only outright failure is ruled out
  // here. The call below waits up to five seconds for the final state.
  ASSERT_NE (krv_element_set_state (pipeline, KRV_STATE_PLAYING), KRV_STATE_CHANGE_FAILURE);
  KrvState state;
  krv_element_get_state (pipeline, &state, NULL, 5 * KRV_SECOND);
  ASSERT_EQ (state, KRV_STATE_PLAYING);

  // The dump is taken before the pipeline stops, because the labels show the state at that moment.
  _krv_debug_bin_to_dot_file (KRV_BIN (pipeline), KRV_DEBUG_GRAPH_SHOW_ALL, "playing");
  // Stops the pipeline before the checks on the text, so a failed ASSERT there does not leave it
  // running when its reference is dropped.
  krv_element_set_state (pipeline, KRV_STATE_NULL);

  std::string path = dir + "/playing.dot";
  std::string text = krvtest::ReadFile (path);
  ASSERT_FALSE (text.empty ());
  // With a start position of 0, rfind can match only at the very beginning of the text.
  EXPECT_EQ (text.rfind ("digraph pipeline {\n", 0), 0u);
  // The cluster name ends in an address that differs from run to run, so the expected text stops
  // at 0x.
  EXPECT_NE (text.find ("  subgraph cluster_my_src_1_0x"), std::string::npos) << text;
  // The graph has a source, a sink and a pass-through element, and three different fill colours
  // must turn up for them.
  EXPECT_NE (text.find ("fillcolor=\"#ffaaaa\";"), std::string::npos);
  EXPECT_NE (text.find ("fillcolor=\"#aaaaff\";"), std::string::npos);
  EXPECT_NE (text.find ("fillcolor=\"#aaffaa\";"), std::string::npos);
  /* the nested bin: white, its child two blanks deeper */
  EXPECT_NE (text.find ("  fillcolor=\"#ffffff\";\n    subgraph cluster_pass_0x"),
             std::string::npos);
  EXPECT_NE (text.find ("label=\"src\\n[>][bfgsb]\""), std::string::npos);
  EXPECT_NE (text.find ("[style=dashed, minlen=0]"), std::string::npos);
  EXPECT_NE (text.find ("\\n[>]"), std::string::npos);  /* state PLAYING in labels */
  EXPECT_TRUE (Renders (path));

  // Only the two pads without a Ref are released by hand; ps and s are released by their holders.
  krv_object_unref (k);
  krv_object_unref (pp);
}

TEST_F (DotDump, CapsDetailsCutLongValues)
{
  KrvElement *pipeline = krv_pipeline_new ("p");
  krvtest::Ref<KrvElement> hold_pipeline (pipeline);
  KrvElement *src = krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, "a");
  KrvElement *sink = krvtest_element_new (KRVTEST_TYPE_PASS_THROUGH, "b");
  krv_bin_add (KRV_BIN (pipeline), src);
  krv_bin_add (KRV_BIN (pipeline), sink);
  KrvPad *s = Pad (src, "src"), *k = Pad (sink, "sink");
  krvtest::Ref<KrvPad> hold_s (s);
  ASSERT_EQ (krv_pad_link (s, k), KRV_PAD_LINK_OK);
  /* 40 characters each: one written bare, one quoted (its blanks are escaped too) */
  KrvCaps *caps = krv_caps_new_simple (
      "video/x-test", "bare", G_TYPE_STRING, "abcdefghijabcdefghijabcdefghijabcdefghij",
      "quoted", G_TYPE_STRING, "abcdefghi abcdefghi abcdefghi abcdefghi", "n", G_TYPE_INT, 3,
      NULL);
  krvtest::CapsRef hold_caps (caps);
  ASSERT_NE (caps, nullptr);
  // The pipeline is not started, so no caps are negotiated and both ends of the link get them by
  // hand.
  krv_pad_set_caps (s, caps);
  krv_pad_set_caps (k, caps);
  // Drops the test's own reference before the dump, so the caps are read through the pads alone.
  hold_caps.reset ();

  _krv_debug_bin_to_dot_file (KRV_BIN (pipeline), KRV_DEBUG_GRAPH_SHOW_CAPS_DETAILS, "caps");
  std::string path = dir + "/caps.dot";
  std::string text = krvtest::ReadFile (path);
  // Names are right-aligned to 20 columns. Long values keep 22 characters before the dots, counted
  // with their escapes: for the quoted one, 2 for the quote, 9 letters, 3 for the escaped blank
  // and 8 more letters. Its closing quote is put back after the dots.
  EXPECT_NE (text.find ("[label=\"video/x-test\\l"
                        "                bare: abcdefghijabcdefghijab...\\l"
                        "              quoted: \\\"abcdefghi\\\\ abcdefgh... \\\"\\l"
                        "                   n: 3\\l\"]"),
             std::string::npos)
      << text;
  EXPECT_TRUE (Renders (path));

  // With the media type alone, the label has to end after the name, with none of the fields.
  _krv_debug_bin_to_dot_file (KRV_BIN (pipeline), KRV_DEBUG_GRAPH_SHOW_MEDIA_TYPE, "media");
  EXPECT_NE (krvtest::ReadFile (dir + "/media.dot").find ("[label=\"video/x-test\"]"),
             std::string::npos);
  krv_object_unref (k);
}

TEST_F (DotDump, FileNamesStayInTheDirectory)
{
  KrvElement *bin = krv_bin_new ("b");
  // Each dot and slash of the given name becomes one underscore, so "../escape" starts with three.
  // The .dot ending is added afterwards and keeps its dot.
  struct {
    const char *given;
    const char *file;
  } cases[] = {
    { "../escape", "___escape.dot" },
    { "a/b", "a_b.dot" },
    { "..", "__.dot" },
    { "/abs", "_abs.dot" },
  };
  for (auto &c : cases) {
    _krv_debug_bin_to_dot_file (KRV_BIN (bin), (KrvDebugGraphDetails) 0, c.given);
    EXPECT_TRUE (g_file_test ((dir + "/" + c.file).c_str (), G_FILE_TEST_EXISTS)) << c.given;
  }
  // From inside dumps, "../escape.dot" would land in the root, so that is where an escaped file
  // would show.
  EXPECT_FALSE (g_file_test ((std::string (root) + "/escape.dot").c_str (), G_FILE_TEST_EXISTS));

  /* the time-stamped form prefixes h.mm.ss.nnnnnnnnn- */
  _krv_debug_bin_to_dot_file_with_ts (KRV_BIN (bin), (KrvDebugGraphDetails) 0, "ts");
  // The time in the name is not known beforehand, so the directory is searched by pattern. A file
  // written 1.5 seconds in would be 0.00.01.500000000-ts.dot.
  GDir *d = g_dir_open (dir.c_str (), 0, NULL);
  bool found = false;
  while (const gchar *n = g_dir_read_name (d))
    if (g_regex_match_simple ("^[0-9]+\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{9}-ts\\.dot$", n,
                              (GRegexCompileFlags) 0, (GRegexMatchFlags) 0))
      found = true;
  g_dir_close (d);
  EXPECT_TRUE (found);
  krv_object_unref (bin);
}

TEST_F (DotDump, NothingWithoutADirectory)
{
  g_free (_krv_debug_dump_dot_dir);
  // NULL means that no dumps are wanted. It also keeps TearDown from freeing the old string again,
  // as g_free accepts NULL.
  _krv_debug_dump_dot_dir = NULL;
  KrvElement *bin = krv_bin_new ("b");
  _krv_debug_bin_to_dot_file (KRV_BIN (bin), KRV_DEBUG_GRAPH_SHOW_ALL, "none");
  EXPECT_FALSE (g_file_test ((dir + "/none.dot").c_str (), G_FILE_TEST_EXISTS));
  // The bin is checked even while dumping is off, so a wrong argument is reported whatever the
  // setting.
  _krv_debug_bin_to_dot_file (NULL, KRV_DEBUG_GRAPH_SHOW_ALL, "none");
  ExpectCheck ("_krv_debug_bin_to_dot_file", "KRV_IS_BIN (bin)");
  krv_object_unref (bin);
}
