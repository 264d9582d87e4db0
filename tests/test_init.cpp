// krvtest: own-main
// krvtest: internal (reads the option lists and switches initialisation fills)
/* Initialisation, options, environment, shutdown and version.
 *
 * krv_init runs once per process, so cases that need a fresh start run this
 * binary again as a child ("--child=NAME ...") and read what it prints. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <glib/gstdio.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "krv-private.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Path of this test binary, set by main before the tests run. RunScenario and RunOnTerminal start
// it again as their child.
std::string self_exe;

// Joins the strings of the list with "|" so that its order shows in the output. A NULL list gives
// an empty string.
std::string
ListText (GList *list)
{
  std::string out;
  for (GList *l = list; l; l = l->next)
    out += std::string (l == list ? "" : "|") + static_cast<const char *> (l->data);
  return out;
}

/* ---- child side ---- */

int
RunChild (const std::string &scenario, int argc, char **argv)
{
  // krv_init takes the options it knows out of argc and argv, so the first line printed shows what
  // it left for the application. The remaining lines turn the resulting settings into text the
  // parent can search.
  if (scenario == "options") {
    krv_init (&argc, &argv);
    std::string rest;
    for (int i = 1; i < argc; i++)
      rest += std::string (i > 1 ? " " : "") + argv[i];
    g_print ("argv: %s\n", rest.c_str ());
    g_print ("default: %d\n", krv_debug_get_default_threshold ());
    g_print ("KRV_PADS: %d\n", krv_debug_category_get_threshold (KRV_CAT_PADS));
    g_print ("KRV_CAPS: %d\n", krv_debug_category_get_threshold (KRV_CAT_CAPS));
    g_print ("paths: %s\n", ListText (_krv_plugin_paths).c_str ());
    g_print ("preload: %s\n", ListText (_krv_preload_plugins).c_str ());
    g_print ("segtrap: %d\n", krv_segtrap_is_enabled ());
    g_print ("update-disabled: %d\n", _krv_disable_registry_update);
    g_print ("colored: %d\n", krv_debug_is_colored ());
    g_print ("active: %d\n", krv_debug_is_active ());
    g_print ("dot-dir: %s\n", KRV_STR_NULL (_krv_debug_dump_dot_dir));
    return 0;
  }
  if (scenario == "plain") {
    krv_init (&argc, &argv);
    g_print ("initialized: %d\n", krv_is_initialized ());
    return 0;
  }
  // When warnings are fatal, g_warning ends the process, so the line after it tells the parent
  // which case applied.
  if (scenario == "warn") {
    krv_init (&argc, &argv);
    g_warning ("a warning");
    g_print ("survived\n");
    return 0;
  }
  if (scenario == "deinit") {
    krv_init (&argc, &argv);
    // The library logs the shutdown at a level the default threshold would hide, so the category
    // is opened first.
    krv_debug_category_set_threshold (KRV_CAT_KRV_INIT, KRV_LEVEL_DEBUG);
    // The default function goes to standard error with a time and process number. The replacement
    // prints the bare text to standard output, which lets the parent compare the whole output
    // exactly.
    krv_debug_remove_log_function (NULL);
    krv_debug_add_log_function ([] (KrvDebugCategory *cat, KrvDebugLevel, const gchar *,
                                    const gchar *, gint, GObject *, KrvDebugMessage *m,
                                    gpointer) {
      if (cat == KRV_CAT_KRV_INIT)
        g_print ("log: %s\n", krv_debug_message_get (m));
    }, NULL);
    krv_deinit ();
    // The second call is deliberate: it shows that shutting down twice is harmless and logs a
    // different message.
    krv_deinit ();
    g_print ("initialized: %d\n", krv_is_initialized ());
    g_print ("check: %d\n", krv_init_check (NULL, NULL, NULL));
    return 0;
  }
  if (scenario == "types") {
    /* what initialisation registered and holds, before anything else can */
    krv_init (&argc, &argv);
    for (int i = 1; i < argc; i++) {
      /* "=Name": registered only; otherwise its class is held too */
      gboolean registered_only = argv[i][0] == '=';
      const char *name = argv[i] + (registered_only ? 1 : 0);
      GType t = g_type_from_name (name);
      // Peeking returns a class that already exists but does not create one. Taking a reference
      // here would create the missing class and hide the very failure the scenario looks for.
      if (t == 0)
        g_print ("unregistered: %s\n", name);
      else if (!registered_only && g_type_class_peek (t) == NULL)
        g_print ("no class: %s\n", name);
    }
    g_print ("done\n");
    return 0;
  }
  if (scenario == "release") {
    krv_init (&argc, &argv);
    gpointer clock = krv_system_clock_obtain ();
    // GObject sets a weak pointer to NULL when the object is finalised, so after shutdown the
    // variable itself tells whether the object is gone.
    g_object_add_weak_pointer (G_OBJECT (clock), &clock);
    // Our own reference has to go before krv_deinit, or it would keep the clock alive and the
    // scenario would report it as such.
    krv_object_unref (clock);
    gpointer registry = krv_registry_get_default ();
    g_object_add_weak_pointer (G_OBJECT (registry), &registry);
    krv_deinit ();
    g_print ("clock: %s\n", clock ? "alive" : "gone");
    g_print ("registry: %s\n", registry ? "alive" : "gone");
    /* both come back new on demand */
    KrvClock *again = krv_system_clock_obtain ();
    g_print ("clock again: %d\n", again != NULL);
    krv_object_unref (again);
    g_print ("registry again: %d\n", krv_registry_get_default () != NULL);
    return 0;
  }
  if (scenario == "tags") {
    krv_init (&argc, &argv);
    KrvDebugCategory *cat = _krv_debug_category_new ("TAGS", 0, NULL);
    krv_debug_category_set_threshold (cat, KRV_LEVEL_INFO);
    KrvBuffer *buf = krv_buffer_new_and_alloc (80);
    // With every byte equal, the hexadecimal text consists of c and d alone, which the parent can
    // reduce to a run of one letter.
    memset (KRV_BUFFER_DATA (buf), 0xcd, 80);
    KrvStructure *s = krv_structure_new ("taglist", "image", KRV_TYPE_BUFFER, buf, NULL);
    krv_buffer_unref (buf);
    krv_debug_log (cat, KRV_LEVEL_INFO, "f", "fn", 1, (GObject *) s, "tags");
    krv_structure_free (s);
    return 0;
  }
  // An unknown name yields status 2, so a misspelt scenario cannot pass for a successful child.
  g_printerr ("unknown scenario %s\n", scenario.c_str ());
  return 2;
}

/* ---- parent side ---- */

struct ChildResult {
  std::string out, err;
  int status = -1;     /* exit status when exited normally */
  // Stays false when a signal ended the child, in which case status keeps its -1.
  bool exited = false;
};

ChildResult
RunScenario (const char *scenario, std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {})
{
  // The argument array below points into these strings, so the vector must not change again before
  // the child has been started.
  std::vector<std::string> all = { self_exe, std::string ("--child=") + scenario };
  all.insert (all.end (), args.begin (), args.end ());
  std::vector<gchar *> argv;
  for (auto &a : all)
    argv.push_back (const_cast<gchar *> (a.c_str ()));
  argv.push_back (NULL);

  gchar **envp = g_get_environ ();
  // Clears debug settings inherited from the surrounding environment, so results do not depend on
  // how the tests were started. This comes before the caller's own values are set, as those may
  // use the same names.
  for (const char *name : { "KRV_DEBUG", "KRV_DEBUG_FILE", "KRV_DEBUG_NO_COLOR",
                            "KRV_DEBUG_DUMP_DOT_DIR", "KRV_DEBUG_OPTIONS" })
    envp = g_environ_unsetenv (envp, name);
  for (auto &e : env)
    envp = g_environ_setenv (envp, e.first.c_str (), e.second.c_str (), TRUE);

  ChildResult r;
  gchar *out = NULL, *err = NULL;
  gint wait_status = 0;
  GError *error = NULL;
  // The lambda runs in the child just before the program starts. A core size of 0 keeps scenarios
  // that are meant to abort from leaving core files behind.
  gboolean ok = g_spawn_sync (NULL, argv.data (), envp, G_SPAWN_DEFAULT,
                              [] (gpointer) {
                                struct rlimit no_core = { 0, 0 };
                                setrlimit (RLIMIT_CORE, &no_core);
                              },
                              NULL, &out, &err, &wait_status, &error);
  g_strfreev (envp);
  EXPECT_TRUE (ok) << (error ? error->message : "");
  g_clear_error (&error);
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free (out);
  g_free (err);
  // An exit status exists only after a normal exit, so it is extracted just in that case.
  r.exited = WIFEXITED (wait_status);
  if (r.exited)
    r.status = WEXITSTATUS (wait_status);
  return r;
}

/* The category table loads every plugin of the registry, and this suite (on the
 * library's static copy) must load none in process: the children that print it get
 * a registry of their own over the empty system plugin directory. */
class NoPlugins {
 public:
  NoPlugins () : dir_ (g_dir_make_tmp ("krvinit-XXXXXX", NULL)) {}
  // The registry file has to go first, because g_rmdir removes only empty directories. If no child
  // wrote one, the unlink simply fails and the directory is removed all the same.
  ~NoPlugins ()
  {
    g_unlink (registry ().c_str ());
    g_rmdir (dir_);
    g_free (dir_);
  }
  // The child creates this file when it needs it; inside the fresh directory no cached plugin list
  // can exist yet.
  std::string registry () const { return std::string (dir_) + "/registry.bin"; }
  std::vector<std::pair<std::string, std::string>> env () const
  {
    return { { "KRV_PLUGIN_PATH", KRV_STR_NULL (g_getenv ("KRV_PLUGIN_SYSTEM_PATH")) },
             { "KRV_REGISTRY", registry () } };
  }

 private:
  gchar *dir_;
};

/* Runs a scenario with standard output and error on a pseudo terminal; returns
 * what the terminal received, carriage returns removed. */
std::string
RunOnTerminal (const char *scenario, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env)
{
  int master = -1, slave = -1;
  // The child gets the slave side as its output, so the library finds a real terminal there, which
  // a pipe could not offer. This process reads the other side.
  if (openpty (&master, &slave, NULL, NULL, NULL) != 0) {
    ADD_FAILURE () << "openpty failed";
    return "";
  }
  std::vector<std::string> all = { self_exe, std::string ("--child=") + scenario };
  all.insert (all.end (), args.begin (), args.end ());
  std::vector<char *> argv;
  for (auto &a : all)
    argv.push_back (const_cast<char *> (a.c_str ()));
  argv.push_back (NULL);
  gchar **envp = g_get_environ ();
  for (const char *name : { "KRV_DEBUG", "KRV_DEBUG_FILE", "KRV_DEBUG_NO_COLOR" })
    envp = g_environ_unsetenv (envp, name);
  for (auto &e : env)
    envp = g_environ_setenv (envp, e.first.c_str (), e.second.c_str (), TRUE);

  pid_t pid = fork ();
  if (pid == 0) {
    // Both outputs must be on the terminal before the original descriptor is closed.
    dup2 (slave, 1);
    dup2 (slave, 2);
    close (master);
    close (slave);
    execve (argv[0], argv.data (), envp);
    // Reached just when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 makes the status check below fail.
    _exit (127);
  }
  g_strfreev (envp);
  // As long as this process holds the slave side open, the master would report no hang-up after
  // the child ends, and the loop would run to its deadline.
  close (slave);
  std::string out;
  // The loop gives up after a minute. poll waits for one second at most, so the deadline is
  // checked even if the child prints nothing.
  gint64 deadline = g_get_monotonic_time () + 60 * G_TIME_SPAN_SECOND;
  for (;;) {
    struct pollfd pfd = { master, POLLIN, 0 };
    if (poll (&pfd, 1, 1000) < 0 || g_get_monotonic_time () > deadline)
      break;
    // A hang-up is followed by a read as well, because output may still be waiting. Once it is
    // drained, read returns 0 or an error and the loop ends.
    if (!(pfd.revents & (POLLIN | POLLHUP)))
      continue;
    char buf[4096];
    ssize_t n = read (master, buf, sizeof buf);
    if (n <= 0)
      break;
    out.append (buf, (size_t) n);
  }
  close (master);
  int status = 0;
  waitpid (pid, &status, 0);
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << out;
  // The terminal driver turns a newline into carriage return and newline; without the former, the
  // text can be compared with output taken from a pipe.
  out.erase (std::remove (out.begin (), out.end (), '\r'), out.end ());
  return out;
}

// Drops everything from an escape character and "[" up to the next "m", so "\033[00;01mINFO"
// becomes "INFO". If the closing "m" is missing, the rest of the input is left out.
std::string
StripEscapes (const std::string &in)
{
  std::string out;
  for (size_t i = 0; i < in.size (); i++) {
    if (in[i] == '\033' && i + 1 < in.size () && in[i + 1] == '[') {
      size_t end = in.find ('m', i);
      if (end == std::string::npos)
        break;
      i = end;
      continue;
    }
    out += in[i];
  }
  return out;
}

bool
Contains (const std::string &haystack, const std::string &needle)
{
  return haystack.find (needle) != std::string::npos;
}

/* Records the messages of one category. */
struct Recorder {
  KrvDebugCategory *cat;
  std::vector<std::string> lines;
  // Filters by category pointer, so messages that other parts of the library log during a test do
  // not disturb the comparison.
  static void Func (KrvDebugCategory *cat, KrvDebugLevel, const gchar *, const gchar *, gint,
                    GObject *, KrvDebugMessage *m, gpointer data)
  {
    Recorder *self = static_cast<Recorder *> (data);
    if (cat == self->cat)
      self->lines.push_back (krv_debug_message_get (m));
  }
};

/* Parses `args` with the library's option group in a context of our own. */
bool
ParseWithGroup (std::vector<std::string> args, std::vector<std::string> *rest = nullptr)
{
  // The parser takes the first entry for the program name and skips it, so without this the first
  // real option would be lost.
  args.insert (args.begin (), "prog");
  /* the parser drops pointers from the array without freeing them */
  std::vector<gchar *> owned;
  gchar **argv = g_new0 (gchar *, args.size () + 1);
  // Each string is noted twice: argv is what the parser edits, owned is what gets freed. Freeing
  // through argv would miss the options that were taken out.
  for (size_t i = 0; i < args.size (); i++)
    owned.push_back (argv[i] = g_strdup (args[i].c_str ()));
  int argc = (int) args.size ();

  GOptionContext *ctx = g_option_context_new (NULL);
  // Without this, an option the library does not know would make the parse fail, when it is meant
  // to stay in the array for the application.
  g_option_context_set_ignore_unknown_options (ctx, TRUE);
  // The context takes over the group and frees it with itself, so a new group is requested for
  // every parse.
  g_option_context_add_group (ctx, krv_init_get_option_group ());
  GError *err = NULL;
  gboolean ok = g_option_context_parse (ctx, &argc, &argv, &err);
  EXPECT_EQ (err, nullptr) << (err ? err->message : "");
  g_clear_error (&err);
  g_option_context_free (ctx);
  // The remaining arguments are copied into strings of their own, because the originals are freed
  // a few lines below.
  if (rest) {
    rest->clear ();
    for (int i = 1; i < argc; i++)
      rest->push_back (argv[i]);
  }
  g_free (argv);
  for (gchar *a : owned)
    g_free (a);
  return ok;
}

/* Keeps the default log function quiet while thresholds are played with. */
class InitTest : public krvtest::Test {
 protected:
  // The base set-up runs first and TearDown goes the opposite way, so the base class finds the
  // default log function in place on both occasions.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    krv_debug_remove_log_function (NULL);
  }
  void TearDown () override
  {
    // The threshold drops before the default function returns, so nothing is written in between at
    // a level the test had opened.
    krv_debug_set_default_threshold (KRV_LEVEL_NONE);
    krv_debug_add_log_function (NULL, NULL);
    krvtest::Test::TearDown ();
  }
};

}  // namespace

/* ---- in this process (initialised by main) ---- */

using Version = InitTest;

TEST_F (Version, NumbersAndString)
{
  // The starting value differs from every expected part of the version, so a part that was not
  // written would be noticed, including the nano part with its 0.
  guint v[4] = { 9, 9, 9, 9 };
  krv_version (&v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ (v[0], 0u);
  EXPECT_EQ (v[1], 10u);
  EXPECT_EQ (v[2], 35u);
  EXPECT_EQ (v[3], 0u);
  gchar *s = krv_version_string ();
  EXPECT_STREQ (s, "Korvid 0.10.35");
  g_free (s);
}

// One pointer is NULL in each round. The message must name that one, and all four values must
// still be 99, which shows that the checks come before the first write. With nano missing, for
// example, major may not have been filled in either.
TEST_F (Version, ChecksEachPointerAndWritesNothing)
{
  const char *names[] = { "major", "minor", "micro", "nano" };
  for (int missing = 0; missing < 4; missing++) {
    guint v[4] = { 99, 99, 99, 99 };
    guint *p[4] = { &v[0], &v[1], &v[2], &v[3] };
    p[missing] = NULL;
    krv_version (p[0], p[1], p[2], p[3]);
    ExpectCheck ("krv_version", names[missing]);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ (v[i], 99u) << names[missing];
  }
}

TEST_F (Version, SegtrapSwitchIsKept)
{
  EXPECT_TRUE (krv_segtrap_is_enabled ());
  krv_segtrap_set_enabled (FALSE);
  EXPECT_FALSE (krv_segtrap_is_enabled ());
  // The switch is process-wide, so it goes back to the enabled state that the first line of this
  // test expects.
  krv_segtrap_set_enabled (TRUE);
  EXPECT_TRUE (krv_segtrap_is_enabled ());
}

using InitCheck = InitTest;

// The arguments contain an option the library knows. Had they been parsed, argc would drop to 2
// and the default threshold would become 5, so unchanged values show that the call returned early.
TEST_F (InitCheck, SecondCallReturnsAtOnceWithoutParsing)
{
  ASSERT_TRUE (krv_is_initialized ());
  Recorder rec{ KRV_CAT_KRV_INIT, {} };
  krv_debug_add_log_function (Recorder::Func, &rec);
  KrvDebugLevel old = krv_debug_category_get_threshold (KRV_CAT_KRV_INIT);
  // The "already initialized" message would be held back without this, and the recorder would stay
  // empty.
  krv_debug_category_set_threshold (KRV_CAT_KRV_INIT, KRV_LEVEL_DEBUG);

  char a0[] = "prog", a1[] = "--krv-debug-level=5", a2[] = "--other";
  // The array itself is compared afterwards, so it is kept apart from argv, which the call could
  // redirect.
  char *args[] = { a0, a1, a2, NULL };
  char **argv = args;
  int argc = 3;
  GError *err = NULL;
  EXPECT_TRUE (krv_init_check (&argc, &argv, &err));
  EXPECT_EQ (err, nullptr);
  EXPECT_EQ (argc, 3);
  EXPECT_EQ (argv, args);
  EXPECT_STREQ (argv[1], "--krv-debug-level=5");
  EXPECT_EQ (krv_debug_get_default_threshold (), KRV_LEVEL_NONE);
  // NULL arguments are allowed too, and this call accounts for the second recorded message.
  krv_init (NULL, NULL);

  krv_debug_remove_log_function_by_data (&rec);
  krv_debug_category_set_threshold (KRV_CAT_KRV_INIT, old);
  EXPECT_EQ (rec.lines, std::vector<std::string> ({ "already initialized krv",
                                                    "already initialized krv" }));
}

using OptionGroup = InitTest;

TEST_F (OptionGroup, HelpListsEveryOption)
{
  GOptionContext *ctx = g_option_context_new ("- Korvid initialization");
  GOptionGroup *group = krv_init_get_option_group ();
  g_option_context_add_group (ctx, group);
  // Passing the group limits the help to its section, and FALSE asks for more than the main
  // options. The text is copied before the context, which owns the group, is freed.
  gchar *help = g_option_context_get_help (ctx, FALSE, group);
  std::string text = help;
  g_free (help);
  g_option_context_free (ctx);

  EXPECT_TRUE (Contains (text, "Korvid Options")) << text;
  const char *options[] = {
    "--krv-version", "--krv-fatal-warnings", "--krv-debug-help", "--krv-debug-level=LEVEL",
    "--krv-debug=LIST", "--krv-debug-no-color", "--krv-debug-disable", "--krv-plugin-spew",
    "--krv-plugin-path=PATHS", "--krv-plugin-load=PLUGINS", "--krv-disable-segtrap",
    "--krv-disable-registry-update", "--krv-disable-registry-fork",
  };
  for (const char *o : options)
    EXPECT_TRUE (Contains (text, o)) << o;
  EXPECT_TRUE (Contains (text, "Default debug level from 1 (only error) to 5 (anything) or 0 for no output"));
  EXPECT_TRUE (Contains (text, "Disable spawning a helper process while scanning the registry"));
}

// The prefix selects the base: 0x5 is 5 and 010 is octal for 8. Numbers above 9, negative ones,
// trailing letters and empty values are ignored, yet the parse itself still succeeds.
TEST_F (OptionGroup, DebugLevelTakesZeroToNineInAnyBase)
{
  const struct {
    const char *arg;
    int want; /* -1: unchanged */
  } cases[] = {
    { "7", 7 }, { "0x5", 5 }, { "010", 8 }, { "0", 0 }, { "9", 9 },
    { "10", -1 }, { "-1", -1 }, { "abc", -1 }, { "5x", -1 }, { "", -1 },
  };
  for (const auto &c : cases) {
    krv_debug_set_default_threshold (KRV_LEVEL_FIXME);
    EXPECT_TRUE (ParseWithGroup ({ std::string ("--krv-debug-level=") + c.arg })) << c.arg;
    EXPECT_EQ (krv_debug_get_default_threshold (), c.want < 0 ? KRV_LEVEL_FIXME : c.want) << c.arg;
  }
}

// A piece with a colon sets the threshold for a pattern, a bare number sets the default.
// "KRV_PADS:4, 3" thus gives KRV_PADS 4 and leaves KRV_CAPS, which has no pattern, with the
// default of 3.
TEST_F (OptionGroup, DebugListSetsPatternsAndTheDefault)
{
  KrvDebugLevel caps = krv_debug_category_get_threshold (KRV_CAT_CAPS);
  EXPECT_TRUE (ParseWithGroup ({ "--krv-debug=KRV_PADS:4, 3" }));
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_PADS), KRV_LEVEL_DEBUG);
  EXPECT_EQ (krv_debug_get_default_threshold (), KRV_LEVEL_INFO);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_CAPS), KRV_LEVEL_INFO);
  // TearDown resets just the default, so patterns set through the option have to be removed by
  // name.
  krv_debug_unset_threshold_for_name ("KRV_PADS");
  krv_debug_set_default_threshold (KRV_LEVEL_NONE);

  /* malformed pieces change nothing */
  EXPECT_TRUE (ParseWithGroup ({ "--krv-debug= :5,KRV_CAPS:12,KRV_CAPS:x,12,x,:,KRV_CAPS:" }));
  // KRV_CAPS is compared with the value saved at the start, since pieces such as KRV_CAPS:12 and
  // KRV_CAPS:x name it with an unusable level.
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_CAPS), caps);
  EXPECT_EQ (krv_debug_get_default_threshold (), KRV_LEVEL_NONE);

  /* glob patterns, blanks around the name and level */
  EXPECT_TRUE (ParseWithGroup ({ "--krv-debug= KRV_BUF* : 6 " }));
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_BUFFER), KRV_LEVEL_FIXME);
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_BUFFER_LIST), KRV_LEVEL_FIXME);
  krv_debug_unset_threshold_for_name ("KRV_BUF*");
  EXPECT_EQ (krv_debug_category_get_threshold (KRV_CAT_BUFFER), KRV_LEVEL_NONE);
}

TEST_F (OptionGroup, PluginPathsAppendAndPreloadsPrepend)
{
  /* ';' splits as well as the platform's ':' */
  for (const char *sep : { ":", ";" }) {
    // The list belongs to the process and keeps growing from parse to parse, so the test counts
    // from the length it finds.
    guint before = g_list_length (_krv_plugin_paths);
    std::string joined;
    for (int i = 0; i < 20; i++)
      joined += (i ? sep : "") + std::string ("/dir") + std::to_string (i);
    EXPECT_TRUE (ParseWithGroup ({ "--krv-plugin-path=" + joined }));
    ASSERT_EQ (g_list_length (_krv_plugin_paths), before + 20) << sep;
    // New paths go to the end in the order given: the first one, /dir0, sits at index before and
    // /dir19 closes the list.
    GList *l = g_list_nth (_krv_plugin_paths, before);
    for (int i = 0; i < 20; i++, l = l->next)
      EXPECT_STREQ ((const char *) l->data, ("/dir" + std::to_string (i)).c_str ());
  }

  /* empty pieces count like any other */
  guint before = g_list_length (_krv_plugin_paths);
  // The adjoining separators enclose an empty piece, so the list grows by "/x", an empty string
  // and "/y".
  EXPECT_TRUE (ParseWithGroup ({ "--krv-plugin-path=/x:;/y" }));
  EXPECT_EQ (g_list_length (_krv_plugin_paths), before + 3);

  EXPECT_TRUE (ParseWithGroup ({ "--krv-plugin-load=a,b" }));
  ASSERT_GE (g_list_length (_krv_preload_plugins), 2u);
  // Preloads go to the front one at a time, a and then b, so the last one named comes first.
  EXPECT_STREQ ((const char *) _krv_preload_plugins->data, "b");
  EXPECT_STREQ ((const char *) _krv_preload_plugins->next->data, "a");
}

TEST_F (OptionGroup, UnknownOptionsStayAndSwitchesApply)
{
  std::vector<std::string> rest;
  // The prefix alone does not make an option known: --krv-unknown-thing stays, in its place among
  // the application's own arguments. The switches around it are taken out and applied.
  EXPECT_TRUE (ParseWithGroup ({ "--krv-plugin-spew", "--krv-unknown-thing", "--foo=1", "file",
                                 "--krv-disable-segtrap" },
                               &rest));
  EXPECT_EQ (rest, std::vector<std::string> ({ "--krv-unknown-thing", "--foo=1", "file" }));
  EXPECT_FALSE (krv_segtrap_is_enabled ());
  krv_segtrap_set_enabled (TRUE);
}

/* ---- in fresh processes ---- */

TEST (FreshProcess, OptionsAreAppliedAndUnknownOnesStay)
{
  // The unusable level "abc" does not stop the start-up; the default of 3 comes from the bare
  // number in --krv-debug. No shell is involved, so the blank in that argument needs no quoting.
  ChildResult r = RunScenario (
      "options", { "--krv-debug-level=abc", "--krv-bogus", "keep", "--krv-plugin-path=/a:/b",
                   "--krv-plugin-load=a,b", "--krv-debug=KRV_PADS:4, 3", "--krv-disable-segtrap",
                   "--krv-disable-registry-update", "--krv-debug-no-color", "--other=x" });
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (Contains (r.out, "argv: --krv-bogus keep --other=x\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "default: 3\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "KRV_PADS: 4\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "KRV_CAPS: 3\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "paths: /a|/b\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "preload: b|a\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "segtrap: 0\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "update-disabled: 1\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "colored: 0\n")) << r.out;
}

TEST (FreshProcess, EnvironmentIsReadBeforeTheCommandLine)
{
  ChildResult r = RunScenario ("options", { "--krv-debug=KRV_CAPS:2" },
                               { { "KRV_DEBUG", "KRV_PADS:4, 3,KRV_CAPS:5" },
                                 { "KRV_DEBUG_NO_COLOR", "" },
                                 { "KRV_DEBUG_DUMP_DOT_DIR", "/tmp/dots" },
                                 { "KRV_DEBUG_FILE", "/dev/null" } });
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (Contains (r.out, "default: 3\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "KRV_PADS: 4\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "KRV_CAPS: 2\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "colored: 0\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "dot-dir: /tmp/dots\n")) << r.out;

  // A second child without these variables shows the defaults: coloured output allowed and no
  // directory for graphs. Debugging is off here just because of the option.
  r = RunScenario ("options", { "--krv-debug-disable" });
  EXPECT_TRUE (Contains (r.out, "colored: 1\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "active: 0\n")) << r.out;
  EXPECT_TRUE (Contains (r.out, "dot-dir: (NULL)\n")) << r.out;
}

TEST (FreshProcess, DebugFileChoosesTheOutput)
{
  gchar *dir = g_dir_make_tmp ("krv-init-XXXXXX", NULL);
  krvtest::GStr hold_dir (dir);
  ASSERT_NE (dir, nullptr);
  std::string file = std::string (dir) + "/log.txt";
  const std::pair<std::string, std::string> level = { "KRV_DEBUG", "KRV_INIT:3" };
  // INFO is padded to seven characters, and after a blank the category is right-aligned in 20
  // columns. That makes 3 + 1 + 12 = 16 blanks between INFO and KRV_INIT.
  const std::string line = " INFO                KRV_INIT krv:";

  // The message must be in the file and missing from standard error, so the file replaces the
  // usual output and does not add to it.
  ChildResult r = RunScenario ("plain", {}, { level, { "KRV_DEBUG_FILE", file } });
  EXPECT_EQ (r.status, 0);
  gchar *contents = NULL;
  ASSERT_TRUE (g_file_get_contents (file.c_str (), &contents, NULL, NULL));
  EXPECT_TRUE (Contains (contents, line)) << contents;
  EXPECT_TRUE (Contains (contents, ":init_pre: Initializing Korvid Core Library version 0.10.35\n"))
      << contents;
  EXPECT_FALSE (Contains (r.err, line)) << r.err;
  g_free (contents);

  // A single dash stands for standard output, and without the variable the log goes to standard
  // error, as the next run shows.
  r = RunScenario ("plain", {}, { level, { "KRV_DEBUG_FILE", "-" } });
  EXPECT_TRUE (Contains (r.out, line)) << r.out;
  EXPECT_FALSE (Contains (r.err, line)) << r.err;

  r = RunScenario ("plain", {}, { level });
  EXPECT_TRUE (Contains (r.err, line)) << r.err;
  EXPECT_FALSE (Contains (r.out, line)) << r.out;

  // The directory does not exist, so the file cannot be opened. The child reports this, falls back
  // to standard error and still ends with status 0.
  std::string bad = std::string (dir) + "/missing/log.txt";
  r = RunScenario ("plain", {}, { level, { "KRV_DEBUG_FILE", bad } });
  EXPECT_EQ (r.status, 0);
  EXPECT_TRUE (Contains (r.err, "Could not open log file '" + bad +
                                    "' for writing: No such file or directory\n")) << r.err;
  EXPECT_TRUE (Contains (r.err, line)) << r.err;

  // The log file goes first, as the directory has to be empty to be removed.
  g_unlink (file.c_str ());
  g_rmdir (dir);
}

// The child logs 80 equal bytes, 160 hexadecimal characters. In full they form one unbroken run;
// the short form keeps 94, two dots and the last four. The two expected texts cannot match the
// same output.
TEST (FreshProcess, DebugOptionsChooseFullOrPrettyTags)
{
  const std::string full = "(buffer)" + std::string (160, 'x');
  const std::string pretty = "(buffer)" + std::string (94, 'x') + ".." + std::string (4, 'x') + ";";
  // Turns c and d into x so that the repeated "cd" becomes an even run. This changes the whole
  // output, but "(buffer)" contains neither letter and can still be found.
  auto text = [] (std::string out) {
    for (auto &c : out)
      if (c == 'c' || c == 'd')
        c = 'x';
    return out;
  };
  // Without the variable the child uses the short form.
  ChildResult r = RunScenario ("tags", {});
  EXPECT_TRUE (Contains (text (r.err), pretty)) << r.err;
  r = RunScenario ("tags", {}, { { "KRV_DEBUG_OPTIONS", "full_tags" } });
  EXPECT_TRUE (Contains (text (r.err), full)) << r.err;
  r = RunScenario ("tags", {}, { { "KRV_DEBUG_OPTIONS", "something,pretty-tags" } });
  EXPECT_TRUE (Contains (text (r.err), pretty)) << r.err;
}

TEST (FreshProcess, TerminalOutputIsColouredWithTheSameText)
{
  const std::string line = " INFO                KRV_INIT krv:";
  // On a terminal the line is broken up by escape sequences, so the columns are compared after
  // stripping them and must then equal those of the plain output.
  std::string out = RunOnTerminal ("plain", {}, { { "KRV_DEBUG", "KRV_INIT:3" } });
  EXPECT_TRUE (Contains (out, "\033[")) << out;
  std::string text = StripEscapes (out);
  EXPECT_TRUE (Contains (text, line)) << text;
  EXPECT_TRUE (Contains (text, ":init_pre: Initializing Korvid Core Library version 0.10.35\n")) << text;
  EXPECT_TRUE (g_regex_match_simple ("^[0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{9} +[0-9]+ +0x[0-9a-f]+ INFO ",
                                     text.c_str (), (GRegexCompileFlags) 0, (GRegexMatchFlags) 0))
      << text;

  // With colours off, the text is searched without stripping, which shows that the terminal alone
  // does not bring in escape sequences.
  out = RunOnTerminal ("plain", {}, { { "KRV_DEBUG", "KRV_INIT:3" }, { "KRV_DEBUG_NO_COLOR", "1" } });
  EXPECT_FALSE (Contains (out, "\033[")) << out;
  EXPECT_TRUE (Contains (out, line)) << out;

  /* the category table too, in its coloured layout (single blanks around the level) */
  NoPlugins no_plugins;
  out = RunOnTerminal ("plain", { "--krv-debug-help" }, no_plugins.env ());
  EXPECT_TRUE (Contains (out, "\033[")) << out;
  // KRV_PROBE fills its 20 columns with eleven blanks. Level 0 has an empty name, so two blanks
  // stand between the 0 and the description.
  gchar *probe = g_strdup_printf ("\n%-20s %1d %s %s\n", "KRV_PROBE", 0, "", "pad probes");
  EXPECT_TRUE (Contains (StripEscapes (out), probe)) << StripEscapes (out);
  g_free (probe);
}

// The option ends the process inside krv_init. Comparing the whole output also shows that the
// scenario did not get to its own "initialized" line.
TEST (FreshProcess, VersionOptionPrintsAndExits)
{
  ChildResult r = RunScenario ("plain", { "--krv-version" });
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "Korvid Core Library version 0.10.35\n");
}

TEST (FreshProcess, DebugHelpPrintsSortedCategories)
{
  NoPlugins no_plugins;
  // The level is given before the help option, so it is already in force when the table is printed
  // and KRV_PROBE appears with 5 and its name.
  ChildResult r = RunScenario ("plain", { "--krv-debug=KRV_PROBE:5", "--krv-debug-help" },
                               no_plugins.env ());
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (g_str_has_prefix (r.out.c_str (),
                                 "\nname                  level    description\n"
                                 "---------------------+--------+--------------------------------\n"))
      << r.out;
  gchar *probe = g_strdup_printf ("\n%-20s  %1d %s  %s\n", "KRV_PROBE", 5, "LOG    ", "pad probes");
  // The plain table has two blanks after the name and after the level name, and here the level
  // name is empty because the threshold is 0.
  gchar *autoplug = g_strdup_printf ("\n%-20s  %1d %s  %s\n", "KRV_AUTOPLUG", 0, "", "no description");
  EXPECT_TRUE (Contains (r.out, probe)) << r.out;
  EXPECT_TRUE (Contains (r.out, autoplug)) << r.out;
  g_free (probe);
  g_free (autoplug);
  /* byte order: upper case before "default" */
  size_t a = r.out.find ("\nKRV_AUTOPLUG "), b = r.out.find ("\nKRV_AUTOPLUG_ATTEMPT "),
         q = r.out.find ("\nKRV_QOS "), d = r.out.find ("\ndefault ");
  // The blank at the end of each search text keeps KRV_AUTOPLUG from matching inside
  // KRV_AUTOPLUG_ATTEMPT. Upper-case K has a lower byte value than d, which puts "default" after
  // the KRV names.
  EXPECT_LT (a, b);
  EXPECT_LT (b, q);
  EXPECT_LT (q, d);
  EXPECT_TRUE (g_str_has_suffix (r.out.c_str (), "\n\n")) << r.out;
  EXPECT_FALSE (Contains (r.out, "initialized:"));
}

// The option stands last without its value, which is a parse error, unlike an unusable value such
// as "abc". krv_init then prints the reason to standard output and exits.
TEST (FreshProcess, ParseFailureEndsTheProcessWithStatusOne)
{
  ChildResult r = RunScenario ("plain", { "--krv-debug-level" });
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 1);
  EXPECT_TRUE (g_str_has_prefix (r.out.c_str (), "Could not initialize Korvid: ")) << r.out;
  EXPECT_TRUE (Contains (r.out, "--krv-debug-level")) << r.out;
}

TEST (FreshProcess, FatalWarningsAbort)
{
  // The run without the option is the control: a warning by itself must let the child continue.
  ChildResult r = RunScenario ("warn", {});
  EXPECT_TRUE (r.exited);
  EXPECT_TRUE (Contains (r.out, "survived"));
  r = RunScenario ("warn", { "--krv-fatal-warnings" });
  EXPECT_FALSE (r.exited && r.status == 0);
  EXPECT_FALSE (Contains (r.out, "survived"));
}

// The first shutdown logs its start and its end, the second its start and then that it is already
// done. Initialisation still counts as done afterwards, so krv_init_check returns TRUE without
// starting the library again.
TEST (FreshProcess, DeinitRunsOnceAndInitStaysReported)
{
  ChildResult r = RunScenario ("deinit", {});
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "log: deinitializing Korvid\n"
                    "log: deinitialized Korvid\n"
                    "log: deinitializing Korvid\n"
                    "log: already deinitialized\n"
                    "initialized: 1\n"
                    "log: already initialized krv\n"
                    "check: 1\n");
}

TEST (FreshProcess, InitRegistersAndHoldsEveryCoreType)
{
  std::vector<std::string> names = {
    /* classes, in the order they are registered */
    "KrvObject", "KrvPad", "KrvElementFactory", "KrvElement", "KrvTypeFindFactory", "KrvBin",
    "KrvBus", "KrvTask", "KrvClock", "KrvIndexFactory", "=KrvURIHandler",
    /* every enumeration and flags type */
    "KrvObjectFlags", "KrvBinFlags", "KrvBufferFlag", "KrvBufferCopyFlags", "KrvBufferListItem",
    "KrvBusFlags", "KrvBusSyncReply", "KrvCapsFlags", "KrvClockReturn", "KrvClockEntryType",
    "KrvClockFlags", "KrvClockType", "KrvDebugGraphDetails", "KrvState",
    "KrvStateChangeReturn", "KrvStateChange", "KrvElementFlags", "KrvCoreError",
    "KrvLibraryError", "KrvResourceError", "KrvStreamError", "KrvEventTypeFlags",
    "KrvEventType", "KrvSeekType", "KrvSeekFlags", "KrvQOSType", "KrvFormat",
    "KrvIndexCertainty", "KrvIndexEntryType", "KrvIndexLookupMethod", "KrvAssocFlags",
    "KrvIndexResolverMethod", "KrvIndexFlags", "KrvDebugLevel", "KrvDebugColorFlags",
    "KrvIteratorResult", "KrvIteratorItem", "KrvMessageType", "KrvMiniObjectFlags",
    "KrvPadLinkReturn", "KrvPadLinkCheck", "KrvFlowReturn", "KrvActivateMode",
    "KrvPadDirection", "KrvPadFlags", "KrvPadPresence", "KrvPadTemplateFlags",
    "KrvPipelineFlags", "KrvPluginError", "KrvPluginFlags", "KrvPluginDependencyFlags",
    "KrvRank", "KrvQueryType", "KrvBufferingMode", "KrvStreamStatusType",
    "KrvStructureChangeType", "KrvTagMergeMode", "KrvTagFlag", "KrvTaskPool", "KrvTaskState",
    "KrvAllocTraceFlags", "KrvTypeFindProbability", "KrvURIType", "KrvParseError",
    "KrvParseFlags", "KrvSearchMode", "KrvProgressType", "KrvCapsIntersectMode",
    /* records and the rest of the set-up */
    "=KrvStructure", "=KrvFraction", "KrvParamFraction", "=KrvCaps", "=KrvEvent", "=KrvBuffer",
    "=KrvBufferList", "=KrvBufferListIterator", "=KrvMessage", "=KrvTagList",
    "=KrvParseContext", "=KrvPlugin", "=GError",
  };
  // The child prints a line for each name that fails a check, so an output of just "done" means
  // that all of them passed.
  ChildResult r = RunScenario ("types", names);
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "done\n");
}

// The child dropped its own clock reference before the shutdown, so "gone" means that the library
// gave up its references too. The last two lines show that both objects can be obtained again
// afterwards.
TEST (FreshProcess, DeinitReleasesTheSystemClockAndTheRegistry)
{
  ChildResult r = RunScenario ("release", {});
  ASSERT_TRUE (r.exited);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "clock: gone\nregistry: gone\nclock again: 1\nregistry again: 1\n");
}

// The binary has two roles. With --child= as its first argument it plays one scenario and returns
// that status; otherwise it runs the tests. The choice comes before any library call, because the
// child must reach krv_init in a fresh state.
int
main (int argc, char **argv)
{
  if (argc >= 2 && g_str_has_prefix (argv[1], "--child=")) {
    std::string scenario = argv[1] + strlen ("--child=");
    // Removes the --child argument by moving the later ones down. With three entries, the third
    // becomes the second, argc drops to 2 and argv[2] becomes the closing NULL, so the scenario
    // sees an ordinary command line.
    for (int i = 1; i < argc - 1; i++)
      argv[i] = argv[i + 1];
    argv[--argc] = NULL;
    return RunChild (scenario, argc, argv);
  }

  // The link gives the full path of the running binary, which holds even if it was started through
  // a relative name. If it cannot be read, argv[0] has to do.
  gchar *exe = g_file_read_link ("/proc/self/exe", NULL);
  self_exe = exe ? exe : argv[0];
  g_free (exe);

  ::testing::InitGoogleTest (&argc, argv);
  krvtest::LogCapture::Install ();
  // Google Test has already taken its own flags out of argc and argv. The tests that run in this
  // process rely on the library being initialised here.
  krv_init (&argc, &argv);
  krvtest::LogCapture::Take ();
  return RUN_ALL_TESTS ();
}
