/* Korvid: formats, the open enumeration of units for positions, durations and sizes. */
#ifndef __KRV_FORMAT_H__
#define __KRV_FORMAT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krviterator.h>

KRV_BEGIN_DECLS

/* Built-in formats; values from KRV_FORMAT_PERCENT + 1 upwards are handed out by
 * krv_format_register. */
typedef enum {
  KRV_FORMAT_UNDEFINED = 0,
  KRV_FORMAT_DEFAULT = 1,
  KRV_FORMAT_BYTES = 2,
  KRV_FORMAT_TIME = 3,
  KRV_FORMAT_BUFFERS = 4,
  KRV_FORMAT_PERCENT = 5,
  /*< private >*/
  /* Widens the type to every int, so that registered values are valid ones
   * (in C++ an enumeration only holds the values its enumerators span). */
  _KRV_FORMAT_OPEN = G_MAXINT /*< skip >*/
} KrvFormat;

typedef struct _KrvFormatDefinition KrvFormatDefinition;

struct _KrvFormatDefinition {
  KrvFormat value;
  const gchar *nick;
  const gchar *description;
  GQuark quark;
};

/* Registered definitions live for the whole process. */
KrvFormat krv_format_register (const gchar *nick, const gchar *description);
KrvFormat krv_format_get_by_nick (const gchar *nick);
const KrvFormatDefinition *krv_format_get_details (KrvFormat format);
const gchar *krv_format_get_name (KrvFormat format);
GQuark krv_format_to_quark (KrvFormat format);
/* An iterator over the definitions (items are const KrvFormatDefinition *), in
 * registration order; it answers RESYNC when a format is registered meanwhile. */
KrvIterator *krv_format_iterate_definitions (void);
/* TRUE when `format` occurs in the 0-terminated array `formats`. */
gboolean krv_formats_contains (const KrvFormat *formats, KrvFormat format);

KRV_END_DECLS

#endif /* __KRV_FORMAT_H__ */
