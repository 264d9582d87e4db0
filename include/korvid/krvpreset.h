/* Korvid: the preset interface, named sets of property values that elements can
 * save, load, rename, delete and annotate. The default implementation keeps the
 * presets of an element type in a key file per user, merged with a system file. */
#ifndef __KRV_PRESET_H__
#define __KRV_PRESET_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_PRESET (krv_preset_get_type ())
#define KRV_PRESET(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PRESET, KrvPreset))
#define KRV_IS_PRESET(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PRESET))
#define KRV_PRESET_GET_INTERFACE(obj)                                            \
  (G_TYPE_INSTANCE_GET_INTERFACE ((obj), KRV_TYPE_PRESET, KrvPresetInterface))

typedef struct _KrvPreset KrvPreset;
typedef struct _KrvPresetInterface KrvPresetInterface;

/**
 * KrvPreset:
 *
 * The interface of elements that keep named sets of property values
 * ("presets"). The default implementation stores the presets of an element
 * type in a key file per user (~/.korvid-0.10/presets), merged with a system
 * file, and saves every change at once; the functions may therefore block on
 * the disk and should not be called from a streaming thread.
 */
/**
 * KrvPresetInterface:
 * @parent: the parent interface
 * @get_preset_names: returns a new %NULL-terminated array (g_strfreev()) of
 *   the preset names
 * @get_property_names: returns a new %NULL-terminated array (g_strfreev()) of
 *   the names of the properties a preset holds
 * @load_preset: sets the properties from a preset
 * @save_preset: saves the current property values as a preset
 * @rename_preset: renames a preset
 * @delete_preset: removes a preset
 * @set_meta: sets or (with a %NULL or empty value) removes an annotation of a
 *   preset
 * @get_meta: puts a new string (or %NULL) in its last argument
 *
 * The virtual functions of #KrvPreset; the defaults implement all of them.
 */
struct _KrvPresetInterface {
  GTypeInterface parent;

  /* new NULL-terminated arrays (g_strfreev) */
  gchar **(*get_preset_names) (KrvPreset *preset);
  gchar **(*get_property_names) (KrvPreset *preset);

  gboolean (*load_preset) (KrvPreset *preset, const gchar *name);
  gboolean (*save_preset) (KrvPreset *preset, const gchar *name);
  gboolean (*rename_preset) (KrvPreset *preset, const gchar *old_name,
                             const gchar *new_name);
  gboolean (*delete_preset) (KrvPreset *preset, const gchar *name);

  gboolean (*set_meta) (KrvPreset *preset, const gchar *name, const gchar *tag,
                        const gchar *value);
  /* *value receives a new string or NULL */
  gboolean (*get_meta) (KrvPreset *preset, const gchar *name, const gchar *tag,
                        gchar **value);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * krv_preset_get_type:
 *
 * Gets the type of the preset interface.
 *
 * Returns: the interface type #KrvPreset
 */
GType krv_preset_get_type (void);

/**
 * krv_preset_get_preset_names:
 * @preset: an object implementing #KrvPreset
 *
 * Lists the presets of the object's type, the user's and the system's.
 *
 * Returns: (transfer full) (array zero-terminated=1) (nullable): a new array of
 *   the preset names, sorted (free with g_strfreev()), or %NULL when the
 *   presets cannot be read
 */
gchar **krv_preset_get_preset_names (KrvPreset *preset);
/**
 * krv_preset_get_property_names:
 * @preset: an object implementing #KrvPreset
 *
 * By default: the readable and writable properties that are not
 * construct-only.
 *
 * Returns: (transfer full) (array zero-terminated=1) (nullable): a new array of
 *   the names of the properties a preset holds (free with g_strfreev()), or
 *   %NULL when there are none
 */
gchar **krv_preset_get_property_names (KrvPreset *preset);
/**
 * krv_preset_load_preset:
 * @preset: an object implementing #KrvPreset
 * @name: a preset name
 *
 * Sets the object's properties to the values of the preset.
 *
 * Returns: %TRUE when the preset exists and was applied
 */
gboolean krv_preset_load_preset (KrvPreset *preset, const gchar *name);
/**
 * krv_preset_save_preset:
 * @preset: an object implementing #KrvPreset
 * @name: a preset name
 *
 * Saves the current values of the object's properties under @name, replacing
 * a preset of that name, and writes the user's file.
 *
 * Returns: %TRUE when the preset was saved
 */
gboolean krv_preset_save_preset (KrvPreset *preset, const gchar *name);
/**
 * krv_preset_rename_preset:
 * @preset: an object implementing #KrvPreset
 * @old_name: the name of an existing preset
 * @new_name: its new name
 *
 * Renames a preset; the new name must be valid and the old one exist.
 *
 * Returns: %TRUE when the preset was renamed and saved
 */
gboolean krv_preset_rename_preset (KrvPreset *preset, const gchar *old_name,
                                   const gchar *new_name);
/**
 * krv_preset_delete_preset:
 * @preset: an object implementing #KrvPreset
 * @name: the name of an existing preset
 *
 * Removes a preset and saves the file.
 *
 * Returns: %TRUE when the preset was removed and the file saved
 */
gboolean krv_preset_delete_preset (KrvPreset *preset, const gchar *name);
/**
 * krv_preset_set_meta:
 * @preset: an object implementing #KrvPreset
 * @name: a preset name
 * @tag: the annotation's name (for instance "comment")
 * @value: (nullable): the annotation's text; %NULL or empty removes it
 *
 * Sets or removes an annotation of a preset and saves the file.
 *
 * Returns: %TRUE when the change was saved
 */
gboolean krv_preset_set_meta (KrvPreset *preset, const gchar *name, const gchar *tag,
                              const gchar *value);
/**
 * krv_preset_get_meta:
 * @preset: an object implementing #KrvPreset
 * @name: a preset name
 * @tag: the annotation's name
 * @value: (out) (transfer full) (nullable): receives a new string with the
 *   annotation's text (free with g_free()), or %NULL when there is none
 *
 * Reads an annotation of a preset.
 *
 * Returns: %TRUE when the presets could be read (@value may still be %NULL)
 */
gboolean krv_preset_get_meta (KrvPreset *preset, const gchar *name, const gchar *tag,
                              gchar **value);

KRV_END_DECLS

#endif /* __KRV_PRESET_H__ */
