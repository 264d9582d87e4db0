/* Fuzzes the XML loader: any document must be refused or built cleanly, without
 * reading files it names or expanding without bound; what loads must write out
 * and load again. */
#include <korvid/korvid.h>

#include <libxml/tree.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

extern "C" int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  /* the elements plugin, when the environment points at it, gives documents
   * something to build beyond bins */
  krv_init (argc, argv);
  g_log_set_default_handler (quiet_log, NULL);
  g_log_set_handler ("Korvid", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION),
                     quiet_log, NULL);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  KrvXML *xml = krv_xml_new ();
  if (krv_xml_parse_memory (xml, (guchar *) data, (guint) size, NULL)) {
    for (GList *l = krv_xml_get_topelements (xml); l; l = l->next) {
      KrvElement *element = KRV_ELEMENT (l->data);
      /* written back, the tree must load again */
      xmlDocPtr doc = (xmlDocPtr) krv_xml_write (element);
      xmlChar *mem = NULL;
      int len = 0;
      xmlDocDumpMemory (doc, &mem, &len);
      xmlFreeDoc (doc);
      KrvXML *again = krv_xml_new ();
      if (!krv_xml_parse_memory (again, mem, (guint) len, NULL))
        abort ();
      if (g_list_length (krv_xml_get_topelements (again)) != 1)
        abort ();
      krv_object_unref (again);
      xmlFree (mem);
    }
  }
  krv_object_unref (xml);
  return 0;
}
