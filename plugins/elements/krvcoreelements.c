/* The core elements plugin: registers every element of this module. */
#include "krvelements.h"

/* One row of the registration table. It holds the get_type function, not the GType itself, because
   type ids are handed out at run time and can't initialise a static table. */
typedef struct {
  const char *name;
  guint rank;
  GType (*get_type) (void);
} Entry;

/* The file elements take file:// URIs before any other handler would. */
static const Entry elements[] = {
  {"fakesrc", KRV_RANK_NONE, krv_fake_src_get_type},
  {"fakesink", KRV_RANK_NONE, krv_fake_sink_get_type},
  {"identity", KRV_RANK_NONE, krv_identity_get_type},
  {"queue", KRV_RANK_NONE, krv_queue_get_type},
  {"tee", KRV_RANK_NONE, krv_tee_get_type},
  {"capsfilter", KRV_RANK_NONE, krv_caps_filter_get_type},
  {"filesrc", KRV_RANK_PRIMARY, krv_file_src_get_type},
  {"filesink", KRV_RANK_PRIMARY, krv_file_sink_get_type},
};

/* Registers the rows in table order; calling get_type here also creates the type. The first
   failure ends the loop and is reported as FALSE, with earlier rows left registered. */
static gboolean
plugin_init (KrvPlugin *plugin)
{
  for (gsize i = 0; i < G_N_ELEMENTS (elements); i++)
    if (!krv_element_register (plugin, elements[i].name, elements[i].rank, elements[i].get_type ()))
      return FALSE;
  return TRUE;
}

KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "coreelements",
                   "Standard elements: test sources and sinks, queue, tee, caps filter, files",
                   plugin_init, KRV_ELEMENTS_VERSION, "LGPL", "korvid", "Korvid",
                   "https://korvid.org/")
