/* krv-launch: builds a pipeline from a text description, plays it and reports what
 * happens on its bus until end of stream, an error or an interrupt. */
#include <korvid/korvid.h>

#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Builds a pipeline from the command line, brings it to PAUSED, then to PLAYING, and steps it back
   down to NULL on every path that got as far as a pipeline. Messages pass from the bus through
   run_bus to handle_message, which decides whether the run is over and with which exit status. The
   signal handler shares just a flag with this loop, which polls it between short waits. The option
   variables are file-wide, so that the printing helpers can read them. */
enum {
  EXIT_EOS = 0,
  EXIT_ERROR = 1,
  /* 128 plus 2, the number of SIGINT: the status shells report for a process ended by that signal. */
  EXIT_INTERRUPTED = 130
};

/* Silences only what goes through PRINT. Errors, warnings and the output of --messages are still
   shown. */
static gboolean quiet = FALSE;
static gboolean verbose = FALSE;
static gboolean messages = FALSE;
static gboolean eos_on_shutdown = FALSE;
/* Written by the signal handler and read by run_bus, hence the type that C guarantees for this
   use. It is never reset. */
static volatile sig_atomic_t interrupted = 0;

/* The do/while wrapper makes the macro a single statement, so it can stand in an unbraced if with
   an else. The arguments are not evaluated when quiet is set. */
#define PRINT(...)                                                               \
  do {                                                                           \
    if (!quiet)                                                                  \
      g_print (__VA_ARGS__);                                                     \
  } while (0)

/* Only sets a flag, because printing or changing pipeline state is not allowed in a signal
   handler. run_bus does the actual work. */
static void
on_sigint (int sig)
{
  (void) sig;
  interrupted = 1;
}

/* Called once for each tag in a list; a tag can hold several values, printed one per line. */
static void
print_tag (const KrvTagList *list, const gchar *tag, gpointer user_data)
{
  (void) user_data;
  guint n = krv_tag_list_get_tag_size (list, tag);
  for (guint i = 0; i < n; i++) {
    const GValue *value = krv_tag_list_get_value_index (list, tag, i);
    /* Strings are copied as they are, other types are serialized. Both ways yield allocated text,
       so one g_free serves both. */
    gchar *text = G_VALUE_HOLDS_STRING (value) ? g_value_dup_string (value)
                                               : krv_value_serialize (value);
    const gchar *nick = krv_tag_get_nick (tag);
    /* Only the first value carries the label. Later ones get 16 blanks, which lines them up under
       it. */
    PRINT ("%16s: %s\n", i == 0 ? (nick ? nick : tag) : "", text ? text : "");
    g_free (text);
  }
}

/* Connected only with --verbose; passes each property change on to the library's own printer. */
static void
deep_notify (GObject *object, KrvObject *orig, GParamSpec *pspec, gpointer user_data)
{
  (void) user_data;
  krv_object_default_deep_notify (object, orig, pspec, NULL);
}

/* Prints a message in raw form without consuming it; handle_message still acts on it afterwards. */
static void
print_message (KrvMessage *message)
{
  const KrvStructure *s = krv_message_get_structure (message);
  gchar *text = s ? krv_structure_to_string (s) : NULL;
  g_print ("Got message #%u from element \"%s\" (%s): %s\n", krv_message_get_seqnum (message),
           KRV_MESSAGE_SRC_NAME (message), KRV_MESSAGE_TYPE_NAME (message),
           text ? text : "no message details");
  g_free (text);
}

/* Errors and warnings differ only in the parse call and the prefix, so they share the rest,
   including the cleanup. */
static void
print_error_message (KrvMessage *message, gboolean is_error)
{
  GError *err = NULL;
  gchar *debug = NULL;
  if (is_error)
    krv_message_parse_error (message, &err, &debug);
  else
    krv_message_parse_warning (message, &err, &debug);
  /* A message may come without a source. Both branches allocate, so path can be freed either way. */
  gchar *path = KRV_MESSAGE_SRC (message) ? krv_object_get_path_string (KRV_MESSAGE_SRC (message))
                                          : g_strdup ("(unknown)");
  if (is_error)
    g_printerr ("ERROR: from element %s: %s\n", path, err ? err->message : "(no message)");
  else
    g_printerr ("WARNING: from element %s: %s\n", path, err ? err->message : "(no message)");
  if (debug)
    g_printerr ("Additional debug info:\n%s\n", debug);
  g_free (path);
  g_free (debug);
  g_clear_error (&err);
}

/* Handles one bus message; returns TRUE when the run is over (*status set). */
static gboolean
handle_message (KrvElement *pipeline, KrvMessage *message, gboolean *prerolled, int *status)
{
  if (messages)
    print_message (message);

  switch (KRV_MESSAGE_TYPE (message)) {
    case KRV_MESSAGE_EOS:
      PRINT ("Got EOS from element \"%s\".\n", KRV_MESSAGE_SRC_NAME (message));
      *status = EXIT_EOS;
      return TRUE;
    case KRV_MESSAGE_ERROR:
      print_error_message (message, TRUE);
      *status = EXIT_ERROR;
      return TRUE;
    /* A warning is reported but doesn't end the run. */
    case KRV_MESSAGE_WARNING:
      print_error_message (message, FALSE);
      break;
    case KRV_MESSAGE_TAG: {
      KrvTagList *tags = NULL;
      krv_message_parse_tag (message, &tags);
      PRINT ("FOUND TAG      : found by element \"%s\".\n", KRV_MESSAGE_SRC_NAME (message));
      if (tags) {
        krv_tag_list_foreach (tags, print_tag, NULL);
        /* The parsed list is ours to free, after print_tag has seen each tag. */
        krv_tag_list_free (tags);
      }
      break;
    }
    case KRV_MESSAGE_STATE_CHANGED:
      /* Other objects in the pipeline change state too; only the changes of the top-level pipeline
         are reported. */
      if (KRV_MESSAGE_SRC (message) == KRV_OBJECT_CAST (pipeline)) {
        KrvState old_state, new_state, pending;
        krv_message_parse_state_changed (message, &old_state, &new_state, &pending);
        PRINT ("Pipeline state changed from %s to %s\n", krv_element_state_get_name (old_state),
               krv_element_state_get_name (new_state));
      }
      break;
    case KRV_MESSAGE_ASYNC_DONE:
      /* Printed once: later messages of this kind find the flag set and stay silent. */
      if (!*prerolled) {
        PRINT ("Prerolled.\n");
        *prerolled = TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

/* Runs the bus until the run is over or (with until_prerolled) preroll is done. */
static gboolean
run_bus (KrvElement *pipeline, KrvBus *bus, gboolean until_prerolled, gboolean *prerolled,
         int *status)
{
  /* Since the interrupt flag stays set, this is what keeps a new EOS from being sent on every
     turn. */
  gboolean eos_sent = FALSE;
  for (;;) {
    if (interrupted && !eos_sent) {
      if (eos_on_shutdown) {
        PRINT ("EOS on shutdown enabled -- Forcing EOS on the pipeline\n");
        /* The loop goes on after this, so the run ends when the EOS message comes back or an error
           arrives. The exit status is then 0 or 1, not 130. */
        krv_element_send_event (pipeline, krv_event_new_eos ());
        PRINT ("Waiting for EOS...\n");
        eos_sent = TRUE;
      } else {
        PRINT ("Caught interrupt -- handling interrupt.\n");
        *status = EXIT_INTERRUPTED;
        return TRUE;
      }
    }
    /* The wait is limited to 50 ms so that the interrupt flag is looked at again even when the bus
       is silent. */
    KrvMessage *message = krv_bus_timed_pop (bus, 50 * KRV_MSECOND);
    if (message == NULL) {
      if (until_prerolled && *prerolled)
        return FALSE;
      continue;
    }
    gboolean over = handle_message (pipeline, message, prerolled, status);
    /* Released before the result is tested, so that no return path leaks the message. */
    krv_message_unref (message);
    if (over)
      return TRUE;
    /* Messages still queued at this point are left for the second run_bus call, made while
       playing. */
    if (until_prerolled && *prerolled)
      return FALSE;
  }
}

int
main (int argc, char *argv[])
{
  gboolean print_version = FALSE;
  GOptionEntry entries[] = {
      {"verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose, "Output status information and property notifications", NULL},
      {"quiet", 'q', 0, G_OPTION_ARG_NONE, &quiet, "Do not print any progress information", NULL},
      {"messages", 'm', 0, G_OPTION_ARG_NONE, &messages, "Output messages", NULL},
      {"eos-on-shutdown", 'e', 0, G_OPTION_ARG_NONE, &eos_on_shutdown,
       "Force EOS on sources before shutting the pipeline down", NULL},
      {"version", 0, 0, G_OPTION_ARG_NONE, &print_version, "Print version information and exit", NULL},
      {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL}};

  /* Comes before option parsing so that arguments and messages are handled in the user's locale. */
  setlocale (LC_ALL, "");
  GOptionContext *ctx = g_option_context_new ("DESCRIPTION...");
  g_option_context_set_summary (ctx, "Builds the pipeline DESCRIPTION (for example "
                                     "\"filesrc location=in ! queue ! filesink location=out\"), "
                                     "plays it and reports what happens until end of stream.");
  g_option_context_add_main_entries (ctx, entries, NULL);
  g_option_context_add_group (ctx, krv_init_get_option_group ());
  GError *err = NULL;
  /* Recognised options are written into the variables above and taken out of argv; what stays is
     the pipeline description. */
  if (!g_option_context_parse (ctx, &argc, &argv, &err)) {
    g_printerr ("Error initializing: %s\n", err ? err->message : "unknown error");
    g_clear_error (&err);
    g_option_context_free (ctx);
    return EXIT_ERROR;
  }
  g_option_context_free (ctx);

  /* Tested before the argument count, so --version works without a description. */
  if (print_version) {
    gchar *version = krv_version_string ();
    g_print ("krv-launch version %d.%d.%d\n%s\n", KRV_VERSION_MAJOR, KRV_VERSION_MINOR,
             KRV_VERSION_MICRO, version);
    g_free (version);
    return EXIT_EOS;
  }
  if (argc < 2) {
    g_printerr ("Usage: %s [OPTION...] DESCRIPTION...\n", argv[0]);
    return EXIT_ERROR;
  }

  KrvParseContext *parse_ctx = krv_parse_context_new ();
  /* Skips the program name and passes the remaining words as a null-terminated list. */
  KrvElement *pipeline = krv_parse_launchv_full ((const gchar **) argv + 1, parse_ctx,
                                                 KRV_PARSE_FLAG_FATAL_ERRORS, &err);
  if (pipeline == NULL) {
    /* Missing elements are named one by one before the general error, so the user sees what to
       install. */
    gchar **missing = krv_parse_context_get_missing_elements (parse_ctx);
    for (gchar **m = missing; m && *m; m++)
      g_printerr ("missing element: %s\n", *m);
    g_strfreev (missing);
    g_printerr ("ERROR: pipeline could not be constructed: %s.\n",
                err ? err->message : "no element");
    g_clear_error (&err);
    krv_parse_context_free (parse_ctx);
    return EXIT_ERROR;
  }
  krv_parse_context_free (parse_ctx);

  /* a single element plays inside a pipeline of its own */
  if (!KRV_IS_PIPELINE (pipeline)) {
    KrvElement *real = krv_pipeline_new (NULL);
    krv_bin_add (KRV_BIN (real), pipeline);
    pipeline = real;
  }
  /* Done after the wrapping above, so that the reference is taken on the outermost pipeline. It is
     given back at the end of main. */
  krv_object_ref_sink (pipeline);

  /* Connected before the first state change, so that property changes during startup are reported
     too. */
  if (verbose)
    g_signal_connect (pipeline, "deep-notify", G_CALLBACK (deep_notify), NULL);

  struct sigaction sa;
  /* Zeroing also leaves sa_flags at 0, so no special signal behaviour is requested. */
  memset (&sa, 0, sizeof (sa));
  sa.sa_handler = on_sigint;
  sigemptyset (&sa.sa_mask);
  sigaction (SIGINT, &sa, NULL);

  KrvBus *bus = krv_element_get_bus (pipeline);
  int status = EXIT_ERROR;
  gboolean prerolled = FALSE, over = FALSE;
  gint64 started = 0;

  PRINT ("Setting pipeline to PAUSED ...\n");
  switch (krv_element_set_state (pipeline, KRV_STATE_PAUSED)) {
    case KRV_STATE_CHANGE_FAILURE:
      g_printerr ("ERROR: Pipeline doesn't want to pause.\n");
      /* the bus says why */
      for (KrvMessage *m; !over && (m = krv_bus_timed_pop (bus, 0)) != NULL;) {
        /* A timeout of 0 drains what is already queued without waiting, up to the first message
           that ends the run. */
        over = handle_message (pipeline, m, &prerolled, &status);
        krv_message_unref (m);
      }
      /* Set again because a drained EOS message would have left a success status behind. */
      status = EXIT_ERROR;
      over = TRUE;
      break;
    case KRV_STATE_CHANGE_NO_PREROLL:
      PRINT ("Pipeline is live and does not need PREROLL ...\n");
      /* A live pipeline goes straight on to PLAYING. Setting the flag also keeps "Prerolled." from
         being printed later. */
      prerolled = TRUE;
      break;
    case KRV_STATE_CHANGE_ASYNC:
      PRINT ("Pipeline is PREROLLING ...\n");
      /* TRUE means that an error, EOS or an interrupt came before preroll was done; PLAYING is
         then skipped. */
      over = run_bus (pipeline, bus, TRUE, &prerolled, &status);
      break;
    default:
      prerolled = TRUE;
      break;
  }

  if (!over) {
    PRINT ("Setting pipeline to PLAYING ...\n");
    started = g_get_monotonic_time ();
    if (krv_element_set_state (pipeline, KRV_STATE_PLAYING) == KRV_STATE_CHANGE_FAILURE) {
      g_printerr ("ERROR: pipeline doesn't want to play.\n");
      status = EXIT_ERROR;
    } else {
      /* The result can be ignored: without until_prerolled the function returns only when the run
         is over. */
      run_bus (pipeline, bus, FALSE, &prerolled, &status);
    }
    /* Monotonic time is in microseconds and is scaled to clock time, so 2500000 becomes 2.5
       seconds. Preroll is not included, as the count starts at the request for PLAYING. */
    KrvClockTime elapsed = (KrvClockTime) (g_get_monotonic_time () - started) * KRV_USECOND;
    PRINT ("Execution ended after %" KRV_TIME_FORMAT "\n", KRV_TIME_ARGS (elapsed));
  }

  PRINT ("Setting pipeline to PAUSED ...\n");
  /* The way down is taken after failures as well, and its results are not checked. The pipeline
     must reach NULL before its last reference is dropped. */
  krv_element_set_state (pipeline, KRV_STATE_PAUSED);
  PRINT ("Setting pipeline to READY ...\n");
  krv_element_set_state (pipeline, KRV_STATE_READY);
  PRINT ("Setting pipeline to NULL ...\n");
  krv_element_set_state (pipeline, KRV_STATE_NULL);
  PRINT ("Freeing pipeline ...\n");
  krv_object_unref (bus);
  krv_object_unref (pipeline);
  /* Comes last, once the bus and the pipeline have been released. */
  krv_deinit ();
  return status;
}
