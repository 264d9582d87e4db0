/* A plugin module for the registry benchmark, built to be copied: every copy
 * registers an element type and a type-find function named after its own file,
 * so twenty copies load side by side in one process. */
#include <korvid/korvid.h>

#include <string.h>

/* Gives each copy of the module its own element type and type-find function, so that copies can be
   loaded together. plugin_init derives every name from the file the copy was loaded from, then
   registers a do-nothing element, whose class is set up here, and a type-find function that never
   suggests anything. */
static void
bench_element_class_init (gpointer klass, gpointer data)
{
  (void) data;
  KrvElementClass *eclass = (KrvElementClass *) klass;
  krv_element_class_set_details_simple (eclass, "Bench element", "Filter/Effect/Audio",
                                        "Does nothing, measurably", "Korvid benchmarks");
  krv_element_class_add_pad_template (
      eclass, krv_pad_template_new ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS,
                                    krv_caps_from_string ("audio/x-raw-int")));
  krv_element_class_add_pad_template (
      eclass, krv_pad_template_new ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS,
                                    krv_caps_from_string ("audio/x-raw-int")));
}

static void
bench_type_find (struct _KrvTypeFind *find, gpointer data)
{
  (void) find;
  (void) data;
}

static gboolean
plugin_init (KrvPlugin *plugin)
{
  /* Cuts the name at its first dot and turns whatever is not a letter or digit into an underscore,
     which keeps it valid inside a type name. libkrvbench07.so becomes libkrvbench07, and
     my-plug.1.so becomes my_plug. */
  gchar *base = g_path_get_basename (krv_plugin_get_filename (plugin));
  base[strcspn (base, ".")] = '\0';
  for (gchar *p = base; *p; p++)
    if (!g_ascii_isalnum (*p))
      *p = '_';

  gchar *type_name = g_strdup_printf ("BenchElement_%s", base);
  /* GLib does not allow a type name to be registered twice, so a type that already exists under
     this name is reused. */
  GType type = g_type_from_name (type_name);
  if (type == 0)
    type = g_type_register_static_simple (KRV_TYPE_ELEMENT, type_name, sizeof (KrvElementClass),
                                          bench_element_class_init, sizeof (KrvElement), NULL,
                                          (GTypeFlags) 0);
  gchar *element = g_strdup_printf ("%s-element", base);
  gchar *typefind = g_strdup_printf ("%s-typefind", base);
  /* This result alone decides whether the plugin loads; the type-find registration does not affect
     it. */
  gboolean ok = krv_element_register (plugin, element, KRV_RANK_NONE, type);
  /* Static, so the array remains valid after this function returns. */
  static gchar *exts[] = { (gchar *) "bnc", NULL };
  krv_type_find_register (plugin, typefind, KRV_RANK_NONE, bench_type_find, exts, NULL, NULL,
                          NULL);
  g_free (element);
  g_free (typefind);
  g_free (type_name);
  g_free (base);
  return ok;
}

KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "benchplugin", "Benchmark plugin",
                   plugin_init, "1.0", "LGPL", "krvbench", "Korvid benchmarks",
                   "https://korvid.org/")
