// krvtest: internal (asks the plugin whether its dependencies changed)
/* Plugin dependencies: the hashes over environment variables and watched files
 * that tell the registry when a cached plugin must be loaded again. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <glib/gstdio.h>
#include <utime.h>

#include <string>

#include "krv-private.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using krvtest::WriteFile;

// Sets a file's access and modification times to a chosen second, which lets the test register
// dependencies on a variable and a file and then alter one input at a time. The recorded state
// must report no change at first, follow the variable's value, and notice a new modification time.
// The fixed times make the outcome independent of the clock and of timestamp resolution.
void
SetMtime (const std::string &path, time_t when)
{
  struct utimbuf times = { when, when };
  ASSERT_EQ (utime (path.c_str (), &times), 0);
}

using Dependency = krvtest::Test;

TEST_F (Dependency, HashesFollowEnvironmentAndFiles)
{
  KrvPlugin *plugin = KRV_PLUGIN (g_object_new (KRV_TYPE_PLUGIN, NULL));
  krvtest::Ref<KrvPlugin> hold_plugin (plugin);
  krv_object_ref_sink (plugin);
  gchar *tmp = g_dir_make_tmp ("krvdep-XXXXXX", NULL);
  krvtest::GStr hold_tmp (tmp);
  std::string dir = tmp, file = dir + "/watched.conf";
  WriteFile (file, "1");
  SetMtime (file, 1000000000);

  g_setenv ("KRV_TEST_DEP_VAR", "a", TRUE);
  const gchar *env[] = { "KRV_TEST_DEP_VAR", NULL };
  const gchar *paths[] = { dir.c_str (), NULL };
  const gchar *names[] = { "watched.conf", NULL };
  krv_plugin_add_dependency (plugin, env, paths, names, KRV_PLUGIN_DEPENDENCY_FLAG_NONE);
  krv_plugin_add_dependency (plugin, env, paths, names, KRV_PLUGIN_DEPENDENCY_FLAG_NONE);
  krv_plugin_add_dependency (plugin, NULL, NULL, names, KRV_PLUGIN_DEPENDENCY_FLAG_NONE);
  // The comma separated string becomes two names. With other names and another flag it is no
  // duplicate, so four calls leave two entries.
  krv_plugin_add_dependency_simple (plugin, NULL, dir.c_str (), "watched.conf,other",
                                    KRV_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX);
  ASSERT_EQ (g_list_length (plugin->priv->deps), 2u) << "a duplicate and an empty set dropped";
  KrvPluginDep *simple = (KrvPluginDep *) plugin->priv->deps->next->data;
  EXPECT_EQ (g_strv_length (simple->names), 2u);

  EXPECT_FALSE (_krv_plugin_deps_env_vars_changed (plugin));
  EXPECT_FALSE (_krv_plugin_deps_changed (plugin));
  g_setenv ("KRV_TEST_DEP_VAR", "b", TRUE);
  EXPECT_TRUE (_krv_plugin_deps_env_vars_changed (plugin));
  // Restoring the old value must clear the change: the comparison is by value, not by whether the
  // variable was ever written.
  g_setenv ("KRV_TEST_DEP_VAR", "a", TRUE);
  EXPECT_FALSE (_krv_plugin_deps_env_vars_changed (plugin));

  // The content stays "1" and the variable is back to "a", so the 500 second shift alone has to be
  // noticed.
  SetMtime (file, 1000000500);
  EXPECT_TRUE (_krv_plugin_deps_changed (plugin));
  g_unsetenv ("KRV_TEST_DEP_VAR");
  // The directory has to be empty before g_rmdir can remove it.
  g_unlink (file.c_str ());
  g_rmdir (tmp);
}

}  // namespace
