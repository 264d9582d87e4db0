/* Korvid: numeric utilities — exact scaling, fractions, sequence numbers, search. */
#ifndef __KRV_UTILS_H__
#define __KRV_UTILS_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvclock.h>
#include <korvid/krvpad.h>
#include <korvid/krvelement.h>
#include <korvid/krvbin.h>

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

/* Element linking. Pad names may be NULL (any compatible pad); a pad missing on
 * either side is requested from a template when the element has one. Elements in
 * different bins are linked through ghost pads made on the way ("ghost%d"). The
 * forms without flags check hierarchy and caps. Nothing is left half linked on
 * failure. */
gboolean krv_element_link (KrvElement *src, KrvElement *dest);
gboolean krv_element_link_many (KrvElement *element_1, KrvElement *element_2, ...)
    G_GNUC_NULL_TERMINATED;
gboolean krv_element_link_filtered (KrvElement *src, KrvElement *dest, KrvCaps *filter);
gboolean krv_element_link_pads (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                                const gchar *destpadname);
gboolean krv_element_link_pads_full (KrvElement *src, const gchar *srcpadname,
                                     KrvElement *dest, const gchar *destpadname,
                                     KrvPadLinkCheck flags);
/* Links through a new "capsfilter" element added to src's bin (filter is not
 * taken: the filter element keeps its own reference). */
gboolean krv_element_link_pads_filtered (KrvElement *src, const gchar *srcpadname,
                                         KrvElement *dest, const gchar *destpadname,
                                         KrvCaps *filter);
void krv_element_unlink (KrvElement *src, KrvElement *dest);
void krv_element_unlink_many (KrvElement *element_1, KrvElement *element_2, ...)
    G_GNUC_NULL_TERMINATED;
void krv_element_unlink_pads (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                              const gchar *destpadname);

/* A new reference to an unlinked pad of element that could link with pad (which
 * must be unlinked), requested from a template when no existing pad fits. */
KrvPad *krv_element_get_compatible_pad (KrvElement *element, KrvPad *pad,
                                        const KrvCaps *caps);
/* Borrowed from the element's class. */
KrvPadTemplate *krv_element_get_compatible_pad_template (KrvElement *element,
                                                         KrvPadTemplate *compattempl);
void krv_element_create_all_pads (KrvElement *element);

/* Convenience queries and seeking. */
gboolean krv_element_query_position (KrvElement *element, KrvFormat *format, gint64 *cur);
gboolean krv_element_query_duration (KrvElement *element, KrvFormat *format,
                                     gint64 *duration);
gboolean krv_element_query_convert (KrvElement *element, KrvFormat src_format,
                                    gint64 src_val, KrvFormat *dest_format,
                                    gint64 *dest_val);
gboolean krv_element_seek_simple (KrvElement *element, KrvFormat format,
                                  KrvSeekFlags seek_flags, gint64 seek_pos);
gboolean krv_pad_query_position (KrvPad *pad, KrvFormat *format, gint64 *cur);
gboolean krv_pad_query_duration (KrvPad *pad, KrvFormat *format, gint64 *duration);
gboolean krv_pad_query_convert (KrvPad *pad, KrvFormat src_format, gint64 src_val,
                                KrvFormat *dest_format, gint64 *dest_val);
gboolean krv_pad_query_peer_position (KrvPad *pad, KrvFormat *format, gint64 *cur);
gboolean krv_pad_query_peer_duration (KrvPad *pad, KrvFormat *format, gint64 *duration);
gboolean krv_pad_query_peer_convert (KrvPad *pad, KrvFormat src_format, gint64 src_val,
                                     KrvFormat *dest_format, gint64 *dest_val);

/* Bins: each element in turn; a failure does not stop the loop. */
void krv_bin_add_many (KrvBin *bin, KrvElement *element_1, ...) G_GNUC_NULL_TERMINATED;
void krv_bin_remove_many (KrvBin *bin, KrvElement *element_1, ...) G_GNUC_NULL_TERMINATED;
/* A new reference to the first pad of that direction without peer, anywhere in the
 * bin, or NULL. */
KrvPad *krv_bin_find_unlinked_pad (KrvBin *bin, KrvPadDirection direction);
KrvPad *krv_bin_find_unconnected_pad (KrvBin *bin, KrvPadDirection direction);

/* Whether a factory's static templates of one direction take the caps: "all" when
 * the caps are always compatible with some template, "any" when they can
 * intersect one. The forms without "all"/"any" are the "all" forms. */
struct _KrvElementFactory;
gboolean krv_element_factory_can_src_all_caps (struct _KrvElementFactory *factory,
                                               const KrvCaps *caps);
gboolean krv_element_factory_can_sink_all_caps (struct _KrvElementFactory *factory,
                                                const KrvCaps *caps);
gboolean krv_element_factory_can_src_any_caps (struct _KrvElementFactory *factory,
                                               const KrvCaps *caps);
gboolean krv_element_factory_can_sink_any_caps (struct _KrvElementFactory *factory,
                                                const KrvCaps *caps);
gboolean krv_element_factory_can_src_caps (struct _KrvElementFactory *factory,
                                           const KrvCaps *caps);
gboolean krv_element_factory_can_sink_caps (struct _KrvElementFactory *factory,
                                            const KrvCaps *caps);
/* ---- setting values from text ---- */

/* Sets the property `name` of `object` from its text form; unknown, read-only or
 * unparsable properties are left alone. */
void krv_util_set_object_arg (GObject *object, const gchar *name, const gchar *value);
/* `value` must be initialised to the wanted type. */
void krv_util_set_value_from_string (GValue *value, const gchar *value_str);

KRV_END_DECLS

#endif /* __KRV_UTILS_H__ */
