/* Fuzzes the registry cache reader: any image, however broken, is refused or read
 * cleanly into a registry of its own, and dropping that registry frees it all. */
#include <korvid/korvid.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "krv-private.h"

static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  /* no cache and no plugins of its own */
  g_setenv ("KRV_REGISTRY", "/nonexistent/krv-fuzz-registry.bin", TRUE);
  g_setenv ("KRV_PLUGIN_PATH", "", TRUE);
  g_setenv ("KRV_PLUGIN_SYSTEM_PATH", "", TRUE);
  g_setenv ("KRV_REGISTRY_UPDATE", "no", TRUE);
  g_unsetenv ("KRV_PLUGIN_LOADING_WHITELIST");
  /* libFuzzer's own flags are no Korvid options */
  krv_init (NULL, NULL);
  /* broken records are reported (bad caps or structure text may warn) */
  g_log_set_default_handler (quiet_log, NULL);
  g_log_set_handler ("Korvid", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION),
                     quiet_log, NULL);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* the reader gets its data at a 4-aligned address, as from a mapped file */
  guint8 *copy = (guint8 *) g_malloc (size ? size : 1);
  memcpy (copy, data, size);

  KrvRegistry *registry = KRV_REGISTRY (g_object_new (KRV_TYPE_REGISTRY, NULL));
  krv_object_ref_sink (registry);
  _krv_registry_binary_read_data (registry, copy, size, "fuzz");

  /* what was read must be usable: walk it and write it out again */
  GList *features = krv_registry_feature_filter (registry, NULL, FALSE, NULL);
  for (GList *l = features; l; l = l->next) {
    KrvPluginFeature *f = KRV_PLUGIN_FEATURE (l->data);
    if (KRV_IS_ELEMENT_FACTORY (f)) {
      KrvElementFactory *ef = KRV_ELEMENT_FACTORY (f);
      for (const GList *t = krv_element_factory_get_static_pad_templates (ef); t; t = t->next) {
        KrvStaticPadTemplate *templ = (KrvStaticPadTemplate *) t->data;
        KrvCaps *caps = krv_static_caps_get (&templ->static_caps);
        if (caps)
          krv_caps_unref (caps);
      }
      krv_element_factory_has_interface (ef, "KrvURIHandler");
    }
  }
  krv_plugin_feature_list_free (features);

  GByteArray *out = g_byte_array_new ();
  GList *plugins = krv_registry_get_plugin_list (registry);
  for (GList *l = plugins; l; l = l->next)
    _krv_registry_chunks_save_plugin (out, 0, registry, KRV_PLUGIN (l->data));
  krv_plugin_list_free (plugins);
  g_byte_array_free (out, TRUE);

  krv_object_unref (registry);
  g_free (copy);
  return 0;
}
