/* Debug logging: categories, thresholds, log functions, the default line. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "krv-private.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

#include <korvid/krvcaps.h>
#include <korvid/krvstructure.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvpad.h>
#include <korvid/krvevent.h>
#include <korvid/krvmessage.h>
#include <korvid/krvquery.h>

namespace {

/* Records every message that reaches it, formatted. */
struct Recorder {
  // Guards the three vectors, since a log function runs on whichever thread logs. They grow
  // together, so index i in lines, levels and texts describes the same message.
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<KrvDebugLevel> levels;
  // Addresses of the texts as handed over, so a test can tell whether two recorders were given the
  // same string. The copies in lines are what the tests read for content.
  std::vector<const gchar *> texts;

  // The recorder arrives through the user data given at registration, so this one static function
  // can serve several recorders at once and they can be removed singly by that pointer.
  static void Func (KrvDebugCategory *, KrvDebugLevel level, const gchar *, const gchar *,
                    gint, GObject *, KrvDebugMessage *message, gpointer data)
  {
    Recorder *self = static_cast<Recorder *> (data);
    const gchar *text = krv_debug_message_get (message);
    // The text has been fetched by now, so the lock covers just the three appends that must stay
    // in step.
    std::lock_guard<std::mutex> guard (self->lock);
    self->lines.push_back (text);
    self->levels.push_back (level);
    self->texts.push_back (text);
  }
};

// The suites below are aliases of this class. Google Test names a suite after the alias, so the
// tests are grouped by topic while sharing one fixture.
class DebugTest : public krvtest::Test {
 protected:
  // The default threshold is process-wide and would leak into the next test. Just that one setting
  // is restored here: patterns, categories and log functions have to be taken out by the test that
  // added them.
  void TearDown () override
  {
    krv_debug_set_default_threshold (KRV_LEVEL_NONE);
    krvtest::Test::TearDown ();
  }
};

/* Runs `body` with standard error redirected to a file; returns what was written. */
template <typename Body>
std::string
CaptureStderr (Body body)
{
  gchar *path = NULL;
  gint fd = g_file_open_tmp ("krv-info-XXXXXX", &path, NULL);
  EXPECT_GE (fd, 0);
  // Flushing on both sides of the swap keeps text written earlier out of the file, and gets the
  // text of body into the file before descriptor 2 is pointed back.
  fflush (stderr);
  // The redirection works on descriptor 2 and not on the stderr stream, so output is caught
  // whether it is written through stdio or directly to the descriptor. The duplicate keeps the
  // original target alive until it is put back.
  int saved = dup (2);
  dup2 (fd, 2);
  body ();
  fflush (stderr);
  dup2 (saved, 2);
  close (saved);
  close (fd);
  gchar *contents = NULL;
  // The file is read back by its path once the descriptors are closed. If reading fails, contents
  // stays NULL and the result is an empty string.
  g_file_get_contents (path, &contents, NULL, NULL);
  std::string out = contents ? contents : "";
  g_free (contents);
  g_unlink (path);
  g_free (path);
  return out;
}

}  // namespace

using LevelNames = DebugTest;

// Names are padded with blanks to seven characters so that the columns of a log line stay aligned:
// "ERROR" gets two blanks, "MEMDUMP" needs none. KRV_LEVEL_NONE is the exception with an empty
// name.
TEST_F (LevelNames, AreSevenCharactersWideAndEightIsNotALevel)
{
  const struct {
    KrvDebugLevel level;
    const char *name;
  } cases[] = {
    { KRV_LEVEL_NONE, "" },          { KRV_LEVEL_ERROR, "ERROR  " },
    { KRV_LEVEL_WARNING, "WARN   " }, { KRV_LEVEL_INFO, "INFO   " },
    { KRV_LEVEL_DEBUG, "DEBUG  " },  { KRV_LEVEL_LOG, "LOG    " },
    { KRV_LEVEL_FIXME, "FIXME  " },  { KRV_LEVEL_TRACE, "TRACE  " },
    { KRV_LEVEL_MEMDUMP, "MEMDUMP" },
  };
  for (const auto &c : cases)
    EXPECT_STREQ (krv_debug_level_get_name (c.level), c.name) << c.level;

  // Values without a level still yield an empty string and not NULL, so callers can print the
  // result. A warning is expected for each value, which is why that check sits inside the loop.
  for (int bad : { 8, 10, 200 }) {
    EXPECT_STREQ (krv_debug_level_get_name ((KrvDebugLevel) bad), "");
    ExpectWarning ("invalid level specified for krv_debug_level_get_name");
  }
}

TEST_F (LevelNames, EnumTypesCarryTheNicks)
{
  // The value records and their nicks belong to the type class, so the reference must be held
  // until the last comparison that reads them.
  GEnumClass *levels = G_ENUM_CLASS (g_type_class_ref (KRV_TYPE_DEBUG_LEVEL));
  EXPECT_STREQ (g_enum_get_value (levels, KRV_LEVEL_MEMDUMP)->value_nick, "memdump");
  EXPECT_STREQ (g_enum_get_value (levels, KRV_LEVEL_COUNT)->value_nick, "count");
  g_type_class_unref (levels);
  GFlagsClass *colors = G_FLAGS_CLASS (g_type_class_ref (KRV_TYPE_DEBUG_COLOR_FLAGS));
  // An assertion and not an expectation, because the next line dereferences the result of the same
  // lookup.
  ASSERT_NE (g_flags_get_value_by_nick (colors, "bg-cyan"), nullptr);
  EXPECT_EQ (g_flags_get_value_by_nick (colors, "bg-cyan")->value, (guint) KRV_DEBUG_BG_CYAN);
  EXPECT_STREQ (g_flags_get_first_value (colors, KRV_DEBUG_UNDERLINE)->value_nick, "underline");
  GFlagsClass *objflags = G_FLAGS_CLASS (g_type_class_ref (KRV_TYPE_OBJECT_FLAGS));
  EXPECT_STREQ (g_flags_get_first_value (objflags, KRV_OBJECT_FLAG_LAST)->value_nick, "flag-last");
  g_type_class_unref (objflags);
  g_type_class_unref (colors);
}

using Colors = DebugTest;

// The sequence starts with the reset code 00, then adds 01 for bold, 04 for underline, 3x for the
// foreground and 4x for the background. Bold, underlined red on blue therefore gives
// 00;01;04;31;44.
TEST_F (Colors, TerminalEscapes)
{
  const struct {
    guint color;
    const char *esc;
  } cases[] = {
    { 0, "\033[00m" },
    { KRV_DEBUG_BOLD | KRV_DEBUG_UNDERLINE | KRV_DEBUG_FG_RED | KRV_DEBUG_BG_BLUE,
      "\033[00;01;04;31;44m" },
    { KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_WHITE, "\033[00;37;47m" },
    { KRV_DEBUG_BOLD, "\033[00;01m" },
  };
  for (const auto &c : cases) {
    // The function returns a newly allocated string that the caller has to free.
    gchar *esc = krv_debug_construct_term_color (c.color);
    EXPECT_STREQ (esc, c.esc) << c.color;
    g_free (esc);
  }
}

// The foreground sits in the low bits, bold adds 8 and the background fills the upper four bits:
// bold white on red is 8 | 7 | 0x40, or 0x4f. Red is 4 and blue is 1 here, the reverse of the
// terminal codes 31 and 34. No colour at all gives 7, while underline alone gives 0 because it has
// no attribute of its own.
TEST_F (Colors, ConsoleAttributes)
{
  const struct {
    guint color;
    gint attr;
  } cases[] = {
    { 0, 7 },
    { KRV_DEBUG_BOLD, 8 },
    { KRV_DEBUG_BG_CYAN, 0x30 },
    { KRV_DEBUG_UNDERLINE, 0 },
    { KRV_DEBUG_FG_RED, 4 },
    { KRV_DEBUG_FG_YELLOW, 6 },
    { KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, 8 | 7 | 0x40 },
    { KRV_DEBUG_FG_BLUE | KRV_DEBUG_BG_YELLOW, 1 | 0x60 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (krv_debug_construct_win_color (c.color), c.attr) << c.color;
}

using Categories = DebugTest;

TEST_F (Categories, BuiltInsHaveTheirNamesColoursAndDescriptions)
{
  const guint B = KRV_DEBUG_BOLD;
  const struct {
    KrvDebugCategory *cat;
    const char *name;
    guint color;
    const char *desc;
  } cases[] = {
    { KRV_CAT_DEFAULT, "default", KRV_DEBUG_UNDERLINE, "no description" },
    { KRV_CAT_KRV_INIT, "KRV_INIT", B | KRV_DEBUG_FG_RED, "no description" },
    { KRV_CAT_AUTOPLUG, "KRV_AUTOPLUG", B | KRV_DEBUG_FG_BLUE, "no description" },
    { KRV_CAT_AUTOPLUG_ATTEMPT, "KRV_AUTOPLUG_ATTEMPT", B | KRV_DEBUG_FG_CYAN | KRV_DEBUG_BG_BLUE, "no description" },
    { KRV_CAT_PARENTAGE, "KRV_PARENTAGE", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_STATES, "KRV_STATES", B | KRV_DEBUG_FG_RED, "no description" },
    { KRV_CAT_SCHEDULING, "KRV_SCHEDULING", B | KRV_DEBUG_FG_MAGENTA, "no description" },
    { KRV_CAT_BUFFER, "KRV_BUFFER", B | KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_GREEN, "no description" },
    { KRV_CAT_BUFFER_LIST, "KRV_BUFFER_LIST", B | KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_GREEN, "no description" },
    { KRV_CAT_BUS, "KRV_BUS", KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_YELLOW, "no description" },
    { KRV_CAT_CAPS, "KRV_CAPS", B | KRV_DEBUG_FG_BLUE, "no description" },
    { KRV_CAT_CLOCK, "KRV_CLOCK", B | KRV_DEBUG_FG_YELLOW, "no description" },
    { KRV_CAT_ELEMENT_PADS, "KRV_ELEMENT_PADS", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_PADS, "KRV_PADS", B | KRV_DEBUG_FG_RED | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_PERFORMANCE, "KRV_PERFORMANCE", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_PIPELINE, "KRV_PIPELINE", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_PLUGIN_LOADING, "KRV_PLUGIN_LOADING", B | KRV_DEBUG_FG_CYAN, "no description" },
    { KRV_CAT_PLUGIN_INFO, "KRV_PLUGIN_INFO", B | KRV_DEBUG_FG_CYAN, "no description" },
    { KRV_CAT_PROPERTIES, "KRV_PROPERTIES", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_BLUE, "no description" },
    { KRV_CAT_TYPES, "KRV_TYPES", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_XML, "KRV_XML", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_NEGOTIATION, "KRV_NEGOTIATION", B | KRV_DEBUG_FG_BLUE, "no description" },
    { KRV_CAT_REFCOUNTING, "KRV_REFCOUNTING", B | KRV_DEBUG_FG_RED | KRV_DEBUG_BG_BLUE, "no description" },
    { KRV_CAT_ERROR_SYSTEM, "KRV_ERROR_SYSTEM", B | KRV_DEBUG_FG_RED | KRV_DEBUG_BG_WHITE, "no description" },
    { KRV_CAT_EVENT, "KRV_EVENT", B | KRV_DEBUG_FG_BLUE, "no description" },
    { KRV_CAT_MESSAGE, "KRV_MESSAGE", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_PARAMS, "KRV_PARAMS", B | KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_YELLOW, "no description" },
    { KRV_CAT_CALL_TRACE, "KRV_CALL_TRACE", B, "no description" },
    { KRV_CAT_SIGNAL, "KRV_SIGNAL", B | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, "no description" },
    { KRV_CAT_PROBE, "KRV_PROBE", B | KRV_DEBUG_FG_GREEN, "pad probes" },
    { KRV_CAT_REGISTRY, "KRV_REGISTRY", 0, "registry" },
    { KRV_CAT_QOS, "KRV_QOS", 0, "QoS" },
    { _krv_debug_get_category ("KRV_DEBUG"), "KRV_DEBUG", B | KRV_DEBUG_FG_YELLOW, "debugging subsystem" },
    { _krv_debug_get_category ("KRV_POLL"), "KRV_POLL", 0, "poll" },
  };
  for (const auto &c : cases) {
    // Stops at a missing category, because the getters below would otherwise be called with NULL.
    ASSERT_NE (c.cat, nullptr) << c.name;
    EXPECT_STREQ (krv_debug_category_get_name (c.cat), c.name);
    EXPECT_EQ (krv_debug_category_get_color (c.cat), c.color) << c.name;
    EXPECT_STREQ (krv_debug_category_get_description (c.cat), c.desc) << c.name;
    // Lookup by name has to give back the very same pointer. This also shows that no newer
    // category with the same name is hiding the built-in one.
    EXPECT_EQ (_krv_debug_get_category (c.name), c.cat) << c.name;
  }
  GSList *all = krv_debug_get_all_categories ();
  for (const auto &c : cases)
    EXPECT_NE (g_slist_find (all, c.cat), nullptr) << c.name;
  // Frees the list cells alone; the categories they point to stay registered.
  g_slist_free (all);
}

// Two categories may share a name, and lookup walks from the newest to the oldest. It gives b
// while both exist, a once b is freed, and NULL after both are gone.
TEST_F (Categories, DuplicateNamesAreSeparateAndFreeingRemoves)
{
  KrvDebugCategory *a = _krv_debug_category_new ("TEST_DUP", 0, NULL);
  KrvDebugCategory *b = _krv_debug_category_new ("TEST_DUP", KRV_DEBUG_BOLD, "second");
  EXPECT_NE (a, b);
  EXPECT_STREQ (krv_debug_category_get_description (a), "no description");
  /* newest first */
  EXPECT_EQ (_krv_debug_get_category ("TEST_DUP"), b);
  krv_debug_category_free (b);
  EXPECT_EQ (_krv_debug_get_category ("TEST_DUP"), a);
  krv_debug_category_free (a);
  EXPECT_EQ (_krv_debug_get_category ("TEST_DUP"), nullptr);
  // NULL is accepted here: no check message is expected for it, unlike for the NULL name below.
  krv_debug_category_free (NULL);

  EXPECT_EQ (_krv_debug_category_new (NULL, 0, NULL), nullptr);
  ExpectCheck ("_krv_debug_category_new", "name != NULL");
}

using Thresholds = DebugTest;

// A new category takes over the default threshold, which is KRV_LEVEL_NONE, so even an error is
// not written.
TEST_F (Thresholds, NothingShowsBeforeAThresholdIsSet)
{
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_QUIET", 0, NULL);
  EXPECT_EQ (krv_debug_category_get_threshold (cat), KRV_LEVEL_NONE);
  std::string out = CaptureStderr ([&] {
    krv_debug_log (cat, KRV_LEVEL_ERROR, "f", "fn", 1, NULL, "hidden");
  });
  EXPECT_EQ (out, "");
  krv_debug_category_free (cat);
}

// When several patterns match a name, the one set last decides, not the more exact or the more
// verbose one. KRV_PADS first gets LOG from its own name and then drops to WARNING when the wider
// KRV_PA* arrives.
TEST_F (Thresholds, NewestPatternWinsForOldAndNewCategories)
{
  krv_debug_set_threshold_for_name ("KRV_PADS", KRV_LEVEL_LOG);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PADS), KRV_LEVEL_LOG);
  krv_debug_set_threshold_for_name ("KRV_PA*", KRV_LEVEL_WARNING);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PADS), KRV_LEVEL_WARNING);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PARENTAGE), KRV_LEVEL_WARNING);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PARAMS), KRV_LEVEL_WARNING);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_CAPS), KRV_LEVEL_NONE);

  // Patterns are remembered and applied to categories created later, so this one starts at WARNING
  // and not at the default.
  KrvDebugCategory *pads2 = _krv_debug_category_new ("KRV_PADS2", 0, NULL);
  EXPECT_EQ (krv_debug_category_get_threshold (pads2), KRV_LEVEL_WARNING);

  /* removing the older pattern leaves the newer one in charge */
  krv_debug_unset_threshold_for_name ("KRV_PADS");
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PADS), KRV_LEVEL_WARNING);
  /* removing the newest falls back to the default for everything it matched */
  krv_debug_set_default_threshold (KRV_LEVEL_INFO);
  // The default was raised to INFO beforehand so that the fallback can be seen. With the default
  // still at NONE, a category that fell back would look like one that had been switched off.
  krv_debug_unset_threshold_for_name ("KRV_PA*");
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PADS), KRV_LEVEL_INFO);
  EXPECT_EQ (krv_debug_category_get_threshold (pads2), KRV_LEVEL_INFO);
  EXPECT_EQ (krv_debug_get_default_threshold (), KRV_LEVEL_INFO);

  krv_debug_category_free (pads2);
  // A changed default also reaches existing categories that no pattern matches, so KRV_PADS goes
  // from INFO back to NONE.
  krv_debug_set_default_threshold (KRV_LEVEL_NONE);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PADS), KRV_LEVEL_NONE);
}

TEST_F (Thresholds, UnsetRemovesEveryEqualPatternAndGlobsMatchWholeNames)
{
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_GLOB_ab", 0, NULL);
  krv_debug_set_threshold_for_name ("TEST_GLOB_?", KRV_LEVEL_ERROR);
  EXPECT_EQ (krv_debug_category_get_threshold (cat), KRV_LEVEL_NONE);
  krv_debug_set_threshold_for_name ("TEST_GLOB_??", KRV_LEVEL_INFO);
  krv_debug_set_threshold_for_name ("TEST_GLOB_??", KRV_LEVEL_DEBUG);
  EXPECT_EQ (krv_debug_category_get_threshold (cat), KRV_LEVEL_DEBUG);
  // The same pattern was added twice, with INFO and then DEBUG. If just the newer entry were
  // removed, the threshold would fall to INFO; NONE shows that both are gone.
  krv_debug_unset_threshold_for_name ("TEST_GLOB_??");
  EXPECT_EQ (krv_debug_category_get_threshold (cat), KRV_LEVEL_NONE);
  // This pattern matched nothing, but it is still registered and would apply to later categories.
  krv_debug_unset_threshold_for_name ("TEST_GLOB_?");
  krv_debug_category_free (cat);

  krv_debug_set_threshold_for_name (NULL, KRV_LEVEL_LOG);
  ExpectCheck ("krv_debug_set_threshold_for_name", "name != NULL");
  krv_debug_unset_threshold_for_name (NULL);
  ExpectCheck ("krv_debug_unset_threshold_for_name", "name != NULL");
}

// __krv_debug_min is a process-wide bound that the logging macros test before they make a call.
// Setting a category threshold can raise it but not lower it, while krv_debug_set_active moves it
// to either end: 0 for off, KRV_LEVEL_COUNT for on.
TEST_F (Thresholds, SetActiveDropsTheGuardAndThresholdsRaiseItAgain)
{
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_ACTIVE", 0, NULL);
  krv_debug_category_set_threshold (cat, KRV_LEVEL_TRACE);
  // At least TRACE and not exactly TRACE, because earlier tests in this process may have raised
  // the bound further and category thresholds do not bring it down.
  EXPECT_GE (__krv_debug_min, (guint) KRV_LEVEL_TRACE);
  EXPECT_TRUE (krv_debug_is_active ());

  // Gives the test a known starting point of 0, from which the exact values below can be checked.
  krv_debug_set_active (FALSE);
  EXPECT_EQ (__krv_debug_min, 0u);
  EXPECT_FALSE (krv_debug_is_active ());
  krv_debug_category_set_threshold (cat, KRV_LEVEL_DEBUG);
  EXPECT_EQ (__krv_debug_min, (guint) KRV_LEVEL_DEBUG);
  EXPECT_TRUE (__krv_debug_enabled);
  /* never lowered by a category */
  krv_debug_category_set_threshold (cat, KRV_LEVEL_ERROR);
  EXPECT_EQ (__krv_debug_min, (guint) KRV_LEVEL_DEBUG);

  krv_debug_set_active (TRUE);
  EXPECT_EQ (__krv_debug_min, (guint) KRV_LEVEL_COUNT);
  krv_debug_set_active (FALSE);
  krv_debug_category_free (cat);

  krv_debug_category_set_threshold (NULL, KRV_LEVEL_LOG);
  ExpectCheck ("krv_debug_category_set_threshold", "category != NULL");
}

// The macros compare the level with the bound before evaluating their arguments. With the bound at
// INFO, the DEBUG line leaves evaluated at 0, and the INFO line runs the increment once and logs
// "info 1".
TEST_F (Thresholds, GuardMacrosSkipTheCallWhenTheLevelIsAboveTheMinimum)
{
  Recorder rec;
  krv_debug_add_log_function (Recorder::Func, &rec);
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_GUARD", 0, NULL);
  // The bound must be dropped before the threshold is set. Left at a higher value by an earlier
  // test, it would let the DEBUG call through and evaluated would become 1.
  krv_debug_set_active (FALSE);
  krv_debug_category_set_threshold (cat, KRV_LEVEL_INFO);
  int evaluated = 0;
  KRV_CAT_DEBUG (cat, "debug %d", ++evaluated);
  EXPECT_EQ (evaluated, 0);
  KRV_CAT_INFO_OBJECT (cat, NULL, "info %d", ++evaluated);
  EXPECT_EQ (evaluated, 1);
  ASSERT_EQ (rec.lines.size (), 1u);
  EXPECT_EQ (rec.lines[0], "info 1");
  krv_debug_set_active (FALSE);
  EXPECT_EQ (krv_debug_remove_log_function (Recorder::Func), 1u);
  krv_debug_category_free (cat);
}

using LogFunctions = DebugTest;

// Registers one function twice with different user data, so that removal by data, which takes one
// entry, can be told from removal by function, which takes both.
TEST_F (LogFunctions, NewestFirstAndTheMessageIsFormattedOnce)
{
  Recorder first, second;
  krv_debug_add_log_function (Recorder::Func, &first);
  krv_debug_add_log_function (Recorder::Func, &second);
  // No threshold is raised for this message, yet both recorders get it. krv_debug_log passes
  // messages on without filtering; thresholds are applied by the macros beforehand and by the
  // default log function when it writes.
  krv_debug_log (KRV_CAT_DEFAULT, KRV_LEVEL_LOG, "file", "func", 3, NULL, "value %d %s", 42,
                 "x");
  ASSERT_EQ (first.texts.size (), 1u);
  ASSERT_EQ (second.texts.size (), 1u);
  EXPECT_EQ (first.lines[0], "value 42 x");
  /* both saw the one cached text */
  EXPECT_EQ (first.texts[0], second.texts[0]);
  EXPECT_EQ (first.levels[0], KRV_LEVEL_LOG);

  // Removal returns the number of entries taken out, so a repeated call with the same data gives
  // 0.
  EXPECT_EQ (krv_debug_remove_log_function_by_data (&second), 1u);
  EXPECT_EQ (krv_debug_remove_log_function_by_data (&second), 0u);
  krv_debug_log (KRV_CAT_DEFAULT, KRV_LEVEL_LOG, "file", "func", 3, NULL, "again");
  EXPECT_EQ (first.lines.size (), 2u);
  EXPECT_EQ (second.lines.size (), 1u);

  krv_debug_add_log_function (Recorder::Func, &second);
  EXPECT_EQ (krv_debug_remove_log_function (Recorder::Func), 2u);
  EXPECT_EQ (krv_debug_remove_log_function (Recorder::Func), 0u);
}

// The text holds percent signs but no arguments come with it, so any formatting would read
// arguments that do not exist. It has to arrive unchanged.
TEST_F (LogFunctions, LiteralMessagesAreNotFormatted)
{
  Recorder rec;
  krv_debug_add_log_function (Recorder::Func, &rec);
  krv_debug_log_literal (KRV_CAT_DEFAULT, KRV_LEVEL_INFO, "file", "func", 7, NULL,
                         "100% done, %s %d");
  // Removed before the assertions, because a failing ASSERT leaves the function at once and the
  // library would keep a pointer to a recorder that no longer exists.
  EXPECT_EQ (krv_debug_remove_log_function_by_data (&rec), 1u);
  ASSERT_EQ (rec.lines.size (), 1u);
  EXPECT_EQ (rec.lines[0], "100% done, %s %d");
  EXPECT_EQ (rec.levels[0], KRV_LEVEL_INFO);
}

// For adding as well as removing, NULL stands for the built-in function that writes to standard
// error. The message lies within the category's threshold, so the first capture is empty purely
// because no such function is registered.
TEST_F (LogFunctions, NullMeansTheDefaultFunction)
{
  EXPECT_EQ (krv_debug_remove_log_function (NULL), 1u);
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_NODEFAULT", 0, NULL);
  krv_debug_category_set_threshold (cat, KRV_LEVEL_ERROR);
  std::string out = CaptureStderr ([&] {
    krv_debug_log (cat, KRV_LEVEL_ERROR, "f", "fn", 1, NULL, "nobody hears this");
  });
  EXPECT_EQ (out, "");
  // Puts the built-in function back, which the DefaultLog tests further down depend on.
  krv_debug_add_log_function (NULL, NULL);
  out = CaptureStderr ([&] {
    krv_debug_log (cat, KRV_LEVEL_ERROR, "f", "fn", 1, NULL, "heard");
  });
  EXPECT_NE (out.find ("heard"), std::string::npos);
  krv_debug_category_free (cat);
}

// krv_debug_log hands its arguments to krv_debug_log_valist, which does the checking, so the
// messages carry the name of the latter.
TEST_F (LogFunctions, ArgumentChecks)
{
  krv_debug_log (NULL, KRV_LEVEL_ERROR, "f", "fn", 1, NULL, "x");
  ExpectCheck ("krv_debug_log_valist", "category != NULL");
  krv_debug_log (KRV_CAT_DEFAULT, KRV_LEVEL_ERROR, NULL, "fn", 1, NULL, "x");
  ExpectCheck ("krv_debug_log_valist", "file != NULL");
  krv_debug_log (KRV_CAT_DEFAULT, KRV_LEVEL_ERROR, "f", NULL, 1, NULL, "x");
  ExpectCheck ("krv_debug_log_valist", "function != NULL");
}

namespace {

struct Counter {
  // Atomic because several logger threads run Func on the same counter at the same time.
  std::atomic<int> hits{ 0 };
  static void Func (KrvDebugCategory *, KrvDebugLevel, const gchar *, const gchar *, gint,
                    GObject *, KrvDebugMessage *message, gpointer data)
  {
    /* format too, so a torn message would show under the sanitizer */
    if (krv_debug_message_get (message)[0] == 'm')
      static_cast<Counter *> (data)->hits++;
  }
};

// Ignores its user data, so the churn thread can register it with plain integers as tags. It still
// fetches the text, which makes it compete with Counter::Func for the same message.
void
NoOp (KrvDebugCategory *, KrvDebugLevel, const gchar *, const gchar *, gint, GObject *,
      KrvDebugMessage *message, gpointer)
{
  (void) krv_debug_message_get (message);
}

}  // namespace

// Six loggers write 20000 lines each while another thread keeps changing the list of log
// functions. The counter stays registered throughout, so it must see every line exactly once,
// 120000 in all.
TEST_F (LogFunctions, ThreadsLogWhileFunctionsComeAndGo)
{
  constexpr int kThreads = 6;
  constexpr int kLines = 20000;
  Counter counter;
  krv_debug_add_log_function (Counter::Func, &counter);

  std::atomic<int> done{ 0 };
  std::atomic<bool> stop{ false };
  // Thread functions are passed as plain function pointers, so the lambdas cannot capture and
  // shared state travels through the data pointer. kLines needs no capture because it is a
  // compile-time constant.
  struct Ctx {
    std::atomic<int> *done;
  } ctx{ &done };

  std::vector<GThread *> loggers;
  for (int t = 0; t < kThreads; t++) {
    loggers.push_back (g_thread_new ("logger", [] (gpointer data) -> gpointer {
      Ctx *c = static_cast<Ctx *> (data);
      for (int i = 0; i < kLines; i++)
        krv_debug_log (KRV_CAT_DEFAULT, KRV_LEVEL_LOG, "file", "func", i, NULL, "msg %d", i);
      (*c->done)++;
      return NULL;
    }, &ctx));
  }
  GThread *churn = g_thread_new ("churn", [] (gpointer data) -> gpointer {
    auto *stop_flag = static_cast<std::atomic<bool> *> (data);
    int round = 0;
    while (!*stop_flag) {
      // The tag cycles through four values, and both entries of a round share one. In the first
      // round the tag is 0x1000 and round becomes 1, so both go by data; in the second round
      // becomes 2 and they go by function.
      gpointer tag = GINT_TO_POINTER (0x1000 + (round++ % 4));
      krv_debug_add_log_function (NoOp, tag);
      krv_debug_add_log_function (NoOp, tag);
      if (round % 2)
        krv_debug_remove_log_function_by_data (tag);
      else
        krv_debug_remove_log_function (NoOp);
    }
    return NULL;
  }, &stop);

  // Waits for the finish count and not on g_thread_join, so that a deadlock in the library ends in
  // a failed assertion after two minutes and not in a hanging test.
  bool finished = krvtest::Eventually ([&] { return done == kThreads; }, 120 * KRV_SECOND);
  // Set before the assertion so that the churn thread leaves its loop whether or not the loggers
  // finished.
  stop = true;
  ASSERT_TRUE (finished) << "loggers did not finish in time";
  for (GThread *t : loggers)
    g_thread_join (t);
  g_thread_join (churn);
  krv_debug_remove_log_function (NoOp);

  EXPECT_EQ (counter.hits.load (), kThreads * kLines);
  EXPECT_EQ (krv_debug_remove_log_function_by_data (&counter), 1u);
}

using DefaultLog = DebugTest;

namespace {

/* elapsed pid thread level category file:line:function:object message */
const char kLinePattern[] = "^[0-9]+:[0-5][0-9]:[0-5][0-9]\\.[0-9]{9} +[0-9]+ +0x[0-9a-f]+ ";

// The object goes in as a GObject pointer whatever it really is, so the default function has to
// find out its kind. The text passes through "%s", so percent signs in it are not interpreted.
std::string
LogOnce (KrvDebugCategory *cat, KrvDebugLevel level, gpointer object, const char *text)
{
  return CaptureStderr ([&] {
    krv_debug_log (cat, level, "krvfile", "some_function", 77, (GObject *) object, "%s", text);
  });
}

}  // namespace

TEST_F (DefaultLog, WritesTheDocumentedLine)
{
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_LINE", KRV_DEBUG_BOLD, NULL);
  krv_debug_category_set_threshold (cat, KRV_LEVEL_DEBUG);

  std::string out = LogOnce (cat, KRV_LEVEL_DEBUG, NULL, "hello world");
  // The category is right-aligned in 20 columns, so the nine characters of TEST_LINE follow eleven
  // blanks. The category is bold, yet no escape sequences are expected, as standard error is a
  // file during the capture.
  gchar *middle = g_strdup_printf ("%s %20s ", "DEBUG  ", "TEST_LINE");
  std::string want = std::string (kLinePattern) + middle +
                     "krvfile:77:some_function: hello world\n$";
  g_free (middle);
  EXPECT_TRUE (g_regex_match_simple (want.c_str (), out.c_str (), G_REGEX_MULTILINE,
                                     (GRegexMatchFlags) 0)) << out;
  char pid[32];
  g_snprintf (pid, sizeof pid, " %5d ", (int) getpid ());
  EXPECT_NE (out.find (pid), std::string::npos) << out;

  /* above the category's threshold: nothing */
  EXPECT_EQ (LogOnce (cat, KRV_LEVEL_LOG, NULL, "too verbose"), "");
  krv_debug_category_free (cat);
}

TEST_F (DefaultLog, DescribesTheObjectArgument)
{
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_OBJ", 0, NULL);
  krv_debug_category_set_threshold (cat, KRV_LEVEL_INFO);

  GObject *plain = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  // The first word of a GObject instance points to its class. All ones there is reported as
  // poisoned; a zero word offers no type, so the bare address is printed.
  gsize poisoned[4] = { G_MAXSIZE, 0, 0, 0 };
  gsize zeroed[4] = { 0, 0, 0, 0 };
  gchar buf[64];

  std::string out = LogOnce (cat, KRV_LEVEL_INFO, plain, "m");
  g_snprintf (buf, sizeof buf, ":some_function:<GObject@%p> m\n", (void *) plain);
  EXPECT_NE (out.find (buf), std::string::npos) << out;

  out = LogOnce (cat, KRV_LEVEL_INFO, poisoned, "m");
  g_snprintf (buf, sizeof buf, ":some_function:<poisoned@%p> m\n", (void *) poisoned);
  EXPECT_NE (out.find (buf), std::string::npos) << out;

  out = LogOnce (cat, KRV_LEVEL_INFO, zeroed, "m");
  g_snprintf (buf, sizeof buf, ":some_function:%p m\n", (void *) zeroed);
  EXPECT_NE (out.find (buf), std::string::npos) << out;

  KrvCaps *caps = krv_caps_from_string ("video/x-raw, width=(int)320");
  krvtest::CapsRef hold_caps (caps);
  ASSERT_NE (caps, nullptr);
  gchar *text = krv_caps_to_string (caps);
  out = LogOnce (cat, KRV_LEVEL_INFO, caps, "m");
  EXPECT_NE (out.find (std::string (":some_function:") + text + " m\n"), std::string::npos) << out;
  g_free (text);
  // The pad has no parent, so the name before the colon is empty and the text becomes '':src.
  KrvPad *pad = krv_pad_new ("src", KRV_PAD_SRC);
  out = LogOnce (cat, KRV_LEVEL_INFO, pad, "m");
  EXPECT_NE (out.find (":some_function:<'':src> m\n"), std::string::npos) << out;
  krv_object_unref (pad);

  // Neither source, timestamp nor structure is set, so the text shows (NULL) for the first and
  // last and all nines for the time.
  KrvEvent *eos = krv_event_new_eos ();
  out = LogOnce (cat, KRV_LEVEL_INFO, eos, "m");
  EXPECT_NE (out.find (":some_function:eos event from '(NULL)' at time 99:99:99.999999999: (NULL) m\n"),
             std::string::npos) << out;
  krv_event_unref (eos);
  KrvMessage *msg = krv_message_new_eos (NULL);
  out = LogOnce (cat, KRV_LEVEL_INFO, msg, "m");
  EXPECT_NE (out.find (":some_function:eos message from element '(NULL)': (NULL) m\n"),
             std::string::npos) << out;
  krv_message_unref (msg);
  KrvQuery *query = krv_query_new_position (KRV_FORMAT_TIME);
  gchar *qtext = krv_structure_to_string (query->structure);
  out = LogOnce (cat, KRV_LEVEL_INFO, query, "m");
  EXPECT_NE (out.find (std::string (":some_function:") + qtext + " m\n"), std::string::npos) << out;
  g_free (qtext);
  krv_query_unref (query);

  g_object_unref (plain);
  krv_debug_category_free (cat);
}

// A long buffer value in a taglist is cut to its first 94 characters, two dots and its last four,
// 100 in all. Bytes 78 and 79 come last, hence the ending 4e4f.
TEST_F (DefaultLog, ShortensBufferValuesOfTagLists)
{
  KrvDebugCategory *cat = _krv_debug_category_new ("TEST_TAGS", 0, NULL);
  krv_debug_category_set_threshold (cat, KRV_LEVEL_INFO);

  /* 80 bytes: 160 characters of hexadecimal text */
  KrvBuffer *buf = krv_buffer_new_and_alloc (80);
  for (int i = 0; i < 80; i++)
    KRV_BUFFER_DATA (buf)[i] = (guint8) i;
  KrvStructure *s = krv_structure_new ("taglist", "image", KRV_TYPE_BUFFER, buf, NULL);
  KrvStructure *other = krv_structure_new ("other", "image", KRV_TYPE_BUFFER, buf, NULL);
  // Both structures keep what they need of the buffer, so the test can give up its own reference
  // before they are printed.
  krv_buffer_unref (buf);

  std::string out = LogOnce (cat, KRV_LEVEL_INFO, s, "m");
  size_t at = out.find ("(buffer)");
  ASSERT_NE (at, std::string::npos) << out;
  // The marker "(buffer)" is eight characters long, so the value begins at at + 8 and runs to the
  // next blank, semicolon or newline.
  std::string value = out.substr (at + 8);
  value = value.substr (0, value.find_first_of (" ;\n"));
  EXPECT_EQ (value.size (), 100u) << out;
  EXPECT_EQ (value.substr (0, 6), "000102") << value;
  EXPECT_EQ (value.substr (94, 2), "..") << value;
  EXPECT_EQ (value.substr (96), "4e4f") << value;

  /* other structures stay whole */
  gchar *other_text = krv_structure_to_string (other);
  out = LogOnce (cat, KRV_LEVEL_INFO, other, "m");
  EXPECT_NE (out.find (std::string (":some_function:") + other_text + " m\n"), std::string::npos) << out;
  g_free (other_text);

  krv_structure_free (s);
  krv_structure_free (other);
  krv_debug_category_free (cat);
}

using MemDump = DebugTest;

// Three dumps are compared as one list: five lines with a header, four without, and three for NULL
// memory. A NULL header and an empty one both leave out the header line.
TEST_F (MemDump, LogsRowsOfSixteenBetweenDashes)
{
  Recorder rec;
  krv_debug_add_log_function (Recorder::Func, &rec);
  // Drops whatever was recorded since the registration, so that the comparison begins with the
  // first dump.
  rec.lines.clear ();
  rec.levels.clear ();
  // Twenty bytes fill one row and start a second. The first sixteen are the letters A to P, the
  // last four are control characters 0x10 to 0x13, which the text column shows as dots.
  guint8 data[20];
  for (int i = 0; i < 20; i++)
    data[i] = (guint8) (i < 16 ? 'A' + i : i);
  _krv_debug_dump_mem (KRV_CAT_DEFAULT, "f", "fn", 1, NULL, "header", data, sizeof data);
  _krv_debug_dump_mem (KRV_CAT_DEFAULT, "f", "fn", 1, NULL, NULL, data, sizeof data);
  // With NULL memory the size of 3 is not used to read anything: the dump still prints one row at
  // offset 0, with both columns blank.
  _krv_debug_dump_mem (KRV_CAT_DEFAULT, "f", "fn", 1, NULL, "", NULL, 3);
  krv_debug_remove_log_function_by_data (&rec);

  const std::string dashes (75, '-');
  const std::string row0 =
      "00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP";
  // Sixteen bytes at three characters make a hexadecimal column of 48. Four bytes use 12 of these,
  // so 36 blanks follow, then a separating blank, four dots and twelve blanks to fill the text
  // column.
  const std::string row1 = "00000010: 10 11 12 13 " + std::string (36, ' ') + " ...." +
                           std::string (12, ' ');
  const std::vector<std::string> want = {
    dashes, "header", row0, row1, dashes,
    dashes, row0, row1, dashes,
    dashes, "00000000: " + std::string (48, ' ') + " " + std::string (16, ' '), dashes,
  };
  EXPECT_EQ (rec.lines, want);
  for (KrvDebugLevel l : rec.levels)
    EXPECT_EQ (l, KRV_LEVEL_MEMDUMP);
}

using FuncPtr = DebugTest;

// These two exist for their addresses: the first is registered by name, the second is left for the
// library to name.
static void SomeFunction () {}
static void OtherFunction () {}

TEST_F (FuncPtr, NamesAreRegisteredOnceAndUnknownAddressesGetOne)
{
  EXPECT_STREQ (_krv_debug_nameof_funcptr (NULL), "(NULL)");

  // The macro registers the name spelled in its argument and evaluates to the unchanged address,
  // so it can be wrapped around a function pointer in place.
  gpointer p = (gpointer) KRV_DEBUG_FUNCPTR (SomeFunction);
  EXPECT_EQ (p, (gpointer) SomeFunction);
  EXPECT_STREQ (KRV_DEBUG_FUNCPTR_NAME (SomeFunction), "SomeFunction");
  /* the first name stays */
  _krv_debug_register_funcptr ((KrvDebugFuncPtr) SomeFunction, "renamed");
  EXPECT_STREQ (KRV_DEBUG_FUNCPTR_NAME (SomeFunction), "SomeFunction");

  const gchar *first = _krv_debug_nameof_funcptr ((KrvDebugFuncPtr) OtherFunction);
  gchar *want = g_strdup_printf ("%p", (gpointer) OtherFunction);
  EXPECT_STREQ (first, want);
  // Compares pointers, not text: the name made up for an unknown address is stored, and a later
  // lookup returns the same string.
  EXPECT_EQ (_krv_debug_nameof_funcptr ((KrvDebugFuncPtr) OtherFunction), first);
  g_free (want);
}
