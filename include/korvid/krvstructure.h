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

/**
 * krv_structure_empty_new:
 * @name: the structure's name: a letter, then letters, digits or any of "/-_.:+"
 *
 * Makes a structure without fields.
 *
 * Returns: (transfer full) (nullable): the new structure, or %NULL for an
 *   invalid name
 */
KrvStructure *krv_structure_empty_new (const gchar *name);
KrvStructure *krv_structure_id_empty_new (GQuark quark);
KrvStructure *krv_structure_new (const gchar *name, const gchar *firstfield, ...)
  G_GNUC_NULL_TERMINATED;
KrvStructure *krv_structure_new_valist (const gchar *name, const gchar *firstfield,
                                        va_list varargs);
KrvStructure *krv_structure_id_new (GQuark name_quark, GQuark field_quark, ...);
/**
 * krv_structure_copy:
 * @structure: a structure
 *
 * Makes a deep copy, owned by nobody else.
 *
 * Returns: (transfer full): the copy
 */
KrvStructure *krv_structure_copy (const KrvStructure *structure);
void krv_structure_set_parent_refcount (KrvStructure *structure, gint *refcount);
/**
 * krv_structure_free:
 * @structure: (transfer full): a structure
 *
 * Frees a structure that belongs to no caps, event, message or query.
 */
void krv_structure_free (KrvStructure *structure);

/**
 * krv_structure_get_name:
 * @structure: a structure
 *
 * Gives the name of a structure.
 *
 * Returns: (transfer none): the name
 */
const gchar *krv_structure_get_name (const KrvStructure *structure);
GQuark krv_structure_get_name_id (const KrvStructure *structure);
gboolean krv_structure_has_name (const KrvStructure *structure, const gchar *name);
void krv_structure_set_name (KrvStructure *structure, const gchar *name);

/* Field values */
void krv_structure_id_set_value (KrvStructure *structure, GQuark field,
                                 const GValue *value);
/**
 * krv_structure_set_value:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: the value, copied
 *
 * Sets a field to a copy of @value, replacing the field of that name.
 */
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
/**
 * krv_structure_get_value:
 * @structure: a structure
 * @fieldname: the name of the field
 *
 * Gives the value of a field, borrowed from the structure.
 *
 * Returns: (transfer none) (nullable): the value, or %NULL when there is no such
 *   field
 */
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
/**
 * krv_structure_n_fields:
 * @structure: a structure
 *
 * Gives the number of fields.
 *
 * Returns: the number of fields
 */
gint krv_structure_n_fields (const KrvStructure *structure);
const gchar *krv_structure_nth_field_name (const KrvStructure *structure, guint index);
gboolean krv_structure_id_has_field (const KrvStructure *structure, GQuark field);
gboolean krv_structure_id_has_field_typed (const KrvStructure *structure, GQuark field,
                                           GType type);
/**
 * krv_structure_has_field:
 * @structure: a structure
 * @fieldname: the name of the field
 *
 * Tells whether a field exists.
 *
 * Returns: %TRUE when it does
 */
gboolean krv_structure_has_field (const KrvStructure *structure, const gchar *fieldname);
gboolean krv_structure_has_field_typed (const KrvStructure *structure,
                                        const gchar *fieldname, GType type);

/**
 * krv_structure_get_boolean:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out): where the value goes
 *
 * Reads a field holding a boolean; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds a boolean
 */
gboolean krv_structure_get_boolean (const KrvStructure *structure,
                                    const gchar *fieldname, gboolean *value);
/**
 * krv_structure_get_int:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out): where the value goes
 *
 * Reads a field holding an int; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds an int
 */
gboolean krv_structure_get_int (const KrvStructure *structure, const gchar *fieldname,
                                gint *value);
/**
 * krv_structure_get_uint:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out): where the value goes
 *
 * Reads a field holding an unsigned int; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds an unsigned int
 */
gboolean krv_structure_get_uint (const KrvStructure *structure, const gchar *fieldname,
                                 guint *value);
/**
 * krv_structure_get_fourcc:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out): where the value goes
 *
 * Reads a field holding a fourcc; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds a fourcc
 */
gboolean krv_structure_get_fourcc (const KrvStructure *structure,
                                   const gchar *fieldname, guint32 *value);
/**
 * krv_structure_get_double:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out): where the value goes
 *
 * Reads a field holding a double; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds a double
 */
gboolean krv_structure_get_double (const KrvStructure *structure,
                                   const gchar *fieldname, gdouble *value);
/**
 * krv_structure_get_date:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out) (transfer full): a copy of the date
 *
 * Reads a field holding a date; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds a date
 */
gboolean krv_structure_get_date (const KrvStructure *structure, const gchar *fieldname,
                                 GDate **value);
/**
 * krv_structure_get_date_time:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out) (transfer full): a new reference to the date and time
 *
 * Reads a field holding a date and time; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds a date and time
 */
gboolean krv_structure_get_date_time (const KrvStructure *structure,
                                      const gchar *fieldname,
                                      struct _KrvDateTime **value);
/**
 * krv_structure_get_clock_time:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value: (out): where the value goes
 *
 * Reads a field holding a clock time; @value is written only when it does.
 *
 * Returns: %TRUE when the field exists and holds a clock time
 */
gboolean krv_structure_get_clock_time (const KrvStructure *structure,
                                       const gchar *fieldname, KrvClockTime *value);
/**
 * krv_structure_get_string:
 * @structure: a structure
 * @fieldname: the name of the field
 *
 * Reads a field holding a string.
 *
 * Returns: (transfer none) (nullable): the string, borrowed from the structure,
 *   or %NULL when the field is missing or holds another type
 */
const gchar *krv_structure_get_string (const KrvStructure *structure,
                                       const gchar *fieldname);
/**
 * krv_structure_get_enum:
 * @structure: a structure
 * @fieldname: the name of the field
 * @enumtype: the enumeration type
 * @value: (out): where the value goes
 *
 * Reads a field holding a value of the enumeration @enumtype; @value is written
 * only when it does.
 *
 * Returns: %TRUE when the field exists and holds such a value
 */
gboolean krv_structure_get_enum (const KrvStructure *structure, const gchar *fieldname,
                                 GType enumtype, gint *value);
/**
 * krv_structure_get_fraction:
 * @structure: a structure
 * @fieldname: the name of the field
 * @value_numerator: (out): where the numerator goes
 * @value_denominator: (out): where the denominator goes
 *
 * Reads a field holding a fraction; the outputs are written only when it does.
 *
 * Returns: %TRUE when the field exists and holds a fraction
 */
gboolean krv_structure_get_fraction (const KrvStructure *structure,
                                     const gchar *fieldname, gint *value_numerator,
                                     gint *value_denominator);

/**
 * krv_structure_to_string:
 * @structure: a structure
 *
 * Writes a structure as text, such as "a/b, x=(int)3;", which
 * krv_structure_from_string() reads back.
 *
 * Returns: (transfer full): a newly allocated string
 */
gchar *krv_structure_to_string (const KrvStructure *structure);
/**
 * krv_structure_from_string:
 * @string: the text
 * @end: (out) (optional) (transfer none): where the text of the structure ended,
 *   a pointer into @string
 *
 * Reads a structure from text.
 *
 * Returns: (transfer full) (nullable): the new structure, or %NULL when the text
 *   is not one
 */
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
