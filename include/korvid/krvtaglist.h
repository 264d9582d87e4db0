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

/* The values are consecutive numbers, not bits, so a tag has exactly one of them and they must not
   be combined with a bitwise or. */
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

/* A tag list is a structure named "taglist" whose fields are tags. */
typedef KrvStructure KrvTagList;

/* A cast without a check. Since both names stand for the same C type, the compiler also accepts an
   ordinary structure here; KRV_IS_TAG_LIST is the test that tells them apart at run time. */
#define KRV_TAG_LIST(x) ((KrvTagList *) (x))
/* Filters out NULL before the function is called, and evaluates its argument twice in doing so. */
#define KRV_IS_TAG_LIST(x) ((x) != NULL && krv_is_tag_list (KRV_TAG_LIST (x)))
#define KRV_TYPE_TAG_LIST (krv_tag_list_get_type ())

/* The callback receives the tag's name but not its value, so it reads the value from the list with
   one of the getters. The list is const and must not be changed during the walk. */
typedef void (*KrvTagForeachFunc) (const KrvTagList *list, const gchar *tag,
                                   gpointer user_data);
/* Folds the list value src into the single value dest (dest is uninitialised). */
typedef void (*KrvTagMergeFunc) (GValue *dest, const GValue *src);

GType krv_tag_list_get_type (void);

/* Registry */
void krv_tag_register (const gchar *name, KrvTagFlag flag, GType type,
                       const gchar *nick, const gchar *blurb, KrvTagMergeFunc func);
/* Has the KrvTagMergeFunc signature, so it can be given to krv_tag_register as func. Like any such
   function it has to initialise dest itself before storing into it. */
void krv_tag_merge_use_first (GValue *dest, const GValue *src);
void krv_tag_merge_strings_with_comma (GValue *dest, const GValue *src);

gboolean krv_tag_exists (const gchar *tag);
/* Tells which typed getter suits a tag whose name is known only at run time. */
GType krv_tag_get_type (const gchar *tag);
const gchar *krv_tag_get_nick (const gchar *tag);
const gchar *krv_tag_get_description (const gchar *tag);
KrvTagFlag krv_tag_get_flag (const gchar *tag);
gboolean krv_tag_is_fixed (const gchar *tag);

/* Lists */
KrvTagList *krv_tag_list_new (void);
/* The arguments must end with NULL, and the attribute makes the compiler warn when they do not. */
KrvTagList *krv_tag_list_new_full (const gchar *tag, ...) G_GNUC_NULL_TERMINATED;
/* Has no separate first tag, unlike krv_tag_list_add_valist, so var_args must still stand at the
   first tag name when it is passed in. */
KrvTagList *krv_tag_list_new_full_valist (va_list var_args);
gboolean krv_is_tag_list (const KrvTagList *p);
KrvTagList *krv_tag_list_copy (const KrvTagList *list);
gboolean krv_tag_list_is_empty (const KrvTagList *list);
/* Changes the list given as into and leaves from alone, so into has to meet the writing rule for
   structures. */
void krv_tag_list_insert (KrvTagList *into, const KrvTagList *from, KrvTagMergeMode mode);
/* Both inputs are const and the outcome is a list of its own, to be released with
   krv_tag_list_free. Use krv_tag_list_insert to extend a list in place instead. */
KrvTagList *krv_tag_list_merge (const KrvTagList *list1, const KrvTagList *list2,
                                KrvTagMergeMode mode);
void krv_tag_list_free (KrvTagList *list);
/* Tells how many values are stored under the tag, which bounds the index for the _index getters. */
guint krv_tag_list_get_tag_size (const KrvTagList *list, const gchar *tag);
/* The mode holds for all tags of the call; tags that need different modes need separate calls. The
   krv_structure setters would also accept the list, but they take no mode and so cannot merge. */
void krv_tag_list_add (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag, ...)
  G_GNUC_NULL_TERMINATED;
void krv_tag_list_add_values (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag, ...)
  G_GNUC_NULL_TERMINATED;
/* As with other va_list functions, var_args cannot be used again after the call without a prior
   va_copy. */
void krv_tag_list_add_valist (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag,
                              va_list var_args);
void krv_tag_list_add_valist_values (KrvTagList *list, KrvTagMergeMode mode,
                                     const gchar *tag, va_list var_args);
/* Takes one ready GValue and no variable arguments, which suits values whose type is known only at
   run time. */
void krv_tag_list_add_value (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag,
                             const GValue *value);
void krv_tag_list_remove_tag (KrvTagList *list, const gchar *tag);
void krv_tag_list_foreach (const KrvTagList *list, KrvTagForeachFunc func,
                           gpointer user_data);

/* The value remains part of the list, so the caller must not unset it, nor use it after the tag
   has been changed or removed. */
const GValue *krv_tag_list_get_value_index (const KrvTagList *list, const gchar *tag,
                                            guint index);
/* Mind the order: the destination comes first here, while the typed getters take it last. */
gboolean krv_tag_list_copy_value (GValue *dest, const KrvTagList *list, const gchar *tag);

/* Typed getters: the plain form folds several values with the tag's merge
 * function, the _index form reads one stored value. */
gboolean krv_tag_list_get_char (const KrvTagList *list, const gchar *tag, gchar *value);
gboolean krv_tag_list_get_char_index (const KrvTagList *list, const gchar *tag,
                                      guint index, gchar *value);
gboolean krv_tag_list_get_uchar (const KrvTagList *list, const gchar *tag, guchar *value);
gboolean krv_tag_list_get_uchar_index (const KrvTagList *list, const gchar *tag,
                                       guint index, guchar *value);
/* Two booleans are involved. The result says whether a value was found, and the location receives
   the value: a tag stored as FALSE gives a result of TRUE with *value set to FALSE. */
gboolean krv_tag_list_get_boolean (const KrvTagList *list, const gchar *tag,
                                   gboolean *value);
gboolean krv_tag_list_get_boolean_index (const KrvTagList *list, const gchar *tag,
                                         guint index, gboolean *value);
gboolean krv_tag_list_get_int (const KrvTagList *list, const gchar *tag, gint *value);
gboolean krv_tag_list_get_int_index (const KrvTagList *list, const gchar *tag,
                                     guint index, gint *value);
gboolean krv_tag_list_get_uint (const KrvTagList *list, const gchar *tag, guint *value);
gboolean krv_tag_list_get_uint_index (const KrvTagList *list, const gchar *tag,
                                      guint index, guint *value);
/* The width of glong depends on the platform: 64 bits on 64-bit Linux but 32 on 64-bit Windows.
   The int64 getters have the same range everywhere. */
gboolean krv_tag_list_get_long (const KrvTagList *list, const gchar *tag, glong *value);
gboolean krv_tag_list_get_long_index (const KrvTagList *list, const gchar *tag,
                                      guint index, glong *value);
gboolean krv_tag_list_get_ulong (const KrvTagList *list, const gchar *tag, gulong *value);
gboolean krv_tag_list_get_ulong_index (const KrvTagList *list, const gchar *tag,
                                       guint index, gulong *value);
gboolean krv_tag_list_get_int64 (const KrvTagList *list, const gchar *tag, gint64 *value);
gboolean krv_tag_list_get_int64_index (const KrvTagList *list, const gchar *tag,
                                       guint index, gint64 *value);
gboolean krv_tag_list_get_uint64 (const KrvTagList *list, const gchar *tag,
                                  guint64 *value);
gboolean krv_tag_list_get_uint64_index (const KrvTagList *list, const gchar *tag,
                                        guint index, guint64 *value);
gboolean krv_tag_list_get_float (const KrvTagList *list, const gchar *tag, gfloat *value);
gboolean krv_tag_list_get_float_index (const KrvTagList *list, const gchar *tag,
                                       guint index, gfloat *value);
gboolean krv_tag_list_get_double (const KrvTagList *list, const gchar *tag,
                                  gdouble *value);
gboolean krv_tag_list_get_double_index (const KrvTagList *list, const gchar *tag,
                                        guint index, gdouble *value);
gboolean krv_tag_list_get_pointer (const KrvTagList *list, const gchar *tag,
                                   gpointer *value);
gboolean krv_tag_list_get_pointer_index (const KrvTagList *list, const gchar *tag,
                                         guint index, gpointer *value);
/* The location is a non-const string, in contrast to krv_tag_list_peek_string_index below, so the
   two cannot be swapped without revisiting how the caller treats the result. */
gboolean krv_tag_list_get_string (const KrvTagList *list, const gchar *tag, gchar **value);
gboolean krv_tag_list_get_string_index (const KrvTagList *list, const gchar *tag,
                                        guint index, gchar **value);
/* Hands out a const string, which the caller must neither free nor modify; duplicate it to keep it
   beyond the life of the list. */
gboolean krv_tag_list_peek_string_index (const KrvTagList *list, const gchar *tag,
                                         guint index, const gchar **value);
/* The caller passes the address of a GDate pointer, not a GDate to be filled in. The date-time and
   buffer getters work in the same way. */
gboolean krv_tag_list_get_date (const KrvTagList *list, const gchar *tag, GDate **value);
gboolean krv_tag_list_get_date_index (const KrvTagList *list, const gchar *tag,
                                      guint index, GDate **value);
gboolean krv_tag_list_get_date_time (const KrvTagList *list, const gchar *tag,
                                     KrvDateTime **value);
gboolean krv_tag_list_get_date_time_index (const KrvTagList *list, const gchar *tag,
                                           guint index, KrvDateTime **value);
gboolean krv_tag_list_get_buffer (const KrvTagList *list, const gchar *tag,
                                  KrvBuffer **value);
gboolean krv_tag_list_get_buffer_index (const KrvTagList *list, const gchar *tag,
                                        guint index, KrvBuffer **value);

/* Built-in tags */
#define KRV_TAG_TITLE "title"
/* These strings are the field names inside the list, so changing one makes values stored under the
   old name impossible to find. */
#define KRV_TAG_TITLE_SORTNAME "title-sortname"
#define KRV_TAG_ARTIST "artist"
/* The string does not follow the pattern of the other sort names, so use the macro and do not
   build the name by adding a suffix to "artist". */
#define KRV_TAG_ARTIST_SORTNAME "musicbrainz-sortname"
#define KRV_TAG_ALBUM "album"
#define KRV_TAG_ALBUM_SORTNAME "album-sortname"
#define KRV_TAG_ALBUM_ARTIST "album-artist"
#define KRV_TAG_ALBUM_ARTIST_SORTNAME "album-artist-sortname"
#define KRV_TAG_COMPOSER "composer"
#define KRV_TAG_COMPOSER_SORTNAME "composer-sortname"
#define KRV_TAG_DATE "date"
/* Written without a hyphen, and a separate tag from "date": setting one does not fill the other. */
#define KRV_TAG_DATE_TIME "datetime"
#define KRV_TAG_GENRE "genre"
#define KRV_TAG_COMMENT "comment"
#define KRV_TAG_EXTENDED_COMMENT "extended-comment"
/* Number and count are independent tags, so track 3 of 12 takes two entries and a reader must cope
   with just one being present. */
#define KRV_TAG_TRACK_NUMBER "track-number"
#define KRV_TAG_TRACK_COUNT "track-count"
/* The macro says volume where the string says disc; search for both when tracing its use. */
#define KRV_TAG_ALBUM_VOLUME_NUMBER "album-disc-number"
#define KRV_TAG_ALBUM_VOLUME_COUNT "album-disc-count"
#define KRV_TAG_LOCATION "location"
#define KRV_TAG_HOMEPAGE "homepage"
#define KRV_TAG_DESCRIPTION "description"
#define KRV_TAG_VERSION "version"
#define KRV_TAG_ISRC "isrc"
#define KRV_TAG_ORGANIZATION "organization"
#define KRV_TAG_COPYRIGHT "copyright"
#define KRV_TAG_COPYRIGHT_URI "copyright-uri"
#define KRV_TAG_ENCODED_BY "encoded-by"
#define KRV_TAG_CONTACT "contact"
#define KRV_TAG_LICENSE "license"
#define KRV_TAG_LICENSE_URI "license-uri"
#define KRV_TAG_PERFORMER "performer"
#define KRV_TAG_DURATION "duration"
#define KRV_TAG_CODEC "codec"
#define KRV_TAG_VIDEO_CODEC "video-codec"
#define KRV_TAG_AUDIO_CODEC "audio-codec"
#define KRV_TAG_SUBTITLE_CODEC "subtitle-codec"
#define KRV_TAG_CONTAINER_FORMAT "container-format"
#define KRV_TAG_BITRATE "bitrate"
#define KRV_TAG_NOMINAL_BITRATE "nominal-bitrate"
#define KRV_TAG_MINIMUM_BITRATE "minimum-bitrate"
#define KRV_TAG_MAXIMUM_BITRATE "maximum-bitrate"
#define KRV_TAG_SERIAL "serial"
#define KRV_TAG_ENCODER "encoder"
#define KRV_TAG_ENCODER_VERSION "encoder-version"
/* The gain and peak macros leave out the "replaygain-" prefix that their strings carry. */
#define KRV_TAG_TRACK_GAIN "replaygain-track-gain"
#define KRV_TAG_TRACK_PEAK "replaygain-track-peak"
#define KRV_TAG_ALBUM_GAIN "replaygain-album-gain"
#define KRV_TAG_ALBUM_PEAK "replaygain-album-peak"
#define KRV_TAG_REFERENCE_LEVEL "replaygain-reference-level"
#define KRV_TAG_LANGUAGE_CODE "language-code"
#define KRV_TAG_IMAGE "image"
#define KRV_TAG_PREVIEW_IMAGE "preview-image"
#define KRV_TAG_ATTACHMENT "attachment"
#define KRV_TAG_BEATS_PER_MINUTE "beats-per-minute"
#define KRV_TAG_KEYWORDS "keywords"
#define KRV_TAG_GEO_LOCATION_NAME "geo-location-name"
#define KRV_TAG_GEO_LOCATION_LATITUDE "geo-location-latitude"
#define KRV_TAG_GEO_LOCATION_LONGITUDE "geo-location-longitude"
#define KRV_TAG_GEO_LOCATION_ELEVATION "geo-location-elevation"
#define KRV_TAG_GEO_LOCATION_COUNTRY "geo-location-country"
#define KRV_TAG_GEO_LOCATION_CITY "geo-location-city"
#define KRV_TAG_GEO_LOCATION_SUBLOCATION "geo-location-sublocation"
#define KRV_TAG_GEO_LOCATION_HORIZONTAL_ERROR "geo-location-horizontal-error"
#define KRV_TAG_GEO_LOCATION_MOVEMENT_SPEED "geo-location-movement-speed"
#define KRV_TAG_GEO_LOCATION_MOVEMENT_DIRECTION "geo-location-movement-direction"
#define KRV_TAG_GEO_LOCATION_CAPTURE_DIRECTION "geo-location-capture-direction"
#define KRV_TAG_SHOW_NAME "show-name"
#define KRV_TAG_SHOW_SORTNAME "show-sortname"
#define KRV_TAG_SHOW_EPISODE_NUMBER "show-episode-number"
#define KRV_TAG_SHOW_SEASON_NUMBER "show-season-number"
#define KRV_TAG_LYRICS "lyrics"
#define KRV_TAG_GROUPING "grouping"
#define KRV_TAG_USER_RATING "user-rating"
#define KRV_TAG_DEVICE_MANUFACTURER "device-manufacturer"
#define KRV_TAG_DEVICE_MODEL "device-model"
#define KRV_TAG_APPLICATION_NAME "application-name"
#define KRV_TAG_APPLICATION_DATA "application-data"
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

struct _KrvTagSetterIFace {
  /* GType requires this header at the start of an interface struct. With nothing after it, an
     element has no methods to supply and just adds the interface to its type. */
  GTypeInterface g_iface;
  /* no virtual functions */
};

GType krv_tag_setter_get_type (void);

void krv_tag_setter_reset_tags (KrvTagSetter *setter);
/* Brings in a whole list at once under the mode given here, and leaves the caller's list untouched
   as it is const. */
void krv_tag_setter_merge_tags (KrvTagSetter *setter, const KrvTagList *list,
                                KrvTagMergeMode mode);
/* Follows the same conventions as krv_tag_list_add, including the closing NULL. */
void krv_tag_setter_add_tags (KrvTagSetter *setter, KrvTagMergeMode mode,
                              const gchar *tag, ...) G_GNUC_NULL_TERMINATED;
void krv_tag_setter_add_tag_values (KrvTagSetter *setter, KrvTagMergeMode mode,
                                    const gchar *tag, ...) G_GNUC_NULL_TERMINATED;
void krv_tag_setter_add_tag_valist (KrvTagSetter *setter, KrvTagMergeMode mode,
                                    const gchar *tag, va_list var_args);
void krv_tag_setter_add_tag_valist_values (KrvTagSetter *setter, KrvTagMergeMode mode,
                                           const gchar *tag, va_list var_args);
void krv_tag_setter_add_tag_value (KrvTagSetter *setter, KrvTagMergeMode mode,
                                   const gchar *tag, const GValue *value);
/* The list is read-only for the caller. Take a krv_tag_list_copy before changing anything or when
   it has to last longer than the setter's own state. */
const KrvTagList *krv_tag_setter_get_tag_list (KrvTagSetter *setter);
/* Stores a mode on the setter, apart from the mode arguments of the calls above, which apply to
   that one call. It can be read back with the getter below when the collected tags are to be
   combined with others. */
void krv_tag_setter_set_tag_merge_mode (KrvTagSetter *setter, KrvTagMergeMode mode);
KrvTagMergeMode krv_tag_setter_get_tag_merge_mode (KrvTagSetter *setter);

KRV_END_DECLS

#endif /* __KRV_TAG_LIST_H__ */
