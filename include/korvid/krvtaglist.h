/* Korvid: tag lists (stream metadata) and the tag registry. */
#ifndef __KRV_TAG_LIST_H__
#define __KRV_TAG_LIST_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvstructure.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvdatetime.h>

/* Declares the tag registry, the tag list with its getters, the names of the built-in tags and the
   tag setter interface. A tag is first registered with a flag, a value type and, if several values
   are to be folded into one, a merge function. Lists are then filled with a merge mode that
   decides how new values meet those already there. Readers either take one folded value or pick a
   stored one by index. Elements that implement the setter interface gather tags from the
   application with the same modes and hand them out as a read-only list. */
KRV_BEGIN_DECLS

/**
 * KrvTagMergeMode:
 * @KRV_TAG_MERGE_UNDEFINED: not a mode
 * @KRV_TAG_MERGE_REPLACE_ALL: the result holds the tags of the new list only
 * @KRV_TAG_MERGE_REPLACE: the new list's values replace those of the same tags
 * @KRV_TAG_MERGE_APPEND: the new list's values go after those of the same tags
 * @KRV_TAG_MERGE_PREPEND: the new list's values go before those of the same
 *   tags
 * @KRV_TAG_MERGE_KEEP: values of tags already there are kept; others are added
 * @KRV_TAG_MERGE_KEEP_ALL: the old list is kept as it is
 * @KRV_TAG_MERGE_COUNT: the number of modes
 *
 * How tags of a second list join those of a first (see
 * krv_tag_list_insert()).
 */
typedef enum {
  /* Zero is kept out of the valid range, so a mode that was never set fails KRV_TAG_MODE_IS_VALID. */
  KRV_TAG_MERGE_UNDEFINED,
  /* The usable modes run from this one, 1, to KRV_TAG_MERGE_KEEP_ALL, 6. A new mode goes directly
     before KRV_TAG_MERGE_COUNT, which moves to 8 and so keeps the range check right. */
  KRV_TAG_MERGE_REPLACE_ALL,
  KRV_TAG_MERGE_REPLACE,
  KRV_TAG_MERGE_APPEND,
  KRV_TAG_MERGE_PREPEND,
  KRV_TAG_MERGE_KEEP,
  KRV_TAG_MERGE_KEEP_ALL,
  /* add more */
  KRV_TAG_MERGE_COUNT
} KrvTagMergeMode;

/* Both bounds are exclusive: 0 and 7 are refused, 1 to 6 pass. The argument is evaluated twice. */
#define KRV_TAG_MODE_IS_VALID(mode)                                              \
  (((mode) > KRV_TAG_MERGE_UNDEFINED) && ((mode) < KRV_TAG_MERGE_COUNT))

/**
 * KrvTagFlag:
 * @KRV_TAG_FLAG_UNDEFINED: not a flag
 * @KRV_TAG_FLAG_META: the tag describes the content (title, artist...)
 * @KRV_TAG_FLAG_ENCODED: the tag describes the encoded stream
 * @KRV_TAG_FLAG_DECODED: the tag describes the decoded stream
 * @KRV_TAG_FLAG_COUNT: the number of flags
 *
 * The kind of a registered tag.
 */
typedef enum {
  KRV_TAG_FLAG_UNDEFINED,
  KRV_TAG_FLAG_META,
  KRV_TAG_FLAG_ENCODED,
  KRV_TAG_FLAG_DECODED,
  KRV_TAG_FLAG_COUNT
} KrvTagFlag;

/* Accepts 1 to 3, which leaves out both the undefined value and the count. */
#define KRV_TAG_FLAG_IS_VALID(flag)                                              \
  (((flag) > KRV_TAG_FLAG_UNDEFINED) && ((flag) < KRV_TAG_FLAG_COUNT))

/**
 * KrvTagList:
 *
 * Stream metadata: a #KrvStructure named "taglist" whose fields are tags.
 * A tag with several values holds a list of them.
 */
typedef KrvStructure KrvTagList;

/* A cast without a check. Since both names stand for the same C type, the compiler also accepts an
   ordinary structure here; KRV_IS_TAG_LIST is the test that tells them apart at run time. */
#define KRV_TAG_LIST(x) ((KrvTagList *) (x))
/* Filters out NULL before the function is called, and evaluates its argument twice in doing so. */
#define KRV_IS_TAG_LIST(x) ((x) != NULL && krv_is_tag_list (KRV_TAG_LIST (x)))
#define KRV_TYPE_TAG_LIST (krv_tag_list_get_type ())

/**
 * KrvTagForeachFunc:
 * @list: the list walked
 * @tag: the name of a tag in @list
 * @user_data: the data given to krv_tag_list_foreach()
 *
 * Called by krv_tag_list_foreach() for each tag.
 */
typedef void (*KrvTagForeachFunc) (const KrvTagList *list, const gchar *tag,
                                   gpointer user_data);
/**
 * KrvTagMergeFunc:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @src: a list of values of the tag
 *
 * Folds several values of a tag into one, for the plain typed getters.
 */
typedef void (*KrvTagMergeFunc) (GValue *dest, const GValue *src);

/**
 * krv_tag_list_get_type:
 *
 * The boxed type of tag lists.
 *
 * Returns: the #GType of #KrvTagList
 */
GType krv_tag_list_get_type (void);

/* Registry */
/**
 * krv_tag_register:
 * @name: the tag's name
 * @flag: the kind of tag
 * @type: the type of its values; not a list
 * @nick: a short translated name
 * @blurb: a translated description
 * @func: (scope forever) (nullable): folds several values into one, or %NULL
 *   when the tag's values cannot be folded
 *
 * Registers a tag. Registering a name again with the same type does nothing;
 * the first registration stays.
 */
void krv_tag_register (const gchar *name, KrvTagFlag flag, GType type,
                       const gchar *nick, const gchar *blurb, KrvTagMergeFunc func);
/**
 * krv_tag_merge_use_first:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @src: a list of values
 *
 * A #KrvTagMergeFunc that keeps the first value.
 */
void krv_tag_merge_use_first (GValue *dest, const GValue *src);
/**
 * krv_tag_merge_strings_with_comma:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @src: a list of strings
 *
 * A #KrvTagMergeFunc that joins the strings with ", ".
 */
void krv_tag_merge_strings_with_comma (GValue *dest, const GValue *src);

/**
 * krv_tag_exists:
 * @tag: a tag name
 *
 * Tells whether @tag is registered.
 *
 * Returns: %TRUE when it is
 */
gboolean krv_tag_exists (const gchar *tag);
/**
 * krv_tag_get_type:
 * @tag: a registered tag name
 *
 * Gives the type of a registered tag's values.
 *
 * Returns: the type
 */
GType krv_tag_get_type (const gchar *tag);
/**
 * krv_tag_get_nick:
 * @tag: a registered tag name
 *
 * Gives the translated short name of a registered tag.
 *
 * Returns: (transfer none): the name
 */
const gchar *krv_tag_get_nick (const gchar *tag);
/**
 * krv_tag_get_description:
 * @tag: a registered tag name
 *
 * Gives the translated description of a registered tag.
 *
 * Returns: (transfer none): the description
 */
const gchar *krv_tag_get_description (const gchar *tag);
/**
 * krv_tag_get_flag:
 * @tag: a registered tag name
 *
 * Gives the kind of a registered tag.
 *
 * Returns: the flag
 */
KrvTagFlag krv_tag_get_flag (const gchar *tag);
/**
 * krv_tag_is_fixed:
 * @tag: a registered tag name
 *
 * Tells whether the tag takes a single value (it has no merge function).
 *
 * Returns: %TRUE when the tag has no merge function
 */
gboolean krv_tag_is_fixed (const gchar *tag);

/* Lists */
/**
 * krv_tag_list_new:
 *
 * Creates an empty tag list.
 *
 * Returns: (transfer full): the new list; free it with krv_tag_list_free()
 */
KrvTagList *krv_tag_list_new (void);
/**
 * krv_tag_list_new_full: (skip):
 * @tag: the first tag, followed by its value, then further pairs, ending
 *   with %NULL
 * @...: the rest of the tags
 *
 * Creates a tag list holding the tags given; bindings use
 * krv_tag_list_new() and krv_tag_list_add_value().
 *
 * Returns: (transfer full): the new list
 */
KrvTagList *krv_tag_list_new_full (const gchar *tag, ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_tag_list_new_full_valist: (skip):
 * @var_args: tag names, each followed by its value, ending with %NULL
 *
 * Creates a tag list as krv_tag_list_new_full() does, from a #va_list.
 *
 * Returns: (transfer full): the new list
 */
KrvTagList *krv_tag_list_new_full_valist (va_list var_args);
/**
 * krv_is_tag_list:
 * @p: a structure
 *
 * Tells whether @p is a tag list: a structure named "taglist".
 *
 * Returns: %TRUE when it is
 */
gboolean krv_is_tag_list (const KrvTagList *p);
/**
 * krv_tag_list_copy:
 * @list: the list
 *
 * Copies a tag list.
 *
 * Returns: (transfer full): the copy
 */
KrvTagList *krv_tag_list_copy (const KrvTagList *list);
/**
 * krv_tag_list_is_empty:
 * @list: the list
 *
 * Tells whether @list holds no tags.
 *
 * Returns: %TRUE when it is empty
 */
gboolean krv_tag_list_is_empty (const KrvTagList *list);
/**
 * krv_tag_list_insert:
 * @into: the list to change
 * @from: the tags to insert, copied
 * @mode: how the tags join
 *
 * Inserts the tags of @from into @into.
 */
void krv_tag_list_insert (KrvTagList *into, const KrvTagList *from, KrvTagMergeMode mode);
/**
 * krv_tag_list_merge:
 * @list1: (nullable): the first list
 * @list2: (nullable): the second list
 * @mode: how the tags of @list2 join those of @list1
 *
 * Builds a new list from two; an absent list counts as empty. Neither
 * argument changes.
 *
 * Returns: (transfer full) (nullable): the merged list, or %NULL when both are
 *   %NULL
 */
KrvTagList *krv_tag_list_merge (const KrvTagList *list1, const KrvTagList *list2,
                                KrvTagMergeMode mode);
/**
 * krv_tag_list_free:
 * @list: (transfer full): the list
 *
 * Frees a tag list.
 */
void krv_tag_list_free (KrvTagList *list);
/**
 * krv_tag_list_get_tag_size:
 * @list: the list
 * @tag: a tag name
 *
 * Counts the values of a tag.
 *
 * Returns: the number of values, 0 when the tag is not there
 */
guint krv_tag_list_get_tag_size (const KrvTagList *list, const gchar *tag);
/**
 * krv_tag_list_add: (skip):
 * @list: the list
 * @mode: how the values join
 * @tag: the first tag, followed by its value, then further pairs, ending
 *   with %NULL
 * @...: the rest of the tags
 *
 * Adds values to tags; bindings use krv_tag_list_add_value().
 */
void krv_tag_list_add (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag, ...)
  G_GNUC_NULL_TERMINATED;
/**
 * krv_tag_list_add_values: (skip):
 * @list: the list
 * @mode: how the values join
 * @tag: the first tag, followed by a #GValue pointer, then further pairs,
 *   ending with %NULL
 * @...: the rest of the tags
 *
 * Adds copies of #GValue to tags; bindings use krv_tag_list_add_value().
 */
void krv_tag_list_add_values (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag, ...)
  G_GNUC_NULL_TERMINATED;
/**
 * krv_tag_list_add_valist: (skip):
 * @list: the list
 * @mode: how the values join
 * @tag: the first tag
 * @var_args: its value, then further pairs, ending with %NULL
 *
 * Adds values as krv_tag_list_add() does, from a #va_list.
 */
void krv_tag_list_add_valist (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag,
                              va_list var_args);
/**
 * krv_tag_list_add_valist_values: (skip):
 * @list: the list
 * @mode: how the values join
 * @tag: the first tag
 * @var_args: a #GValue pointer, then further pairs, ending with %NULL
 *
 * Adds values as krv_tag_list_add_values() does, from a #va_list.
 */
void krv_tag_list_add_valist_values (KrvTagList *list, KrvTagMergeMode mode,
                                     const gchar *tag, va_list var_args);
/**
 * krv_tag_list_add_value:
 * @list: the list
 * @mode: how the value joins
 * @tag: a registered tag
 * @value: the value, copied; of the tag's type
 *
 * Adds a value to a tag.
 */
void krv_tag_list_add_value (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag,
                             const GValue *value);
/**
 * krv_tag_list_remove_tag:
 * @list: the list
 * @tag: a tag name
 *
 * Removes a tag and all its values.
 */
void krv_tag_list_remove_tag (KrvTagList *list, const gchar *tag);
/**
 * krv_tag_list_foreach:
 * @list: the list
 * @func: (scope call): called for each tag
 * @user_data: (closure): data for @func
 *
 * Calls @func for each tag of @list. The list must not change meanwhile.
 */
void krv_tag_list_foreach (const KrvTagList *list, KrvTagForeachFunc func,
                           gpointer user_data);

/**
 * krv_tag_list_get_value_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 *
 * Gives one stored value of a tag.
 *
 * Returns: (transfer none) (nullable): the value, which still belongs to @list, or
 *   %NULL when there is no such value
 */
const GValue *krv_tag_list_get_value_index (const KrvTagList *list, const gchar *tag,
                                            guint index);
/**
 * krv_tag_list_copy_value:
 * @dest: (out caller-allocates): an uninitialised value for the result
 * @list: the list
 * @tag: a tag name
 *
 * Copies the value of a tag into @dest; several values are folded with the
 * tag's merge function.
 *
 * Returns: %TRUE when @dest was set; %FALSE when the tag is not there or its
 *   values cannot be folded
 */
gboolean krv_tag_list_copy_value (GValue *dest, const KrvTagList *list, const gchar *tag);

/* Typed getters: the plain form folds several values with the tag's merge
 * function, the _index form reads one stored value. */
/**
 * krv_tag_list_get_char:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding a character, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_char (const KrvTagList *list, const gchar *tag, gchar *value);
/**
 * krv_tag_list_get_char_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding a character. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_char_index (const KrvTagList *list, const gchar *tag,
                                      guint index, gchar *value);
/**
 * krv_tag_list_get_uchar:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding an unsigned character, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_uchar (const KrvTagList *list, const gchar *tag, guchar *value);
/**
 * krv_tag_list_get_uchar_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding an unsigned character. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_uchar_index (const KrvTagList *list, const gchar *tag,
                                       guint index, guchar *value);
/**
 * krv_tag_list_get_boolean:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding a boolean, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_boolean (const KrvTagList *list, const gchar *tag,
                                   gboolean *value);
/**
 * krv_tag_list_get_boolean_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding a boolean. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_boolean_index (const KrvTagList *list, const gchar *tag,
                                         guint index, gboolean *value);
/**
 * krv_tag_list_get_int:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding an integer, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_int (const KrvTagList *list, const gchar *tag, gint *value);
/**
 * krv_tag_list_get_int_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding an integer. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_int_index (const KrvTagList *list, const gchar *tag,
                                     guint index, gint *value);
/**
 * krv_tag_list_get_uint:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding an unsigned integer, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_uint (const KrvTagList *list, const gchar *tag, guint *value);
/**
 * krv_tag_list_get_uint_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding an unsigned integer. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_uint_index (const KrvTagList *list, const gchar *tag,
                                      guint index, guint *value);
/**
 * krv_tag_list_get_long:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding a long integer, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_long (const KrvTagList *list, const gchar *tag, glong *value);
/**
 * krv_tag_list_get_long_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding a long integer. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_long_index (const KrvTagList *list, const gchar *tag,
                                      guint index, glong *value);
/**
 * krv_tag_list_get_ulong:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding an unsigned long integer, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_ulong (const KrvTagList *list, const gchar *tag, gulong *value);
/**
 * krv_tag_list_get_ulong_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding an unsigned long integer. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_ulong_index (const KrvTagList *list, const gchar *tag,
                                       guint index, gulong *value);
/**
 * krv_tag_list_get_int64:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding a 64-bit integer, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_int64 (const KrvTagList *list, const gchar *tag, gint64 *value);
/**
 * krv_tag_list_get_int64_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding a 64-bit integer. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_int64_index (const KrvTagList *list, const gchar *tag,
                                       guint index, gint64 *value);
/**
 * krv_tag_list_get_uint64:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding an unsigned 64-bit integer, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_uint64 (const KrvTagList *list, const gchar *tag,
                                  guint64 *value);
/**
 * krv_tag_list_get_uint64_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding an unsigned 64-bit integer. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_uint64_index (const KrvTagList *list, const gchar *tag,
                                        guint index, guint64 *value);
/**
 * krv_tag_list_get_float:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding a float, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_float (const KrvTagList *list, const gchar *tag, gfloat *value);
/**
 * krv_tag_list_get_float_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding a float. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_float_index (const KrvTagList *list, const gchar *tag,
                                       guint index, gfloat *value);
/**
 * krv_tag_list_get_double:
 * @list: the list
 * @tag: a tag name
 * @value: (out): where the value goes
 *
 * Reads a tag holding a double, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_double (const KrvTagList *list, const gchar *tag,
                                  gdouble *value);
/**
 * krv_tag_list_get_double_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out): where the value goes
 *
 * Reads one stored value of a tag holding a double. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_double_index (const KrvTagList *list, const gchar *tag,
                                        guint index, gdouble *value);
/**
 * krv_tag_list_get_pointer:
 * @list: the list
 * @tag: a tag name
 * @value: (out) (transfer none): where the value goes
 *
 * Reads a tag holding a pointer, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_pointer (const KrvTagList *list, const gchar *tag,
                                   gpointer *value);
/**
 * krv_tag_list_get_pointer_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out) (transfer none): where the value goes
 *
 * Reads one stored value of a tag holding a pointer. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_pointer_index (const KrvTagList *list, const gchar *tag,
                                         guint index, gpointer *value);
/**
 * krv_tag_list_get_string:
 * @list: the list
 * @tag: a tag name
 * @value: (out) (transfer full): where the value goes
 *
 * Reads a tag holding a string; the caller frees the copy with g_free(), folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded. An empty string counts as absent.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_string (const KrvTagList *list, const gchar *tag, gchar **value);
/**
 * krv_tag_list_get_string_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out) (transfer full): where the value goes
 *
 * Reads one stored value of a tag holding a string; the caller frees the copy with g_free(). @value is left alone when
 * there is no such value or it is of another type. An empty string counts as absent.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_string_index (const KrvTagList *list, const gchar *tag,
                                        guint index, gchar **value);
/**
 * krv_tag_list_peek_string_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out) (transfer none): where the string goes; it still belongs
 *   to @list
 *
 * Reads one stored string of a tag without copying it; an empty string counts
 * as absent.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_peek_string_index (const KrvTagList *list, const gchar *tag,
                                         guint index, const gchar **value);
/**
 * krv_tag_list_get_date:
 * @list: the list
 * @tag: a tag name
 * @value: (out) (transfer full): where the value goes
 *
 * Reads a tag holding a #GDate; the caller frees the copy with g_date_free(), folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_date (const KrvTagList *list, const gchar *tag, GDate **value);
/**
 * krv_tag_list_get_date_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out) (transfer full): where the value goes
 *
 * Reads one stored value of a tag holding a #GDate; the caller frees the copy with g_date_free(). @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_date_index (const KrvTagList *list, const gchar *tag,
                                      guint index, GDate **value);
/**
 * krv_tag_list_get_date_time:
 * @list: the list
 * @tag: a tag name
 * @value: (out) (transfer full): where the value goes
 *
 * Reads a tag holding a #KrvDateTime; the caller gets a new reference, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_date_time (const KrvTagList *list, const gchar *tag,
                                     KrvDateTime **value);
/**
 * krv_tag_list_get_date_time_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out) (transfer full): where the value goes
 *
 * Reads one stored value of a tag holding a #KrvDateTime; the caller gets a new reference. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_date_time_index (const KrvTagList *list, const gchar *tag,
                                           guint index, KrvDateTime **value);
/**
 * krv_tag_list_get_buffer:
 * @list: the list
 * @tag: a tag name
 * @value: (out) (transfer full): where the value goes
 *
 * Reads a tag holding a #KrvBuffer; the caller gets a new reference, folding several values with the tag's merge
 * function. @value is left alone when the tag is missing, of another type or
 * cannot be folded.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_buffer (const KrvTagList *list, const gchar *tag,
                                  KrvBuffer **value);
/**
 * krv_tag_list_get_buffer_index:
 * @list: the list
 * @tag: a tag name
 * @index: the position of the value
 * @value: (out) (transfer full): where the value goes
 *
 * Reads one stored value of a tag holding a #KrvBuffer; the caller gets a new reference. @value is left alone when
 * there is no such value or it is of another type.
 *
 * Returns: %TRUE when @value was set
 */
gboolean krv_tag_list_get_buffer_index (const KrvTagList *list, const gchar *tag,
                                        guint index, KrvBuffer **value);

/* Built-in tags */
/**
 * KRV_TAG_TITLE:
 *
 * The tag "title", a string: commonly used title.
 */
#define KRV_TAG_TITLE "title"
/**
 * KRV_TAG_TITLE_SORTNAME:
 *
 * The tag "title-sortname", a string: commonly used title for sorting purposes.
 */
#define KRV_TAG_TITLE_SORTNAME "title-sortname"
/**
 * KRV_TAG_ARTIST:
 *
 * The tag "artist", a string: person(s) responsible for the recording.
 */
#define KRV_TAG_ARTIST "artist"
/**
 * KRV_TAG_ARTIST_SORTNAME:
 *
 * The tag "musicbrainz-sortname", a string: person(s) responsible for the recording for sorting purposes.
 */
#define KRV_TAG_ARTIST_SORTNAME "musicbrainz-sortname"
/**
 * KRV_TAG_ALBUM:
 *
 * The tag "album", a string: album containing this data.
 */
#define KRV_TAG_ALBUM "album"
/**
 * KRV_TAG_ALBUM_SORTNAME:
 *
 * The tag "album-sortname", a string: album containing this data for sorting purposes.
 */
#define KRV_TAG_ALBUM_SORTNAME "album-sortname"
/**
 * KRV_TAG_ALBUM_ARTIST:
 *
 * The tag "album-artist", a string: The artist of the entire album, as it should be displayed.
 */
#define KRV_TAG_ALBUM_ARTIST "album-artist"
/**
 * KRV_TAG_ALBUM_ARTIST_SORTNAME:
 *
 * The tag "album-artist-sortname", a string: The artist of the entire album, as it should be sorted.
 */
#define KRV_TAG_ALBUM_ARTIST_SORTNAME "album-artist-sortname"
/**
 * KRV_TAG_COMPOSER:
 *
 * The tag "composer", a string: person(s) who composed the recording.
 */
#define KRV_TAG_COMPOSER "composer"
/**
 * KRV_TAG_COMPOSER_SORTNAME:
 *
 * The tag "composer-sortname", a string: person(s) who composed the recording, for sorting purposes.
 */
#define KRV_TAG_COMPOSER_SORTNAME "composer-sortname"
/**
 * KRV_TAG_DATE:
 *
 * The tag "date", a #GDate: date the data was created (as a date).
 */
#define KRV_TAG_DATE "date"
/**
 * KRV_TAG_DATE_TIME:
 *
 * The tag "datetime", a #KrvDateTime: date and time the data was created (as a date-time).
 */
#define KRV_TAG_DATE_TIME "datetime"
/**
 * KRV_TAG_GENRE:
 *
 * The tag "genre", a string: genre this data belongs to.
 */
#define KRV_TAG_GENRE "genre"
/**
 * KRV_TAG_COMMENT:
 *
 * The tag "comment", a string: free text commenting the data.
 */
#define KRV_TAG_COMMENT "comment"
/**
 * KRV_TAG_EXTENDED_COMMENT:
 *
 * The tag "extended-comment", a string: free text commenting the data in key=value or key[en]=comment form.
 */
#define KRV_TAG_EXTENDED_COMMENT "extended-comment"
/**
 * KRV_TAG_TRACK_NUMBER:
 *
 * The tag "track-number", an unsigned integer: track number inside a collection.
 */
#define KRV_TAG_TRACK_NUMBER "track-number"
/**
 * KRV_TAG_TRACK_COUNT:
 *
 * The tag "track-count", an unsigned integer: count of tracks inside collection this track belongs to.
 */
#define KRV_TAG_TRACK_COUNT "track-count"
/**
 * KRV_TAG_ALBUM_VOLUME_NUMBER:
 *
 * The tag "album-disc-number", an unsigned integer: disc number inside a collection.
 */
#define KRV_TAG_ALBUM_VOLUME_NUMBER "album-disc-number"
/**
 * KRV_TAG_ALBUM_VOLUME_COUNT:
 *
 * The tag "album-disc-count", an unsigned integer: count of discs inside collection this disc belongs to.
 */
#define KRV_TAG_ALBUM_VOLUME_COUNT "album-disc-count"
/**
 * KRV_TAG_LOCATION:
 *
 * The tag "location", a string: Origin of media as a URI (location, where the original of the file or stream is hosted).
 */
#define KRV_TAG_LOCATION "location"
/**
 * KRV_TAG_HOMEPAGE:
 *
 * The tag "homepage", a string: Homepage for this media (i.e. artist or movie homepage).
 */
#define KRV_TAG_HOMEPAGE "homepage"
/**
 * KRV_TAG_DESCRIPTION:
 *
 * The tag "description", a string: short text describing the content of the data.
 */
#define KRV_TAG_DESCRIPTION "description"
/**
 * KRV_TAG_VERSION:
 *
 * The tag "version", a string: version of this data.
 */
#define KRV_TAG_VERSION "version"
/**
 * KRV_TAG_ISRC:
 *
 * The tag "isrc", a string: International Standard Recording Code.
 */
#define KRV_TAG_ISRC "isrc"
/**
 * KRV_TAG_ORGANIZATION:
 *
 * The tag "organization", a string: organization.
 */
#define KRV_TAG_ORGANIZATION "organization"
/**
 * KRV_TAG_COPYRIGHT:
 *
 * The tag "copyright", a string: copyright notice of the data.
 */
#define KRV_TAG_COPYRIGHT "copyright"
/**
 * KRV_TAG_COPYRIGHT_URI:
 *
 * The tag "copyright-uri", a string: URI to the copyright notice of the data.
 */
#define KRV_TAG_COPYRIGHT_URI "copyright-uri"
/**
 * KRV_TAG_ENCODED_BY:
 *
 * The tag "encoded-by", a string: name of the encoding person or organization.
 */
#define KRV_TAG_ENCODED_BY "encoded-by"
/**
 * KRV_TAG_CONTACT:
 *
 * The tag "contact", a string: contact information.
 */
#define KRV_TAG_CONTACT "contact"
/**
 * KRV_TAG_LICENSE:
 *
 * The tag "license", a string: license of data.
 */
#define KRV_TAG_LICENSE "license"
/**
 * KRV_TAG_LICENSE_URI:
 *
 * The tag "license-uri", a string: URI to the license of the data.
 */
#define KRV_TAG_LICENSE_URI "license-uri"
/**
 * KRV_TAG_PERFORMER:
 *
 * The tag "performer", a string: person(s) performing.
 */
#define KRV_TAG_PERFORMER "performer"
/**
 * KRV_TAG_DURATION:
 *
 * The tag "duration", a #guint64: length in nanoseconds.
 */
#define KRV_TAG_DURATION "duration"
/**
 * KRV_TAG_CODEC:
 *
 * The tag "codec", a string: codec the data is stored in.
 */
#define KRV_TAG_CODEC "codec"
/**
 * KRV_TAG_VIDEO_CODEC:
 *
 * The tag "video-codec", a string: codec the video data is stored in.
 */
#define KRV_TAG_VIDEO_CODEC "video-codec"
/**
 * KRV_TAG_AUDIO_CODEC:
 *
 * The tag "audio-codec", a string: codec the audio data is stored in.
 */
#define KRV_TAG_AUDIO_CODEC "audio-codec"
/**
 * KRV_TAG_SUBTITLE_CODEC:
 *
 * The tag "subtitle-codec", a string: codec the subtitle data is stored in.
 */
#define KRV_TAG_SUBTITLE_CODEC "subtitle-codec"
/**
 * KRV_TAG_CONTAINER_FORMAT:
 *
 * The tag "container-format", a string: container format the data is stored in.
 */
#define KRV_TAG_CONTAINER_FORMAT "container-format"
/**
 * KRV_TAG_BITRATE:
 *
 * The tag "bitrate", an unsigned integer: exact or average bitrate in bits/s.
 */
#define KRV_TAG_BITRATE "bitrate"
/**
 * KRV_TAG_NOMINAL_BITRATE:
 *
 * The tag "nominal-bitrate", an unsigned integer: nominal bitrate in bits/s.
 */
#define KRV_TAG_NOMINAL_BITRATE "nominal-bitrate"
/**
 * KRV_TAG_MINIMUM_BITRATE:
 *
 * The tag "minimum-bitrate", an unsigned integer: minimum bitrate in bits/s.
 */
#define KRV_TAG_MINIMUM_BITRATE "minimum-bitrate"
/**
 * KRV_TAG_MAXIMUM_BITRATE:
 *
 * The tag "maximum-bitrate", an unsigned integer: maximum bitrate in bits/s.
 */
#define KRV_TAG_MAXIMUM_BITRATE "maximum-bitrate"
/**
 * KRV_TAG_SERIAL:
 *
 * The tag "serial", an unsigned integer: serial number of track.
 */
#define KRV_TAG_SERIAL "serial"
/**
 * KRV_TAG_ENCODER:
 *
 * The tag "encoder", a string: encoder used to encode this stream.
 */
#define KRV_TAG_ENCODER "encoder"
/**
 * KRV_TAG_ENCODER_VERSION:
 *
 * The tag "encoder-version", an unsigned integer: version of the encoder used to encode this stream.
 */
#define KRV_TAG_ENCODER_VERSION "encoder-version"
/**
 * KRV_TAG_TRACK_GAIN:
 *
 * The tag "replaygain-track-gain", a double: track gain in db.
 */
#define KRV_TAG_TRACK_GAIN "replaygain-track-gain"
/**
 * KRV_TAG_TRACK_PEAK:
 *
 * The tag "replaygain-track-peak", a double: peak of the track.
 */
#define KRV_TAG_TRACK_PEAK "replaygain-track-peak"
/**
 * KRV_TAG_ALBUM_GAIN:
 *
 * The tag "replaygain-album-gain", a double: album gain in db.
 */
#define KRV_TAG_ALBUM_GAIN "replaygain-album-gain"
/**
 * KRV_TAG_ALBUM_PEAK:
 *
 * The tag "replaygain-album-peak", a double: peak of the album.
 */
#define KRV_TAG_ALBUM_PEAK "replaygain-album-peak"
/**
 * KRV_TAG_REFERENCE_LEVEL:
 *
 * The tag "replaygain-reference-level", a double: reference level of track and album gain values.
 */
#define KRV_TAG_REFERENCE_LEVEL "replaygain-reference-level"
/**
 * KRV_TAG_LANGUAGE_CODE:
 *
 * The tag "language-code", a string: language code for this stream, conforming to ISO-639-1.
 */
#define KRV_TAG_LANGUAGE_CODE "language-code"
/**
 * KRV_TAG_IMAGE:
 *
 * The tag "image", a #KrvBuffer: image related to this stream.
 */
#define KRV_TAG_IMAGE "image"
/**
 * KRV_TAG_PREVIEW_IMAGE:
 *
 * The tag "preview-image", a #KrvBuffer: preview image related to this stream.
 */
#define KRV_TAG_PREVIEW_IMAGE "preview-image"
/**
 * KRV_TAG_ATTACHMENT:
 *
 * The tag "attachment", a #KrvBuffer: file attached to this stream.
 */
#define KRV_TAG_ATTACHMENT "attachment"
/**
 * KRV_TAG_BEATS_PER_MINUTE:
 *
 * The tag "beats-per-minute", a double: number of beats per minute in audio.
 */
#define KRV_TAG_BEATS_PER_MINUTE "beats-per-minute"
/**
 * KRV_TAG_KEYWORDS:
 *
 * The tag "keywords", a string: comma separated keywords describing the content.
 */
#define KRV_TAG_KEYWORDS "keywords"
/**
 * KRV_TAG_GEO_LOCATION_NAME:
 *
 * The tag "geo-location-name", a string: human readable descriptive location of where the media has been recorded or produced.
 */
#define KRV_TAG_GEO_LOCATION_NAME "geo-location-name"
/**
 * KRV_TAG_GEO_LOCATION_LATITUDE:
 *
 * The tag "geo-location-latitude", a double: geo latitude location of where the media has been recorded or produced in degrees.
 */
#define KRV_TAG_GEO_LOCATION_LATITUDE "geo-location-latitude"
/**
 * KRV_TAG_GEO_LOCATION_LONGITUDE:
 *
 * The tag "geo-location-longitude", a double: geo longitude location of where the media has been recorded or produced in degrees.
 */
#define KRV_TAG_GEO_LOCATION_LONGITUDE "geo-location-longitude"
/**
 * KRV_TAG_GEO_LOCATION_ELEVATION:
 *
 * The tag "geo-location-elevation", a double: geo elevation of where the media has been recorded or produced in meters.
 */
#define KRV_TAG_GEO_LOCATION_ELEVATION "geo-location-elevation"
/**
 * KRV_TAG_GEO_LOCATION_COUNTRY:
 *
 * The tag "geo-location-country", a string: country (english name) where the media has been recorded or produced.
 */
#define KRV_TAG_GEO_LOCATION_COUNTRY "geo-location-country"
/**
 * KRV_TAG_GEO_LOCATION_CITY:
 *
 * The tag "geo-location-city", a string: city (english name) where the media has been recorded or produced.
 */
#define KRV_TAG_GEO_LOCATION_CITY "geo-location-city"
/**
 * KRV_TAG_GEO_LOCATION_SUBLOCATION:
 *
 * The tag "geo-location-sublocation", a string: a location within a city where the media has been produced or created.
 */
#define KRV_TAG_GEO_LOCATION_SUBLOCATION "geo-location-sublocation"
/**
 * KRV_TAG_GEO_LOCATION_HORIZONTAL_ERROR:
 *
 * The tag "geo-location-horizontal-error", a double: expected error of the horizontal positioning measures (in meters).
 */
#define KRV_TAG_GEO_LOCATION_HORIZONTAL_ERROR "geo-location-horizontal-error"
/**
 * KRV_TAG_GEO_LOCATION_MOVEMENT_SPEED:
 *
 * The tag "geo-location-movement-speed", a double: movement speed of the capturing device while performing the capture in m/s.
 */
#define KRV_TAG_GEO_LOCATION_MOVEMENT_SPEED "geo-location-movement-speed"
/**
 * KRV_TAG_GEO_LOCATION_MOVEMENT_DIRECTION:
 *
 * The tag "geo-location-movement-direction", a double: direction of movement of the capturing device in degrees.
 */
#define KRV_TAG_GEO_LOCATION_MOVEMENT_DIRECTION "geo-location-movement-direction"
/**
 * KRV_TAG_GEO_LOCATION_CAPTURE_DIRECTION:
 *
 * The tag "geo-location-capture-direction", a double: direction the device is pointing to when capturing, in degrees.
 */
#define KRV_TAG_GEO_LOCATION_CAPTURE_DIRECTION "geo-location-capture-direction"
/**
 * KRV_TAG_SHOW_NAME:
 *
 * The tag "show-name", a string: Name of the tv/podcast/series show the media is from.
 */
#define KRV_TAG_SHOW_NAME "show-name"
/**
 * KRV_TAG_SHOW_SORTNAME:
 *
 * The tag "show-sortname", a string: Name of the tv/podcast/series show the media is from, for sorting purposes.
 */
#define KRV_TAG_SHOW_SORTNAME "show-sortname"
/**
 * KRV_TAG_SHOW_EPISODE_NUMBER:
 *
 * The tag "show-episode-number", an unsigned integer: The episode number in the season the media is part of.
 */
#define KRV_TAG_SHOW_EPISODE_NUMBER "show-episode-number"
/**
 * KRV_TAG_SHOW_SEASON_NUMBER:
 *
 * The tag "show-season-number", an unsigned integer: The season number of the show the media is part of.
 */
#define KRV_TAG_SHOW_SEASON_NUMBER "show-season-number"
/**
 * KRV_TAG_LYRICS:
 *
 * The tag "lyrics", a string: The lyrics of the media, commonly used for songs.
 */
#define KRV_TAG_LYRICS "lyrics"
/**
 * KRV_TAG_GROUPING:
 *
 * The tag "grouping", a string: Groups related media that spans multiple tracks, like the different pieces of a concerto.
 */
#define KRV_TAG_GROUPING "grouping"
/**
 * KRV_TAG_USER_RATING:
 *
 * The tag "user-rating", an unsigned integer: Rating attributed by a user. The higher the rank, the more the user likes this media.
 */
#define KRV_TAG_USER_RATING "user-rating"
/**
 * KRV_TAG_DEVICE_MANUFACTURER:
 *
 * The tag "device-manufacturer", a string: Manufacturer of the device used to create this media.
 */
#define KRV_TAG_DEVICE_MANUFACTURER "device-manufacturer"
/**
 * KRV_TAG_DEVICE_MODEL:
 *
 * The tag "device-model", a string: Model of the device used to create this media.
 */
#define KRV_TAG_DEVICE_MODEL "device-model"
/**
 * KRV_TAG_APPLICATION_NAME:
 *
 * The tag "application-name", a string: Application used to create the media.
 */
#define KRV_TAG_APPLICATION_NAME "application-name"
/**
 * KRV_TAG_APPLICATION_DATA:
 *
 * The tag "application-data", a #KrvBuffer: Arbitrary application data to be serialized into the media.
 */
#define KRV_TAG_APPLICATION_DATA "application-data"
/**
 * KRV_TAG_IMAGE_ORIENTATION:
 *
 * The tag "image-orientation", a string: How the image should be rotated or flipped before display.
 */
#define KRV_TAG_IMAGE_ORIENTATION "image-orientation"

/* Tag setter: an element interface that collects the application's tags. */
#define KRV_TYPE_TAG_SETTER (krv_tag_setter_get_type ())
#define KRV_TAG_SETTER(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_TAG_SETTER, KrvTagSetter))
#define KRV_IS_TAG_SETTER(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_TAG_SETTER))
/* Looks up the interface on the object's class at run time, so the object must implement it. */
#define KRV_TAG_SETTER_GET_IFACE(obj)                                            \
  (G_TYPE_INSTANCE_GET_INTERFACE ((obj), KRV_TYPE_TAG_SETTER, KrvTagSetterIFace))

/* The struct is never defined, so it can only be used through pointers. Such a pointer is an
   element seen through the interface, obtained with KRV_TAG_SETTER. */
typedef struct _KrvTagSetter KrvTagSetter; /* dummy instance type */
typedef struct _KrvTagSetterIFace KrvTagSetterIFace;

/**
 * KrvTagSetterIFace:
 * @g_iface: the parent interface
 *
 * An element interface (no virtual functions) that lets the application give
 * an element tags to write into its stream: the element merges the list it
 * collects (krv_tag_setter_get_tag_list()) with the tags it receives, in the
 * mode krv_tag_setter_get_tag_merge_mode() gives.
 */
struct _KrvTagSetterIFace {
  /* GType requires this header at the start of an interface struct. With nothing after it, an
     element has no methods to supply and just adds the interface to its type. */
  GTypeInterface g_iface;
  /* no virtual functions */
};

/**
 * krv_tag_setter_get_type:
 *
 * The interface type of tag setters.
 *
 * Returns: the #GType of #KrvTagSetter
 */
GType krv_tag_setter_get_type (void);

/**
 * krv_tag_setter_reset_tags:
 * @setter: the tag setter
 *
 * Drops the tags collected so far.
 */
void krv_tag_setter_reset_tags (KrvTagSetter *setter);
/**
 * krv_tag_setter_merge_tags:
 * @setter: the tag setter
 * @list: the tags, copied
 * @mode: how they join those collected
 *
 * Merges @list into the tags collected.
 */
void krv_tag_setter_merge_tags (KrvTagSetter *setter, const KrvTagList *list,
                                KrvTagMergeMode mode);
/**
 * krv_tag_setter_add_tags: (skip):
 * @setter: the tag setter
 * @mode: how the values join
 * @tag: the first tag, followed by its value, then further pairs, ending
 *   with %NULL
 * @...: the rest of the tags
 *
 * Adds values to the tags collected; bindings use
 * krv_tag_setter_add_tag_value().
 */
void krv_tag_setter_add_tags (KrvTagSetter *setter, KrvTagMergeMode mode,
                              const gchar *tag, ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_tag_setter_add_tag_values: (skip):
 * @setter: the tag setter
 * @mode: how the values join
 * @tag: the first tag, followed by a #GValue pointer, then further pairs,
 *   ending with %NULL
 * @...: the rest of the tags
 *
 * Adds copies of #GValue to the tags collected; bindings use
 * krv_tag_setter_add_tag_value().
 */
void krv_tag_setter_add_tag_values (KrvTagSetter *setter, KrvTagMergeMode mode,
                                    const gchar *tag, ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_tag_setter_add_tag_valist: (skip):
 * @setter: the tag setter
 * @mode: how the values join
 * @tag: the first tag
 * @var_args: its value, then further pairs, ending with %NULL
 *
 * Adds values as krv_tag_setter_add_tags() does, from a #va_list.
 */
void krv_tag_setter_add_tag_valist (KrvTagSetter *setter, KrvTagMergeMode mode,
                                    const gchar *tag, va_list var_args);
/**
 * krv_tag_setter_add_tag_valist_values: (skip):
 * @setter: the tag setter
 * @mode: how the values join
 * @tag: the first tag
 * @var_args: a #GValue pointer, then further pairs, ending with %NULL
 *
 * Adds values as krv_tag_setter_add_tag_values() does, from a #va_list.
 */
void krv_tag_setter_add_tag_valist_values (KrvTagSetter *setter, KrvTagMergeMode mode,
                                           const gchar *tag, va_list var_args);
/**
 * krv_tag_setter_add_tag_value:
 * @setter: the tag setter
 * @mode: how the value joins
 * @tag: a registered tag
 * @value: the value, copied
 *
 * Adds a value to the tags collected.
 */
void krv_tag_setter_add_tag_value (KrvTagSetter *setter, KrvTagMergeMode mode,
                                   const gchar *tag, const GValue *value);
/**
 * krv_tag_setter_get_tag_list:
 * @setter: the tag setter
 *
 * Gives the tags collected, without copying them. The list is the setter's
 * and stays valid only until the tags are reset or the setter is finalized;
 * copy it to keep it.
 *
 * Returns: (transfer none) (nullable): the tags, or %NULL when none were set
 */
const KrvTagList *krv_tag_setter_get_tag_list (KrvTagSetter *setter);
/**
 * krv_tag_setter_set_tag_merge_mode:
 * @setter: the tag setter
 * @mode: the mode
 *
 * Sets how the element merges the tags collected with those of its stream.
 */
void krv_tag_setter_set_tag_merge_mode (KrvTagSetter *setter, KrvTagMergeMode mode);
/**
 * krv_tag_setter_get_tag_merge_mode:
 * @setter: the tag setter
 *
 * Gives how the element merges the tags collected with those of its stream
 * (%KRV_TAG_MERGE_KEEP unless set).
 *
 * Returns: the mode
 */
KrvTagMergeMode krv_tag_setter_get_tag_merge_mode (KrvTagSetter *setter);

KRV_END_DECLS

#endif /* __KRV_TAG_LIST_H__ */
