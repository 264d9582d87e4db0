/* A plugin that loads: one element factory named after the plugin. */
#include <korvid/korvid.h>

static gboolean
plugin_init (KrvPlugin *plugin)
{
  GType type = g_type_register_static_simple (
      KRV_TYPE_ELEMENT, "KrvTestGood_" KRV_PLUGIN_NAME, sizeof (KrvElementClass), NULL,
      sizeof (KrvElement), NULL, (GTypeFlags) 0);
  return krv_element_register (plugin, KRV_PLUGIN_NAME, KRV_RANK_NONE, type);
}

KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, KRV_PLUGIN_NAME,
                   "Loads fine", plugin_init, "1.0", "LGPL", "badplugins",
                   "Korvid tests", "https://korvid.org/")
