/* A plugin that loads: one element factory named after the plugin. With
 * KRV_TEST_SLOW_INIT_MS set its init takes that long. */
#include <korvid/korvid.h>

#include <stdlib.h>

static void
good_class_init (gpointer klass, gpointer data)
{
  (void) data;
  krv_element_class_set_details_simple ((KrvElementClass *) klass, "Good element", "Testing",
                                        "Does nothing", "Korvid tests");
}

static gboolean
plugin_init (KrvPlugin *plugin)
{
  const char *slow = getenv ("KRV_TEST_SLOW_INIT_MS");
  if (slow)
    g_usleep ((gulong) atoi (slow) * 1000);
  GType type = g_type_register_static_simple (
      KRV_TYPE_ELEMENT, "KrvTestGood_" KRV_PLUGIN_NAME, sizeof (KrvElementClass),
      good_class_init, sizeof (KrvElement), NULL, (GTypeFlags) 0);
  return krv_element_register (plugin, KRV_PLUGIN_NAME, KRV_RANK_NONE, type);
}

KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, KRV_PLUGIN_NAME,
                   "Loads fine", plugin_init, "1.0", "LGPL", "badplugins",
                   "Korvid tests", "https://korvid.org/")
