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

GType krv_preset_get_type (void);

gchar **krv_preset_get_preset_names (KrvPreset *preset);
gchar **krv_preset_get_property_names (KrvPreset *preset);
gboolean krv_preset_load_preset (KrvPreset *preset, const gchar *name);
gboolean krv_preset_save_preset (KrvPreset *preset, const gchar *name);
gboolean krv_preset_rename_preset (KrvPreset *preset, const gchar *old_name,
                                   const gchar *new_name);
gboolean krv_preset_delete_preset (KrvPreset *preset, const gchar *name);
/* A NULL or empty value removes the annotation. */
gboolean krv_preset_set_meta (KrvPreset *preset, const gchar *name, const gchar *tag,
                              const gchar *value);
gboolean krv_preset_get_meta (KrvPreset *preset, const gchar *name, const gchar *tag,
                              gchar **value);

KRV_END_DECLS

#endif /* __KRV_PRESET_H__ */
