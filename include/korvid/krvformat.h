/* Korvid: formats, the open enumeration of units for positions, durations and sizes. */
#ifndef __KRV_FORMAT_H__
#define __KRV_FORMAT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krviterator.h>

KRV_BEGIN_DECLS

/**
 * KrvFormat:
 * @KRV_FORMAT_UNDEFINED: no format
 * @KRV_FORMAT_DEFAULT: the element's default unit (samples for audio, frames for
 *   video)
 * @KRV_FORMAT_BYTES: bytes
 * @KRV_FORMAT_TIME: time in nanoseconds
 * @KRV_FORMAT_BUFFERS: buffers
 * @KRV_FORMAT_PERCENT: a proportion of the stream
 *
 * The units of positions, durations and sizes. The enumeration is open: values
 * from %KRV_FORMAT_PERCENT + 1 upwards are handed out by krv_format_register().
 */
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

/**
 * KrvFormatDefinition:
 * @value: the format
 * @nick: its short name, such as "time"
 * @description: its description for people
 * @quark: the quark of @nick
 *
 * The details of a format, registered once and kept for the whole process.
 */
struct _KrvFormatDefinition {
  KrvFormat value;
  const gchar *nick;
  const gchar *description;
  GQuark quark;
};

/**
 * krv_format_register:
 * @nick: the short name of the format
 * @description: its description for people
 *
 * Registers a new format, or finds the one registered under @nick already.
 * Thread-safe; the definition lives for the whole process.
 *
 * Returns: the format registered under @nick
 */
KrvFormat krv_format_register (const gchar *nick, const gchar *description);
/**
 * krv_format_get_by_nick:
 * @nick: the short name of a format
 *
 * Looks a format up by its short name.
 *
 * Returns: the format, or %KRV_FORMAT_UNDEFINED when none has that name
 */
KrvFormat krv_format_get_by_nick (const gchar *nick);
/**
 * krv_format_get_details:
 * @format: a format
 *
 * Gives the definition of a format.
 *
 * Returns: (transfer none) (nullable): the definition, which lives for the
 *   whole process, or %NULL for an unknown format
 */
const KrvFormatDefinition *krv_format_get_details (KrvFormat format);
/**
 * krv_format_get_name:
 * @format: a format
 *
 * Gives the short name of a format.
 *
 * Returns: (transfer none) (nullable): the name, or %NULL for an unknown format
 */
const gchar *krv_format_get_name (KrvFormat format);
/**
 * krv_format_to_quark:
 * @format: a format
 *
 * Gives the quark of the short name of a format.
 *
 * Returns: the quark, or 0 for an unknown format
 */
GQuark krv_format_to_quark (KrvFormat format);
/**
 * krv_format_iterate_definitions:
 *
 * Gives an iterator over the format definitions in registration order; the
 * items are `const KrvFormatDefinition *` owned by the library. It answers
 * %KRV_ITERATOR_RESYNC when a format is registered meanwhile.
 *
 * Returns: (transfer full): a new iterator
 */
KrvIterator *krv_format_iterate_definitions (void);
/**
 * krv_formats_contains:
 * @formats: (array zero-terminated=1) (nullable): formats, ended by
 *   %KRV_FORMAT_UNDEFINED
 * @format: the format to look for
 *
 * Tells whether @format occurs in @formats.
 *
 * Returns: %TRUE when it does
 */
gboolean krv_formats_contains (const KrvFormat *formats, KrvFormat format);

KRV_END_DECLS

#endif /* __KRV_FORMAT_H__ */
