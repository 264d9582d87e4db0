/* The registry: reading a warm cache of 200 plugin records into a registry beside
 * reading the same file with g_file_get_contents (the floor); start-up of a fresh
 * process with 20 real modules, warm (cache current) and cold (full rescan, cache
 * rewritten), beside a start-up with no plugins at all; and krv_element_factory_make
 * beside g_object_new of the same type. */
#include <korvid/korvid.h>

#include <benchmark/benchmark.h>

#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "krv-private.h"

namespace {

// Measures registry and start-up costs in a scratch directory that main fills before the
// benchmarks run. There it places twenty copies of one plugin module and a generated cache of 200
// plugin records. The start-up benchmarks run this same program again with "--child", which only
// initialises the library and exits; RunChild chooses its cache and plugin directories through
// environment variables. The remaining benchmarks work in this process, which is itself kept away
// from any plugins. These paths are set once in main and only read afterwards.
std::string self_exe, tmp_dir, cache200, modules_dir, warm_cache, cold_cache, empty_dir;

/* ---- the generated cache ---- */

KrvStaticPadTemplate *
NewTemplate (const char *name, KrvPadDirection direction)
{
  KrvStaticPadTemplate *t = g_new0 (KrvStaticPadTemplate, 1);
  // Interned strings stay valid for the life of the process, so the template never has to free
  // them.
  t->name_template = g_intern_string (name);
  t->direction = direction;
  t->presence = KRV_PAD_ALWAYS;
  t->static_caps.string = g_intern_string ("audio/x-raw-int, rate=(int)[ 1, 192000 ]");
  return t;
}

// Fills a registry in memory and saves it; the plugin files it describes need not exist. Each of
// the 200 plugins gets two element factories and one type-find factory, 600 features in all. For i
// = 7 the plugin is generated007, with generated007-element0, generated007-element1 and
// generated007/typefind. If the cache cannot be written the program exits, as there would be
// nothing to read back.
void
WriteCache200 (const std::string &location)
{
  KrvRegistry *registry = KRV_REGISTRY (g_object_new (KRV_TYPE_REGISTRY, NULL));
  krv_object_ref_sink (registry);
  for (int i = 0; i < 200; i++) {
    gchar *name = g_strdup_printf ("generated%03d", i);
    KrvPlugin *plugin = KRV_PLUGIN (g_object_new (KRV_TYPE_PLUGIN, NULL));
    plugin->filename = g_strdup_printf ("/usr/lib/korvid-0.10/lib%s.so", name);
    plugin->basename = g_path_get_basename (plugin->filename);
    // Size and time differ from plugin to plugin, so the records are not all alike.
    plugin->file_size = 40000 + i;
    plugin->file_mtime = 1300000000 + i;
    plugin->desc.name = g_intern_string (name);
    plugin->desc.description = g_intern_string ("A generated plugin for the benchmark");
    plugin->desc.version = g_intern_string ("0.10.35");
    plugin->desc.license = g_intern_string ("LGPL");
    plugin->desc.source = g_intern_string ("krvbench");
    plugin->desc.package = g_intern_string ("Korvid benchmarks");
    plugin->desc.origin = g_intern_string ("https://korvid.org/");
    const gchar *env[] = { "KRV_BENCH_DEP", NULL };
    krv_plugin_add_dependency (plugin, env, NULL, NULL, KRV_PLUGIN_DEPENDENCY_FLAG_NONE);
    krv_registry_add_plugin (registry, plugin);

    for (int e = 0; e < 2; e++) {
      KrvElementFactory *f = KRV_ELEMENT_FACTORY (g_object_new (KRV_TYPE_ELEMENT_FACTORY, NULL));
      gchar *fname = g_strdup_printf ("%s-element%d", name, e);
      krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE (f), fname);
      g_free (fname);
      KRV_PLUGIN_FEATURE (f)->rank = KRV_RANK_SECONDARY;
      // Points at the interned name and not at the local copy, which is freed at the end of each
      // turn.
      KRV_PLUGIN_FEATURE (f)->plugin_name = plugin->desc.name;
      f->details.longname = g_strdup ("Generated element");
      f->details.klass = g_strdup ("Filter/Converter/Audio");
      f->details.description = g_strdup ("Converts nothing into nothing");
      f->details.author = g_strdup ("The benchmark");
      __krv_element_factory_add_static_pad_template (f, NewTemplate ("sink", KRV_PAD_SINK));
      __krv_element_factory_add_static_pad_template (f, NewTemplate ("src", KRV_PAD_SRC));
      __krv_element_factory_add_interface (f, "KrvPreset");
      krv_registry_add_feature (registry, KRV_PLUGIN_FEATURE (f));
    }
    KrvTypeFindFactory *tf = KRV_TYPE_FIND_FACTORY (g_object_new (KRV_TYPE_TYPE_FIND_FACTORY, NULL));
    gchar *tname = g_strdup_printf ("%s/typefind", name);
    krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE (tf), tname);
    g_free (tname);
    KRV_PLUGIN_FEATURE (tf)->plugin_name = plugin->desc.name;
    const gchar *exts[] = { "gen", "generated", NULL };
    tf->extensions = g_strdupv ((gchar **) exts);
    tf->caps = krv_caps_from_string ("application/x-generated");
    krv_registry_add_feature (registry, KRV_PLUGIN_FEATURE (tf));
    g_free (name);
  }
  if (!krv_registry_binary_write_cache (registry, location.c_str ())) {
    fprintf (stderr, "cannot write %s\n", location.c_str ());
    exit (1);
  }
  krv_object_unref (registry);
}

void
BM_ReadCache200 (benchmark::State &state)
{
  for (auto _ : state) {
    // Every iteration reads into a new, empty registry, so creating that object is part of the
    // timing.
    KrvRegistry *registry = KRV_REGISTRY (g_object_new (KRV_TYPE_REGISTRY, NULL));
    krv_object_ref_sink (registry);
    if (!krv_registry_binary_read_cache (registry, cache200.c_str ()))
      state.SkipWithError ("cache refused");
    benchmark::DoNotOptimize (registry->plugins);
    /* start-up keeps its registry: dropping it is not part of the cost */
    state.PauseTiming ();
    krv_object_unref (registry);
    state.ResumeTiming ();
  }
}
BENCHMARK (BM_ReadCache200);

void
BM_FileGetContents200 (benchmark::State &state)
{
  for (auto _ : state) {
    // Allocating, reading and freeing are all timed; nothing is parsed.
    gchar *data = NULL;
    gsize len = 0;
    g_file_get_contents (cache200.c_str (), &data, &len, NULL);
    benchmark::DoNotOptimize (data);
    g_free (data);
  }
}
BENCHMARK (BM_FileGetContents200);

/* ---- start-up of a fresh process ---- */

void
RunChild (const std::string &registry, const std::string &plugin_path)
{
  // A copy of the environment, so the changes reach only the child. Each g_environ_setenv may move
  // the array, which is why its result is assigned back.
  gchar **envp = g_get_environ ();
  envp = g_environ_setenv (envp, "KRV_REGISTRY", registry.c_str (), TRUE);
  envp = g_environ_setenv (envp, "KRV_PLUGIN_PATH", plugin_path.c_str (), TRUE);
  envp = g_environ_setenv (envp, "KRV_PLUGIN_SYSTEM_PATH", empty_dir.c_str (), TRUE);
  gchar *argv[] = { (gchar *) self_exe.c_str (), (gchar *) "--child", NULL };
  gint status = 0;
  // Waits for the child to end. Both a failed spawn and a non-zero status stop the program, so a
  // broken start-up is never reported as a fast one.
  if (!g_spawn_sync (NULL, argv, envp, G_SPAWN_DEFAULT, NULL, NULL, NULL, NULL, &status, NULL) ||
      status != 0) {
    fprintf (stderr, "child failed\n");
    exit (1);
  }
  g_strfreev (envp);
}

void
BM_StartNoPlugins (benchmark::State &state)
{
  // Both plugin paths lead to the empty directory, leaving process creation and bare library
  // start-up.
  std::string cache = tmp_dir + "/none.bin";
  for (auto _ : state)
    RunChild (cache, empty_dir);
}
BENCHMARK (BM_StartNoPlugins)->Unit (benchmark::kMillisecond);

void
BM_StartWarm20Modules (benchmark::State &state)
{
  // An untimed first run, so the cache is already in place when the first timed child starts.
  RunChild (warm_cache, modules_dir);
  for (auto _ : state)
    RunChild (warm_cache, modules_dir);
}
BENCHMARK (BM_StartWarm20Modules)->Unit (benchmark::kMillisecond);

void
BM_StartRescan20Modules (benchmark::State &state)
{
  for (auto _ : state) {
    // Without this only the first child would have to scan. On the very first run there is no file
    // yet, and the failed unlink does no harm.
    g_unlink (cold_cache.c_str ());
    RunChild (cold_cache, modules_dir);
  }
}
BENCHMARK (BM_StartRescan20Modules)->Unit (benchmark::kMillisecond);

/* ---- making elements ---- */

struct BenchElement {
  KrvElement element;
};
struct BenchElementClass {
  KrvElementClass parent_class;
};
// The type has no pads and empty set-up, so making one costs little beyond the object itself.
G_DEFINE_TYPE (BenchElement, bench_element, KRV_TYPE_ELEMENT)
void
bench_element_class_init (BenchElementClass *klass)
{
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Bench", "Filter",
                                        "Nothing", "Korvid benchmarks");
}
void
bench_element_init (BenchElement *)
{
}

void
BM_ElementFactoryMake (benchmark::State &state)
{
  for (auto _ : state) {
    // Finds the type by the name that main registered, so this adds the factory's work to what
    // BM_GObjectNew measures.
    KrvElement *e = krv_element_factory_make ("benchelement", NULL);
    benchmark::DoNotOptimize (e);
    krv_object_unref (e);
  }
}
BENCHMARK (BM_ElementFactoryMake);

void
BM_GObjectNew (benchmark::State &state)
{
  // Fetched before the loop so that registering the type is not timed.
  GType type = bench_element_get_type ();
  for (auto _ : state) {
    gpointer e = g_object_new (type, NULL);
    benchmark::DoNotOptimize (e);
    krv_object_unref (e);
  }
}
BENCHMARK (BM_GObjectNew);

}  // namespace

int
main (int argc, char **argv)
{
  // Tested before anything else: the child must not create a scratch directory or run benchmarks,
  // and its environment already holds the settings from RunChild.
  if (argc > 1 && strcmp (argv[1], "--child") == 0) {
    krv_init (NULL, NULL);
    return 0;
  }

  // The resolved path of the running program, which RunChild uses to start it again.
  gchar *exe = g_file_read_link ("/proc/self/exe", NULL);
  self_exe = exe;
  g_free (exe);
  gchar *tmp = g_dir_make_tmp ("krvbench-registry-XXXXXX", NULL);
  tmp_dir = tmp;
  g_free (tmp);
  empty_dir = tmp_dir + "/empty";
  modules_dir = tmp_dir + "/modules";
  g_mkdir (empty_dir.c_str (), 0755);
  g_mkdir (modules_dir.c_str (), 0755);
  cache200 = tmp_dir + "/cache200.bin";
  warm_cache = tmp_dir + "/warm.bin";
  cold_cache = tmp_dir + "/cold.bin";

  /* this process: no plugins, a cache of its own */
  g_setenv ("KRV_REGISTRY", (tmp_dir + "/self.bin").c_str (), TRUE);
  // These have to be set before krv_init, which is what they are meant to steer.
  g_setenv ("KRV_PLUGIN_PATH", empty_dir.c_str (), TRUE);
  g_setenv ("KRV_PLUGIN_SYSTEM_PATH", empty_dir.c_str (), TRUE);
  krv_init (&argc, &argv);

  gchar *module = NULL;
  gsize len = 0;
  // Read once and written out twenty times, as libkrvbench00.so to libkrvbench19.so.
  if (!g_file_get_contents (KRV_BENCH_MODULE, &module, &len, NULL)) {
    fprintf (stderr, "cannot read %s\n", KRV_BENCH_MODULE);
    return 1;
  }
  for (int i = 0; i < 20; i++) {
    gchar *path = g_strdup_printf ("%s/libkrvbench%02d.so", modules_dir.c_str (), i);
    g_file_set_contents (path, module, (gssize) len, NULL);
    g_free (path);
  }
  g_free (module);
  WriteCache200 (cache200);
  // Has to follow krv_init and come before the benchmarks, since BM_ElementFactoryMake looks this
  // name up. It is registered in this process only.
  krv_element_register (NULL, "benchelement", KRV_RANK_NONE, bench_element_get_type ());

  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();

  // The arguments go straight to rm without a shell, so the path needs no quoting.
  gchar *rm[] = { (gchar *) "rm", (gchar *) "-rf", (gchar *) tmp_dir.c_str (), NULL };
  g_spawn_sync (NULL, rm, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
  return 0;
}
