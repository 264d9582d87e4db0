/* Initialisation and shutdown, the option group, version and the segtrap switch. */
#include "krv-private.h"

#include <korvid/krv.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>

/* Modules brought up by initialisation; each is there only when built. */
#ifdef KRV_HAVE_MODULE_KRVFORMAT
#include <korvid/krvformat.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVQUERY
#include <korvid/krvquery.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVPAD
#include <korvid/krvpad.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVELEMENTFACTORY
#include <korvid/krvelementfactory.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVELEMENT
#include <korvid/krvelement.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVTYPEFINDFACTORY
#include <korvid/krvtypefindfactory.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVBIN
#include <korvid/krvbin.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVPIPELINE
#include <korvid/krvpipeline.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVBUS
#include <korvid/krvbus.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVTASK
#include <korvid/krvtask.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVTASKPOOL
#include <korvid/krvtaskpool.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVCLOCK
#include <korvid/krvclock.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVSYSTEMCLOCK
#include <korvid/krvsystemclock.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVINDEXFACTORY
#include <korvid/krvindexfactory.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVURI
#include <korvid/krvuri.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVSTRUCTURE
#include <korvid/krvstructure.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVVALUE
#include <korvid/krvvalue.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVPARAMSPECS
#include <korvid/krvparamspecs.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVCAPS
#include <korvid/krvcaps.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVEVENT
#include <korvid/krvevent.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVBUFFER
#include <korvid/krvbuffer.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVBUFFERLIST
#include <korvid/krvbufferlist.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVMESSAGE
#include <korvid/krvmessage.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVERROR
#include <korvid/krverror.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVTAGLIST
#include <korvid/krvtaglist.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVPARSE
#include <korvid/krvparse.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVPLUGIN
#include <korvid/krvplugin.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVPLUGINFEATURE
#include <korvid/krvpluginfeature.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVREGISTRY
#include <korvid/krvregistry.h>
#endif
#ifdef KRV_HAVE_MODULE_KRVTRACE
#include <korvid/krvtrace.h>
#endif

#include <glib/gi18n-lib.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "krvconsole.h"

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_KRV_INIT

#define KRV_VERSION_TEXT "0.10.35"

/* Shared with the registry and the graph dump; see krv-private.h. */
GList *_krv_plugin_paths = NULL;
GList *_krv_preload_plugins = NULL;
gboolean _krv_disable_registry_update = FALSE;
gchar *_krv_debug_dump_dot_dir = NULL;

static gboolean krv_initialized = FALSE;
static gboolean krv_deinitialized = FALSE;
static gboolean disable_segtrap = FALSE;
/* Class references held from init_post until krv_deinit. */
static GSList *held_classes = NULL;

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
static gboolean parse_goption_arg (const gchar *opt, const gchar *arg, gpointer data,
                                   GError **err);

/* ---- initialisation ---- */

/* GLib initialises its thread system itself since 2.32. */
static gboolean
glib_threads_ready (void)
{
  return TRUE;
}

GOptionGroup *
krv_init_get_option_group (void)
{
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
  g_option_group_set_parse_hooks (group, init_pre, init_post);
  g_option_group_add_entries (group, krv_args);
  g_option_group_set_translation_domain (group, GETTEXT_PACKAGE);
  return group;
}

gboolean
krv_init_check (int *argc, char **argv[], GError **err)
{
  if (krv_initialized) {
    KRV_DEBUG ("already initialized krv");
    return TRUE;
  }

  GOptionContext *ctx = g_option_context_new ("- Korvid initialization");
  g_option_context_set_ignore_unknown_options (ctx, TRUE);
  g_option_context_add_group (ctx, krv_init_get_option_group ());
  gboolean res = g_option_context_parse (ctx, argc, argv, err);
  g_option_context_free (ctx);

  krv_initialized = res;
  if (res)
    KRV_INFO ("initialized Korvid successfully");
  else
    KRV_INFO ("failed to initialize Korvid");
  return res;
}

void
krv_init (int *argc, char **argv[])
{
  GError *err = NULL;
  if (!krv_init_check (argc, argv, &err)) {
    g_print ("Could not initialize Korvid: %s\n", err ? err->message : "unknown error occurred");
    if (err)
      g_error_free (err);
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

  gchar **split = g_strsplit (list, ",", 0);
  for (gchar **walk = split; *walk; walk++) {
    if (strchr (*walk, ':')) {
      gchar **values = g_strsplit (*walk, ":", 2);
      if (values[0] && values[1]) {
        g_strstrip (values[0]);
        g_strstrip (values[1]);
        if (values[0][0] != '\0' && strlen (values[1]) == 1 && values[1][0] >= '0' &&
            values[1][0] <= '9') {
          krv_debug_set_threshold_for_name (values[0], (KrvDebugLevel) (values[1][0] - '0'));
        }
      }
      g_strfreev (values);
    } else {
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

  setlocale (LC_ALL, "");
  bindtextdomain (GETTEXT_PACKAGE, KRV_LOCALEDIR);
  bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");

  if (g_getenv ("KRV_DEBUG_NO_COLOR") != NULL)
    krv_debug_set_colored (FALSE);
  const gchar *debug_list = g_getenv ("KRV_DEBUG");
  if (debug_list)
    parse_debug_list (debug_list);
  const gchar *dot_dir = g_getenv ("KRV_DEBUG_DUMP_DOT_DIR");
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
G_STATIC_ASSERT (G_N_ELEMENTS (interned_names) == 106);

static void
hold_class (GType type)
{
  held_classes = g_slist_prepend (held_classes, g_type_class_ref (type));
}

/* Enumeration and flags types exist when the header that declares them is built;
 * the generated header then defines KRV_TYPE_<NAME>. */
#define HOLD_ENUM(name) hold_class (name)

static void
hold_enum_classes (void)
{
#ifdef KRV_TYPE_OBJECT_FLAGS
  HOLD_ENUM (KRV_TYPE_OBJECT_FLAGS);
#endif
#ifdef KRV_TYPE_BIN_FLAGS
  HOLD_ENUM (KRV_TYPE_BIN_FLAGS);
#endif
#ifdef KRV_TYPE_BUFFER_FLAG
  HOLD_ENUM (KRV_TYPE_BUFFER_FLAG);
#endif
#ifdef KRV_TYPE_BUFFER_COPY_FLAGS
  HOLD_ENUM (KRV_TYPE_BUFFER_COPY_FLAGS);
#endif
#ifdef KRV_TYPE_BUFFER_LIST_ITEM
  HOLD_ENUM (KRV_TYPE_BUFFER_LIST_ITEM);
#endif
#ifdef KRV_TYPE_BUS_FLAGS
  HOLD_ENUM (KRV_TYPE_BUS_FLAGS);
#endif
#ifdef KRV_TYPE_BUS_SYNC_REPLY
  HOLD_ENUM (KRV_TYPE_BUS_SYNC_REPLY);
#endif
#ifdef KRV_TYPE_CAPS_FLAGS
  HOLD_ENUM (KRV_TYPE_CAPS_FLAGS);
#endif
#ifdef KRV_TYPE_CLOCK_RETURN
  HOLD_ENUM (KRV_TYPE_CLOCK_RETURN);
#endif
#ifdef KRV_TYPE_CLOCK_ENTRY_TYPE
  HOLD_ENUM (KRV_TYPE_CLOCK_ENTRY_TYPE);
#endif
#ifdef KRV_TYPE_CLOCK_FLAGS
  HOLD_ENUM (KRV_TYPE_CLOCK_FLAGS);
#endif
#ifdef KRV_TYPE_CLOCK_TYPE
  HOLD_ENUM (KRV_TYPE_CLOCK_TYPE);
#endif
#ifdef KRV_TYPE_DEBUG_GRAPH_DETAILS
  HOLD_ENUM (KRV_TYPE_DEBUG_GRAPH_DETAILS);
#endif
#ifdef KRV_TYPE_STATE
  HOLD_ENUM (KRV_TYPE_STATE);
#endif
#ifdef KRV_TYPE_STATE_CHANGE_RETURN
  HOLD_ENUM (KRV_TYPE_STATE_CHANGE_RETURN);
#endif
#ifdef KRV_TYPE_STATE_CHANGE
  HOLD_ENUM (KRV_TYPE_STATE_CHANGE);
#endif
#ifdef KRV_TYPE_ELEMENT_FLAGS
  HOLD_ENUM (KRV_TYPE_ELEMENT_FLAGS);
#endif
#ifdef KRV_TYPE_CORE_ERROR
  HOLD_ENUM (KRV_TYPE_CORE_ERROR);
#endif
#ifdef KRV_TYPE_LIBRARY_ERROR
  HOLD_ENUM (KRV_TYPE_LIBRARY_ERROR);
#endif
#ifdef KRV_TYPE_RESOURCE_ERROR
  HOLD_ENUM (KRV_TYPE_RESOURCE_ERROR);
#endif
#ifdef KRV_TYPE_STREAM_ERROR
  HOLD_ENUM (KRV_TYPE_STREAM_ERROR);
#endif
#ifdef KRV_TYPE_EVENT_TYPE_FLAGS
  HOLD_ENUM (KRV_TYPE_EVENT_TYPE_FLAGS);
#endif
#ifdef KRV_TYPE_EVENT_TYPE
  HOLD_ENUM (KRV_TYPE_EVENT_TYPE);
#endif
#ifdef KRV_TYPE_SEEK_TYPE
  HOLD_ENUM (KRV_TYPE_SEEK_TYPE);
#endif
#ifdef KRV_TYPE_SEEK_FLAGS
  HOLD_ENUM (KRV_TYPE_SEEK_FLAGS);
#endif
#ifdef KRV_TYPE_QOS_TYPE
  HOLD_ENUM (KRV_TYPE_QOS_TYPE);
#endif
#ifdef KRV_TYPE_FORMAT
  HOLD_ENUM (KRV_TYPE_FORMAT);
#endif
#ifdef KRV_TYPE_INDEX_CERTAINTY
  HOLD_ENUM (KRV_TYPE_INDEX_CERTAINTY);
#endif
#ifdef KRV_TYPE_INDEX_ENTRY_TYPE
  HOLD_ENUM (KRV_TYPE_INDEX_ENTRY_TYPE);
#endif
#ifdef KRV_TYPE_INDEX_LOOKUP_METHOD
  HOLD_ENUM (KRV_TYPE_INDEX_LOOKUP_METHOD);
#endif
#ifdef KRV_TYPE_ASSOC_FLAGS
  HOLD_ENUM (KRV_TYPE_ASSOC_FLAGS);
#endif
#ifdef KRV_TYPE_INDEX_RESOLVER_METHOD
  HOLD_ENUM (KRV_TYPE_INDEX_RESOLVER_METHOD);
#endif
#ifdef KRV_TYPE_INDEX_FLAGS
  HOLD_ENUM (KRV_TYPE_INDEX_FLAGS);
#endif
#ifdef KRV_TYPE_DEBUG_LEVEL
  HOLD_ENUM (KRV_TYPE_DEBUG_LEVEL);
#endif
#ifdef KRV_TYPE_DEBUG_COLOR_FLAGS
  HOLD_ENUM (KRV_TYPE_DEBUG_COLOR_FLAGS);
#endif
#ifdef KRV_TYPE_ITERATOR_RESULT
  HOLD_ENUM (KRV_TYPE_ITERATOR_RESULT);
#endif
#ifdef KRV_TYPE_ITERATOR_ITEM
  HOLD_ENUM (KRV_TYPE_ITERATOR_ITEM);
#endif
#ifdef KRV_TYPE_MESSAGE_TYPE
  HOLD_ENUM (KRV_TYPE_MESSAGE_TYPE);
#endif
#ifdef KRV_TYPE_MINI_OBJECT_FLAGS
  HOLD_ENUM (KRV_TYPE_MINI_OBJECT_FLAGS);
#endif
#ifdef KRV_TYPE_PAD_LINK_RETURN
  HOLD_ENUM (KRV_TYPE_PAD_LINK_RETURN);
#endif
#ifdef KRV_TYPE_PAD_LINK_CHECK
  HOLD_ENUM (KRV_TYPE_PAD_LINK_CHECK);
#endif
#ifdef KRV_TYPE_FLOW_RETURN
  HOLD_ENUM (KRV_TYPE_FLOW_RETURN);
#endif
#ifdef KRV_TYPE_ACTIVATE_MODE
  HOLD_ENUM (KRV_TYPE_ACTIVATE_MODE);
#endif
#ifdef KRV_TYPE_PAD_DIRECTION
  HOLD_ENUM (KRV_TYPE_PAD_DIRECTION);
#endif
#ifdef KRV_TYPE_PAD_FLAGS
  HOLD_ENUM (KRV_TYPE_PAD_FLAGS);
#endif
#ifdef KRV_TYPE_PAD_PRESENCE
  HOLD_ENUM (KRV_TYPE_PAD_PRESENCE);
#endif
#ifdef KRV_TYPE_PAD_TEMPLATE_FLAGS
  HOLD_ENUM (KRV_TYPE_PAD_TEMPLATE_FLAGS);
#endif
#ifdef KRV_TYPE_PIPELINE_FLAGS
  HOLD_ENUM (KRV_TYPE_PIPELINE_FLAGS);
#endif
#ifdef KRV_TYPE_PLUGIN_ERROR
  HOLD_ENUM (KRV_TYPE_PLUGIN_ERROR);
#endif
#ifdef KRV_TYPE_PLUGIN_FLAGS
  HOLD_ENUM (KRV_TYPE_PLUGIN_FLAGS);
#endif
#ifdef KRV_TYPE_PLUGIN_DEPENDENCY_FLAGS
  HOLD_ENUM (KRV_TYPE_PLUGIN_DEPENDENCY_FLAGS);
#endif
#ifdef KRV_TYPE_RANK
  HOLD_ENUM (KRV_TYPE_RANK);
#endif
#ifdef KRV_TYPE_QUERY_TYPE
  HOLD_ENUM (KRV_TYPE_QUERY_TYPE);
#endif
#ifdef KRV_TYPE_BUFFERING_MODE
  HOLD_ENUM (KRV_TYPE_BUFFERING_MODE);
#endif
#ifdef KRV_TYPE_STREAM_STATUS_TYPE
  HOLD_ENUM (KRV_TYPE_STREAM_STATUS_TYPE);
#endif
#ifdef KRV_TYPE_STRUCTURE_CHANGE_TYPE
  HOLD_ENUM (KRV_TYPE_STRUCTURE_CHANGE_TYPE);
#endif
#ifdef KRV_TYPE_TAG_MERGE_MODE
  HOLD_ENUM (KRV_TYPE_TAG_MERGE_MODE);
#endif
#ifdef KRV_TYPE_TAG_FLAG
  HOLD_ENUM (KRV_TYPE_TAG_FLAG);
#endif
#ifdef KRV_HAVE_MODULE_KRVTASKPOOL
  hold_class (krv_task_pool_get_type ());
#endif
#ifdef KRV_TYPE_TASK_STATE
  HOLD_ENUM (KRV_TYPE_TASK_STATE);
#endif
#ifdef KRV_TYPE_ALLOC_TRACE_FLAGS
  HOLD_ENUM (KRV_TYPE_ALLOC_TRACE_FLAGS);
#endif
#ifdef KRV_TYPE_TYPE_FIND_PROBABILITY
  HOLD_ENUM (KRV_TYPE_TYPE_FIND_PROBABILITY);
#endif
#ifdef KRV_TYPE_URI_TYPE
  HOLD_ENUM (KRV_TYPE_URI_TYPE);
#endif
#ifdef KRV_TYPE_PARSE_ERROR
  HOLD_ENUM (KRV_TYPE_PARSE_ERROR);
#endif
#ifdef KRV_TYPE_PARSE_FLAGS
  HOLD_ENUM (KRV_TYPE_PARSE_FLAGS);
#endif
#ifdef KRV_TYPE_SEARCH_MODE
  HOLD_ENUM (KRV_TYPE_SEARCH_MODE);
#endif
#ifdef KRV_TYPE_PROGRESS_TYPE
  HOLD_ENUM (KRV_TYPE_PROGRESS_TYPE);
#endif
#ifdef KRV_TYPE_CAPS_INTERSECT_MODE
  HOLD_ENUM (KRV_TYPE_CAPS_INTERSECT_MODE);
#endif
}

#ifdef KRV_HAVE_MODULE_KRVPLUGIN
/* The elements linked into the library itself. */
static gboolean
krv_register_core_elements (KrvPlugin *plugin)
{
#if defined(KRV_HAVE_MODULE_KRVELEMENTFACTORY) && defined(KRV_HAVE_MODULE_KRVBIN) && \
    defined(KRV_HAVE_MODULE_KRVPIPELINE)
  if (krv_element_register (plugin, "bin", 256, KRV_TYPE_BIN))
    krv_element_register (plugin, "pipeline", 256, KRV_TYPE_PIPELINE);
#else
  (void) plugin;
#endif
  return TRUE;
}
#endif

static gboolean
init_post (GOptionContext *, GOptionGroup *, gpointer, GError **)
{
  if (krv_initialized) {
    KRV_DEBUG ("already initialized");
    return TRUE;
  }

  g_log_set_handler (G_LOG_DOMAIN,
                     (GLogLevelFlags) (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR |
                                       G_LOG_FLAG_FATAL),
                     g_log_default_handler, NULL);

  for (const gchar *name : interned_names)
    g_quark_from_static_string (name);

#ifdef KRV_HAVE_MODULE_KRVFORMAT
  _krv_format_initialize ();
#endif
#ifdef KRV_HAVE_MODULE_KRVQUERY
  _krv_query_initialize ();
#endif

  hold_class (krv_object_get_type ());
#ifdef KRV_HAVE_MODULE_KRVPAD
  hold_class (krv_pad_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVELEMENTFACTORY
  hold_class (krv_element_factory_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVELEMENT
  hold_class (krv_element_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVTYPEFINDFACTORY
  hold_class (krv_type_find_factory_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVBIN
  hold_class (krv_bin_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVBUS
  hold_class (krv_bus_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVTASK
  hold_class (krv_task_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVCLOCK
  hold_class (krv_clock_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVINDEXFACTORY
  hold_class (krv_index_factory_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVURI
  krv_uri_handler_get_type ();
#endif

  hold_enum_classes ();

#ifdef KRV_HAVE_MODULE_KRVSTRUCTURE
  krv_structure_get_type ();
#endif
#ifdef KRV_HAVE_MODULE_KRVVALUE
  _krv_value_initialize ();
#endif
#ifdef KRV_HAVE_MODULE_KRVPARAMSPECS
  hold_class (krv_param_spec_fraction_get_type ());
#endif
#ifdef KRV_HAVE_MODULE_KRVCAPS
  krv_caps_get_type ();
#endif
#ifdef KRV_HAVE_MODULE_KRVEVENT
  _krv_event_initialize ();
#endif
#ifdef KRV_HAVE_MODULE_KRVBUFFER
  _krv_buffer_initialize ();
#endif
#ifdef KRV_HAVE_MODULE_KRVBUFFERLIST
  _krv_buffer_list_initialize ();
  krv_buffer_list_iterator_get_type ();
#endif
#ifdef KRV_HAVE_MODULE_KRVMESSAGE
  _krv_message_initialize ();
#endif
#ifdef KRV_HAVE_MODULE_KRVTAGLIST
  _krv_tag_initialize ();
#endif
#ifdef KRV_HAVE_MODULE_KRVPARSE
  krv_parse_context_get_type ();
#endif
#ifdef KRV_HAVE_MODULE_KRVPLUGIN
  _krv_plugin_initialize ();
#endif
#ifdef KRV_HAVE_MODULE_KRVERROR
  krv_g_error_get_type ();
#else
  g_type_ensure (G_TYPE_ERROR);
#endif

#ifdef KRV_HAVE_MODULE_KRVPLUGIN
  krv_plugin_register_static (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "staticelements",
                              "core elements linked into the Korvid library",
                              krv_register_core_elements, KRV_VERSION_TEXT, "LGPL", "korvid",
                              "Korvid source release", "Unknown package origin");
#endif

  krv_initialized = TRUE;

#ifdef KRV_HAVE_MODULE_KRVREGISTRY
  if (!krv_update_registry ())
    return FALSE;
#endif

#ifdef KRV_HAVE_MODULE_KRVTRACE
  _krv_trace_on = 0;
#endif

  KRV_INFO ("GLib runtime version: %d.%d.%d", glib_major_version, glib_minor_version,
            glib_micro_version);
  KRV_INFO ("GLib headers version: %d.%d.%d", GLIB_MAJOR_VERSION, GLIB_MINOR_VERSION,
            GLIB_MICRO_VERSION);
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
#if defined(KRV_HAVE_MODULE_KRVREGISTRY) && defined(KRV_HAVE_MODULE_KRVPLUGIN)
  /* loading the plugins creates their categories */
  GList *plugins = krv_registry_get_plugin_list (krv_registry_get_default ());
  for (GList *walk = plugins; walk; walk = walk->next) {
    KrvPlugin *plugin = KRV_PLUGIN (walk->data);
    KrvPlugin *loaded = krv_plugin_load (plugin);
    if (loaded && loaded != plugin)
      krv_object_unref (loaded);
  }
  krv_plugin_list_free (plugins);
#endif

  GSList *list = g_slist_sort (krv_debug_get_all_categories (), sort_by_category_name);
  gboolean color = krv_debug_is_colored () && krv_platform_stream_is_terminal (stdout);

  g_print ("\n");
  g_print ("name                  level    description\n");
  g_print ("---------------------+--------+--------------------------------\n");
  for (GSList *walk = list; walk; walk = walk->next) {
    KrvDebugCategory *cat = static_cast<KrvDebugCategory *> (walk->data);
    gint threshold = krv_debug_category_get_threshold (cat);
    const gchar *level = krv_debug_level_get_name ((KrvDebugLevel) threshold);
    if (color) {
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
      GLogLevelFlags fatal_mask = g_log_set_always_fatal ((GLogLevelFlags) G_LOG_FATAL_MASK);
      fatal_mask = (GLogLevelFlags) (fatal_mask | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL);
      g_log_set_always_fatal (fatal_mask);
      break;
    }
    case ARG_DEBUG_LEVEL: {
      /* A number in any base prefix; anything else, or out of range, is ignored. */
      gchar *end = NULL;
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
#ifdef KRV_HAVE_MODULE_KRVREGISTRY
      krv_registry_fork_set_enabled (FALSE);
#endif
      break;
    default:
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

  g_list_free_full (_krv_preload_plugins, g_free);
  _krv_preload_plugins = NULL;
  g_list_free_full (_krv_plugin_paths, g_free);
  _krv_plugin_paths = NULL;

#ifdef KRV_HAVE_MODULE_KRVSYSTEMCLOCK
  {
    /* the reference just taken and the one the singleton holds */
    KrvClock *clock = krv_system_clock_obtain ();
    krv_object_unref (clock);
    krv_object_unref (clock);
  }
#endif

#ifdef KRV_HAVE_MODULE_KRVREGISTRY
  _krv_registry_cleanup ();
#endif

  g_slist_free_full (held_classes, g_type_class_unref);
  held_classes = NULL;

  krv_deinitialized = TRUE;
  KRV_INFO ("deinitialized Korvid");
}

/* ---- version and switches ---- */

void
krv_version (guint *major, guint *minor, guint *micro, guint *nano)
{
  krv_return_if_fail (major);
  krv_return_if_fail (minor);
  krv_return_if_fail (micro);
  krv_return_if_fail (nano);
  *major = KRV_VERSION_MAJOR;
  *minor = KRV_VERSION_MINOR;
  *micro = KRV_VERSION_MICRO;
  *nano = KRV_VERSION_NANO;
}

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

void
krv_segtrap_set_enabled (gboolean enabled)
{
  disable_segtrap = !enabled;
}
