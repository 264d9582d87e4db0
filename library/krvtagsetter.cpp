/* The tag setter interface: elements that collect tags set by the application. */
#include "krv-private.h"

#include <korvid/krvelement.h>
#include <korvid/krvtaglist.h>

namespace {

/* Per-object record; lock guards mode and list. */
struct KrvTagData {
  // Starts as KRV_TAG_MERGE_KEEP. It is only stored for callers to read back: the add and merge
  // functions take their own mode argument and ignore this one.
  KrvTagMergeMode mode;
  // NULL until the first tags arrive, and NULL again after a reset.
  KrvTagList *list;
  GMutex lock;
};

}  // namespace

// Guards the quark and the creation of records, not their contents. Being static, it needs no
// g_mutex_init.
static GMutex create_mutex;
static GQuark tag_data_quark = 0;

// Destroy notify for the qdata, run by GObject when the setter is finalized.
static void
tag_data_free (gpointer p)
{
  auto *data = static_cast<KrvTagData *> (p);
  g_clear_pointer (&data->list, krv_tag_list_free);
  g_mutex_clear (&data->lock);
  g_free (data);
}

// Returns the setter's record, attaching one on first use. The object owns it, so callers never
// free it. create_mutex is released on return, before callers take data->lock, so the two locks
// are never nested.
static KrvTagData *
get_data (KrvTagSetter *setter)
{
  // Lookup and attach must be one step. Otherwise two threads could both find no record, and the
  // second attach would destroy the record the first is already using.
  krv::MutexLock lock (&create_mutex);
  if (tag_data_quark == 0)
    tag_data_quark = g_quark_from_static_string ("KRV_TAG_SETTER");
  auto *data = static_cast<KrvTagData *> (g_object_get_qdata (G_OBJECT (setter), tag_data_quark));
  if (data == NULL) {
    data = g_new0 (KrvTagData, 1);
    g_mutex_init (&data->lock);
    data->mode = KRV_TAG_MERGE_KEEP;
    data->list = NULL;
    g_object_set_qdata_full (G_OBJECT (setter), tag_data_quark, data, tag_data_free);
  }
  return data;
}

/* The setter's list, made on first use; data->lock must be held. */
static KrvTagList *
list_unlocked (KrvTagData *data)
{
  if (data->list == NULL)
    data->list = krv_tag_list_new ();
  return data->list;
}

GType
krv_tag_setter_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    const GTypeInfo info = {
      sizeof (KrvTagSetterIFace), NULL, NULL, NULL, NULL, NULL, 0, 0, NULL, NULL,
    };
    GType type = g_type_register_static (G_TYPE_INTERFACE, "KrvTagSetter", &info, GTypeFlags (0));
    // Only types derived from the element type can implement this interface.
    g_type_interface_add_prerequisite (type, KRV_TYPE_ELEMENT);
    // Publishes the type last, so threads waiting in g_once_init_enter never see it without its
    // prerequisite.
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

// Drops the list but leaves the merge mode as it was.
void
krv_tag_setter_reset_tags (KrvTagSetter *setter)
{
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  g_clear_pointer (&data->list, krv_tag_list_free);
}

void
krv_tag_setter_merge_tags (KrvTagSetter *setter, const KrvTagList *list, KrvTagMergeMode mode)
{
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  krv_return_if_fail (KRV_IS_TAG_LIST (list));

  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  if (data->list == NULL) {
    // With no list yet, the tags are copied whatever the mode, except for KRV_TAG_MERGE_KEEP_ALL,
    // which adds nothing and leaves the list NULL. The caller keeps its own list.
    if (mode != KRV_TAG_MERGE_KEEP_ALL)
      data->list = krv_tag_list_copy (list);
  } else {
    krv_tag_list_insert (data->list, list, mode);
  }
}

void
krv_tag_setter_add_tags (KrvTagSetter *setter, KrvTagMergeMode mode, const gchar *tag, ...)
{
  // Checked before va_start, so an early return never skips va_end.
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  va_list args;
  va_start (args, tag);
  // The valist variant takes data->lock itself. GMutex is not recursive, so holding it here would
  // deadlock.
  krv_tag_setter_add_tag_valist (setter, mode, tag, args);
  va_end (args);
}

void
krv_tag_setter_add_tag_values (KrvTagSetter *setter, KrvTagMergeMode mode,
                               const gchar *tag, ...)
{
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  va_list args;
  va_start (args, tag);
  krv_tag_setter_add_tag_valist_values (setter, mode, tag, args);
  va_end (args);
}

void
krv_tag_setter_add_tag_valist (KrvTagSetter *setter, KrvTagMergeMode mode,
                               const gchar *tag, va_list var_args)
{
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  // list_unlocked runs under the lock taken above, so two threads cannot both create a list.
  krv_tag_list_add_valist (list_unlocked (data), mode, tag, var_args);
}

void
krv_tag_setter_add_tag_valist_values (KrvTagSetter *setter, KrvTagMergeMode mode,
                                      const gchar *tag, va_list var_args)
{
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  krv_tag_list_add_valist_values (list_unlocked (data), mode, tag, var_args);
}

void
krv_tag_setter_add_tag_value (KrvTagSetter *setter, KrvTagMergeMode mode, const gchar *tag,
                              const GValue *value)
{
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  krv_tag_list_add_value (list_unlocked (data), mode, tag, value);
}

// Returns the setter's own list, not a copy, so the caller must not free it. Unlike the add
// functions it creates nothing: the result is NULL if no list has been made since the start or the
// last reset.
const KrvTagList *
krv_tag_setter_get_tag_list (KrvTagSetter *setter)
{
  krv_return_val_if_fail (KRV_IS_TAG_SETTER (setter), NULL);
  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  return data->list;
}

void
krv_tag_setter_set_tag_merge_mode (KrvTagSetter *setter, KrvTagMergeMode mode)
{
  krv_return_if_fail (KRV_IS_TAG_SETTER (setter));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  data->mode = mode;
}

KrvTagMergeMode
krv_tag_setter_get_tag_merge_mode (KrvTagSetter *setter)
{
  // KRV_TAG_MERGE_UNDEFINED marks an invalid setter; a valid one with no mode set yields
  // KRV_TAG_MERGE_KEEP.
  krv_return_val_if_fail (KRV_IS_TAG_SETTER (setter), KRV_TAG_MERGE_UNDEFINED);
  KrvTagData *data = get_data (setter);
  krv::MutexLock lock (&data->lock);
  return data->mode;
}
