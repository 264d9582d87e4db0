/*
 * Checks the KrvQuery API through its public functions: the table of query types, the structure
 * behind a new query, the set and parse pairs, and the rules on type, range and sharing. A typical
 * test builds a query, changes it with a setter, reads it back through the matching parser and
 * drops its reference. A call that must be refused is followed by ExpectCheck with the function
 * and the condition it should have reported. The type table lives as long as the process and is
 * shared by the tests, so what they expect of its size depends on which of them registers types.
 */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvquery.h>
#include <korvid/krvenumtypes.h>

#include "krvtesthelpers.h"
#include "logcapture.h"

#include <string>
#include <vector>

namespace {

class Query : public krvtest::Test {};

// Copies the names in field order, so comparing the result with an expected vector checks the
// order as well as the names. A structure without fields gives an empty vector.
std::vector<std::string>
field_names (const KrvStructure *s)
{
  std::vector<std::string> names;
  for (gint i = 0; i < krv_structure_n_fields (s); i++)
    names.push_back (krv_structure_nth_field_name (s, i));
  return names;
}

// Walks the type definitions and returns their nicks in iteration order. Being a fresh walk on
// each call, it shows the table as it is now, including types registered since the last call.
std::vector<std::string>
iterate_nicks ()
{
  std::vector<std::string> nicks;
  KrvIterator *it = krv_query_type_iterate_definitions ();
  gpointer item;
  KrvIteratorResult res;
  while ((res = krv_iterator_next (it, &item)) != KRV_ITERATOR_DONE) {
    // A resync means the table changed during the walk and the iterator starts over. Without the
    // clear, the nicks gathered before it would appear twice.
    if (res == KRV_ITERATOR_RESYNC) {
      nicks.clear ();
      krv_iterator_resync (it);
      continue;
    }
    EXPECT_EQ (res, KRV_ITERATOR_OK);
    // EXPECT_EQ records a failure but goes on, so the loop needs its own exit: an error result
    // sets no item to read and could otherwise repeat for ever.
    if (res != KRV_ITERATOR_OK)
      break;
    nicks.push_back (static_cast<const KrvQueryTypeDefinition *> (item)->nick);
  }
  krv_iterator_free (it);
  return nicks;
}

TEST_F (Query, BuiltInTypesAreRegisteredInOrder)
{
  struct Row {
    KrvQueryType value;
    const char *nick;
    const char *description;
  } rows[] = {
    {KRV_QUERY_POSITION, "position", "Current position"},
    {KRV_QUERY_DURATION, "duration", "Total duration"},
    {KRV_QUERY_LATENCY, "latency", "Latency"},
    {KRV_QUERY_JITTER, "jitter", "Jitter"},
    {KRV_QUERY_RATE, "rate", "Configured rate 1000000 = 1"},
    {KRV_QUERY_SEEKING, "seeking", "Seeking capabilities and parameters"},
    {KRV_QUERY_SEGMENT, "segment", "currently configured segment"},
    {KRV_QUERY_CONVERT, "convert", "Converting between formats"},
    {KRV_QUERY_FORMATS, "formats", "Supported formats for conversion"},
    {KRV_QUERY_BUFFERING, "buffering", "Buffering status"},
    {KRV_QUERY_CUSTOM, "custom", "Custom query"},
    {KRV_QUERY_URI, "uri", "URI of the source or sink"},
  };
  std::vector<std::string> nicks = iterate_nicks ();
  // At least, not exactly, 12: the registration test adds two types to the same process and may
  // have run before. Being an ASSERT, it also guards the indexing of nicks below.
  ASSERT_GE (nicks.size (), G_N_ELEMENTS (rows));
  for (guint i = 0; i < G_N_ELEMENTS (rows); i++) {
    const Row &r = rows[i];
    SCOPED_TRACE (r.nick);
    // The built-in values follow the row order and start at 1: position at index 0 is 1, uri at
    // index 11 is 12.
    EXPECT_EQ ((guint) r.value, i + 1);
    EXPECT_EQ (nicks[i], r.nick);
    EXPECT_EQ (krv_query_type_get_by_nick (r.nick), r.value);
    EXPECT_STREQ (krv_query_type_get_name (r.value), r.nick);
    EXPECT_EQ (krv_query_type_to_quark (r.value), g_quark_from_string (r.nick));
    const KrvQueryTypeDefinition *def = krv_query_type_get_details (r.value);
    ASSERT_NE (def, nullptr);
    EXPECT_EQ (def->value, r.value);
    EXPECT_STREQ (def->description, r.description);
  }

  // Each lookup has its own answer for an unknown type: no details, KRV_QUERY_NONE, a null name or
  // quark 0. The value 99 lies well above the 14 types this program can reach.
  EXPECT_EQ (krv_query_type_get_details (KRV_QUERY_NONE), nullptr);
  EXPECT_EQ (krv_query_type_get_by_nick ("never-registered"), KRV_QUERY_NONE);
  EXPECT_EQ (krv_query_type_get_name ((KrvQueryType) 99), nullptr);
  EXPECT_EQ (krv_query_type_to_quark ((KrvQueryType) 99), 0u);

  // g_enum_get_value needs the enum class itself, so a reference is held on it while the value is
  // read.
  GEnumClass *modes = G_ENUM_CLASS (g_type_class_ref (KRV_TYPE_BUFFERING_MODE));
  EXPECT_STREQ (g_enum_get_value (modes, KRV_BUFFERING_TIMESHIFT)->value_nick, "timeshift");
  g_type_class_unref (modes);
}

/* The only test that registers query types, so the numbers it expects are the
 * first custom ones in the process. */
TEST_F (Query, RegistrationHandsOutTheNextValueOnceAndResyncsIterators)
{
  // The iterator has to be started, and moved one step, before the registrations below; one
  // created later would have no change to notice.
  KrvIterator *it = krv_query_type_iterate_definitions ();
  krvtest::IteratorRef hold_it (it);
  gpointer item;
  ASSERT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_OK);

  // Twelve built-in types take the values 1 to 12, so the first two custom ones get 13 and 14.
  KrvQueryType a = krv_query_type_register ("test-a", "first custom");
  KrvQueryType b = krv_query_type_register ("test-b", "second custom");
  EXPECT_EQ (a, 13);
  EXPECT_EQ (b, 14);
  // Registering a known nick again returns its old value and drops the new description. This holds
  // for a custom type and for a built-in one.
  EXPECT_EQ (krv_query_type_register ("test-a", "ignored"), a);
  EXPECT_STREQ (krv_query_type_get_details (a)->description, "first custom");
  EXPECT_EQ (krv_query_type_register ("position", "ignored"), KRV_QUERY_POSITION);
  EXPECT_EQ (krv_query_type_get_by_nick ("test-b"), b);

  /* The iterator started before the registrations must resynchronise. */
  EXPECT_EQ (krv_iterator_next (it, &item), KRV_ITERATOR_RESYNC);
  hold_it.reset ();
  std::vector<std::string> nicks = iterate_nicks ();
  // 12 built-in types plus the two new ones. A type with value v sits at index v - 1, so 13 is
  // found at nicks[12].
  ASSERT_EQ (nicks.size (), 14u);
  EXPECT_EQ (nicks[12], "test-a");
  EXPECT_EQ (nicks[13], "test-b");

  // The function takes no length, so the array must end with KRV_QUERY_NONE. A null array counts
  // as containing nothing.
  KrvQueryType set[] = {KRV_QUERY_POSITION, b, KRV_QUERY_NONE};
  EXPECT_TRUE (krv_query_types_contains (set, b));
  EXPECT_FALSE (krv_query_types_contains (set, a));
  EXPECT_FALSE (krv_query_types_contains (NULL, a));

  EXPECT_EQ (krv_query_type_register (NULL, "x"), KRV_QUERY_NONE);
  ExpectCheck ("krv_query_type_register", "nick != NULL");
  EXPECT_EQ (krv_query_type_register ("x", NULL), KRV_QUERY_NONE);
  ExpectCheck ("krv_query_type_register", "description != NULL");

  /* Application queries need a registered type; a refused structure is freed. */
  KrvQuery *q = krv_query_new_application (a, krv_structure_new ("app", "v", G_TYPE_INT, 3, NULL));
  // The query now owns the structure passed to its constructor, so dropping this one reference is
  // the whole clean-up.
  krvtest::MiniRef<KrvQuery> hold_q (q);
  ASSERT_NE (q, nullptr);
  EXPECT_EQ (KRV_QUERY_TYPE (q), a);
  EXPECT_TRUE (krv_structure_has_name (krv_query_get_structure (q), "app"));
  hold_q.reset ();

  EXPECT_EQ (krv_query_new_application ((KrvQueryType) 500, krv_structure_empty_new ("app")),
             nullptr);
  ExpectCheck ("krv_query_new_application", "krv_query_type_get_details (type) != NULL");
  EXPECT_EQ (krv_query_new_application (a, NULL), nullptr);
  ExpectCheck ("krv_query_new_application", "structure != NULL");
}

TEST_F (Query, NewQueriesStartWithTheirStructures)
{
  // The queries are created while the table is initialised, one per row, and each is released at
  // the end of its turn in the loop.
  struct Row {
    KrvQuery *query;
    KrvQueryType type;
    const char *name;
    std::vector<std::string> fields;
  } rows[] = {
    {krv_query_new_position (KRV_FORMAT_TIME), KRV_QUERY_POSITION, "KrvQueryPosition",
     {"format", "current"}},
    {krv_query_new_duration (KRV_FORMAT_TIME), KRV_QUERY_DURATION, "KrvQueryDuration",
     {"format", "duration"}},
    {krv_query_new_latency (), KRV_QUERY_LATENCY, "KrvQueryLatency",
     {"live", "min-latency", "max-latency"}},
    {krv_query_new_seeking (KRV_FORMAT_BYTES), KRV_QUERY_SEEKING, "KrvQuerySeeking",
     {"format", "seekable", "segment-start", "segment-end"}},
    {krv_query_new_segment (KRV_FORMAT_BYTES), KRV_QUERY_SEGMENT, "KrvQuerySegment",
     {"rate", "format", "start_value", "stop_value"}},
    {krv_query_new_convert (KRV_FORMAT_BYTES, 5, KRV_FORMAT_TIME), KRV_QUERY_CONVERT,
     "KrvQueryConvert", {"src_format", "src_value", "dest_format", "dest_value"}},
    {krv_query_new_formats (), KRV_QUERY_FORMATS, "KrvQueryFormats", {}},
    {krv_query_new_buffering (KRV_FORMAT_PERCENT), KRV_QUERY_BUFFERING, "KrvQueryBuffering",
     {"busy", "buffer-percent", "buffering-mode", "avg-in-rate", "avg-out-rate",
      "buffering-left", "estimated-total", "format", "start_value", "stop_value"}},
    {krv_query_new_uri (), KRV_QUERY_URI, "KrvQueryURI", {"uri"}},
  };
  for (Row &r : rows) {
    SCOPED_TRACE (r.name);
    ASSERT_TRUE (KRV_IS_QUERY (r.query));
    EXPECT_EQ (KRV_QUERY_TYPE (r.query), r.type);
    KrvStructure *s = krv_query_get_structure (r.query);
    EXPECT_TRUE (krv_structure_has_name (s, r.name));
    // Compares names and order. The formats query starts with no field at all, as its list is
    // added when formats are first set.
    EXPECT_EQ (field_names (s), r.fields);
    krv_query_unref (r.query);
  }
}

// The output variables mostly start with values other than the expected ones, so that a parser
// which fails to write one of them is noticed.
TEST_F (Query, UnchangedQueriesParseToTheirInitialValues)
{
  KrvQuery *q = krv_query_new_latency ();
  gboolean live = TRUE;
  KrvClockTime min = 1, max = 1;
  krv_query_parse_latency (q, &live, &min, &max);
  EXPECT_FALSE (live);
  EXPECT_EQ (min, 0u);
  EXPECT_EQ (max, KRV_CLOCK_TIME_NONE);
  krv_query_unref (q);

  q = krv_query_new_position (KRV_FORMAT_BYTES);
  KrvFormat format;
  gint64 cur = 0;
  krv_query_parse_position (q, &format, &cur);
  EXPECT_EQ (format, KRV_FORMAT_BYTES);
  // A position that nobody has answered yet reads as -1, which keeps it apart from a real position
  // of 0.
  EXPECT_EQ (cur, -1);
  krv_query_unref (q);

  // A conversion query carries its source value from the start, so 77 comes back at once and the
  // destination value alone is still -1.
  q = krv_query_new_convert (KRV_FORMAT_BYTES, 77, KRV_FORMAT_TIME);
  KrvFormat sf, df;
  gint64 sv, dv;
  krv_query_parse_convert (q, &sf, &sv, &df, &dv);
  EXPECT_EQ (sf, KRV_FORMAT_BYTES);
  EXPECT_EQ (sv, 77);
  EXPECT_EQ (df, KRV_FORMAT_TIME);
  EXPECT_EQ (dv, -1);
  krv_query_unref (q);

  q = krv_query_new_buffering (KRV_FORMAT_TIME);
  gboolean busy = TRUE;
  gint percent = 0, in = 0, out = 0;
  KrvBufferingMode mode = KRV_BUFFERING_LIVE;
  gint64 left = 9, start = 0, stop = 0, total = 0;
  // Three parsers each read a different part of the same buffering query. A new one stands for
  // finished buffering: not busy and at 100 percent.
  krv_query_parse_buffering_percent (q, &busy, &percent);
  krv_query_parse_buffering_stats (q, &mode, &in, &out, &left);
  krv_query_parse_buffering_range (q, &format, &start, &stop, &total);
  EXPECT_FALSE (busy);
  EXPECT_EQ (percent, 100);
  EXPECT_EQ (mode, KRV_BUFFERING_STREAM);
  EXPECT_EQ (in, -1);
  EXPECT_EQ (out, -1);
  EXPECT_EQ (left, 0);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  EXPECT_EQ (start, -1);
  EXPECT_EQ (stop, -1);
  EXPECT_EQ (total, -1);
  EXPECT_EQ (krv_query_get_n_buffering_ranges (q), 0u);
  krv_query_unref (q);

  q = krv_query_new_uri ();
  // Starts as a non-null pointer to prove that the parser stores NULL when no URI was set. The
  // literal must not reach g_free, and it doesn't, since nothing is freed here.
  gchar *uri = (gchar *) "untouched";
  krv_query_parse_uri (q, &uri);
  EXPECT_EQ (uri, nullptr);
  krv_query_unref (q);
}

TEST_F (Query, SettersAndParsersRoundTrip)
{
  KrvFormat format;
  gint64 a, b;

  KrvQuery *q = krv_query_new_position (KRV_FORMAT_TIME);
  // The query was made for KRV_FORMAT_TIME and answered in bytes: the setter replaces the format
  // together with the value.
  krv_query_set_position (q, KRV_FORMAT_BYTES, 1234);
  krv_query_parse_position (q, &format, &a);
  EXPECT_EQ (format, KRV_FORMAT_BYTES);
  EXPECT_EQ (a, 1234);
  // Both outputs may be null, for a caller that wants one of the values or neither.
  krv_query_parse_position (q, NULL, NULL);
  krv_query_unref (q);

  q = krv_query_new_duration (KRV_FORMAT_TIME);
  // The largest gint64 shows that the value passes through without being narrowed.
  krv_query_set_duration (q, KRV_FORMAT_TIME, G_MAXINT64);
  krv_query_parse_duration (q, &format, &a);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  EXPECT_EQ (a, G_MAXINT64);
  krv_query_unref (q);

  q = krv_query_new_latency ();
  krv_query_set_latency (q, TRUE, 10, 20);
  gboolean live;
  KrvClockTime min, max;
  krv_query_parse_latency (q, &live, &min, &max);
  EXPECT_TRUE (live);
  EXPECT_EQ (min, 10u);
  EXPECT_EQ (max, 20u);
  krv_query_unref (q);

  q = krv_query_new_seeking (KRV_FORMAT_TIME);
  krv_query_set_seeking (q, KRV_FORMAT_BYTES, TRUE, 5, 6);
  gboolean seekable;
  krv_query_parse_seeking (q, &format, &seekable, &a, &b);
  EXPECT_EQ (format, KRV_FORMAT_BYTES);
  EXPECT_TRUE (seekable);
  EXPECT_EQ (a, 5);
  EXPECT_EQ (b, 6);
  krv_query_unref (q);

  q = krv_query_new_segment (KRV_FORMAT_TIME);
  krv_query_set_segment (q, -2.0, KRV_FORMAT_DEFAULT, 7, 8);
  gdouble rate;
  krv_query_parse_segment (q, &rate, &format, &a, &b);
  // An exact comparison is fine here, because -2.0 has an exact binary form and is stored and read
  // without arithmetic.
  EXPECT_EQ (rate, -2.0);
  EXPECT_EQ (format, KRV_FORMAT_DEFAULT);
  EXPECT_EQ (a, 7);
  EXPECT_EQ (b, 8);
  krv_query_unref (q);

  q = krv_query_new_convert (KRV_FORMAT_BYTES, 1, KRV_FORMAT_TIME);
  krv_query_set_convert (q, KRV_FORMAT_TIME, 2, KRV_FORMAT_BUFFERS, 3);
  KrvFormat df;
  krv_query_parse_convert (q, &format, &a, &df, &b);
  EXPECT_EQ (format, KRV_FORMAT_TIME);
  EXPECT_EQ (a, 2);
  EXPECT_EQ (df, KRV_FORMAT_BUFFERS);
  EXPECT_EQ (b, 3);
  krv_query_unref (q);

  q = krv_query_new_buffering (KRV_FORMAT_TIME);
  // All three setters run before the first parser, so the checks also show that none of them
  // overwrites the fields of another.
  krv_query_set_buffering_percent (q, TRUE, 42);
  krv_query_set_buffering_stats (q, KRV_BUFFERING_DOWNLOAD, 100, 200, 3000);
  krv_query_set_buffering_range (q, KRV_FORMAT_BYTES, 10, 20, 30);
  gboolean busy;
  gint percent, in, out;
  KrvBufferingMode mode;
  gint64 left, total;
  krv_query_parse_buffering_percent (q, &busy, &percent);
  krv_query_parse_buffering_stats (q, &mode, &in, &out, &left);
  krv_query_parse_buffering_range (q, &format, &a, &b, &total);
  EXPECT_TRUE (busy);
  EXPECT_EQ (percent, 42);
  EXPECT_EQ (mode, KRV_BUFFERING_DOWNLOAD);
  EXPECT_EQ (in, 100);
  EXPECT_EQ (out, 200);
  EXPECT_EQ (left, 3000);
  EXPECT_EQ (format, KRV_FORMAT_BYTES);
  EXPECT_EQ (a, 10);
  EXPECT_EQ (b, 20);
  EXPECT_EQ (total, 30);
  krv_query_unref (q);

  q = krv_query_new_uri ();
  krv_query_set_uri (q, "file:///tmp/x");
  // Each parse hands out a new copy of the URI, which is why the two pointers differ and both are
  // freed.
  gchar *uri = NULL, *again = NULL;
  krv_query_parse_uri (q, &uri);
  krv_query_parse_uri (q, &again);
  EXPECT_STREQ (uri, "file:///tmp/x");
  EXPECT_NE (uri, again);
  g_free (uri);
  g_free (again);
  krv_query_unref (q);
}

TEST_F (Query, SetUriRefusesAnInvalidUri)
{
  KrvQuery *q = krv_query_new_uri ();
  // A URI scheme has to begin with a letter, so 1abc is not a scheme. The refused call leaves the
  // URI unset.
  krv_query_set_uri (q, "1abc:x");
  ExpectCheck ("krv_query_set_uri", "krv_uri_is_valid (uri)");
  gchar *uri = NULL;
  krv_query_parse_uri (q, &uri);
  EXPECT_EQ (uri, nullptr);
  krv_query_unref (q);
}

TEST_F (Query, SettersAndParsersRefuseAnotherTypeOrNone)
{
  // A duration query is passed to position and buffering functions. The refused parser leaves cur
  // at 55, and the duration read at the end is still its initial -1, so the refused setter changed
  // nothing.
  KrvQuery *q = krv_query_new_duration (KRV_FORMAT_TIME);
  gint64 cur = 55;
  krv_query_set_position (q, KRV_FORMAT_TIME, 1);
  ExpectCheck ("krv_query_set_position", "KRV_QUERY_TYPE (query) == KRV_QUERY_POSITION");
  krv_query_parse_position (q, NULL, &cur);
  ExpectCheck ("krv_query_parse_position", "KRV_QUERY_TYPE (query) == KRV_QUERY_POSITION");
  EXPECT_EQ (cur, 55);
  // A null query fails the same type check as a query of another type, so there is no separate
  // message for it.
  krv_query_parse_position (NULL, NULL, &cur);
  ExpectCheck ("krv_query_parse_position", "KRV_QUERY_TYPE (query) == KRV_QUERY_POSITION");
  EXPECT_FALSE (krv_query_add_buffering_range (q, 0, 1));
  ExpectCheck ("krv_query_add_buffering_range", "KRV_QUERY_TYPE (query) == KRV_QUERY_BUFFERING");
  EXPECT_EQ (krv_query_get_n_buffering_ranges (NULL), 0u);
  ExpectCheck ("krv_query_get_n_buffering_ranges", "KRV_QUERY_TYPE (query) == KRV_QUERY_BUFFERING");

  gint64 d;
  krv_query_parse_duration (q, NULL, &d);
  EXPECT_EQ (d, -1);
  krv_query_unref (q);

  EXPECT_EQ (krv_query_get_structure (NULL), nullptr);
  ExpectCheck ("krv_query_get_structure", "KRV_IS_QUERY (query)");
}

TEST_F (Query, BufferingPercentMustBeBetweenZeroAndHundred)
{
  KrvQuery *q = krv_query_new_buffering (KRV_FORMAT_TIME);
  // The first values outside each end of 0 to 100. The call is refused as a whole: busy stays
  // FALSE although TRUE was passed with the bad percentage.
  for (gint bad : {101, -1}) {
    krv_query_set_buffering_percent (q, TRUE, bad);
    ExpectCheck ("krv_query_set_buffering_percent", "percent >= 0 && percent <= 100");
  }
  gboolean busy;
  gint percent;
  krv_query_parse_buffering_percent (q, &busy, &percent);
  EXPECT_FALSE (busy);
  EXPECT_EQ (percent, 100);
  // The lower bound itself is accepted.
  krv_query_set_buffering_percent (q, TRUE, 0);
  krv_query_parse_buffering_percent (q, &busy, &percent);
  EXPECT_EQ (percent, 0);
  krv_query_unref (q);
}

TEST_F (Query, BufferingRangesAreNonEmptyAndAddedInIncreasingStartOrder)
{
  KrvQuery *q = krv_query_new_buffering (KRV_FORMAT_PERCENT);
  krvtest::MiniRef<KrvQuery> hold_q (q);
  // A new range must start after the last one, but may overlap it: 5-20 follows 0-10. Then 5-30
  // fails for its equal start, 7-7 for being empty and 9-8 for running backwards, which leaves two
  // ranges.
  EXPECT_TRUE (krv_query_add_buffering_range (q, 0, 10));
  EXPECT_TRUE (krv_query_add_buffering_range (q, 5, 20));
  EXPECT_FALSE (krv_query_add_buffering_range (q, 5, 30));
  EXPECT_FALSE (krv_query_add_buffering_range (q, 7, 7));
  EXPECT_FALSE (krv_query_add_buffering_range (q, 9, 8));
  ASSERT_EQ (krv_query_get_n_buffering_ranges (q), 2u);

  gint64 start = -5, stop = -5;
  EXPECT_TRUE (krv_query_parse_nth_buffering_range (q, 1, &start, &stop));
  EXPECT_EQ (start, 5);
  EXPECT_EQ (stop, 20);
  // Either output may be null. An index past the end returns FALSE and writes nothing, so start
  // keeps the 0 read from range 0.
  EXPECT_TRUE (krv_query_parse_nth_buffering_range (q, 0, &start, NULL));
  EXPECT_EQ (start, 0);
  EXPECT_FALSE (krv_query_parse_nth_buffering_range (q, 2, &start, &stop));
  EXPECT_EQ (start, 0);

  /* A shared query keeps its ranges. */
  KrvQuery *other = krv_query_ref (q);
  // 50-60 would be accepted on its own merits, so the refusal comes from the second reference
  // alone.
  EXPECT_FALSE (krv_query_add_buffering_range (q, 50, 60));
  ExpectCheck ("krv_structure_id_take_value", "IS_MUTABLE (structure)");
  EXPECT_EQ (krv_query_get_n_buffering_ranges (q), 2u);
  krv_query_unref (other);
}

TEST_F (Query, FormatsListReplacesAndIndexesSafely)
{
  KrvQuery *q = krv_query_new_formats ();
  krvtest::MiniRef<KrvQuery> hold_q (q);
  guint n = 99;
  KrvFormat f = KRV_FORMAT_TIME;
  krv_query_parse_formats_length (q, &n);
  EXPECT_EQ (n, 0u);
  // Unlike the range parser, this one does write on a bad index: f turns from KRV_FORMAT_TIME into
  // KRV_FORMAT_UNDEFINED. The same is checked below for index 3 of a list of three.
  krv_query_parse_formats_nth (q, 0, &f);
  EXPECT_EQ (f, KRV_FORMAT_UNDEFINED);

  krv_query_set_formats (q, 3, KRV_FORMAT_TIME, KRV_FORMAT_BYTES, KRV_FORMAT_DEFAULT);
  krv_query_parse_formats_length (q, &n);
  ASSERT_EQ (n, 3u);
  KrvFormat expected[] = {KRV_FORMAT_TIME, KRV_FORMAT_BYTES, KRV_FORMAT_DEFAULT};
  for (guint i = 0; i < 3; i++) {
    krv_query_parse_formats_nth (q, i, &f);
    EXPECT_EQ (f, expected[i]);
  }
  krv_query_parse_formats_nth (q, 3, &f);
  EXPECT_EQ (f, KRV_FORMAT_UNDEFINED);

  KrvFormat two[] = {KRV_FORMAT_PERCENT, KRV_FORMAT_BUFFERS};
  krv_query_set_formatsv (q, 2, two);
  krv_query_parse_formats_length (q, &n);
  ASSERT_EQ (n, 2u);
  krv_query_parse_formats_nth (q, 1, &f);
  EXPECT_EQ (f, KRV_FORMAT_BUFFERS);
  // Setting the formats twice leaves one field, so the second list took the place of the first.
  EXPECT_EQ (krv_structure_n_fields (krv_query_get_structure (q)), 1);
}

TEST_F (Query, CopiesAreIndependentAndSharedQueriesAreNotChangedInPlace)
{
  KrvQuery *q = krv_query_new_position (KRV_FORMAT_TIME);
  krv_query_set_position (q, KRV_FORMAT_TIME, 5);

  KrvQuery *copy = krv_query_copy (q);
  EXPECT_TRUE (krv_query_is_writable (copy));
  // The copy has a structure of its own, so writing to it cannot show through in q.
  EXPECT_NE (krv_query_get_structure (copy), krv_query_get_structure (q));
  krv_query_set_position (copy, KRV_FORMAT_BYTES, 9);

  KrvFormat f;
  gint64 cur;
  krv_query_parse_position (q, &f, &cur);
  EXPECT_EQ (f, KRV_FORMAT_TIME);
  EXPECT_EQ (cur, 5);
  krv_query_parse_position (copy, &f, &cur);
  EXPECT_EQ (f, KRV_FORMAT_BYTES);
  EXPECT_EQ (cur, 9);
  krv_query_unref (copy);

  // A second reference to the same query makes it read-only for both holders: the setter is
  // refused and the position stays 5.
  KrvQuery *shared = krv_query_ref (q);
  krv_query_set_position (q, KRV_FORMAT_BYTES, 77);
  ExpectCheck ("krv_structure_id_set", "IS_MUTABLE (structure) || field == 0");
  krv_query_parse_position (shared, &f, &cur);
  EXPECT_EQ (cur, 5);

  // Takes over the caller's reference to q. As shared still holds the other one, the result is a
  // new query, and from here on w is used in place of q.
  KrvQuery *w = krv_query_make_writable (q);
  EXPECT_NE (w, shared);
  krv_query_set_position (w, KRV_FORMAT_BYTES, 77);
  krv_query_parse_position (shared, &f, &cur);
  EXPECT_EQ (cur, 5);
  krv_query_unref (w);
  krv_query_unref (shared);
}

}  // namespace

// What bindings read in place of the type field.
TEST_F (Query, TypeAccessorReadsTheTypeAndRefusesOtherRecords)
{
  KrvQuery *position = krv_query_new_position (KRV_FORMAT_TIME);
  KrvQuery *uri = krv_query_new_uri ();
  EXPECT_EQ (krv_query_get_query_type (position), KRV_QUERY_POSITION);
  EXPECT_EQ (krv_query_get_query_type (uri), KRV_QUERY_URI);
  // An event is a different kind of record cast to a query. The accessor checks the kind before it
  // reads the type, and answers KRV_QUERY_NONE.
  KrvEvent *event = krv_event_new_eos ();
  EXPECT_EQ (krv_query_get_query_type ((KrvQuery *) event), KRV_QUERY_NONE);
  ExpectCheck ("krv_query_get_query_type", "KRV_IS_QUERY (query)");
  krv_event_unref (event);
  krv_query_unref (uri);
  krv_query_unref (position);
}
