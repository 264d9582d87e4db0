/* Korvid: the library's value types (fourcc, ranges, fractions, lists, arrays,
 * dates), their comparison and set algebra, and their text forms. */
#ifndef __KRV_VALUE_H__
#define __KRV_VALUE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvdatetime.h>

/* Extends GValue with the library's own types and gives them comparison, set operations and text
   forms. A GValue initialised to one of these types is filled by its setter and read back by its
   getter, while lists and arrays grow by appended or prepended elements. The generic calls take
   plain GValues, so type-specific behaviour comes from registration: a KrvValueTable gives one
   type its compare and text functions, and union, intersect and subtract functions are registered
   for a pair of types. A function has to be registered before a generic call can reach it. */
KRV_BEGIN_DECLS

/* Structures and caps are declared by their own headers; the value accessors
 * only need the tags. */
struct _KrvStructure;
/* The tags must be declared at file scope. In C, a struct tag first met inside a parameter list is
   local to that prototype, so the setters below would otherwise take pointers incompatible with
   the real types. */
struct _KrvCaps;

/* ---- fourcc codes: character 0 in the low byte ---- */

#define KRV_MAKE_FOURCC(a, b, c, d)                                              \
  ((guint32) ((guint8) (a) | ((guint8) (b)) << 8 | ((guint8) (c)) << 16 |       \
              ((guint32) (guint8) (d)) << 24))
/* Reads f[0] to f[3], so f needs four readable bytes; three characters and a terminator are
   enough. It evaluates f four times. "YUY2" gives 0x32595559: 'Y' (0x59) lands in the low byte and
   '2' (0x32) in the top one. */
#define KRV_STR_FOURCC(f) KRV_MAKE_FOURCC ((f)[0], (f)[1], (f)[2], (f)[3])
/**
 * KRV_FOURCC_FORMAT:
 *
 * A printf format for a fourcc, used after "%" with KRV_FOURCC_ARGS().
 */
#define KRV_FOURCC_FORMAT "c%c%c%c"
/* Expands to four arguments, low byte first, which restores the character order of
   KRV_MAKE_FOURCC. The operand is evaluated four times, so pass nothing with side effects. */
#define KRV_FOURCC_ARGS(fourcc)                                                  \
  ((gchar) ((fourcc) & 0xff)), ((gchar) (((fourcc) >> 8) & 0xff)),              \
      ((gchar) (((fourcc) >> 16) & 0xff)), ((gchar) (((fourcc) >> 24) & 0xff))

/* ---- types ---- */

#define KRV_TYPE_FOURCC (krv_fourcc_get_type ())
/* These type macros are function calls, so they cannot serve as case labels or static initialisers
   in C. */
#define KRV_TYPE_INT_RANGE (krv_int_range_get_type ())
#define KRV_TYPE_INT64_RANGE (krv_int64_range_get_type ())
#define KRV_TYPE_DOUBLE_RANGE (krv_double_range_get_type ())
#define KRV_TYPE_FRACTION (krv_fraction_get_type ())
#define KRV_TYPE_FRACTION_RANGE (krv_fraction_range_get_type ())
#define KRV_TYPE_LIST (krv_value_list_get_type ())
#define KRV_TYPE_ARRAY (krv_value_array_get_type ())
#define KRV_TYPE_DATE (krv_date_get_type ())
#define KRV_TYPE_DATE_TIME (krv_date_time_get_type ())

#define KRV_VALUE_HOLDS_FOURCC(x) (G_VALUE_HOLDS ((x), krv_fourcc_get_type ()))
#define KRV_VALUE_HOLDS_INT_RANGE(x) (G_VALUE_HOLDS ((x), krv_int_range_get_type ()))
#define KRV_VALUE_HOLDS_INT64_RANGE(x) (G_VALUE_HOLDS ((x), krv_int64_range_get_type ()))
#define KRV_VALUE_HOLDS_DOUBLE_RANGE(x) (G_VALUE_HOLDS ((x), krv_double_range_get_type ()))
#define KRV_VALUE_HOLDS_FRACTION(x) (G_VALUE_HOLDS ((x), krv_fraction_get_type ()))
#define KRV_VALUE_HOLDS_FRACTION_RANGE(x) (G_VALUE_HOLDS ((x), krv_fraction_range_get_type ()))
#define KRV_VALUE_HOLDS_LIST(x) (G_VALUE_HOLDS ((x), krv_value_list_get_type ()))
#define KRV_VALUE_HOLDS_ARRAY(x) (G_VALUE_HOLDS ((x), krv_value_array_get_type ()))
#define KRV_VALUE_HOLDS_DATE(x) (G_VALUE_HOLDS ((x), krv_date_get_type ()))
#define KRV_VALUE_HOLDS_DATE_TIME(x) (G_VALUE_HOLDS ((x), krv_date_time_get_type ()))
/* These need the structure, caps and buffer headers at the point of use. */
#define KRV_VALUE_HOLDS_STRUCTURE(x) (G_VALUE_HOLDS ((x), krv_structure_get_type ()))
#define KRV_VALUE_HOLDS_CAPS(x) (G_VALUE_HOLDS ((x), krv_caps_get_type ()))
#define KRV_VALUE_HOLDS_BUFFER(x) (G_VALUE_HOLDS ((x), krv_buffer_get_type ()))

/**
 * krv_fourcc_get_type:
 *
 * The value type of fourcc codes, stored as a #guint32.
 *
 * Returns: the #GType
 */
GType krv_fourcc_get_type (void);
/**
 * krv_int_range_get_type:
 *
 * The value type of integer ranges.
 *
 * Returns: the #GType
 */
GType krv_int_range_get_type (void);
/**
 * krv_int64_range_get_type:
 *
 * The value type of 64-bit integer ranges.
 *
 * Returns: the #GType
 */
GType krv_int64_range_get_type (void);
/**
 * krv_double_range_get_type:
 *
 * The value type of double ranges.
 *
 * Returns: the #GType
 */
GType krv_double_range_get_type (void);
/**
 * krv_fraction_get_type:
 *
 * The value type of fractions.
 *
 * Returns: the #GType
 */
GType krv_fraction_get_type (void);
/**
 * krv_fraction_range_get_type:
 *
 * The value type of fraction ranges.
 *
 * Returns: the #GType
 */
GType krv_fraction_range_get_type (void);
/**
 * krv_value_list_get_type:
 *
 * The value type of lists: unordered sets of alternative values.
 *
 * Returns: the #GType
 */
GType krv_value_list_get_type (void);
/**
 * krv_value_array_get_type:
 *
 * The value type of arrays: ordered sequences of values.
 *
 * Returns: the #GType
 */
GType krv_value_array_get_type (void);
/**
 * krv_date_get_type:
 *
 * The value type of dates, holding a #GDate.
 *
 * Returns: the #GType
 */
GType krv_date_get_type (void);
/**
 * krv_date_time_get_type:
 *
 * The value type of #KrvDateTime, boxed; copying takes a reference.
 *
 * Returns: the #GType
 */
GType krv_date_time_get_type (void);

/* ---- comparison results ---- */

/**
 * KRV_VALUE_LESS_THAN:
 *
 * krv_value_compare(): the first value is smaller.
 */
#define KRV_VALUE_LESS_THAN (-1)
/**
 * KRV_VALUE_EQUAL:
 *
 * krv_value_compare(): the values are equal.
 */
#define KRV_VALUE_EQUAL 0
/**
 * KRV_VALUE_GREATER_THAN:
 *
 * krv_value_compare(): the first value is greater.
 */
#define KRV_VALUE_GREATER_THAN 1
/**
 * KRV_VALUE_UNORDERED:
 *
 * krv_value_compare(): the values cannot be ordered (different types, or
 * types without an order).
 */
#define KRV_VALUE_UNORDERED 2

/* ---- value tables and operation registries ---- */

/**
 * KrvValueCompareFunc:
 * @value1: the first value
 * @value2: the second value, of the same type
 *
 * Compares two values of a registered type.
 *
 * Returns: %KRV_VALUE_LESS_THAN, %KRV_VALUE_EQUAL, %KRV_VALUE_GREATER_THAN
 *   or %KRV_VALUE_UNORDERED
 */
typedef gint (*KrvValueCompareFunc) (const GValue *value1, const GValue *value2);
/**
 * KrvValueSerializeFunc:
 * @value1: the value
 *
 * Writes a value of a registered type as text.
 *
 * Returns: (transfer full) (nullable): the text, or %NULL when the value has
 *   none
 */
typedef gchar *(*KrvValueSerializeFunc) (const GValue *value1);
/**
 * KrvValueDeserializeFunc:
 * @dest: a value initialised to the registered type, to fill
 * @s: the text
 *
 * Reads a value of a registered type from text.
 *
 * Returns: %TRUE when @s was read into @dest
 */
typedef gboolean (*KrvValueDeserializeFunc) (GValue *dest, const gchar *s);
/**
 * KrvValueUnionFunc:
 * @dest: (out caller-allocates): an uninitialised value for the union
 * @value1: the first value
 * @value2: the second value
 *
 * Builds the union of two values of the registered types, when it can be
 * written as one value.
 *
 * Returns: %TRUE when @dest was set
 */
typedef gboolean (*KrvValueUnionFunc) (GValue *dest, const GValue *value1, const GValue *value2);
/**
 * KrvValueIntersectFunc:
 * @dest: (out caller-allocates): an uninitialised value for the intersection
 * @value1: the first value
 * @value2: the second value
 *
 * Builds the intersection of two values of the registered types.
 *
 * Returns: %TRUE when the intersection is not empty and @dest was set
 */
typedef gboolean (*KrvValueIntersectFunc) (GValue *dest, const GValue *value1,
                                           const GValue *value2);
/**
 * KrvValueSubtractFunc:
 * @dest: (out caller-allocates): an uninitialised value for the difference
 * @minuend: the value to subtract from
 * @subtrahend: the value to subtract
 *
 * Builds the part of @minuend that is not in @subtrahend.
 *
 * Returns: %TRUE when the difference is not empty and @dest was set
 */
typedef gboolean (*KrvValueSubtractFunc) (GValue *dest, const GValue *minuend,
                                          const GValue *subtrahend);

typedef struct _KrvValueTable KrvValueTable;
/**
 * KrvValueTable:
 * @type: the value type the table is for
 * @compare: (nullable): compares two values of @type
 * @serialize: (nullable): writes a value as text
 * @deserialize: (nullable): reads a value from text
 *
 * What the library needs to compare a value type and to write and read it as
 * text; see krv_value_register().
 */
struct _KrvValueTable {
  GType type;
  KrvValueCompareFunc compare;
  KrvValueSerializeFunc serialize;
  KrvValueDeserializeFunc deserialize;

  /*< private >*/
  void *_krv_reserved[KRV_PADDING];
};

/**
 * krv_value_register:
 * @table: the table, copied
 *
 * Registers how values of a type compare and read and write as text. A second
 * table for the same type replaces the first for lookups, with a warning.
 */
void krv_value_register (const KrvValueTable *table);
/**
 * krv_value_register_union_func:
 * @type1: the type of the first value
 * @type2: the type of the second value
 * @func: (scope forever): builds the union; kept for the life of the process
 *
 * Registers a union for a pair of types; it is also used with the values
 * swapped.
 */
void krv_value_register_union_func (GType type1, GType type2, KrvValueUnionFunc func);
/**
 * krv_value_register_intersect_func:
 * @type1: the type of the first value
 * @type2: the type of the second value
 * @func: (scope forever): builds the intersection; kept for the life of the
 *   process
 *
 * Registers an intersection for a pair of types; it is also used with the
 * values swapped.
 */
void krv_value_register_intersect_func (GType type1, GType type2, KrvValueIntersectFunc func);
/**
 * krv_value_register_subtract_func:
 * @minuend_type: the type of the value to subtract from
 * @subtrahend_type: the type of the value to subtract
 * @func: (scope forever): builds the difference; kept for the life of the
 *   process
 *
 * Registers a subtraction for a pair of types, in that order.
 */
void krv_value_register_subtract_func (GType minuend_type, GType subtrahend_type,
                                       KrvValueSubtractFunc func);

/* ---- generic operations ---- */

/**
 * krv_value_init_and_copy:
 * @dest: (out caller-allocates): an uninitialised value
 * @src: the value to copy
 *
 * Initialises @dest to the type of @src and copies @src into it (lists and
 * arrays deeply).
 */
void krv_value_init_and_copy (GValue *dest, const GValue *src);

/**
 * krv_value_serialize:
 * @value: the value
 *
 * Writes @value as text in the form caps and structures use.
 *
 * Returns: (transfer full) (nullable): the text, or %NULL when the type has no
 *   text form
 */
gchar *krv_value_serialize (const GValue *value);
/**
 * krv_value_deserialize:
 * @dest: a value initialised to the type to read; it receives the result
 * @src: the text
 *
 * Reads a value of the type of @dest from text.
 *
 * Returns: %TRUE when @src was read
 */
gboolean krv_value_deserialize (GValue *dest, const gchar *src);

/**
 * krv_value_compare:
 * @value1: the first value
 * @value2: the second value
 *
 * Compares two values.
 *
 * Returns: %KRV_VALUE_LESS_THAN, %KRV_VALUE_EQUAL, %KRV_VALUE_GREATER_THAN
 *   or %KRV_VALUE_UNORDERED
 */
gint krv_value_compare (const GValue *value1, const GValue *value2);
/**
 * krv_value_can_compare:
 * @value1: the first value
 * @value2: the second value
 *
 * Tells whether krv_value_compare() can order the two values.
 *
 * Returns: %TRUE when the values are of one type that can be compared
 */
gboolean krv_value_can_compare (const GValue *value1, const GValue *value2);
/**
 * krv_value_union:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @value1: the first value
 * @value2: the second value
 *
 * Builds the union of two values: a registered union when there is one,
 * else a list of both.
 *
 * Returns: %TRUE when @dest was set
 */
gboolean krv_value_union (GValue *dest, const GValue *value1, const GValue *value2);
/**
 * krv_value_can_union:
 * @value1: the first value
 * @value2: the second value
 *
 * Tells whether a union is registered for the types of the two values.
 *
 * Returns: %TRUE when a union is registered for the two types
 */
gboolean krv_value_can_union (const GValue *value1, const GValue *value2);
/**
 * krv_value_intersect:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @value1: the first value
 * @value2: the second value
 *
 * Builds the intersection of two values.
 *
 * Returns: %TRUE when the intersection is not empty and @dest was set
 */
gboolean krv_value_intersect (GValue *dest, const GValue *value1, const GValue *value2);
/**
 * krv_value_can_intersect:
 * @value1: the first value
 * @value2: the second value
 *
 * Tells whether krv_value_intersect() applies to the two values.
 *
 * Returns: %TRUE when the two values could be intersected (whether or not the
 *   intersection is empty)
 */
gboolean krv_value_can_intersect (const GValue *value1, const GValue *value2);
/**
 * krv_value_subtract:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @minuend: the value to subtract from
 * @subtrahend: the value to subtract
 *
 * Builds the part of @minuend that is not in @subtrahend.
 *
 * Returns: %TRUE when the difference is not empty and @dest was set
 */
gboolean krv_value_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend);
/**
 * krv_value_can_subtract:
 * @minuend: the value to subtract from
 * @subtrahend: the value to subtract
 *
 * Tells whether krv_value_subtract() applies to the two values.
 *
 * Returns: %TRUE when the two values could be subtracted
 */
gboolean krv_value_can_subtract (const GValue *minuend, const GValue *subtrahend);

/**
 * krv_type_is_fixed:
 * @type: a value type
 *
 * Tells whether a value type can only hold single values.
 *
 * Returns: %TRUE when values of @type always stand for a single value (no
 *   ranges or lists)
 */
gboolean krv_type_is_fixed (GType type);
/**
 * krv_value_is_fixed:
 * @value: the value
 *
 * Tells whether @value stands for a single value.
 *
 * Returns: %TRUE when @value stands for a single value: a fixed type, or an
 *   array whose elements are all fixed
 */
gboolean krv_value_is_fixed (const GValue *value);

/**
 * krv_value_create_new_range:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @min1: the start of the first piece
 * @max1: the end of the first piece
 * @min2: the start of the second piece
 * @max2: the end of the second piece
 *
 * Sets @dest to the pieces [@min1, @max1] and [@min2, @max2]: a piece whose
 * ends meet becomes a single integer, an empty one (min above max) is left
 * out, and two pieces make a list.
 *
 * Returns: %FALSE when both pieces are empty and @dest is left unset
 */
gboolean krv_value_create_new_range (GValue *dest, gint min1, gint max1, gint min2, gint max2);

/**
 * krv_string_wrap:
 * @s: (nullable): a string
 *
 * Quotes @s as the text form of strings does, escaping what must be.
 *
 * Returns: (transfer full) (nullable): the quoted text, %NULL for %NULL
 */
gchar *krv_string_wrap (const gchar *s);
/**
 * krv_string_unwrap:
 * @s: a quoted string
 *
 * Reads back the text krv_string_wrap() writes.
 *
 * Returns: (transfer full) (nullable): the string, or %NULL when @s is not a
 *   well-formed quoted string
 */
gchar *krv_string_unwrap (const gchar *s);

/* ---- fourcc ---- */

/**
 * krv_value_set_fourcc:
 * @value: a value initialised to %KRV_TYPE_FOURCC
 * @fourcc: the code
 *
 * Sets @value to @fourcc.
 */
void krv_value_set_fourcc (GValue *value, guint32 fourcc);
/**
 * krv_value_get_fourcc:
 * @value: a value holding a fourcc
 *
 * Reads a fourcc.
 *
 * Returns: the code
 */
guint32 krv_value_get_fourcc (const GValue *value);

/* ---- ranges ---- */

/**
 * krv_value_set_int_range:
 * @value: a value initialised to %KRV_TYPE_INT_RANGE
 * @start: the lower end
 * @end: the upper end, above @start
 *
 * Sets @value to the range [@start, @end].
 */
void krv_value_set_int_range (GValue *value, gint start, gint end);
/**
 * krv_value_get_int_range_min:
 * @value: a value holding a integer range
 *
 * Reads the lower end of a range.
 *
 * Returns: the lower end
 */
gint krv_value_get_int_range_min (const GValue *value);
/**
 * krv_value_get_int_range_max:
 * @value: a value holding a integer range
 *
 * Reads the upper end of a range.
 *
 * Returns: the upper end
 */
gint krv_value_get_int_range_max (const GValue *value);

/**
 * krv_value_set_int64_range:
 * @value: a value initialised to %KRV_TYPE_INT64_RANGE
 * @start: the lower end
 * @end: the upper end, above @start
 *
 * Sets @value to the range [@start, @end].
 */
void krv_value_set_int64_range (GValue *value, gint64 start, gint64 end);
/**
 * krv_value_get_int64_range_min:
 * @value: a value holding a 64-bit integer range
 *
 * Reads the lower end of a range.
 *
 * Returns: the lower end
 */
gint64 krv_value_get_int64_range_min (const GValue *value);
/**
 * krv_value_get_int64_range_max:
 * @value: a value holding a 64-bit integer range
 *
 * Reads the upper end of a range.
 *
 * Returns: the upper end
 */
gint64 krv_value_get_int64_range_max (const GValue *value);

/**
 * krv_value_set_double_range:
 * @value: a value initialised to %KRV_TYPE_DOUBLE_RANGE
 * @start: the lower end
 * @end: the upper end, above @start
 *
 * Sets @value to the range [@start, @end].
 */
void krv_value_set_double_range (GValue *value, gdouble start, gdouble end);
/**
 * krv_value_get_double_range_min:
 * @value: a value holding a double range
 *
 * Reads the lower end of a range.
 *
 * Returns: the lower end
 */
gdouble krv_value_get_double_range_min (const GValue *value);
/**
 * krv_value_get_double_range_max:
 * @value: a value holding a double range
 *
 * Reads the upper end of a range.
 *
 * Returns: the upper end
 */
gdouble krv_value_get_double_range_max (const GValue *value);

/* ---- fractions ---- */

/**
 * krv_value_set_fraction:
 * @value: a value initialised to %KRV_TYPE_FRACTION
 * @numerator: the numerator
 * @denominator: the denominator, not 0
 *
 * Sets @value to the fraction, reduced, with the sign on the numerator.
 */
void krv_value_set_fraction (GValue *value, gint numerator, gint denominator);
/**
 * krv_value_get_fraction_numerator:
 * @value: a value holding a fraction
 *
 * Reads the numerator of a fraction.
 *
 * Returns: the numerator
 */
gint krv_value_get_fraction_numerator (const GValue *value);
/**
 * krv_value_get_fraction_denominator:
 * @value: a value holding a fraction
 *
 * Reads the denominator of a fraction.
 *
 * Returns: the denominator
 */
gint krv_value_get_fraction_denominator (const GValue *value);
/**
 * krv_value_fraction_multiply:
 * @product: a value initialised to %KRV_TYPE_FRACTION, for the result
 * @factor1: the first fraction
 * @factor2: the second fraction
 *
 * Multiplies two fractions into @product.
 *
 * Returns: %FALSE when the product does not fit in integers
 */
gboolean krv_value_fraction_multiply (GValue *product, const GValue *factor1,
                                      const GValue *factor2);
/**
 * krv_value_fraction_subtract:
 * @dest: a value initialised to %KRV_TYPE_FRACTION, for the result
 * @minuend: the fraction to subtract from
 * @subtrahend: the fraction to subtract
 *
 * Subtracts two fractions into @dest.
 *
 * Returns: %FALSE when the difference does not fit in integers
 */
gboolean krv_value_fraction_subtract (GValue *dest, const GValue *minuend,
                                      const GValue *subtrahend);

/**
 * krv_value_set_fraction_range:
 * @value: a value initialised to %KRV_TYPE_FRACTION_RANGE
 * @start: the lower end, a fraction
 * @end: the upper end, a fraction above @start
 *
 * Sets @value to the range [@start, @end]; the ends are copied.
 */
void krv_value_set_fraction_range (GValue *value, const GValue *start, const GValue *end);
/**
 * krv_value_set_fraction_range_full:
 * @value: a value initialised to %KRV_TYPE_FRACTION_RANGE
 * @numerator_start: the numerator of the lower end
 * @denominator_start: the denominator of the lower end
 * @numerator_end: the numerator of the upper end
 * @denominator_end: the denominator of the upper end
 *
 * Sets @value to the range between the two fractions.
 */
void krv_value_set_fraction_range_full (GValue *value, gint numerator_start,
                                        gint denominator_start, gint numerator_end,
                                        gint denominator_end);
/**
 * krv_value_get_fraction_range_min:
 * @value: a value holding a fraction range
 *
 * Gives the lower end of a fraction range.
 *
 * Returns: (transfer none) (nullable): the lower end, a fraction that still belongs
 *   to @value, or %NULL when the range is unset
 */
const GValue *krv_value_get_fraction_range_min (const GValue *value);
/**
 * krv_value_get_fraction_range_max:
 * @value: a value holding a fraction range
 *
 * Gives the upper end of a fraction range.
 *
 * Returns: (transfer none) (nullable): the upper end, a fraction that still belongs
 *   to @value, or %NULL when the range is unset
 */
const GValue *krv_value_get_fraction_range_max (const GValue *value);

/* ---- lists (unordered sets) and arrays (ordered) ---- */

/**
 * krv_value_list_append_value:
 * @value: a value holding a list
 * @append_value: the value to add, copied
 *
 * Adds a copy of @append_value at the end of the list.
 */
void krv_value_list_append_value (GValue *value, const GValue *append_value);
/**
 * krv_value_list_prepend_value:
 * @value: a value holding a list
 * @prepend_value: the value to add, copied
 *
 * Adds a copy of @prepend_value at the start of the list.
 */
void krv_value_list_prepend_value (GValue *value, const GValue *prepend_value);
/**
 * krv_value_list_get_size:
 * @value: a value holding a list
 *
 * Counts the elements of the list.
 *
 * Returns: the number of elements
 */
guint krv_value_list_get_size (const GValue *value);
/**
 * krv_value_list_get_value:
 * @value: a value holding a list
 * @index: the element's position, below the size
 *
 * Gives an element of the list.
 *
 * Returns: (transfer none): the element, which still belongs to @value
 */
const GValue *krv_value_list_get_value (const GValue *value, guint index);
/**
 * krv_value_list_concat:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @value1: the first value or list
 * @value2: the second value or list
 *
 * Sets @dest to a list of the values of both, in order; a value that is not
 * a list counts as a list of one.
 */
void krv_value_list_concat (GValue *dest, const GValue *value1, const GValue *value2);
/**
 * krv_value_list_merge:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @value1: the first value or list
 * @value2: the second value or list
 *
 * Sets @dest to a list of the values of both without the values of @value2
 * that @value1 already holds; a result of one value is that value.
 */
void krv_value_list_merge (GValue *dest, const GValue *value1, const GValue *value2);

/**
 * krv_value_array_append_value:
 * @value: a value holding a array
 * @append_value: the value to add, copied
 *
 * Adds a copy of @append_value at the end of the array.
 */
void krv_value_array_append_value (GValue *value, const GValue *append_value);
/**
 * krv_value_array_prepend_value:
 * @value: a value holding a array
 * @prepend_value: the value to add, copied
 *
 * Adds a copy of @prepend_value at the start of the array.
 */
void krv_value_array_prepend_value (GValue *value, const GValue *prepend_value);
/**
 * krv_value_array_get_size:
 * @value: a value holding a array
 *
 * Counts the elements of the array.
 *
 * Returns: the number of elements
 */
guint krv_value_array_get_size (const GValue *value);
/**
 * krv_value_array_get_value:
 * @value: a value holding a array
 * @index: the element's position, below the size
 *
 * Gives an element of the array.
 *
 * Returns: (transfer none): the element, which still belongs to @value
 */
const GValue *krv_value_array_get_value (const GValue *value, guint index);

/* ---- dates, structures and caps as values ---- */

/**
 * krv_value_set_date:
 * @value: a value initialised to %KRV_TYPE_DATE
 * @date: a valid date, copied
 *
 * Sets @value to a copy of @date.
 */
void krv_value_set_date (GValue *value, const GDate *date);
/**
 * krv_value_get_date:
 * @value: a value holding a date
 *
 * Gives the date of @value.
 *
 * Returns: (transfer none) (nullable): the date, which still belongs to @value
 */
const GDate *krv_value_get_date (const GValue *value);

/**
 * krv_value_set_structure:
 * @value: a value initialised to %KRV_TYPE_STRUCTURE
 * @structure: (nullable): the structure, copied
 *
 * Sets @value to a copy of @structure.
 */
void krv_value_set_structure (GValue *value, const struct _KrvStructure *structure);
/**
 * krv_value_get_structure:
 * @value: a value holding a structure
 *
 * Gives the structure of @value.
 *
 * Returns: (transfer none) (nullable) (type KrvStructure): the structure, which still
 *   belongs to @value
 */
const struct _KrvStructure *krv_value_get_structure (const GValue *value);

/**
 * krv_value_set_caps:
 * @value: a value initialised to %KRV_TYPE_CAPS
 * @caps: (nullable): the caps; the value takes its own reference
 *
 * Sets @value to @caps.
 */
void krv_value_set_caps (GValue *value, const struct _KrvCaps *caps);
/**
 * krv_value_get_caps:
 * @value: a value holding caps
 *
 * Gives the caps of @value without a reference.
 *
 * Returns: (transfer none) (nullable) (type KrvCaps): the caps, which still belong to
 *   @value
 */
const struct _KrvCaps *krv_value_get_caps (const GValue *value);

KRV_END_DECLS

#endif /* __KRV_VALUE_H__ */
