/* Korvid: structures, named ordered collections of typed fields. */
#ifndef __KRV_STRUCTURE_H__
#define __KRV_STRUCTURE_H__

#include <stdarg.h>
#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvclock.h>

KRV_BEGIN_DECLS

struct _KrvDateTime;

GType krv_structure_get_type (void);

#define KRV_TYPE_STRUCTURE (krv_structure_get_type ())
#define KRV_STRUCTURE(object) ((KrvStructure *) (object))
#define KRV_IS_STRUCTURE(object)                                                 \
  ((object) != NULL && (KRV_STRUCTURE (object)->type == KRV_TYPE_STRUCTURE))

typedef struct _KrvStructure KrvStructure;

/* Called for each field in order; returning FALSE stops the walk. */
typedef gboolean (*KrvStructureForeachFunc) (GQuark field_id, const GValue *value,
                                             gpointer user_data);
typedef gboolean (*KrvStructureMapFunc) (GQuark field_id, GValue *value,
                                         gpointer user_data);

struct _KrvStructure {
  GType type;

  /*< private >*/
  GQuark name;

  /* The owner's reference count (caps, event, message...), NULL when free-standing:
   * the structure may only change while that count is 1. */
  gint *parent_refcount;

  GArray *fields;

  gpointer _krv_reserved;
};

/* Creation and destruction */
KrvStructure *krv_structure_empty_new (const gchar *name);
KrvStructure *krv_structure_id_empty_new (GQuark quark);
KrvStructure *krv_structure_new (const gchar *name, const gchar *firstfield, ...)
  G_GNUC_NULL_TERMINATED;
KrvStructure *krv_structure_new_valist (const gchar *name, const gchar *firstfield,
                                        va_list varargs);
KrvStructure *krv_structure_id_new (GQuark name_quark, GQuark field_quark, ...);
KrvStructure *krv_structure_copy (const KrvStructure *structure);
void krv_structure_set_parent_refcount (KrvStructure *structure, gint *refcount);
void krv_structure_free (KrvStructure *structure);

/* Names */
const gchar *krv_structure_get_name (const KrvStructure *structure);
GQuark krv_structure_get_name_id (const KrvStructure *structure);
gboolean krv_structure_has_name (const KrvStructure *structure, const gchar *name);
void krv_structure_set_name (KrvStructure *structure, const gchar *name);

/* Field values */
void krv_structure_id_set_value (KrvStructure *structure, GQuark field,
                                 const GValue *value);
void krv_structure_set_value (KrvStructure *structure, const gchar *fieldname,
                              const GValue *value);
/* Takes ownership of @value's content, also when a check refuses it (@value is left
 * unset either way). */
void krv_structure_id_take_value (KrvStructure *structure, GQuark field, GValue *value);
/* Takes ownership of @value's content, as krv_structure_id_take_value. */
void krv_structure_take_value (KrvStructure *structure, const gchar *fieldname,
                               GValue *value);
void krv_structure_set (KrvStructure *structure, const gchar *fieldname, ...)
  G_GNUC_NULL_TERMINATED;
void krv_structure_set_valist (KrvStructure *structure, const gchar *fieldname,
                               va_list varargs);
void krv_structure_id_set (KrvStructure *structure, GQuark fieldname, ...);
void krv_structure_id_set_valist (KrvStructure *structure, GQuark fieldname,
                                  va_list varargs);
gboolean krv_structure_get_valist (const KrvStructure *structure,
                                   const char *first_fieldname, va_list args);
gboolean krv_structure_get (const KrvStructure *structure, const char *first_fieldname,
                            ...) G_GNUC_NULL_TERMINATED;
gboolean krv_structure_id_get_valist (const KrvStructure *structure,
                                      GQuark first_field_id, va_list args);
gboolean krv_structure_id_get (const KrvStructure *structure, GQuark first_field_id,
                               ...);
const GValue *krv_structure_id_get_value (const KrvStructure *structure, GQuark field);
const GValue *krv_structure_get_value (const KrvStructure *structure,
                                       const gchar *fieldname);
void krv_structure_remove_field (KrvStructure *structure, const gchar *fieldname);
void krv_structure_remove_fields (KrvStructure *structure, const gchar *fieldname, ...)
  G_GNUC_NULL_TERMINATED;
void krv_structure_remove_fields_valist (KrvStructure *structure,
                                         const gchar *fieldname, va_list varargs);
void krv_structure_remove_all_fields (KrvStructure *structure);

GType krv_structure_get_field_type (const KrvStructure *structure,
                                    const gchar *fieldname);
gboolean krv_structure_foreach (const KrvStructure *structure,
                                KrvStructureForeachFunc func, gpointer user_data);
gboolean krv_structure_map_in_place (KrvStructure *structure, KrvStructureMapFunc func,
                                     gpointer user_data);
gint krv_structure_n_fields (const KrvStructure *structure);
const gchar *krv_structure_nth_field_name (const KrvStructure *structure, guint index);
gboolean krv_structure_id_has_field (const KrvStructure *structure, GQuark field);
gboolean krv_structure_id_has_field_typed (const KrvStructure *structure, GQuark field,
                                           GType type);
gboolean krv_structure_has_field (const KrvStructure *structure, const gchar *fieldname);
gboolean krv_structure_has_field_typed (const KrvStructure *structure,
                                        const gchar *fieldname, GType type);

/* Typed getters: TRUE, and the location written, only when the field holds the type. */
gboolean krv_structure_get_boolean (const KrvStructure *structure,
                                    const gchar *fieldname, gboolean *value);
gboolean krv_structure_get_int (const KrvStructure *structure, const gchar *fieldname,
                                gint *value);
gboolean krv_structure_get_uint (const KrvStructure *structure, const gchar *fieldname,
                                 guint *value);
gboolean krv_structure_get_fourcc (const KrvStructure *structure,
                                   const gchar *fieldname, guint32 *value);
gboolean krv_structure_get_double (const KrvStructure *structure,
                                   const gchar *fieldname, gdouble *value);
gboolean krv_structure_get_date (const KrvStructure *structure, const gchar *fieldname,
                                 GDate **value);
gboolean krv_structure_get_date_time (const KrvStructure *structure,
                                      const gchar *fieldname,
                                      struct _KrvDateTime **value);
gboolean krv_structure_get_clock_time (const KrvStructure *structure,
                                       const gchar *fieldname, KrvClockTime *value);
const gchar *krv_structure_get_string (const KrvStructure *structure,
                                       const gchar *fieldname);
gboolean krv_structure_get_enum (const KrvStructure *structure, const gchar *fieldname,
                                 GType enumtype, gint *value);
gboolean krv_structure_get_fraction (const KrvStructure *structure,
                                     const gchar *fieldname, gint *value_numerator,
                                     gint *value_denominator);

/* Text */
gchar *krv_structure_to_string (const KrvStructure *structure);
KrvStructure *krv_structure_from_string (const gchar *string, gchar **end);

/* Fixation: TRUE when the field was changed to a single value. */
gboolean krv_structure_fixate_field_nearest_int (KrvStructure *structure,
                                                 const char *field_name, int target);
gboolean krv_structure_fixate_field_nearest_double (KrvStructure *structure,
                                                    const char *field_name,
                                                    double target);
gboolean krv_structure_fixate_field_nearest_fraction (KrvStructure *structure,
                                                      const char *field_name,
                                                      const gint target_numerator,
                                                      const gint target_denominator);
gboolean krv_structure_fixate_field_boolean (KrvStructure *structure,
                                             const char *field_name, gboolean target);
gboolean krv_structure_fixate_field_string (KrvStructure *structure,
                                            const gchar *field_name,
                                            const gchar *target);

KRV_END_DECLS

#endif /* __KRV_STRUCTURE_H__ */
