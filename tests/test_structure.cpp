/* Structures: fields, the owner guard, fixation and the text form both ways. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvvalue.h>

#include <functional>
#include <string>

#include "logcapture.h"

namespace {

// Drives the krv_structure API from construction through getters, mutation and fixation to the
// text form and back. Cases mostly build a structure, act on it and compare its ToString result
// with a pinned string, which checks field order, type tags and values in one go. A call that is
// meant to be refused is followed by ExpectCheck, ExpectWarning or ExpectCritical with the message
// it must log. StructurePtr owns the structures, so a test that gives one an outside owner has to
// detach it again before the pointer goes out of scope.
class Structure : public krvtest::Test {};

// unique_ptr does not call its deleter on null, so a StructurePtr can also hold the result of a
// refused constructor or a failed parse.
struct StructureDeleter {
  void operator() (KrvStructure *s) const { krv_structure_free (s); }
};
using StructurePtr = std::unique_ptr<KrvStructure, StructureDeleter>;

// Copies the text into a std::string and frees the original, so callers have nothing to release. A
// null result becomes "(null)", because building a std::string from a null pointer is undefined.
std::string
ToString (const KrvStructure *s)
{
  gchar *t = krv_structure_to_string (s);
  std::string out = t ? t : "(null)";
  g_free (t);
  return out;
}

// The counterpart of ToString for a single GValue: the text has no structure name, field name or
// closing semicolon of a field list.
std::string
Serialize (const GValue *v)
{
  gchar *t = krv_value_serialize (v);
  std::string out = t ? t : "(null)";
  g_free (t);
  return out;
}

TEST_F (Structure, ValidatesNames)
{
  // A leading digit, an inner blank and the characters / - _ . : + are all accepted in a name.
  for (const char *good : {"3gp", "video/x-raw", "a b", "x-a_b.c:d+e"}) {
    StructurePtr s (krv_structure_empty_new (good));
    ASSERT_TRUE (s) << good;
    EXPECT_STREQ (krv_structure_get_name (s.get ()), good);
    EXPECT_TRUE (krv_structure_has_name (s.get (), good));
  }
  // A leading '-', the empty name, and the '=' and ';' that the text form uses as separators are
  // refused. Each refusal logs its own failed check, so the expectation sits inside the loop.
  for (const char *bad : {"-foo", "", "a=b", "foo;"}) {
    EXPECT_EQ (krv_structure_empty_new (bad), nullptr) << bad;
    ExpectCheck ("krv_structure_empty_new", "krv_structure_validate_name (name)");
  }
}

TEST_F (Structure, SettingAFieldTwiceKeepsItsPosition)
{
  StructurePtr s (krv_structure_new ("foo", "a", G_TYPE_INT, 1, "b", G_TYPE_STRING, "x",
                                     "c", G_TYPE_DOUBLE, 2.5, NULL));
  ASSERT_TRUE (s);
  // The new value has another type than the old one. The field must change from int to string in
  // place, staying at index 0 with the count still 3, rather than being removed and appended.
  krv_structure_set (s.get (), "a", G_TYPE_STRING, "again", NULL);
  ASSERT_EQ (krv_structure_n_fields (s.get ()), 3);
  EXPECT_STREQ (krv_structure_nth_field_name (s.get (), 0), "a");
  EXPECT_STREQ (krv_structure_get_string (s.get (), "a"), "again");
  EXPECT_EQ (ToString (s.get ()), "foo, a=(string)again, b=(string)x, c=(double)2.5;");

  // A name that is not in the structure is skipped and does not end the list: "c" comes after
  // "nothere" and is still removed.
  krv_structure_remove_fields (s.get (), "a", "nothere", "c", NULL);
  EXPECT_EQ (ToString (s.get ()), "foo, b=(string)x;");
  krv_structure_remove_all_fields (s.get ());
  EXPECT_EQ (krv_structure_n_fields (s.get ()), 0);
}

TEST_F (Structure, TypedGettersCheckTheType)
{
  // The number of arguments after a type depends on that type: a fraction takes two, 30000 and
  // 1001. The guint64 cast is needed because a plain 12345 would be passed as an int while the
  // callee reads 64 bits.
  StructurePtr s (krv_structure_new (
      "foo", "i", G_TYPE_INT, -3, "u", G_TYPE_UINT, 7u, "d", G_TYPE_DOUBLE, 0.5, "b",
      G_TYPE_BOOLEAN, TRUE, "f", KRV_TYPE_FRACTION, 30000, 1001, "c", KRV_TYPE_FOURCC,
      KRV_MAKE_FOURCC ('I', '4', '2', '0'), "t", G_TYPE_UINT64, (guint64) 12345, "s",
      G_TYPE_STRING, "str", NULL));
  ASSERT_TRUE (s);
  gint i = 0, n = 0, d = 0;
  guint u = 0;
  gdouble x = 0;
  gboolean b = FALSE;
  guint32 c = 0;
  KrvClockTime t = 0;
  EXPECT_TRUE (krv_structure_get_int (s.get (), "i", &i));
  EXPECT_EQ (i, -3);
  EXPECT_TRUE (krv_structure_get_uint (s.get (), "u", &u));
  EXPECT_EQ (u, 7u);
  EXPECT_TRUE (krv_structure_get_double (s.get (), "d", &x));
  EXPECT_EQ (x, 0.5);
  EXPECT_TRUE (krv_structure_get_boolean (s.get (), "b", &b));
  EXPECT_TRUE (b);
  EXPECT_TRUE (krv_structure_get_fraction (s.get (), "f", &n, &d));
  EXPECT_EQ (n, 30000);
  EXPECT_EQ (d, 1001);
  EXPECT_TRUE (krv_structure_get_fourcc (s.get (), "c", &c));
  EXPECT_EQ (c, KRV_MAKE_FOURCC ('I', '4', '2', '0'));
  // A clock time is stored as a plain G_TYPE_UINT64 field; it has no field type of its own here.
  EXPECT_TRUE (krv_structure_get_clock_time (s.get (), "t", &t));
  EXPECT_EQ (t, 12345u);

  /* wrong type or absent: FALSE and the location untouched */
  i = 99;
  // The field holds 7, which would fit an int, but the getter does not convert between types. The
  // preset 99 would turn into 7 if it did.
  EXPECT_FALSE (krv_structure_get_int (s.get (), "u", &i));
  EXPECT_FALSE (krv_structure_get_int (s.get (), "missing", &i));
  EXPECT_EQ (i, 99);
  // This getter returns the string itself and has no location to fill, so a wrong type shows as
  // null.
  EXPECT_EQ (krv_structure_get_string (s.get (), "i"), nullptr);
  // G_TYPE_INVALID stands for an absent field, so the type can be asked for without testing for
  // the field first.
  EXPECT_EQ (krv_structure_get_field_type (s.get (), "missing"), G_TYPE_INVALID);
  EXPECT_TRUE (krv_structure_has_field_typed (s.get (), "f", KRV_TYPE_FRACTION));
  EXPECT_FALSE (krv_structure_has_field_typed (s.get (), "f", G_TYPE_INT));
}

TEST_F (Structure, TypedGettersRefuseAMissingOutPointer)
{
  // Every field asked for below exists with the right type, which leaves the null location as the
  // one reason for a getter to fail.
  StructurePtr s (krv_structure_new ("foo", "b", G_TYPE_BOOLEAN, TRUE, "i", G_TYPE_INT, 1,
                                     "u", G_TYPE_UINT, 1u, "c", KRV_TYPE_FOURCC, 1u, "d",
                                     G_TYPE_DOUBLE, 1.0, "t", G_TYPE_UINT64, (guint64) 1, NULL));
  const KrvStructure *st = s.get ();
  // The function name serves twice, as the trace label and as the function the failed check must
  // report. The lambdas capture st by reference, so the table must not outlive it.
  struct Case {
    const char *function;
    std::function<gboolean ()> call;
  } cases[] = {
    {"krv_structure_get_boolean", [&] { return krv_structure_get_boolean (st, "b", NULL); }},
    {"krv_structure_get_int", [&] { return krv_structure_get_int (st, "i", NULL); }},
    {"krv_structure_get_uint", [&] { return krv_structure_get_uint (st, "u", NULL); }},
    {"krv_structure_get_fourcc", [&] { return krv_structure_get_fourcc (st, "c", NULL); }},
    {"krv_structure_get_double", [&] { return krv_structure_get_double (st, "d", NULL); }},
    {"krv_structure_get_clock_time", [&] { return krv_structure_get_clock_time (st, "t", NULL); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.function);
    EXPECT_FALSE (c.call ());
    ExpectCheck (c.function, "value != NULL");
  }
}

TEST_F (Structure, VariadicGetCopiesOutAndStopsAtTheFirstMismatch)
{
  StructurePtr s (krv_structure_new ("foo", "i", G_TYPE_INT, 5, "s", G_TYPE_STRING, "x",
                                     "f", KRV_TYPE_FRACTION, 1, 2, NULL));
  gint i = 0, n = 0, d = 0;
  gchar *str = NULL;
  // Each field is a name, a type and as many locations as the type needs, two for a fraction. The
  // string comes back as a copy that the caller frees with g_free.
  ASSERT_TRUE (krv_structure_get (s.get (), "i", G_TYPE_INT, &i, "s", G_TYPE_STRING, &str,
                                  "f", KRV_TYPE_FRACTION, &n, &d, NULL));
  EXPECT_EQ (i, 5);
  EXPECT_STREQ (str, "x");
  EXPECT_EQ (n, 1);
  EXPECT_EQ (d, 2);
  g_free (str);

  // The type must match exactly: an int field asked for as unsigned gives FALSE, just like the
  // missing field on the next line.
  EXPECT_FALSE (krv_structure_get (s.get (), "i", G_TYPE_UINT, &i, NULL));
  EXPECT_FALSE (krv_structure_get (s.get (), "nope", G_TYPE_INT, &i, NULL));

  /* both fraction locations or none */
  EXPECT_TRUE (krv_structure_get (s.get (), "f", KRV_TYPE_FRACTION, NULL, NULL, NULL));
  // A numerator location without a denominator location is refused with a warning. In the call
  // before it the first two NULLs are the pair of locations and the third ends the list.
  EXPECT_FALSE (krv_structure_get (s.get (), "f", KRV_TYPE_FRACTION, &n, NULL, NULL));
  ExpectWarning ("either all or none of the return locations for field 'f' need to be NULL");

  // The id variant takes quarks for names, so its list ends with 0 and not NULL. Resetting i makes
  // sure the 5 comes from this call.
  GQuark qi = g_quark_from_static_string ("i");
  i = 0;
  EXPECT_TRUE (krv_structure_id_get (s.get (), qi, G_TYPE_INT, &i, 0));
  EXPECT_EQ (i, 5);
}

TEST_F (Structure, CollectionErrorsEndTheCall)
{
  StructurePtr s (krv_structure_empty_new ("foo"));
  // Fields are stored as they are read. "a" is already in place when the zero denominator of "f"
  // is met, "f" is not stored, and "z" is not reached because the rest of the list is given up.
  krv_structure_set (s.get (), "a", G_TYPE_INT, 1, "f", KRV_TYPE_FRACTION, 1, 0, "z",
                     G_TYPE_INT, 2, NULL);
  ExpectCritical ("passed '0' as denominator for `KrvFraction'");
  EXPECT_EQ (ToString (s.get ()), "foo, a=(int)1;");

  GDate *date = g_date_new_dmy (1, G_DATE_JANUARY, 2000);
  // The plain GLib date type is accepted with a warning, and the field ends up with KRV_TYPE_DATE.
  krv_structure_set (s.get (), "d", G_TYPE_DATE, date, NULL);
  ExpectWarning ("Don't use G_TYPE_DATE, use KRV_TYPE_DATE instead");
  EXPECT_EQ (krv_structure_get_field_type (s.get (), "d"), KRV_TYPE_DATE);
  GDate *out = NULL;
  // The getter hands out a date of its own, equal to the original but at another address, so both
  // are freed below.
  EXPECT_TRUE (krv_structure_get_date (s.get (), "d", &out));
  ASSERT_NE (out, nullptr);
  EXPECT_EQ (g_date_compare (out, date), 0);
  EXPECT_NE (out, date);
  g_date_free (out);
  g_date_free (date);
}

TEST_F (Structure, DropsInvalidStrings)
{
  StructurePtr s (krv_structure_empty_new ("foo"));
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The field is left out altogether instead of
  // being stored empty.
  krv_structure_set (s.get (), "a", G_TYPE_STRING, "\xff\xfe", NULL);
  ExpectWarning ("Trying to set string on structure field 'a', but string is not valid UTF-8");
  EXPECT_FALSE (krv_structure_has_field (s.get (), "a"));

  // In a structure named "taglist" empty and NULL strings are dropped too. The NULL after "artist"
  // stands where a value is expected, so it does not end the list and "album" is still read.
  StructurePtr tags (krv_structure_empty_new ("taglist"));
  krv_structure_set (tags.get (), "title", G_TYPE_STRING, "", "artist", G_TYPE_STRING,
                     NULL, "album", G_TYPE_STRING, "ok", NULL);
  EXPECT_EQ (krv_structure_n_fields (tags.get ()), 1);
  EXPECT_STREQ (krv_structure_get_string (tags.get (), "album"), "ok");
}

TEST_F (Structure, OwnedStructureIsGuardedByTheOwnersCount)
{
  StructurePtr s (krv_structure_new ("foo", "a", G_TYPE_INT, 1, NULL));
  // The structure keeps the address of this count, not its value. A count of 2 means the owner is
  // shared, which makes the structure read-only.
  gint count = 2;
  krv_structure_set_parent_refcount (s.get (), &count);

  krv_structure_set (s.get (), "a", G_TYPE_INT, 2, NULL);
  ExpectCheck ("krv_structure_set", "IS_MUTABLE (structure) || field == NULL");
  krv_structure_remove_field (s.get (), "a");
  ExpectCheck ("krv_structure_remove_field", "IS_MUTABLE (structure)");
  // An owned structure cannot be freed directly. The call returns without releasing anything, so s
  // stays valid and is read right after, where the value 1 also shows that the refused set changed
  // nothing.
  krv_structure_free (s.get ());
  ExpectCheck ("krv_structure_free", "structure->parent_refcount == NULL");
  gint v = 0;
  EXPECT_TRUE (krv_structure_get_int (s.get (), "a", &v));
  EXPECT_EQ (v, 1);

  // No call is needed to lift the guard, since the count is looked up through the stored pointer
  // at each change.
  count = 1; /* the owner is no longer shared */
  krv_structure_set (s.get (), "a", G_TYPE_INT, 3, NULL);
  EXPECT_TRUE (krv_structure_get_int (s.get (), "a", &v));
  EXPECT_EQ (v, 3);

  // A structure has at most one owner; a second count is refused while the first is attached, even
  // though it is 1.
  gint other = 1;
  krv_structure_set_parent_refcount (s.get (), &other);
  ExpectCheck ("krv_structure_set_parent_refcount", "refcount == NULL");
  // Detaches the owner. Without this the deleter's krv_structure_free would be refused at the end
  // of the test and the structure would leak.
  krv_structure_set_parent_refcount (s.get (), NULL);
  // With no owner left, detaching once more is an error of its own.
  krv_structure_set_parent_refcount (s.get (), NULL);
  ExpectCheck ("krv_structure_set_parent_refcount", "refcount != NULL");
}

TEST_F (Structure, ForeachAndMapStopAtFalse)
{
  StructurePtr s (krv_structure_new ("foo", "a", G_TYPE_INT, 1, "b", G_TYPE_INT, 2, "c",
                                     G_TYPE_INT, 3, NULL));
  std::string seen;
  // A lambda without captures converts to the C callback type, so the string travels through the
  // data pointer. Returning FALSE once "ab" has been collected ends the walk before "c".
  auto visit = [] (GQuark id, const GValue *, gpointer data) -> gboolean {
    auto *out = static_cast<std::string *> (data);
    *out += g_quark_to_string (id);
    return *out != "ab";
  };
  EXPECT_FALSE (krv_structure_foreach (s.get (), visit, &seen));
  EXPECT_EQ (seen, "ab");

  // Unlike the foreach callback, this one gets a writable value and changes it where it is stored.
  auto dbl = [] (GQuark, GValue *value, gpointer) -> gboolean {
    g_value_set_int (value, g_value_get_int (value) * 2);
    return TRUE;
  };
  EXPECT_TRUE (krv_structure_map_in_place (s.get (), dbl, NULL));
  EXPECT_EQ (ToString (s.get ()), "foo, a=(int)2, b=(int)4, c=(int)6;");
}

TEST_F (Structure, WritesThePinnedText)
{
  StructurePtr s (krv_structure_new ("video/x-raw", "width", G_TYPE_INT, 320, "framerate",
                                     KRV_TYPE_FRACTION, 30, 1, NULL));
  // The same item is used for both entries, which works because appending copies it. Taking the
  // list moves its contents into the structure, so item is the one value left to unset.
  GValue list = G_VALUE_INIT, item = G_VALUE_INIT;
  g_value_init (&list, KRV_TYPE_LIST);
  g_value_init (&item, G_TYPE_STRING);
  g_value_set_static_string (&item, "I420");
  krv_value_list_append_value (&list, &item);
  g_value_set_static_string (&item, "YV12");
  krv_value_list_append_value (&list, &item);
  krv_structure_take_value (s.get (), "format", &list);
  g_value_unset (&item);

  // The element type is written once in front of the braces, not with each element.
  const char *text =
      "video/x-raw, width=(int)320, framerate=(fraction)30/1, format=(string){ I420, YV12 };";
  EXPECT_EQ (ToString (s.get ()), text);

  StructurePtr back (krv_structure_from_string (text, NULL));
  ASSERT_TRUE (back);
  EXPECT_EQ (ToString (back.get ()), text);
}

TEST_F (Structure, WrittenTypes)
{
  StructurePtr s (krv_structure_empty_new ("t"));
  GValue v = G_VALUE_INIT;
  // v is used again and again without an unset: g_value_init needs a zeroed value, and
  // krv_structure_take_value leaves it that way after moving the contents out.
  g_value_init (&v, KRV_TYPE_LIST);
  // An empty list has no element to take a type from, and its text falls back to (int).
  krv_structure_take_value (s.get (), "empty", &v);
  g_value_init (&v, KRV_TYPE_INT64_RANGE);
  krv_value_set_int64_range (&v, 1, G_GINT64_CONSTANT (10000000000));
  krv_structure_take_value (s.get (), "r64", &v);
  g_value_init (&v, G_TYPE_INT64);
  g_value_set_int64 (&v, 5);
  krv_structure_take_value (s.get (), "i64", &v);
  g_value_init (&v, KRV_TYPE_FRACTION_RANGE);
  // The four numbers are two fractions, numerator first: 1/2 as the lower end and 3/1 as the
  // upper.
  krv_value_set_fraction_range_full (&v, 1, 2, 3, 1);
  krv_structure_take_value (s.get (), "fr", &v);
  krv_structure_set (s.get (), "name", G_TYPE_STRING, "a b", "f", G_TYPE_FLOAT, 1.5f,
                     "u", G_TYPE_UINT, 3u, "bo", G_TYPE_BOOLEAN, FALSE, NULL);

  // The blank in the string value forces quotes and a backslash. Reading this text back and
  // writing it again must give the same text, including the empty list.
  const char *text =
      "t, empty=(int){  }, r64=(gint64)[ 1, 10000000000 ], i64=(gint64)5, "
      "fr=(fraction)[ 1/2, 3/1 ], name=(string)\"a\\ b\", f=(float)1.5, u=(uint)3, "
      "bo=(boolean)false;";
  EXPECT_EQ (ToString (s.get ()), text);
  StructurePtr back (krv_structure_from_string (text, NULL));
  ASSERT_TRUE (back);
  EXPECT_EQ (ToString (back.get ()), text);
}

/* The structure writes common values in place: its text must be what each
 * value's own serialisation gives, extremes and signs included. */
TEST_F (Structure, FieldTextIsTheValueText)
{
  const char *text =
      "t, a=(int)-2147483648, b=(int)2147483647, c=(fraction)-3/4, d=(int)[ -5, 0 ], "
      "e=(fraction)[ -1/2, 2147483647/1 ], f=(int){ 0, -1, 99, 100, 1000000007 }, "
      "g=(int)< 10, -100 >, h=(boolean)true, i=(boolean){ false, true }, "
      "j=(fraction){ 0/1, 30000/1001 };";
  StructurePtr s (krv_structure_from_string (text, NULL));
  ASSERT_TRUE (s);
  EXPECT_EQ (ToString (s.get ()), text);

  const std::string written = ToString (s.get ());
  // The type tag stands between "=(" and ")", so the name and the value text are looked up
  // separately. For field d the searches are for "d=(" and ")[ -5, 0 ]".
  for (gint i = 0; i < krv_structure_n_fields (s.get ()); i++) {
    const gchar *name = krv_structure_nth_field_name (s.get (), (guint) i);
    gchar *value_text = krv_value_serialize (krv_structure_get_value (s.get (), name));
    EXPECT_NE (written.find (std::string (name) + "=("), std::string::npos) << name;
    EXPECT_NE (written.find (std::string (")") + value_text), std::string::npos) << name;
    g_free (value_text);
  }
}

TEST_F (Structure, ReadsText)
{
  // out is the text written after parsing, so it shows the normalised spacing, the full type names
  // and the types chosen for untyped values.
  struct Case {
    const char *in;
    const char *out; /* NULL: parse fails */
  };
  // Without a type the value decides: 5 is an int, 5.0 a double, 1/2 a fraction, and even a quoted
  // "123" an int. A list mixing 1 and 2.0 takes the type of its first element, but a range written
  // that way fails, as does one whose ends are reversed. A repeated field keeps the last value.
  const Case cases[] = {
      {"foo", "foo;"},
      {"  foo  ", "foo;"},
      {"\"a b\", x=1", "a b, x=(int)1;"},
      {"foo, a=(int)[ 1, 2 ], b={ 1, 2.0 }", "foo, a=(int)[ 1, 2 ], b=(int){ 1, 2 };"},
      {"foo, a=5, b=5.0, c=1/2, d=true, e=hello", "foo, a=(int)5, b=(double)5, "
                                                  "c=(fraction)1/2, d=(boolean)true, "
                                                  "e=(string)hello;"},
      {"foo, a=\"123\"", "foo, a=(int)123;"},
      {"foo, a=(string)\"a\\ b\"", "foo, a=(string)\"a\\ b\";"},
      {"foo,\\ a\\ = (i)1", "foo, a=(int)1;"},
      {"foo, a=\\ 1", NULL},
      {"foo, a = ( int ) 2 , b=(i)<1,2>", "foo, a=(int)2, b=(int)< 1, 2 >;"},
      {"foo, r=(fraction)[0/1,30/1], l={}", "foo, r=(fraction)[ 0/1, 30/1 ], l=(int){  };"},
      {"foo, n=(int){ [1,3], 5, {6,7} }", "foo, n=(int){ [ 1, 3 ], 5, { 6, 7 } };"},
      {"foo, c=(fourcc)I420", "foo, c=(fourcc)I420;"},
      {"foo, a=1, a=2", "foo, a=(int)2;"},
      /* found by fuzzing: an escaped name and a structure value */
      {"\"quoted \\name\", x=(structure)96", "quoted name, x=(structure)\"96\\;\";"},
      {"foo, a=(int)[ 1, 2.5 ]", NULL},
      {"foo, a=(int)[ 2, 1 ]", NULL},
      {"foo, a=[ 1, 2.0 ]", NULL},
      {"foo, a=(nosuchtype)1", NULL},
      {"foo, a=(int)x", NULL},
      {"foo, a", NULL},
      {"foo, =1", NULL},
      {"foo bar", NULL},
      {"-foo", NULL},
      {"", NULL},
      {"\"unterminated", NULL},
      {"foo, a={ 1, 2", NULL},
      {"foo, a=(string)\"x", NULL},
      {"foo, a=\"x\\", NULL},
      {"foo, a=(int)[ 1, 2", NULL},
  };
  for (const Case &c : cases) {
    // An end pointer is passed for every input, and after a successful parse it must stand on the
    // terminating NUL, which shows that trailing blanks were consumed too.
    gchar *end = NULL;
    StructurePtr s (krv_structure_from_string (c.in, &end));
    if (c.out == NULL) {
      EXPECT_FALSE (s) << c.in << " gave " << (s ? ToString (s.get ()) : "");
      continue;
    }
    ASSERT_TRUE (s) << c.in;
    EXPECT_EQ (ToString (s.get ()), c.out) << c.in;
    EXPECT_EQ (*end, '\0') << c.in;
  }
}

TEST_F (Structure, FailedParseInternsNoNames)
{
  // The parse fails on the value, after both names have been read. The names must not be interned
  // anywhere else in the test program, because the quark table is shared by the whole process and
  // quarks are not removed.
  EXPECT_EQ (krv_structure_from_string ("never_seen_name, never_seen_field=(int)x", NULL),
             nullptr);
  EXPECT_EQ (g_quark_try_string ("never_seen_name"), 0u);
  EXPECT_EQ (g_quark_try_string ("never_seen_field"), 0u);
}

TEST_F (Structure, BufferFieldsUseTheirAbbreviation)
{
  // The buffer's bytes are written as pairs of hex digits, three bytes here. In the second text
  // 'g' is not a hex digit, so the whole parse fails.
  StructurePtr s (krv_structure_from_string ("foo, b=(buffer)00ff10", NULL));
  ASSERT_TRUE (s);
  EXPECT_EQ (ToString (s.get ()), "foo, b=(buffer)00ff10;");
  EXPECT_EQ (krv_structure_from_string ("foo, b=(buffer)0g", NULL), nullptr);
}

TEST_F (Structure, EndPointerStopsAfterTheSemicolon)
{
  const char *text = "foo; bar, a=1";
  gchar *end = NULL;
  StructurePtr s (krv_structure_from_string (text, &end));
  ASSERT_TRUE (s);
  // The semicolon is at index 3 and the pointer stops one past it, so a caller can go on parsing
  // from there.
  EXPECT_EQ (end, text + 4);
  EXPECT_EQ (krv_structure_n_fields (s.get ()), 0);

  // Leftover text without an end pointer gives a warning but is no failure: the first structure is
  // still returned.
  StructurePtr t (krv_structure_from_string (text, NULL));
  ExpectWarning ("did not consume whole string, but caller did not provide end pointer");
  EXPECT_TRUE (t);

  /* a ';' inside a quoted value, escaped quotes included, ends nothing */
  StructurePtr orig (krv_structure_new ("foo", "s", G_TYPE_STRING, "a;b\"c", NULL));
  // The value holds both a semicolon and a quote, so stopping at " bar" shows that the reader
  // passed over both and ended at the structure's own semicolon.
  const std::string quoted = ToString (orig.get ()) + " bar";
  StructurePtr q (krv_structure_from_string (quoted.c_str (), &end));
  ASSERT_TRUE (q) << quoted;
  EXPECT_STREQ (krv_structure_get_string (q.get (), "s"), "a;b\"c");
  EXPECT_STREQ (end, " bar");
}

TEST_F (Structure, NestedStructureRoundTrips)
{
  StructurePtr inner (krv_structure_new ("inner", "x", G_TYPE_STRING, "q\"", NULL));
  StructurePtr outer (krv_structure_empty_new ("outer"));
  GValue v = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_STRUCTURE);
  // Setting a boxed value copies the structure, so inner keeps its own and both are released
  // separately.
  g_value_set_boxed (&v, inner.get ());
  krv_structure_take_value (outer.get (), "s", &v);

  // The inner text needs quotes for its own string and is then quoted again as a value of the
  // outer structure. The quote in x must survive both levels of escaping.
  std::string text = ToString (outer.get ());
  StructurePtr back (krv_structure_from_string (text.c_str (), NULL));
  ASSERT_TRUE (back) << text;
  EXPECT_EQ (ToString (back.get ()), text);
  const GValue *sv = krv_structure_get_value (back.get (), "s");
  ASSERT_TRUE (sv && G_VALUE_HOLDS (sv, KRV_TYPE_STRUCTURE));
  // Borrowed from the value inside back, so it is not freed here and must not be used after back
  // is gone.
  const KrvStructure *in = (const KrvStructure *) g_value_get_boxed (sv);
  EXPECT_STREQ (krv_structure_get_name (in), "inner");
  EXPECT_STREQ (krv_structure_get_string (in, "x"), "q\"");
}

TEST_F (Structure, BoxedCopyIsDeepAndTransformsToText)
{
  StructurePtr s (krv_structure_new ("foo", "a", G_TYPE_INT, 1, NULL));
  GValue v = G_VALUE_INIT, str = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_STRUCTURE);
  g_value_set_boxed (&v, s.get ());
  const KrvStructure *copy = (const KrvStructure *) g_value_get_boxed (&v);
  EXPECT_NE (copy, s.get ());
  // A copy starts without an owner, whatever the source had, so it can be changed and freed on its
  // own.
  EXPECT_EQ (copy->parent_refcount, nullptr);
  g_value_init (&str, G_TYPE_STRING);
  ASSERT_TRUE (g_value_transform (&v, &str));
  EXPECT_STREQ (g_value_get_string (&str), "foo, a=(int)1;");
  g_value_unset (&str);
  g_value_unset (&v);
}

TEST_F (Structure, Fixation)
{
  // kind picks the call in the switch below, and with it the target: 10, 9.0, 25/1, TRUE or "y".
  // changed is what the call must return.
  struct Case {
    const char *in;
    int kind; /* 0 int, 1 double, 2 fraction, 3 boolean, 4 string */
    const char *out;
    bool changed;
  };
  // A range gives the target or its nearest end: [ 20, 30 ] with target 10 gives 20. A list gives
  // the nearest element and the earlier one on a tie: in { 3, 9, 11 } both 9 and 11 are 1 away, so
  // 9 wins. A string list without the target gives its first entry. A value that is already fixed,
  // or a list of another type, is left alone and returns FALSE.
  const Case cases[] = {
      {"s, f=(int)[ 1, 10 ]", 0, "s, f=(int)10;", true},
      {"s, f=(int)[ 20, 30 ]", 0, "s, f=(int)20;", true},
      {"s, f=(int){ 3, 9, 11 }", 0, "s, f=(int)9;", true},
      {"s, f=(int){ 8, 12 }", 0, "s, f=(int)8;", true},
      {"s, f={ a, b }", 0, "s, f=(string){ a, b };", false},
      {"s, f=(int)4", 0, "s, f=(int)4;", false},
      {"s, f=(double)[ 1.5, 2.5 ]", 1, "s, f=(double)2.5;", true},
      {"s, f=(double){ 1.0, 9.5, 11.0 }", 1, "s, f=(double)9.5;", true},
      {"s, f=(fraction)[ 1/1, 30/1 ]", 2, "s, f=(fraction)25/1;", true},
      {"s, f=(fraction)[ 30/1, 60/1 ]", 2, "s, f=(fraction)30/1;", true},
      {"s, f=(fraction)[ 1/1, 20/1 ]", 2, "s, f=(fraction)20/1;", true},
      {"s, f=(fraction){ 15/1, 30000/1001, 60/1 }", 2, "s, f=(fraction)30000/1001;", true},
      {"s, f=(boolean){ false, true }", 3, "s, f=(boolean)true;", true},
      {"s, f=(string){ x, y }", 4, "s, f=(string)y;", true},
      {"s, f=(string){ x, z }", 4, "s, f=(string)x;", true},
  };
  for (const Case &c : cases) {
    StructurePtr s (krv_structure_from_string (c.in, NULL));
    ASSERT_TRUE (s) << c.in;
    gboolean changed = FALSE;
    switch (c.kind) {
      case 0: changed = krv_structure_fixate_field_nearest_int (s.get (), "f", 10); break;
      case 1: changed = krv_structure_fixate_field_nearest_double (s.get (), "f", 9.0); break;
      case 2:
        changed = krv_structure_fixate_field_nearest_fraction (s.get (), "f", 25, 1);
        break;
      case 3: changed = krv_structure_fixate_field_boolean (s.get (), "f", TRUE); break;
      case 4: changed = krv_structure_fixate_field_string (s.get (), "f", "y"); break;
    }
    EXPECT_EQ (changed != FALSE, c.changed) << c.in;
    EXPECT_EQ (ToString (s.get ()), c.out) << c.in;
  }

  StructurePtr s (krv_structure_empty_new ("s"));
  // Fixating a field that does not exist is a failed check, not a quiet FALSE as for a field that
  // cannot be fixated.
  EXPECT_FALSE (krv_structure_fixate_field_nearest_int (s.get (), "f", 1));
  ExpectCheck ("krv_structure_fixate_field_nearest_int",
               "krv_structure_has_field (structure, field_name)");
}

TEST_F (Structure, ValueTextOfAStructureIsQuotedWhenNeeded)
{
  StructurePtr s (krv_structure_new ("foo", "a", G_TYPE_INT, 1, NULL));
  GValue v = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_STRUCTURE);
  g_value_set_boxed (&v, s.get ());
  std::string text = Serialize (&v);
  EXPECT_EQ (text, "\"foo\\,\\ a\\=\\(int\\)1\\;\"");
  GValue back = G_VALUE_INIT;
  // The value must carry its type before deserialising, since that type decides how the text is
  // read.
  g_value_init (&back, KRV_TYPE_STRUCTURE);
  ASSERT_TRUE (krv_value_deserialize (&back, text.c_str ()));
  EXPECT_EQ (ToString ((const KrvStructure *) g_value_get_boxed (&back)), "foo, a=(int)1;");
  g_value_unset (&back);
  g_value_unset (&v);
}


// Structures of more fields than a structure is usually made with: from text,
// copied and intersected, then grown further, each keeps every field.
TEST_F (Structure, ManyFieldsSurviveTextCopyIntersectionAndGrowth)
{
  std::string text = "many";
  // Each field has a different upper end, 100 for f0 up to 111 for f11, so a lost or swapped field
  // shows in the text.
  for (int i = 0; i < 12; i++)
    text += ", f" + std::to_string (i) + "=(int)[ 0, " + std::to_string (100 + i) + " ]";
  StructurePtr parsed (krv_structure_from_string (text.c_str (), NULL));
  ASSERT_NE (parsed, nullptr);
  EXPECT_EQ (ToString (parsed.get ()), text + ";");

  StructurePtr copy (krv_structure_copy (parsed.get ()));
  // Six new fields on top of the twelve copied ones make 18; parsed keeps its twelve and is used
  // again below.
  for (int i = 0; i < 6; i++)
    krv_structure_set (copy.get (), ("g" + std::to_string (i)).c_str (), G_TYPE_INT, i, NULL);
  EXPECT_EQ (krv_structure_n_fields (copy.get ()), 18);
  gint g5 = 0;
  EXPECT_TRUE (krv_structure_get_int (copy.get (), "g5", &g5));
  EXPECT_EQ (g5, 5);

  // The caps take over the structures they are given, so each gets a fresh copy and the
  // StructurePtr originals remain owned by the test.
  KrvCaps *a = krv_caps_new_full (krv_structure_copy (parsed.get ()), NULL);
  KrvCaps *b = krv_caps_new_full (krv_structure_copy (copy.get ()), NULL);
  KrvCaps *meet = krv_caps_intersect (a, b);
  ASSERT_EQ (krv_caps_get_size (meet), 1u);
  KrvStructure *m = krv_caps_get_structure (meet, 0);
  // The f fields have equal ranges on both sides and stay as they are. The g fields exist in b
  // alone and are kept, so the result matches copy in content and order.
  EXPECT_EQ (krv_structure_n_fields (m), 18);
  EXPECT_EQ (ToString (m), ToString (copy.get ()));
  // m belongs to meet, so it has to be copied before the caps are released.
  StructurePtr grown (krv_structure_copy (m));
  krv_caps_unref (meet);
  krv_caps_unref (b);
  krv_caps_unref (a);
  // Twenty more on top of 18 make 38. Reading the last one back checks that values as well as the
  // count are right after growing.
  for (int i = 0; i < 20; i++)
    krv_structure_set (grown.get (), ("h" + std::to_string (i)).c_str (), G_TYPE_INT, i, NULL);
  EXPECT_EQ (krv_structure_n_fields (grown.get ()), 38);
  EXPECT_TRUE (krv_structure_get_int (grown.get (), "h19", &g5));
  EXPECT_EQ (g5, 19);
}

// A structure's text ends at the first ';' outside quotes; quotes and the
// escapes inside them do not end it.
TEST_F (Structure, TextEndsAtTheFirstSemicolonOutsideQuotes)
{
  struct Case {
    const char *text;
    const char *value;  // of field s; nullptr: no structure
    const char *rest;   // where the end pointer stops
  };
  // Without the C escapes the third text holds "x\\" in quotes: the second backslash is itself
  // escaped, so the next quote closes the value and the semicolon ends the structure. In the last
  // text the backslash is the final character, leaving both the escape and the quotes open, so
  // there is no structure.
  const Case cases[] = {
      { "a, s=(string)\"x\\;y\"; b", "x;y", " b" },
      { "a, s=(string)\"x\\\"\\;y\"; b", "x\";y", " b" },
      { "a, s=(string)\"x\\\\\"; b", "x\\", " b" },
      { "a, s=\"x;y\"", "x;y", "" },
      { "a, s=\"x;y", nullptr, "" },
      { "a, s=\"x\\", nullptr, "" },
  };
  for (const Case &c : cases) {
    gchar *end = NULL;
    StructurePtr s (krv_structure_from_string (c.text, &end));
    // rest is compared for successful parses only, since a failed one goes on to the next case
    // here.
    if (c.value == nullptr) {
      EXPECT_EQ (s, nullptr) << c.text;
      continue;
    }
    ASSERT_NE (s, nullptr) << c.text;
    EXPECT_STREQ (krv_structure_get_string (s.get (), "s"), c.value) << c.text;
    EXPECT_STREQ (end, c.rest) << c.text;
  }
}

}  // namespace
