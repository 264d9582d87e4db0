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
/* The first percent sign is left out, so write "%" KRV_FOURCC_FORMAT in the format string. */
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

GType krv_fourcc_get_type (void);
GType krv_int_range_get_type (void);
GType krv_int64_range_get_type (void);
GType krv_double_range_get_type (void);
GType krv_fraction_get_type (void);
GType krv_fraction_range_get_type (void);
GType krv_value_list_get_type (void);
GType krv_value_array_get_type (void);
GType krv_date_get_type (void);
GType krv_date_time_get_type (void);

/* ---- comparison results ---- */

#define KRV_VALUE_LESS_THAN (-1)
#define KRV_VALUE_EQUAL 0
#define KRV_VALUE_GREATER_THAN 1
/* Being positive, this passes a "> 0" test just as KRV_VALUE_GREATER_THAN does. Compare results
   with the named constants, and don't hand them to a sort, which expects every pair to be ordered. */
#define KRV_VALUE_UNORDERED 2

/* ---- value tables and operation registries ---- */

typedef gint (*KrvValueCompareFunc) (const GValue *value1, const GValue *value2);
typedef gchar *(*KrvValueSerializeFunc) (const GValue *value1);
typedef gboolean (*KrvValueDeserializeFunc) (GValue *dest, const gchar *s);
typedef gboolean (*KrvValueUnionFunc) (GValue *dest, const GValue *value1, const GValue *value2);
typedef gboolean (*KrvValueIntersectFunc) (GValue *dest, const GValue *value1,
                                           const GValue *value2);
/* Returns TRUE when the difference is not empty. */
typedef gboolean (*KrvValueSubtractFunc) (GValue *dest, const GValue *minuend,
                                          const GValue *subtrahend);

typedef struct _KrvValueTable KrvValueTable;
struct _KrvValueTable {
  GType type;
  KrvValueCompareFunc compare;
  KrvValueSerializeFunc serialize;
  KrvValueDeserializeFunc deserialize;

  /*< private >*/
  void *_krv_reserved[KRV_PADDING];
};

/* The table is copied in; a second table for the same type replaces the first
 * for lookups. */
void krv_value_register (const KrvValueTable *table);
void krv_value_register_union_func (GType type1, GType type2, KrvValueUnionFunc func);
void krv_value_register_intersect_func (GType type1, GType type2, KrvValueIntersectFunc func);
/* The types are named by role because operand order matters: 5 minus the range [1, 10] is empty,
   while [1, 10] minus 5 leaves 1 to 4 and 6 to 10. */
void krv_value_register_subtract_func (GType minuend_type, GType subtrahend_type,
                                       KrvValueSubtractFunc func);

/* ---- generic operations ---- */

void krv_value_init_and_copy (GValue *dest, const GValue *src);

gchar *krv_value_serialize (const GValue *value);
gboolean krv_value_deserialize (GValue *dest, const gchar *src);

gint krv_value_compare (const GValue *value1, const GValue *value2);
gboolean krv_value_can_compare (const GValue *value1, const GValue *value2);
gboolean krv_value_union (GValue *dest, const GValue *value1, const GValue *value2);
gboolean krv_value_can_union (const GValue *value1, const GValue *value2);
/* Ranges such as [1, 3] and [5, 9] share nothing, so check the return value before reading dest. */
gboolean krv_value_intersect (GValue *dest, const GValue *value1, const GValue *value2);
gboolean krv_value_can_intersect (const GValue *value1, const GValue *value2);
/* Taking one int out of a range can leave two pieces, the shape krv_value_create_new_range
   accepts: [1, 10] less 5 is 1, 4, 6, 10. Less 1 it is 1, 0, 2, 10, where the first piece is
   empty. Computing the neighbours of G_MININT or G_MAXINT would overflow, so handle those ends
   separately. */
gboolean krv_value_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend);
gboolean krv_value_can_subtract (const GValue *minuend, const GValue *subtrahend);

gboolean krv_type_is_fixed (GType type);
gboolean krv_value_is_fixed (const GValue *value);

/* dest gets [min1, max1] and [min2, max2] as ranges, single ints or a list of
 * both; FALSE when both pieces are empty (min > max). */
gboolean krv_value_create_new_range (GValue *dest, gint min1, gint max1, gint min2, gint max2);

/* The quoted text form of strings: wrap always quotes; unwrap returns NULL
 * when the text is not a well-formed quoted string. */
gchar *krv_string_wrap (const gchar *s);
gchar *krv_string_unwrap (const gchar *s);

/* ---- fourcc ---- */

void krv_value_set_fourcc (GValue *value, guint32 fourcc);
guint32 krv_value_get_fourcc (const GValue *value);

/* ---- ranges ---- */

void krv_value_set_int_range (GValue *value, gint start, gint end);
gint krv_value_get_int_range_min (const GValue *value);
gint krv_value_get_int_range_max (const GValue *value);

void krv_value_set_int64_range (GValue *value, gint64 start, gint64 end);
gint64 krv_value_get_int64_range_min (const GValue *value);
gint64 krv_value_get_int64_range_max (const GValue *value);

void krv_value_set_double_range (GValue *value, gdouble start, gdouble end);
gdouble krv_value_get_double_range_min (const GValue *value);
gdouble krv_value_get_double_range_max (const GValue *value);

/* ---- fractions ---- */

void krv_value_set_fraction (GValue *value, gint numerator, gint denominator);
gint krv_value_get_fraction_numerator (const GValue *value);
gint krv_value_get_fraction_denominator (const GValue *value);
/* Both parts of a fraction are gint, so an exact product may not fit: 1/65536 times 1/65536 needs
   the denominator 4294967296. Check the result before using product. */
gboolean krv_value_fraction_multiply (GValue *product, const GValue *factor1,
                                      const GValue *factor2);
gboolean krv_value_fraction_subtract (GValue *dest, const GValue *minuend,
                                      const GValue *subtrahend);

void krv_value_set_fraction_range (GValue *value, const GValue *start, const GValue *end);
/* Each end is passed numerator first, so 1/2 to 30/1 is 1, 2, 30, 1. */
void krv_value_set_fraction_range_full (GValue *value, gint numerator_start,
                                        gint denominator_start, gint numerator_end,
                                        gint denominator_end);
/* Unlike the int and double getters, which return numbers, this returns a const pointer to a
   GValue that the caller must not unset; use krv_value_init_and_copy to keep a copy. */
const GValue *krv_value_get_fraction_range_min (const GValue *value);
const GValue *krv_value_get_fraction_range_max (const GValue *value);

/* ---- lists (unordered sets) and arrays (ordered) ---- */

void krv_value_list_append_value (GValue *value, const GValue *append_value);
void krv_value_list_prepend_value (GValue *value, const GValue *prepend_value);
guint krv_value_list_get_size (const GValue *value);
/* Valid indexes run from 0 to size - 1, so an empty list has none. */
const GValue *krv_value_list_get_value (const GValue *value, guint index);
void krv_value_list_concat (GValue *dest, const GValue *value1, const GValue *value2);
void krv_value_list_merge (GValue *dest, const GValue *value1, const GValue *value2);

/* Order is part of an array's value: appending 1 then 2 gives 1, 2, but prepending them gives 2,
   1. As lists, both hold the same set. */
void krv_value_array_append_value (GValue *value, const GValue *append_value);
void krv_value_array_prepend_value (GValue *value, const GValue *prepend_value);
guint krv_value_array_get_size (const GValue *value);
const GValue *krv_value_array_get_value (const GValue *value, guint index);

/* ---- dates, structures and caps as values ---- */

void krv_value_set_date (GValue *value, const GDate *date);
const GDate *krv_value_get_date (const GValue *value);

void krv_value_set_structure (GValue *value, const struct _KrvStructure *structure);
const struct _KrvStructure *krv_value_get_structure (const GValue *value);

void krv_value_set_caps (GValue *value, const struct _KrvCaps *caps);
const struct _KrvCaps *krv_value_get_caps (const GValue *value);

KRV_END_DECLS

#endif /* __KRV_VALUE_H__ */
