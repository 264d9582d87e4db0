/* Korvid: structures, named ordered collections of typed fields. */
#ifndef __KRV_STRUCTURE_H__
#define __KRV_STRUCTURE_H__

#include <stdarg.h>
#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvclock.h>

/* Declares the generic container that caps, events, queries and tag lists in this library build
   upon. A structure has a name and an array of fields, each with a quark as its key and a GValue
   as its content. Fields are written through the set and take calls, read through the generic or
   typed getters, and walked with a callback or by index. Many calls come in two forms, one taking
   a string and one, marked id, taking a quark. Changes are allowed only while the owner, if there
   is one, has a single reference. */
KRV_BEGIN_DECLS

struct _KrvDateTime;

/**
 * krv_structure_get_type:
 *
 * The boxed type of #KrvStructure; copying a boxed structure copies it.
 *
 * Returns: the #GType of #KrvStructure
 */
GType krv_structure_get_type (void);

#define KRV_TYPE_STRUCTURE (krv_structure_get_type ())
#define KRV_STRUCTURE(object) ((KrvStructure *) (object))
/* The argument is evaluated twice, so it must have no side effects. The NULL test comes first to
   keep the type read from following a null pointer. */
#define KRV_IS_STRUCTURE(object)                                                 \
  ((object) != NULL && (KRV_STRUCTURE (object)->type == KRV_TYPE_STRUCTURE))

typedef struct _KrvStructure KrvStructure;

/**
 * KrvStructureForeachFunc:
 * @field_id: the quark of the field name
 * @value: (transfer none): the field's value, which still belongs to the
 *   structure
 * @user_data: the data given to krv_structure_foreach()
 *
 * Called by krv_structure_foreach() for each field in order.
 *
 * Returns: %TRUE to go on, %FALSE to stop the walk
 */
typedef gboolean (*KrvStructureForeachFunc) (GQuark field_id, const GValue *value,
                                             gpointer user_data);
/**
 * KrvStructureMapFunc:
 * @field_id: the quark of the field name
 * @value: (transfer none): the field's value, which the function may change
 *   in place
 * @user_data: the data given to krv_structure_map_in_place()
 *
 * Called by krv_structure_map_in_place() for each field in order.
 *
 * Returns: %TRUE to go on, %FALSE to stop the walk
 */
typedef gboolean (*KrvStructureMapFunc) (GQuark field_id, GValue *value,
                                         gpointer user_data);

/**
 * KrvStructure:
 * @type: the #GType of structures, %KRV_TYPE_STRUCTURE
 *
 * A named, ordered collection of fields, each a name (a #GQuark) with a
 * #GValue. Caps, events, messages, queries and tag lists are made of
 * structures. A structure owned by one of them (see
 * krv_structure_set_parent_refcount()) may only change while its owner's
 * reference count is 1, and is freed by its owner.
 */
struct _KrvStructure {
  /* Read by KRV_IS_STRUCTURE through a bare cast, so it must stay the first member. There is no
     GObject header in front of it to check against. */
  GType type;

  /*< private >*/
  GQuark name;

  /* The owner's reference count (caps, event, message...), NULL when free-standing:
   * the structure may only change while that count is 1. */
  gint *parent_refcount;

  /* A GArray keeps its elements in one block and may move that block when it grows, so a pointer
     into it must not be held across the adding of a field. */
  GArray *fields;

  gpointer _krv_reserved;
};

/* Creation and destruction */
/**
 * krv_structure_empty_new:
 * @name: the structure's name
 *
 * Creates a structure without fields.
 *
 * Returns: (transfer full): the new structure; free it with krv_structure_free()
 */
KrvStructure *krv_structure_empty_new (const gchar *name);
/**
 * krv_structure_id_empty_new:
 * @quark: the structure's name as a quark
 *
 * Creates a structure without fields, named by a quark.
 *
 * Returns: (transfer full): the new structure
 */
KrvStructure *krv_structure_id_empty_new (GQuark quark);
/**
 * krv_structure_new: (skip)
 * @name: the structure's name
 * @firstfield: (nullable): the first field name, followed by its #GType and
 *   value, then further triples, ending with %NULL
 * @...: the rest of the fields
 *
 * Creates a structure with fields; bindings use krv_structure_empty_new()
 * and krv_structure_set_value().
 *
 * Returns: (transfer full): the new structure
 */
KrvStructure *krv_structure_new (const gchar *name, const gchar *firstfield, ...)
  G_GNUC_NULL_TERMINATED;
/**
 * krv_structure_new_valist: (skip)
 * @name: the structure's name
 * @firstfield: (nullable): the first field name
 * @varargs: its type and value, then further triples, ending with %NULL
 *
 * Creates a structure as krv_structure_new() does, from a #va_list.
 *
 * Returns: (transfer full): the new structure
 */
KrvStructure *krv_structure_new_valist (const gchar *name, const gchar *firstfield,
                                        va_list varargs);
/**
 * krv_structure_id_new: (skip)
 * @name_quark: the structure's name as a quark
 * @field_quark: the first field's quark, followed by its #GType and value,
 *   then further triples, ending with 0
 * @...: the rest of the fields
 *
 * Creates a structure with fields named by quarks; bindings use
 * krv_structure_id_empty_new() and krv_structure_id_set_value().
 *
 * Returns: (transfer full): the new structure
 */
KrvStructure *krv_structure_id_new (GQuark name_quark, GQuark field_quark, ...);
/**
 * krv_structure_copy:
 * @structure: the structure
 *
 * Copies @structure with all its values; the copy belongs to no owner.
 *
 * Returns: (transfer full): the copy
 */
KrvStructure *krv_structure_copy (const KrvStructure *structure);
/**
 * krv_structure_set_parent_refcount:
 * @structure: the structure
 * @refcount: (type gpointer) (nullable): the owner's reference count, or
 *   %NULL to release the structure
 *
 * For implementers of structure owners (caps, events, messages): adopts a
 * free-standing structure, which may then change only while *@refcount is 1,
 * or releases it again. Handing a structure from one owner straight to
 * another is refused.
 */
void krv_structure_set_parent_refcount (KrvStructure *structure, gint *refcount);
/**
 * krv_structure_free:
 * @structure: a structure that belongs to no owner
 *
 * Frees @structure and its values. A structure that belongs to an owner is
 * refused: its owner frees it.
 */
void krv_structure_free (KrvStructure *structure);

/* Names */
/**
 * krv_structure_get_name:
 * @structure: the structure
 *
 * Gives the name of @structure.
 *
 * Returns: (transfer none): the structure's name
 */
const gchar *krv_structure_get_name (const KrvStructure *structure);
/**
 * krv_structure_get_name_id:
 * @structure: the structure
 *
 * Gives the name of @structure as a quark.
 *
 * Returns: the structure's name as a quark
 */
GQuark krv_structure_get_name_id (const KrvStructure *structure);
/**
 * krv_structure_has_name:
 * @structure: the structure
 * @name: a name
 *
 * Tells whether @structure is named @name.
 *
 * Returns: %TRUE when @structure is named @name
 */
gboolean krv_structure_has_name (const KrvStructure *structure, const gchar *name);
/**
 * krv_structure_set_name:
 * @structure: the mutable structure
 * @name: the new name
 *
 * Renames @structure.
 */
void krv_structure_set_name (KrvStructure *structure, const gchar *name);

/* Field values */
/**
 * krv_structure_id_set_value:
 * @structure: the mutable structure
 * @field: the field's quark
 * @value: the value, copied
 *
 * Sets the field to a copy of @value, replacing any value it held; a new
 * field goes to the end.
 */
void krv_structure_id_set_value (KrvStructure *structure, GQuark field,
                                 const GValue *value);
/**
 * krv_structure_set_value:
 * @structure: the mutable structure
 * @fieldname: the field name
 * @value: the value, copied
 *
 * Sets the field to a copy of @value, as krv_structure_id_set_value() does.
 */
void krv_structure_set_value (KrvStructure *structure, const gchar *fieldname,
                              const GValue *value);
/**
 * krv_structure_id_take_value:
 * @structure: the mutable structure
 * @field: the field's quark
 * @value: (transfer full): the value, whose content the structure takes
 *
 * Sets the field to @value without copying it. Takes ownership of the content
 * of @value, also when a check refuses it; @value is left zeroed either way.
 */
void krv_structure_id_take_value (KrvStructure *structure, GQuark field, GValue *value);
/**
 * krv_structure_take_value:
 * @structure: the mutable structure
 * @fieldname: the field name
 * @value: (transfer full): the value, whose content the structure takes
 *
 * Sets the field to @value without copying it, as
 * krv_structure_id_take_value() does.
 */
void krv_structure_take_value (KrvStructure *structure, const gchar *fieldname,
                               GValue *value);
/**
 * krv_structure_set: (skip)
 * @structure: the mutable structure
 * @fieldname: the first field name, followed by its #GType and value, then
 *   further triples, ending with %NULL
 * @...: the rest of the fields
 *
 * Sets several fields; bindings use krv_structure_set_value().
 */
void krv_structure_set (KrvStructure *structure, const gchar *fieldname, ...)
  G_GNUC_NULL_TERMINATED;
/**
 * krv_structure_set_valist: (skip)
 * @structure: the mutable structure
 * @fieldname: the first field name
 * @varargs: its type and value, then further triples, ending with %NULL
 *
 * Sets several fields as krv_structure_set() does, from a #va_list.
 */
void krv_structure_set_valist (KrvStructure *structure, const gchar *fieldname,
                               va_list varargs);
/**
 * krv_structure_id_set: (skip)
 * @structure: the mutable structure
 * @fieldname: the first field's quark, followed by its #GType and value, then
 *   further triples, ending with 0
 * @...: the rest of the fields
 *
 * Sets several fields named by quarks; bindings use
 * krv_structure_id_set_value().
 */
void krv_structure_id_set (KrvStructure *structure, GQuark fieldname, ...);
/**
 * krv_structure_id_set_valist: (skip)
 * @structure: the mutable structure
 * @fieldname: the first field's quark
 * @varargs: its type and value, then further triples, ending with 0
 *
 * Sets several fields as krv_structure_id_set() does, from a #va_list.
 */
void krv_structure_id_set_valist (KrvStructure *structure, GQuark fieldname,
                                  va_list varargs);
/**
 * krv_structure_get_valist: (skip)
 * @structure: the structure
 * @first_fieldname: the first field name
 * @args: its #GType and the location for its value, then further triples,
 *   ending with %NULL
 *
 * Reads several fields as krv_structure_get() does, from a #va_list.
 *
 * Returns: %TRUE when every field was there with the type asked for
 */
gboolean krv_structure_get_valist (const KrvStructure *structure,
                                   const char *first_fieldname, va_list args);
/**
 * krv_structure_get: (skip)
 * @structure: the structure
 * @first_fieldname: the first field name, followed by its #GType and the
 *   location for its value, then further triples, ending with %NULL
 * @...: the rest of the fields
 *
 * Reads several fields at once into the locations given; the values read are
 * copies the caller owns (strings to g_free(), boxed types to
 * g_boxed_free(), objects to unref). It stops at the first field missing or
 * of another type. Bindings use krv_structure_get_value().
 *
 * Returns: %TRUE when every field was there with the type asked for
 */
gboolean krv_structure_get (const KrvStructure *structure, const char *first_fieldname,
                            ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_structure_id_get_valist: (skip)
 * @structure: the structure
 * @first_field_id: the first field's quark
 * @args: its #GType and the location for its value, then further triples,
 *   ending with 0
 *
 * Reads several fields as krv_structure_id_get() does, from a #va_list.
 *
 * Returns: %TRUE when every field was there with the type asked for
 */
gboolean krv_structure_id_get_valist (const KrvStructure *structure,
                                      GQuark first_field_id, va_list args);
/**
 * krv_structure_id_get: (skip)
 * @structure: the structure
 * @first_field_id: the first field's quark, followed by its #GType and the
 *   location for its value, then further triples, ending with 0
 * @...: the rest of the fields
 *
 * Reads several fields named by quarks, as krv_structure_get() does; bindings
 * use krv_structure_id_get_value().
 *
 * Returns: %TRUE when every field was there with the type asked for
 */
gboolean krv_structure_id_get (const KrvStructure *structure, GQuark first_field_id,
                               ...);
/**
 * krv_structure_id_get_value:
 * @structure: the structure
 * @field: the field's quark
 *
 * Gives the value of a field.
 *
 * Returns: (transfer none) (nullable): the value, which still belongs to
 *   @structure, or %NULL when there is no such field
 */
const GValue *krv_structure_id_get_value (const KrvStructure *structure, GQuark field);
/**
 * krv_structure_get_value:
 * @structure: the structure
 * @fieldname: the field name
 *
 * Gives the value of a field.
 *
 * Returns: (transfer none) (nullable): the value, which still belongs to
 *   @structure, or %NULL when there is no such field
 */
const GValue *krv_structure_get_value (const KrvStructure *structure,
                                       const gchar *fieldname);
/**
 * krv_structure_remove_field:
 * @structure: the mutable structure
 * @fieldname: the field name
 *
 * Removes the field and frees its value; a missing field is no error.
 */
void krv_structure_remove_field (KrvStructure *structure, const gchar *fieldname);
/**
 * krv_structure_remove_fields: (skip)
 * @structure: the mutable structure
 * @fieldname: the first field name
 * @...: further field names, ending with %NULL
 *
 * Removes several fields; bindings use krv_structure_remove_field().
 */
void krv_structure_remove_fields (KrvStructure *structure, const gchar *fieldname, ...)
  G_GNUC_NULL_TERMINATED;
/**
 * krv_structure_remove_fields_valist: (skip)
 * @structure: the mutable structure
 * @fieldname: the first field name
 * @varargs: further field names, ending with %NULL
 *
 * Removes several fields, as krv_structure_remove_fields() does.
 */
void krv_structure_remove_fields_valist (KrvStructure *structure,
                                         const gchar *fieldname, va_list varargs);
/**
 * krv_structure_remove_all_fields:
 * @structure: the mutable structure
 *
 * Removes every field.
 */
void krv_structure_remove_all_fields (KrvStructure *structure);

/**
 * krv_structure_get_field_type:
 * @structure: the structure
 * @fieldname: the field name
 *
 * Gives the type of a field's value.
 *
 * Returns: the type of the field's value, or %G_TYPE_INVALID when there is no
 *   such field
 */
GType krv_structure_get_field_type (const KrvStructure *structure,
                                    const gchar *fieldname);
/**
 * krv_structure_foreach:
 * @structure: the structure
 * @func: (scope call): called for each field
 * @user_data: (closure): data for @func
 *
 * Calls @func for each field in order until it returns %FALSE. The structure
 * must not change meanwhile.
 *
 * Returns: %TRUE when @func returned %TRUE for every field
 */
gboolean krv_structure_foreach (const KrvStructure *structure,
                                KrvStructureForeachFunc func, gpointer user_data);
/**
 * krv_structure_map_in_place:
 * @structure: the mutable structure
 * @func: (scope call): called for each field; it may change the value
 * @user_data: (closure): data for @func
 *
 * Calls @func for each field in order until it returns %FALSE, letting it
 * change the values in place.
 *
 * Returns: %TRUE when @func returned %TRUE for every field
 */
gboolean krv_structure_map_in_place (KrvStructure *structure, KrvStructureMapFunc func,
                                     gpointer user_data);
/**
 * krv_structure_n_fields:
 * @structure: the structure
 *
 * Counts the fields of @structure.
 *
 * Returns: the number of fields
 */
gint krv_structure_n_fields (const KrvStructure *structure);
/**
 * krv_structure_nth_field_name:
 * @structure: the structure
 * @index: the field's position, below krv_structure_n_fields()
 *
 * Gives the name of a field by its position.
 *
 * Returns: (transfer none): the name of the field at @index
 */
const gchar *krv_structure_nth_field_name (const KrvStructure *structure, guint index);
/**
 * krv_structure_id_has_field:
 * @structure: the structure
 * @field: the field's quark
 *
 * Tells whether @structure has the field.
 *
 * Returns: %TRUE when the field is there
 */
gboolean krv_structure_id_has_field (const KrvStructure *structure, GQuark field);
/**
 * krv_structure_id_has_field_typed:
 * @structure: the structure
 * @field: the field's quark
 * @type: the type wanted
 *
 * Tells whether @structure has the field with a value of @type.
 *
 * Returns: %TRUE when the field is there and holds a value of exactly @type
 */
gboolean krv_structure_id_has_field_typed (const KrvStructure *structure, GQuark field,
                                           GType type);
/**
 * krv_structure_has_field:
 * @structure: the structure
 * @fieldname: the field name
 *
 * Tells whether @structure has the field.
 *
 * Returns: %TRUE when the field is there
 */
gboolean krv_structure_has_field (const KrvStructure *structure, const gchar *fieldname);
/**
 * krv_structure_has_field_typed:
 * @structure: the structure
 * @fieldname: the field name
 * @type: the type wanted
 *
 * Tells whether @structure has the field with a value of @type.
 *
 * Returns: %TRUE when the field is there and holds a value of exactly @type
 */
gboolean krv_structure_has_field_typed (const KrvStructure *structure,
                                        const gchar *fieldname, GType type);

/* Typed getters: TRUE, and the location written, only when the field holds the type. */
/**
 * krv_structure_get_boolean:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out): where the value goes
 *
 * Reads a field that holds a boolean; @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_boolean (const KrvStructure *structure,
                                    const gchar *fieldname, gboolean *value);
/**
 * krv_structure_get_int:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out): where the value goes
 *
 * Reads a field that holds an integer; @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_int (const KrvStructure *structure, const gchar *fieldname,
                                gint *value);
/**
 * krv_structure_get_uint:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out): where the value goes
 *
 * Reads a field that holds an unsigned integer; @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_uint (const KrvStructure *structure, const gchar *fieldname,
                                 guint *value);
/**
 * krv_structure_get_fourcc:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out): where the value goes
 *
 * Reads a field that holds a fourcc; @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_fourcc (const KrvStructure *structure,
                                   const gchar *fieldname, guint32 *value);
/**
 * krv_structure_get_double:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out): where the value goes
 *
 * Reads a field that holds a double; @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_double (const KrvStructure *structure,
                                   const gchar *fieldname, gdouble *value);
/**
 * krv_structure_get_date:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out) (transfer full): where the value goes
 *
 * Reads a field that holds a #GDate; the copy is the caller's, to free with g_date_free(). @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_date (const KrvStructure *structure, const gchar *fieldname,
                                 GDate **value);
/**
 * krv_structure_get_date_time:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out) (transfer full): where the value goes
 *
 * Reads a field that holds a #KrvDateTime; the caller gets a new reference, to drop with krv_date_time_unref(). @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_date_time (const KrvStructure *structure,
                                      const gchar *fieldname,
                                      struct _KrvDateTime **value);
/**
 * krv_structure_get_clock_time:
 * @structure: the structure
 * @fieldname: the field name
 * @value: (out): where the value goes
 *
 * Reads a field that holds a clock time (a #guint64); @value is left alone otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_clock_time (const KrvStructure *structure,
                                       const gchar *fieldname, KrvClockTime *value);
/**
 * krv_structure_get_string:
 * @structure: the structure
 * @fieldname: the field name
 *
 * Reads a field that holds a string.
 *
 * Returns: (transfer none) (nullable): the string, which still belongs to
 *   @structure, or %NULL when the field is missing or not a string
 */
const gchar *krv_structure_get_string (const KrvStructure *structure,
                                       const gchar *fieldname);
/**
 * krv_structure_get_enum:
 * @structure: the structure
 * @fieldname: the field name
 * @enumtype: the enumeration type wanted
 * @value: (out): where the value goes
 *
 * Reads a field that holds a value of @enumtype; @value is left alone
 * otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_enum (const KrvStructure *structure, const gchar *fieldname,
                                 GType enumtype, gint *value);
/**
 * krv_structure_get_fraction:
 * @structure: the structure
 * @fieldname: the field name
 * @value_numerator: (out): where the numerator goes
 * @value_denominator: (out): where the denominator goes
 *
 * Reads a field that holds a fraction; the locations are left alone
 * otherwise.
 *
 * Returns: %TRUE when the field is there with that type
 */
gboolean krv_structure_get_fraction (const KrvStructure *structure,
                                     const gchar *fieldname, gint *value_numerator,
                                     gint *value_denominator);

/* Text */
/**
 * krv_structure_to_string:
 * @structure: the structure
 *
 * Writes @structure as text: its name, then each field as `name=(type)value`,
 * separated by ", "; krv_structure_from_string() reads it back.
 *
 * Returns: (transfer full): the text
 */
gchar *krv_structure_to_string (const KrvStructure *structure);
/**
 * krv_structure_from_string:
 * @string: the text of a structure
 * @end: (out) (optional) (transfer none): where the end of the text read is
 *   stored, a pointer into @string, when the parse succeeds
 *
 * Parses a structure from its text, which ends at the end of @string or at a
 * ';' outside quotes.
 *
 * Returns: (transfer full) (nullable): the structure, or %NULL when the text
 *   does not parse
 */
KrvStructure *krv_structure_from_string (const gchar *string, gchar **end);

/* Fixation: TRUE when the field was changed to a single value. */
/**
 * krv_structure_fixate_field_nearest_int:
 * @structure: the mutable structure
 * @field_name: the field name
 * @target: the integer wanted
 *
 * Fixes a field holding an integer range or list to the integer nearest @target. A field already fixed is left as it is.
 *
 * Returns: %TRUE when the field was changed to a single value
 */
gboolean krv_structure_fixate_field_nearest_int (KrvStructure *structure,
                                                 const char *field_name, int target);
/**
 * krv_structure_fixate_field_nearest_double:
 * @structure: the mutable structure
 * @field_name: the field name
 * @target: the number wanted
 *
 * Fixes a field holding a double range or list to the double nearest @target. A field already fixed is left as it is.
 *
 * Returns: %TRUE when the field was changed to a single value
 */
gboolean krv_structure_fixate_field_nearest_double (KrvStructure *structure,
                                                    const char *field_name,
                                                    double target);
/**
 * krv_structure_fixate_field_nearest_fraction:
 * @structure: the mutable structure
 * @field_name: the field name
 * @target_numerator: the numerator wanted
 * @target_denominator: the denominator wanted
 *
 * Fixes a field holding a fraction range or list to the fraction nearest the target. A field already fixed is left as it is.
 *
 * Returns: %TRUE when the field was changed to a single value
 */
gboolean krv_structure_fixate_field_nearest_fraction (KrvStructure *structure,
                                                      const char *field_name,
                                                      const gint target_numerator,
                                                      const gint target_denominator);
/**
 * krv_structure_fixate_field_boolean:
 * @structure: the mutable structure
 * @field_name: the field name
 * @target: the value wanted
 *
 * Fixes a field holding a list of booleans to @target when it is in the list, else to the first. A field already fixed is left as it is.
 *
 * Returns: %TRUE when the field was changed to a single value
 */
gboolean krv_structure_fixate_field_boolean (KrvStructure *structure,
                                             const char *field_name, gboolean target);
/**
 * krv_structure_fixate_field_string:
 * @structure: the mutable structure
 * @field_name: the field name
 * @target: the string wanted
 *
 * Fixes a field holding a list of strings to @target when it is in the list, else to the first. A field already fixed is left as it is.
 *
 * Returns: %TRUE when the field was changed to a single value
 */
gboolean krv_structure_fixate_field_string (KrvStructure *structure,
                                            const gchar *field_name,
                                            const gchar *target);

KRV_END_DECLS

#endif /* __KRV_STRUCTURE_H__ */
