/* Initialisation and shutdown, the option group, version and the segtrap switch. */
#include "krv-private.h"

#include <korvid/krv.h>
#include <korvid/krvbin.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvbufferlist.h>
#include <korvid/krvbus.h>
#include <korvid/krvcaps.h>
#include <korvid/krvclock.h>
#include <korvid/krvelement.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krverror.h>
#include <korvid/krvevent.h>
#include <korvid/krvformat.h>
#include <korvid/krvindexfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvparamspecs.h>
#include <korvid/krvparse.h>
#include <korvid/krvpipeline.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvquery.h>
#include <korvid/krvregistry.h>
#include <korvid/krvstructure.h>
#include <korvid/krvsystemclock.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvtask.h>
#include <korvid/krvtaskpool.h>
#include <korvid/krvtrace.h>
#include <korvid/krvtypefindfactory.h>
#include <korvid/krvuri.h>
#include <korvid/krvvalue.h>

#include "krvconsole.h"

#include <glib/gi18n-lib.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_KRV_INIT

// The version as one literal, used in the start-up log, by --krv-version and for the built-in
// plugin. krv_version takes its numbers from the KRV_VERSION_* macros instead, so both places have
// to change together at a version bump.
#define KRV_VERSION_TEXT "0.10.35"

/* Shared with the registry and the graph dump; see krv-private.h. */
GList *_krv_plugin_paths = NULL;
// Filled by --krv-plugin-load, which prepends, so names end up in the reverse of their order on
// the command line. The list owns its strings, and krv_deinit frees them.
GList *_krv_preload_plugins = NULL;
gboolean _krv_disable_registry_update = FALSE;
// An owned copy of KRV_DEBUG_DUMP_DOT_DIR made by init_pre, or NULL when that variable is unset.
gchar *_krv_debug_dump_dot_dir = NULL;

// Turned on twice in a normal start: mark_initialized sets it just before the registry update,
// then krv_init_check overwrites it with the final result. krv_deinit does not reset it, so
// krv_init_check after a shutdown returns TRUE at once and repeats none of the steps.
static gboolean krv_initialized = FALSE;
static gboolean krv_deinitialized = FALSE;
// Kept in the negative so that the zero value at start-up means trapping is on.
// krv_segtrap_is_enabled and krv_segtrap_set_enabled both invert it.
static gboolean disable_segtrap = FALSE;
/* Class references held from init_post until krv_deinit. */
static GSList *held_classes = NULL;

// Numbering starts at 1 so that 0 can stand for "no match" in parse_goption_arg. A new option
// needs four matching changes: a value here, an entry in krv_args, a row in the options table of
// parse_goption_arg and a case in parse_one_option. Without the row or the case, the option is
// offered in the help but fails as unknown.
enum {
  ARG_VERSION = 1,
  ARG_FATAL_WARNINGS,
  ARG_DEBUG_LEVEL,
  ARG_DEBUG,
  ARG_DEBUG_DISABLE,
  ARG_DEBUG_NO_COLOR,
  ARG_DEBUG_HELP,
  ARG_PLUGIN_SPEW,
  ARG_PLUGIN_PATH,
  ARG_PLUGIN_LOAD,
  ARG_SEGTRAP_DISABLE,
  ARG_REGISTRY_UPDATE_DISABLE,
  ARG_REGISTRY_FORK_DISABLE
};

static gboolean init_pre (GOptionContext *context, GOptionGroup *group, gpointer data,
                          GError **error);
static gboolean init_post (GOptionContext *context, GOptionGroup *group, gpointer data,
                           GError **error);
// The option table stores this function as a gpointer, so the compiler does not check its
// signature there. It has to stay compatible with GOptionArgFunc by hand.
static gboolean parse_goption_arg (const gchar *opt, const gchar *arg, gpointer data,
                                   GError **err);

/* ---- initialisation ---- */

/* GLib initialises its thread system itself since 2.32. */
static gboolean
glib_threads_ready (void)
{
  return TRUE;
}

// Builds a new group on each call. An application can add it to its own GOptionContext, which then
// owns it, and parsing that context initialises the library through the two hooks without a call
// to krv_init.
GOptionGroup *
krv_init_get_option_group (void)
{
  // The texts are only marked with N_ here. They are translated through the group's translation
  // domain when GLib prints the help. Entries with G_OPTION_FLAG_NO_ARG reach the callback with a
  // NULL argument, so their cases in parse_one_option must not read it.
  static const GOptionEntry krv_args[] = {
    { "krv-version", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg, N_("Print the Korvid version"), NULL },
    { "krv-fatal-warnings", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg, N_("Make all warnings fatal"), NULL },
    { "krv-debug-help", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg, N_("Print available debug categories and exit"), NULL },
    { "krv-debug-level", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_goption_arg,
      N_("Default debug level from 1 (only error) to 5 (anything) or 0 for no output"),
      N_("LEVEL") },
    { "krv-debug", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_goption_arg,
      N_("Comma-separated list of category_name:level pairs to set specific levels for the "
         "individual categories. Example: KRV_AUTOPLUG:5,KRV_ELEMENT_*:3"),
      N_("LIST") },
    { "krv-debug-no-color", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg, N_("Disable colored debugging output"), NULL },
    { "krv-debug-disable", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg, N_("Disable debugging"), NULL },
    { "krv-plugin-spew", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg, N_("Enable verbose plugin loading diagnostics"), NULL },
    { "krv-plugin-path", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_goption_arg,
      N_("Colon-separated paths containing plugins"), N_("PATHS") },
    { "krv-plugin-load", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer) parse_goption_arg,
      N_("Comma-separated list of plugins to preload in addition to the list stored in "
         "environment variable KRV_PLUGIN_PATH"),
      N_("PLUGINS") },
    { "krv-disable-segtrap", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg,
      N_("Disable trapping of segmentation faults during plugin loading"), NULL },
    { "krv-disable-registry-update", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg, N_("Disable updating the registry"), NULL },
    { "krv-disable-registry-fork", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
      (gpointer) parse_goption_arg,
      N_("Disable spawning a helper process while scanning the registry"), NULL },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL }
  };

  if (glib_check_version (2, 23, 3) != NULL && !glib_threads_ready ()) {
    g_warning ("The Korvid function krv_init_get_option_group() was\n"
               "\tcalled, but the GLib threading system has not been initialised\n"
               "\tyet, something that must happen before any other GLib function\n"
               "\tis called. The application needs to be fixed so that it calls\n"
               "\t   if (!g_thread_get_initialized ()) g_thread_init(NULL);\n"
               "\tas very first thing in its main() function. Please file a bug\n"
               "\tagainst this application.");
  }

  GOptionGroup *group = g_option_group_new ("krv", _("Korvid Options"),
                                            _("Show Korvid Options"), NULL, NULL);
  // GLib calls init_pre before it looks at the arguments and init_post after the last one. Between
  // the two, parse_goption_arg runs for each option found, so options can still change the
  // settings that the init_post steps work with.
  g_option_group_set_parse_hooks (group, init_pre, init_post);
  g_option_group_add_entries (group, krv_args);
  g_option_group_set_translation_domain (group, GETTEXT_PACKAGE);
  return group;
}

// Does its work by parsing the command line with a throwaway context: the group's hooks carry the
// initialisation. argc and argv may both be NULL, since GLib then skips the parsing but still runs
// the hooks.
gboolean
krv_init_check (int *argc, char **argv[], GError **err)
{
  if (krv_initialized) {
    KRV_DEBUG ("already initialized krv");
    return TRUE;
  }

  GOptionContext *ctx = g_option_context_new ("- Korvid initialization");
  // Options that are not ours stay in argv for the application to parse. Without this, the first
  // foreign option would make the parse, and with it the initialisation, fail.
  g_option_context_set_ignore_unknown_options (ctx, TRUE);
  g_option_context_add_group (ctx, krv_init_get_option_group ());
  gboolean res = g_option_context_parse (ctx, argc, argv, err);
  // The context owns the option group, so this frees both.
  g_option_context_free (ctx);

  // This also takes back the TRUE that mark_initialized set if the registry update then failed, so
  // that a later call tries again instead of reporting success.
  krv_initialized = res;
  if (res)
    KRV_INFO ("initialized Korvid successfully");
  else
    KRV_INFO ("failed to initialize Korvid");
  return res;
}

// For programs that can't go on without the library: a failure ends the process with status 1.
// Callers that want to handle it themselves use krv_init_check.
void
krv_init (int *argc, char **argv[])
{
  GError *err = NULL;
  if (!krv_init_check (argc, argv, &err)) {
    // err can still be NULL after a failure, because init_post returns FALSE without filling it in
    // when a step fails.
    g_print ("Could not initialize Korvid: %s\n", err ? err->message : "unknown error occurred");
    g_clear_error (&err);
    exit (1);
  }
}

gboolean
krv_is_initialized (void)
{
  return krv_initialized;
}

/* Applies a category/level list such as "KRV_PADS:4, 3". Malformed pieces are
 * ignored without a word. */
static void
parse_debug_list (const gchar *list)
{
  g_return_if_fail (list != NULL);

  // For "KRV_PADS:4, 3" this gives "KRV_PADS:4" and " 3". The first sets the threshold of KRV_PADS
  // to 4, the second, once stripped, sets the default threshold to 3. An empty list gives no
  // pieces and changes nothing.
  gchar **split = g_strsplit (list, ",", 0);
  for (gchar **walk = split; *walk; walk++) {
    if (strchr (*walk, ':')) {
      // At most two parts, so a second colon stays in the level: "A:B:3" becomes "A" and "B:3",
      // which is longer than one character and is ignored.
      gchar **values = g_strsplit (*walk, ":", 2);
      if (values[0] && values[1]) {
        g_strstrip (values[0]);
        g_strstrip (values[1]);
        // The level has to be exactly one digit after stripping. "KRV_PADS:12" and "KRV_PADS:" are
        // both dropped, as is ":4", which has no name.
        if (values[0][0] != '\0' && strlen (values[1]) == 1 && values[1][0] >= '0' &&
            values[1][0] <= '9') {
          krv_debug_set_threshold_for_name (values[0], (KrvDebugLevel) (values[1][0] - '0'));
        }
      }
      g_strfreev (values);
    } else {
      // g_strstrip works in place and returns the same pointer, so the piece still belongs to
      // split and is freed with it.
      gchar *piece = g_strstrip (*walk);
      if (strlen (piece) == 1 && piece[0] >= '0' && piece[0] <= '9')
        krv_debug_set_default_threshold ((KrvDebugLevel) (piece[0] - '0'));
    }
  }
  g_strfreev (split);
}

static gboolean
init_pre (GOptionContext *, GOptionGroup *, gpointer, GError **)
{
  if (krv_initialized) {
    KRV_DEBUG ("already initialized");
    return TRUE;
  }

  /* The type system initialises itself; debug logging comes first of ours. */
  _krv_debug_init ();

  // Adopts the user's locale for the whole process, which gettext needs to choose a translation.
  // The codeset call below makes the translated texts come back as UTF-8, the encoding GLib works
  // in, whatever charset the locale uses.
  setlocale (LC_ALL, "");
  bindtextdomain (GETTEXT_PACKAGE, KRV_LOCALEDIR);
  bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");

  if (g_getenv ("KRV_DEBUG_NO_COLOR") != NULL)
    krv_debug_set_colored (FALSE);
  // The environment is read in the pre-parse hook, so command-line options come later and win:
  // with KRV_DEBUG=2 and --krv-debug-level=4 the default threshold ends at 4.
  const gchar *debug_list = g_getenv ("KRV_DEBUG");
  if (debug_list)
    parse_debug_list (debug_list);
  const gchar *dot_dir = g_getenv ("KRV_DEBUG_DUMP_DOT_DIR");
  // This hook can run again after a failed initialisation, so an earlier copy is released first.
  // On the first run the pointer is NULL, which g_free accepts.
  g_free (_krv_debug_dump_dot_dir);
  _krv_debug_dump_dot_dir = g_strdup (dot_dir);

  KRV_INFO ("Initializing Korvid Core Library version %s", KRV_VERSION_TEXT);
  KRV_INFO ("Using library installed in %s", KRV_LIBDIR);
  return TRUE;
}

/* Field and structure names of events, queries and messages, interned once. */
static const gchar *const interned_names[] = {
  "KrvEventNewsegment", "update", "rate", "applied-rate", "format", "start", "stop",
  "position", "KrvEventSeek", "flags", "cur-type", "cur", "stop-type", "KrvEventQOS",
  "type", "proportion", "diff", "timestamp", "KrvEventBufferSize", "minsize", "maxsize",
  "async", "KrvEventLatency", "latency", "KrvEventStep", "amount", "flush", "intermediate",
  "sink-message", "message", "KrvQueryPosition", "current", "KrvQueryDuration", "duration",
  "KrvQueryLatency", "live", "min-latency", "max-latency", "KrvQuerySeeking", "seekable",
  "segment-start", "segment-end", "KrvQuerySegment", "start_value", "stop_value",
  "KrvQueryConvert", "src_format", "src_value", "dest_format", "dest_value",
  "KrvQueryFormats", "formats", "KrvQueryBuffering", "busy", "buffer-percent",
  "buffering-mode", "avg-in-rate", "avg-out-rate", "buffering-left", "estimated-total",
  "buffering-ranges", "KrvQueryURI", "uri", "KrvMessageError", "KrvMessageWarning",
  "KrvMessageInfo", "gerror", "debug", "source-pad", "KrvMessageBuffering",
  "KrvMessageState", "old-state", "new-state", "pending-state", "KrvMessageStepDone", "eos",
  "KrvMessageClockProvide", "clock", "ready", "KrvMessageClockLost", "KrvMessageNewClock",
  "KrvMessageStructureChange", "owner", "KrvMessageStreamStatus", "object",
  "KrvMessageSegmentStart", "KrvMessageSegmentDone", "KrvMessageDuration",
  "KrvMessageAsyncStart", "new-base-time", "KrvMessageRequestState", "KrvMessageStepStart",
  "active", "KrvMessageQOS", "running-time", "stream-time", "jitter", "quality", "processed",
  "dropped", "KrvMessageProgress", "code", "text", "percent", "timeout", "taglist",
};
// Stops the build when a name is added or removed without updating the number, which also catches
// a lost comma that would join two neighbouring literals into one.
G_STATIC_ASSERT (G_N_ELEMENTS (interned_names) == 106);

// Registers nothing itself but creates the class, running its class initialiser if needed, and
// keeps it alive. Each reference goes on held_classes, where krv_deinit gives it back exactly
// once.
static void
hold_class (GType type)
{
  held_classes = g_slist_prepend (held_classes, g_type_class_ref (type));
}

/* ---- the steps of init_post ---- */

static gboolean
install_log_handler (void)
{
  // Covers only messages logged under the library's own domain. The handler id is dropped, so the
  // handler stays in place, even after krv_deinit.
  g_log_set_handler (G_LOG_DOMAIN,
                     (GLogLevelFlags) (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR |
                                       G_LOG_FLAG_FATAL),
                     g_log_default_handler, NULL);
  return TRUE;
}

static gboolean
intern_names (void)
{
  // GLib keeps the pointer instead of copying the string, so the entries must live as long as the
  // process. String literals do.
  for (const gchar *name : interned_names)
    g_quark_from_static_string (name);
  return TRUE;
}

static gboolean
hold_core_classes (void)
{
  static GType (*const get_types[]) (void) = {
    krv_object_get_type, krv_pad_get_type, krv_element_factory_get_type,
    krv_element_get_type, krv_type_find_factory_get_type, krv_bin_get_type,
    krv_bus_get_type, krv_task_get_type, krv_clock_get_type, krv_index_factory_get_type,
  };
  for (auto get_type : get_types)
    hold_class (get_type ());
  // Only makes sure the type is registered; unlike the types above, no class reference is held for
  // it.
  krv_uri_handler_get_type ();
  return TRUE;
}

/* Every enumeration and flags type glib-mkenums found in the public headers, then
 * the task pool class. */
static gboolean
hold_enum_classes (void)
{
  // The included list expands each KRV_ENUM_TYPE(...) entry into one function pointer of this
  // array. The macro is undefined right after it, so that it can't leak into later code.
  static GType (*const get_types[]) (void) = {
#define KRV_ENUM_TYPE(get_type) get_type,
  /* included here, not at the top: it is the body of this table */
#include "krvenumtypes-list.h"
#undef KRV_ENUM_TYPE
  };
  for (auto get_type : get_types)
    hold_class (get_type ());
  hold_class (krv_task_pool_get_type ());
  return TRUE;
}

static gboolean
hold_fraction_param_spec_class (void)
{
  hold_class (krv_param_spec_fraction_get_type ());
  return TRUE;
}

/* A step that only makes sure a type exists. */
template <GType (*get_type) (void)>
static gboolean
ensure_type (void)
{
  // The returned GType is not needed: the call itself is what makes the type exist.
  get_type ();
  return TRUE;
}

/* A module's own initialisation, which cannot fail. */
template <void (*initialize) (void)>
static gboolean
init_module (void)
{
  initialize ();
  return TRUE;
}

static gboolean
initialize_buffer_lists (void)
{
  _krv_buffer_list_initialize ();
  krv_buffer_list_iterator_get_type ();
  return TRUE;
}

/* The elements linked into the library itself. */
static gboolean
krv_register_core_elements (KrvPlugin *plugin)
{
  // "pipeline" is registered only if "bin" was.
  if (krv_element_register (plugin, "bin", 256, KRV_TYPE_BIN))
    krv_element_register (plugin, "pipeline", 256, KRV_TYPE_PIPELINE);
  return TRUE;
}

static gboolean
register_core_plugin (void)
{
  // Must come after the "plugins" step and before the "registry" step in init_steps.
  krv_plugin_register_static (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "staticelements",
                              "core elements linked into the Korvid library",
                              krv_register_core_elements, KRV_VERSION_TEXT, "LGPL", "korvid",
                              "Korvid source release", "Unknown package origin");
  return TRUE;
}

/* Set before the registry update: loading plugins during it needs the library up. */
static gboolean
mark_initialized (void)
{
  // From here on krv_is_initialized answers TRUE and nested calls of krv_init_check, init_pre and
  // init_post return at once, although the remaining steps of the table have yet to run.
  krv_initialized = TRUE;
  return TRUE;
}

static gboolean
stop_allocation_trace (void)
{
  _krv_trace_on = 0;
  return TRUE;
}

static gboolean
log_glib_versions (void)
{
  // The variables come from the GLib loaded at run time, the upper-case macros from the headers
  // used for the build. The two lines can therefore show different versions.
  KRV_INFO ("GLib runtime version: %d.%d.%d", glib_major_version, glib_minor_version,
            glib_micro_version);
  KRV_INFO ("GLib headers version: %d.%d.%d", GLIB_MAJOR_VERSION, GLIB_MINOR_VERSION,
            GLIB_MICRO_VERSION);
  return TRUE;
}

/* What init_post does, in order. A step answering FALSE ends it there and makes
 * initialisation fail; only the registry update can. */
struct InitStep {
  const gchar *name;
  gboolean (*run) (void);
};

// The order is part of the behaviour. Modules and types are set up first, the core plugin follows
// once plugins are ready, and the flag has to be set directly before the registry update. Put a
// new step after everything it uses, and before "registry" if loading a plugin may need it.
static const InitStep init_steps[] = {
  { "log handler", install_log_handler },
  { "interned names", intern_names },
  { "formats", init_module<_krv_format_initialize> },
  { "query types", init_module<_krv_query_initialize> },
  { "core classes", hold_core_classes },
  { "enumeration classes", hold_enum_classes },
  { "structures", ensure_type<krv_structure_get_type> },
  { "values", init_module<_krv_value_initialize> },
  { "fraction parameters", hold_fraction_param_spec_class },
  { "caps", ensure_type<krv_caps_get_type> },
  { "events", init_module<_krv_event_initialize> },
  { "buffers", init_module<_krv_buffer_initialize> },
  { "buffer lists", initialize_buffer_lists },
  { "messages", init_module<_krv_message_initialize> },
  { "tags", init_module<_krv_tag_initialize> },
  { "parse contexts", ensure_type<krv_parse_context_get_type> },
  { "plugins", init_module<_krv_plugin_initialize> },
  { "errors", ensure_type<krv_g_error_get_type> },
  { "core plugin", register_core_plugin },
  { "initialised flag", mark_initialized },
  { "registry", krv_update_registry },
  { "allocation trace", stop_allocation_trace },
  { "versions", log_glib_versions },
};

// Runs as the post-parse hook, and directly from parse_one_option for --krv-debug-help. The check
// of krv_initialized makes it harmless for an application to parse the option group after krv_init
// has already run.
static gboolean
init_post (GOptionContext *, GOptionGroup *, gpointer, GError **)
{
  if (krv_initialized) {
    KRV_DEBUG ("already initialized");
    return TRUE;
  }
  for (const InitStep &step : init_steps) {
    // Leaves the GError untouched; the caller sees only the FALSE. Steps that already ran are not
    // undone.
    if (!step.run ())
      return FALSE;
  }
  return TRUE;
}

static gint
sort_by_category_name (gconstpointer a, gconstpointer b)
{
  return strcmp (krv_debug_category_get_name ((KrvDebugCategory *) a),
                 krv_debug_category_get_name ((KrvDebugCategory *) b));
}

static void
print_debug_help (void)
{
  /* loading the plugins creates their categories */
  GList *plugins = krv_registry_get_plugin_list (krv_registry_get_default ());
  for (GList *walk = plugins; walk; walk = walk->next) {
    KrvPlugin *plugin = KRV_PLUGIN (walk->data);
    KrvPlugin *loaded = krv_plugin_load (plugin);
    if (loaded && loaded != plugin)
      krv_object_unref (loaded);
  }
  krv_plugin_list_free (plugins);

  // The list is sorted and freed here, but the categories in it are not ours: g_slist_free
  // releases only the links.
  GSList *list = g_slist_sort (krv_debug_get_all_categories (), sort_by_category_name);
  // Escape sequences are printed only to a terminal, so help redirected into a file or a pipe
  // stays plain text even with colours enabled.
  gboolean color = krv_debug_is_colored () && krv_platform_stream_is_terminal (stdout);

  g_print ("\n");
  g_print ("name                  level    description\n");
  g_print ("---------------------+--------+--------------------------------\n");
  for (GSList *walk = list; walk; walk = walk->next) {
    KrvDebugCategory *cat = static_cast<KrvDebugCategory *> (walk->data);
    gint threshold = krv_debug_category_get_threshold (cat);
    const gchar *level = krv_debug_level_get_name ((KrvDebugLevel) threshold);
    if (color) {
      // Only the low 16 bits of the colour value are passed on. The returned string is newly
      // allocated for each category and freed after its line is printed.
      gchar *esc = krv_debug_construct_term_color (krv_debug_category_get_color (cat) & 0xffff);
      g_print ("%s%-20s\033[00m %1d %s %s%s\033[00m\n", esc, krv_debug_category_get_name (cat),
               threshold, level, esc, krv_debug_category_get_description (cat));
      g_free (esc);
    } else {
      g_print ("%-20s  %1d %s  %s\n", krv_debug_category_get_name (cat), threshold, level,
               krv_debug_category_get_description (cat));
    }
  }
  g_slist_free (list);
  g_print ("\n");
}

static gboolean
parse_one_option (gint opt, const gchar *arg, GError **err)
{
  switch (opt) {
    case ARG_VERSION:
      g_print ("Korvid Core Library version %s\n", KRV_VERSION_TEXT);
      exit (0);
    case ARG_FATAL_WARNINGS: {
      // GLib has no getter for this mask, so it is set once just to obtain the previous value.
      // Warnings and criticals are then added to that, which keeps whatever the application had
      // made fatal before.
      GLogLevelFlags fatal_mask = g_log_set_always_fatal ((GLogLevelFlags) G_LOG_FATAL_MASK);
      fatal_mask = (GLogLevelFlags) (fatal_mask | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL);
      g_log_set_always_fatal (fatal_mask);
      break;
    }
    case ARG_DEBUG_LEVEL: {
      /* A number in any base prefix; anything else, or out of range, is ignored. */
      gchar *end = NULL;
      // Base 0 takes the prefix into account: "3" is 3, "0x3" is 3 and "010" is 8. The end pointer
      // rejects trailing characters, as in "5x", and empty text; a value too large for 64 bits is
      // clamped and then fails the range check.
      gint64 level = g_ascii_strtoll (arg, &end, 0);
      if (end != arg && end && *end == '\0' && level >= 0 && level < 10)
        krv_debug_set_default_threshold ((KrvDebugLevel) level);
      break;
    }
    case ARG_DEBUG:
      parse_debug_list (arg);
      break;
    case ARG_DEBUG_NO_COLOR:
      krv_debug_set_colored (FALSE);
      break;
    case ARG_DEBUG_DISABLE:
      krv_debug_set_active (FALSE);
      break;
    case ARG_DEBUG_HELP:
      // Options are handled while GLib is still parsing, before the post-parse hook, so the
      // library has to be brought up here for the registry to be usable. Options further right on
      // the command line are never reached: --krv-plugin-path counts only if it stands before
      // --krv-debug-help.
      if (!init_post (NULL, NULL, NULL, err))
        exit (1);
      print_debug_help ();
      exit (0);
    case ARG_PLUGIN_SPEW:
      break;
    case ARG_PLUGIN_PATH: {
      /* both ';' and this platform's search-path separator split the list */
      gchar **split = g_strsplit_set (arg, ";" G_SEARCHPATH_SEPARATOR_S, 0);
      for (gchar **walk = split; *walk; walk++) {
        // Appending keeps the order given, across repeated options too: "/a;/b" followed by "/c"
        // gives /a, /b, /c. The pieces are copied because split is freed below.
        _krv_plugin_paths = g_list_append (_krv_plugin_paths, g_strdup (*walk));
        KRV_INFO ("Adding plugin path: \"%s\", will scan later", *walk);
      }
      g_strfreev (split);
      break;
    }
    case ARG_PLUGIN_LOAD: {
      gchar **split = g_strsplit (arg, ",", 0);
      for (gchar **walk = split; *walk; walk++)
        _krv_preload_plugins = g_list_prepend (_krv_preload_plugins, g_strdup (*walk));
      g_strfreev (split);
      break;
    }
    case ARG_SEGTRAP_DISABLE:
      disable_segtrap = TRUE;
      break;
    case ARG_REGISTRY_UPDATE_DISABLE:
      _krv_disable_registry_update = TRUE;
      break;
    case ARG_REGISTRY_FORK_DISABLE:
      krv_registry_fork_set_enabled (FALSE);
      break;
    default:
      // Reached with 0 when parse_goption_arg found no row for the name. GLib passes the error on
      // and the whole parse fails.
      g_set_error (err, G_OPTION_ERROR, G_OPTION_ERROR_UNKNOWN_OPTION, _("Unknown option"));
      return FALSE;
  }
  return TRUE;
}

static gboolean
parse_goption_arg (const gchar *opt, const gchar *arg, gpointer, GError **err)
{
  static const struct {
    const gchar *name;
    gint val;
  } options[] = {
    { "--krv-version", ARG_VERSION },
    { "--krv-fatal-warnings", ARG_FATAL_WARNINGS },
    { "--krv-debug-level", ARG_DEBUG_LEVEL },
    { "--krv-debug", ARG_DEBUG },
    { "--krv-debug-disable", ARG_DEBUG_DISABLE },
    { "--krv-debug-no-color", ARG_DEBUG_NO_COLOR },
    { "--krv-debug-help", ARG_DEBUG_HELP },
    { "--krv-plugin-spew", ARG_PLUGIN_SPEW },
    { "--krv-plugin-path", ARG_PLUGIN_PATH },
    { "--krv-plugin-load", ARG_PLUGIN_LOAD },
    { "--krv-disable-segtrap", ARG_SEGTRAP_DISABLE },
    { "--krv-disable-registry-update", ARG_REGISTRY_UPDATE_DISABLE },
    { "--krv-disable-registry-fork", ARG_REGISTRY_FORK_DISABLE },
  };

  gint val = 0;
  // GLib hands over the long name with its two dashes, hence the dashes in the table. The whole
  // name has to match, so "--krv-debug" is not taken for "--krv-debug-level".
  for (const auto &o : options) {
    if (strcmp (opt, o.name) == 0) {
      val = o.val;
      break;
    }
  }
  return parse_one_option (val, arg, err);
}

/* ---- shutdown ---- */

void
krv_deinit (void)
{
  KRV_INFO ("deinitializing Korvid");

  if (krv_deinitialized) {
    KRV_DEBUG ("already deinitialized");
    return;
  }

  // g_steal_pointer sets the global to NULL before the list is freed, so nothing can reach freed
  // entries through it afterwards. The same holds for the two other lists released here.
  g_list_free_full (g_steal_pointer (&_krv_preload_plugins), g_free);
  g_list_free_full (g_steal_pointer (&_krv_plugin_paths), g_free);

  /* the reference just taken and the one the singleton holds */
  KrvClock *clock = krv_system_clock_obtain ();
  krv_object_unref (clock);
  krv_object_unref (clock);

  // The registry is emptied while the class references from init_post are still held; they are
  // given back only after it.
  _krv_registry_cleanup ();

  g_slist_free_full (g_steal_pointer (&held_classes), g_type_class_unref);

  // Stays set for the rest of the process, so further calls only log and return. This matters
  // because the clock's singleton reference above may be dropped only once.
  krv_deinitialized = TRUE;
  KRV_INFO ("deinitialized Korvid");
}

/* ---- version and switches ---- */

void
krv_version (guint *major, guint *minor, guint *micro, guint *nano)
{
  // All four pointers are required. The checks come before the first store, so a call turned away
  // by one of them writes no output at all.
  krv_return_if_fail (major);
  krv_return_if_fail (minor);
  krv_return_if_fail (micro);
  krv_return_if_fail (nano);
  *major = KRV_VERSION_MAJOR;
  *minor = KRV_VERSION_MINOR;
  *micro = KRV_VERSION_MICRO;
  *nano = KRV_VERSION_NANO;
}

// Returns a new string that the caller frees with g_free. The nano number picks the suffix: with
// 0.10.35, nano 0 gives "Korvid 0.10.35", nano 1 gives "Korvid 0.10.35 (GIT)" and any higher value
// gives "Korvid 0.10.35 (prerelease)".
gchar *
krv_version_string (void)
{
  guint major, minor, micro, nano;
  krv_version (&major, &minor, &micro, &nano);
  if (nano == 0)
    return g_strdup_printf ("Korvid %d.%d.%d", major, minor, micro);
  if (nano == 1)
    return g_strdup_printf ("Korvid %d.%d.%d (GIT)", major, minor, micro);
  return g_strdup_printf ("Korvid %d.%d.%d (prerelease)", major, minor, micro);
}

gboolean
krv_segtrap_is_enabled (void)
{
  return !disable_segtrap;
}

// Writes the same switch as --krv-disable-segtrap. Since options are parsed during initialisation,
// that option overrides a TRUE set here before krv_init.
void
krv_segtrap_set_enabled (gboolean enabled)
{
  disable_segtrap = !enabled;
}
