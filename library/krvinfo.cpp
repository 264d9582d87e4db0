/* Categorised debug logging. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvevent.h>
#include <korvid/krvinfo.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvquery.h>
#include <korvid/krvstructure.h>

#include "krvconsole.h"

#include <errno.h>
#include <glib/gstdio.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

/* The guard test of every log call reads these two without a lock. */
guint __krv_debug_min = KRV_LEVEL_NONE;
gboolean __krv_debug_enabled = FALSE;

// The category pointers stay NULL until _krv_debug_init fills them in, and krv_debug_log_valist
// rejects a NULL category.
KrvDebugCategory *KRV_CAT_DEFAULT = NULL;
KrvDebugCategory *KRV_CAT_KRV_INIT = NULL;
KrvDebugCategory *KRV_CAT_AUTOPLUG = NULL;
KrvDebugCategory *KRV_CAT_AUTOPLUG_ATTEMPT = NULL;
KrvDebugCategory *KRV_CAT_PARENTAGE = NULL;
KrvDebugCategory *KRV_CAT_STATES = NULL;
KrvDebugCategory *KRV_CAT_SCHEDULING = NULL;
KrvDebugCategory *KRV_CAT_BUFFER = NULL;
KrvDebugCategory *KRV_CAT_BUFFER_LIST = NULL;
KrvDebugCategory *KRV_CAT_BUS = NULL;
KrvDebugCategory *KRV_CAT_CAPS = NULL;
KrvDebugCategory *KRV_CAT_CLOCK = NULL;
KrvDebugCategory *KRV_CAT_ELEMENT_PADS = NULL;
KrvDebugCategory *KRV_CAT_PADS = NULL;
KrvDebugCategory *KRV_CAT_PERFORMANCE = NULL;
KrvDebugCategory *KRV_CAT_PIPELINE = NULL;
KrvDebugCategory *KRV_CAT_PLUGIN_LOADING = NULL;
KrvDebugCategory *KRV_CAT_PLUGIN_INFO = NULL;
KrvDebugCategory *KRV_CAT_PROPERTIES = NULL;
KrvDebugCategory *KRV_CAT_TYPES = NULL;
KrvDebugCategory *KRV_CAT_XML = NULL;
KrvDebugCategory *KRV_CAT_NEGOTIATION = NULL;
KrvDebugCategory *KRV_CAT_REFCOUNTING = NULL;
KrvDebugCategory *KRV_CAT_ERROR_SYSTEM = NULL;
KrvDebugCategory *KRV_CAT_EVENT = NULL;
KrvDebugCategory *KRV_CAT_MESSAGE = NULL;
KrvDebugCategory *KRV_CAT_PARAMS = NULL;
KrvDebugCategory *KRV_CAT_CALL_TRACE = NULL;
KrvDebugCategory *KRV_CAT_SIGNAL = NULL;
KrvDebugCategory *KRV_CAT_PROBE = NULL;
KrvDebugCategory *KRV_CAT_REGISTRY = NULL;
KrvDebugCategory *KRV_CAT_QOS = NULL;

/* The debugging subsystem's own category. */
static KrvDebugCategory *KRV_CAT_KRV_DEBUG = NULL;
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_KRV_DEBUG

// One log call's message, formatted only when a log function first asks for it through
// krv_debug_message_get. If every function filters the call out, no formatting is done.
struct _KrvDebugMessage {
  gchar *message;
  // Borrowed from the caller of the log call, as are the things the arguments point to, so the
  // message is only usable until that call returns.
  const gchar *format;
  va_list arguments;
};

namespace {

// A threshold request by name pattern. It is kept after being applied, so that categories created
// later pick it up too.
struct LevelNameEntry {
  GPatternSpec *pat;
  gint level;
};

// Filled in before it is published and not changed afterwards, because logging threads read it
// without a lock.
struct LogFuncEntry {
  KrvLogFunction func;
  gpointer user_data;
};

}  // namespace

/* Guards categories. */
static GMutex category_lock;
static GSList *categories = NULL;

/* Guards patterns; taken inside category_lock when both are needed. */
static GMutex pattern_lock;
// Newest first. reset_threshold stops at the first match, so this order is what lets a later
// request override an earlier one.
static GSList *patterns = NULL;

/* Guards changes to the published log-function list. Readers take no lock: the
 * list is replaced as a whole and old versions stay alive (see retired). */
static GMutex log_func_lock;
static GSList *log_functions = NULL;
/* Every list version and entry ever unpublished: a logging call on another
 * thread may still walk them, so they are never freed, only kept reachable. */
static GSList *retired = NULL;

// Guards funcptr_names, including its creation on first use by either of the two functions that
// touch it.
static GMutex funcptr_lock;
static GHashTable *funcptr_names = NULL;

/* Held while one coloured line is written, so lines do not interleave. */
static GMutex output_lock;

static gint default_threshold = KRV_LEVEL_NONE;
static gboolean colored = TRUE;
static gboolean pretty_tags = TRUE;
// NULL until _krv_debug_init has run; krv_debug_log_default writes to standard error in the
// meantime.
static FILE *log_file = NULL;
/* Log lines show the time since _krv_debug_init, measured on the monotonic
 * clock so that setting the system clock cannot make it run backwards. */
static gint64 start_monotonic = 0;
static gboolean debug_initialized = FALSE;

/* Names printed in log lines, indexed by level; 8 is not a level. */
static const char *const level_names[] = {
  "", "ERROR  ", "WARN   ", "INFO   ", "DEBUG  ", "LOG    ", "FIXME  ", "TRACE  ", NULL,
  "MEMDUMP",
};

/* Terminal colours of the level names and of the process ids. */
static const guint level_colors[] = {
  0, KRV_DEBUG_BOLD | KRV_DEBUG_FG_RED, KRV_DEBUG_BOLD | KRV_DEBUG_FG_YELLOW,
  KRV_DEBUG_BOLD | KRV_DEBUG_FG_GREEN, KRV_DEBUG_FG_CYAN, 0, KRV_DEBUG_FG_YELLOW, 0, 0, 0,
};
// krv_debug_log_default picks an entry with pid % 6, so the divisor must follow the size of this
// table. Process 1234 gives 1234 % 6 = 4, which is magenta.
static const guint pid_colors[] = {
  KRV_DEBUG_FG_RED, KRV_DEBUG_FG_GREEN, KRV_DEBUG_FG_YELLOW,
  KRV_DEBUG_FG_BLUE, KRV_DEBUG_FG_MAGENTA, KRV_DEBUG_FG_CYAN,
};

/* The log functions currently published; readers take no lock. */
static GSList *
published_log_functions ()
{
  // The atomic read pairs with the atomic store in publish_log_functions_unlocked, so a reader
  // that sees a new list head also sees its finished nodes and entries.
  return static_cast<GSList *> (g_atomic_pointer_get (&log_functions));
}

/* Caller holds log_func_lock. */
static void
publish_log_functions_unlocked (GSList *list)
{
  // A plain read is enough here, since writers are serialised by log_func_lock. The old head goes
  // to the retired list only after the new one is visible.
  GSList *old = log_functions;
  g_atomic_pointer_set (&log_functions, list);
  if (old)
    retired = g_slist_prepend (retired, old);
}

// Overwrites the global bound in either direction, unlike krv_debug_category_set_threshold, which
// only raises it. Despite the name, the variable acts as an upper bound on the levels worth
// logging.
static void
set_min_level (guint level)
{
  g_atomic_int_set (reinterpret_cast<gint *> (&__krv_debug_min), (gint) level);
}

/* Sets the category from the first (newest) pattern that matches its name, or
 * from the default threshold. */
static void
reset_threshold (KrvDebugCategory *cat)
{
  // -1 stands for "no pattern matched". A pattern that sets level 0 therefore still counts as a
  // match and keeps the default from being used.
  gint level = -1;
  {
    krv::MutexLock guard (&pattern_lock);
    for (GSList *walk = patterns; walk; walk = walk->next) {
      LevelNameEntry *entry = static_cast<LevelNameEntry *> (walk->data);
      if (g_pattern_spec_match_string (entry->pat, cat->name)) {
        KRV_LOG ("category %s matches pattern %p - gets set to level %d", cat->name,
                 (gpointer) entry->pat, entry->level);
        level = entry->level;
        break;
      }
    }
  }
  // Applied after pattern_lock is released; nothing below needs the pattern any more, only the
  // level copied out of it.
  if (level < 0)
    level = g_atomic_int_get (&default_threshold);
  krv_debug_category_set_threshold (cat, (KrvDebugLevel) level);
}

/* Caller holds category_lock. */
static void
reset_all_thresholds_unlocked ()
{
  for (GSList *walk = categories; walk; walk = walk->next)
    reset_threshold (static_cast<KrvDebugCategory *> (walk->data));
}

/* Tag lists may carry whole images; their (buffer) values are cut short. */
static gchar *
prettify_structure_string (gchar *str)
{
  // Works in place, since the text only ever shrinks. A value of 150 characters keeps 0 to 93,
  // gets ".." at 94 and 95, and has its last four, 146 to 149, moved to 96 to 99, which makes
  // exactly 100. A value of 100 characters or fewer is left alone.
  const gsize max_len = 100;
  gchar *pos = str;
  while ((pos = strstr (pos, "(buffer)")) != NULL) {
    pos += strlen ("(buffer)");
    // A value ends at a space, a semicolon or the end of the string.
    gsize count = strcspn (pos, " ;");
    if (count > max_len) {
      /* first 94 characters, "..", last 4 */
      memcpy (pos + 94, "..", 2);
      // The move takes the whole rest of the string and its terminator along, not just the four
      // characters, so the fields after this value survive. Source and target can overlap, hence
      // memmove.
      memmove (pos + 96, pos + count - 4, strlen (pos + count - 4) + 1);
      count = max_len;
    }
    // Continues after the shortened value, so the search for the next "(buffer)" does not rescan
    // it.
    pos += count;
  }
  return str;
}

// Returns a new string for the caller to free, also for NULL. Only structures named "taglist" are
// shortened, and only while pretty_tags is on.
static gchar *
structure_text (const KrvStructure *s)
{
  if (s == NULL)
    return g_strdup ("(NULL)");
  gchar *text = krv_structure_to_string (s);
  if (pretty_tags && krv_structure_has_name (s, "taglist"))
    prettify_structure_string (text);
  return text;
}

// Describes whatever a log call passed as its object, in a new string the caller frees. The tests
// run from the cheapest look at the first word to the type-system checks, and their order matters.
static gchar *
object_text (gpointer ptr)
{
  if (ptr == NULL)
    return g_strdup ("");

  // Caps and structures are recognised by a type id in their first word. They are tested before
  // the instance checks, which would take that word for a class pointer.
  if (*static_cast<GType *> (ptr) == KRV_TYPE_CAPS)
    return krv_caps_to_string (static_cast<const KrvCaps *> (ptr));
  if (*static_cast<GType *> (ptr) == KRV_TYPE_STRUCTURE)
    return structure_text (static_cast<const KrvStructure *> (ptr));
  // A first word with all bits set is reported as poisoned. This has to come before the checks
  // below, which would follow the word as a pointer to a class.
  if (*static_cast<gsize *> (ptr) == G_MAXSIZE)
    return g_strdup_printf ("<poisoned@%p>", ptr);
  // Pads go before the general object test, which would print just the name and lose the parent. A
  // pad "src" in an element "dec" prints as <dec:src>, and one without a parent as <'':src>.
  if (KRV_IS_PAD (ptr) && KRV_OBJECT_NAME (ptr)) {
    KrvObject *parent = KRV_OBJECT_PARENT (ptr);
    return g_strdup_printf ("<%s:%s>", parent ? KRV_STR_NULL (KRV_OBJECT_NAME (parent)) : "''",
                            KRV_OBJECT_NAME (ptr));
  }
  if (KRV_IS_OBJECT (ptr) && KRV_OBJECT_NAME (ptr))
    return g_strdup_printf ("<%s>", KRV_OBJECT_NAME (ptr));
  // Reached by named objects of other kinds and by objects whose name is not set; type name and
  // address identify them instead.
  if (G_IS_OBJECT (ptr))
    return g_strdup_printf ("<%s@%p>", G_OBJECT_TYPE_NAME (ptr), ptr);
  if (KRV_IS_MESSAGE (ptr)) {
    KrvMessage *msg = static_cast<KrvMessage *> (ptr);
    gchar *s = structure_text (msg->structure);
    gchar *text = g_strdup_printf ("%s message from element '%s': %s",
                                   krv_message_type_get_name (msg->type),
                                   msg->src ? KRV_STR_NULL (KRV_OBJECT_NAME (msg->src)) : "(NULL)", s);
    g_free (s);
    return text;
  }
  if (KRV_IS_QUERY (ptr)) {
    KrvQuery *query = static_cast<KrvQuery *> (ptr);
    // A query with a structure is described by that structure alone. The type name, or the bare
    // number when the type has no name, is the fallback.
    if (query->structure)
      return structure_text (query->structure);
    const gchar *name = krv_query_type_get_name (query->type);
    if (name)
      return g_strdup_printf ("%s query", name);
    return g_strdup_printf ("query of unknown type %d", (gint) query->type);
  }
  if (KRV_IS_EVENT (ptr)) {
    KrvEvent *event = static_cast<KrvEvent *> (ptr);
    guint64 ts = event->timestamp;
    gchar *s = structure_text (event->structure);
    gchar *text = g_strdup_printf ("%s event from '%s' at time %" KRV_TIME_FORMAT ": %s",
                                   krv_event_type_get_name (event->type),
                                   event->src ? KRV_STR_NULL (KRV_OBJECT_NAME (event->src)) : "(NULL)",
                                   KRV_TIME_ARGS (ts), s);
    g_free (s);
    return text;
  }
  return g_strdup_printf ("%p", ptr);
}

static guint64
elapsed_time ()
{
  // The monotonic clock counts microseconds and the result is in nanoseconds, the unit given to
  // KRV_TIME_ARGS: 1500 becomes 1500000. A negative difference is reported as 0 rather than
  // wrapping to a huge unsigned value.
  gint64 diff = g_get_monotonic_time () - start_monotonic;
  return diff < 0 ? 0 : (guint64) diff * 1000;
}

// Copies the allocated escape sequence into a std::string, so that krv_debug_log_default need not
// free each colour by hand.
static std::string
term_color (guint color)
{
  gchar *esc = krv_debug_construct_term_color (color);
  std::string out (esc);
  g_free (esc);
  return out;
}

static const char reset_color[] = "\033[00m";

/* ---- set-up and switches ---- */

namespace {

struct BuiltinCategory {
  // The exported variable to fill in, or NULL when the category can only be found by its name.
  KrvDebugCategory **cat;
  const gchar *name;
  guint color;
  // NULL makes _krv_debug_category_new store "no description".
  const gchar *description;
};

}  // namespace

/* The built-in categories after "default" and "KRV_DEBUG", in the order they are
 * created; KRV_POLL's has no exported variable. */
static const BuiltinCategory builtin_categories[] = {
  { &KRV_CAT_KRV_INIT, "KRV_INIT", KRV_DEBUG_BOLD | KRV_DEBUG_FG_RED, NULL },
  { &KRV_CAT_AUTOPLUG, "KRV_AUTOPLUG", KRV_DEBUG_BOLD | KRV_DEBUG_FG_BLUE, NULL },
  { &KRV_CAT_AUTOPLUG_ATTEMPT, "KRV_AUTOPLUG_ATTEMPT",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_CYAN | KRV_DEBUG_BG_BLUE, NULL },
  { &KRV_CAT_PARENTAGE, "KRV_PARENTAGE",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_STATES, "KRV_STATES", KRV_DEBUG_BOLD | KRV_DEBUG_FG_RED, NULL },
  { &KRV_CAT_SCHEDULING, "KRV_SCHEDULING", KRV_DEBUG_BOLD | KRV_DEBUG_FG_MAGENTA, NULL },
  { &KRV_CAT_BUFFER, "KRV_BUFFER", KRV_DEBUG_BOLD | KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_GREEN, NULL },
  { &KRV_CAT_BUFFER_LIST, "KRV_BUFFER_LIST",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_GREEN, NULL },
  { &KRV_CAT_BUS, "KRV_BUS", KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_YELLOW, NULL },
  { &KRV_CAT_CAPS, "KRV_CAPS", KRV_DEBUG_BOLD | KRV_DEBUG_FG_BLUE, NULL },
  { &KRV_CAT_CLOCK, "KRV_CLOCK", KRV_DEBUG_BOLD | KRV_DEBUG_FG_YELLOW, NULL },
  { &KRV_CAT_ELEMENT_PADS, "KRV_ELEMENT_PADS",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_PADS, "KRV_PADS", KRV_DEBUG_BOLD | KRV_DEBUG_FG_RED | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_PERFORMANCE, "KRV_PERFORMANCE",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_PIPELINE, "KRV_PIPELINE",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_PLUGIN_LOADING, "KRV_PLUGIN_LOADING", KRV_DEBUG_BOLD | KRV_DEBUG_FG_CYAN, NULL },
  { &KRV_CAT_PLUGIN_INFO, "KRV_PLUGIN_INFO", KRV_DEBUG_BOLD | KRV_DEBUG_FG_CYAN, NULL },
  { &KRV_CAT_PROPERTIES, "KRV_PROPERTIES",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_BLUE, NULL },
  { &KRV_CAT_TYPES, "KRV_TYPES", KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_XML, "KRV_XML", KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_NEGOTIATION, "KRV_NEGOTIATION", KRV_DEBUG_BOLD | KRV_DEBUG_FG_BLUE, NULL },
  { &KRV_CAT_REFCOUNTING, "KRV_REFCOUNTING",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_RED | KRV_DEBUG_BG_BLUE, NULL },
  { &KRV_CAT_ERROR_SYSTEM, "KRV_ERROR_SYSTEM",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_RED | KRV_DEBUG_BG_WHITE, NULL },
  { &KRV_CAT_EVENT, "KRV_EVENT", KRV_DEBUG_BOLD | KRV_DEBUG_FG_BLUE, NULL },
  { &KRV_CAT_MESSAGE, "KRV_MESSAGE", KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_PARAMS, "KRV_PARAMS",
    KRV_DEBUG_BOLD | KRV_DEBUG_FG_BLACK | KRV_DEBUG_BG_YELLOW, NULL },
  { &KRV_CAT_CALL_TRACE, "KRV_CALL_TRACE", KRV_DEBUG_BOLD, NULL },
  { &KRV_CAT_SIGNAL, "KRV_SIGNAL", KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED, NULL },
  { &KRV_CAT_PROBE, "KRV_PROBE", KRV_DEBUG_BOLD | KRV_DEBUG_FG_GREEN, "pad probes" },
  { &KRV_CAT_REGISTRY, "KRV_REGISTRY", 0, "registry" },
  { &KRV_CAT_QOS, "KRV_QOS", 0, "QoS" },
  { NULL, "KRV_POLL", 0, "poll" },
};

/* KRV_DEBUG_FILE: "-" for standard output, a file name, or standard error when
 * unset or when the file cannot be opened (said on standard error). */
static FILE *
open_log_file (void)
{
  const gchar *env = g_getenv ("KRV_DEBUG_FILE");
  if (env == NULL || *env == '\0')
    return stderr;
  if (strcmp (env, "-") == 0)
    return stdout;
  // The variable is taken as UTF-8 and converted to the file name encoding. A name that cannot be
  // converted gives NULL and ends in the same fallback as a failed open. An existing file is
  // truncated.
  gchar *name = g_filename_from_utf8 (env, -1, NULL, NULL, NULL);
  FILE *f = name ? g_fopen (name, "w") : NULL;
  if (f == NULL) {
    int err = errno;
    g_printerr ("Could not open log file '%s' for writing: %s\n", env, g_strerror (err));
  }
  g_free (name);
  return f ? f : stderr;
}

void
_krv_debug_init (void)
{
  // Later calls return at once, so the environment variables are read a single time and the
  // built-in categories are not created twice.
  if (debug_initialized)
    return;
  debug_initialized = TRUE;

  log_file = open_log_file ();

  start_monotonic = g_get_monotonic_time ();

  KRV_CAT_DEFAULT = _krv_debug_category_new ("default", KRV_DEBUG_UNDERLINE, NULL);
  // This category must exist before the log function is added below, because
  // krv_debug_add_log_function itself logs to it.
  KRV_CAT_KRV_DEBUG = _krv_debug_category_new ("KRV_DEBUG", KRV_DEBUG_BOLD | KRV_DEBUG_FG_YELLOW,
                                                "debugging subsystem");

  krv_debug_add_log_function (krv_debug_log_default, NULL);

  for (const BuiltinCategory &c : builtin_categories) {
    KrvDebugCategory *cat = _krv_debug_category_new (c.name, c.color, c.description);
    if (c.cat)
      *c.cat = cat;
  }

  const gchar *env = g_getenv ("KRV_DEBUG_OPTIONS");
  if (env) {
    // These are substring searches, so the options may stand among others in any order. When both
    // are given, the full form wins because it is tested first.
    if (strstr (env, "full_tags") || strstr (env, "full-tags"))
      pretty_tags = FALSE;
    else if (strstr (env, "pretty_tags") || strstr (env, "pretty-tags"))
      pretty_tags = TRUE;
  }
}

void
krv_debug_set_active (gboolean active)
{
  // Switching on lifts the bound to KRV_LEVEL_COUNT, which leaves the filtering to the category
  // thresholds. Switching off leaves those thresholds untouched, but raising one later can switch
  // logging on again, see krv_debug_category_set_threshold.
  __krv_debug_enabled = active;
  set_min_level (active ? KRV_LEVEL_COUNT : KRV_LEVEL_NONE);
}

gboolean
krv_debug_is_active (void)
{
  return __krv_debug_enabled;
}

void
krv_debug_set_colored (gboolean color)
{
  g_atomic_int_set (&colored, color ? TRUE : FALSE);
}

gboolean
krv_debug_is_colored (void)
{
  return g_atomic_int_get (&colored);
}

void
krv_debug_set_default_threshold (KrvDebugLevel level)
{
  // Stored before the walk, because reset_threshold reads it back for each category that no
  // pattern matches. The walk also replaces thresholds that were set directly on a category.
  g_atomic_int_set (&default_threshold, (gint) level);
  krv::MutexLock guard (&category_lock);
  reset_all_thresholds_unlocked ();
}

KrvDebugLevel
krv_debug_get_default_threshold (void)
{
  return (KrvDebugLevel) g_atomic_int_get (&default_threshold);
}

// The name is a glob pattern: "KRV_BUFFER*" covers both KRV_BUFFER and KRV_BUFFER_LIST. The
// request is recorded for categories still to come and then applied to the existing ones, so it
// does not matter which is set up first.
void
krv_debug_set_threshold_for_name (const gchar *name, KrvDebugLevel level)
{
  krv_return_if_fail (name != NULL);

  LevelNameEntry *entry = g_new (LevelNameEntry, 1);
  entry->pat = g_pattern_spec_new (name);
  entry->level = level;
  {
    krv::MutexLock guard (&pattern_lock);
    // The list now owns the entry and its compiled pattern; krv_debug_unset_threshold_for_name
    // frees both.
    patterns = g_slist_prepend (patterns, entry);
  }
  krv::MutexLock guard (&category_lock);
  for (GSList *walk = categories; walk; walk = walk->next) {
    KrvDebugCategory *cat = static_cast<KrvDebugCategory *> (walk->data);
    if (g_pattern_spec_match_string (entry->pat, cat->name)) {
      KRV_LOG ("category %s matches pattern %p - gets set to level %d", cat->name,
               (gpointer) entry->pat, level);
      krv_debug_category_set_threshold (cat, level);
    }
  }
}

// Removes every request with an equal pattern, including repeated ones. Patterns are compared with
// each other, not matched, so unsetting "KRV_B*" leaves a request for "KRV_BUS" in place.
void
krv_debug_unset_threshold_for_name (const gchar *name)
{
  krv_return_if_fail (name != NULL);

  GPatternSpec *pat = g_pattern_spec_new (name);
  {
    krv::MutexLock guard (&pattern_lock);
    GSList *walk = patterns;
    while (walk) {
      LevelNameEntry *entry = static_cast<LevelNameEntry *> (walk->data);
      // Read before the link is deleted, since deleting frees the node.
      GSList *next = walk->next;
      if (g_pattern_spec_equal (entry->pat, pat)) {
        patterns = g_slist_delete_link (patterns, walk);
        g_pattern_spec_free (entry->pat);
        g_free (entry);
      }
      walk = next;
    }
  }
  g_pattern_spec_free (pat);
  // Recomputing lets older requests take effect again. With "KRV_*" at 2 and then "KRV_BUS" at 5,
  // unsetting "KRV_BUS" brings that category back to 2, not to the default.
  krv::MutexLock guard (&category_lock);
  reset_all_thresholds_unlocked ();
}

const gchar *
krv_debug_level_get_name (KrvDebugLevel level)
{
  // The cast to unsigned turns a negative level into a large one, so one comparison covers both
  // ends. The names are padded to seven characters to keep log columns aligned, so callers get the
  // trailing blanks too.
  if ((guint) level < G_N_ELEMENTS (level_names) && level_names[level])
    return level_names[level];
  g_warning ("invalid level specified for krv_debug_level_get_name");
  return "";
}

/* ---- categories ---- */

KrvDebugCategory *
_krv_debug_category_new (const gchar *name, guint color, const gchar *description)
{
  krv_return_val_if_fail (name != NULL, NULL);

  // Copies name and description, so the caller may pass temporary strings. Duplicate names are not
  // rejected.
  KrvDebugCategory *cat = g_new0 (KrvDebugCategory, 1);
  cat->name = g_strdup (name);
  cat->color = color;
  cat->description = g_strdup (description ? description : "no description");
  cat->threshold = KRV_LEVEL_NONE;
  // Done before the category is listed, so that requests made earlier by pattern already apply
  // when others can find it.
  reset_threshold (cat);

  krv::MutexLock guard (&category_lock);
  categories = g_slist_prepend (categories, cat);
  return cat;
}

void
krv_debug_category_free (KrvDebugCategory *category)
{
  if (category == NULL)
    return;
  {
    // Unlinked under the lock before anything is freed, so a thread walking the list cannot come
    // across a freed category. The caller must make sure nobody logs to it any more.
    krv::MutexLock guard (&category_lock);
    categories = g_slist_remove (categories, category);
  }
  g_free (category->name);
  g_free (category->description);
  g_free (category);
}

void
krv_debug_category_set_threshold (KrvDebugCategory *category, KrvDebugLevel level)
{
  krv_return_if_fail (category != NULL);

  /* only ever raised here; a racing lower value must not win */
  gint *min = reinterpret_cast<gint *> (&__krv_debug_min);
  gint old;
  // Raises the global bound to at least this level. The exchange fails if another thread changed
  // the value in between, and the loop then looks again: with a bound of 2 and a request for 5, a
  // thread that meanwhile stored 6 ends the loop and 6 stays. Lowering a category never lowers the
  // bound.
  while ((guint) level > (guint) (old = g_atomic_int_get (min))) {
    if (g_atomic_int_compare_and_exchange (min, old, (gint) level)) {
      __krv_debug_enabled = TRUE;
      break;
    }
  }
  // Stored after the bound has been raised, so the category does not accept a level that the
  // global test still holds back.
  g_atomic_int_set (&category->threshold, (gint) level);
}

void
krv_debug_category_reset_threshold (KrvDebugCategory *category)
{
  krv_return_if_fail (category != NULL);
  reset_threshold (category);
}

KrvDebugLevel
krv_debug_category_get_threshold (KrvDebugCategory *category)
{
  krv_return_val_if_fail (category != NULL, KRV_LEVEL_NONE);
  return (KrvDebugLevel) g_atomic_int_get (&category->threshold);
}

const gchar *
krv_debug_category_get_name (KrvDebugCategory *category)
{
  krv_return_val_if_fail (category != NULL, NULL);
  return category->name;
}

guint
krv_debug_category_get_color (KrvDebugCategory *category)
{
  krv_return_val_if_fail (category != NULL, 0);
  return category->color;
}

const gchar *
krv_debug_category_get_description (KrvDebugCategory *category)
{
  krv_return_val_if_fail (category != NULL, NULL);
  return category->description;
}

GSList *
krv_debug_get_all_categories (void)
{
  // The copy lets the caller iterate without the lock. The caller frees the list with g_slist_free
  // but not the categories, which are the registered ones themselves.
  krv::MutexLock guard (&category_lock);
  return g_slist_copy (categories);
}

KrvDebugCategory *
_krv_debug_get_category (const gchar *name)
{
  if (name == NULL)
    return NULL;
  krv::MutexLock guard (&category_lock);
  // The newest category comes first, so it is the one returned if two share a name.
  for (GSList *walk = categories; walk; walk = walk->next) {
    KrvDebugCategory *cat = static_cast<KrvDebugCategory *> (walk->data);
    if (strcmp (cat->name, name) == 0)
      return cat;
  }
  return NULL;
}

/* ---- logging ---- */

void
krv_debug_log (KrvDebugCategory *category, KrvDebugLevel level, const gchar *file,
               const gchar *function, gint line, GObject *object, const gchar *format, ...)
{
  va_list var_args;
  va_start (var_args, format);
  krv_debug_log_valist (category, level, file, function, line, object, format, var_args);
  va_end (var_args);
}

void
krv_debug_log_valist (KrvDebugCategory *category, KrvDebugLevel level, const gchar *file,
                      const gchar *function, gint line, GObject *object,
                      const gchar *format, va_list args)
{
  krv_return_if_fail (category != NULL);
  krv_return_if_fail (file != NULL);
  krv_return_if_fail (function != NULL);
  krv_return_if_fail (format != NULL);

  KrvDebugMessage message;
  message.message = NULL;
  message.format = format;
  // The copy leaves the caller's own argument list unread, whatever the log functions do with the
  // message.
  G_VA_COPY (message.arguments, args);

  // The list head is read once, so functions added or removed during the walk do not affect this
  // call. A function that has just been removed may thus still be called once more.
  for (GSList *walk = published_log_functions (); walk; walk = walk->next) {
    LogFuncEntry *entry = static_cast<LogFuncEntry *> (walk->data);
    entry->func (category, level, file, function, line, object, &message, entry->user_data);
  }
  // The text is shared by all log functions and freed here; a function that wants to keep it must
  // copy it.
  g_free (message.message);
  va_end (message.arguments);
}

void
krv_debug_log_literal (KrvDebugCategory *category, KrvDebugLevel level, const gchar *file,
                       const gchar *function, gint line, GObject *object,
                       const gchar *message_string)
{
  krv_return_if_fail (message_string != NULL);
  // Passed as an argument to "%s" so that percent signs in the text are printed and not taken as
  // conversions.
  krv_debug_log (category, level, file, function, line, object, "%s", message_string);
}

const gchar *
krv_debug_message_get (KrvDebugMessage *message)
{
  // The text must be kept, not just for speed: formatting uses up the argument list, which cannot
  // be read a second time. Every later caller gets the same string, which the message owns.
  if (message->message == NULL)
    message->message = g_strdup_vprintf (message->format, message->arguments);
  return message->message;
}

void
krv_debug_log_default (KrvDebugCategory *category, KrvDebugLevel level, const gchar *file,
                       const gchar *function, gint line, GObject *object,
                       KrvDebugMessage *message, gpointer)
{
  // Levels up to and including the threshold are printed. With a threshold of 4, WARN (2) passes
  // and LOG (5) does not. The test comes first so that a dropped message costs no object
  // description and no formatting.
  if ((gint) level > krv_debug_category_get_threshold (category))
    return;

  FILE *out = log_file ? log_file : stderr;
  gchar *obj = object_text (object);
  guint64 elapsed = elapsed_time ();
  gint pid = (gint) getpid ();
  gpointer thread = g_thread_self ();
  const gchar *level_name = krv_debug_level_get_name (level);
  const gchar *text = krv_debug_message_get (message);

  // Escapes are used only if colour is on and the stream is a terminal, so redirected logs stay
  // plain. The plain line goes out in a single call and takes no lock.
  if (!krv_debug_is_colored () || !krv_platform_stream_is_terminal (out)) {
    fprintf (out, "%" KRV_TIME_FORMAT " %5d %10p %s %20s %s:%d:%s:%s %s\n",
             KRV_TIME_ARGS (elapsed), pid, thread, level_name, category->name, file, line,
             function, obj, text);
    fflush (out);
  } else {
    /* The text of the line is the same; only escapes are added around pieces. */
    guint lc = (guint) level < G_N_ELEMENTS (level_colors) ? level_colors[level] : 0;
    std::string cat_color = term_color (category->color & 0xffff);
    std::string pid_color = term_color (pid_colors[pid % 6]);
    std::string lvl_color = term_color (lc);
    // The coloured line is written in several calls and needs the lock to stay in one piece.
    // Everything that can be prepared beforehand is, which keeps the locked part short.
    krv::MutexLock guard (&output_lock);
    fprintf (out, "%" KRV_TIME_FORMAT " ", KRV_TIME_ARGS (elapsed));
    fprintf (out, "%s%5d%s", pid_color.c_str (), pid, reset_color);
    fprintf (out, " %10p ", thread);
    fprintf (out, "%s%s ", lvl_color.c_str (), level_name);
    fprintf (out, "%s%20s %s:%d:%s:%s%s", cat_color.c_str (), category->name, file, line,
             function, obj, reset_color);
    fprintf (out, " %s\n", text);
    // Flushing after each line keeps the output up to date even if the process dies right after.
    fflush (out);
  }
  g_free (obj);
}

void
krv_debug_add_log_function (KrvLogFunction func, gpointer data)
{
  if (func == NULL)
    func = krv_debug_log_default;

  LogFuncEntry *entry = g_new (LogFuncEntry, 1);
  entry->func = func;
  entry->user_data = data;
  {
    krv::MutexLock guard (&log_func_lock);
    // Published lists are not modified in place, so the new entry goes on the front of a copy. The
    // same function can be added more than once, each time as its own entry.
    GSList *list = g_slist_copy (log_functions);
    publish_log_functions_unlocked (g_slist_prepend (list, entry));
  }
  KRV_DEBUG ("prepended log function %p (user data %p) to log functions",
             (gpointer) func, data);
}

/* Removes, in a new published list, every entry that `match` accepts. */
template <typename Match>
static guint
remove_log_functions (Match match)
{
  krv::MutexLock guard (&log_func_lock);
  GSList *copy = NULL;
  guint removed = 0;
  for (GSList *walk = log_functions; walk; walk = walk->next) {
    LogFuncEntry *entry = static_cast<LogFuncEntry *> (walk->data);
    if (!match (entry))
      continue;
    // Copied on the first match only, so a call that matches nothing allocates nothing and
    // publishes nothing. The walk stays on the old list, which is why removing from the copy does
    // not disturb it.
    if (copy == NULL)
      copy = g_slist_copy (log_functions);
    copy = g_slist_remove (copy, entry);
    /* a logging call may still hold it */
    retired = g_slist_prepend (retired, entry);
    removed++;
  }
  if (removed)
    publish_log_functions_unlocked (copy);
  return removed;
}

guint
krv_debug_remove_log_function (KrvLogFunction func)
{
  // NULL means the default function here as in krv_debug_add_log_function, so the two calls pair
  // up.
  if (func == NULL)
    func = krv_debug_log_default;
  guint removed = remove_log_functions ([func] (LogFuncEntry *e) { return e->func == func; });
  KRV_DEBUG ("removed log function %p %d times from log function list", (gpointer) func,
             removed);
  return removed;
}

guint
krv_debug_remove_log_function_by_data (gpointer data)
{
  guint removed = remove_log_functions ([data] (LogFuncEntry *e) { return e->user_data == data; });
  KRV_DEBUG ("removed %d log functions with user data %p from log function list", removed,
             data);
  return removed;
}

// Logs a hex dump, one message per 16 bytes, between two dashed lines. For 20 bytes the rows start
// at offsets 00000000 and 00000010, and the second holds 4 bytes. With NULL data the rows carry
// only their offsets.
void
_krv_debug_dump_mem (KrvDebugCategory *category, const gchar *file, const gchar *function,
                     gint line, GObject *object, const gchar *msg, const guint8 *data,
                     guint length)
{
  static const char dashes[] =
      "---------------------------------------------------------------------------";
  // 75 dashes and the terminator. That is the width of a data row: 8 for the offset, 2 for ": ",
  // 48 for the hex, 1 blank and 16 characters.
  G_STATIC_ASSERT (sizeof (dashes) == 76);

  krv_debug_log (category, KRV_LEVEL_MEMDUMP, file, function, line, object, "%s", dashes);
  if (msg != NULL && *msg != '\0')
    krv_debug_log (category, KRV_LEVEL_MEMDUMP, file, function, line, object, "%s", msg);

  for (guint off = 0; off < length; off += 16) {
    gchar hexstr[16 * 3 + 1] = "";
    gchar ascstr[16 + 1] = "";
    if (data != NULL) {
      guint n = MIN (16u, length - off);
      for (guint i = 0; i < n; i++) {
        guint8 c = data[off + i];
        // Each byte takes three characters plus a terminator that the next byte overwrites. The
        // last one, i = 15, writes at 45 to 48 and exactly fills the 49-byte buffer.
        g_snprintf (hexstr + i * 3, 4, "%02x ", c);
        ascstr[i] = g_ascii_isprint (c) ? (gchar) c : '.';
      }
      ascstr[n] = '\0';
    }
    krv_debug_log (category, KRV_LEVEL_MEMDUMP, file, function, line, object,
                   "%08x: %-48.48s %-16.16s", off, hexstr, ascstr);
  }

  krv_debug_log (category, KRV_LEVEL_MEMDUMP, file, function, line, object, "%s", dashes);
}

void
krv_debug_print_stack_trace (void)
{
}

/* ---- colours ---- */

gchar *
krv_debug_construct_term_color (guint colorinfo)
{
  // Starts with a reset, so attributes of earlier text do not carry over. Bold with foreground
  // value 1 gives ESC[00;01;31m, and background bits 0x20 add ";42". A colour whose masked bits
  // are 0 adds no code. The caller frees the string.
  GString *color = g_string_new ("\033[00");
  if (colorinfo & KRV_DEBUG_BOLD)
    g_string_append (color, ";01");
  if (colorinfo & KRV_DEBUG_UNDERLINE)
    g_string_append (color, ";04");
  if (colorinfo & KRV_DEBUG_FG_MASK)
    g_string_append_printf (color, ";3%1d", colorinfo & KRV_DEBUG_FG_MASK);
  if (colorinfo & KRV_DEBUG_BG_MASK)
    g_string_append_printf (color, ";4%1d", (colorinfo & KRV_DEBUG_BG_MASK) >> 4);
  g_string_append (color, "m");
  return g_string_free (color, FALSE);
}

gint
krv_debug_construct_win_color (guint colorinfo)
{
  // The tables swap bits 0 and 2 of the colour number, since the two schemes order red and blue
  // oppositely: 1 becomes 4 and 3 becomes 6. The background table is the same one shifted up by
  // four bits. Bold with foreground 3 gives 8 | 6 = 14.
  static const guchar fore[] = { 0, 4, 2, 6, 1, 5, 3, 7 };
  static const guchar back[] = { 0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70 };

  // No colour information means plain light grey on black, not 0, which would be black on black.
  if (colorinfo == 0)
    return 7;
  gint color = 0;
  if (colorinfo & KRV_DEBUG_BOLD)
    color |= 8;
  if (colorinfo & KRV_DEBUG_FG_MASK)
    color |= fore[colorinfo & 0x7];
  if (colorinfo & KRV_DEBUG_BG_MASK)
    color |= back[(colorinfo >> 4) & 0x7];
  return color;
}

/* ---- function-pointer names ---- */

void
_krv_debug_register_funcptr (KrvDebugFuncPtr func, const gchar *ptrname)
{
  krv::MutexLock guard (&funcptr_lock);
  if (funcptr_names == NULL)
    funcptr_names = g_hash_table_new (g_direct_hash, g_direct_equal);
  gpointer key = (gpointer) func;
  // The first name stored for an address stays. The string is not copied, so it must live as long
  // as the map.
  if (!g_hash_table_lookup (funcptr_names, key))
    g_hash_table_insert (funcptr_names, key, (gpointer) ptrname);
}

const gchar *
_krv_debug_nameof_funcptr (KrvDebugFuncPtr func)
{
  if (func == NULL)
    return "(NULL)";

  krv::MutexLock guard (&funcptr_lock);
  if (funcptr_names == NULL)
    funcptr_names = g_hash_table_new (g_direct_hash, g_direct_equal);
  gpointer key = (gpointer) func;
  const gchar *name = static_cast<const gchar *> (g_hash_table_lookup (funcptr_names, key));
  if (name == NULL) {
    /* lives as long as the map */
    gchar *text = g_strdup_printf ("%p", key);
    // The table has no destroy functions, so allocated texts and borrowed names can sit side by
    // side. Storing the text gives later lookups the same pointer and keeps the result valid after
    // the lock is released.
    g_hash_table_insert (funcptr_names, key, text);
    name = text;
  }
  return name;
}

guint64
_krv_debug_elapsed_time (void)
{
  return elapsed_time ();
}
