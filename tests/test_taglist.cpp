/*
 * Checks the KrvTagList and KrvTagSetter API through googletest, from the registered tag table to
 * adding, merging and reading values and finally an object that carries its own list. A tag's
 * registration decides how a list treats it: a fixed tag holds one value, while a tag with a merge
 * function can hold several and folds them into one when read. Tests build a list, apply a merge
 * mode, then read it back either folded through the typed getters or value by value through
 * strings_of. Misuse is tested by making the bad call and then naming the function and condition
 * in ExpectCheck, or the message text in ExpectWarning. Lists, strings and object references are
 * released by hand inside each test, so a new test has to pair its own calls.
 */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvdatetime.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvvalue.h>

#include "logcapture.h"

#include <korvid/krvelement.h>

#include <string>
#include <vector>

namespace {

// Adds nothing to the base fixture; it gives these tests their suite name and access to the
// inherited Expect helpers.
class TagList : public krvtest::Test {};

// Collects the values of one tag in stored order, without folding them. The loop ends at the first
// index for which the peek fails, so an absent tag gives an empty vector. The peeked string stays
// the list's property and is not freed here; push_back copies it, so the result can outlive the
// list.
std::vector<std::string>
strings_of (const KrvTagList *list, const char *tag)
{
  std::vector<std::string> out;
  const gchar *s;
  for (guint i = 0; krv_tag_list_peek_string_index (list, tag, i, &s); i++)
    out.push_back (s);
  return out;
}

TEST_F (TagList, BuiltInTagsHaveTheirTypesFlagsAndMergeFunctions)
{
  // Expected folding: Comma joins all values with ", ", First returns the value at index 0, and
  // Fixed means that the tag has no merge function.
  enum Merge { Comma, First, Fixed };
  struct Group {
    GType type;
    KrvTagFlag flag;
    Merge merge;
    std::vector<const char *> tags;
  } groups[] = {
    {G_TYPE_STRING, KRV_TAG_FLAG_META, Comma,
     {"title", "artist", "album", "album-artist", "genre", "location", "homepage",
      "description", "organization", "encoded-by", "contact", "performer", "composer",
      "keywords", "show-name", "lyrics"}},
    {G_TYPE_STRING, KRV_TAG_FLAG_META, First, {"comment", "extended-comment"}},
    {G_TYPE_STRING, KRV_TAG_FLAG_META, Fixed,
     {"title-sortname", "musicbrainz-sortname", "album-sortname", "album-artist-sortname",
      "version", "isrc", "copyright", "copyright-uri", "license", "license-uri",
      "language-code", "geo-location-name", "geo-location-country", "geo-location-city",
      "geo-location-sublocation", "show-sortname", "composer-sortname", "grouping",
      "device-manufacturer", "device-model", "application-name", "image-orientation"}},
    {G_TYPE_UINT, KRV_TAG_FLAG_META, First,
     {"track-number", "track-count", "album-disc-number", "album-disc-count",
      "show-episode-number", "show-season-number"}},
    {G_TYPE_UINT, KRV_TAG_FLAG_META, Fixed, {"user-rating"}},
    {KRV_TYPE_DATE, KRV_TAG_FLAG_META, Fixed, {"date"}},
    {KRV_TYPE_DATE_TIME, KRV_TAG_FLAG_META, Fixed, {"datetime"}},
    {G_TYPE_DOUBLE, KRV_TAG_FLAG_META, Fixed,
     {"replaygain-track-gain", "replaygain-track-peak", "replaygain-album-gain",
      "replaygain-album-peak", "replaygain-reference-level", "beats-per-minute",
      "geo-location-latitude", "geo-location-longitude", "geo-location-elevation",
      "geo-location-horizontal-error", "geo-location-movement-speed",
      "geo-location-movement-direction", "geo-location-capture-direction"}},
    {KRV_TYPE_BUFFER, KRV_TAG_FLAG_META, First, {"image", "attachment"}},
    {KRV_TYPE_BUFFER, KRV_TAG_FLAG_META, Fixed, {"preview-image", "application-data"}},
    {G_TYPE_UINT64, KRV_TAG_FLAG_DECODED, Fixed, {"duration"}},
    {G_TYPE_STRING, KRV_TAG_FLAG_ENCODED, Comma, {"codec"}},
    {G_TYPE_STRING, KRV_TAG_FLAG_ENCODED, Fixed,
     {"video-codec", "audio-codec", "subtitle-codec", "container-format", "encoder"}},
    {G_TYPE_UINT, KRV_TAG_FLAG_ENCODED, Fixed,
     {"bitrate", "nominal-bitrate", "minimum-bitrate", "maximum-bitrate", "encoder-version",
      "serial"}},
  };
  // Counts the rows of the table above, not the library's registry, so that a tag dropped from the
  // table by accident is noticed.
  size_t total = 0;
  for (const Group &g : groups) {
    for (const char *tag : g.tags) {
      SCOPED_TRACE (tag);
      total++;
      // An assertion rather than an expectation, because the queries below are meaningless for an
      // unregistered tag.
      ASSERT_TRUE (krv_tag_exists (tag));
      EXPECT_EQ (krv_tag_get_type (tag), g.type);
      EXPECT_EQ (krv_tag_get_flag (tag), g.flag);
      // This tells fixed tags from the rest but cannot separate Comma from First; for strings the
      // fold below does that.
      EXPECT_EQ (krv_tag_is_fixed (tag), g.merge == Fixed);
      EXPECT_NE (krv_tag_get_nick (tag), nullptr);
      EXPECT_NE (krv_tag_get_description (tag), nullptr);
      if (g.type == G_TYPE_STRING && g.merge != Fixed) {
        /* Two values fold into one, by joining or by taking the first. */
        KrvTagList *list = krv_tag_list_new_full (tag, "a", tag, "b", NULL);
        gchar *folded = NULL;
        ASSERT_TRUE (krv_tag_list_get_string (list, tag, &folded));
        EXPECT_STREQ (folded, g.merge == Comma ? "a, b" : "a");
        g_free (folded);
        krv_tag_list_free (list);
      }
    }
  }
  // The groups add up as 16 + 2 + 22 + 6 + 1 + 1 + 1 + 13 + 2 + 2 + 1 + 1 + 5 + 6 = 79. Adding a
  // tag to the table means raising this number too.
  EXPECT_EQ (total, 79u);

  EXPECT_STREQ (krv_tag_get_nick (KRV_TAG_TRACK_NUMBER), "track number");
  EXPECT_STREQ (krv_tag_get_nick (KRV_TAG_ISRC), "ISRC");
  EXPECT_FALSE (krv_tag_exists ("no-such-tag"));
  // An unknown name is an ordinary question for krv_tag_exists, which just answers false, but
  // krv_tag_get_type treats it as a caller error and trips a check as well as returning
  // G_TYPE_INVALID.
  EXPECT_EQ (krv_tag_get_type ("no-such-tag"), G_TYPE_INVALID);
  ExpectCheck ("krv_tag_get_type", "info != NULL");
  EXPECT_FALSE (krv_tag_exists (NULL));
  ExpectCheck ("krv_tag_exists", "tag != NULL");
}

TEST_F (TagList, RegisteringAgainKeepsTheFirstRegistration)
{
  const gchar *nick = krv_tag_get_nick (KRV_TAG_TITLE);
  // A repeat with the same type is accepted silently and ignored. The NULL merge function would
  // have made the tag fixed, so the is_fixed result below shows that the first merge function
  // survived along with the nick.
  krv_tag_register (KRV_TAG_TITLE, KRV_TAG_FLAG_ENCODED, G_TYPE_STRING, "other", "other", NULL);
  ExpectNoWarnings ();
  EXPECT_STREQ (krv_tag_get_nick (KRV_TAG_TITLE), nick);
  EXPECT_FALSE (krv_tag_is_fixed (KRV_TAG_TITLE));

  // A repeat with a different type is a caller error, unlike the one above, and the registered
  // type stays as it was.
  krv_tag_register (KRV_TAG_TITLE, KRV_TAG_FLAG_META, G_TYPE_INT, "t", "t", NULL);
  ExpectCheck ("krv_tag_register", "info->type == type");
  EXPECT_EQ (krv_tag_get_type (KRV_TAG_TITLE), G_TYPE_STRING);

  // A list type is refused as a tag type: several values under one tag are expressed by the list
  // storage itself, with the tag registered under the type of a single value.
  krv_tag_register ("test-list-tag", KRV_TAG_FLAG_META, KRV_TYPE_LIST, "l", "l", NULL);
  ExpectCheck ("krv_tag_register", "type != 0 && type != KRV_TYPE_LIST");
  EXPECT_FALSE (krv_tag_exists ("test-list-tag"));

  krv_tag_register ("test-custom-int", KRV_TAG_FLAG_META, G_TYPE_INT, "custom int",
                    "an application's tag", krv_tag_merge_use_first);
  // Both values are stored even though the tag uses the first one: the plain getter folds to -4,
  // while index 1 still reaches 9. The merge function therefore acts on reading and discards
  // nothing on adding.
  KrvTagList *list = krv_tag_list_new_full ("test-custom-int", -4, "test-custom-int", 9, NULL);
  gint v = 0;
  EXPECT_TRUE (krv_tag_list_get_int (list, "test-custom-int", &v));
  EXPECT_EQ (v, -4);
  EXPECT_TRUE (krv_tag_list_get_int_index (list, "test-custom-int", 1, &v));
  EXPECT_EQ (v, 9);
  krv_tag_list_free (list);
}

/* Every mode against a tag with a merge function (artist) and a fixed one
 * (version), each with and without a stored value, adding "new". */
TEST_F (TagList, MergeModesFollowTheTable)
{
  // The two tags differ only for APPEND and PREPEND. Artist grows to two values, in the order the
  // mode asks for. Version can hold just one, so the value that would come first wins: APPEND
  // keeps "old" and PREPEND leaves "new".
  struct Row {
    KrvTagMergeMode mode;
    const char *tag;
    bool existing;
    std::vector<std::string> expect;
  } rows[] = {
    {KRV_TAG_MERGE_REPLACE_ALL, KRV_TAG_ARTIST, true, {"new"}},
    {KRV_TAG_MERGE_REPLACE, KRV_TAG_ARTIST, true, {"new"}},
    {KRV_TAG_MERGE_APPEND, KRV_TAG_ARTIST, true, {"old", "new"}},
    {KRV_TAG_MERGE_PREPEND, KRV_TAG_ARTIST, true, {"new", "old"}},
    {KRV_TAG_MERGE_KEEP, KRV_TAG_ARTIST, true, {"old"}},
    {KRV_TAG_MERGE_KEEP_ALL, KRV_TAG_ARTIST, true, {"old"}},
    {KRV_TAG_MERGE_REPLACE_ALL, KRV_TAG_VERSION, true, {"new"}},
    {KRV_TAG_MERGE_REPLACE, KRV_TAG_VERSION, true, {"new"}},
    {KRV_TAG_MERGE_APPEND, KRV_TAG_VERSION, true, {"old"}},
    {KRV_TAG_MERGE_PREPEND, KRV_TAG_VERSION, true, {"new"}},
    {KRV_TAG_MERGE_KEEP, KRV_TAG_VERSION, true, {"old"}},
    {KRV_TAG_MERGE_KEEP_ALL, KRV_TAG_VERSION, true, {"old"}},
  };
  for (const Row &r : rows) {
    // Runs each row through both the varargs call and the GValue call, which must agree.
    for (bool via_value : {false, true}) {
      SCOPED_TRACE (std::string (r.tag) + " mode " + std::to_string (r.mode) +
                    (via_value ? " add_value" : " add"));
      KrvTagList *list = krv_tag_list_new ();
      // Seeds the stored value. APPEND on an empty list stores it for fixed and mergeable tags
      // alike.
      krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, r.tag, "old", NULL);
      if (via_value) {
        GValue v = G_VALUE_INIT;
        g_value_init (&v, G_TYPE_STRING);
        g_value_set_static_string (&v, "new");
        krv_tag_list_add_value (list, r.mode, r.tag, &v);
        g_value_unset (&v);
      } else {
        krv_tag_list_add (list, r.mode, r.tag, "new", NULL);
      }
      EXPECT_EQ (strings_of (list, r.tag), r.expect);
      EXPECT_EQ (krv_tag_list_get_tag_size (list, r.tag), r.expect.size ());
      krv_tag_list_free (list);
    }
  }

  /* With no stored value every mode but KEEP_ALL stores the new one. */
  for (int mode = KRV_TAG_MERGE_REPLACE_ALL; mode <= KRV_TAG_MERGE_KEEP_ALL; mode++) {
    // Being fixed makes no difference while nothing is stored. The outer loop counts through the
    // enum, so it relies on REPLACE_ALL being the lowest valid mode, KEEP_ALL the highest and the
    // ones between being consecutive.
    for (const char *tag : {KRV_TAG_ARTIST, KRV_TAG_VERSION}) {
      KrvTagList *list = krv_tag_list_new ();
      krv_tag_list_add (list, (KrvTagMergeMode) mode, tag, "new", NULL);
      EXPECT_EQ (krv_tag_list_get_tag_size (list, tag), mode == KRV_TAG_MERGE_KEEP_ALL ? 0u : 1u)
          << tag << " " << mode;
      krv_tag_list_free (list);
    }
  }
}

TEST_F (TagList, ReplaceAllInTheMultiTagCallsEmptiesTheListFirst)
{
  // The u suffix matters: values pass through varargs without conversion, so each has to be
  // written in the type its tag is registered with.
  KrvTagList *list = krv_tag_list_new_full (KRV_TAG_TITLE, "t", KRV_TAG_BITRATE, 128u, NULL);
  // Only artist is named, yet title and bitrate go as well: here REPLACE_ALL clears the whole list
  // and not just the tags being added.
  krv_tag_list_add (list, KRV_TAG_MERGE_REPLACE_ALL, KRV_TAG_ARTIST, "a", NULL);
  EXPECT_EQ (krv_tag_list_get_tag_size (list, KRV_TAG_TITLE), 0u);
  EXPECT_EQ (krv_tag_list_get_tag_size (list, KRV_TAG_BITRATE), 0u);
  EXPECT_EQ (strings_of (list, KRV_TAG_ARTIST), (std::vector<std::string>{"a"}));

  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_UINT);
  g_value_set_uint (&v, 7);
  // The same rule through the GValue variant, which takes a pointer to a GValue after each tag
  // name; the artist stored above has to disappear.
  krv_tag_list_add_values (list, KRV_TAG_MERGE_REPLACE_ALL, KRV_TAG_TRACK_NUMBER, &v, NULL);
  g_value_unset (&v);
  EXPECT_EQ (krv_tag_list_get_tag_size (list, KRV_TAG_ARTIST), 0u);
  guint track = 0;
  EXPECT_TRUE (krv_tag_list_get_uint (list, KRV_TAG_TRACK_NUMBER, &track));
  EXPECT_EQ (track, 7u);
  krv_tag_list_free (list);
}

TEST_F (TagList, AppendedStringsFoldWithCommaAndIndexSingly)
{
  KrvTagList *list = krv_tag_list_new ();
  // Separate calls accumulate just as repeated tags within one call do.
  krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, KRV_TAG_ARTIST, "a", NULL);
  krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, KRV_TAG_ARTIST, "b", NULL);
  EXPECT_EQ (krv_tag_list_get_tag_size (list, KRV_TAG_ARTIST), 2u);
  gchar *s = NULL;
  ASSERT_TRUE (krv_tag_list_get_string (list, KRV_TAG_ARTIST, &s));
  EXPECT_STREQ (s, "a, b");
  g_free (s);
  ASSERT_TRUE (krv_tag_list_get_string_index (list, KRV_TAG_ARTIST, 1, &s));
  EXPECT_STREQ (s, "b");
  g_free (s);
  // Valid indexes run from 0 to the tag size minus 1, so with two values index 2 already fails.
  EXPECT_FALSE (krv_tag_list_get_string_index (list, KRV_TAG_ARTIST, 2, &s));

  // Two or more values are held in one structure field as a list value. The pointer comparison
  // shows that the index getter returns the stored element itself and not a copy, so the caller
  // must not unset it.
  const GValue *stored = krv_structure_get_value (list, KRV_TAG_ARTIST);
  EXPECT_TRUE (KRV_VALUE_HOLDS_LIST (stored));
  EXPECT_EQ (krv_tag_list_get_value_index (list, KRV_TAG_ARTIST, 0),
             krv_value_list_get_value (stored, 0));

  /* A single value counts as index 0. */
  krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, KRV_TAG_TITLE, "t", NULL);
  // A lone value is stored directly, without a list around it, so index 0 is the field's own
  // value.
  EXPECT_EQ (krv_tag_list_get_value_index (list, KRV_TAG_TITLE, 0),
             krv_structure_get_value (list, KRV_TAG_TITLE));
  EXPECT_EQ (krv_tag_list_get_value_index (list, KRV_TAG_TITLE, 1), nullptr);
  EXPECT_EQ (krv_tag_list_get_value_index (list, KRV_TAG_ALBUM, 0), nullptr);

  GValue folded = G_VALUE_INIT;
  // The destination must be zero-initialised, since the copy sets its type itself. The second call
  // fails because folded already holds a string.
  ASSERT_TRUE (krv_tag_list_copy_value (&folded, list, KRV_TAG_ARTIST));
  EXPECT_STREQ (g_value_get_string (&folded), "a, b");
  EXPECT_FALSE (krv_tag_list_copy_value (&folded, list, KRV_TAG_ARTIST));
  ExpectCheck ("krv_tag_list_copy_value", "G_VALUE_TYPE (dest) == 0");
  g_value_unset (&folded);
  // Unsetting returned folded to the zeroed state, so this call passes the destination check and
  // fails only because album is absent. The destination is left uninitialised, and there is
  // nothing to unset afterwards.
  EXPECT_FALSE (krv_tag_list_copy_value (&folded, list, KRV_TAG_ALBUM));
  EXPECT_FALSE (G_IS_VALUE (&folded));
  krv_tag_list_free (list);
}

TEST_F (TagList, TypedGettersCopyWhatTheCallerOwns)
{
  GDate *date = g_date_new_dmy (24, G_DATE_DECEMBER, 2026);
  KrvDateTime *dt = krv_date_time_new (1.0, 2026, 12, 24, 18, 30, 0.0);
  KrvBuffer *buf = krv_buffer_new ();
  // Each argument is read according to its tag's type, hence 3u for a guint, the 64-bit macro for
  // duration and a double literal for the gain. The duration of 5000000000 exceeds the 32-bit
  // maximum of 4294967295, so truncation would show up.
  KrvTagList *list = krv_tag_list_new_full (
      KRV_TAG_TRACK_NUMBER, 3u, KRV_TAG_DURATION, G_GUINT64_CONSTANT (5000000000),
      KRV_TAG_TRACK_GAIN, -6.5, KRV_TAG_DATE, date, KRV_TAG_DATE_TIME, dt,
      KRV_TAG_IMAGE, buf, NULL);
  // Released before any getter runs: the reads below succeed only if the list keeps its own date
  // and its own hold on the date-time.
  g_date_free (date);
  krv_date_time_unref (dt);
  ExpectNoWarnings ();
  // Baseline taken with the list already holding the buffer, so it includes the list's reference
  // as well as the test's.
  gint buf_refs = KRV_MINI_OBJECT_REFCOUNT_VALUE (buf);

  guint u = 0;
  EXPECT_TRUE (krv_tag_list_get_uint (list, KRV_TAG_TRACK_NUMBER, &u));
  EXPECT_EQ (u, 3u);
  guint64 u64 = 0;
  EXPECT_TRUE (krv_tag_list_get_uint64 (list, KRV_TAG_DURATION, &u64));
  EXPECT_EQ (u64, G_GUINT64_CONSTANT (5000000000));
  gdouble d = 0;
  EXPECT_TRUE (krv_tag_list_get_double_index (list, KRV_TAG_TRACK_GAIN, 0, &d));
  EXPECT_EQ (d, -6.5);

  GDate *got_date = NULL;
  // The getter hands out a date that the caller must free, independently of the one in the list.
  ASSERT_TRUE (krv_tag_list_get_date (list, KRV_TAG_DATE, &got_date));
  EXPECT_EQ (g_date_get_year (got_date), 2026);
  g_date_free (got_date);

  KrvDateTime *got_dt = NULL;
  ASSERT_TRUE (krv_tag_list_get_date_time (list, KRV_TAG_DATE_TIME, &got_dt));
  EXPECT_EQ (krv_date_time_get_hour (got_dt), 18);
  krv_date_time_unref (got_dt);

  KrvBuffer *got_buf = NULL;
  ASSERT_TRUE (krv_tag_list_get_buffer (list, KRV_TAG_IMAGE, &got_buf));
  // Buffers are shared, not duplicated: the caller gets the same pointer plus one reference, which
  // has to be dropped again.
  EXPECT_EQ (got_buf, buf);
  EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (buf), buf_refs + 1);
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (got_buf));

  /* A getter for another type, or an absent tag, finds nothing. */
  gint i = 77;
  // No conversion takes place, even between guint and gint. The value 77 shows that a failed
  // getter leaves the output alone.
  EXPECT_FALSE (krv_tag_list_get_int (list, KRV_TAG_TRACK_NUMBER, &i));
  EXPECT_EQ (i, 77);
  EXPECT_FALSE (krv_tag_list_get_uint (list, KRV_TAG_TRACK_COUNT, &u));
  gchar *s = NULL;
  EXPECT_FALSE (krv_tag_list_get_string (list, KRV_TAG_TRACK_NUMBER, &s));
  EXPECT_FALSE (krv_tag_list_get_uint (list, KRV_TAG_TRACK_NUMBER, NULL));
  ExpectCheck ("krv_tag_list_get_uint", "value != NULL");
  EXPECT_FALSE (krv_tag_list_get_uint (list, NULL, &u));
  ExpectCheck ("krv_tag_list_get_uint", "tag != NULL");

  krv_tag_list_free (list);
  // Freeing the list drops exactly its one reference. With a baseline of 2, the count was 3 while
  // got_buf was held, 2 after its unref and is 1 here, which is the test's own.
  EXPECT_EQ (KRV_MINI_OBJECT_REFCOUNT_VALUE (buf), buf_refs - 1);
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (buf));
}

TEST_F (TagList, EmptyStringsAreNotValues)
{
  KrvTagList *list = krv_tag_list_new ();
  // The add raises no objection, but nothing is stored: the tag size stays 0 and both the folding
  // and the indexed read fail.
  krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, KRV_TAG_TITLE, "", NULL);
  gchar *s = (gchar *) "untouched";
  EXPECT_FALSE (krv_tag_list_get_string (list, KRV_TAG_TITLE, &s));
  const gchar *peek = NULL;
  EXPECT_FALSE (krv_tag_list_peek_string_index (list, KRV_TAG_TITLE, 0, &peek));
  EXPECT_EQ (krv_tag_list_get_tag_size (list, KRV_TAG_TITLE), 0u);
  krv_tag_list_free (list);
}

TEST_F (TagList, UnknownTagsAndBadModesChangeNothing)
{
  KrvTagList *list = krv_tag_list_new_full (KRV_TAG_TITLE, "t", NULL);
  // The unknown tag has no registered type, so the size of the argument after it cannot be known
  // and the rest of the varargs cannot be read. The call therefore stops there, and the valid
  // album entry behind it is not added either.
  krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, "no-such-tag", 5, KRV_TAG_ALBUM, "x", NULL);
  ExpectWarning ("unknown tag 'no-such-tag'");
  EXPECT_EQ (krv_tag_list_get_tag_size (list, KRV_TAG_ALBUM), 0u);

  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_STRING);
  g_value_set_static_string (&v, "x");
  krv_tag_list_add_values (list, KRV_TAG_MERGE_APPEND, "no-such-tag", &v, NULL);
  // The check is reported under the valist function that does the work, not under the variadic one
  // called above.
  ExpectCheck ("krv_tag_list_add_valist_values", "krv_tag_lookup (quark) != NULL");
  krv_tag_list_add_value (list, KRV_TAG_MERGE_APPEND, "no-such-tag", &v);
  ExpectWarning ("unknown tag 'no-such-tag'");
  // COUNT and UNDEFINED are enum values but not usable modes; both are rejected before the list is
  // touched.
  krv_tag_list_add_value (list, KRV_TAG_MERGE_COUNT, KRV_TAG_ALBUM, &v);
  ExpectCheck ("krv_tag_list_add_value", "KRV_TAG_MODE_IS_VALID (mode)");
  krv_tag_list_add (list, KRV_TAG_MERGE_UNDEFINED, KRV_TAG_ALBUM, "x", NULL);
  ExpectCheck ("krv_tag_list_add", "KRV_TAG_MODE_IS_VALID (mode)");
  g_value_unset (&v);
  // Only the title from the start is left, so none of the failed calls added a field.
  EXPECT_EQ (krv_structure_n_fields (list), 1);

  // Tag lists are structures underneath, so this compiles, and the distinction has to be made at
  // run time. A structure of another name is refused.
  KrvStructure *other = krv_structure_empty_new ("not-a-taglist");
  EXPECT_FALSE (krv_is_tag_list (other));
  krv_tag_list_add (other, KRV_TAG_MERGE_APPEND, KRV_TAG_ALBUM, "x", NULL);
  ExpectCheck ("krv_tag_list_add", "KRV_IS_TAG_LIST (list)");
  krv_structure_free (other);
  krv_tag_list_free (list);
}

TEST_F (TagList, InsertAndMergeCombineLists)
{
  // The inputs overlap on purpose: artist can hold several values, bitrate is fixed, and title
  // exists only in b.
  KrvTagList *a = krv_tag_list_new_full (KRV_TAG_ARTIST, "a1", KRV_TAG_BITRATE, 1u, NULL);
  KrvTagList *b = krv_tag_list_new_full (KRV_TAG_ARTIST, "b1", KRV_TAG_ARTIST, "b2",
                                         KRV_TAG_BITRATE, 2u, KRV_TAG_TITLE, "bt", NULL);

  EXPECT_EQ (krv_tag_list_merge (NULL, NULL, KRV_TAG_MERGE_REPLACE), nullptr);

  // With one side missing the result is still a new list, equal in content but separate, so the
  // caller always frees it in addition to the inputs.
  KrvTagList *m = krv_tag_list_merge (a, NULL, KRV_TAG_MERGE_REPLACE);
  ASSERT_NE (m, nullptr);
  EXPECT_NE (m, a);
  gchar *sa = krv_structure_to_string (a), *sm = krv_structure_to_string (m);
  EXPECT_STREQ (sa, sm);
  g_free (sa);
  g_free (sm);
  krv_tag_list_free (m);

  m = krv_tag_list_merge (NULL, b, KRV_TAG_MERGE_KEEP);
  EXPECT_EQ (strings_of (m, KRV_TAG_ARTIST), (std::vector<std::string>{"b1", "b2"}));
  krv_tag_list_free (m);

  // Artist gains b's values after a's, while the fixed bitrate keeps a's 1 because it came first.
  m = krv_tag_list_merge (a, b, KRV_TAG_MERGE_APPEND);
  EXPECT_EQ (strings_of (m, KRV_TAG_ARTIST), (std::vector<std::string>{"a1", "b1", "b2"}));
  guint rate = 0;
  EXPECT_TRUE (krv_tag_list_get_uint (m, KRV_TAG_BITRATE, &rate));
  EXPECT_EQ (rate, 1u);
  EXPECT_EQ (strings_of (m, KRV_TAG_TITLE), (std::vector<std::string>{"bt"}));
  krv_tag_list_free (m);

  // The mirror image: b's values go in front as a block in their own order, giving b1, b2, a1 and
  // not b2, b1, a1, and bitrate becomes b's 2.
  m = krv_tag_list_merge (a, b, KRV_TAG_MERGE_PREPEND);
  EXPECT_EQ (strings_of (m, KRV_TAG_ARTIST), (std::vector<std::string>{"b1", "b2", "a1"}));
  EXPECT_TRUE (krv_tag_list_get_uint (m, KRV_TAG_BITRATE, &rate));
  EXPECT_EQ (rate, 2u);
  krv_tag_list_free (m);

  /* KEEP_ALL never changes the first list. */
  m = krv_tag_list_merge (a, b, KRV_TAG_MERGE_KEEP_ALL);
  // The two fields are artist and bitrate. Even title, which a lacks, is not taken over from b.
  EXPECT_EQ (krv_structure_n_fields (m), 2);
  EXPECT_EQ (strings_of (m, KRV_TAG_ARTIST), (std::vector<std::string>{"a1"}));
  krv_tag_list_free (m);

  // Insert changes its first argument in place, unlike merge, so it works on a copy to leave a
  // intact.
  KrvTagList *into = krv_tag_list_copy (a);
  krv_tag_list_insert (into, b, KRV_TAG_MERGE_REPLACE_ALL);
  EXPECT_EQ (strings_of (into, KRV_TAG_ARTIST), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ (krv_structure_n_fields (into), 3);
  /* A list inserted into itself is read before it changes. */
  krv_tag_list_insert (into, into, KRV_TAG_MERGE_APPEND);
  // Still two values: appending the list to itself must neither double them to four nor loop over
  // values it is adding.
  EXPECT_EQ (strings_of (into, KRV_TAG_ARTIST), (std::vector<std::string>{"b1", "b2"}));
  krv_tag_list_free (into);

  std::vector<std::string> seen;
  // The lambda captures nothing so that it can convert to a plain C callback; the vector travels
  // through the user data pointer instead. The callback runs once per tag, so artist with its two
  // values appears once, and the tags come in the order in which they were first set.
  krv_tag_list_foreach (b, [] (const KrvTagList *, const gchar *tag, gpointer data) {
    static_cast<std::vector<std::string> *> (data)->push_back (tag);
  }, &seen);
  EXPECT_EQ (seen, (std::vector<std::string>{"artist", "bitrate", "title"}));

  krv_tag_list_remove_tag (b, KRV_TAG_ARTIST);
  EXPECT_EQ (krv_tag_list_get_tag_size (b, KRV_TAG_ARTIST), 0u);
  EXPECT_FALSE (krv_tag_list_is_empty (b));
  krv_tag_list_free (a);
  krv_tag_list_free (b);
}

TEST_F (TagList, IsABoxedTypeNamedTaglist)
{
  KrvTagList *list = krv_tag_list_new ();
  EXPECT_TRUE (krv_tag_list_is_empty (list));
  // The structure name that sets a tag list apart from other structures.
  EXPECT_STREQ (krv_structure_get_name (list), "taglist");
  EXPECT_TRUE (KRV_IS_TAG_LIST (list));
  EXPECT_STREQ (g_type_name (KRV_TYPE_TAG_LIST), "KrvTagList");
  krv_tag_list_add (list, KRV_TAG_MERGE_APPEND, KRV_TAG_TITLE, "t", NULL);
  // The boxed copy must go through the tag list's registered copy function, and be released
  // through the matching g_boxed_free.
  auto *copy = static_cast<KrvTagList *> (g_boxed_copy (KRV_TYPE_TAG_LIST, list));
  EXPECT_EQ (strings_of (copy, KRV_TAG_TITLE), (std::vector<std::string>{"t"}));
  g_boxed_free (KRV_TYPE_TAG_LIST, copy);
  krv_tag_list_free (list);
  // The first tag is mandatory, so a NULL there yields no list at all rather than an empty one.
  EXPECT_EQ (krv_tag_list_new_full (NULL, NULL), nullptr);
  ExpectCheck ("krv_tag_list_new_full", "tag != NULL");
}

/* ---- tag setter ---- */

#define SETTER_PARENT_TYPE KRV_TYPE_ELEMENT
// These aliases keep the instance and class sizes below in step with the parent type, which GType
// requires to be at least as large as the parent's.
typedef KrvElement SetterParent;
typedef KrvElementClass SetterParentClass;

// Registers a minimal element subclass that implements the tag setter interface and adds no fields
// or methods of its own. A type name can be registered only once per process, so the id is kept in
// a static behind g_once_init_enter.
GType
test_setter_get_type ()
{
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    GType t = g_type_register_static_simple (SETTER_PARENT_TYPE, "TagTestSetter",
                                             sizeof (SetterParentClass), NULL,
                                             sizeof (SetterParent), NULL, GTypeFlags (0));
    const GInterfaceInfo iface = {NULL, NULL, NULL};
    g_type_add_interface_static (t, KRV_TYPE_TAG_SETTER, &iface);
    // The id is published only after the interface has been added; otherwise another thread could
    // create an instance that is not yet a tag setter.
    g_once_init_leave (&id, t);
  }
  return id;
}

// Gives each test a fresh setter object. The base SetUp runs first and the base TearDown last, so
// the object lives entirely within the base fixture's span.
class TagSetter : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    obj = G_OBJECT (g_object_new (test_setter_get_type (), NULL));
    setter = KRV_TAG_SETTER (obj);
  }
  void TearDown () override
  {
    g_object_unref (obj);
    krvtest::Test::TearDown ();
  }
  GObject *obj = nullptr;
  // The same object as obj seen through its interface; it holds no reference of its own and is not
  // unreferenced separately.
  KrvTagSetter *setter = nullptr;
};

TEST_F (TagSetter, StartsWithKeepAndNoList)
{
  EXPECT_EQ (krv_tag_setter_get_tag_merge_mode (setter), KRV_TAG_MERGE_KEEP);
  EXPECT_EQ (krv_tag_setter_get_tag_list (setter), nullptr);
  krv_tag_setter_set_tag_merge_mode (setter, KRV_TAG_MERGE_REPLACE);
  EXPECT_EQ (krv_tag_setter_get_tag_merge_mode (setter), KRV_TAG_MERGE_REPLACE);
  // A rejected mode must leave the earlier REPLACE in force, not fall back to the initial KEEP.
  krv_tag_setter_set_tag_merge_mode (setter, KRV_TAG_MERGE_COUNT);
  ExpectCheck ("krv_tag_setter_set_tag_merge_mode", "KRV_TAG_MODE_IS_VALID (mode)");
  EXPECT_EQ (krv_tag_setter_get_tag_merge_mode (setter), KRV_TAG_MERGE_REPLACE);

  GObject *plain = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  // The plain C cast lets an object without the interface reach the function, whose own type check
  // is under test.
  EXPECT_EQ (krv_tag_setter_get_tag_list ((KrvTagSetter *) plain), nullptr);
  ExpectCheck ("krv_tag_setter_get_tag_list", "KRV_IS_TAG_SETTER (setter)");
  g_object_unref (plain);
}

TEST_F (TagSetter, AddsCreateTheListAndResetFreesIt)
{
  // No list exists yet, so this first add has to create one.
  krv_tag_setter_add_tags (setter, KRV_TAG_MERGE_APPEND, KRV_TAG_ARTIST, "a", NULL);
  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_STRING);
  g_value_set_static_string (&v, "b");
  krv_tag_setter_add_tag_values (setter, KRV_TAG_MERGE_APPEND, KRV_TAG_ARTIST, &v, NULL);
  g_value_set_static_string (&v, "c");
  // The values develop as a, then a b, then c a b, mixing all three ways of adding.
  krv_tag_setter_add_tag_value (setter, KRV_TAG_MERGE_PREPEND, KRV_TAG_ARTIST, &v);
  g_value_unset (&v);

  const KrvTagList *list = krv_tag_setter_get_tag_list (setter);
  ASSERT_NE (list, nullptr);
  // Asking twice returns the same pointer: the setter lends its list and makes no copy, so the
  // caller must not free it.
  EXPECT_EQ (krv_tag_setter_get_tag_list (setter), list);
  EXPECT_EQ (strings_of (list, KRV_TAG_ARTIST), (std::vector<std::string>{"c", "a", "b"}));

  // This frees the setter's list, so the borrowed pointer above must not be used from here on.
  krv_tag_setter_reset_tags (setter);
  EXPECT_EQ (krv_tag_setter_get_tag_list (setter), nullptr);
}

TEST_F (TagSetter, MergeCopiesIntoAnEmptySetterExceptWithKeepAll)
{
  KrvTagList *list = krv_tag_list_new_full (KRV_TAG_TITLE, "t", NULL);
  // KEEP_ALL favours what is already there, even when that is nothing, so no list is created.
  krv_tag_setter_merge_tags (setter, list, KRV_TAG_MERGE_KEEP_ALL);
  EXPECT_EQ (krv_tag_setter_get_tag_list (setter), nullptr);

  krv_tag_setter_merge_tags (setter, list, KRV_TAG_MERGE_KEEP);
  const KrvTagList *own = krv_tag_setter_get_tag_list (setter);
  ASSERT_NE (own, nullptr);
  // The setter holds its own copy, which is why the test still frees list at the end.
  EXPECT_NE (own, list);

  KrvTagList *more = krv_tag_list_new_full (KRV_TAG_TITLE, "u", KRV_TAG_ALBUM, "x", NULL);
  krv_tag_setter_merge_tags (setter, more, KRV_TAG_MERGE_APPEND);
  // Read through the pointer fetched before the merge, so this also requires the setter to extend
  // its existing list in place instead of replacing it.
  EXPECT_EQ (strings_of (own, KRV_TAG_TITLE), (std::vector<std::string>{"t", "u"}));
  EXPECT_EQ (strings_of (own, KRV_TAG_ALBUM), (std::vector<std::string>{"x"}));
  krv_tag_list_free (more);
  krv_tag_list_free (list);
}

// Four threads append 50 values each to one tag, and all 200 must be present; a lost update would
// lower the count. Only the number is compared, since the interleaving differs between runs.
TEST_F (TagSetter, ConcurrentAddsAreAllKept)
{
  constexpr int kThreads = 4, kPerThread = 50;
  struct Arg {
    KrvTagSetter *setter;
    int id;
  } args[kThreads];
  GThread *threads[kThreads];
  for (int t = 0; t < kThreads; t++) {
    // The threads get pointers into this array on the test's stack, so they must be joined before
    // the function returns.
    args[t] = {setter, t};
    threads[t] = g_thread_new ("tags", [] (gpointer data) -> gpointer {
      auto *a = static_cast<Arg *> (data);
      for (int i = 0; i < kPerThread; i++) {
        // Freed straight after the add, so the setter has to keep its own copy of the string.
        gchar *name = g_strdup_printf ("%d-%d", a->id, i);
        krv_tag_setter_add_tags (a->setter, KRV_TAG_MERGE_APPEND, KRV_TAG_ARTIST, name, NULL);
        g_free (name);
      }
      return NULL;
    }, &args[t]);
  }
  for (GThread *t : threads)
    g_thread_join (t);
  // The list is read only after the joins, when no thread can still be changing it.
  EXPECT_EQ (krv_tag_list_get_tag_size (krv_tag_setter_get_tag_list (setter), KRV_TAG_ARTIST),
             (guint) (kThreads * kPerThread));
}

}  // namespace
