/* Korvid: numeric utilities — exact scaling, fractions, sequence numbers, search. */
#ifndef __KRV_UTILS_H__
#define __KRV_UTILS_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvclock.h>

KRV_BEGIN_DECLS

/* Where krv_util_array_binary_search lands when there is no exact match. */
typedef enum {
  KRV_SEARCH_MODE_EXACT = 0,
  KRV_SEARCH_MODE_BEFORE = 1,
  KRV_SEARCH_MODE_AFTER = 2
} KrvSearchMode;

/* val * num / denom with a 128-bit intermediate; G_MAXUINT64 when the result does
 * not fit (and for a refused argument). */
guint64 krv_util_uint64_scale (guint64 val, guint64 num, guint64 denom);
guint64 krv_util_uint64_scale_round (guint64 val, guint64 num, guint64 denom);
guint64 krv_util_uint64_scale_ceil (guint64 val, guint64 num, guint64 denom);

guint64 krv_util_uint64_scale_int (guint64 val, gint num, gint denom);
guint64 krv_util_uint64_scale_int_round (guint64 val, gint num, gint denom);
guint64 krv_util_uint64_scale_int_ceil (guint64 val, gint num, gint denom);

/* Fractions */
gint krv_util_greatest_common_divisor (gint a, gint b);
void krv_util_fraction_to_double (gint src_n, gint src_d, gdouble *dest);
void krv_util_double_to_fraction (gdouble src, gint *dest_n, gint *dest_d);
gboolean krv_util_fraction_multiply (gint a_n, gint a_d, gint b_n, gint b_d,
                                     gint *res_n, gint *res_d);
gboolean krv_util_fraction_add (gint a_n, gint a_d, gint b_n, gint b_d,
                                gint *res_n, gint *res_d);
gint krv_util_fraction_compare (gint a_n, gint a_d, gint b_n, gint b_d);

/* Unsigned 64-bit <-> double, treating the upper half of the range as unsigned. */
gdouble krv_util_guint64_to_gdouble (guint64 value);
guint64 krv_util_gdouble_to_guint64 (gdouble value);
#define krv_guint64_to_gdouble(value) krv_util_guint64_to_gdouble (value)
#define krv_gdouble_to_guint64(value) krv_util_gdouble_to_guint64 (value)

/* Process-wide sequence numbers shared by events and messages. */
guint32 krv_util_seqnum_next (void);
gint32 krv_util_seqnum_compare (guint32 s1, guint32 s2);

/* Wall-clock time in nanoseconds (microsecond resolution). */
KrvClockTime krv_util_get_timestamp (void);

void krv_atomic_int_set (gint *atomic_int, gint value);

gpointer krv_util_array_binary_search (gpointer array, guint num_elements,
                                       gsize element_size, GCompareDataFunc search_func,
                                       KrvSearchMode mode, gconstpointer search_data,
                                       gpointer user_data);

/* Rounding helpers for sizes and offsets. */
#define KRV_ROUND_UP_2(num) (((num) + 1) & ~1)
#define KRV_ROUND_UP_4(num) (((num) + 3) & ~3)
#define KRV_ROUND_UP_8(num) (((num) + 7) & ~7)
#define KRV_ROUND_UP_16(num) (((num) + 15) & ~15)
#define KRV_ROUND_UP_32(num) (((num) + 31) & ~31)
#define KRV_ROUND_UP_64(num) (((num) + 63) & ~63)
#define KRV_ROUND_DOWN_2(num) ((num) & ~1)
#define KRV_ROUND_DOWN_4(num) ((num) & ~3)
#define KRV_ROUND_DOWN_8(num) ((num) & ~7)
#define KRV_ROUND_DOWN_16(num) ((num) & ~15)
#define KRV_ROUND_DOWN_32(num) ((num) & ~31)
#define KRV_ROUND_DOWN_64(num) ((num) & ~63)

/* ---- pad and element utilities ---- */

/* ---- setting values from text ---- */

/* Sets the property `name` of `object` from its text form; unknown, read-only or
 * unparsable properties are left alone. */
void krv_util_set_object_arg (GObject *object, const gchar *name, const gchar *value);
/* `value` must be initialised to the wanted type. */
void krv_util_set_value_from_string (GValue *value, const gchar *value_str);

KRV_END_DECLS

#endif /* __KRV_UTILS_H__ */
