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

/**
 * KrvSearchMode:
 * @KRV_SEARCH_MODE_EXACT: only an exact match
 * @KRV_SEARCH_MODE_BEFORE: the exact match, else the nearest element before
 * @KRV_SEARCH_MODE_AFTER: the exact match, else the nearest element after
 *
 * Where krv_util_array_binary_search() lands when there is no exact match.
 */
typedef enum {
  KRV_SEARCH_MODE_EXACT = 0,
  KRV_SEARCH_MODE_BEFORE = 1,
  KRV_SEARCH_MODE_AFTER = 2
} KrvSearchMode;

/**
 * krv_util_uint64_scale:
 * @val: the value
 * @num: the numerator
 * @denom: the denominator, not 0
 *
 * @val * @num / @denom rounded down, with a 128-bit intermediate so nothing overflows on the
 * way.
 *
 * Returns: the result, G_MAXUINT64 when it does not fit (and for a refused argument)
 */
guint64 krv_util_uint64_scale (guint64 val, guint64 num, guint64 denom);
/**
 * krv_util_uint64_scale_round:
 * @val: the value
 * @num: the numerator
 * @denom: the denominator, not 0
 *
 * As krv_util_uint64_scale(), rounded to the nearest integer.
 *
 * Returns: the result, G_MAXUINT64 when it does not fit
 */
guint64 krv_util_uint64_scale_round (guint64 val, guint64 num, guint64 denom);
/**
 * krv_util_uint64_scale_ceil:
 * @val: the value
 * @num: the numerator
 * @denom: the denominator, not 0
 *
 * As krv_util_uint64_scale(), rounded up.
 *
 * Returns: the result, G_MAXUINT64 when it does not fit
 */
guint64 krv_util_uint64_scale_ceil (guint64 val, guint64 num, guint64 denom);

/**
 * krv_util_uint64_scale_int:
 * @val: the value
 * @num: the numerator, not negative
 * @denom: the denominator, positive
 *
 * As krv_util_uint64_scale() with 32-bit factors.
 *
 * Returns: the result, G_MAXUINT64 when it does not fit
 */
guint64 krv_util_uint64_scale_int (guint64 val, gint num, gint denom);
/**
 * krv_util_uint64_scale_int_round:
 * @val: the value
 * @num: the numerator, not negative
 * @denom: the denominator, positive
 *
 * As krv_util_uint64_scale_int(), rounded to the nearest integer.
 *
 * Returns: the result, G_MAXUINT64 when it does not fit
 */
guint64 krv_util_uint64_scale_int_round (guint64 val, gint num, gint denom);
/**
 * krv_util_uint64_scale_int_ceil:
 * @val: the value
 * @num: the numerator, not negative
 * @denom: the denominator, positive
 *
 * As krv_util_uint64_scale_int(), rounded up.
 *
 * Returns: the result, G_MAXUINT64 when it does not fit
 */
guint64 krv_util_uint64_scale_int_ceil (guint64 val, gint num, gint denom);

/**
 * krv_util_greatest_common_divisor:
 * @a: a number
 * @b: another number
 *
 * Returns: the greatest common divisor of @a and @b
 */
gint krv_util_greatest_common_divisor (gint a, gint b);
/**
 * krv_util_fraction_to_double:
 * @src_n: the numerator
 * @src_d: the denominator, not 0
 * @dest: (out): the value
 *
 * Converts a fraction to a double.
 */
void krv_util_fraction_to_double (gint src_n, gint src_d, gdouble *dest);
/**
 * krv_util_double_to_fraction:
 * @src: the value
 * @dest_n: (out): the numerator
 * @dest_d: (out): the denominator
 *
 * Approximates @src with a fraction of 32-bit integers (by continued fractions).
 */
void krv_util_double_to_fraction (gdouble src, gint *dest_n, gint *dest_d);
/**
 * krv_util_fraction_multiply:
 * @a_n: the first numerator
 * @a_d: the first denominator, not 0
 * @b_n: the second numerator
 * @b_d: the second denominator, not 0
 * @res_n: (out): the numerator of the product
 * @res_d: (out): the denominator of the product
 *
 * Multiplies two fractions; the result is reduced.
 *
 * Returns: FALSE when the result does not fit in 32-bit integers
 */
gboolean krv_util_fraction_multiply (gint a_n, gint a_d, gint b_n, gint b_d,
                                     gint *res_n, gint *res_d);
/**
 * krv_util_fraction_add:
 * @a_n: the first numerator
 * @a_d: the first denominator, not 0
 * @b_n: the second numerator
 * @b_d: the second denominator, not 0
 * @res_n: (out): the numerator of the sum
 * @res_d: (out): the denominator of the sum
 *
 * Adds two fractions; the result is reduced.
 *
 * Returns: FALSE when the result does not fit in 32-bit integers
 */
gboolean krv_util_fraction_add (gint a_n, gint a_d, gint b_n, gint b_d,
                                gint *res_n, gint *res_d);
/**
 * krv_util_fraction_compare:
 * @a_n: the first numerator
 * @a_d: the first denominator, not 0
 * @b_n: the second numerator
 * @b_d: the second denominator, not 0
 *
 * Returns: -1, 0 or 1 as the first fraction is smaller than, equal to or greater than the
 * second
 */
gint krv_util_fraction_compare (gint a_n, gint a_d, gint b_n, gint b_d);

/**
 * krv_util_guint64_to_gdouble:
 * @value: an unsigned 64-bit value
 *
 * Returns: @value as a double, the upper half of the range read as unsigned
 */
gdouble krv_util_guint64_to_gdouble (guint64 value);
/**
 * krv_util_gdouble_to_guint64:
 * @value: a double
 *
 * Returns: @value as an unsigned 64-bit value, the upper half of the range included
 */
guint64 krv_util_gdouble_to_guint64 (gdouble value);
/**
 * krv_guint64_to_gdouble:
 * @value: an unsigned 64-bit value
 *
 * The same as krv_util_guint64_to_gdouble().
 */
#define krv_guint64_to_gdouble(value) krv_util_guint64_to_gdouble (value)
/**
 * krv_gdouble_to_guint64:
 * @value: a double
 *
 * The same as krv_util_gdouble_to_guint64().
 */
#define krv_gdouble_to_guint64(value) krv_util_gdouble_to_guint64 (value)

/**
 * krv_util_seqnum_next:
 *
 * The next of the process-wide sequence numbers shared by events and messages; thread-safe.
 *
 * Returns: a sequence number
 */
guint32 krv_util_seqnum_next (void);
/**
 * krv_util_seqnum_compare:
 * @s1: a sequence number
 * @s2: another sequence number
 *
 * Compares sequence numbers by their signed difference, so that a wrap-around is ordered
 * right.
 *
 * Returns: negative when @s1 comes before @s2, 0 when equal, positive after
 */
gint32 krv_util_seqnum_compare (guint32 s1, guint32 s2);

/**
 * krv_util_get_timestamp:
 *
 * The wall-clock time, with microsecond resolution.
 *
 * Returns: nanoseconds since the epoch
 */
KrvClockTime krv_util_get_timestamp (void);

/**
 * krv_atomic_int_set:
 * @atomic_int: (inout): the integer to set; not checked, must not be NULL
 * @value: the new value
 *
 * Sets an integer atomically.
 */
void krv_atomic_int_set (gint *atomic_int, gint value);

/**
 * krv_util_array_binary_search:
 * @array: the sorted array
 * @num_elements: the number of elements
 * @element_size: the size of one element
 * @search_func: (scope call) (closure user_data): compares an element with @search_data
 * @mode: where to land when there is no exact match
 * @search_data: what is looked for
 * @user_data: data for @search_func
 *
 * Binary search in a sorted array.
 *
 * Returns: (transfer none) (nullable): the element found, NULL when none
 */
gpointer krv_util_array_binary_search (gpointer array, guint num_elements,
                                       gsize element_size, GCompareDataFunc search_func,
                                       KrvSearchMode mode, gconstpointer search_data,
                                       gpointer user_data);

/**
 * KRV_ROUND_UP_2:
 * @num: an integer
 *
 * @num rounded up to a multiple of 2.
 */
#define KRV_ROUND_UP_2(num) (((num) + 1) & ~1)
/**
 * KRV_ROUND_UP_4:
 * @num: an integer
 *
 * @num rounded up to a multiple of 4.
 */
#define KRV_ROUND_UP_4(num) (((num) + 3) & ~3)
/**
 * KRV_ROUND_UP_8:
 * @num: an integer
 *
 * @num rounded up to a multiple of 8.
 */
#define KRV_ROUND_UP_8(num) (((num) + 7) & ~7)
/**
 * KRV_ROUND_UP_16:
 * @num: an integer
 *
 * @num rounded up to a multiple of 16.
 */
#define KRV_ROUND_UP_16(num) (((num) + 15) & ~15)
/**
 * KRV_ROUND_UP_32:
 * @num: an integer
 *
 * @num rounded up to a multiple of 32.
 */
#define KRV_ROUND_UP_32(num) (((num) + 31) & ~31)
/**
 * KRV_ROUND_UP_64:
 * @num: an integer
 *
 * @num rounded up to a multiple of 64.
 */
#define KRV_ROUND_UP_64(num) (((num) + 63) & ~63)
/**
 * KRV_ROUND_DOWN_2:
 * @num: an integer
 *
 * @num rounded down to a multiple of 2.
 */
#define KRV_ROUND_DOWN_2(num) ((num) & ~1)
/**
 * KRV_ROUND_DOWN_4:
 * @num: an integer
 *
 * @num rounded down to a multiple of 4.
 */
#define KRV_ROUND_DOWN_4(num) ((num) & ~3)
/**
 * KRV_ROUND_DOWN_8:
 * @num: an integer
 *
 * @num rounded down to a multiple of 8.
 */
#define KRV_ROUND_DOWN_8(num) ((num) & ~7)
/**
 * KRV_ROUND_DOWN_16:
 * @num: an integer
 *
 * @num rounded down to a multiple of 16.
 */
#define KRV_ROUND_DOWN_16(num) ((num) & ~15)
/**
 * KRV_ROUND_DOWN_32:
 * @num: an integer
 *
 * @num rounded down to a multiple of 32.
 */
#define KRV_ROUND_DOWN_32(num) ((num) & ~31)
/**
 * KRV_ROUND_DOWN_64:
 * @num: an integer
 *
 * @num rounded down to a multiple of 64.
 */
#define KRV_ROUND_DOWN_64(num) ((num) & ~63)

/* ---- pad and element utilities ---- */

/**
 * krv_element_link:
 * @src: the source element
 * @dest: the sink element
 *
 * Links a source pad of @src to a compatible sink pad of @dest, requesting pads from
 * templates where needed; elements in different bins are linked through ghost pads made on
 * the way ("ghost%d"). Checks hierarchy and caps. Nothing is left half linked on failure.
 *
 * Returns: TRUE when linked
 */
gboolean krv_element_link (KrvElement *src, KrvElement *dest);
/**
 * krv_element_link_many: (skip)
 * @element_1: the first element
 * @element_2: the second element
 * @...: more elements, NULL-terminated
 *
 * Links the elements in a chain with krv_element_link(), stopping at the first failure.
 *
 * Returns: TRUE when every link was made
 */
gboolean krv_element_link_many (KrvElement *element_1, KrvElement *element_2, ...)
    G_GNUC_NULL_TERMINATED;
/**
 * krv_element_link_filtered:
 * @src: the source element
 * @dest: the sink element
 * @filter: (transfer none) (nullable): caps the link must carry, or NULL
 *
 * As krv_element_link_pads_filtered() with any pads.
 *
 * Returns: TRUE when linked
 */
gboolean krv_element_link_filtered (KrvElement *src, KrvElement *dest, KrvCaps *filter);
/**
 * krv_element_link_pads:
 * @src: the source element
 * @srcpadname: (nullable): the name of the source pad, or NULL for any
 * @dest: the sink element
 * @destpadname: (nullable): the name of the sink pad, or NULL for any
 *
 * Links the named pads (a missing one is requested from a template), checking hierarchy and
 * caps.
 *
 * Returns: TRUE when linked
 */
gboolean krv_element_link_pads (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                                const gchar *destpadname);
/**
 * krv_element_link_pads_full:
 * @src: the source element
 * @srcpadname: (nullable): the name of the source pad, or NULL for any
 * @dest: the sink element
 * @destpadname: (nullable): the name of the sink pad, or NULL for any
 * @flags: the checks to run
 *
 * As krv_element_link_pads(), running the checks in @flags.
 *
 * Returns: TRUE when linked
 */
gboolean krv_element_link_pads_full (KrvElement *src, const gchar *srcpadname,
                                     KrvElement *dest, const gchar *destpadname,
                                     KrvPadLinkCheck flags);
/**
 * krv_element_link_pads_filtered:
 * @src: the source element, in a bin
 * @srcpadname: (nullable): the name of the source pad, or NULL for any
 * @dest: the sink element
 * @destpadname: (nullable): the name of the sink pad, or NULL for any
 * @filter: (transfer none) (nullable): caps the link must carry, or NULL for a plain link
 *
 * Links through a new "capsfilter" element added to the bin of @src; @filter is not taken:
 * the filter element keeps its own reference.
 *
 * Returns: TRUE when linked
 */
gboolean krv_element_link_pads_filtered (KrvElement *src, const gchar *srcpadname,
                                         KrvElement *dest, const gchar *destpadname,
                                         KrvCaps *filter);
/**
 * krv_element_unlink:
 * @src: the source element
 * @dest: the sink element
 *
 * Unlinks every source pad of @src that is linked to a pad of @dest.
 */
void krv_element_unlink (KrvElement *src, KrvElement *dest);
/**
 * krv_element_unlink_many: (skip)
 * @element_1: the first element
 * @element_2: the second element
 * @...: more elements, NULL-terminated
 *
 * Unlinks the elements of a chain with krv_element_unlink().
 */
void krv_element_unlink_many (KrvElement *element_1, KrvElement *element_2, ...)
    G_GNUC_NULL_TERMINATED;
/**
 * krv_element_unlink_pads:
 * @src: the source element
 * @srcpadname: the name of the source pad
 * @dest: the sink element
 * @destpadname: the name of the sink pad
 *
 * Unlinks the named pads.
 */
void krv_element_unlink_pads (KrvElement *src, const gchar *srcpadname, KrvElement *dest,
                              const gchar *destpadname);

/**
 * krv_element_get_compatible_pad:
 * @element: the element to look in
 * @pad: an unlinked pad to find a partner for
 * @caps: (nullable): caps the partner must also take, or NULL
 *
 * An unlinked pad of @element that could link with @pad, requested from a template when no
 * existing pad fits.
 *
 * Returns: (transfer full) (nullable): the pad
 */
KrvPad *krv_element_get_compatible_pad (KrvElement *element, KrvPad *pad,
                                        const KrvCaps *caps);
/**
 * krv_element_get_compatible_pad_template:
 * @element: the element
 * @compattempl: a template to find a partner for
 *
 * A template of the class of @element, of the other direction, whose caps can intersect
 * those of @compattempl.
 *
 * Returns: (transfer none) (nullable): the template, owned by the class
 */
KrvPadTemplate *krv_element_get_compatible_pad_template (KrvElement *element,
                                                         KrvPadTemplate *compattempl);
/**
 * krv_element_create_all_pads:
 * @element: an element
 *
 * Makes and adds a pad for every ALWAYS template of the element's class.
 */
void krv_element_create_all_pads (KrvElement *element);

/**
 * krv_element_query_position:
 * @element: an element
 * @format: (inout): the format wanted; the format of the answer on return
 * @cur: (out) (optional): the position
 *
 * Queries the position of the stream.
 *
 * Returns: TRUE when answered
 */
gboolean krv_element_query_position (KrvElement *element, KrvFormat *format, gint64 *cur);
/**
 * krv_element_query_duration:
 * @element: an element
 * @format: (inout): the format wanted; the format of the answer on return
 * @duration: (out) (optional): the duration
 *
 * Queries the duration of the stream.
 *
 * Returns: TRUE when answered
 */
gboolean krv_element_query_duration (KrvElement *element, KrvFormat *format,
                                     gint64 *duration);
/**
 * krv_element_query_convert:
 * @element: an element
 * @src_format: the format of @src_val
 * @src_val: the value to convert
 * @dest_format: (inout): the format wanted; the format of the answer on return
 * @dest_val: (out): the converted value
 *
 * Converts @src_val to another format; a value in its own format or -1 is returned as it is.
 *
 * Returns: TRUE when converted
 */
gboolean krv_element_query_convert (KrvElement *element, KrvFormat src_format,
                                    gint64 src_val, KrvFormat *dest_format,
                                    gint64 *dest_val);
/**
 * krv_element_seek_simple:
 * @element: an element
 * @format: the format of @seek_pos
 * @seek_flags: the seek flags
 * @seek_pos: the new position, not negative
 *
 * Seeks to @seek_pos at normal rate, leaving the stop position as it is.
 *
 * Returns: TRUE when the seek was handled
 */
gboolean krv_element_seek_simple (KrvElement *element, KrvFormat format,
                                  KrvSeekFlags seek_flags, gint64 seek_pos);
/**
 * krv_pad_query_position:
 * @pad: a pad
 * @format: (inout): the format wanted; the format of the answer on return
 * @cur: (out) (optional): the position
 *
 * Queries the position through @pad.
 *
 * Returns: TRUE when answered
 */
gboolean krv_pad_query_position (KrvPad *pad, KrvFormat *format, gint64 *cur);
/**
 * krv_pad_query_duration:
 * @pad: a pad
 * @format: (inout): the format wanted; the format of the answer on return
 * @duration: (out) (optional): the duration
 *
 * Queries the duration through @pad.
 *
 * Returns: TRUE when answered
 */
gboolean krv_pad_query_duration (KrvPad *pad, KrvFormat *format, gint64 *duration);
/**
 * krv_pad_query_convert:
 * @pad: a pad
 * @src_format: the format of @src_val
 * @src_val: the value to convert
 * @dest_format: (inout): the format wanted; the format of the answer on return
 * @dest_val: (out): the converted value
 *
 * Converts @src_val to another format through @pad.
 *
 * Returns: TRUE when converted
 */
gboolean krv_pad_query_convert (KrvPad *pad, KrvFormat src_format, gint64 src_val,
                                KrvFormat *dest_format, gint64 *dest_val);
/**
 * krv_pad_query_peer_position:
 * @pad: a sink pad
 * @format: (inout): the format wanted; the format of the answer on return
 * @cur: (out) (optional): the position
 *
 * Queries the position through the peer of @pad.
 *
 * Returns: TRUE when answered, FALSE when @pad has no peer
 */
gboolean krv_pad_query_peer_position (KrvPad *pad, KrvFormat *format, gint64 *cur);
/**
 * krv_pad_query_peer_duration:
 * @pad: a sink pad
 * @format: (inout): the format wanted; the format of the answer on return
 * @duration: (out) (optional): the duration
 *
 * Queries the duration through the peer of @pad.
 *
 * Returns: TRUE when answered, FALSE when @pad has no peer
 */
gboolean krv_pad_query_peer_duration (KrvPad *pad, KrvFormat *format, gint64 *duration);
/**
 * krv_pad_query_peer_convert:
 * @pad: a sink pad
 * @src_format: the format of @src_val
 * @src_val: the value to convert
 * @dest_format: (inout): the format wanted; the format of the answer on return
 * @dest_val: (out): the converted value
 *
 * Converts @src_val through the peer of @pad.
 *
 * Returns: TRUE when converted, FALSE when @pad has no peer
 */
gboolean krv_pad_query_peer_convert (KrvPad *pad, KrvFormat src_format, gint64 src_val,
                                     KrvFormat *dest_format, gint64 *dest_val);

/**
 * krv_bin_add_many: (skip)
 * @bin: a bin
 * @element_1: the first element
 * @...: more elements, NULL-terminated
 *
 * Adds each element in turn with krv_bin_add(); a failure does not stop the loop.
 */
void krv_bin_add_many (KrvBin *bin, KrvElement *element_1, ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_bin_remove_many: (skip)
 * @bin: a bin
 * @element_1: the first element
 * @...: more elements, NULL-terminated
 *
 * Removes each element in turn with krv_bin_remove(); a failure does not stop the loop.
 */
void krv_bin_remove_many (KrvBin *bin, KrvElement *element_1, ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_bin_find_unlinked_pad:
 * @bin: a bin
 * @direction: the direction of the pad
 *
 * The first pad of @direction without a peer, on any element in @bin, recursively.
 *
 * Returns: (transfer full) (nullable): the pad
 */
KrvPad *krv_bin_find_unlinked_pad (KrvBin *bin, KrvPadDirection direction);
/**
 * krv_bin_find_unconnected_pad:
 * @bin: a bin
 * @direction: the direction of the pad
 *
 * The same as krv_bin_find_unlinked_pad().
 *
 * Returns: (transfer full) (nullable): the pad
 */
KrvPad *krv_bin_find_unconnected_pad (KrvBin *bin, KrvPadDirection direction);

/* Whether a factory's static templates of one direction take the caps: "all" when
 * the caps are always compatible with some template, "any" when they can
 * intersect one. The forms without "all"/"any" are the "all" forms. */
struct _KrvElementFactory;
/**
 * krv_element_factory_can_src_all_caps:
 * @factory: an element factory
 * @caps: the caps
 *
 * Returns: TRUE when @caps are always compatible with a source template of @factory
 */
gboolean krv_element_factory_can_src_all_caps (struct _KrvElementFactory *factory,
                                               const KrvCaps *caps);
/**
 * krv_element_factory_can_sink_all_caps:
 * @factory: an element factory
 * @caps: the caps
 *
 * Returns: TRUE when @caps are always compatible with a sink template of @factory
 */
gboolean krv_element_factory_can_sink_all_caps (struct _KrvElementFactory *factory,
                                                const KrvCaps *caps);
/**
 * krv_element_factory_can_src_any_caps:
 * @factory: an element factory
 * @caps: the caps
 *
 * Returns: TRUE when @caps can intersect a source template of @factory
 */
gboolean krv_element_factory_can_src_any_caps (struct _KrvElementFactory *factory,
                                               const KrvCaps *caps);
/**
 * krv_element_factory_can_sink_any_caps:
 * @factory: an element factory
 * @caps: the caps
 *
 * Returns: TRUE when @caps can intersect a sink template of @factory
 */
gboolean krv_element_factory_can_sink_any_caps (struct _KrvElementFactory *factory,
                                                const KrvCaps *caps);
/**
 * krv_element_factory_can_src_caps:
 * @factory: an element factory
 * @caps: the caps
 *
 * The same as krv_element_factory_can_src_all_caps().
 *
 * Returns: TRUE when @caps are always compatible with a source template
 */
gboolean krv_element_factory_can_src_caps (struct _KrvElementFactory *factory,
                                           const KrvCaps *caps);
/**
 * krv_element_factory_can_sink_caps:
 * @factory: an element factory
 * @caps: the caps
 *
 * The same as krv_element_factory_can_sink_all_caps().
 *
 * Returns: TRUE when @caps are always compatible with a sink template
 */
gboolean krv_element_factory_can_sink_caps (struct _KrvElementFactory *factory,
                                            const KrvCaps *caps);
/* ---- setting values from text ---- */

/**
 * krv_util_set_object_arg:
 * @object: the object
 * @name: the name of the property
 * @value: the text form of the value
 *
 * Sets a property of @object from its text form; unknown, read-only, construct-only or
 * unparsable properties are left alone.
 */
void krv_util_set_object_arg (GObject *object, const gchar *name, const gchar *value);
/**
 * krv_util_set_value_from_string:
 * @value: a value initialised to the wanted type, set in place
 * @value_str: the text form
 *
 * Sets @value from its text form; an unparsable boolean becomes FALSE, another unparsable
 * text is refused with a warning.
 */
void krv_util_set_value_from_string (GValue *value, const gchar *value_str);

KRV_END_DECLS

#endif /* __KRV_UTILS_H__ */
