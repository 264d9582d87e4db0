/* Tag lists: the tag registry, lists of tags and their merge modes. */
#include "krv-private.h"

#include <korvid/krvbuffer.h>
#include <korvid/krvdatetime.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvvalue.h>

#include <glib/gi18n-lib.h>
#include <gobject/gvaluecollector.h>

namespace {

// What the registry stores for one registered tag. nick and blurb are heap copies made in
// krv_tag_register, and no field changes once the record is in the table. merge_func also carries
// a rule: NULL marks a fixed tag, one whose values are not combined, which is what
// krv_tag_is_fixed tests.
struct KrvTagInfo {
  GType type;
  gchar *nick;
  gchar *blurb;
  KrvTagMergeFunc merge_func;
  KrvTagFlag flag;
};

}  // namespace

/* tag_lock guards tag_table (interned name -> KrvTagInfo). Infos are never
 * removed, so a pointer looked up stays valid without the lock. */
static GMutex tag_lock;
// Stays NULL until _krv_tag_initialize or the first krv_tag_register creates it, whichever comes
// first, so lookups have to cope with a missing table. The keys are quarks packed into pointers,
// which is why the default pointer hash and comparison are enough.
static GHashTable *tag_table = NULL;

// The quark that names every structure made by krv_tag_list_new. krv_is_tag_list compares against
// it to tell a tag list from any other structure, so both sides must go through this function.
static GQuark
taglist_quark ()
{
  static const GQuark quark = g_quark_from_static_string ("taglist");
  return quark;
}

// Finds the record of a tag by its interned name, or NULL when the name is unknown or nothing has
// been registered yet. It takes tag_lock itself, and a GMutex is not recursive, so calling it with
// that lock held would deadlock.
static KrvTagInfo *
krv_tag_lookup (GQuark entry)
{
  // The lock covers only the table access. Callers go on reading the record after it is released.
  krv::MutexLock lock (&tag_lock);
  if (tag_table == NULL)
    return NULL;
  return static_cast<KrvTagInfo *> (g_hash_table_lookup (tag_table, GUINT_TO_POINTER (entry)));
}

namespace {

/* How built-in tags name their types: GTypes are not constants. */
enum class TagKind { String, UInt, UInt64, Double, Date, DateTime, Buffer };

}  // namespace

// Turns the constant kind of a table row into the GType that registration needs. This has to
// happen at run time because some of these types are obtained from a function call, which a
// constant table cannot hold.
static GType
kind_to_type (TagKind kind)
{
  // There is no default case, so a compiler that checks enum switches can point out a kind added
  // to TagKind but not mapped here.
  switch (kind) {
    case TagKind::String: return G_TYPE_STRING;
    case TagKind::UInt: return G_TYPE_UINT;
    case TagKind::UInt64: return G_TYPE_UINT64;
    case TagKind::Double: return G_TYPE_DOUBLE;
    case TagKind::Date: return KRV_TYPE_DATE;
    case TagKind::DateTime: return KRV_TYPE_DATE_TIME;
    case TagKind::Buffer: return KRV_TYPE_BUFFER;
  }
  // Reached only for a value outside the enum. G_TYPE_INVALID is 0, which krv_tag_register
  // refuses, so such a row would not enter the registry.
  return G_TYPE_INVALID;
}

namespace {

enum class Merge { None, Comma, First };

// One row of the built-in table. nick and blurb hold the untranslated text: N_ only marks it for
// extraction, and the lookup in the message catalogue waits until the row is registered.
struct BuiltinTag {
  const char *name;
  KrvTagFlag flag;
  TagKind kind;
  const char *nick;
  const char *blurb;
  Merge merge;
};

}  // namespace

// Short aliases that keep the rows of the table below readable.
static constexpr KrvTagFlag META = KRV_TAG_FLAG_META;
static constexpr KrvTagFlag ENCODED = KRV_TAG_FLAG_ENCODED;
static constexpr KrvTagFlag DECODED = KRV_TAG_FLAG_DECODED;

/* In registration order. */
static const BuiltinTag builtin_tags[] = {
  {KRV_TAG_TITLE, META, TagKind::String, N_("title"), N_("commonly used title"), Merge::Comma},
  {KRV_TAG_TITLE_SORTNAME, META, TagKind::String, N_("title sortname"), N_("commonly used title for sorting purposes"), Merge::None},
  {KRV_TAG_ARTIST, META, TagKind::String, N_("artist"), N_("person(s) responsible for the recording"), Merge::Comma},
  {KRV_TAG_ARTIST_SORTNAME, META, TagKind::String, N_("artist sortname"), N_("person(s) responsible for the recording for sorting purposes"), Merge::None},
  {KRV_TAG_ALBUM, META, TagKind::String, N_("album"), N_("album containing this data"), Merge::Comma},
  {KRV_TAG_ALBUM_SORTNAME, META, TagKind::String, N_("album sortname"), N_("album containing this data for sorting purposes"), Merge::None},
  {KRV_TAG_ALBUM_ARTIST, META, TagKind::String, N_("album artist"), N_("The artist of the entire album, as it should be displayed"), Merge::Comma},
  {KRV_TAG_ALBUM_ARTIST_SORTNAME, META, TagKind::String, N_("album artist sortname"), N_("The artist of the entire album, as it should be sorted"), Merge::None},
  {KRV_TAG_DATE, META, TagKind::Date, N_("date"), N_("date the data was created (as a date)"), Merge::None},
  {KRV_TAG_DATE_TIME, META, TagKind::DateTime, N_("datetime"), N_("date and time the data was created (as a date-time)"), Merge::None},
  {KRV_TAG_GENRE, META, TagKind::String, N_("genre"), N_("genre this data belongs to"), Merge::Comma},
  {KRV_TAG_COMMENT, META, TagKind::String, N_("comment"), N_("free text commenting the data"), Merge::First},
  {KRV_TAG_EXTENDED_COMMENT, META, TagKind::String, N_("extended comment"), N_("free text commenting the data in key=value or key[en]=comment form"), Merge::First},
  {KRV_TAG_TRACK_NUMBER, META, TagKind::UInt, N_("track number"), N_("track number inside a collection"), Merge::First},
  {KRV_TAG_TRACK_COUNT, META, TagKind::UInt, N_("track count"), N_("count of tracks inside collection this track belongs to"), Merge::First},
  {KRV_TAG_ALBUM_VOLUME_NUMBER, META, TagKind::UInt, N_("disc number"), N_("disc number inside a collection"), Merge::First},
  {KRV_TAG_ALBUM_VOLUME_COUNT, META, TagKind::UInt, N_("disc count"), N_("count of discs inside collection this disc belongs to"), Merge::First},
  {KRV_TAG_LOCATION, META, TagKind::String, N_("location"), N_("Origin of media as a URI (location, where the original of the file or stream is hosted)"), Merge::Comma},
  {KRV_TAG_HOMEPAGE, META, TagKind::String, N_("homepage"), N_("Homepage for this media (i.e. artist or movie homepage)"), Merge::Comma},
  {KRV_TAG_DESCRIPTION, META, TagKind::String, N_("description"), N_("short text describing the content of the data"), Merge::Comma},
  {KRV_TAG_VERSION, META, TagKind::String, N_("version"), N_("version of this data"), Merge::None},
  {KRV_TAG_ISRC, META, TagKind::String, N_("ISRC"), N_("International Standard Recording Code"), Merge::None},
  {KRV_TAG_ORGANIZATION, META, TagKind::String, N_("organization"), N_("organization"), Merge::Comma},
  {KRV_TAG_COPYRIGHT, META, TagKind::String, N_("copyright"), N_("copyright notice of the data"), Merge::None},
  {KRV_TAG_COPYRIGHT_URI, META, TagKind::String, N_("copyright uri"), N_("URI to the copyright notice of the data"), Merge::None},
  {KRV_TAG_ENCODED_BY, META, TagKind::String, N_("encoded by"), N_("name of the encoding person or organization"), Merge::Comma},
  {KRV_TAG_CONTACT, META, TagKind::String, N_("contact"), N_("contact information"), Merge::Comma},
  {KRV_TAG_LICENSE, META, TagKind::String, N_("license"), N_("license of data"), Merge::None},
  {KRV_TAG_LICENSE_URI, META, TagKind::String, N_("license uri"), N_("URI to the license of the data"), Merge::None},
  {KRV_TAG_PERFORMER, META, TagKind::String, N_("performer"), N_("person(s) performing"), Merge::Comma},
  {KRV_TAG_COMPOSER, META, TagKind::String, N_("composer"), N_("person(s) who composed the recording"), Merge::Comma},
  {KRV_TAG_DURATION, DECODED, TagKind::UInt64, N_("duration"), N_("length in nanoseconds"), Merge::None},
  {KRV_TAG_CODEC, ENCODED, TagKind::String, N_("codec"), N_("codec the data is stored in"), Merge::Comma},
  {KRV_TAG_VIDEO_CODEC, ENCODED, TagKind::String, N_("video codec"), N_("codec the video data is stored in"), Merge::None},
  {KRV_TAG_AUDIO_CODEC, ENCODED, TagKind::String, N_("audio codec"), N_("codec the audio data is stored in"), Merge::None},
  {KRV_TAG_SUBTITLE_CODEC, ENCODED, TagKind::String, N_("subtitle codec"), N_("codec the subtitle data is stored in"), Merge::None},
  {KRV_TAG_CONTAINER_FORMAT, ENCODED, TagKind::String, N_("container format"), N_("container format the data is stored in"), Merge::None},
  {KRV_TAG_BITRATE, ENCODED, TagKind::UInt, N_("bitrate"), N_("exact or average bitrate in bits/s"), Merge::None},
  {KRV_TAG_NOMINAL_BITRATE, ENCODED, TagKind::UInt, N_("nominal bitrate"), N_("nominal bitrate in bits/s"), Merge::None},
  {KRV_TAG_MINIMUM_BITRATE, ENCODED, TagKind::UInt, N_("minimum bitrate"), N_("minimum bitrate in bits/s"), Merge::None},
  {KRV_TAG_MAXIMUM_BITRATE, ENCODED, TagKind::UInt, N_("maximum bitrate"), N_("maximum bitrate in bits/s"), Merge::None},
  {KRV_TAG_ENCODER, ENCODED, TagKind::String, N_("encoder"), N_("encoder used to encode this stream"), Merge::None},
  {KRV_TAG_ENCODER_VERSION, ENCODED, TagKind::UInt, N_("encoder version"), N_("version of the encoder used to encode this stream"), Merge::None},
  {KRV_TAG_SERIAL, ENCODED, TagKind::UInt, N_("serial"), N_("serial number of track"), Merge::None},
  {KRV_TAG_TRACK_GAIN, META, TagKind::Double, N_("replaygain track gain"), N_("track gain in db"), Merge::None},
  {KRV_TAG_TRACK_PEAK, META, TagKind::Double, N_("replaygain track peak"), N_("peak of the track"), Merge::None},
  {KRV_TAG_ALBUM_GAIN, META, TagKind::Double, N_("replaygain album gain"), N_("album gain in db"), Merge::None},
  {KRV_TAG_ALBUM_PEAK, META, TagKind::Double, N_("replaygain album peak"), N_("peak of the album"), Merge::None},
  {KRV_TAG_REFERENCE_LEVEL, META, TagKind::Double, N_("replaygain reference level"), N_("reference level of track and album gain values"), Merge::None},
  {KRV_TAG_LANGUAGE_CODE, META, TagKind::String, N_("language code"), N_("language code for this stream, conforming to ISO-639-1"), Merge::None},
  {KRV_TAG_IMAGE, META, TagKind::Buffer, N_("image"), N_("image related to this stream"), Merge::First},
  {KRV_TAG_PREVIEW_IMAGE, META, TagKind::Buffer, N_("preview image"), N_("preview image related to this stream"), Merge::None},
  {KRV_TAG_ATTACHMENT, META, TagKind::Buffer, N_("attachment"), N_("file attached to this stream"), Merge::First},
  {KRV_TAG_BEATS_PER_MINUTE, META, TagKind::Double, N_("beats per minute"), N_("number of beats per minute in audio"), Merge::None},
  {KRV_TAG_KEYWORDS, META, TagKind::String, N_("keywords"), N_("comma separated keywords describing the content"), Merge::Comma},
  {KRV_TAG_GEO_LOCATION_NAME, META, TagKind::String, N_("geo location name"), N_("human readable descriptive location of where the media has been recorded or produced"), Merge::None},
  {KRV_TAG_GEO_LOCATION_LATITUDE, META, TagKind::Double, N_("geo location latitude"), N_("geo latitude location of where the media has been recorded or produced in degrees"), Merge::None},
  {KRV_TAG_GEO_LOCATION_LONGITUDE, META, TagKind::Double, N_("geo location longitude"), N_("geo longitude location of where the media has been recorded or produced in degrees"), Merge::None},
  {KRV_TAG_GEO_LOCATION_ELEVATION, META, TagKind::Double, N_("geo location elevation"), N_("geo elevation of where the media has been recorded or produced in meters"), Merge::None},
  {KRV_TAG_GEO_LOCATION_COUNTRY, META, TagKind::String, N_("geo location country"), N_("country (english name) where the media has been recorded or produced"), Merge::None},
  {KRV_TAG_GEO_LOCATION_CITY, META, TagKind::String, N_("geo location city"), N_("city (english name) where the media has been recorded or produced"), Merge::None},
  {KRV_TAG_GEO_LOCATION_SUBLOCATION, META, TagKind::String, N_("geo location sublocation"), N_("a location within a city where the media has been produced or created"), Merge::None},
  {KRV_TAG_GEO_LOCATION_HORIZONTAL_ERROR, META, TagKind::Double, N_("geo location horizontal error"), N_("expected error of the horizontal positioning measures (in meters)"), Merge::None},
  {KRV_TAG_GEO_LOCATION_MOVEMENT_SPEED, META, TagKind::Double, N_("geo location movement speed"), N_("movement speed of the capturing device while performing the capture in m/s"), Merge::None},
  {KRV_TAG_GEO_LOCATION_MOVEMENT_DIRECTION, META, TagKind::Double, N_("geo location movement direction"), N_("direction of movement of the capturing device in degrees"), Merge::None},
  {KRV_TAG_GEO_LOCATION_CAPTURE_DIRECTION, META, TagKind::Double, N_("geo location capture direction"), N_("direction the device is pointing to when capturing, in degrees"), Merge::None},
  {KRV_TAG_SHOW_NAME, META, TagKind::String, N_("show name"), N_("Name of the tv/podcast/series show the media is from"), Merge::Comma},
  {KRV_TAG_SHOW_SORTNAME, META, TagKind::String, N_("show sortname"), N_("Name of the tv/podcast/series show the media is from, for sorting purposes"), Merge::None},
  {KRV_TAG_SHOW_EPISODE_NUMBER, META, TagKind::UInt, N_("episode number"), N_("The episode number in the season the media is part of"), Merge::First},
  {KRV_TAG_SHOW_SEASON_NUMBER, META, TagKind::UInt, N_("season number"), N_("The season number of the show the media is part of"), Merge::First},
  {KRV_TAG_LYRICS, META, TagKind::String, N_("lyrics"), N_("The lyrics of the media, commonly used for songs"), Merge::Comma},
  {KRV_TAG_COMPOSER_SORTNAME, META, TagKind::String, N_("composer sortname"), N_("person(s) who composed the recording, for sorting purposes"), Merge::None},
  {KRV_TAG_GROUPING, META, TagKind::String, N_("grouping"), N_("Groups related media that spans multiple tracks, like the different pieces of a concerto"), Merge::None},
  {KRV_TAG_USER_RATING, META, TagKind::UInt, N_("user rating"), N_("Rating attributed by a user. The higher the rank, the more the user likes this media"), Merge::None},
  {KRV_TAG_DEVICE_MANUFACTURER, META, TagKind::String, N_("device manufacturer"), N_("Manufacturer of the device used to create this media"), Merge::None},
  {KRV_TAG_DEVICE_MODEL, META, TagKind::String, N_("device model"), N_("Model of the device used to create this media"), Merge::None},
  {KRV_TAG_APPLICATION_NAME, META, TagKind::String, N_("application name"), N_("Application used to create the media"), Merge::None},
  {KRV_TAG_APPLICATION_DATA, META, TagKind::Buffer, N_("application data"), N_("Arbitrary application data to be serialized into the media"), Merge::None},
  {KRV_TAG_IMAGE_ORIENTATION, META, TagKind::String, N_("image orientation"), N_("How the image should be rotated or flipped before display"), Merge::None},
};

// Stops the build when the number of rows changes without this figure changing too, so a row lost
// or doubled in an edit does not go unnoticed. Adding a tag means raising the number here.
static_assert (G_N_ELEMENTS (builtin_tags) == 79, "every built-in tag is registered");

/* Stores one value for a registered tag, following the merge mode. */
static void
add_value_internal (KrvTagList *list, KrvTagMergeMode mode, GQuark tag,
                    const GValue *value, const KrvTagInfo *info)
{
  // Points into the list, so it goes stale as soon as the field is replaced. The code below
  // therefore finishes reading it before it sets or takes a new value.
  const GValue *existing = krv_structure_id_get_value (list, tag);

  // Values are combined only when the tag has a merge function and already holds something. In the
  // other cases the second switch merely decides whether to store the new value or leave the field
  // as it is.
  if (info->merge_func != NULL && existing != NULL) {
    // Starts zeroed and is filled only by the two combining modes, which lets the check after the
    // switch tell whether there is anything to clean up.
    GValue dest = G_VALUE_INIT;
    switch (mode) {
      case KRV_TAG_MERGE_REPLACE_ALL:
      case KRV_TAG_MERGE_REPLACE:
        krv_structure_id_set_value (list, tag, value);
        break;
      case KRV_TAG_MERGE_PREPEND:
        // Argument order decides the result: with "a" stored and "b" added, prepending merges "b"
        // before "a", while appending below merges "a" before "b".
        krv_value_list_merge (&dest, value, existing);
        // Hands the merged value over to the list instead of having it stored from a value that is
        // still owned here.
        krv_structure_id_take_value (list, tag, &dest);
        break;
      case KRV_TAG_MERGE_APPEND:
        krv_value_list_merge (&dest, existing, value);
        krv_structure_id_take_value (list, tag, &dest);
        break;
      case KRV_TAG_MERGE_KEEP:
      // The tag already has a value, so both keep modes leave it alone. They differ only for a tag
      // that is absent, which the second switch handles.
      case KRV_TAG_MERGE_KEEP_ALL:
        break;
      default:
        g_assert_not_reached ();
    }
    // For replace and keep modes dest was never initialised, and unsetting a zeroed GValue is not
    // valid in older GLib, hence the test.
    if (G_IS_VALUE (&dest))
      g_value_unset (&dest);
    return;
  }

  // Handles fixed tags and tags without a value yet. With "x" stored in a fixed tag and "y" added,
  // append and keep leave "x", while prepend and both replace modes store "y". With nothing
  // stored, every mode but KEEP_ALL stores "y".
  switch (mode) {
    case KRV_TAG_MERGE_APPEND:
    case KRV_TAG_MERGE_KEEP:
      if (existing != NULL)
        break;
      /* fall through */
    case KRV_TAG_MERGE_REPLACE_ALL:
    case KRV_TAG_MERGE_REPLACE:
    case KRV_TAG_MERGE_PREPEND:
      krv_structure_id_set_value (list, tag, value);
      break;
    // KEEP_ALL refuses even tags the list does not have, so the existing list stays exactly as it
    // was.
    case KRV_TAG_MERGE_KEEP_ALL:
      break;
    default:
      g_assert_not_reached ();
  }
}

namespace {

// Carries the target list and the mode through the single user_data pointer of
// krv_structure_foreach, from krv_tag_list_insert to insert_foreach.
struct InsertData {
  KrvTagList *into;
  KrvTagMergeMode mode;
};

}  // namespace

// Called for each field of the source list. The stored value is passed on whole, so a field that
// holds several values is added in one step and not item by item.
static gboolean
insert_foreach (GQuark tag, const GValue *value, gpointer user_data)
{
  auto *data = static_cast<InsertData *> (user_data);
  const KrvTagInfo *info = krv_tag_lookup (tag);
  if (info == NULL) {
    g_warning ("unknown tag '%s'", g_quark_to_string (tag));
    // TRUE keeps the walk going: an unregistered tag is reported and skipped, and the fields after
    // it are still inserted. The variable-argument adders stop at an unknown tag instead.
    return TRUE;
  }
  add_value_internal (data->into, data->mode, tag, value, info);
  return TRUE;
}

namespace {

// Bundles the public callback with the list and the caller's own pointer, since the structure walk
// passes only one pointer through.
struct ForeachData {
  KrvTagForeachFunc func;
  const KrvTagList *list;
  gpointer user_data;
};

}  // namespace

// Adapts the structure's callback, which receives a quark and a value, to the public one, which
// receives the list and the tag name. The value is not forwarded, so the callback has to fetch it
// from the list by name.
static gboolean
foreach_trampoline (GQuark tag, const GValue *, gpointer user_data)
{
  auto *data = static_cast<ForeachData *> (user_data);
  data->func (data->list, g_quark_to_string (tag), data->user_data);
  // The public callback returns nothing, so it has no means of ending the walk early.
  return TRUE;
}

/* ---- type registration and set-up ---- */

GType
krv_tag_list_get_type (void)
{
  // g_once_init_enter lets one thread register the type while others wait, and it requires this
  // variable to start at 0. Registering the same type name twice would fail, so the registration
  // must stay inside the guard.
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    // Registering copy and free with the boxed type means that g_boxed_copy, or a GValue holding a
    // tag list, makes a full copy through krv_tag_list_copy and releases it through
    // krv_tag_list_free.
    GType type = g_boxed_type_register_static ("KrvTagList",
                                               (GBoxedCopyFunc) krv_tag_list_copy,
                                               (GBoxedFreeFunc) krv_tag_list_free);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

// Sets up the table and the types, then registers the built-in tags. The nicks and blurbs are
// translated here and stored, so they keep the language in force at this moment even if the locale
// changes later. A second call is harmless to the registry, because krv_tag_register returns early
// for a name already present with the same type.
void
_krv_tag_initialize (void)
{
  {
    // The inner block ends the lock before the loop below, since krv_tag_register takes the same
    // mutex and would otherwise block on it.
    krv::MutexLock lock (&tag_lock);
    if (tag_table == NULL)
      tag_table = g_hash_table_new (NULL, NULL);
  }
  (void) taglist_quark ();
  (void) krv_tag_list_get_type ();
  // Taking and dropping a class reference forces the enum types to be registered and their classes
  // set up now instead of at some later first use.
  g_type_class_unref (g_type_class_ref (KRV_TYPE_TAG_MERGE_MODE));
  g_type_class_unref (g_type_class_ref (KRV_TYPE_TAG_FLAG));

  for (const BuiltinTag &t : builtin_tags) {
    // Stays NULL for Merge::None, which makes the tag fixed.
    KrvTagMergeFunc func = NULL;
    if (t.merge == Merge::Comma)
      func = krv_tag_merge_strings_with_comma;
    else if (t.merge == Merge::First)
      func = krv_tag_merge_use_first;
    // The _() calls translate the text that the table only marked with N_.
    krv_tag_register (t.name, t.flag, kind_to_type (t.kind), _(t.nick), _(t.blurb), func);
  }
}

/* ---- registry ---- */

void
krv_tag_merge_use_first (GValue *dest, const GValue *src)
{
  // src has to be a list value with at least one item. krv_tag_list_copy_value checks for an empty
  // list before calling any merge function, so item 0 exists on that path.
  const GValue *first = krv_value_list_get_value (src, 0);
  // dest must arrive zeroed. It takes the type of the item and not the list type, so the typed
  // getters can read it: track numbers 3 and 5 fold to the plain number 3.
  g_value_init (dest, G_VALUE_TYPE (first));
  g_value_copy (first, dest);
}

// Folds a list of strings into one string with a translated separator between the items. Without a
// translation, "a", "b" and "c" become "a, b, c". The separator depends on the locale, so the
// result is meant for display and cannot be split back reliably.
void
krv_tag_merge_strings_with_comma (GValue *dest, const GValue *src)
{
  guint count = krv_value_list_get_size (src);
  // The first item seeds the buffer and the loop starts at 1, so no separator precedes the first
  // value or follows the last. A single item comes back unchanged.
  GString *str = g_string_new (g_value_get_string (krv_value_list_get_value (src, 0)));
  for (guint i = 1; i < count; i++) {
    /* TRANSLATORS: the separator between several values of one tag */
    g_string_append (str, _(", "));
    g_string_append (str, g_value_get_string (krv_value_list_get_value (src, i)));
  }
  g_value_init (dest, G_TYPE_STRING);
  // FALSE makes g_string_free return the character data instead of freeing it, and dest takes
  // ownership, so the text is not copied again.
  g_value_take_string (dest, g_string_free (str, FALSE));
}

// Adds a tag to the registry, after which lists accept it. The texts are copied, so the caller
// keeps its own. Passing a NULL func makes the tag fixed. Registering a known name again changes
// nothing: the first nick, blurb, flag and merge function remain, and a different type is
// rejected.
void
krv_tag_register (const gchar *name, KrvTagFlag flag, GType type, const gchar *nick,
                  const gchar *blurb, KrvTagMergeFunc func)
{
  krv_return_if_fail (name != NULL);
  krv_return_if_fail (nick != NULL);
  krv_return_if_fail (blurb != NULL);
  // The type describes a single value. The list type is refused because the list code uses it to
  // recognise a field that holds several values of a tag.
  krv_return_if_fail (type != 0 && type != KRV_TYPE_LIST);

  GQuark key = g_quark_from_string (name);
  const KrvTagInfo *info = krv_tag_lookup (key);
  // Early way out for repeated registration, before anything is allocated. The lock was released
  // when the lookup returned, so this answer can be outdated by the time of the insert, and the
  // table is checked again below.
  if (info != NULL) {
    krv_return_if_fail (info->type == type);
    return;
  }

  // Built completely before the lock is taken, so other threads can only find a finished record
  // and the lock is held briefly.
  KrvTagInfo *created = g_new0 (KrvTagInfo, 1);
  created->type = type;
  created->nick = g_strdup (nick);
  created->blurb = g_strdup (blurb);
  created->merge_func = func;
  created->flag = flag;

  // Held to the end of the function, making the second check and the insert one step. The check
  // reads the table directly because krv_tag_lookup would try to take this lock again.
  krv::MutexLock lock (&tag_lock);
  if (tag_table == NULL)
    tag_table = g_hash_table_new (NULL, NULL);
  /* Another thread may have registered the same name meanwhile: first wins. */
  if (g_hash_table_lookup (tag_table, GUINT_TO_POINTER (key)) != NULL) {
    // This record was never put in the table, so no other thread can hold a pointer to it and it
    // may be freed, unlike the registered ones.
    g_free (created->nick);
    g_free (created->blurb);
    g_free (created);
    return;
  }
  g_hash_table_insert (tag_table, GUINT_TO_POINTER (key), created);
}

// Tells whether a name is registered, not whether some list contains it. The name is interned on
// the way, so even an unknown one stays in GLib's quark table for the life of the process.
gboolean
krv_tag_exists (const gchar *tag)
{
  krv_return_val_if_fail (tag != NULL, FALSE);
  return krv_tag_lookup (g_quark_from_string (tag)) != NULL;
}

// Returns the type of a single value of the tag, even where a list holds several. Callers should
// test krv_tag_exists first if the name may be unknown, because an unregistered tag counts as a
// failed precondition here and in the four queries below.
GType
krv_tag_get_type (const gchar *tag)
{
  krv_return_val_if_fail (tag != NULL, G_TYPE_INVALID);
  const KrvTagInfo *info = krv_tag_lookup (g_quark_from_string (tag));
  krv_return_val_if_fail (info != NULL, G_TYPE_INVALID);
  return info->type;
}

// The string belongs to the registry and must not be freed. It stays valid because records are
// never removed.
const gchar *
krv_tag_get_nick (const gchar *tag)
{
  krv_return_val_if_fail (tag != NULL, NULL);
  const KrvTagInfo *info = krv_tag_lookup (g_quark_from_string (tag));
  krv_return_val_if_fail (info != NULL, NULL);
  return info->nick;
}

const gchar *
krv_tag_get_description (const gchar *tag)
{
  krv_return_val_if_fail (tag != NULL, NULL);
  const KrvTagInfo *info = krv_tag_lookup (g_quark_from_string (tag));
  krv_return_val_if_fail (info != NULL, NULL);
  return info->blurb;
}

KrvTagFlag
krv_tag_get_flag (const gchar *tag)
{
  krv_return_val_if_fail (tag != NULL, KRV_TAG_FLAG_UNDEFINED);
  const KrvTagInfo *info = krv_tag_lookup (g_quark_from_string (tag));
  krv_return_val_if_fail (info != NULL, KRV_TAG_FLAG_UNDEFINED);
  return info->flag;
}

// A tag without a merge function is fixed: appending to a value already present keeps the old one,
// as add_value_internal shows. An unknown tag also yields FALSE, so that answer alone does not
// prove that values can be combined.
gboolean
krv_tag_is_fixed (const gchar *tag)
{
  krv_return_val_if_fail (tag != NULL, FALSE);
  const KrvTagInfo *info = krv_tag_lookup (g_quark_from_string (tag));
  krv_return_val_if_fail (info != NULL, FALSE);
  return info->merge_func == NULL;
}

/* ---- lists ---- */

KrvTagList *
krv_tag_list_new (void)
{
  // A tag list is a plain structure that carries the "taglist" name and has one field per tag, so
  // the structure functions work on it directly.
  return KRV_TAG_LIST (krv_structure_id_empty_new (taglist_quark ()));
}

// Takes pairs of tag name and value, ended by a NULL name. Values are appended, so a repeated tag
// collects: title "a" followed by title "b" reads back as "a, b" when the separator is
// untranslated. For a fixed tag the first value stays.
KrvTagList *
krv_tag_list_new_full (const gchar *tag, ...)
{
  krv_return_val_if_fail (tag != NULL, NULL);
  KrvTagList *list = krv_tag_list_new ();
  va_list args;
  va_start (args, tag);
  krv_tag_list_add_valist (list, KRV_TAG_MERGE_APPEND, tag, args);
  va_end (args);
  return list;
}

KrvTagList *
krv_tag_list_new_full_valist (va_list var_args)
{
  KrvTagList *list = krv_tag_list_new ();
  // The first name is pulled out here because krv_tag_list_add_valist expects it separately. A
  // NULL in its place ends the loop at once and gives an empty list. The callee moves var_args on,
  // so the caller can only call va_end on it afterwards.
  const gchar *tag = va_arg (var_args, gchar *);
  krv_tag_list_add_valist (list, KRV_TAG_MERGE_APPEND, tag, var_args);
  return list;
}

gboolean
krv_is_tag_list (const KrvTagList *p)
{
  krv_return_val_if_fail (p != NULL, FALSE);
  // The name check is what separates tag lists from other structures, which would pass the first
  // test as well.
  return KRV_IS_STRUCTURE (p) && krv_structure_get_name_id (p) == taglist_quark ();
}

KrvTagList *
krv_tag_list_copy (const KrvTagList *list)
{
  krv_return_val_if_fail (KRV_IS_TAG_LIST (list), NULL);
  return KRV_TAG_LIST (krv_structure_copy (list));
}

gboolean
krv_tag_list_is_empty (const KrvTagList *list)
{
  // FALSE is also the answer for a failed check, so a NULL list is not reported as empty.
  krv_return_val_if_fail (list != NULL, FALSE);
  krv_return_val_if_fail (KRV_IS_TAG_LIST (list), FALSE);
  return krv_structure_n_fields (list) == 0;
}

void
krv_tag_list_free (KrvTagList *list)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_structure_free (list);
}

// Merges every field of one list into another and leaves the source unchanged. With into holding
// title "a" and from holding title "b", append gives both in that order, keep leaves "a", and
// replace leaves "b". Tags found only in into survive, except with REPLACE_ALL.
void
krv_tag_list_insert (KrvTagList *into, const KrvTagList *from, KrvTagMergeMode mode)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (into));
  krv_return_if_fail (KRV_IS_TAG_LIST (from));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));

  /* Inserting a list into itself would walk the fields while changing them. */
  KrvTagList *own = NULL;
  if (into == from)
    from = own = krv_tag_list_copy (from);

  // into is cleared only after the copy above exists. With the two steps swapped, inserting a list
  // into itself with REPLACE_ALL would empty it.
  InsertData data = {into, mode};
  if (mode == KRV_TAG_MERGE_REPLACE_ALL)
    krv_structure_remove_all_fields (into);
  krv_structure_foreach (from, insert_foreach, &data);

  // Frees the private copy if one was made and does nothing when own is still NULL.
  g_clear_pointer (&own, krv_tag_list_free);
}

// Returns a new list that the caller owns and leaves both inputs alone. Two NULL lists give NULL,
// not an empty list. If only the second is NULL, the mode still counts: append returns a copy of
// the first list, REPLACE_ALL an empty one. If only the first is NULL, KEEP_ALL yields an empty
// list.
KrvTagList *
krv_tag_list_merge (const KrvTagList *list1, const KrvTagList *list2, KrvTagMergeMode mode)
{
  krv_return_val_if_fail (list1 == NULL || KRV_IS_TAG_LIST (list1), NULL);
  krv_return_val_if_fail (list2 == NULL || KRV_IS_TAG_LIST (list2), NULL);
  krv_return_val_if_fail (KRV_TAG_MODE_IS_VALID (mode), NULL);

  if (list1 == NULL && list2 == NULL)
    return NULL;

  KrvTagList *result = list1 != NULL ? krv_tag_list_copy (list1) : krv_tag_list_new ();
  if (list2 != NULL) {
    // result starts as the first list, so the modes read from its side: keep favours list1 and
    // replace favours list2.
    krv_tag_list_insert (result, list2, mode);
  } else {
    /* An absent second list acts as an empty one. */
    KrvTagList *empty = krv_tag_list_new ();
    krv_tag_list_insert (result, empty, mode);
    krv_tag_list_free (empty);
  }
  return result;
}

guint
krv_tag_list_get_tag_size (const KrvTagList *list, const gchar *tag)
{
  krv_return_val_if_fail (KRV_IS_TAG_LIST (list), 0);
  krv_return_val_if_fail (tag != NULL, 0);
  const GValue *value = krv_structure_get_value (list, tag);
  if (value == NULL)
    return 0;
  // A lone value is stored bare and not as a list of one, so the type has to be looked at before
  // the items are counted.
  if (G_VALUE_TYPE (value) != KRV_TYPE_LIST)
    return 1;
  return krv_value_list_get_size (value);
}

// The arguments after tag are its value, then further pairs of name and value, closed by a NULL
// name. Leaving out the NULL makes the loop read past the arguments. Each value must have the C
// type that matches the registered type of its tag.
void
krv_tag_list_add (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag, ...)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  krv_return_if_fail (tag != NULL);
  va_list args;
  va_start (args, tag);
  krv_tag_list_add_valist (list, mode, tag, args);
  va_end (args);
}

// Like krv_tag_list_add, but each name is followed by a pointer to a GValue, so the caller need
// not know the C type of the tag when compiling. The NULL name at the end is needed here too.
void
krv_tag_list_add_values (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag, ...)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  krv_return_if_fail (tag != NULL);
  va_list args;
  va_start (args, tag);
  krv_tag_list_add_valist_values (list, mode, tag, args);
  va_end (args);
}

void
krv_tag_list_add_valist (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag,
                         va_list var_args)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));

  // Cleared once before the loop. Inside it REPLACE_ALL acts like REPLACE on single tags, so the
  // tags of one call do not wipe each other out, but a tag given twice keeps only its last value.
  if (mode == KRV_TAG_MERGE_REPLACE_ALL)
    krv_structure_remove_all_fields (list);

  while (tag != NULL) {
    GQuark quark = g_quark_from_string (tag);
    const KrvTagInfo *info = krv_tag_lookup (quark);
    // The type tells how many arguments the value takes up, so without a record the next name
    // cannot be found and the loop has to end. Tags handled before this point stay in the list.
    if (info == NULL) {
      g_warning ("unknown tag '%s'", tag);
      return;
    }
    GValue value = G_VALUE_INIT;
    gchar *error = NULL;
    // Initialises value to the tag's type and reads as many arguments as that type needs. Flags of
    // 0 ask for contents to be copied, so strings and other pointers passed in still belong to the
    // caller.
    G_VALUE_COLLECT_INIT (&value, info->type, var_args, 0, &error);
    if (error != NULL) {
      g_warning ("%s", error);
      g_free (error);
      /* The value may be half collected; unsetting it could free garbage. */
      return;
    }
    add_value_internal (list, mode, quark, &value, info);
    g_value_unset (&value);
    // Collecting left var_args just behind the value, so the next argument is either another name
    // or the closing NULL.
    tag = va_arg (var_args, gchar *);
  }
}

// Works like krv_tag_list_add_valist, but takes ready GValues, so nothing is collected and nothing
// is unset: the values still belong to the caller. An unknown tag ends the loop with the earlier
// tags already stored.
void
krv_tag_list_add_valist_values (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag,
                                va_list var_args)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));

  if (mode == KRV_TAG_MERGE_REPLACE_ALL)
    krv_structure_remove_all_fields (list);

  while (tag != NULL) {
    GQuark quark = g_quark_from_string (tag);
    const KrvTagInfo *info = krv_tag_lookup (quark);
    krv_return_if_fail (krv_tag_lookup (quark) != NULL);
    add_value_internal (list, mode, quark, va_arg (var_args, GValue *), info);
    tag = va_arg (var_args, gchar *);
  }
}

// Adds a single value. In contrast to the variable-argument adders, it does not clear the list for
// REPLACE_ALL: the mode reaches add_value_internal alone, where it replaces this one tag and
// leaves the others.
void
krv_tag_list_add_value (KrvTagList *list, KrvTagMergeMode mode, const gchar *tag,
                        const GValue *value)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_return_if_fail (KRV_TAG_MODE_IS_VALID (mode));
  krv_return_if_fail (tag != NULL);
  krv_return_if_fail (G_IS_VALUE (value));

  GQuark quark = g_quark_from_string (tag);
  const KrvTagInfo *info = krv_tag_lookup (quark);
  if (info == NULL) {
    g_warning ("unknown tag '%s'", tag);
    return;
  }
  add_value_internal (list, mode, quark, value, info);
}

void
krv_tag_list_remove_tag (KrvTagList *list, const gchar *tag)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_return_if_fail (tag != NULL);
  krv_structure_remove_field (list, tag);
}

// Calls func once per tag and not once per value, so a tag with several values shows up once.
// krv_tag_list_get_tag_size gives the number of values behind it. func should not change the list,
// since the walk over its fields is still under way.
void
krv_tag_list_foreach (const KrvTagList *list, KrvTagForeachFunc func, gpointer user_data)
{
  krv_return_if_fail (KRV_IS_TAG_LIST (list));
  krv_return_if_fail (func != NULL);
  ForeachData data = {func, list, user_data};
  krv_structure_foreach (list, foreach_trampoline, &data);
}

// Returns a single value without folding. The pointer is borrowed from the list, so the caller
// must neither unset nor free it, nor use it after the tag changes. An index past the end gives
// NULL, which lets callers count up from 0 until they get it.
const GValue *
krv_tag_list_get_value_index (const KrvTagList *list, const gchar *tag, guint index)
{
  krv_return_val_if_fail (KRV_IS_TAG_LIST (list), NULL);
  krv_return_val_if_fail (tag != NULL, NULL);
  const GValue *value = krv_structure_get_value (list, tag);
  if (value == NULL)
    return NULL;
  if (G_VALUE_TYPE (value) == KRV_TYPE_LIST) {
    if (index >= krv_value_list_get_size (value))
      return NULL;
    return krv_value_list_get_value (value, index);
  }
  // A bare value behaves like a list of one, so only index 0 exists.
  return index == 0 ? value : NULL;
}

// Produces one value for a tag whatever the number stored, using the tag's merge function on a
// list. On TRUE the caller owns the contents of dest and must unset it. On FALSE dest has not been
// initialised, so there is nothing to unset.
gboolean
krv_tag_list_copy_value (GValue *dest, const KrvTagList *list, const gchar *tag)
{
  krv_return_val_if_fail (KRV_IS_TAG_LIST (list), FALSE);
  krv_return_val_if_fail (tag != NULL, FALSE);
  krv_return_val_if_fail (dest != NULL, FALSE);
  // The copy paths initialise dest themselves, and g_value_init refuses a value that already has a
  // type, so dest must come in zeroed.
  krv_return_val_if_fail (G_VALUE_TYPE (dest) == 0, FALSE);

  const GValue *src = krv_structure_get_value (list, tag);
  if (src == NULL)
    return FALSE;
  if (G_VALUE_TYPE (src) == KRV_TYPE_LIST) {
    const KrvTagInfo *info = krv_tag_lookup (g_quark_from_string (tag));
    /* A list can only be folded by the tag's merge function. */
    if (info == NULL || info->merge_func == NULL || krv_value_list_get_size (src) == 0)
      return FALSE;
    info->merge_func (dest, src);
    return TRUE;
  }
  g_value_init (dest, G_VALUE_TYPE (src));
  g_value_copy (src, dest);
  return TRUE;
}

/* ---- typed getters ---- */

namespace {

/* Each getter kind: the GLib type it reads, how it takes a value out of a GValue
 * (copying what the caller will own) and whether the result counts as present. */
template <typename T> struct Getter;

// Specialises Getter for types held by value. Every stored number counts as present, including 0,
// and there is nothing to release. The pointer getter uses this form too, so its result is
// borrowed and not copied.
#define KRV_SIMPLE_GETTER(T, gtype, getfn)                                       \
  template <> struct Getter<T> {                                                 \
    static GType type () { return gtype; }                                       \
    static T get (const GValue *v) { return getfn (v); }                         \
    static bool present (T) { return true; }                                     \
    static void drop (T) {}                                                      \
  };

KRV_SIMPLE_GETTER (gchar, G_TYPE_CHAR, g_value_get_schar)
KRV_SIMPLE_GETTER (guchar, G_TYPE_UCHAR, g_value_get_uchar)
KRV_SIMPLE_GETTER (gint, G_TYPE_INT, g_value_get_int)
KRV_SIMPLE_GETTER (guint, G_TYPE_UINT, g_value_get_uint)
KRV_SIMPLE_GETTER (gint64, G_TYPE_INT64, g_value_get_int64)
KRV_SIMPLE_GETTER (guint64, G_TYPE_UINT64, g_value_get_uint64)
KRV_SIMPLE_GETTER (gfloat, G_TYPE_FLOAT, g_value_get_float)
KRV_SIMPLE_GETTER (gdouble, G_TYPE_DOUBLE, g_value_get_double)
KRV_SIMPLE_GETTER (gpointer, G_TYPE_POINTER, g_value_get_pointer)
#undef KRV_SIMPLE_GETTER

/* gboolean is gint and glong may be gint64, so these get their own tag types. */
struct LongTag {};
// Selected by the marker type, because a specialisation on glong would collide with the one for
// gint64 on platforms where both are the same C type.
template <> struct Getter<LongTag> {
  static GType type () { return G_TYPE_LONG; }
  static glong get (const GValue *v) { return g_value_get_long (v); }
  static bool present (glong) { return true; }
  static void drop (glong) {}
};

struct ULongTag {};
template <> struct Getter<ULongTag> {
  static GType type () { return G_TYPE_ULONG; }
  static gulong get (const GValue *v) { return g_value_get_ulong (v); }
  static bool present (gulong) { return true; }
  static void drop (gulong) {}
};

// Marker that picks the boolean getter. Specialising on gboolean would define Getter for gint a
// second time.
struct BoolTag {};
template <> struct Getter<BoolTag> {
  static GType type () { return G_TYPE_BOOLEAN; }
  static gboolean get (const GValue *v) { return g_value_get_boolean (v); }
  static bool present (gboolean) { return true; }
  static void drop (gboolean) {}
};

template <> struct Getter<gchar *> {
  static GType type () { return G_TYPE_STRING; }
  static gchar *get (const GValue *v) { return g_value_dup_string (v); }
  // An empty string counts as absent, so a caller that receives TRUE has at least one character to
  // show.
  static bool present (gchar *s) { return s != NULL && s[0] != '\0'; }
  // Needed because get has already copied the string before present can turn it down. Without it,
  // each empty string would leak.
  static void drop (gchar *s) { g_free (s); }
};

template <> struct Getter<GDate *> {
  static GType type () { return KRV_TYPE_DATE; }
  static GDate *get (const GValue *v) { return static_cast<GDate *> (g_value_dup_boxed (v)); }
  static bool present (GDate *d) { return d != NULL; }
  static void drop (GDate *d) { if (d) g_date_free (d); }
};

template <> struct Getter<KrvDateTime *> {
  static GType type () { return KRV_TYPE_DATE_TIME; }
  static KrvDateTime *get (const GValue *v)
  {
    return static_cast<KrvDateTime *> (g_value_dup_boxed (v));
  }
  static bool present (KrvDateTime *d) { return d != NULL; }
  static void drop (KrvDateTime *d) { if (d) krv_date_time_unref (d); }
};

template <> struct Getter<KrvBuffer *> {
  static GType type () { return KRV_TYPE_BUFFER; }
  static KrvBuffer *get (const GValue *v)
  {
    // Takes a new reference to the buffer, which is passed on to the caller on success or given
    // back by drop.
    return reinterpret_cast<KrvBuffer *> (krv_value_dup_mini_object (v));
  }
  static bool present (KrvBuffer *b) { return b != NULL; }
  static void drop (KrvBuffer *b) { if (b) krv_mini_object_unref (KRV_MINI_OBJECT_CAST (b)); }
};

}  // namespace

// Shared last step of all typed getters. The first template argument selects the Getter and is
// named by the caller, while the second is deduced from the output pointer. They differ where a
// marker is used, as with LongTag and glong. On FALSE the output is left untouched.
template <typename K, typename T>
static gboolean
read_value (const GValue *v, T *out)
{
  // Checks the type without converting: reading the track number, registered as unsigned, through
  // the int getter gives FALSE even though the number would fit.
  if (!G_VALUE_HOLDS (v, Getter<K>::type ()))
    return FALSE;
  T got = Getter<K>::get (v);
  if (!Getter<K>::present (got)) {
    Getter<K>::drop (got);
    return FALSE;
  }
  *out = got;
  return TRUE;
}

// Reads the folded value behind the getters without an index. Titles "a" and "b" come out as the
// single string "a, b", given an untranslated separator, while the indexed getter returns "b" for
// index 1.
template <typename K, typename T>
static gboolean
get_folded (const KrvTagList *list, const gchar *tag, T *value)
{
  GValue v = G_VALUE_INIT;
  if (!krv_tag_list_copy_value (&v, list, tag))
    return FALSE;
  gboolean ret = read_value<K> (&v, value);
  // This releases the temporary, and the result survives because the getters for strings, dates
  // and buffers took their own copy or reference first.
  g_value_unset (&v);
  return ret;
}

// Reads one stored value as it is, without the merge function. The value is borrowed from the
// list, so nothing is unset here.
template <typename K, typename T>
static gboolean
get_index (const KrvTagList *list, const gchar *tag, guint index, T *value)
{
  const GValue *v = krv_tag_list_get_value_index (list, tag, index);
  if (v == NULL)
    return FALSE;
  return read_value<K> (v, value);
}

// Defines a pair of public getters for one type: one folds all values into one, the other picks a
// value by index. The second macro argument selects the Getter, the third is the C type handed
// out. On TRUE the caller owns what it receives for strings, dates, date-times and buffers, and
// must free or unref it.
#define KRV_TAG_GETTERS(name, K, T)                                              \
  gboolean krv_tag_list_get_##name (const KrvTagList *list, const gchar *tag,    \
                                    T *value)                                    \
  {                                                                              \
    krv_return_val_if_fail (KRV_IS_TAG_LIST (list), FALSE);                      \
    krv_return_val_if_fail (tag != NULL, FALSE);                                 \
    krv_return_val_if_fail (value != NULL, FALSE);                               \
    return get_folded<K> (list, tag, value);                                     \
  }                                                                              \
  gboolean krv_tag_list_get_##name##_index (const KrvTagList *list,              \
                                            const gchar *tag, guint index,       \
                                            T *value)                            \
  {                                                                              \
    krv_return_val_if_fail (KRV_IS_TAG_LIST (list), FALSE);                      \
    krv_return_val_if_fail (tag != NULL, FALSE);                                 \
    krv_return_val_if_fail (value != NULL, FALSE);                               \
    return get_index<K> (list, tag, index, value);                               \
  }

// The rows differ in their second and third argument only for boolean, long and ulong, which go
// through marker types.
KRV_TAG_GETTERS (char, gchar, gchar)
KRV_TAG_GETTERS (uchar, guchar, guchar)
KRV_TAG_GETTERS (boolean, BoolTag, gboolean)
KRV_TAG_GETTERS (int, gint, gint)
KRV_TAG_GETTERS (uint, guint, guint)
KRV_TAG_GETTERS (long, LongTag, glong)
KRV_TAG_GETTERS (ulong, ULongTag, gulong)
KRV_TAG_GETTERS (int64, gint64, gint64)
KRV_TAG_GETTERS (uint64, guint64, guint64)
KRV_TAG_GETTERS (float, gfloat, gfloat)
KRV_TAG_GETTERS (double, gdouble, gdouble)
KRV_TAG_GETTERS (pointer, gpointer, gpointer)
KRV_TAG_GETTERS (string, gchar *, gchar *)
KRV_TAG_GETTERS (date, GDate *, GDate *)
KRV_TAG_GETTERS (date_time, KrvDateTime *, KrvDateTime *)
KRV_TAG_GETTERS (buffer, KrvBuffer *, KrvBuffer *)
#undef KRV_TAG_GETTERS

gboolean
krv_tag_list_peek_string_index (const KrvTagList *list, const gchar *tag, guint index,
                                const gchar **value)
{
  krv_return_val_if_fail (KRV_IS_TAG_LIST (list), FALSE);
  krv_return_val_if_fail (tag != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  // Like the indexed string getter but without a copy: the text belongs to the list, must not be
  // freed, and is valid only while the tag stays unchanged.
  const GValue *v = krv_tag_list_get_value_index (list, tag, index);
  if (v == NULL || !G_VALUE_HOLDS_STRING (v))
    return FALSE;
  const gchar *s = g_value_get_string (v);
  // Same rule as Getter for strings, so peeking and copying agree on which values exist.
  if (s == NULL || s[0] == '\0')
    return FALSE;
  *value = s;
  return TRUE;
}
