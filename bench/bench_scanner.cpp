/* Start-up with twenty plugin files to scan and no cache: loaded in process
 * against loaded through krv-plugin-scanner, beside start-up with nothing to
 * scan (the baseline both include). Each iteration is a fresh process, since
 * a process loads a module only once. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

std::string
scratch_dir ()
{
  static std::string dir;
  if (dir.empty ()) {
    gchar *d = g_dir_make_tmp ("krvbenchXXXXXX", NULL);
    dir = d;
    g_free (d);
  }
  return dir;
}

/* One start-up in a child process; the registry cache is removed first, so
 * every file is scanned. */
void
start_up (benchmark::State &state, const char *plugin_path, const char *fork_env)
{
  std::string cache = scratch_dir () + "/registry.bin";
  std::string empty = scratch_dir () + "/none";
  g_mkdir_with_parents (empty.c_str (), 0700);
  for (auto _ : state) {
    unlink (cache.c_str ());
    pid_t pid = fork ();
    if (pid == 0) {
      g_setenv ("KRV_REGISTRY", cache.c_str (), TRUE);
      g_setenv ("KRV_PLUGIN_PATH", plugin_path ? plugin_path : empty.c_str (), TRUE);
      g_setenv ("KRV_PLUGIN_SYSTEM_PATH", empty.c_str (), TRUE);
      g_setenv ("KRV_REGISTRY_FORK", fork_env, TRUE);
      g_setenv ("KRV_PLUGIN_SCANNER", KRV_BENCH_SCANNER, TRUE);
      krv_init (NULL, NULL);
      KrvRegistry *registry = krv_registry_get_default ();
      GList *plugins = krv_registry_get_plugin_list (registry);
      guint n = g_list_length (plugins);
      krv_plugin_list_free (plugins);
      _exit (n >= (plugin_path ? 20u : 0u) ? 0 : 1);
    }
    int status = 0;
    waitpid (pid, &status, 0);
    if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
      state.SkipWithError ("start-up failed or missed plugins");
      break;
    }
  }
}

void
BM_StartUpNothingToScan (benchmark::State &state)
{
  start_up (state, NULL, "no");
}
BENCHMARK (BM_StartUpNothingToScan)->Unit (benchmark::kMillisecond);

void
BM_StartUpScan20InProcess (benchmark::State &state)
{
  start_up (state, KRV_BENCH_PLUGIN_DIR, "no");
}
BENCHMARK (BM_StartUpScan20InProcess)->Unit (benchmark::kMillisecond);

void
BM_StartUpScan20ThroughScanner (benchmark::State &state)
{
  start_up (state, KRV_BENCH_PLUGIN_DIR, "yes");
}
BENCHMARK (BM_StartUpScan20ThroughScanner)->Unit (benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN ();
