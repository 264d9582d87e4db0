// krvtest: own-main
/* Start-ups that scan plugin modules which crash, exit, abort or hang in their
 * init. Each start-up runs in a forked process with its own registry cache and
 * plugin path, and reports back what its registry holds. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "krv-private.h"

namespace {

struct PluginSeen {
  std::string version;
  bool blacklisted = false;
  guint32 mtime = 0;
  std::string filename;
};

struct StartUp {
  bool exited = false;      /* the process came back by itself */
  int status = -1;
  std::map<std::string, PluginSeen> plugins;  /* by plugin name */
  std::vector<std::string> factories;
  int children = -1;        /* processes the start-up left behind */
  int leaked_fds = -1;      /* descriptors a later scan left open */
};

int
count_fds ()
{
  int n = 0;
  DIR *d = opendir ("/proc/self/fd");
  while (struct dirent *e = readdir (d))
    if (e->d_name[0] != '.')
      n++;
  closedir (d);
  return n;
}

int
count_children ()
{
  int n = 0;
  DIR *d = opendir ("/proc");
  while (struct dirent *e = readdir (d)) {
    if (atoi (e->d_name) <= 0)
      continue;
    std::ifstream stat ("/proc/" + std::string (e->d_name) + "/stat");
    std::string line;
    if (!std::getline (stat, line))
      continue;
    size_t close = line.rfind (')');
    char state;
    int ppid = 0;
    if (close != std::string::npos &&
        sscanf (line.c_str () + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid ())
      n++;
  }
  closedir (d);
  return n;
}

class ScannerStartUp : public ::testing::Test {
 protected:
  void SetUp () override
  {
    gchar *d = g_dir_make_tmp ("krvscanXXXXXX", NULL);
    tmp_ = d;
    g_free (d);
    cache_ = tmp_ + "/registry.bin";
    empty_ = tmp_ + "/none";
    g_mkdir_with_parents (empty_.c_str (), 0700);
    g_mkdir_with_parents ((tmp_ + "/plugins").c_str (), 0700);
  }

  void TearDown () override
  {
    gchar *argv[] = { (gchar *) "rm", (gchar *) "-rf", (gchar *) tmp_.c_str (), NULL };
    g_spawn_sync (NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
  }

  /* Copies the modules of one build directory into the test's plugin dir. */
  void Use (const char *subdir)
  {
    std::string from = std::string (KRV_TEST_BADPLUGINS_DIR) + "/" + subdir;
    GDir *dir = g_dir_open (from.c_str (), 0, NULL);
    ASSERT_NE (dir, nullptr) << from;
    while (const gchar *name = g_dir_read_name (dir)) {
      if (!g_str_has_suffix (name, ".so"))
        continue;
      gchar *contents = NULL;
      gsize len = 0;
      ASSERT_TRUE (g_file_get_contents ((from + "/" + name).c_str (), &contents, &len, NULL));
      ASSERT_TRUE (g_file_set_contents ((Plugins () + "/" + name).c_str (), contents,
                                        (gssize) len, NULL));
      g_free (contents);
    }
    g_dir_close (dir);
  }

  std::string Plugins () const { return tmp_ + "/plugins"; }

  /* krv_init in a child process with the given environment; a scan_dir, when
   * given, is scanned afterwards with descriptors counted around it. */
  StartUp Start (std::vector<std::pair<std::string, std::string>> env = {},
                 const std::string &scan_dir = "")
  {
    StartUp result;
    int report[2];
    EXPECT_EQ (pipe (report), 0);
    pid_t pid = fork ();
    if (pid == 0) {
      close (report[0]);
      g_setenv ("KRV_REGISTRY", cache_.c_str (), TRUE);
      g_setenv ("KRV_PLUGIN_PATH", Plugins ().c_str (), TRUE);
      g_setenv ("KRV_PLUGIN_SYSTEM_PATH", empty_.c_str (), TRUE);
      for (auto &kv : env)
        g_setenv (kv.first.c_str (), kv.second.c_str (), TRUE);
      krv_init (NULL, NULL);

      std::ostringstream out;
      KrvRegistry *registry = krv_registry_get_default ();
      if (!scan_dir.empty ()) {
        int before = count_fds ();
        krv_registry_scan_path (registry, scan_dir.c_str ());
        out << "leaked " << count_fds () - before << "\n";
      }
      GList *plugins = krv_registry_get_plugin_list (registry);
      for (GList *l = plugins; l; l = l->next) {
        KrvPlugin *p = (KrvPlugin *) l->data;
        if (!p->filename)
          continue;
        out << "plugin " << p->desc.name << " " << p->desc.version << " "
            << ((p->flags & KRV_PLUGIN_FLAG_BLACKLISTED) ? 1 : 0) << " " << p->file_mtime
            << " " << p->filename << "\n";
      }
      krv_plugin_list_free (plugins);
      GList *features = krv_registry_get_feature_list (registry, KRV_TYPE_ELEMENT_FACTORY);
      for (GList *l = features; l; l = l->next)
        out << "factory " << krv_plugin_feature_get_name ((KrvPluginFeature *) l->data) << "\n";
      krv_plugin_feature_list_free (features);
      out << "children " << count_children () << "\n";
      std::string text = out.str ();
      if (write (report[1], text.data (), text.size ()) != (ssize_t) text.size ())
        _exit (3);
      _exit (0);
    }
    close (report[1]);
    std::string text;
    char buf[4096];
    for (ssize_t r; (r = read (report[0], buf, sizeof (buf))) > 0;)
      text.append (buf, (size_t) r);
    close (report[0]);
    int status = 0;
    waitpid (pid, &status, 0);
    result.exited = WIFEXITED (status);
    result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);

    std::istringstream in (text);
    std::string kind;
    while (in >> kind) {
      if (kind == "plugin") {
        std::string name;
        PluginSeen seen;
        in >> name >> seen.version >> seen.blacklisted >> seen.mtime >> seen.filename;
        result.plugins[name] = seen;
      } else if (kind == "factory") {
        std::string name;
        in >> name;
        result.factories.push_back (name);
      } else if (kind == "children") {
        in >> result.children;
      } else if (kind == "leaked") {
        in >> result.leaked_fds;
      }
    }
    return result;
  }

  static bool Has (const StartUp &s, const std::string &factory)
  {
    for (const std::string &f : s.factories)
      if (f == factory)
        return true;
    return false;
  }

  std::string tmp_, cache_, empty_;
};

TEST_F (ScannerStartUp, CrashingPluginsAreBlacklistedAndNotRetried)
{
  Use ("crash");
  StartUp first = Start ();
  ASSERT_TRUE (first.exited);
  EXPECT_EQ (first.status, 0);
  EXPECT_EQ (first.children, 0);
  for (const char *bad : { "libkrvbadsegv.so", "libkrvbadexit.so", "libkrvbadabort.so" }) {
    SCOPED_TRACE (bad);
    ASSERT_EQ (first.plugins.count (bad), 1u);
    EXPECT_TRUE (first.plugins[bad].blacklisted);
    EXPECT_EQ (first.plugins[bad].version, "0.0.0");
  }
  ASSERT_EQ (first.plugins.count ("krvgoodc"), 1u);
  EXPECT_FALSE (first.plugins["krvgoodc"].blacklisted);
  EXPECT_TRUE (Has (first, "krvgoodc"));

  /* With no scanner to start, any retried file would be loaded in this very
   * process and kill it: surviving shows the cache kept them out. */
  StartUp second = Start ({ { "KRV_PLUGIN_SCANNER", "/nonexistent" } });
  ASSERT_TRUE (second.exited);
  EXPECT_EQ (second.status, 0);
  EXPECT_EQ (second.plugins.size (), first.plugins.size ());
  EXPECT_TRUE (second.plugins["libkrvbadsegv.so"].blacklisted);
  EXPECT_TRUE (Has (second, "krvgoodc"));

  /* a changed file is tried again (and blacklisted again, with its new time) */
  std::string segv = Plugins () + "/libkrvbadsegv.so";
  struct timespec times[2] = { { 0, UTIME_OMIT }, { 1000000000, 0 } };
  ASSERT_EQ (utimensat (AT_FDCWD, segv.c_str (), times, 0), 0);
  StartUp third = Start ();
  ASSERT_TRUE (third.exited);
  EXPECT_TRUE (third.plugins["libkrvbadsegv.so"].blacklisted);
  EXPECT_EQ (third.plugins["libkrvbadsegv.so"].mtime, 1000000000u);
  EXPECT_TRUE (third.plugins["libkrvbadexit.so"].blacklisted);
  EXPECT_EQ (third.children, 0);
}

TEST_F (ScannerStartUp, HangingPluginIsKilledAfterTimeout)
{
  Use ("hang");
  StartUp s = Start ({ { "KRV_PLUGIN_SCANNER_TIMEOUT", "2" } });
  ASSERT_TRUE (s.exited);
  EXPECT_EQ (s.status, 0);
  EXPECT_EQ (s.children, 0);
  ASSERT_EQ (s.plugins.count ("libkrvbadhang.so"), 1u);
  EXPECT_TRUE (s.plugins["libkrvbadhang.so"].blacklisted);
  EXPECT_TRUE (Has (s, "krvgoodd"));
}

/* Scanning a further directory after start-up starts a scanner and ends it:
 * no descriptor and no process remain. */
TEST_F (ScannerStartUp, LaterScanLeavesNoDescriptorOrProcess)
{
  StartUp s = Start ({}, std::string (KRV_TEST_BADPLUGINS_DIR) + "/good");
  ASSERT_TRUE (s.exited);
  EXPECT_EQ (s.status, 0);
  EXPECT_EQ (s.leaked_fds, 0);
  EXPECT_EQ (s.children, 0);
  EXPECT_TRUE (Has (s, "krvgooda"));
  EXPECT_TRUE (Has (s, "krvgoodb"));
}

/* Answers come back after the scan has moved on (slow inits make sure of
 * it); the first directory holding a file name still wins. */
TEST_F (ScannerStartUp, FirstOfTwoDirectoriesWins)
{
  Use ("good");
  std::string second = std::string (KRV_TEST_BADPLUGINS_DIR) + "/good";
  StartUp s = Start ({ { "KRV_PLUGIN_PATH", Plugins () + ":" + second },
                       { "KRV_TEST_SLOW_INIT_MS", "300" } });
  ASSERT_TRUE (s.exited);
  EXPECT_EQ (s.status, 0);
  ASSERT_EQ (s.plugins.count ("krvgooda"), 1u);
  EXPECT_EQ (s.plugins["krvgooda"].filename, Plugins () + "/libkrvgooda.so");
  EXPECT_EQ (s.plugins["krvgoodb"].filename, Plugins () + "/libkrvgoodb.so");
}

/* Without forking a crashing plugin takes the start-up down with it. */
TEST_F (ScannerStartUp, InProcessWhenForkingIsOff)
{
  Use ("crash");
  StartUp s = Start ({ { "KRV_REGISTRY_FORK", "no" } });
  EXPECT_FALSE (s.exited && s.status == 0);
  EXPECT_TRUE (s.plugins.empty ());
}

}  // namespace

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  /* the library is initialised only in the forked start-ups */
  return RUN_ALL_TESTS ();
}
