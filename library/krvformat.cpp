/* Formats: the built-in units and the ones registered at run time by nick. */
#include "krv-private.h"

#include <korvid/krvenumtypes.h>
#include <korvid/krvformat.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>

#include <string.h>

/* Everything below is guarded by format_lock. Definitions are never freed: callers
 * keep the pointers that krv_format_get_details and the iterator hand out. */
static GMutex format_lock;
static GHashTable *nick_to_format = NULL;  /* nick -> KrvFormatDefinition */
static GHashTable *format_to_nick = NULL;  /* value -> KrvFormatDefinition */
static GList *definitions = NULL;          /* in registration order */
static GList *definitions_tail = NULL;
/* The next free value; it also serves as the iterators' cookie, so any
 * registration makes a running iteration resynchronise. */
static guint32 n_values = 1;

namespace {

struct BuiltinFormat {
  KrvFormat value;
  const char *nick;
  const char *description;
};

}  // namespace

static constexpr BuiltinFormat builtin_formats[] = {
  {KRV_FORMAT_DEFAULT, "default", "Default format for the media type"},
  {KRV_FORMAT_BYTES, "bytes", "Bytes"},
  {KRV_FORMAT_TIME, "time", "Time"},
  {KRV_FORMAT_BUFFERS, "buffers", "Buffers"},
  {KRV_FORMAT_PERCENT, "percent", "Percent"},
};

static void
ensure_tables_unlocked ()
{
  if (G_LIKELY (nick_to_format != NULL))
    return;
  nick_to_format = g_hash_table_new (g_str_hash, g_str_equal);
  format_to_nick = g_hash_table_new (NULL, NULL);
}

static KrvFormat
register_unlocked (const gchar *nick, const gchar *description)
{
  ensure_tables_unlocked ();
  auto *existing = static_cast<KrvFormatDefinition *> (g_hash_table_lookup (nick_to_format, nick));
  if (existing != NULL)
    return existing->value;

  KrvFormatDefinition *def = g_new0 (KrvFormatDefinition, 1);
  def->value = (KrvFormat) n_values;
  def->nick = g_strdup (nick);
  def->description = g_strdup (description);
  def->quark = g_quark_from_string (def->nick);

  g_hash_table_insert (nick_to_format, (gpointer) def->nick, def);
  g_hash_table_insert (format_to_nick, GINT_TO_POINTER (def->value), def);
  /* Appending at the tail keeps registration O(1) however many formats exist. */
  GList *node = g_list_alloc ();
  node->data = def;
  node->prev = definitions_tail;
  node->next = NULL;
  if (definitions_tail != NULL)
    definitions_tail->next = node;
  else
    definitions = node;
  definitions_tail = node;
  n_values++;
  return def->value;
}

static const KrvFormatDefinition *
lookup_unlocked (KrvFormat format)
{
  if (format_to_nick == NULL)
    return NULL;
  return static_cast<const KrvFormatDefinition *> (
      g_hash_table_lookup (format_to_nick, GINT_TO_POINTER (format)));
}

void
_krv_format_initialize (void)
{
  static gpointer format_class = NULL;

  {
    krv::MutexLock lock (&format_lock);
    for (const BuiltinFormat &b : builtin_formats) {
      KrvFormat value = register_unlocked (b.nick, b.description);
      if (G_UNLIKELY (value != b.value))
        g_warning ("format \"%s\" was registered as %d before initialisation", b.nick, value);
    }
  }
  /* Hold the class so that its values can be looked up cheaply from now on. */
  if (format_class == NULL)
    format_class = g_type_class_ref (krv_format_get_type ());
}

KrvFormat
krv_format_register (const gchar *nick, const gchar *description)
{
  krv_return_val_if_fail (nick != NULL, KRV_FORMAT_UNDEFINED);
  krv_return_val_if_fail (description != NULL, KRV_FORMAT_UNDEFINED);

  krv::MutexLock lock (&format_lock);
  return register_unlocked (nick, description);
}

KrvFormat
krv_format_get_by_nick (const gchar *nick)
{
  krv_return_val_if_fail (nick != NULL, KRV_FORMAT_UNDEFINED);

  krv::MutexLock lock (&format_lock);
  if (nick_to_format == NULL)
    return KRV_FORMAT_UNDEFINED;
  auto *def = static_cast<KrvFormatDefinition *> (g_hash_table_lookup (nick_to_format, nick));
  return def != NULL ? def->value : KRV_FORMAT_UNDEFINED;
}

gboolean
krv_formats_contains (const KrvFormat *formats, KrvFormat format)
{
  if (formats == NULL)
    return FALSE;
  for (; *formats != KRV_FORMAT_UNDEFINED; formats++) {
    if (*formats == format)
      return TRUE;
  }
  return FALSE;
}

const KrvFormatDefinition *
krv_format_get_details (KrvFormat format)
{
  krv::MutexLock lock (&format_lock);
  return lookup_unlocked (format);
}

const gchar *
krv_format_get_name (KrvFormat format)
{
  krv::MutexLock lock (&format_lock);
  const KrvFormatDefinition *def = lookup_unlocked (format);
  return def != NULL ? def->nick : NULL;
}

GQuark
krv_format_to_quark (KrvFormat format)
{
  krv::MutexLock lock (&format_lock);
  const KrvFormatDefinition *def = lookup_unlocked (format);
  return def != NULL ? def->quark : 0;
}

KrvIterator *
krv_format_iterate_definitions (void)
{
  krv::MutexLock lock (&format_lock);
  /* The list iterator reads through &definitions at every step and resync, so
   * definitions registered later are seen after a resync. */
  return krv_iterator_new_list (G_TYPE_POINTER, &format_lock, &n_values, &definitions, NULL,
                                NULL, NULL);
}
