// krvtest: own-main
/* Plugins, features, factories, the registry and its cache file.
 *
 * The update at initialisation runs once per process, so the scanning cases run
 * this binary again as a child ("--child=NAME") with their own KRV_REGISTRY and
 * KRV_PLUGIN_PATH, and read what it prints. The modules come from tests/modules. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "krv-private.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Path of this binary, set by main before a test runs. The scanning tests start it again as their
// child process.
std::string self_exe;

// Builds the path of a built test module: "good" becomes libkrvtestgood.so in the modules
// directory.
std::string
ModulePath (const char *name)
{
  return std::string (KRV_TEST_MODULES_DIR) + "/libkrvtest" + name + ".so";
}

// Looks for the good module among the files mapped into this process. This tells whether the
// library was really opened, which a plugin entry read from the cache does not.
bool
GoodModuleMapped ()
{
  std::ifstream maps ("/proc/self/maps");
  std::string line;
  while (std::getline (maps, line))
    if (line.find ("libkrvtestgood.so") != std::string::npos)
      return true;
  return false;
}

// Takes its argument by value because it sorts it. The sorted, comma-separated text does not
// depend on the order in which a directory was read.
std::string
Join (std::vector<std::string> v)
{
  std::sort (v.begin (), v.end ());
  std::string out;
  for (const auto &s : v)
    out += (out.empty () ? "" : ",") + s;
  return out;
}

/* ---- child side ---- */

void
PrintRegistry ()
{
  KrvRegistry *registry = krv_registry_get_default ();
  std::vector<std::string> plugins, features;
  GList *list = krv_registry_get_plugin_list (registry);
  for (GList *l = list; l; l = l->next) {
    KrvPlugin *plugin = KRV_PLUGIN (l->data);
    // Static plugins have no file and are left out, so the list shows what came from scanning or
    // from the cache.
    if (!krv_plugin_get_filename (plugin))
      continue;
    plugins.push_back (krv_plugin_get_name (plugin));
    g_print ("file:%s: %s\n", krv_plugin_get_name (plugin), krv_plugin_get_filename (plugin));
    g_print ("date:%s: %s\n", krv_plugin_get_name (plugin),
             KRV_STR_NULL (plugin->desc.release_datetime));
  }
  krv_plugin_list_free (list);
  list = krv_registry_feature_filter (registry, NULL, FALSE, NULL);
  for (GList *l = list; l; l = l->next) {
    KrvPluginFeature *f = KRV_PLUGIN_FEATURE (l->data);
    // The features of the built-in plugin are present in every run and would only hide the ones
    // from the modules.
    if (strcmp (f->plugin_name, "staticelements") != 0)
      features.push_back (krv_plugin_feature_get_name (f));
  }
  krv_plugin_feature_list_free (list);
  g_print ("plugins: %s\n", Join (plugins).c_str ());
  g_print ("features: %s\n", Join (features).c_str ());
  // Read after the lists, so it also shows whether listing plugins and features opened the module.
  g_print ("mapped: %d\n", GoodModuleMapped ());
  // The good module counts its initialisations in this variable. An unset one means that its init
  // function did not run in this process.
  g_print ("inits: %s\n", g_getenv ("KRV_TEST_GOOD_INITS") ? g_getenv ("KRV_TEST_GOOD_INITS")
                                                           : "0");
}

// Init function of the static test plugin. Its one feature lets the parent check that the function
// ran and that the feature belongs to the right plugin.
gboolean
StaticInit (KrvPlugin *plugin)
{
  return krv_type_find_register (plugin, "krvteststatic/typefind", 3, NULL, NULL, NULL, NULL,
                                 NULL);
}

// Runs one scenario in the child process and prints its results as "key: value" lines for
// RunScenario to read. The return value becomes the exit status: 0 for a known scenario, 2 for an
// unknown one.
int
RunChild (const std::string &scenario, int argc, char **argv)
{
  if (scenario == "static") {
    /* queued before initialisation, registered by it */
    KrvPluginDesc desc = { KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "krvteststatic", "Static",
                           StaticInit, "1.0", "LGPL", "krvtests", "Korvid tests", "here",
                           NULL, { NULL, NULL, NULL } };
    _krv_plugin_register_static (&desc);
    // The plugin is still expected under its first name, so the description has to be copied when
    // it is queued. It also goes out of scope before krv_init runs.
    desc.name = "changed after queuing";
  }
  // Scans or reads the cache, as the environment set by the parent tells it. It gets the arguments
  // too, so that the --krv options of a scenario are handled.
  krv_init (&argc, &argv);
  if (scenario == "static") {
    KrvPlugin *p = krv_registry_find_plugin (krv_registry_get_default (), "krvteststatic");
    g_print ("static: %d\n", p != NULL && krv_plugin_is_loaded (p));
    if (p)
      krv_object_unref (p);
    KrvPluginFeature *f = krv_registry_lookup_feature (krv_registry_get_default (),
                                                       "krvteststatic/typefind");
    g_print ("static feature: %s\n", f ? f->plugin_name : "(none)");
    if (f)
      krv_object_unref (f);
    return 0;
  }
  if (scenario == "init") {
    PrintRegistry ();
    return 0;
  }
  if (scenario == "make") {
    // Two elements from one factory: the first may have to load the module, the second finds it
    // loaded. PrintRegistry at the end then shows how many times it was initialised.
    KrvElement *e = krv_element_factory_make ("krvtestgoodsrc", "made");
    KrvElement *again = krv_element_factory_make ("krvtestgoodsrc", NULL);
    g_print ("made: %d\n", e != NULL && again != NULL);
    if (e) {
      KrvElementFactory *factory = krv_element_factory_find ("krvtestgoodsrc");
      g_print ("factory: %d\n", krv_element_get_factory (e) == factory);
      g_print ("pads: %u\n", krv_element_factory_get_num_pad_templates (factory));
      krv_object_unref (factory);
      krv_object_unref (e);
      krv_object_unref (again);
    }
    KrvObject *index = (KrvObject *) krv_index_factory_make ("krvtestgoodindex");
    g_print ("index: %s\n", index ? G_OBJECT_TYPE_NAME (index) : "(none)");
    if (index)
      krv_object_unref (index);
    PrintRegistry ();
    return 0;
  }
  if (scenario == "make-threads") {
    /* eight first uses of a cached factory at once: one load, one init */
    std::vector<GThread *> threads;
    // Static so that the lambda can use it without a capture; a lambda that captures would not
    // convert to the plain function pointer g_thread_new takes.
    static gint made = 0;
    for (int i = 0; i < 8; i++)
      threads.push_back (g_thread_new (NULL, [] (gpointer) -> gpointer {
        KrvElement *e = krv_element_factory_make ("krvtestgoodsrc", NULL);
        if (e) {
          // The threads share this counter, so it is raised atomically.
          g_atomic_int_inc (&made);
          krv_object_unref (e);
        }
        return NULL;
      }, NULL));
    // Joining first makes the count final and keeps PrintRegistry from running beside a load.
    for (GThread *t : threads)
      g_thread_join (t);
    g_print ("made: %d\n", g_atomic_int_get (&made));
    PrintRegistry ();
    return 0;
  }
  g_printerr ("unknown scenario %s\n", scenario.c_str ());
  return 2;
}

/* ---- parent side ---- */

struct Child {
  // The printed lines by key. Reading a key that was not printed gives an empty string, and the
  // map gains that key.
  std::map<std::string, std::string> out;
  std::string err;
  // Exit status, or -1 when the child could not be started or did not exit normally.
  int status = -1;
};

// Starts this binary with --child=scenario and waits for it. The given variables are laid over the
// parent's environment, where the value "<unset>" removes one, and the output is split into a map.
// A failed start is recorded as a test failure and leaves the status at -1.
Child
RunScenario (const std::string &scenario, const std::map<std::string, std::string> &env,
             const std::vector<std::string> &args = {})
{
  gchar **envp = g_get_environ ();
  for (const auto &kv : env)
    envp = kv.second == "<unset>" ? g_environ_unsetenv (envp, kv.first.c_str ())
                                  : g_environ_setenv (envp, kv.first.c_str (),
                                                      kv.second.c_str (), TRUE);
  // Tests that load the good module in this process leave the variable set. Inherited, it would
  // make the child's count start too high.
  envp = g_environ_unsetenv (envp, "KRV_TEST_GOOD_INITS");
  std::vector<std::string> argstr = { self_exe, "--child=" + scenario };
  argstr.insert (argstr.end (), args.begin (), args.end ());
  // The pointers lead into the strings of argstr, which therefore must not change or go away
  // before the spawn. The array ends with NULL, as an argv must.
  std::vector<gchar *> argv;
  for (auto &a : argstr)
    argv.push_back (const_cast<gchar *> (a.c_str ()));
  argv.push_back (NULL);

  Child child;
  gchar *out = NULL, *err = NULL;
  gint wait_status = 0;
  GError *error = NULL;
  EXPECT_TRUE (g_spawn_sync (NULL, argv.data (), envp, G_SPAWN_DEFAULT, NULL, NULL, &out, &err,
                             &wait_status, &error));
  g_strfreev (envp);
  if (error) {
    ADD_FAILURE () << error->message;
    g_error_free (error);
    return child;
  }
  std::istringstream lines (out);
  std::string line;
  while (std::getline (lines, line)) {
    // Splits at the last colon and space, since keys may hold colons: "file:krvtestgood: /a/x.so"
    // gives the key "file:krvtestgood" and the value "/a/x.so". "plugins: " gives an empty value.
    auto colon = line.rfind (": ");
    if (colon != std::string::npos)
      child.out[line.substr (0, colon)] = line.substr (colon + 2);
  }
  child.err = err;
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal is reported
  // as -1.
  child.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -1;
  g_free (out);
  g_free (err);
  return child;
}

// Reads the whole file and writes it out again with its length, so binary content is kept. It
// returns void because ASSERT_TRUE leaves the function with a plain return.
void
CopyFile (const std::string &from, const std::string &to)
{
  gchar *data = NULL;
  gsize len = 0;
  ASSERT_TRUE (g_file_get_contents (from.c_str (), &data, &len, NULL)) << from;
  ASSERT_TRUE (g_file_set_contents (to.c_str (), data, len, NULL)) << to;
  g_free (data);
}

// Sets access and modification time to the same whole second. The tests use it to make a file look
// changed without touching its content.
void
SetMtime (const std::string &path, time_t when)
{
  struct utimbuf times = { when, when };
  ASSERT_EQ (utime (path.c_str (), &times), 0);
}

using krvtest::ReadFile;
using krvtest::WriteFile;

/* A scratch directory with a plugin directory holding copies of the test modules
 * (so they can be touched and deleted) and a cache location of its own. */
class Scan : public krvtest::Test {
 protected:
  // Installs one module that loads fully, one that loads with a bad date and four that are
  // refused. The cache directory is not made here; the first write creates it.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    gchar *tmp = g_dir_make_tmp ("krvregistry-XXXXXX", NULL);
    ASSERT_NE (tmp, nullptr);
    dir_ = tmp;
    g_free (tmp);
    plugins_ = dir_ + "/plugins";
    cache_ = dir_ + "/cache/registry.bin";
    g_mkdir (plugins_.c_str (), 0755);
    for (const char *m : { "good", "badversion", "nolicense", "nodesc", "initfails", "baddate" })
      Install (m, plugins_);
  }
  void TearDown () override
  {
    // The directory holds nested plugin trees and the cache, so it is removed with rm -rf and not
    // file by file.
    gchar *argv[] = { (gchar *) "rm", (gchar *) "-rf", (gchar *) dir_.c_str (), NULL };
    g_spawn_sync (NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
    krvtest::Test::TearDown ();
  }
  void Install (const char *module, const std::string &into)
  {
    std::string to = into + "/libkrvtest" + module + ".so";
    CopyFile (ModulePath (module), to);
    /* a fixed time in the past: the cache compares whole seconds */
    SetMtime (to, 1000000000);
  }
  // The environment of a scan: the test's own cache and plugin path, and variables from outside
  // that would change the result removed. An empty argument means the standard plugin directory.
  // The system path names a directory the tests never make, so installed plugins stay out.
  std::map<std::string, std::string> Env (const std::string &plugin_path = "")
  {
    return { { "KRV_REGISTRY", cache_ },
             { "KRV_PLUGIN_PATH", plugin_path.empty () ? plugins_ : plugin_path },
             { "KRV_PLUGIN_SYSTEM_PATH", dir_ + "/none" },
             { "KRV_REGISTRY_UPDATE", "<unset>" },
             { "KRV_PLUGIN_LOADING_WHITELIST", "<unset>" },
             { "KRV_TEST_GOOD_DEP", "<unset>" },
             /* in process: these scenarios count inits and expect failed files
              * to leave no trace; through the scanner a file that does not
              * load is recorded blacklisted (test_scanner covers that) */
             { "KRV_REGISTRY_FORK", "no" } };
  }
  // Runs a scenario and checks that it ended with status 0, showing the child's error output if
  // not.
  Child Run (const std::map<std::string, std::string> &env, const char *scenario = "init",
             const std::vector<std::string> &args = {})
  {
    Child c = RunScenario (scenario, env, args);
    EXPECT_EQ (c.status, 0) << c.err;
    return c;
  }

  std::string dir_, plugins_, cache_;
};

// The names are in the order Join sorts them into. The bad-date module loads but adds no feature,
// so the feature list below comes from the good module alone.
const char *kLoaded = "krvtestbaddate,krvtestgood";
const char *kGoodFeatures = "krvtestgood/typefind,krvtestgoodindex,krvtestgoodsrc";

TEST_F (Scan, ColdStartLoadsGoodModulesWarmStartOpensNone)
{
  Child cold = Run (Env ());
  EXPECT_EQ (cold.out["plugins"], kLoaded);
  EXPECT_EQ (cold.out["features"], kGoodFeatures);
  EXPECT_EQ (cold.out["mapped"], "1");
  EXPECT_EQ (cold.out["inits"], "1");
  /* a valid day-32 date is kept, a 25 o'clock one dropped */
  EXPECT_EQ (cold.out["date:krvtestgood"], "2010-02-30T10:30Z");
  EXPECT_EQ (cold.out["date:krvtestbaddate"], "(NULL)");
  std::string written = ReadFile (cache_);
  // The header takes 72 bytes, so a larger file holds at least some plugin data.
  ASSERT_GT (written.size (), 72u);

  // The same environment and untouched files: the plugins and features now have to come from the
  // cache, with no module opened and no init run.
  Child warm = Run (Env ());
  EXPECT_EQ (warm.out["plugins"], kLoaded);
  EXPECT_EQ (warm.out["features"], kGoodFeatures);
  EXPECT_EQ (warm.out["mapped"], "0");
  EXPECT_EQ (warm.out["inits"], "0");
  EXPECT_EQ (ReadFile (cache_), written) << "an unchanged registry is not rewritten";
}

TEST_F (Scan, CachedFactoriesLoadTheirModuleOnFirstUse)
{
  // Fills the cache, so that the next child starts with factories whose module is not loaded yet.
  Run (Env ());
  Child c = Run (Env (), "make");
  EXPECT_EQ (c.out["made"], "1");
  // The element must point to the same factory object that a lookup by name returns after the
  // module was loaded.
  EXPECT_EQ (c.out["factory"], "1");
  EXPECT_EQ (c.out["pads"], "2");
  EXPECT_EQ (c.out["index"], "GoodIndex");
  EXPECT_EQ (c.out["mapped"], "1");
  EXPECT_EQ (c.out["inits"], "1") << "two makes, one init";
  EXPECT_EQ (c.out["features"], kGoodFeatures);
}

TEST_F (Scan, ThreadsRacingForACachedFactoryLoadItOnce)
{
  // The cache must exist first. On a cold start the scan would load the module before the threads
  // run, and there would be no race to test.
  Run (Env ());
  Child c = Run (Env (), "make-threads");
  EXPECT_EQ (c.out["made"], "8");
  EXPECT_EQ (c.out["inits"], "1");
  EXPECT_EQ (c.out["features"], kGoodFeatures);
}

TEST_F (Scan, ChangedFileIsReloadedAndDeletedOneDisappears)
{
  Run (Env ());
  std::string before = ReadFile (cache_);

  // 100 seconds later than the time Install sets. The content is the same, so the modification
  // time alone must cause the reload and the new cache.
  SetMtime (plugins_ + "/libkrvtestgood.so", 1000000100);
  Child touched = Run (Env ());
  EXPECT_EQ (touched.out["mapped"], "1");
  EXPECT_EQ (touched.out["plugins"], kLoaded);
  EXPECT_NE (ReadFile (cache_), before);

  // With the good module gone, its features must go as well; the bad-date one has none, so the
  // list is empty.
  ASSERT_EQ (g_unlink ((plugins_ + "/libkrvtestgood.so").c_str ()), 0);
  Child gone = Run (Env ());
  EXPECT_EQ (gone.out["plugins"], "krvtestbaddate");
  EXPECT_EQ (gone.out["features"], "");
  Child after = Run (Env ());
  EXPECT_EQ (after.out["plugins"], "krvtestbaddate") << "the rewritten cache forgot it";
}

// A module's result may depend on an environment variable. The files stay the same in all three
// runs: the same value keeps the cache in use, another value opens the module again.
TEST_F (Scan, DependencyEnvironmentChangeRescans)
{
  auto env = Env ();
  env["KRV_TEST_GOOD_DEP"] = "one";
  Run (env);
  EXPECT_EQ (Run (env).out["mapped"], "0");
  env["KRV_TEST_GOOD_DEP"] = "two";
  EXPECT_EQ (Run (env).out["mapped"], "1");
}

TEST_F (Scan, FirstOfTwoDirectoriesWins)
{
  std::string a = dir_ + "/a", b = dir_ + "/b";
  g_mkdir (a.c_str (), 0755);
  g_mkdir (b.c_str (), 0755);
  Install ("good", a);
  Install ("good", b);

  // Both directories hold the same module, so the reported file tells which copy was taken.
  // Swapping the path swaps the winner, although the cache still names the copy in the other
  // directory.
  Child ab = Run (Env (a + ":" + b));
  EXPECT_EQ (ab.out["file:krvtestgood"], a + "/libkrvtestgood.so");
  Child ba = Run (Env (b + ":" + a));
  EXPECT_EQ (ba.out["file:krvtestgood"], b + "/libkrvtestgood.so");
  EXPECT_EQ (ba.out["mapped"], "1") << "moved: the cached entry is stale";
}

// A directory tree 11 levels deep, with the good module at level 10 and the bad-date one at level
// 11. A second bad-date copy lies in .git, so its name would appear if the scan went one level too
// deep or entered .git.
TEST_F (Scan, EntersTenLevelsAndSkipsBuildDirectories)
{
  std::string deep = dir_ + "/deep", path = deep;
  for (int level = 1; level <= 11; level++) {
    path += "/d" + std::to_string (level);
    g_mkdir_with_parents (path.c_str (), 0755);
    if (level == 10)
      Install ("good", path);
    if (level == 11)
      Install ("baddate", path);
  }
  std::string git = deep + "/.git";
  g_mkdir (git.c_str (), 0755);
  Install ("baddate", git);
  Child c = Run (Env (deep));
  EXPECT_EQ (c.out["plugins"], "krvtestgood");
}

TEST_F (Scan, BrokenCacheMakesTheUpdateRescan)
{
  Run (Env ());
  const std::string good = ReadFile (cache_);
  ASSERT_GT (good.size (), 200u);

  std::string bad_version = good;
  bad_version.replace (4, 10, "0.10.30.10");
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  // Keeps the 72-byte header intact, so that the reader gets past it and meets the bad records.
  std::string garbage_records = good.substr (0, 72) + std::string (400, '\xff');
  const std::vector<std::pair<const char *, std::string>> cases = {
    { "empty", "" },
    { "short header", good.substr (0, 40) },
    { "truncated record", good.substr (0, good.size () / 2) },
    { "last byte gone", good.substr (0, good.size () - 1) },
    { "other version", bad_version },
    { "other magic", bad_magic },
    { "garbage records", garbage_records },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.first);
    WriteFile (cache_, c.second);
    // The first child meets the broken file, scans the modules and writes a new cache. The second
    // must find that one good enough to open no module.
    Child child = Run (Env ());
    EXPECT_EQ (child.out["plugins"], kLoaded);
    EXPECT_EQ (child.out["features"], kGoodFeatures);
    Child warm = Run (Env ());
    EXPECT_EQ (warm.out["plugins"], kLoaded);
    EXPECT_EQ (warm.out["mapped"], "0") << "the rewritten cache is whole again";
  }
}

TEST_F (Scan, UpdateDisabledKeepsTheCacheAsItIs)
{
  Run (Env ());
  ASSERT_EQ (g_unlink ((plugins_ + "/libkrvtestgood.so").c_str ()), 0);

  // With the update switched off, the deleted module is still listed from the cache. The switch
  // does not help once the cache cannot be read: a scan follows and finds the one module left.
  auto env = Env ();
  env["KRV_REGISTRY_UPDATE"] = "no";
  Child kept = Run (env);
  EXPECT_EQ (kept.out["plugins"], kLoaded) << "not checked against the disk";

  WriteFile (cache_, "nonsense");
  Child scanned = Run (env);
  EXPECT_EQ (scanned.out["plugins"], "krvtestbaddate") << "no readable cache: scanned anyway";
}

TEST_F (Scan, CommandLinePathsPreloadsAndUpdateSwitch)
{
  std::string extra = dir_ + "/extra", empty = dir_ + "/empty";
  g_mkdir (extra.c_str (), 0755);
  g_mkdir (empty.c_str (), 0755);
  Install ("good", extra);

  /* --krv-plugin-path is scanned before KRV_PLUGIN_PATH */
  Child path = Run (Env (empty), "init", { "--krv-plugin-path=" + extra });
  EXPECT_EQ (path.out["plugins"], "krvtestgood");
  EXPECT_EQ (path.out["file:krvtestgood"], extra + "/libkrvtestgood.so");

  /* with the cache current, the switch keeps it as it is, and a preloaded
   * module comes in on top */
  ASSERT_EQ (g_unlink ((extra + "/libkrvtestgood.so").c_str ()), 0);
  // The good module's file is deleted by now, so its entry can only come from the cache, which
  // agrees with "mapped" being 0. The bad-date module comes from the preload option, as its
  // directory is not on the path.
  Child kept = Run (Env (empty), "init",
                    { "--krv-disable-registry-update",
                      "--krv-plugin-load=" + plugins_ + "/libkrvtestbaddate.so" });
  EXPECT_EQ (kept.out["plugins"], kLoaded);
  EXPECT_EQ (kept.out["mapped"], "0");

  // Without the switch both entries go: one file is deleted and the other lies outside the scanned
  // path.
  Child updated = Run (Env (empty));
  EXPECT_EQ (updated.out["plugins"], "");
}

TEST_F (Scan, StaticPluginQueuedBeforeInitIsRegistered)
{
  // The child queues the plugin before krv_init and looks it up afterwards, together with the
  // feature its init function registers.
  Child c = Run (Env (), "static");
  EXPECT_EQ (c.out["static"], "1");
  EXPECT_EQ (c.out["static feature"], "krvteststatic");
}

TEST_F (Scan, WhitelistDecidesWhatLoads)
{
  // Entries are separated by commas or semicolons, with spaces around them ignored. An entry names
  // a plugin or its source and may add a path prefix after @, where a lone * stands for any path.
  const std::vector<std::pair<std::string, const char *>> cases = {
    { "krvtestgood", "krvtestgood" },
    { "krvtests", kLoaded },                         /* the source of both */
    { "other,krvtestbaddate", "krvtestbaddate" },    /* a list of names */
    { "krvtestgood@" + plugins_, "krvtestgood" },    /* path prefix that holds */
    { "krvtestgood@/opt/lib", "" },                  /* and one that does not */
    { "krvtestgood@*", "krvtestgood" },
    { " krvtestgood ;krvtestbaddate", kLoaded },
    { "*", "" },                                     /* not a name */
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.first);
    // Each case starts without a cache, so the whitelist is applied to a real scan and not to
    // entries of the case before.
    g_unlink (cache_.c_str ());
    auto env = Env ();
    env["KRV_PLUGIN_LOADING_WHITELIST"] = c.first;
    EXPECT_EQ (Run (env).out["plugins"], c.second);
  }

  /* a cache written under another whitelist is ignored, and the update follows the
   * new one */
  g_unlink (cache_.c_str ());
  // Writes a cache holding both plugins. The run below must return one of them, although nothing
  // on the disk has changed.
  Run (Env ());
  auto env = Env ();
  env["KRV_PLUGIN_LOADING_WHITELIST"] = "krvtestbaddate";
  EXPECT_EQ (Run (env).out["plugins"], "krvtestbaddate");
}

TEST_F (Scan, ParallelColdStartsAgreeOnOneCache)
{
  /* each start writes the cache; none may read a torn file */
  std::vector<GPid> pids;
  // Eight children start without a cache and run at the same time. RunScenario would wait for each
  // in turn, so they are spawned here directly.
  for (int i = 0; i < 8; i++) {
    gchar **envp = g_get_environ ();
    for (const auto &kv : Env ())
      envp = kv.second == "<unset>" ? g_environ_unsetenv (envp, kv.first.c_str ())
                                    : g_environ_setenv (envp, kv.first.c_str (),
                                                        kv.second.c_str (), TRUE);
    gchar *argv[] = { (gchar *) self_exe.c_str (), (gchar *) "--child=init", NULL };
    GPid pid;
    // DO_NOT_REAP_CHILD leaves the exit status for the waitpid below; otherwise GLib would collect
    // it and waitpid would fail.
    ASSERT_TRUE (g_spawn_async (NULL, argv, envp,
                                (GSpawnFlags) (G_SPAWN_DO_NOT_REAP_CHILD |
                                               G_SPAWN_STDOUT_TO_DEV_NULL),
                                NULL, NULL, &pid, NULL));
    g_strfreev (envp);
    pids.push_back (pid);
  }
  for (GPid pid : pids) {
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    g_spawn_close_pid (pid);
  }
  // Whichever child wrote last, the cache must be complete: both plugins are listed and no module
  // is opened.
  Child c = Run (Env ());
  EXPECT_EQ (c.out["plugins"], kLoaded);
  EXPECT_EQ (c.out["mapped"], "0");
  GDir *d = g_dir_open ((dir_ + "/cache").c_str (), 0, NULL);
  ASSERT_NE (d, nullptr);
  int entries = 0;
  // g_dir_read_name leaves out the "." and ".." entries, so the count of 1 is registry.bin itself.
  while (g_dir_read_name (d))
    entries++;
  g_dir_close (d);
  EXPECT_EQ (entries, 1) << "no temporary file left behind";
}

/* ---- in process: loading modules ---- */

using Load = krvtest::Test;

// Loading the same path again returns the same object with a new reference: one is dropped through
// hold_a, the other by the unref at the end. The init counter stays at 1.
TEST_F (Load, SameFileTwiceIsOnePluginInitialisedOnce)
{
  GError *err = NULL;
  KrvPlugin *a = krv_plugin_load_file (ModulePath ("good").c_str (), &err);
  krvtest::Ref<KrvPlugin> hold_a (a);
  ASSERT_NE (a, nullptr) << (err ? err->message : "");
  KrvPlugin *b = krv_plugin_load_file (ModulePath ("good").c_str (), &err);
  EXPECT_EQ (a, b);
  EXPECT_STREQ (g_getenv ("KRV_TEST_GOOD_INITS"), "1");
  EXPECT_TRUE (krv_plugin_is_loaded (a));
  EXPECT_STREQ (krv_plugin_get_name (a), "krvtestgood");
  EXPECT_STREQ (krv_plugin_get_license (a), "LGPL");
  EXPECT_STREQ (krv_plugin_get_source (a), "krvtests");

  KrvPluginFeature *f = krv_registry_lookup_feature (krv_registry_get_default (),
                                                     "krvtestgoodsrc");
  krvtest::Ref<KrvPluginFeature> hold_f (f);
  ASSERT_NE (f, nullptr);
  /* the plugin says 0.10.29.1: a pre-release of 0.10.30 */
  const struct {
    // The pre-release counts as 0.10.30, so 0.10.30 is met and 0.10.31 is not. 0.9.99 is met
    // because the minor number decides before the micro: 10 is above 9.
    guint major, minor, micro;
    gboolean ok;
  } versions[] = { { 0, 10, 30, TRUE },  { 0, 10, 29, TRUE },  { 0, 10, 31, FALSE },
                   { 0, 9, 99, TRUE },   { 0, 11, 0, FALSE },  { 1, 0, 0, FALSE } };
  for (const auto &v : versions)
    EXPECT_EQ (krv_plugin_feature_check_version (f, v.major, v.minor, v.micro), v.ok)
        << v.major << "." << v.minor << "." << v.micro;
  EXPECT_TRUE (krv_default_registry_check_feature_version ("krvtestgoodsrc", 0, 10, 29));
  // An unknown feature fails even for version 0.0.0, which a known one would meet.
  EXPECT_FALSE (krv_default_registry_check_feature_version ("nosuchfeature", 0, 0, 0));

  KrvElementFactory *factory = KRV_ELEMENT_FACTORY (f);
  EXPECT_STREQ (krv_element_factory_get_klass (factory), "Source/Audio");
  EXPECT_STREQ (krv_element_factory_get_icon_name (factory), "good-icon");
  EXPECT_EQ (krv_element_factory_get_documentation_uri (factory), nullptr);
  EXPECT_EQ (krv_element_factory_get_uri_type (factory), KRV_URI_SRC);
  gchar **protocols = krv_element_factory_get_uri_protocols (factory);
  ASSERT_NE (protocols, nullptr);
  EXPECT_STREQ (protocols[0], "goodproto");
  EXPECT_TRUE (krv_element_factory_has_interface (factory, "KrvURIHandler"));
  EXPECT_FALSE (krv_element_factory_has_interface (factory, "KrvChildProxy"));
  krv_object_unref (b);
}

TEST_F (Load, RefusedModulesReportWhy)
{
  // This file exists and can be read, but is no shared object. It gets past the file check and
  // fails when it is opened.
  std::string text = std::string (g_get_tmp_dir ()) + "/krvtest-notamodule.so";
  WriteFile (text, "not an object file");
  const struct {
    std::string file;
    const char *message;
    const char *warning;
  } cases[] = {
    { ModulePath ("badversion"), "failed to initialize", NULL },
    { ModulePath ("nolicense"), "failed to initialize", NULL },
    { ModulePath ("initfails"), "failed to initialize", NULL },
    { ModulePath ("nodesc"), "is not a Korvid plugin", NULL },
    { "/nonexistent/libkrvtestnothing.so", "Problem accessing file", NULL },
    { text, "Opening module failed", "Failed to load plugin" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.file);
    GError *err = NULL;
    EXPECT_EQ (krv_plugin_load_file (c.file.c_str (), &err), nullptr);
    // The lines below read the error, so the test has to stop here if there is none.
    ASSERT_NE (err, nullptr);
    EXPECT_TRUE (g_error_matches (err, KRV_PLUGIN_ERROR, KRV_PLUGIN_ERROR_MODULE));
    EXPECT_NE (strstr (err->message, c.message), nullptr) << err->message;
    g_error_free (err);
    // The case that fails on opening also logs a warning. It is expected here, so that it does not
    // count as an unexpected message.
    if (c.warning)
      ExpectWarning (c.warning);
    KrvPlugin *p = krv_registry_lookup (krv_registry_get_default (), c.file.c_str ());
    EXPECT_EQ (p, nullptr) << "a refused module is not registered";
    if (p)
      krv_object_unref (p);
  }
  g_unlink (text.c_str ());
}

/* ---- in process: features and factories ---- */

using Factory = krvtest::Test;

// Bins and pipelines come from ordinary factories owned by a plugin named staticelements. It
// counts as loaded and has no file name, which is why PrintRegistry passes over it.
TEST_F (Factory, BinAndPipelineComeFromTheCorePlugin)
{
  KrvElement *bin = krv_bin_new ("b");
  krvtest::Ref<KrvElement> hold_bin (bin);
  KrvElement *pipeline = krv_pipeline_new (NULL);
  ASSERT_NE (bin, nullptr);
  ASSERT_NE (pipeline, nullptr);
  EXPECT_STREQ (KRV_OBJECT_NAME (bin), "b");
  KrvElementFactory *bf = krv_element_get_factory (bin);
  ASSERT_NE (bf, nullptr);
  EXPECT_STREQ (krv_plugin_feature_get_name (KRV_PLUGIN_FEATURE (bf)), "bin");
  EXPECT_EQ (krv_plugin_feature_get_rank (KRV_PLUGIN_FEATURE (bf)), (guint) KRV_RANK_PRIMARY);
  EXPECT_STREQ (KRV_PLUGIN_FEATURE (bf)->plugin_name, "staticelements");
  EXPECT_EQ (krv_element_factory_get_element_type (bf), KRV_TYPE_BIN);
  EXPECT_EQ (G_OBJECT_TYPE (pipeline), KRV_TYPE_PIPELINE);
  KrvPlugin *core = krv_registry_find_plugin (krv_registry_get_default (), "staticelements");
  krvtest::Ref<KrvPlugin> hold_core (core);
  ASSERT_NE (core, nullptr);
  EXPECT_TRUE (krv_plugin_is_loaded (core));
  EXPECT_EQ (krv_plugin_get_filename (core), nullptr);
  krv_object_unref (pipeline);
}

TEST_F (Factory, UnknownNamesGiveNothingQuietly)
{
  EXPECT_EQ (krv_element_factory_make ("nosuchelement", NULL), nullptr);
  EXPECT_EQ (krv_element_factory_find ("nosuchelement"), nullptr);
  EXPECT_EQ (krv_index_factory_make ("nosuchindex"), nullptr);
  /* a feature of another kind is not an element factory */
  EXPECT_EQ (krv_registry_find_feature (krv_registry_get_default (), "bin",
                                        KRV_TYPE_INDEX_FACTORY),
             nullptr);
  // Checked before the call with a null name, because that call does log a message.
  ExpectNoWarnings ();
  EXPECT_EQ (krv_element_factory_make (NULL, NULL), nullptr);
  ExpectCheck ("krv_element_factory_make", "factoryname != NULL");
}

/* An element class without details, which cannot be registered. */
typedef struct {
  KrvElement element;
} NoDetails;
// G_DEFINE_TYPE needs the instance and class structures, each with the parent's as its first
// member, and the two init functions. Both functions stay empty, so the class has no details to
// register.
typedef struct {
  KrvElementClass parent_class;
} NoDetailsClass;
G_DEFINE_TYPE (NoDetails, no_details, KRV_TYPE_ELEMENT)
static void no_details_class_init (NoDetailsClass *) {}
static void no_details_init (NoDetails *) {}

TEST_F (Factory, ElementWithoutDetailsIsRefused)
{
  // A real element type that is refused for its missing details, with no check message. The second
  // call fails earlier, as KRV_TYPE_OBJECT is not an element type.
  EXPECT_FALSE (krv_element_register (NULL, "nodetails", 0, no_details_get_type ()));
  EXPECT_EQ (krv_element_factory_find ("nodetails"), nullptr);
  EXPECT_FALSE (krv_element_register (NULL, "notanelement", 0, KRV_TYPE_OBJECT));
  ExpectCheck ("krv_element_register", "g_type_is_a (type, KRV_TYPE_ELEMENT)");
}

// Makes a factory by hand, without a plugin or module behind it and in no registry. The caller
// owns the returned reference and has to drop it. A test sets just what the sorting and filtering
// functions look at: name, rank and class text.
KrvElementFactory *
NamedFactory (const char *name, guint rank, const char *klass)
{
  KrvElementFactory *f = KRV_ELEMENT_FACTORY (g_object_new (KRV_TYPE_ELEMENT_FACTORY, NULL));
  krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE (f), name);
  krv_plugin_feature_set_rank (KRV_PLUGIN_FEATURE (f), rank);
  f->details.klass = g_strdup (klass);
  // A string literal lives as long as the program, so the factory can point to it without a copy.
  KRV_PLUGIN_FEATURE (f)->plugin_name = "NULL";
  krv_object_ref_sink (f);
  return f;
}

TEST_F (Factory, RankOrderIsHighestFirstThenGreaterName)
{
  KrvElementFactory *b = NamedFactory ("b", 256, "x"), *a = NamedFactory ("a", 256, "x"),
                    *c = NamedFactory ("c", 64, "x");
  // The list starts as c, a, b. The rank puts c (64) behind the two with 256, and of equal ranks
  // the greater name comes first, so the result is b, a, c.
  GList *list = g_list_sort (g_list_append (g_list_append (g_list_append (NULL, c), a), b),
                             krv_plugin_feature_rank_compare_func);
  std::string order;
  for (GList *l = list; l; l = l->next)
    order += KRV_PLUGIN_FEATURE (l->data)->name;
  EXPECT_EQ (order, "bac");
  g_list_free (list);
  for (auto *f : { a, b, c })
    krv_object_unref (f);
}

// Several type flags mean either of them, and so do several media flags, but the two groups must
// both match: Sink/Video is no audio sink, while Decoder/Image meets video or image. The text is
// compared with its case, and a parser needs the word Codec too.
TEST_F (Factory, ListTypesMatchTheKlassText)
{
  const struct {
    const char *klass;
    KrvElementFactoryListType type;
    bool match;
  } cases[] = {
    { "Sink/Audio", KRV_ELEMENT_FACTORY_TYPE_SINK | KRV_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, true },
    { "Sink/Video", KRV_ELEMENT_FACTORY_TYPE_SINK | KRV_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, false },
    { "Sink/Video", KRV_ELEMENT_FACTORY_TYPE_SINK, true },
    { "Parser/Audio", KRV_ELEMENT_FACTORY_TYPE_PARSER, false },
    { "Codec/Parser/Audio", KRV_ELEMENT_FACTORY_TYPE_PARSER, true },
    { "Codec/Demuxer", KRV_ELEMENT_FACTORY_TYPE_DEMUXER, true },
    { "Source/Video", KRV_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, false },
    { "Codec/Decoder/Image",
      KRV_ELEMENT_FACTORY_TYPE_DECODER | KRV_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO |
          KRV_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE, true },
    { "sink/audio", KRV_ELEMENT_FACTORY_TYPE_SINK, false },
  };
  for (const auto &c : cases) {
    KrvElementFactory *f = NamedFactory ("t", 0, c.klass);
    // The cast turns a gboolean into a bool before the two are compared.
    EXPECT_EQ ((bool) krv_element_factory_list_is_type (f, c.type), c.match) << c.klass;
    krv_object_unref (f);
  }
}

TEST_F (Factory, ListGetElementsFiltersByTypeAndRank)
{
  KrvRegistry *registry = krv_registry_get_default ();
  KrvElementFactory *made[] = { NamedFactory ("lt-sink", 10, "Sink/Audio"),
                                NamedFactory ("lt-src", 200, "Source/Video"),
                                NamedFactory ("lt-filter", 300, "Filter/Effect"),
                                NamedFactory ("lt-src-low", 1, "Source/Audio") };
  for (auto *f : made)
    krv_registry_add_feature (registry, KRV_PLUGIN_FEATURE (f));

  // The lowest rank let through is 5, so lt-src-low with 1 drops out. lt-filter has the highest
  // rank but the wrong type. The other two come back by rank, 200 before 10.
  GList *list = krv_element_factory_list_get_elements (
      KRV_ELEMENT_FACTORY_TYPE_SINK | KRV_ELEMENT_FACTORY_TYPE_SRC, (KrvRank) 5);
  std::string names;
  for (GList *l = list; l; l = l->next) {
    const char *name = KRV_PLUGIN_FEATURE (l->data)->name;
    // The default registry holds other factories too, so the names of this test carry a prefix and
    // the rest is passed over.
    if (g_str_has_prefix (name, "lt-"))
      names += std::string (names.empty () ? "" : ",") + name;
  }
  EXPECT_EQ (names, "lt-src,lt-sink");
  krv_plugin_feature_list_free (list);

  KrvCaps *caps = krv_caps_from_string ("video/x-raw-rgb");
  GList *all = krv_registry_get_feature_list (registry, KRV_TYPE_ELEMENT_FACTORY);
  // The factories made here have no pad templates, so none of them can match the caps.
  GList *none = krv_element_factory_list_filter (all, caps, KRV_PAD_SRC, FALSE);
  for (GList *l = none; l; l = l->next)
    EXPECT_FALSE (g_str_has_prefix (KRV_PLUGIN_FEATURE (l->data)->name, "lt-"));
  krv_plugin_feature_list_free (none);
  krv_plugin_feature_list_free (all);
  krv_caps_unref (caps);

  // The default registry is shared by the whole process. The factories are taken out again so that
  // later tests don't find them.
  for (auto *f : made) {
    krv_registry_remove_feature (registry, KRV_PLUGIN_FEATURE (f));
    krv_object_unref (f);
  }
}

// Stores the plugin it was given where data points, so data must be the address of a KrvPlugin
// pointer. The names are registered in neither rank nor name order, so the sorted list in the test
// cannot come out right by chance.
gboolean
FullInit (KrvPlugin *plugin, gpointer data)
{
  *(KrvPlugin **) data = plugin;
  return krv_type_find_register (plugin, "krvtestfull/b", 10, NULL, NULL, NULL, NULL, NULL) &&
         krv_type_find_register (plugin, "krvtestfull/a", 10, NULL, NULL, NULL, NULL, NULL) &&
         krv_type_find_register (plugin, "krvtestfull/top", 90, NULL, NULL, NULL, NULL, NULL);
}

// Refuses to start, to show that a plugin whose init function fails does not stay in the registry.
gboolean
FailingInit (KrvPlugin *, gpointer)
{
  return FALSE;
}

TEST_F (Factory, StaticPluginsAfterInitAndTheTypeFindList)
{
  KrvPlugin *seen = NULL;
  ASSERT_TRUE (krv_plugin_register_static_full (0, 10, "krvtestfull", "Full", FullInit, "1.0",
                                                "LGPL", "krvtests", "pkg", "here", &seen));
  ASSERT_NE (seen, nullptr);
  EXPECT_STREQ (krv_plugin_get_name (seen), "krvtestfull");
  // Asks for version 0.11 while the library is at 0.10, so the registration is refused.
  EXPECT_FALSE (krv_plugin_register_static_full (0, 11, "krvtestnewer", "Newer", FullInit,
                                                 "1.0", "LGPL", "krvtests", "pkg", "here",
                                                 &seen));
  EXPECT_FALSE (krv_plugin_register_static_full (0, 10, "krvtestfails", "Fails", FailingInit,
                                                 "1.0", "LGPL", "krvtests", "pkg", "here", NULL));
  EXPECT_EQ (krv_registry_find_plugin (krv_registry_get_default (), "krvtestfails"), nullptr);
  EXPECT_FALSE (krv_plugin_register_static (0, 10, "x", "x", NULL, "1", "L", "s", "p", "o"));
  ExpectCheck ("krv_plugin_register_static", "init_func != NULL");

  /* highest rank first, equal ranks by ascending name */
  std::vector<std::string> order;
  // Of equal ranks, the lower name comes first here, the reverse of the order
  // krv_plugin_feature_rank_compare_func gives to element factories.
  GList *list = krv_type_find_factory_get_list ();
  for (GList *l = list; l; l = l->next)
    if (g_str_has_prefix (KRV_PLUGIN_FEATURE (l->data)->name, "krvtestfull/"))
      order.push_back (KRV_PLUGIN_FEATURE (l->data)->name);
  krv_plugin_feature_list_free (list);
  EXPECT_EQ (order, std::vector<std::string> ({ "krvtestfull/top", "krvtestfull/a",
                                                "krvtestfull/b" }));
}

/* ---- in process: the registry object ---- */

using Registry = krvtest::Test;

TEST_F (Registry, LaterFeatureOfTheSameNameReplacesAndBumpsTheCookie)
{
  // A registry of its own, so that the signal count, the cookie and the list lengths are not
  // affected by the features of the default one.
  KrvRegistry *registry = KRV_REGISTRY (g_object_new (KRV_TYPE_REGISTRY, NULL));
  krvtest::Ref<KrvRegistry> hold_registry (registry);
  krv_object_ref_sink (registry);
  int added = 0;
  // The swapped connection passes the data pointer first, so the handler gets the counter as its
  // one parameter. The plus sign turns the lambda into the plain function pointer G_CALLBACK can
  // cast.
  g_signal_connect_swapped (registry, "feature-added", G_CALLBACK (+[] (int *n) { (*n)++; }),
                            &added);

  KrvElementFactory *first = NamedFactory ("dup", 1, "x");
  krvtest::Ref<KrvElementFactory> hold_first (first);
  KrvElementFactory *second = NamedFactory ("dup", 2, "x");
  guint32 c0 = krv_registry_get_feature_list_cookie (registry);
  krv_registry_add_feature (registry, KRV_PLUGIN_FEATURE (first));
  guint32 c1 = krv_registry_get_feature_list_cookie (registry);
  // Asks for the list once before the second factory is added, so that a cached list exists and
  // has to be renewed.
  GList *cached = krv_registry_get_feature_list (registry, KRV_TYPE_ELEMENT_FACTORY);
  EXPECT_EQ (g_list_length (cached), 1u);
  krv_plugin_feature_list_free (cached);

  krv_registry_add_feature (registry, KRV_PLUGIN_FEATURE (second));
  guint32 c2 = krv_registry_get_feature_list_cookie (registry);
  EXPECT_NE (c0, c1);
  EXPECT_NE (c1, c2);
  // The signal is sent for the replacing feature as well, so two additions give 2 although one
  // feature remains.
  EXPECT_EQ (added, 2);

  KrvPluginFeature *found = krv_registry_lookup_feature (registry, "dup");
  EXPECT_EQ (found, KRV_PLUGIN_FEATURE (second));
  krv_object_unref (found);
  GList *list = krv_registry_get_feature_list (registry, KRV_TYPE_ELEMENT_FACTORY);
  ASSERT_EQ (g_list_length (list), 1u);
  EXPECT_EQ (list->data, second) << "the cached list follows the cookie";
  krv_plugin_feature_list_free (list);

  krv_registry_remove_feature (registry, KRV_PLUGIN_FEATURE (second));
  EXPECT_EQ (krv_registry_lookup_feature (registry, "dup"), nullptr);
  // Drops the test's own reference; taking the factory out of the registry released only the one
  // the registry held.
  krv_object_unref (second);
}

TEST_F (Registry, PathsAreKeptOnceInOrder)
{
  KrvRegistry *registry = KRV_REGISTRY (g_object_new (KRV_TYPE_REGISTRY, NULL));
  krvtest::Ref<KrvRegistry> hold_registry (registry);
  krv_object_ref_sink (registry);
  // The empty path is passed over without a message, while the repeated /a gives a warning. Two
  // paths are left, in the order they were added.
  krv_registry_add_path (registry, "/a");
  krv_registry_add_path (registry, "");
  krv_registry_add_path (registry, "/b");
  krv_registry_add_path (registry, "/a");
  ExpectWarning ("path /a already added to registry");
  GList *paths = krv_registry_get_path_list (registry);
  ASSERT_EQ (g_list_length (paths), 2u);
  EXPECT_STREQ ((const char *) paths->data, "/a");
  EXPECT_STREQ ((const char *) paths->next->data, "/b");
  // Frees the list cells and not the strings in them, which are not this caller's to free.
  g_list_free (paths);
}

TEST_F (Registry, ForkSwitch)
{
  EXPECT_TRUE (krv_registry_fork_is_enabled ());
  krv_registry_fork_set_enabled (FALSE);
  EXPECT_FALSE (krv_registry_fork_is_enabled ());
  // The switch applies to the whole process, so it is put back to the value the test started with.
  krv_registry_fork_set_enabled (TRUE);
}

/* ---- in process: the cache file ---- */

class Cache : public krvtest::Test {
 protected:
  // Gives each test a directory of its own for the cache file and the fake module.
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    gchar *tmp = g_dir_make_tmp ("krvcache-XXXXXX", NULL);
    dir_ = tmp;
    g_free (tmp);
  }
  void TearDown () override
  {
    gchar *argv[] = { (gchar *) "rm", (gchar *) "-rf", (gchar *) dir_.c_str (), NULL };
    g_spawn_sync (NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
    krvtest::Test::TearDown ();
  }
  // A registry without the default one's plugins, so that the file written from it holds exactly
  // what a test put in. The caller owns the reference.
  static KrvRegistry *NewRegistry ()
  {
    KrvRegistry *r = KRV_REGISTRY (g_object_new (KRV_TYPE_REGISTRY, NULL));
    krv_object_ref_sink (r);
    return r;
  }
  /* A plugin whose "file" exists, with one feature of each kind. */
  KrvPlugin *Populate (KrvRegistry *registry)
  {
    std::string file = dir_ + "/libfake.so";
    // The writer leaves out a cached plugin whose file is missing, so a real file is made and its
    // size and time are stored in the plugin.
    WriteFile (file, "fake module");
    GStatBuf st;
    g_stat (file.c_str (), &st);
    KrvPlugin *plugin = KRV_PLUGIN (g_object_new (KRV_TYPE_PLUGIN, NULL));
    plugin->filename = g_strdup (file.c_str ());
    plugin->basename = g_strdup ("libfake.so");
    plugin->file_size = (guint32) st.st_size;
    plugin->file_mtime = (guint32) st.st_mtime;
    // Interned strings last until the program ends, so the description can point to them and
    // nobody has to free them.
    plugin->desc.name = g_intern_string ("fake");
    plugin->desc.description = g_intern_string ("A fake");
    plugin->desc.version = g_intern_string ("1.2.3");
    plugin->desc.license = g_intern_string ("LGPL");
    plugin->desc.source = g_intern_string ("src");
    plugin->desc.package = g_intern_string ("pkg");
    plugin->desc.origin = g_intern_string ("here");
    plugin->desc.release_datetime = g_intern_string ("2011-06-15");
    krv_plugin_set_cache_data (plugin, krv_structure_from_string ("cache, n=(int)3", NULL));
    const gchar *env[] = { "E1", "E2", NULL };
    const gchar *names[] = { "n1", NULL };
    // The paths are left out on purpose: the test that reads the cache back expects a null list to
    // stay null, not to become an empty one.
    krv_plugin_add_dependency (plugin, env, NULL, names, KRV_PLUGIN_DEPENDENCY_FLAG_RECURSE);
    krv_registry_add_plugin (registry, plugin);

    KrvElementFactory *ef = KRV_ELEMENT_FACTORY (g_object_new (KRV_TYPE_ELEMENT_FACTORY, NULL));
    krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE (ef), "fakeelement");
    KRV_PLUGIN_FEATURE (ef)->rank = 77;
    ef->details.longname = g_strdup ("Fake");
    ef->details.klass = g_strdup ("Sink/Video");
    ef->details.description = g_strdup ("Fakes");
    ef->details.author = g_strdup ("Me");
    ef->meta_data = krv_structure_from_string ("metadata, icon-name=(string)fake", NULL);
    for (const char *name : { "sink", "extra_%d" }) {
      KrvStaticPadTemplate *t = g_new0 (KrvStaticPadTemplate, 1);
      t->name_template = g_intern_string (name);
      t->direction = KRV_PAD_SINK;
      // The first letter tells the two templates apart. "sink" becomes a permanent pad with RGB
      // caps, "extra_%d" a requested pad that takes ANY.
      t->presence = name[0] == 's' ? KRV_PAD_ALWAYS : KRV_PAD_REQUEST;
      t->static_caps.string = g_intern_string (name[0] == 's' ? "video/x-raw-rgb" : "ANY");
      __krv_element_factory_add_static_pad_template (ef, t);
    }
    ef->uri_type = KRV_URI_SINK;
    const gchar *protocols[] = { "p1", "p2", NULL };
    // A deep copy, because the array is local to this function and the factory outlives it.
    ef->uri_protocols = g_strdupv ((gchar **) protocols);
    __krv_element_factory_add_interface (ef, "IfaceA");
    __krv_element_factory_add_interface (ef, "IfaceB");
    AddFeature (registry, plugin, KRV_PLUGIN_FEATURE (ef));

    KrvTypeFindFactory *tf = KRV_TYPE_FIND_FACTORY (g_object_new (KRV_TYPE_TYPE_FIND_FACTORY, NULL));
    krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE (tf), "faketf");
    KRV_PLUGIN_FEATURE (tf)->rank = 5;
    const gchar *exts[] = { "x1", "x2", "x3", NULL };
    tf->extensions = g_strdupv ((gchar **) exts);
    tf->caps = krv_caps_from_string ("application/x-fake");
    AddFeature (registry, plugin, KRV_PLUGIN_FEATURE (tf));

    KrvIndexFactory *xf = krv_index_factory_new ("fakeindex", "Fake index", KRV_TYPE_OBJECT);
    KRV_PLUGIN_FEATURE (xf)->rank = 9;
    AddFeature (registry, plugin, KRV_PLUGIN_FEATURE (xf));
    // The registry keeps the plugin alive; callers use the pointer without dropping a reference.
    return plugin;
  }
  // Sets the plugin's name on the feature before adding it, so the registry receives a feature
  // that already says where it belongs. The pointer is shared, which works because the name is
  // interned.
  static void AddFeature (KrvRegistry *registry, KrvPlugin *plugin, KrvPluginFeature *f)
  {
    f->plugin_name = plugin->desc.name;
    krv_registry_add_feature (registry, f);
  }
  std::string dir_;
};

TEST_F (Cache, EmptyRegistryIsAHeaderOnly)
{
  KrvRegistry *r = NewRegistry ();
  krvtest::Ref<KrvRegistry> hold_r (r);
  // None of these directories exists yet, so the writer has to create the whole chain.
  std::string file = dir_ + "/not/yet/there/registry.bin";
  ASSERT_TRUE (krv_registry_binary_write_cache (r, file.c_str ()));
  // 72 bytes is the header by itself. The other tests take this size as the sign that no plugin
  // was written.
  EXPECT_EQ (ReadFile (file).size (), 72u);
  KrvRegistry *back = NewRegistry ();
  EXPECT_TRUE (krv_registry_binary_read_cache (back, file.c_str ()));
  EXPECT_EQ (back->plugins, nullptr);
  EXPECT_FALSE (krv_registry_binary_read_cache (back, (dir_ + "/missing").c_str ()));
  // The XML functions return FALSE both for reading and for writing, even with a file that exists.
  EXPECT_FALSE (krv_registry_xml_read_cache (back, file.c_str ()));
  EXPECT_FALSE (krv_registry_xml_write_cache (back, file.c_str ()));
  krv_object_unref (back);
}

TEST_F (Cache, WriteAndReadBackRestoresTheRegistry)
{
  KrvRegistry *r = NewRegistry ();
  krvtest::Ref<KrvRegistry> hold_r (r);
  Populate (r);
  std::string file = dir_ + "/registry.bin";
  ASSERT_TRUE (krv_registry_binary_write_cache (r, file.c_str ()));

  KrvRegistry *back = NewRegistry ();
  ASSERT_TRUE (krv_registry_binary_read_cache (back, file.c_str ()));
  KrvPlugin *p = krv_registry_find_plugin (back, "fake");
  krvtest::Ref<KrvPlugin> hold_p (p);
  ASSERT_NE (p, nullptr);
  // Marks a plugin known from the cache alone. Its module has not been opened, so it does not
  // count as loaded.
  EXPECT_TRUE (p->flags & KRV_PLUGIN_FLAG_CACHED);
  EXPECT_FALSE (krv_plugin_is_loaded (p));
  EXPECT_STREQ (p->basename, "libfake.so");
  EXPECT_STREQ (krv_plugin_get_version (p), "1.2.3");
  EXPECT_STREQ (krv_plugin_get_origin (p), "here");
  EXPECT_STREQ (p->desc.release_datetime, "2011-06-15");
  ASSERT_NE (krv_plugin_get_cache_data (p), nullptr);
  EXPECT_STREQ (krv_structure_get_name (krv_plugin_get_cache_data (p)), "cache");
  ASSERT_EQ (g_list_length (p->priv->deps), 1u);
  KrvPluginDep *dep = (KrvPluginDep *) p->priv->deps->data;
  EXPECT_EQ (dep->flags, (guint) KRV_PLUGIN_DEPENDENCY_FLAG_RECURSE);
  EXPECT_STREQ (dep->env_vars[0], "E1");
  EXPECT_STREQ (dep->env_vars[1], "E2");
  EXPECT_EQ (dep->paths, nullptr);
  EXPECT_STREQ (dep->names[0], "n1");

  KrvElementFactory *ef =
      KRV_ELEMENT_FACTORY (krv_registry_find_feature (back, "fakeelement", KRV_TYPE_ELEMENT_FACTORY));
  ASSERT_NE (ef, nullptr);
  EXPECT_FALSE (KRV_PLUGIN_FEATURE (ef)->loaded);
  EXPECT_EQ (KRV_PLUGIN_FEATURE (ef)->rank, 77u);
  EXPECT_EQ (KRV_PLUGIN_FEATURE (ef)->plugin, p);
  EXPECT_STREQ (KRV_PLUGIN_FEATURE (ef)->plugin_name, "fake");
  EXPECT_STREQ (krv_element_factory_get_author (ef), "Me");
  EXPECT_STREQ (krv_element_factory_get_icon_name (ef), "fake");
  // The type exists only once the module has registered it, so a factory from the cache has 0 here
  // until it is loaded.
  EXPECT_EQ (krv_element_factory_get_element_type (ef), (GType) 0);
  ASSERT_EQ (krv_element_factory_get_num_pad_templates (ef), 2u);
  /* templates and protocols come back last first, interfaces in their order */
  const GList *t = krv_element_factory_get_static_pad_templates (ef);
  EXPECT_STREQ (((KrvStaticPadTemplate *) t->data)->name_template, "extra_%d");
  KrvStaticPadTemplate *sink = (KrvStaticPadTemplate *) t->next->data;
  EXPECT_STREQ (sink->name_template, "sink");
  EXPECT_EQ (sink->presence, KRV_PAD_ALWAYS);
  // The caps are kept as text in the template. Here they are parsed into a new object, which the
  // test has to release.
  KrvCaps *caps = krv_static_pad_template_get_caps (sink);
  gchar *text = krv_caps_to_string (caps);
  EXPECT_STREQ (text, "video/x-raw-rgb");
  g_free (text);
  krv_caps_unref (caps);
  EXPECT_EQ (krv_element_factory_get_uri_type (ef), KRV_URI_SINK);
  gchar **protocols = krv_element_factory_get_uri_protocols (ef);
  ASSERT_EQ (g_strv_length (protocols), 2u);
  EXPECT_STREQ (protocols[0], "p2");
  EXPECT_STREQ ((const char *) ef->interfaces->data, "IfaceB");
  EXPECT_STREQ ((const char *) ef->interfaces->next->data, "IfaceA");
  krv_object_unref (ef);

  KrvTypeFindFactory *tf = KRV_TYPE_FIND_FACTORY (
      krv_registry_find_feature (back, "faketf", KRV_TYPE_TYPE_FIND_FACTORY));
  krvtest::Ref<KrvTypeFindFactory> hold_tf (tf);
  ASSERT_NE (tf, nullptr);
  EXPECT_EQ (KRV_PLUGIN_FEATURE (tf)->rank, 5u);
  gchar **exts = krv_type_find_factory_get_extensions (tf);
  ASSERT_EQ (g_strv_length (exts), 3u);
  EXPECT_STREQ (exts[0], "x1");
  EXPECT_STREQ (exts[2], "x3");
  // These caps still belong to the factory, unlike those of the pad template above, so the text
  // alone is freed.
  text = krv_caps_to_string (krv_type_find_factory_get_caps (tf));
  EXPECT_STREQ (text, "application/x-fake");
  g_free (text);
  hold_tf.reset ();

  KrvIndexFactory *xf = KRV_INDEX_FACTORY (
      krv_registry_find_feature (back, "fakeindex", KRV_TYPE_INDEX_FACTORY));
  krvtest::Ref<KrvIndexFactory> hold_xf (xf);
  ASSERT_NE (xf, nullptr);
  EXPECT_STREQ (xf->longdesc, "Fake index");
  EXPECT_EQ (KRV_PLUGIN_FEATURE (xf)->rank, 9u);

  krv_object_unref (back);
}

TEST_F (Cache, CachedPluginWhoseFileWentIsNotWritten)
{
  KrvRegistry *r = NewRegistry ();
  krvtest::Ref<KrvRegistry> hold_r (r);
  KrvPlugin *plugin = Populate (r);
  // Marks the plugin by hand as if it had come from a cache. The file is then removed between two
  // writes, and the second one must leave the plugin out.
  plugin->flags |= KRV_PLUGIN_FLAG_CACHED;
  std::string file = dir_ + "/registry.bin";
  ASSERT_TRUE (krv_registry_binary_write_cache (r, file.c_str ()));
  EXPECT_GT (ReadFile (file).size (), 72u) << "still there: written";
  g_unlink (plugin->filename);
  ASSERT_TRUE (krv_registry_binary_write_cache (r, file.c_str ()));
  EXPECT_EQ (ReadFile (file).size (), 72u);
}

TEST_F (Cache, HeaderRefusesOtherFormats)
{
  KrvRegistry *r = NewRegistry ();
  krvtest::Ref<KrvRegistry> hold_r (r);
  std::string file = dir_ + "/registry.bin";
  ASSERT_TRUE (krv_registry_binary_write_cache (r, file.c_str ()));
  const std::string good = ReadFile (file);
  /* magic, then the version text NUL-padded to 64 bytes */
  std::string expected_header ("\xc0\xde\xf0\x0d" "0.10.30.1", 13);
  // Fills the 13 bytes, 4 of magic and 9 of version text, with NULs up to 4 + 64 = 68. The literal
  // above is split because a hex escape takes in each hex digit that follows, and would swallow
  // the first 0 of the version.
  expected_header.resize (68, '\0');
  EXPECT_EQ (good.substr (0, 68), expected_header);
  std::string v10 = good;
  // 11 bytes, the ten characters and the closing NUL. The true version is a prefix of this text,
  // so a comparison that stopped at its length would let it pass.
  memcpy (&v10[4], "0.10.30.10", 11);
  std::string v0 = good;
  // Byte 12 is 4 + 8, the last character of the version, so the text becomes 0.10.30.0.
  v0[12] = '0';
  std::string magic = good;
  magic[3] = 0x0e;
  // The last two are cut one byte short of the 72-byte header and one byte short of the end of the
  // version field at 68.
  for (const auto &bad : { v10, v0, magic, good.substr (0, 71), good.substr (0, 67) }) {
    WriteFile (file, bad);
    KrvRegistry *back = NewRegistry ();
    EXPECT_FALSE (krv_registry_binary_read_cache (back, file.c_str ()));
    krv_object_unref (back);
  }
  /* only the text and its NUL are compared: what the padding holds after it is not */
  std::string padded = good;
  // Bytes 36 to 43 lie inside the version field, which ends at 68, but well after the NUL at byte
  // 13.
  memcpy (&padded[36], "anything", 8);
  WriteFile (file, padded);
  KrvRegistry *back = NewRegistry ();
  EXPECT_TRUE (krv_registry_binary_read_cache (back, file.c_str ()));
  krv_object_unref (back);
}

TEST_F (Cache, EveryTruncationFailsCleanlyAndKeepsWholeRecords)
{
  KrvRegistry *r = NewRegistry ();
  krvtest::Ref<KrvRegistry> hold_r (r);
  Populate (r);
  std::string file = dir_ + "/registry.bin";
  ASSERT_TRUE (krv_registry_binary_write_cache (r, file.c_str ()));
  const std::string good = ReadFile (file);
  // Tries each length from the bare header up to one byte less than the whole file. With up to 88
  // bytes the read succeeds and finds nothing; from 89 on it fails. Either way the registry must
  // stay empty, since the one plugin is never complete.
  for (gsize len = 72; len < good.size (); len++) {
    WriteFile (file, good.substr (0, len));
    KrvRegistry *back = NewRegistry ();
    gboolean ok = krv_registry_binary_read_cache (back, file.c_str ());
    /* 16 bytes or less after the header are not even tried */
    EXPECT_EQ (ok, len <= 72 + 16) << len;
    EXPECT_EQ (back->plugins, nullptr) << len;
    EXPECT_EQ (back->features, nullptr) << len;
    krv_object_unref (back);
  }
}

TEST_F (Cache, FailedWriteReportsFalseAndLeavesNothingBehind)
{
  KrvRegistry *r = NewRegistry ();
  /* a directory where the file should go: the final rename cannot replace it */
  std::string target = dir_ + "/registry.bin";
  // Makes a directory with the name of the cache file. A rename cannot put a regular file in place
  // of a directory, so the write fails at its last step, when the temporary file already exists.
  g_mkdir ((target + "/").c_str (), 0755);
  EXPECT_FALSE (krv_registry_binary_write_cache (r, target.c_str ()));
  EXPECT_TRUE (g_file_test (target.c_str (), G_FILE_TEST_IS_DIR));
  /* below a regular file, no directory can be made */
  std::string blocked = dir_ + "/plain";
  WriteFile (blocked, "x");
  EXPECT_FALSE (krv_registry_binary_write_cache (r, (blocked + "/registry.bin").c_str ()));
  GDir *d = g_dir_open (dir_.c_str (), 0, NULL);
  int entries = 0;
  while (g_dir_read_name (d))
    entries++;
  g_dir_close (d);
  // The two entries are the registry.bin directory and the file named plain, both made by the
  // test.
  EXPECT_EQ (entries, 2) << "no temporary file left behind";
  krv_object_unref (r);
}

}  // namespace

int
main (int argc, char **argv)
{
  // The link gives the full path of the running binary, which still works for the children if
  // argv[0] is relative. It falls back to argv[0] if the link cannot be read.
  gchar *exe = g_file_read_link ("/proc/self/exe", NULL);
  self_exe = exe ? exe : argv[0];
  g_free (exe);
  // Handled before GoogleTest and krv_init: the child runs no tests, and the static scenario has
  // to queue its plugin before it initialises the library itself.
  if (argc > 1 && g_str_has_prefix (argv[1], "--child="))
    return RunChild (argv[1] + strlen ("--child="), argc, argv);

  ::testing::InitGoogleTest (&argc, argv);
  // Listing the tests needs no library, so it is done before krv_init and its plugin scan.
  if (::testing::GTEST_FLAG (list_tests))
    return RUN_ALL_TESTS ();
  // The capture is in place before krv_init, so messages from the start-up go there. Taking them
  // right after and dropping the result keeps them from being counted against the first test.
  krvtest::LogCapture::Install ();
  krv_init (&argc, &argv);
  krvtest::LogCapture::Take ();
  return RUN_ALL_TESTS ();
}
