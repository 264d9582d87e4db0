// Value types: text forms, comparison, the set algebra and the registries.
#include <gobject/gvaluecollector.h>
#include <korvid/korvid.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "logcapture.h"

namespace {

// An owned GValue that unsets itself.
class Val {
 public:
  // Holds no type yet. This is the state in which the set operations, merge, concat and copy
  // expect their destination.
  Val () = default;
  // Starts with the type's initial value. The tests rely on this for an absent string, an empty
  // list and the fraction 0/1.
  explicit Val (GType type) { g_value_init (&v_, type); }
  // Copying the struct would leave two owners that both unset the same contents.
  Val (const Val &) = delete;
  Val &operator= (const Val &) = delete;
  // Releases what this value holds, takes over the raw GValue and clears the source. The order
  // matters, because overwriting v_ first would leak the old contents.
  Val &operator= (Val &&o) noexcept
  {
    Reset ();
    v_ = o.v_;
    memset (&o.v_, 0, sizeof (GValue));
    return *this;
  }
  Val (Val &&o) noexcept
  {
    v_ = o.v_;
    // A zeroed GValue has no type, so the destructor of the moved-from object finds nothing to
    // release.
    memset (&o.v_, 0, sizeof (GValue));
  }
  ~Val () { Reset (); }
  void Reset ()
  {
    // g_value_unset must not be called on a value without a type. Afterwards the GValue is zeroed
    // again and can be initialised anew.
    if (G_IS_VALUE (&v_))
      g_value_unset (&v_);
  }
  GValue *get () { return &v_; }
  const GValue *get () const { return &v_; }
  // Gives 0 while no type is set.
  GType type () const { return G_VALUE_TYPE (&v_); }

 private:
  GValue v_ = G_VALUE_INIT;
};

Val
Int (gint i)
{
  Val v (G_TYPE_INT);
  g_value_set_int (v.get (), i);
  return v;
}

// a must be smaller than b. Otherwise the setter refuses the pair and logs a failed check.
Val
IntRange (gint a, gint b)
{
  Val v (KRV_TYPE_INT_RANGE);
  krv_value_set_int_range (v.get (), a, b);
  return v;
}

// Any d except 0 will do. The fraction is stored reduced with the sign on top, so Frac (6, -4)
// reads back as -3/2.
Val
Frac (gint n, gint d)
{
  Val v (KRV_TYPE_FRACTION);
  krv_value_set_fraction (v.get (), n, d);
  return v;
}

// The first fraction must be smaller than the second.
Val
FracRange (gint n1, gint d1, gint n2, gint d2)
{
  Val v (KRV_TYPE_FRACTION_RANGE);
  krv_value_set_fraction_range_full (v.get (), n1, d1, n2, d2);
  return v;
}

// Takes the vector by value because Val can only be moved, so callers hand theirs over with
// std::move. The items are released on return, which means the container must hold its own copies.
Val
List (std::vector<Val> items, GType type = KRV_TYPE_LIST)
{
  Val v (type);
  for (auto &i : items) {
    if (type == KRV_TYPE_LIST)
      krv_value_list_append_value (v.get (), i.get ());
    else
      krv_value_array_append_value (v.get (), i.get ());
  }
  return v;
}

// Reads text into a value of `type`; the value is uninitialised on failure.
Val
Parse (GType type, const char *text)
{
  Val v (type);
  // Drops the initial value, so that callers can recognise a failure with G_IS_VALUE.
  if (!krv_value_deserialize (v.get (), text))
    v.Reset ();
  return v;
}

// Frees the library's string after copying it. A null result becomes "(null)", since a std::string
// cannot be built from a null pointer.
std::string
Ser (const GValue *v)
{
  gchar *s = krv_value_serialize (v);
  std::string out = s ? s : "(null)";
  g_free (s);
  return out;
}

// Registers the type on first use and keeps the id, because a type name can be registered only
// once per process. The table is static since GLib keeps pointing to it. GREEN is 5 and not 1, so
// mixing up number and position would be noticed.
GType
TestEnumType ()
{
  static GType t = 0;
  if (!t) {
    static const GEnumValue values[] = { { 0, "KRV_TEST_RED", "red" },
                                         { 5, "KRV_TEST_GREEN", "green" },
                                         { 0, NULL, NULL } };
    t = g_enum_register_static ("KrvTestColour", values);
  }
  return t;
}

// Includes a name for zero and a name for the combination 3. The value 11 must still be written as
// the single flags A, B and C and not as AB plus C. Bits without a name, such as 0x20, are written
// as hex.
GType
TestFlagsType ()
{
  static GType t = 0;
  if (!t) {
    static const GFlagsValue values[] = { { 0, "KRV_TEST_NONE", "none" },
                                          { 1, "KRV_TEST_A", "a" },
                                          { 2, "KRV_TEST_B", "b" },
                                          { 3, "KRV_TEST_AB", "ab" },
                                          { 8, "KRV_TEST_C", "c" },
                                          { 0, NULL, NULL } };
    t = g_flags_register_static ("KrvTestFlags", values);
  }
  return t;
}

class ValueTest : public krvtest::Test {};

/* ---- text forms ---- */

struct SerCase {
  const char *name;
  // A plain function pointer, so only lambdas without captures fit. The value is built when its
  // row is run.
  Val (*make) ();
  const char *text;
};

TEST_F (ValueTest, SerializesToTheDocumentedTexts)
{
  // An empty string and the word NULL are quoted, because bare NULL means an absent string. Bytes
  // outside the plain set become three octal digits, as with 0xc3 written \303. Time zone offsets
  // are given in hours, so 5.5 becomes +0530 and -16/3, which is -5 hours and 20 minutes, becomes
  // -0520. A fourcc with unprintable bytes is written as hex.
  const SerCase cases[] = {
    { "empty string", [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), ""); return v; }, "\"\"" },
    { "word NULL", [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), "NULL"); return v; }, "\"NULL\"" },
    { "absent string", [] { return Val (G_TYPE_STRING); }, "(null)" },
    { "bare string", [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), "video/x-raw_1.0:a+b"); return v; }, "video/x-raw_1.0:a+b" },
    { "space", [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), "a b"); return v; }, "\"a\\ b\"" },
    { "quote and backslash", [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), "\"\\"); return v; }, "\"\\\"\\\\\"" },
    { "utf-8 byte", [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), "\xc3\xa9"); return v; }, "\"\\303\\251\"" },
    { "control byte", [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), "\t"); return v; }, "\"\\011\"" },
    { "int", [] { return Int (-42); }, "-42" },
    { "int64", [] { Val v (G_TYPE_INT64); g_value_set_int64 (v.get (), G_MININT64); return v; }, "-9223372036854775808" },
    { "uint", [] { Val v (G_TYPE_UINT); g_value_set_uint (v.get (), G_MAXUINT); return v; }, "4294967295" },
    { "uchar", [] { Val v (G_TYPE_UCHAR); g_value_set_uchar (v.get (), 200); return v; }, "200" },
    { "double", [] { Val v (G_TYPE_DOUBLE); g_value_set_double (v.get (), 0.1); return v; }, "0.10000000000000001" },
    { "double large", [] { Val v (G_TYPE_DOUBLE); g_value_set_double (v.get (), 1e30); return v; }, "1e+30" },
    { "float", [] { Val v (G_TYPE_FLOAT); g_value_set_float (v.get (), 0.5f); return v; }, "0.5" },
    { "true", [] { Val v (G_TYPE_BOOLEAN); g_value_set_boolean (v.get (), TRUE); return v; }, "true" },
    { "false", [] { return Val (G_TYPE_BOOLEAN); }, "false" },
    { "fraction 6/-4", [] { return Frac (6, -4); }, "-3/2" },
    { "fraction 0/5", [] { return Frac (0, 5); }, "0/1" },
    { "fraction initial", [] { return Val (KRV_TYPE_FRACTION); }, "0/1" },
    { "fourcc letters", [] { Val v (KRV_TYPE_FOURCC); krv_value_set_fourcc (v.get (), KRV_MAKE_FOURCC ('I', '4', '2', '0')); return v; }, "I420" },
    { "fourcc space", [] { Val v (KRV_TYPE_FOURCC); krv_value_set_fourcc (v.get (), KRV_MAKE_FOURCC ('a', 'b', ' ', ' ')); return v; }, "ab  " },
    { "fourcc binary", [] { Val v (KRV_TYPE_FOURCC); krv_value_set_fourcc (v.get (), 0x01020304); return v; }, "0x01020304" },
    { "int range", [] { return IntRange (-1, 5); }, "[ -1, 5 ]" },
    { "int64 range", [] { Val v (KRV_TYPE_INT64_RANGE); krv_value_set_int64_range (v.get (), -5, 5000000000LL); return v; }, "[ -5, 5000000000 ]" },
    { "double range", [] { Val v (KRV_TYPE_DOUBLE_RANGE); krv_value_set_double_range (v.get (), 0.5, 2); return v; }, "[ 0.5, 2 ]" },
    { "fraction range", [] { return FracRange (1, 2, 30, 1); }, "[ 1/2, 30/1 ]" },
    { "fraction range initial", [] { return Val (KRV_TYPE_FRACTION_RANGE); }, "[ 0/1, 0/1 ]" },
    { "list", [] { std::vector<Val> l; l.push_back (Int (1)); l.push_back (IntRange (2, 3)); return List (std::move (l)); }, "{ 1, [ 2, 3 ] }" },
    { "empty list", [] { return Val (KRV_TYPE_LIST); }, "{  }" },
    { "array", [] { std::vector<Val> l; l.push_back (Frac (1, 2)); l.push_back (Int (2)); return List (std::move (l), KRV_TYPE_ARRAY); }, "< 1/2, 2 >" },
    { "empty array", [] { return Val (KRV_TYPE_ARRAY); }, "<  >" },
    { "date", [] { Val v (KRV_TYPE_DATE); GDate *d = g_date_new_dmy (4, G_DATE_MARCH, 2010); krv_value_set_date (v.get (), d); g_date_free (d); return v; }, "2010-03-04" },
    { "absent date", [] { return Val (KRV_TYPE_DATE); }, "9999-99-99" },
    { "date-time", [] { Val v (KRV_TYPE_DATE_TIME); g_value_take_boxed (v.get (), krv_date_time_new (5.5f, 2010, 3, 4, 5, 6, 7.000008)); return v; }, "\"2010-03-04T05:06:07.000008+0530\"" },
    { "date-time west", [] { Val v (KRV_TYPE_DATE_TIME); g_value_take_boxed (v.get (), krv_date_time_new (-1.0f, 1999, 12, 31, 23, 59, 59)); return v; }, "\"1999-12-31T23:59:59.000000-0100\"" },
    { "date-time odd minutes", [] { Val v (KRV_TYPE_DATE_TIME); g_value_take_boxed (v.get (), krv_date_time_new (-16.0f / 3.0f, 2000, 1, 2, 3, 4, 5)); return v; }, "\"2000-01-02T03:04:05.000000-0520\"" },
    { "absent date-time", [] { return Val (KRV_TYPE_DATE_TIME); }, "null" },
    { "enum", [] { Val v (TestEnumType ()); g_value_set_enum (v.get (), 5); return v; }, "KRV_TEST_GREEN" },
    { "flags", [] { Val v (TestFlagsType ()); g_value_set_flags (v.get (), 11); return v; }, "KRV_TEST_A+KRV_TEST_B+KRV_TEST_C" },
    { "flags zero", [] { return Val (TestFlagsType ()); }, "KRV_TEST_NONE" },
    { "flags stray bits", [] { Val v (TestFlagsType ()); g_value_set_flags (v.get (), 0x21); return v; }, "KRV_TEST_A+0x00000020" },
    { "no table: char via transform", [] { Val v (G_TYPE_CHAR); g_value_set_schar (v.get (), 'x'); return v; }, "120" },
  };
  for (const auto &c : cases) {
    Val v = c.make ();
    EXPECT_EQ (Ser (v.get ()), c.text) << c.name;
  }
}

struct ParseCase {
  // A getter and not the type itself, so the type is looked up when the row is run.
  GType (*type) ();
  const char *text;
  const char *expect;  // serialised result, or NULL when the text must be refused
};

// The type names used in the table are macros without an address, so each gets a small function
// that a ParseCase can point to.
GType T_INT () { return G_TYPE_INT; }
GType T_INT64 () { return G_TYPE_INT64; }
GType T_UINT () { return G_TYPE_UINT; }
GType T_UINT64 () { return G_TYPE_UINT64; }
GType T_UCHAR () { return G_TYPE_UCHAR; }
GType T_LONG () { return G_TYPE_LONG; }
GType T_DOUBLE () { return G_TYPE_DOUBLE; }
GType T_FLOAT () { return G_TYPE_FLOAT; }
GType T_BOOL () { return G_TYPE_BOOLEAN; }
GType T_STRING () { return G_TYPE_STRING; }
GType T_FOURCC () { return KRV_TYPE_FOURCC; }
GType T_FRACTION () { return KRV_TYPE_FRACTION; }
GType T_INT_RANGE () { return KRV_TYPE_INT_RANGE; }
GType T_INT64_RANGE () { return KRV_TYPE_INT64_RANGE; }
GType T_DOUBLE_RANGE () { return KRV_TYPE_DOUBLE_RANGE; }
GType T_FRACTION_RANGE () { return KRV_TYPE_FRACTION_RANGE; }
GType T_LIST () { return KRV_TYPE_LIST; }
GType T_ARRAY () { return KRV_TYPE_ARRAY; }
GType T_DATE () { return KRV_TYPE_DATE; }
GType T_DATE_TIME () { return KRV_TYPE_DATE_TIME; }
// Calling this registers the test's own flags type if that has not happened yet.
GType T_FLAGS () { return TestFlagsType (); }
GType T_ENUM () { return TestEnumType (); }

// Reads each text and, if it is accepted, writes the value out again. Expectations can then be
// given as text for types of any kind, and a NULL expectation means the reader must refuse.
TEST_F (ValueTest, DeserializesAndRefusesTexts)
{
  // Integers may use the full bit pattern of their width, so 4294967295 reads as the int -1 while
  // 4294967296 is refused. Unsigned types wrap, so the uchar 300 becomes 300 - 256 = 44. A leading
  // zero means octal, which makes 010 equal 8 and 08 an error. The rows for byte_order expect a
  // little-endian host, and the one for T_LONG a 64-bit long.
  const ParseCase cases[] = {
    { T_INT, "42", "42" }, { T_INT, "-0x10", "-16" }, { T_INT, "010", "8" },
    { T_INT, "+7", "7" }, { T_INT, "MAX", "2147483647" }, { T_INT, "min", "-2147483648" },
    { T_INT, "little_endian", "1234" }, { T_INT, "BIG_ENDIAN", "4321" },
    { T_INT, "byte_order", "1234" }, { T_INT, "4294967295", "-1" },
    { T_INT, "0xffffffff", "-1" }, { T_INT, "-2147483648", "-2147483648" },
    { T_INT, "4294967296", NULL }, { T_INT, "-2147483649", NULL }, { T_INT, "", NULL },
    { T_INT, "-", NULL }, { T_INT, "0x", NULL }, { T_INT, "08", NULL }, { T_INT, "1 ", NULL },
    { T_INT, "12a", NULL }, { T_INT, "99999999999999999999999", NULL },
    { T_INT64, "0xffffffffffffffff", "-1" }, { T_INT64, "-9223372036854775808", "-9223372036854775808" },
    { T_INT64, "-9223372036854775809", NULL }, { T_INT64, "18446744073709551616", NULL },
    { T_LONG, "max", "9223372036854775807" },
    { T_UINT, "max", "4294967295" }, { T_UINT, "-1", "4294967295" }, { T_UINT, "0x100000001", "1" },
    { T_UINT64, "max", "18446744073709551615" }, { T_UINT64, "min", "0" },
    { T_UCHAR, "300", "44" }, { T_UCHAR, "max", "255" }, { T_UCHAR, "byte_order", NULL },
    { T_DOUBLE, "0.5", "0.5" }, { T_DOUBLE, "-1e3", "-1000" }, { T_DOUBLE, "MIN", "-1.7976931348623157e+308" },
    { T_DOUBLE, "1.5x", NULL }, { T_DOUBLE, "", NULL },
    { T_FLOAT, "max", "3.4028234663852886e+38" }, { T_FLOAT, "1e39", NULL }, { T_FLOAT, "0.25", "0.25" },
    { T_BOOL, "Yes", "true" }, { T_BOOL, "T", "true" }, { T_BOOL, "1", "true" },
    { T_BOOL, "no", "false" }, { T_BOOL, "F", "false" }, { T_BOOL, "0", "false" },
    { T_BOOL, "2", NULL }, { T_BOOL, "yess", NULL },
    { T_STRING, "NULL", "(null)" }, { T_STRING, "plain", "plain" }, { T_STRING, "\"a\\ b\"", "\"a\\ b\"" },
    { T_STRING, "\"\\303\\251\"", "\"\\303\\251\"" }, { T_STRING, "\"a\"b\"", NULL },
    { T_STRING, "\"abc", NULL }, { T_STRING, "\"ab\\", NULL }, { T_STRING, "\"a b\"", NULL },
    { T_STRING, "\"\\39\"", NULL }, { T_STRING, "\"\\000\"", NULL }, { T_STRING, "\xff", NULL },
    { T_FOURCC, "I420", "I420" }, { T_FOURCC, "AB", "AB  " }, { T_FOURCC, "0x01020304", "0x01020304" },
    { T_FOURCC, "", NULL }, { T_FOURCC, "ABCDE", NULL }, { T_FOURCC, "12345x", NULL },
    { T_FOURCC, "0x100000000", NULL },
    { T_FRACTION, "30000/1001", "30000/1001" }, { T_FRACTION, "2/-4", "-1/2" }, { T_FRACTION, "7", "7/1" },
    { T_FRACTION, "1/MAX", "1/2147483647" }, { T_FRACTION, "max", "2147483647/1" },
    { T_FRACTION, "min", "-2147483647/1" }, { T_FRACTION, "1/0", NULL }, { T_FRACTION, "1/2x", NULL },
    { T_FRACTION, "1/", NULL }, { T_FRACTION, "/2", NULL }, { T_FRACTION, "-2147483648/1", NULL },
    { T_FRACTION, "1/2147483648", NULL }, { T_FRACTION, "0x10/1", NULL },
    { T_INT_RANGE, "[ 1, 5 ]", "[ 1, 5 ]" }, { T_INT_RANGE, "[1,0x10]", "[ 1, 16 ]" },
    { T_INT_RANGE, "[ 5, 5 ]", NULL }, { T_INT_RANGE, "[ 1, 5", NULL }, { T_INT_RANGE, "[ 1 5 ]", NULL },
    { T_INT_RANGE, "[ 1, 5 ] x", NULL }, { T_INT_RANGE, "[ 1, 5.5 ]", NULL },
    { T_INT64_RANGE, "[ -5, 5000000000 ]", "[ -5, 5000000000 ]" },
    { T_DOUBLE_RANGE, "[ 0.5, 2 ]", "[ 0.5, 2 ]" }, { T_DOUBLE_RANGE, "[ 2, 0.5 ]", NULL },
    { T_FRACTION_RANGE, "[ 1/2, max ]", "[ 1/2, 2147483647/1 ]" }, { T_FRACTION_RANGE, "[ 1/2, 1/3 ]", NULL },
    { T_LIST, "{ 1, 2.5, 1/2, true, abc, \"a\\ b\" }", "{ 1, 2.5, 1/2, true, abc, \"a\\ b\" }" },
    { T_LIST, "{}", "{  }" }, { T_LIST, "{ { 1 }, < 2, 3 >, [ 1/2, 3/4 ] }", "{ { 1 }, < 2, 3 >, [ 1/2, 3/4 ] }" },
    { T_LIST, "{ 1, 2", NULL }, { T_LIST, "{ 1 2 }", NULL }, { T_LIST, "{ 1, }", NULL },
    { T_LIST, "< 1 >", NULL }, { T_LIST, "{ [ 1, 2.5 ] }", NULL }, { T_LIST, "{ 1 } }", NULL },
    { T_LIST, "{ \"abc }", NULL },
    { T_ARRAY, "< 1, < 2 > >", "< 1, < 2 > >" }, { T_ARRAY, "< 1 }", NULL },
    { T_DATE, "2010-03-04", "2010-03-04" }, { T_DATE, "2010-02-30", NULL }, { T_DATE, "2010-03", NULL },
    { T_DATE_TIME, "2010-03-04T05:06:07.000008+0530", "\"2010-03-04T05:06:07.000008+0530\"" },
    { T_DATE_TIME, "\"2010-03-04T05:06:07.000008-0100\"", "\"2010-03-04T05:06:07.000008-0100\"" },
    { T_DATE_TIME, "null", NULL }, { T_DATE_TIME, "2010-03-04T05:06:07", NULL },
    { T_DATE_TIME, "2010-13-04T05:06:07.000000+0000", NULL }, { T_DATE_TIME, "2010-03-04T05:06:07.000000*0000", NULL },
    { T_FLAGS, "KRV_TEST_A+c", "KRV_TEST_A+KRV_TEST_C" }, { T_FLAGS, "b+bogus+0x8", "KRV_TEST_B+KRV_TEST_C" },
    { T_ENUM, "green", "KRV_TEST_GREEN" }, { T_ENUM, "KRV_TEST_RED", "KRV_TEST_RED" }, { T_ENUM, "5", "KRV_TEST_GREEN" },
  };
  for (const auto &c : cases) {
    Val v = Parse (c.type (), c.text);
    if (c.expect) {
      EXPECT_TRUE (G_IS_VALUE (v.get ())) << g_type_name (c.type ()) << " '" << c.text << "'";
      // The check above does not stop the test, so this guard keeps an uninitialised value away
      // from the serialiser and lets the later rows run.
      if (G_IS_VALUE (v.get ())) {
        EXPECT_EQ (Ser (v.get ()), c.expect) << g_type_name (c.type ()) << " '" << c.text << "'";
      }
    } else {
      EXPECT_FALSE (G_IS_VALUE (v.get ())) << g_type_name (c.type ()) << " '" << c.text << "' read as "
                                           << Ser (v.get ());
    }
  }
}

TEST_F (ValueTest, FailedDeserializeLeavesTheValueAlone)
{
  // Several of these texts fail late, after a first bound or two list elements have been read. A
  // reader that wrote straight into the destination would leave a partial result there.
  struct {
    Val (*make) ();
    const char *bad;
  } cases[] = {
    { [] { return Int (7); }, "7x" },
    { [] { return Frac (3, 4); }, "3/0" },
    { [] { return IntRange (1, 2); }, "[ 9, 3 ]" },
    { [] { return FracRange (1, 2, 3, 4); }, "[ 1/2, " },
    { [] { Val v (KRV_TYPE_FOURCC); krv_value_set_fourcc (v.get (), KRV_MAKE_FOURCC ('A', 'B', 'C', 'D')); return v; }, "0x12zz" },
    { [] { std::vector<Val> l; l.push_back (Int (1)); return List (std::move (l)); }, "{ 1, 2, [ 3 }" },
    { [] { Val v (G_TYPE_STRING); g_value_set_string (v.get (), "keep"); return v; }, "\"bad" },
  };
  for (auto &c : cases) {
    Val v = c.make ();
    // The value is compared through its text, which works for the different types in the table.
    std::string before = Ser (v.get ());
    EXPECT_FALSE (krv_value_deserialize (v.get (), c.bad)) << c.bad;
    EXPECT_EQ (Ser (v.get ()), before) << c.bad;
  }
}

// List text carries no element types: a quoted string that needs no quotes
// is written bare, and then reads as whatever it looks like. (Found by the
// fuzz target; kept as the reason its round-trip check allows a settling round.)
TEST_F (ValueTest, ListTextDoesNotCarryElementTypes)
{
  Val l = Parse (KRV_TYPE_LIST, "{ \"f\", I, \"1.0\" }");
  ASSERT_TRUE (G_IS_VALUE (l.get ()));
  EXPECT_EQ (G_VALUE_TYPE (krv_value_list_get_value (l.get (), 0)), G_TYPE_STRING);
  // The quotes are gone, because neither string has a character that needs them.
  EXPECT_EQ (Ser (l.get ()), "{ f, I, 1.0 }");
  Val again = Parse (KRV_TYPE_LIST, Ser (l.get ()).c_str ());
  // Now f has become a boolean and 1.0 a double, which is written as 1.
  EXPECT_EQ (Ser (again.get ()), "{ false, I, 1 }");
  Val settled = Parse (KRV_TYPE_LIST, Ser (again.get ()).c_str ());
  // One more round changes nothing, so the text has settled.
  EXPECT_EQ (Ser (settled.get ()), "{ false, I, 1 }");
}

TEST_F (ValueTest, UnknownEnumTextIsACheckFailure)
{
  // An unknown name is refused and also logged as a failed check, unlike the plain refusals in the
  // table above.
  Val v (TestEnumType ());
  EXPECT_FALSE (krv_value_deserialize (v.get (), "blue"));
  ExpectCheck ("deserialize_enum", "en");
}

// Random values of every kind round-trip through their text.
TEST_F (ValueTest, RoundTripsGeneratedValues)
{
  // The fixed seed gives the same sequence of values on each run.
  std::mt19937 rng (1234);
  auto rint = [&] (gint lo, gint hi) { return std::uniform_int_distribution<gint> (lo, hi) (rng); };
  // Mixes small numbers, the whole range, the two extremes and a middle range. G_MININT is left
  // out, because a fraction refuses parts below -G_MAXINT.
  auto rnum = [&] () -> gint {
    switch (rint (0, 3)) {
      case 0: return rint (-10, 10);
      case 1: return rint (G_MININT + 1, G_MAXINT);
      case 2: return rint (0, 1) ? G_MAXINT : -G_MAXINT;
      default: return rint (-100000, 100000);
    }
  };
  auto rstring = [&] () {
    std::string s;
    int n = rint (0, 8);
    // Starts at 1, since a zero byte would end the C string early. The bytes need not form valid
    // UTF-8.
    for (int i = 0; i < n; i++)
      s += (char) rint (1, 255);
    return s;
  };
  // A std::function, so that the lambda can call itself for nested elements. At a depth above 2
  // the choices for lists and arrays are no longer drawn, which bounds the recursion.
  std::function<Val (int)> make = [&] (int depth) -> Val {
    switch (rint (0, depth > 2 ? 10 : 12)) {
      case 0: return Int (rnum ());
      case 1: {
        Val v (G_TYPE_INT64);
        // Joins two 32-bit draws. The casts to guint32 stop a negative low half from spreading its
        // sign over the high half.
        g_value_set_int64 (v.get (), (gint64) (((guint64) (guint32) rnum () << 32) | (guint32) rnum ()));
        return v;
      }
      case 2: {
        Val v (G_TYPE_DOUBLE);
        // Dividing by 3 produces doubles without a short decimal form, which come back equal only
        // if enough digits are written.
        g_value_set_double (v.get (), std::uniform_real_distribution<double> (-1e6, 1e6) (rng) /
                                          (rint (0, 1) ? 1.0 : 3.0));
        return v;
      }
      case 3: {
        // Draws again until the denominator is not 0, which the setter would refuse.
        gint d = 0;
        while (d == 0)
          d = rnum ();
        return Frac (rnum (), d);
      }
      case 4: {
        gint a = rnum (), b = rnum ();
        // A range needs different ends. At G_MAXINT the second end moves down, because adding 1
        // would overflow.
        if (a == b)
          b = a == G_MAXINT ? a - 1 : a + 1;
        return IntRange (MIN (a, b), MAX (a, b));
      }
      case 5: {
        Val v (KRV_TYPE_INT64_RANGE);
        // The factor takes the start of the range well beyond 32 bits without coming near the
        // limit of gint64.
        gint64 a = (gint64) rnum () * 7919, b = a + rint (1, 1000000);
        krv_value_set_int64_range (v.get (), a, b);
        return v;
      }
      case 6: {
        Val v (KRV_TYPE_DOUBLE_RANGE);
        double a = std::uniform_real_distribution<double> (-1e3, 1e3) (rng);
        // The 0.125 keeps the end above the start even when the random part is 0.
        krv_value_set_double_range (v.get (), a, a + 0.125 + rint (0, 9));
        return v;
      }
      case 7: {
        // n2 is above n1 over the same positive denominator, so lo is the smaller fraction.
        gint n1 = rint (-50, 50), d1 = rint (1, 60), n2 = n1 + rint (1, 600);
        Val lo = Frac (n1, d1), hi = Frac (n2, d1);
        Val v (KRV_TYPE_FRACTION_RANGE);
        if (krv_value_compare (lo.get (), hi.get ()) == KRV_VALUE_LESS_THAN)
          krv_value_set_fraction_range (v.get (), lo.get (), hi.get ());
        else
          krv_value_set_fraction_range (v.get (), hi.get (), lo.get ());
        return v;
      }
      case 8: {
        Val v (G_TYPE_STRING);
        std::string s = rstring ();
        g_value_set_string (v.get (), s.c_str ());
        return v;
      }
      case 9: {
        Val v (KRV_TYPE_DATE_TIME);
        // Offsets run from -3 to 3 hours in steps of 15 minutes, and seconds carry whole
        // microseconds, which is what the text can hold. Days stop at 28 so that they exist in
        // every month. The value takes ownership of the new date-time.
        g_value_take_boxed (v.get (), krv_date_time_new ((gfloat) rint (-12, 12) / 4.0f, rint (1, 9999),
                                                         rint (1, 12), rint (1, 28), rint (0, 23),
                                                         rint (0, 59), rint (0, 59) + rint (0, 999999) / 1e6));
        return v;
      }
      case 10: {
        Val v (KRV_TYPE_DATE);
        GDate *d = g_date_new_dmy ((GDateDay) rint (1, 28), (GDateMonth) rint (1, 12),
                                   (GDateYear) rint (1, 9999));
        krv_value_set_date (v.get (), d);
        // The value has to keep its own copy of the date, since the original is freed here.
        g_date_free (d);
        return v;
      }
      // Reached for 11 and 12, so containers come up twice as often as each other kind.
      default: {
        // Lists and arrays of values whose text carries their type.
        Val v (rint (0, 1) ? KRV_TYPE_LIST : KRV_TYPE_ARRAY);
        int n = rint (0, 4);
        for (int i = 0; i < n; i++) {
          Val e;
          do {
            // Draws again while the element would lose its type in list text. An int64 written as
            // 5 would be read as an int, for example, and a string might read as a number or a
            // boolean. What remains is ints, int ranges, fractions, fraction ranges, lists and
            // arrays.
            e = make (depth + 1);
          } while (G_VALUE_TYPE (e.get ()) == G_TYPE_INT64 || G_VALUE_TYPE (e.get ()) == G_TYPE_DOUBLE ||
                   G_VALUE_TYPE (e.get ()) == KRV_TYPE_DOUBLE_RANGE ||
                   G_VALUE_TYPE (e.get ()) == KRV_TYPE_INT64_RANGE ||
                   G_VALUE_TYPE (e.get ()) == KRV_TYPE_DATE ||
                   G_VALUE_TYPE (e.get ()) == KRV_TYPE_DATE_TIME ||
                   G_VALUE_TYPE (e.get ()) == G_TYPE_STRING);
          if (KRV_VALUE_HOLDS_LIST (v.get ()))
            krv_value_list_append_value (v.get (), e.get ());
          else
            krv_value_array_append_value (v.get (), e.get ());
        }
        return v;
      }
    }
  };
  for (int i = 0; i < 3000; i++) {
    Val v = make (0);
    std::string text = Ser (v.get ());
    // Given the type of the original, because the text alone does not name it.
    Val back (v.type ());
    bool ok = krv_value_deserialize (back.get (), text.c_str ());
    if (v.type () == G_TYPE_STRING && g_value_get_string (v.get ()) == NULL)
      continue;
    ASSERT_TRUE (ok) << g_type_name (v.type ()) << " '" << text << "'";
    // Compared as values and not as text, so two different values sharing one text would be
    // caught.
    EXPECT_EQ (krv_value_compare (v.get (), back.get ()), KRV_VALUE_EQUAL)
        << g_type_name (v.type ()) << " '" << text << "' came back as '" << Ser (back.get ()) << "'";
  }
}

/* ---- comparison ---- */

TEST_F (ValueTest, ComparesByType)
{
  // Builds a list of ints, or an array when the type is passed.
  auto L = [] (std::initializer_list<gint> xs, GType t = KRV_TYPE_LIST) {
    std::vector<Val> v;
    for (gint x : xs)
      v.push_back (Int (x));
    return List (std::move (v), t);
  };
  // Lists compare as collections with counts, so { 1, 1, 2 } and { 1, 2, 2 } are unordered though
  // they hold the same numbers, while arrays also compare by position. Ranges are either equal or
  // unordered. Date-times compare as instants. Midnight at +0100 is 23:00 of the day before in
  // UTC, so it comes first.
  struct {
    const char *name;
    Val a, b;
    gint expect;
  } cases[] = {
    { "ints", Int (1), Int (2), KRV_VALUE_LESS_THAN },
    { "int vs range", Int (1), IntRange (0, 2), KRV_VALUE_UNORDERED },
    { "fractions", Frac (1, 3), Frac (1, 2), KRV_VALUE_LESS_THAN },
    { "fractions equal", Frac (2, 4), Frac (1, 2), KRV_VALUE_EQUAL },
    { "fractions negative", Frac (-1, 2), Frac (-1, 3), KRV_VALUE_LESS_THAN },
    { "ranges", IntRange (1, 3), IntRange (1, 4), KRV_VALUE_UNORDERED },
    { "ranges equal", IntRange (1, 3), IntRange (1, 3), KRV_VALUE_EQUAL },
    { "fraction ranges", FracRange (1, 2, 1, 1), FracRange (2, 4, 3, 3), KRV_VALUE_EQUAL },
    { "lists ignore order", L ({ 1, 2 }), L ({ 2, 1 }), KRV_VALUE_EQUAL },
    { "lists count duplicates", L ({ 1, 1, 2 }), L ({ 1, 2, 2 }), KRV_VALUE_UNORDERED },
    { "arrays keep order", L ({ 1, 2 }, KRV_TYPE_ARRAY), L ({ 2, 1 }, KRV_TYPE_ARRAY), KRV_VALUE_UNORDERED },
    { "arrays equal", L ({ 1, 2 }, KRV_TYPE_ARRAY), L ({ 1, 2 }, KRV_TYPE_ARRAY), KRV_VALUE_EQUAL },
    { "booleans", Parse (G_TYPE_BOOLEAN, "true"), Parse (G_TYPE_BOOLEAN, "false"), KRV_VALUE_UNORDERED },
    { "strings", Parse (G_TYPE_STRING, "abc"), Parse (G_TYPE_STRING, "abd"), KRV_VALUE_LESS_THAN },
    { "string vs absent", Parse (G_TYPE_STRING, "abc"), Parse (G_TYPE_STRING, "NULL"), KRV_VALUE_UNORDERED },
    { "absent strings", Parse (G_TYPE_STRING, "NULL"), Parse (G_TYPE_STRING, "NULL"), KRV_VALUE_EQUAL },
    { "uint order", Parse (G_TYPE_UINT, "max"), Parse (G_TYPE_UINT, "1"), KRV_VALUE_GREATER_THAN },
    { "NaN", Parse (G_TYPE_DOUBLE, "nan"), Parse (G_TYPE_DOUBLE, "nan"), KRV_VALUE_UNORDERED },
    { "dates", Parse (KRV_TYPE_DATE, "2010-01-01"), Parse (KRV_TYPE_DATE, "2009-12-31"), KRV_VALUE_GREATER_THAN },
    { "date vs absent", Parse (KRV_TYPE_DATE, "2010-01-01"), Val (KRV_TYPE_DATE), KRV_VALUE_GREATER_THAN },
    { "date-times", Parse (KRV_TYPE_DATE_TIME, "2010-01-01T00:00:00.000000+0100"),
      Parse (KRV_TYPE_DATE_TIME, "2010-01-01T00:00:00.000000+0000"), KRV_VALUE_LESS_THAN },
    { "enums", Parse (TestEnumType (), "red"), Parse (TestEnumType (), "green"), KRV_VALUE_LESS_THAN },
    { "flags", Parse (TestFlagsType (), "c"), Parse (TestFlagsType (), "a"), KRV_VALUE_GREATER_THAN },
  };
  for (auto &c : cases) {
    EXPECT_EQ (krv_value_compare (c.a.get (), c.b.get ()), c.expect) << c.name;
    // Requires krv_value_can_compare to agree for pairs of one type. Pairs of two different types
    // pass this line whatever it answers.
    EXPECT_TRUE (krv_value_can_compare (c.a.get (), c.b.get ()) || c.a.type () != c.b.type ()) << c.name;
  }
}

TEST_F (ValueTest, FractionOrderMatchesRationalOrder)
{
  std::mt19937 rng (99);
  // Leaves out G_MININT, which a fraction refuses, and keeps denominators positive as the
  // cross-multiplication below needs.
  std::uniform_int_distribution<gint> num (-G_MAXINT, G_MAXINT), den (1, G_MAXINT);
  for (int i = 0; i < 5000; i++) {
    // Small parts are used for the first fraction when i is even and for the second when i is a
    // multiple of 3. When both are small, equal and neighbouring fractions become likely, which
    // full-range draws would hardly ever give.
    gint n1 = i % 2 ? num (rng) : num (rng) % 50, d1 = i % 2 ? den (rng) : den (rng) % 50 + 1;
    gint n2 = i % 3 ? num (rng) : num (rng) % 50, d2 = i % 3 ? den (rng) : den (rng) % 50 + 1;
    Val a = Frac (n1, d1), b = Frac (n2, d2);
    // Exact in 128 bits: n1/d1 < n2/d2 <=> n1*d2 < n2*d1 for positive denominators.
    __int128 l = (__int128) n1 * d2, r = (__int128) n2 * d1;
    gint want = l < r ? KRV_VALUE_LESS_THAN : l > r ? KRV_VALUE_GREATER_THAN : KRV_VALUE_EQUAL;
    ASSERT_EQ (krv_value_compare (a.get (), b.get ()), want) << n1 << "/" << d1 << " vs " << n2 << "/" << d2;
    // Swapping the operands must flip the sign, and equal stays equal. This relies on the less and
    // greater constants being negatives of each other and equal being 0.
    ASSERT_EQ (krv_value_compare (b.get (), a.get ()), -want);

    Val product (KRV_TYPE_FRACTION), diff (KRV_TYPE_FRACTION);
    // The call returns false when it gives no result, as when the product does not fit, and then
    // there is nothing to compare.
    if (krv_value_fraction_multiply (product.get (), a.get (), b.get ())) {
      // Uses the reduced parts as stored. pn / pd equals the product exactly when the cross
      // products match, so no reduction is needed here. The terms stay below 2^93 and fit 128
      // bits.
      __int128 pn = (__int128) krv_value_get_fraction_numerator (a.get ()) * krv_value_get_fraction_numerator (b.get ());
      __int128 pd = (__int128) krv_value_get_fraction_denominator (a.get ()) * krv_value_get_fraction_denominator (b.get ());
      EXPECT_EQ (pn * krv_value_get_fraction_denominator (product.get ()),
                 pd * krv_value_get_fraction_numerator (product.get ()));
    }
    if (krv_value_fraction_subtract (diff.get (), a.get (), b.get ())) {
      gint an = krv_value_get_fraction_numerator (a.get ()), ad = krv_value_get_fraction_denominator (a.get ());
      gint bn = krv_value_get_fraction_numerator (b.get ()), bd = krv_value_get_fraction_denominator (b.get ());
      // a - b over the common denominator ad * bd, left unreduced and then compared by
      // cross-multiplication like the product.
      __int128 dn = (__int128) an * bd - (__int128) bn * ad, dd = (__int128) ad * bd;
      EXPECT_EQ (dn * krv_value_get_fraction_denominator (diff.get ()),
                 dd * krv_value_get_fraction_numerator (diff.get ()));
    }
  }
}

/* ---- the set algebra as algebra ---- */

// Independent membership tests for the shapes the operations produce.
bool
HasInt (const GValue *v, gint64 x)
{
  // x is 64 bits wide, so the test points need no narrowing before they are compared.
  if (G_VALUE_HOLDS_INT (v))
    return g_value_get_int (v) == x;
  if (KRV_VALUE_HOLDS_INT_RANGE (v))
    return krv_value_get_int_range_min (v) <= x && x <= krv_value_get_int_range_max (v);
  if (KRV_VALUE_HOLDS_LIST (v)) {
    for (guint i = 0; i < krv_value_list_get_size (v); i++) {
      const GValue *e = krv_value_list_get_value (v, i);
      // Results of the set operations must be flat. A nested list is reported, but the search goes
      // on into it.
      EXPECT_FALSE (KRV_VALUE_HOLDS_LIST (e)) << "nested list " << Ser (v);
      if (HasInt (e, x))
        return true;
    }
    return false;
  }
  // Also reached for a value without a type, so callers first check that the operation gave a
  // result.
  ADD_FAILURE () << "unexpected shape " << Ser (v);
  return false;
}

// Returns a single int or range in two of three draws and otherwise a list of one to three of
// them, which may overlap or repeat.
Val
RandomIntSet (std::mt19937 &rng)
{
  auto r = [&] (gint lo, gint hi) { return std::uniform_int_distribution<gint> (lo, hi) (rng); };
  auto one = [&] () -> Val {
    // 0 gives one of the two extreme ints, 1 and 2 a small int, and 3 to 9 a range. For 8 the
    // range starts at G_MININT and for 9 it ends at G_MAXINT, where code that steps to a
    // neighbouring number could overflow.
    int k = r (0, 9);
    if (k < 3)
      return Int (k == 0 ? (r (0, 1) ? G_MININT : G_MAXINT) : r (-30, 30));
    // b is drawn from a + 1 upwards, so the range is valid without a retry.
    gint a = r (-30, 29), b = r (a + 1, 30);
    if (k == 8)
      a = G_MININT;
    if (k == 9)
      b = G_MAXINT;
    return IntRange (a, b);
  };
  if (r (0, 2) != 0)
    return one ();
  Val l (KRV_TYPE_LIST);
  int n = r (1, 3);
  for (int i = 0; i < n; i++) {
    Val e = one ();
    krv_value_list_append_value (l.get (), e.get ());
  }
  return l;
}

TEST_F (ValueTest, IntSetAlgebraHoldsPointwise)
{
  // The small operands lie within -30 to 30, so these points cover each of them with a margin on
  // both sides. The four points added next sit at the ends of the int range, where a bound that is
  // off by one shows.
  std::vector<gint64> points;
  for (gint x = -35; x <= 35; x++)
    points.push_back (x);
  for (gint64 x : { (gint64) G_MININT, (gint64) G_MININT + 1, (gint64) G_MAXINT - 1, (gint64) G_MAXINT })
    points.push_back (x);

  std::mt19937 rng (20261222);
  for (int iter = 0; iter < 3000; iter++) {
    Val a = RandomIntSet (rng), b = RandomIntSet (rng);
    // Adds both operands to the message of any failure in this round.
    SCOPED_TRACE (Ser (a.get ()) + "  and  " + Ser (b.get ()));
    // Left without a type, as the operations fill in an empty destination.
    Val i1, i2, d, u;
    bool hi1 = krv_value_intersect (i1.get (), a.get (), b.get ());
    bool hi2 = krv_value_intersect (i2.get (), b.get (), a.get ());
    bool hd = krv_value_subtract (d.get (), a.get (), b.get ());
    // A union must always exist, while an intersection or a difference may be empty.
    ASSERT_TRUE (krv_value_union (u.get (), a.get (), b.get ()));
    ASSERT_EQ (hi1, hi2);
    // The return value and the state of the destination must agree, so an empty result leaves it
    // without a type.
    EXPECT_EQ (hi1, (bool) G_IS_VALUE (i1.get ()));
    EXPECT_EQ (hd, (bool) G_IS_VALUE (d.get ()));
    if (hi1) {
      // The element order may depend on the order of the operands. Comparing as lists ignores that
      // but still counts duplicates.
      EXPECT_EQ (krv_value_compare (i1.get (), i2.get ()), KRV_VALUE_EQUAL)
          << Ser (i1.get ()) << " vs " << Ser (i2.get ());
    }
    for (gint64 x : points) {
      bool ina = HasInt (a.get (), x), inb = HasInt (b.get (), x);
      // The test of hi1 comes first because HasInt would report an empty destination as an
      // unexpected shape.
      bool ini = hi1 && HasInt (i1.get (), x);
      bool ind = hd && HasInt (d.get (), x);
      // The three checks state the definitions: in both, in a but not b, in either. Here they hold
      // exactly, because a range of ints can be cut between two neighbours.
      ASSERT_EQ (ini, ina && inb) << "intersection at " << x;
      ASSERT_EQ (ind, ina && !inb) << "difference at " << x << ": " << (hd ? Ser (d.get ()) : "empty");
      ASSERT_EQ (HasInt (u.get (), x), ina || inb) << "union at " << x << ": " << Ser (u.get ());
    }
  }
}

// Fractions as exact rationals: n/d with d > 0.
struct Q {
  gint64 n, d;
};
// Cross-multiplies, which keeps the direction only because both denominators are positive. 1/3
// against 1/2 becomes 2 against 3.
int
Cmp (Q a, Q b)
{
  __int128 l = (__int128) a.n * b.d, r = (__int128) b.n * a.d;
  return l < r ? -1 : l > r ? 1 : 0;
}
// Relies on fractions being stored with a positive denominator.
Q
AsQ (const GValue *f)
{
  return { krv_value_get_fraction_numerator (f), krv_value_get_fraction_denominator (f) };
}

// Membership; `edge` is set when x only touches the set at a range end or an
// isolated point, where continuous differences keep their cut points.
bool
HasQ (const GValue *v, Q x, bool *edge = nullptr)
{
  if (KRV_VALUE_HOLDS_FRACTION (v)) {
    bool in = Cmp (AsQ (v), x) == 0;
    if (in && edge)
      *edge = true;
    return in;
  }
  if (KRV_VALUE_HOLDS_FRACTION_RANGE (v)) {
    Q lo = AsQ (krv_value_get_fraction_range_min (v)), hi = AsQ (krv_value_get_fraction_range_max (v));
    bool in = Cmp (lo, x) <= 0 && Cmp (x, hi) <= 0;
    // An end belongs to the range, so x counts as inside and is also marked as an edge.
    if (in && edge && (Cmp (lo, x) == 0 || Cmp (x, hi) == 0))
      *edge = true;
    return in;
  }
  if (KRV_VALUE_HOLDS_LIST (v)) {
    // A list member may have x on its edge while another has it well inside. edge is set only when
    // no member holds x in its interior, as with 2/1 in { [ 1/1, 2/1 ], [ 2/1, 3/1 ] }.
    bool any = false, interior = false;
    for (guint i = 0; i < krv_value_list_get_size (v); i++) {
      bool e = false;
      if (HasQ (krv_value_list_get_value (v, i), x, &e)) {
        any = true;
        interior |= !e;
      }
    }
    // edge is only ever set and never cleared, so the caller has to start it at false.
    if (any && edge && !interior)
      *edge = true;
    return any;
  }
  ADD_FAILURE () << "unexpected shape " << Ser (v);
  return false;
}

// Parts are kept small, from -12 to 12 over 1 to 4, so that shared ends and overlaps come up
// often.
Val
RandomFractionSet (std::mt19937 &rng)
{
  auto r = [&] (gint lo, gint hi) { return std::uniform_int_distribution<gint> (lo, hi) (rng); };
  auto one = [&] () -> Val {
    if (r (0, 2) == 0)
      return Frac (r (-12, 12), r (1, 4));
    // Draws both ends again until the first is smaller, since equal or reversed ends make no
    // range.
    for (;;) {
      gint n1 = r (-12, 12), d1 = r (1, 4), n2 = r (-12, 12), d2 = r (1, 4);
      if (Cmp ({ n1, d1 }, { n2, d2 }) < 0)
        return FracRange (n1, d1, n2, d2);
    }
  };
  if (r (0, 2) != 0)
    return one ();
  Val l (KRV_TYPE_LIST);
  int n = r (1, 3);
  for (int i = 0; i < n; i++) {
    Val e = one ();
    krv_value_list_append_value (l.get (), e.get ());
  }
  return l;
}

TEST_F (ValueTest, FractionSetAlgebraHoldsPointwise)
{
  // Every n/d with d up to 12 between -14 and 14. This includes each possible range end, whose
  // denominator is at most 4, and points between neighbouring ends such as 2/7 between 1/4 and
  // 1/3.
  std::vector<Q> points;
  for (gint64 d = 1; d <= 12; d++)
    for (gint64 n = -14 * d; n <= 14 * d; n++)
      points.push_back ({ n, d });

  std::mt19937 rng (7);
  for (int iter = 0; iter < 1500; iter++) {
    Val a = RandomFractionSet (rng), b = RandomFractionSet (rng);
    SCOPED_TRACE (Ser (a.get ()) + "  and  " + Ser (b.get ()));
    Val i1, i2, d, u;
    bool hi1 = krv_value_intersect (i1.get (), a.get (), b.get ());
    bool hi2 = krv_value_intersect (i2.get (), b.get (), a.get ());
    bool hd = krv_value_subtract (d.get (), a.get (), b.get ());
    ASSERT_TRUE (krv_value_union (u.get (), a.get (), b.get ()));
    ASSERT_EQ (hi1, hi2);
    if (hi1) {
      EXPECT_EQ (krv_value_compare (i1.get (), i2.get ()), KRV_VALUE_EQUAL)
          << Ser (i1.get ()) << " vs " << Ser (i2.get ());
    }
    for (Q x : points) {
      // Starts at false for each point, as HasQ needs, and is asked only about b, the set being
      // taken away.
      bool bedge = false;
      bool ina = HasQ (a.get (), x), inb = HasQ (b.get (), x, &bedge);
      bool ini = hi1 && HasQ (i1.get (), x);
      bool ind = hd && HasQ (d.get (), x);
      ASSERT_EQ (ini, ina && inb) << "intersection at " << x.n << "/" << x.d;
      ASSERT_EQ (HasQ (u.get (), x), ina || inb) << "union at " << x.n << "/" << x.d;
      // The difference cannot be checked as strictly as for ints, because closed ranges have to
      // keep the points where they were cut. It must lie within a, contain what is in a but not in
      // b, and share with b only points on b's edge. [ 1/1, 5/1 ] minus [ 3/1, 4/1 ] thus still
      // contains 3/1 and 4/1.
      if (ind) {
        ASSERT_TRUE (ina) << "difference outside the minuend at " << x.n << "/" << x.d;
      }
      if (ina && !inb) {
        ASSERT_TRUE (ind) << "difference lost " << x.n << "/" << x.d;
      }
      if (ind && inb) {
        ASSERT_TRUE (bedge) << "difference kept an inner point " << x.n << "/" << x.d << ": "
                            << Ser (d.get ());
      }
    }
  }
}

TEST_F (ValueTest, DoubleRangeAlgebraKeepsCutPoints)
{
  std::mt19937 rng (3);
  std::uniform_int_distribution<int> r (-20, 20);
  for (int iter = 0; iter < 2000; iter++) {
    int a1 = r (rng), a2 = r (rng), b1 = r (rng), b2 = r (rng);
    // Equal ends do not make a range, so the round is skipped.
    if (a1 == a2 || b1 == b2)
      continue;
    Val a (KRV_TYPE_DOUBLE_RANGE), b (KRV_TYPE_DOUBLE_RANGE);
    // Ends are multiples of 0.5, which doubles hold exactly.
    krv_value_set_double_range (a.get (), MIN (a1, a2) / 2.0, MAX (a1, a2) / 2.0);
    krv_value_set_double_range (b.get (), MIN (b1, b2) / 2.0, MAX (b1, b2) / 2.0);
    Val i1, i2, d;
    bool hi1 = krv_value_intersect (i1.get (), a.get (), b.get ());
    bool hi2 = krv_value_intersect (i2.get (), b.get (), a.get ());
    bool hd = krv_value_subtract (d.get (), a.get (), b.get ());
    ASSERT_EQ (hi1, hi2);
    // Covers the shapes expected here: a single double where two ranges touch, one range, or a
    // list of ranges left by a cut.
    auto has = [] (const GValue *v, double x) -> bool {
      if (G_VALUE_HOLDS_DOUBLE (v))
        return g_value_get_double (v) == x;
      if (KRV_VALUE_HOLDS_DOUBLE_RANGE (v))
        return krv_value_get_double_range_min (v) <= x && x <= krv_value_get_double_range_max (v);
      bool any = false;
      for (guint i = 0; i < krv_value_list_get_size (v); i++) {
        const GValue *e = krv_value_list_get_value (v, i);
        any |= krv_value_get_double_range_min (e) <= x && x <= krv_value_get_double_range_max (e);
      }
      return any;
    };
    double bmin = krv_value_get_double_range_min (b.get ()), bmax = krv_value_get_double_range_max (b.get ());
    // Steps of 0.25 hit each possible end and the middle between two of them, and go past the
    // outermost ends at -10 and 10. They are exact doubles, so == is reliable.
    for (int k = -45; k <= 45; k++) {
      double x = k / 4.0;
      bool ina = has (a.get (), x), inb = has (b.get (), x);
      ASSERT_EQ (hi1 && has (i1.get (), x), ina && inb) << x;
      ASSERT_EQ (hi2 && has (i2.get (), x), ina && inb) << x;
      bool ind = hd && has (d.get (), x);
      // The ends of b are left out, because the difference may keep them as cut points. Everywhere
      // else the strict definition applies.
      if (x != bmin && x != bmax) {
        ASSERT_EQ (ind, ina && !inb) << x << " in " << (hd ? Ser (d.get ()) : "empty");
      }
    }
  }
}

struct OpCase {
  const char *op;  // "&" intersect, "|" union, "-" subtract
  // Move-only members, so the rows are built in place and the loop goes over them by reference.
  Val a, b;
  const char *expect;  // text of the result, or NULL for no result
};

TEST_F (ValueTest, OperationsGiveTheDocumentedShapes)
{
  auto D = [] (const char *t) { return Parse (KRV_TYPE_DOUBLE_RANGE, t); };
  auto L = [] (const char *t) { return Parse (KRV_TYPE_LIST, t); };
  // A range that shrinks to one number becomes a plain value, as in [ 1, 2 ] minus 1 giving 2.
  // Intersecting lists tries each pair, so 2 and 3 appear twice when both ranges contain them.
  // Arrays meet position by position and need equal lengths. Taking { 3, [ 5, 6 ] } from [ 1, 9 ]
  // first leaves [ 1, 2 ] and [ 4, 9 ], and then cuts the latter into 4 and [ 7, 9 ]. Adjacent int
  // ranges are not joined by a union.
  OpCase cases[] = {
    { "&", IntRange (1, 5), IntRange (5, 9), "5" },
    { "&", IntRange (1, 4), IntRange (5, 9), NULL },
    { "&", D ("[ 1, 2 ]"), D ("[ 2, 3 ]"), "2" },
    { "&", Int (3), IntRange (1, 5), "3" },
    { "&", FracRange (1, 2, 2, 1), FracRange (1, 1, 3, 1), "[ 1/1, 2/1 ]" },
    { "&", FracRange (1, 2, 1, 1), FracRange (1, 1, 3, 1), "1/1" },
    { "&", Frac (3, 2), FracRange (1, 1, 3, 1), "3/2" },
    { "&", L ("{ 1, 2, 3 }"), L ("{ 2, 3, 4 }"), "{ 2, 3 }" },
    { "&", L ("{ 1, 2, 3 }"), L ("{ [ 1, 5 ], [ 2, 6 ] }"), "{ 1, 2, 2, 3, 3 }" },
    { "&", Parse (KRV_TYPE_ARRAY, "< 1, [ 2, 4 ] >"), Parse (KRV_TYPE_ARRAY, "< [ 0, 3 ], 4 >"), "< 1, 4 >" },
    { "&", Parse (KRV_TYPE_ARRAY, "< 1, 2 >"), Parse (KRV_TYPE_ARRAY, "< 1 >"), NULL },
    { "-", IntRange (1, 5), Int (3), "{ [ 1, 2 ], [ 4, 5 ] }" },
    { "-", IntRange (1, 2), Int (1), "2" },
    { "-", IntRange (G_MININT, G_MAXINT), Int (G_MININT), "[ -2147483647, 2147483647 ]" },
    { "-", IntRange (G_MININT, G_MAXINT), IntRange (G_MININT, G_MAXINT), NULL },
    { "-", IntRange (1, 10), IntRange (3, 4), "{ [ 1, 2 ], [ 5, 10 ] }" },
    { "-", D ("[ 1, 5 ]"), D ("[ 3, 4 ]"), "{ [ 1, 3 ], [ 4, 5 ] }" },
    { "-", D ("[ 1, 5 ]"), Parse (G_TYPE_DOUBLE, "3"), "[ 1, 5 ]" },
    { "-", FracRange (1, 1, 5, 1), FracRange (3, 1, 4, 1), "{ [ 1/1, 3/1 ], [ 4/1, 5/1 ] }" },
    { "-", FracRange (1, 1, 5, 1), Frac (3, 1), "[ 1/1, 5/1 ]" },
    { "-", Int (3), L ("{ 1, 3 }"), NULL },
    { "-", IntRange (1, 9), L ("{ 3, [ 5, 6 ] }"), "{ [ 1, 2 ], 4, [ 7, 9 ] }" },
    { "-", L ("{ 1, [ 3, 5 ] }"), Int (4), "{ 1, 3, 5 }" },
    { "-", L ("{ 1, 2 }"), L ("{ 1, 2 }"), NULL },
    { "-", Int (3), Int (4), "3" },
    { "-", Int (3), Int (3), NULL },
    { "|", IntRange (1, 3), IntRange (2, 6), "[ 1, 6 ]" },
    { "|", IntRange (1, 2), IntRange (3, 4), "{ [ 1, 2 ], [ 3, 4 ] }" },
    { "|", Int (2), IntRange (1, 3), "[ 1, 3 ]" },
    { "|", Int (7), IntRange (1, 3), "{ 7, [ 1, 3 ] }" },
    { "|", Int (1), Int (2), "{ 1, 2 }" },
  };
  for (auto &c : cases) {
    Val r;
    // The first character picks the operation, and anything other than & and - means union.
    gboolean ok = c.op[0] == '&'   ? krv_value_intersect (r.get (), c.a.get (), c.b.get ())
                  : c.op[0] == '-' ? krv_value_subtract (r.get (), c.a.get (), c.b.get ())
                                   : krv_value_union (r.get (), c.a.get (), c.b.get ());
    std::string what = Ser (c.a.get ()) + " " + c.op + " " + Ser (c.b.get ());
    if (c.expect) {
      ASSERT_TRUE (ok) << what;
      EXPECT_EQ (Ser (r.get ()), c.expect) << what;
    } else {
      EXPECT_FALSE (ok) << what << " gave " << Ser (r.get ());
      // A refused or empty result must leave the destination without a type, not with a leftover.
      EXPECT_FALSE (G_IS_VALUE (r.get ())) << what;
    }
  }
}

TEST_F (ValueTest, PredicatesFollowTheRegistries)
{
  // Only the types matter to these predicates, not the contents. The empty list can therefore
  // intersect a string, since a list accepts any partner.
  Val i = Int (1), r = IntRange (1, 2), f = Frac (1, 2), fr = FracRange (0, 1, 1, 1), l (KRV_TYPE_LIST);
  Val s = Parse (G_TYPE_STRING, "x"), dr = Parse (KRV_TYPE_DOUBLE_RANGE, "[ 0, 1 ]");
  EXPECT_TRUE (krv_value_can_intersect (i.get (), r.get ()));
  EXPECT_TRUE (krv_value_can_intersect (r.get (), i.get ()));
  EXPECT_TRUE (krv_value_can_intersect (l.get (), s.get ()));
  EXPECT_TRUE (krv_value_can_intersect (f.get (), fr.get ()));
  EXPECT_FALSE (krv_value_can_intersect (i.get (), f.get ()));
  EXPECT_FALSE (krv_value_can_intersect (i.get (), dr.get ()));
  EXPECT_TRUE (krv_value_can_union (r.get (), i.get ()));
  // Says only that no function joins these two types. krv_value_union still succeeds for them, as
  // the fraction algebra test requires.
  EXPECT_FALSE (krv_value_can_union (f.get (), fr.get ()));
  EXPECT_TRUE (krv_value_can_subtract (r.get (), i.get ()));
  EXPECT_TRUE (krv_value_can_subtract (i.get (), i.get ()));
  EXPECT_FALSE (krv_value_can_subtract (i.get (), f.get ()));
  EXPECT_TRUE (krv_value_can_subtract (s.get (), l.get ()));
  // Comparison needs both values to be of one type, even though an int can intersect an int range.
  EXPECT_FALSE (krv_value_can_compare (i.get (), r.get ()));
}

TEST_F (ValueTest, FixedValues)
{
  EXPECT_TRUE (krv_type_is_fixed (G_TYPE_INT));
  EXPECT_TRUE (krv_type_is_fixed (G_TYPE_STRING));
  EXPECT_TRUE (krv_type_is_fixed (TestEnumType ()));
  EXPECT_TRUE (krv_type_is_fixed (KRV_TYPE_FRACTION));
  EXPECT_TRUE (krv_type_is_fixed (KRV_TYPE_FOURCC));
  EXPECT_TRUE (krv_type_is_fixed (KRV_TYPE_DATE));
  EXPECT_FALSE (krv_type_is_fixed (KRV_TYPE_INT_RANGE));
  EXPECT_FALSE (krv_type_is_fixed (KRV_TYPE_INT64_RANGE));
  EXPECT_FALSE (krv_type_is_fixed (KRV_TYPE_DOUBLE_RANGE));
  EXPECT_FALSE (krv_type_is_fixed (KRV_TYPE_FRACTION_RANGE));
  EXPECT_FALSE (krv_type_is_fixed (KRV_TYPE_LIST));
  // For arrays the elements decide, at any depth, while a list is not fixed even with a single
  // element. The temporary Val lives until the end of the full expression, so the pointer stays
  // valid during the call.
  EXPECT_TRUE (krv_value_is_fixed (Parse (KRV_TYPE_ARRAY, "< 1, < 2 > >").get ()));
  EXPECT_TRUE (krv_value_is_fixed (Val (KRV_TYPE_ARRAY).get ()));
  EXPECT_FALSE (krv_value_is_fixed (Parse (KRV_TYPE_ARRAY, "< 1, [ 2, 3 ] >").get ()));
  EXPECT_FALSE (krv_value_is_fixed (Parse (KRV_TYPE_LIST, "{ 1 }").get ()));
}

/* ---- lists ---- */

TEST_F (ValueTest, MergeAndConcat)
{
  Val l12 = Parse (KRV_TYPE_LIST, "{ 1, 2 }");
  Val two = Int (2), one = Int (1);
  Val m1, m2, c1, c2;
  // Merging drops an element that is already present, while concat below keeps the repeat.
  krv_value_list_merge (m1.get (), l12.get (), two.get ());
  EXPECT_EQ (Ser (m1.get ()), "{ 1, 2 }");
  krv_value_list_merge (m2.get (), one.get (), one.get ());
  // When one distinct value remains, the result is that value itself and not a list around it.
  EXPECT_EQ (m2.type (), G_TYPE_INT);
  EXPECT_EQ (Ser (m2.get ()), "1");
  krv_value_list_concat (c1.get (), l12.get (), l12.get ());
  EXPECT_EQ (Ser (c1.get ()), "{ 1, 2, 1, 2 }");
  krv_value_list_concat (c2.get (), one.get (), l12.get ());
  EXPECT_EQ (Ser (c2.get ()), "{ 1, 1, 2 }");

  // Already has a type, so both calls must refuse it. Writing over it would lose what it holds.
  Val busy = Int (5);
  krv_value_list_concat (busy.get (), one.get (), two.get ());
  ExpectCheck ("krv_value_list_concat", "G_VALUE_TYPE (dest) == 0");
  krv_value_list_merge (busy.get (), one.get (), two.get ());
  ExpectCheck ("krv_value_list_merge", "G_VALUE_TYPE (dest) == 0");
}

TEST_F (ValueTest, ListsCopyDeeplyAndPrepend)
{
  Val l (KRV_TYPE_LIST);
  Val fr = FracRange (1, 2, 3, 4);
  krv_value_list_append_value (l.get (), fr.get ());
  Val one = Int (1);
  // Added second but expected first in the text below.
  krv_value_list_prepend_value (l.get (), one.get ());
  Val copy;
  krv_value_init_and_copy (copy.get (), l.get ());
  // Releases the original before the copy is read, so a copy that shared elements with it would
  // fail here.
  l.Reset ();
  EXPECT_EQ (Ser (copy.get ()), "{ 1, [ 1/2, 3/4 ] }");
  EXPECT_EQ (krv_value_list_get_size (copy.get ()), 2u);
  // Index 2 is one past the last element.
  EXPECT_EQ (krv_value_list_get_value (copy.get (), 2), nullptr);
  ExpectCheck ("krv_value_list_get_value", "index < VALUE_LIST_SIZE (value)");
  Val a (KRV_TYPE_ARRAY);
  EXPECT_EQ (krv_value_array_get_value (a.get (), 0), nullptr);
  ExpectCheck ("krv_value_array_get_value", "index < krv_value_array_get_size (value)");
  // l has had no type since the Reset above, so it does not count as a list.
  krv_value_list_append_value (l.get (), one.get ());
  ExpectCheck ("krv_value_list_append_value", "KRV_VALUE_HOLDS_LIST (value)");
  Val bad;
  krv_value_array_append_value (a.get (), bad.get ());
  ExpectCheck ("krv_value_array_append_value", "G_IS_VALUE (append_value)");
}

/* ---- accessors and their checks ---- */

TEST_F (ValueTest, AccessorChecks)
{
  Val r = IntRange (1, 2), i = Int (1), f (KRV_TYPE_FRACTION), fr (KRV_TYPE_FRACTION_RANGE);

  krv_value_set_int_range (r.get (), 5, 5);
  ExpectCheck ("krv_value_set_int_range", "start < end");
  // The refused call kept the old range of 1 to 2.
  EXPECT_EQ (krv_value_get_int_range_min (r.get ()), 1);
  EXPECT_EQ (krv_value_get_int_range_max (i.get ()), 0);
  ExpectCheck ("krv_value_get_int_range_max", "KRV_VALUE_HOLDS_INT_RANGE (value)");

  krv_value_set_fraction (f.get (), 1, 0);
  ExpectCheck ("krv_value_set_fraction", "denominator != 0");
  // G_MININT is refused in both parts because its negation does not fit a gint, and moving the
  // sign to the numerator requires negating.
  krv_value_set_fraction (f.get (), 1, G_MININT);
  ExpectCheck ("krv_value_set_fraction", "denominator >= -G_MAXINT");
  krv_value_set_fraction (f.get (), G_MININT, 1);
  ExpectCheck ("krv_value_set_fraction", "numerator >= -G_MAXINT");
  // Shows that none of the three refused calls changed the initial value.
  EXPECT_EQ (Ser (f.get ()), "0/1");
  // With a wrong type the fallback denominator is 1, which keeps the result usable as a divisor.
  EXPECT_EQ (krv_value_get_fraction_denominator (i.get ()), 1);
  ExpectCheck ("krv_value_get_fraction_denominator", "KRV_VALUE_HOLDS_FRACTION (value)");

  krv_value_set_fraction_range_full (fr.get (), 1, 2, 1, 2);
  // The second argument is the text of the condition in the library, which has to match the names
  // used there.
  ExpectCheck ("krv_value_set_fraction_range_full",
               "krv_util_fraction_compare (numerator_start, denominator_start, numerator_end, denominator_end) < 0");
  krv_value_set_fraction_range_full (fr.get (), 1, 0, 1, 2);
  ExpectCheck ("krv_value_set_fraction_range_full", "denominator_start != 0");
  Val a = Frac (2, 1), b = Frac (1, 1);
  // Start and end are reversed, 2/1 before 1/1.
  krv_value_set_fraction_range (fr.get (), a.get (), b.get ());
  ExpectCheck ("krv_value_set_fraction_range",
               "krv_util_fraction_compare (start->data[0].v_int, start->data[1].v_int, end->data[0].v_int, end->data[1].v_int) < 0");
  krv_value_set_fraction_range (fr.get (), i.get (), b.get ());
  ExpectCheck ("krv_value_set_fraction_range", "KRV_VALUE_HOLDS_FRACTION (start)");
  EXPECT_EQ (Ser (fr.get ()), "[ 0/1, 0/1 ]");

  Val d (KRV_TYPE_DATE);
  // A new GDate holds no valid day until one is set.
  GDate *bad = g_date_new ();
  krv_value_set_date (d.get (), bad);
  ExpectCheck ("krv_value_set_date", "g_date_valid (date)");
  g_date_free (bad);
  EXPECT_EQ (krv_value_get_date (i.get ()), nullptr);
  ExpectCheck ("krv_value_get_date", "G_VALUE_TYPE (value) == KRV_TYPE_DATE");

  EXPECT_EQ (krv_value_get_fourcc (i.get ()), 0u);
  ExpectCheck ("krv_value_get_fourcc", "KRV_VALUE_HOLDS_FOURCC (value)");

  Val none;
  // A value without a type sorts as less when it comes first and as greater when it comes second,
  // so the answer stays consistent when the operands are swapped.
  EXPECT_EQ (krv_value_compare (none.get (), i.get ()), KRV_VALUE_LESS_THAN);
  ExpectCheck ("krv_value_compare", "G_IS_VALUE (value1)");
  EXPECT_EQ (krv_value_compare (i.get (), none.get ()), KRV_VALUE_GREATER_THAN);
  ExpectCheck ("krv_value_compare", "G_IS_VALUE (value2)");
  EXPECT_FALSE (krv_value_deserialize (i.get (), NULL));
  ExpectCheck ("krv_value_deserialize", "src != NULL");
  EXPECT_FALSE (krv_value_subtract (NULL, i.get (), i.get ()));
  ExpectCheck ("krv_value_subtract", "dest != NULL");
  EXPECT_FALSE (krv_value_intersect (none.get (), none.get (), i.get ()));
  ExpectCheck ("krv_value_intersect", "G_IS_VALUE (value1)");
}

TEST_F (ValueTest, ComparingAnUncomparableTypeIsCritical)
{
  // Pointers have no compare function. The result is unordered, as for other incomparable values,
  // but a critical message is logged as well.
  Val a (G_TYPE_POINTER), b (G_TYPE_POINTER);
  EXPECT_EQ (krv_value_compare (a.get (), b.get ()), KRV_VALUE_UNORDERED);
  ExpectCritical ("unable to compare values of type gpointer");
  EXPECT_FALSE (krv_value_can_compare (a.get (), b.get ()));
}

/* ---- collection from argument lists ---- */

gchar *
Collect (GValue *v, GType type, ...)
{
  va_list ap;
  va_start (ap, type);
  gchar *err = NULL;
  // Initialises v to the type and fills it from the variable arguments. They are read by the
  // type's own collect format, so callers must pass the exact C types, which is why the 64-bit
  // bounds are cast to gint64. On failure err holds an allocated message that the caller frees.
  G_VALUE_COLLECT_INIT (v, type, ap, 0, &err);
  va_end (ap);
  return err;
}

// The reverse of Collect. The variable arguments are locations the contents are written to, and
// the return value is NULL or an allocated message.
gchar *
Lcopy (const GValue *v, ...)
{
  va_list ap;
  va_start (ap, v);
  gchar *err = NULL;
  G_VALUE_LCOPY (v, ap, 0, &err);
  va_end (ap);
  return err;
}

TEST_F (ValueTest, CollectsFromArgumentLists)
{
  struct {
    // The lambda fixes the argument list of a row, because variable arguments cannot be stored in
    // a table.
    std::function<gchar *(GValue *)> collect;
    const char *error;  // NULL: succeeds
    const char *text;
  } cases[] = {
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FOURCC, (int) KRV_MAKE_FOURCC ('Y', 'U', 'Y', '2')); }, NULL, "YUY2" },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_INT_RANGE, 1, 5); }, NULL, "[ 1, 5 ]" },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_INT_RANGE, 5, 5); }, "range start is not smaller than end for `KrvIntRange'", NULL },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_INT64_RANGE, (gint64) 1, (gint64) 1 << 40); }, NULL, "[ 1, 1099511627776 ]" },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_DOUBLE_RANGE, 2.0, 1.0); }, "range start is not smaller than end for `KrvDoubleRange'", NULL },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION, 2, -4); }, NULL, "-1/2" },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION, 1, 0); }, "passed '0' as denominator for `KrvFraction'", NULL },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION, G_MININT, 1); }, "passed value smaller than -G_MAXINT as numerator for `KrvFraction'", NULL },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION, 1, G_MININT); }, "passed value smaller than -G_MAXINT as denominator for `KrvFraction'", NULL },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION_RANGE, 1, 2, 3, 1); }, NULL, "[ 1/2, 3/1 ]" },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION_RANGE, 1, 0, 3, 1); }, "passed '0' as first denominator for `KrvFractionRange'", NULL },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION_RANGE, 1, 2, 3, 0); }, "passed '0' as second denominator for `KrvFractionRange'", NULL },
    { [] (GValue *v) { return Collect (v, KRV_TYPE_FRACTION_RANGE, 3, 1, 1, 2); }, "range start is not smaller than end for `KrvFractionRange'", NULL },
  };
  for (auto &c : cases) {
    // A plain GValue, since Collect does the initialising. The loop unsets it after success and
    // failure alike.
    GValue v = G_VALUE_INIT;
    gchar *err = c.collect (&v);
    if (c.error) {
      EXPECT_STREQ (err, c.error);
    } else {
      EXPECT_EQ (err, nullptr) << err;
      EXPECT_EQ (Ser (&v), c.text);
    }
    g_free (err);
    g_value_unset (&v);
  }

  // Lists: a copy of the caller's array, or the array itself without copying.
  GArray *arr = g_array_new (FALSE, TRUE, sizeof (GValue));
  // The array was created to clear new elements, so this slot is zeroed as g_value_init requires.
  g_array_set_size (arr, 1);
  g_value_init (&g_array_index (arr, GValue, 0), G_TYPE_INT);
  g_value_set_int (&g_array_index (arr, GValue, 0), 9);
  GValue l = G_VALUE_INIT;
  gchar *err = Collect (&l, KRV_TYPE_LIST, arr);
  ASSERT_EQ (err, nullptr);
  // The value must have its own array, because the caller goes on using arr.
  EXPECT_NE (g_value_peek_pointer (&l), arr);
  EXPECT_EQ (Ser (&l), "{ 9 }");
  GArray *out = NULL;
  ASSERT_EQ (Lcopy (&l, &out), nullptr);
  ASSERT_NE (out, nullptr);
  // Copying out gives the caller another separate array, which the caller has to release.
  EXPECT_NE (out, g_value_peek_pointer (&l));
  EXPECT_EQ (out->len, 1u);
  // The elements are unset one by one, as freeing the array releases only its memory and not what
  // the values hold.
  for (guint i = 0; i < out->len; i++)
    g_value_unset (&g_array_index (out, GValue, i));
  g_array_free (out, TRUE);
  g_value_unset (&l);

  {
    GValue nocopy = G_VALUE_INIT;
    // Sets the type by hand on a zeroed value because collect_value is called directly below and
    // supplies the contents itself.
    nocopy.g_type = KRV_TYPE_LIST;
    GTypeCValue cv;
    cv.v_pointer = arr;
    GTypeValueTable *vt = g_type_value_table_peek (KRV_TYPE_LIST);
    // With this flag the value borrows the caller's array and does not copy it, so the pointers
    // must be equal.
    gchar *e = vt->collect_value (&nocopy, 1, &cv, G_VALUE_NOCOPY_CONTENTS);
    EXPECT_EQ (e, nullptr);
    EXPECT_EQ (g_value_peek_pointer (&nocopy), arr);
    g_value_unset (&nocopy);  // must leave the caller's array alone
  }
  // The borrowed array is still intact after the value was unset, and its owner releases it here.
  EXPECT_EQ (arr->len, 1u);
  EXPECT_EQ (g_value_get_int (&g_array_index (arr, GValue, 0)), 9);
  g_value_unset (&g_array_index (arr, GValue, 0));
  g_array_free (arr, TRUE);

  Val f = Frac (3, 4), r = IntRange (1, 2), fr = FracRange (1, 2, 3, 4);
  gint n = 0, d = 0, n2 = 0, d2 = 0;
  ASSERT_EQ (Lcopy (f.get (), &n, &d), nullptr);
  EXPECT_EQ (n, 3);
  EXPECT_EQ (d, 4);
  // The cast matters, since a bare NULL passed through variable arguments need not have the size
  // of a pointer.
  gchar *e1 = Lcopy (f.get (), &n, (gint *) NULL);
  EXPECT_STREQ (e1, "denominator for `KrvFraction' passed as NULL");
  g_free (e1);
  gchar *e2 = Lcopy (r.get (), (gint *) NULL, &n);
  EXPECT_STREQ (e2, "start value location for `KrvIntRange' passed as NULL");
  g_free (e2);
  ASSERT_EQ (Lcopy (fr.get (), &n, &d, &n2, &d2), nullptr);
  // Packs the four results into one number. 1/2 and 3/4 give 1000 + 200 + 30 + 4, and two swapped
  // parts would change the digits.
  EXPECT_EQ (n * 1000 + d * 100 + n2 * 10 + d2, 1234);
}

/* ---- registries ---- */

gint
AlwaysEqual (const GValue *, const GValue *)
{
  return KRV_VALUE_EQUAL;
}

// Returns an allocated string, because Ser frees what the serialiser hands back.
gchar *
SerializeAsDerived (const GValue *)
{
  return g_strdup ("derived");
}

TEST_F (ValueTest, TablesAreFoundByNearestAncestor)
{
  // A derived enum uses the generic enum table until it registers its own.
  static const GEnumValue values[] = { { 1, "KRV_TEST_ONE", "one" }, { 2, "KRV_TEST_TWO", "two" },
                                       { 0, NULL, NULL } };
  // A type of its own, so the tables registered here do not affect the enum used by the other
  // tests.
  GType t = g_enum_register_static ("KrvTestDerivedLookup", values);
  Val v (t);
  g_value_set_enum (v.get (), 1);
  EXPECT_EQ (Ser (v.get ()), "KRV_TEST_ONE");

  KrvValueTable table;
  // Members left at NULL mean that the table does not provide that function.
  memset (&table, 0, sizeof (table));
  table.type = t;
  table.serialize = SerializeAsDerived;
  krv_value_register (&table);
  EXPECT_EQ (Ser (v.get ()), "derived");
  // It lacks a compare function, so compare still falls back to the enum table.
  Val w (t);
  g_value_set_enum (w.get (), 2);
  // Each function is looked up separately. The nearest table has only serialize, so compare comes
  // from further up the type hierarchy.
  EXPECT_EQ (krv_value_compare (v.get (), w.get ()), KRV_VALUE_LESS_THAN);

  table.compare = AlwaysEqual;
  // Registering the same type again logs a warning but takes effect. 1 and 2 compare as equal from
  // here on.
  krv_value_register (&table);
  ExpectWarning ("adding type KrvTestDerivedLookup multiple times");
  EXPECT_EQ (krv_value_compare (v.get (), w.get ()), KRV_VALUE_EQUAL);

  krv_value_register (NULL);
  ExpectCheck ("krv_value_register", "table != NULL");
  // Refused because both types are fixed. Subtracting one fixed value from another needs no
  // function of its own.
  krv_value_register_subtract_func (G_TYPE_INT, G_TYPE_DOUBLE, NULL);
  ExpectCheck ("krv_value_register_subtract_func",
               "!krv_type_is_fixed (minuend_type) || !krv_type_is_fixed (subtrahend_type)");
}

/* ---- transforms and the parameter spec ---- */

TEST_F (ValueTest, StringAndNumberTransforms)
{
  // Goes through GLib's transform to string, not the library's serialiser, so the layout differs:
  // [1,5] here and [ 1, 5 ] there.
  auto contents = [] (const Val &v) {
    gchar *s = g_strdup_value_contents (v.get ());
    std::string out = s;
    g_free (s);
    return out;
  };
  EXPECT_EQ (contents (IntRange (1, 5)), "[1,5]");
  Val r64 (KRV_TYPE_INT64_RANGE);
  krv_value_set_int64_range (r64.get (), 1, 5);
  EXPECT_EQ (contents (r64), "(gint64)[1,5]");
  EXPECT_EQ (contents (Parse (KRV_TYPE_DOUBLE_RANGE, "[ 0.5, 1 ]")), "[0.5,1]");
  // Element texts are GLib's value contents, which escapes the quotes.
  EXPECT_EQ (contents (Parse (KRV_TYPE_LIST, "{ 1, abc }")), "{ 1, \\\"abc\\\" }");
  EXPECT_EQ (contents (Parse (KRV_TYPE_ARRAY, "< 1 >")), "< 1 >");
  EXPECT_EQ (contents (FracRange (1, 2, 3, 4)), "[ 1/2, 3/4 ]");

  Val d (G_TYPE_DOUBLE), f (KRV_TYPE_FRACTION), s (G_TYPE_STRING);
  // The temporary fraction lives until the call has finished.
  g_value_transform (Frac (1, 4).get (), d.get ());
  EXPECT_EQ (g_value_get_double (d.get ()), 0.25);
  g_value_set_double (d.get (), -0.125);
  g_value_transform (d.get (), f.get ());
  EXPECT_EQ (Ser (f.get ()), "-1/8");
  g_value_set_string (s.get (), "30000/1001");
  g_value_transform (s.get (), f.get ());
  EXPECT_EQ (Ser (f.get ()), "30000/1001");
  g_value_set_string (s.get (), "bogus");
  g_value_transform (s.get (), f.get ());
  // Text that is no fraction yields 0/1. The earlier 30000/1001 does not survive.
  EXPECT_EQ (Ser (f.get ()), "0/1");
}

TEST_F (ValueTest, FractionParamSpec)
{
  // The arguments after the description are the minimum 1/1, the maximum 60/1 and the default
  // 30/1.
  GParamSpec *p = krv_param_spec_fraction ("rate", "Rate", "Frames per second", 1, 1, 60, 1, 30, 1,
                                           G_PARAM_READWRITE);
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (G_PARAM_SPEC_VALUE_TYPE (p), KRV_TYPE_FRACTION);
  Val v (KRV_TYPE_FRACTION);
  g_param_value_set_default (p, v.get ());
  EXPECT_EQ (Ser (v.get ()), "30/1");
  krv_value_set_fraction (v.get (), 120, 2);
  // g_param_value_validate returns TRUE when a value does not conform. 120/2 is stored as 60/1,
  // exactly the upper limit, so it passes.
  EXPECT_FALSE (g_param_value_validate (p, v.get ()));
  krv_value_set_fraction (v.get (), 121, 2);
  EXPECT_TRUE (g_param_value_validate (p, v.get ()));
  // 121/2 is reported as out of range, yet the value keeps its contents and is not clamped to
  // 60/1.
  EXPECT_EQ (Ser (v.get ()), "121/2");
  krv_value_set_fraction (v.get (), 1, 2);
  EXPECT_TRUE (g_param_value_validate (p, v.get ()));
  Val w = Frac (2, 4);
  // 1/2 and 2/4 are equal once reduced.
  EXPECT_EQ (g_param_values_cmp (p, v.get (), w.get ()), 0);
  // A new parameter spec starts with a floating reference. Sinking it makes the reference ours, so
  // the unref releases it.
  g_param_spec_ref_sink (p);
  g_param_spec_unref (p);

  // The default of 0/1 lies below the minimum of 1/1, so no spec is created and a critical message
  // names the range.
  EXPECT_EQ (krv_param_spec_fraction ("rate", "Rate", "", 1, 1, 60, 1, 0, 1, G_PARAM_READWRITE), nullptr);
  ExpectCritical ("KrvParamSpec of type 'fraction' for property 'rate' has a default value of 0/1, "
                  "which is not within the allowed range of 1/1 to 60/1");
}

// Values of the records other modules register tables for, when they are built.
TEST_F (ValueTest, StructureAndCapsValuesRoundTrip)
{
  KrvStructure *st = krv_structure_from_string ("foo, a=(int)1, b=(string)\"x\\ y\"", NULL);
  ASSERT_NE (st, nullptr);
  Val sv (KRV_TYPE_STRUCTURE);
  krv_value_set_structure (sv.get (), st);
  EXPECT_NE (krv_value_get_structure (sv.get ()), st);  // copied in
  // Frees the original before the value is read, which works because the value holds its own copy.
  krv_structure_free (st);
  std::string text = Ser (sv.get ());
  Val sback = Parse (KRV_TYPE_STRUCTURE, text.c_str ());
  ASSERT_TRUE (G_IS_VALUE (sback.get ())) << text;
  // Texts are compared, so the second writing must reproduce the first exactly.
  EXPECT_EQ (Ser (sback.get ()), text);

  KrvCaps *caps = krv_caps_from_string ("video/x-raw, width=(int)[ 1, 100 ]; audio/x-raw");
  ASSERT_NE (caps, nullptr);
  Val cv (KRV_TYPE_CAPS);
  krv_value_set_caps (cv.get (), caps);
  EXPECT_EQ (krv_value_get_caps (cv.get ()), caps);  // a reference, not a copy
  // Gives up the caller's reference. The value's own reference keeps the caps alive for the reads
  // below.
  krv_caps_unref (caps);
  text = Ser (cv.get ());
  Val cback = Parse (KRV_TYPE_CAPS, text.c_str ());
  ASSERT_TRUE (G_IS_VALUE (cback.get ())) << text;
  EXPECT_EQ (Ser (cback.get ()), text);

  Val i = Int (1);
  EXPECT_EQ (krv_value_get_structure (i.get ()), nullptr);
  ExpectCheck ("krv_value_get_structure", "G_VALUE_TYPE (value) == KRV_TYPE_STRUCTURE");
  krv_value_set_caps (i.get (), NULL);
  ExpectCheck ("krv_value_set_caps", "G_VALUE_TYPE (value) == KRV_TYPE_CAPS");
  EXPECT_TRUE (krv_type_is_fixed (KRV_TYPE_CAPS));
}

TEST_F (ValueTest, BufferValuesAreHexAndFixed)
{
  // Two hex digits make one byte, so this text stands for three bytes. The two texts refused below
  // have a character that is not a hex digit and an odd number of digits.
  Val b = Parse (KRV_TYPE_BUFFER, "00ff10");
  ASSERT_TRUE (G_IS_VALUE (b.get ()));
  EXPECT_EQ (Ser (b.get ()), "00ff10");
  EXPECT_FALSE (G_IS_VALUE (Parse (KRV_TYPE_BUFFER, "0g").get ()));
  EXPECT_FALSE (G_IS_VALUE (Parse (KRV_TYPE_BUFFER, "abc").get ()));
  EXPECT_TRUE (krv_type_is_fixed (KRV_TYPE_BUFFER));
}


// A value of a plain type, set with its GLib setter.
template <typename T>
Val
Scalar (GType type, void (*setter) (GValue *, T), T x)
{
  // T is deduced from both the setter and the number, so the two must have the same type. That is
  // why the wrappers below take a gint64 and a gdouble.
  Val v (type);
  setter (v.get (), x);
  return v;
}

Val
Int64 (gint64 i)
{
  return Scalar (G_TYPE_INT64, g_value_set_int64, i);
}

Val
Double (gdouble d)
{
  return Scalar (G_TYPE_DOUBLE, g_value_set_double, d);
}

// Every built-in pair meets in either order with the same result, and a pair
// that no record takes does not meet.
TEST_F (ValueTest, BuiltinIntersectionsAreTheSameInBothOrders)
{
  // The ranges without a helper function are built first and then moved into the table, so these
  // four variables are empty afterwards.
  Val i64r (KRV_TYPE_INT64_RANGE);
  krv_value_set_int64_range (i64r.get (), -5, G_GINT64_CONSTANT (1) << 40);
  Val dr (KRV_TYPE_DOUBLE_RANGE);
  krv_value_set_double_range (dr.get (), 0.5, 2.5);
  Val dr2 (KRV_TYPE_DOUBLE_RANGE);
  krv_value_set_double_range (dr2.get (), 2.0, 9.0);
  Val i64r2 (KRV_TYPE_INT64_RANGE);
  krv_value_set_int64_range (i64r2.get (), 7, 9);
  struct Case {
    Val a, b;
    const char *meet;  // nullptr: no intersection
  };
  // The int 1 and the fraction 1/1 are equal as numbers but still do not meet, because no function
  // covers that pair of types. Two different fractions do not meet either, while the arrays meet
  // element by element.
  Case cases[] = {
      { Int (5), IntRange (1, 9), "5" },
      { Int (10), IntRange (1, 9), nullptr },
      { IntRange (1, 9), IntRange (9, 20), "9" },
      { Int64 (1), std::move (i64r), "1" },
      { std::move (i64r2), Int64 (3), nullptr },
      { Double (1.0), std::move (dr), "1" },
      { std::move (dr2), Double (1.0), nullptr },
      { Frac (1, 2), FracRange (0, 1, 1, 1), "1/2" },
      { FracRange (0, 1, 1, 1), FracRange (1, 2, 2, 1), "[ 1/2, 1/1 ]" },
      { Parse (KRV_TYPE_ARRAY, "< 1, 2 >"), Parse (KRV_TYPE_ARRAY, "< [ 0, 1 ], 2 >"),
        "< 1, 2 >" },
      { Frac (1, 2), Frac (1, 3), nullptr },
      { Int (1), Frac (1, 1), nullptr },
  };
  for (Case &c : cases) {
    // The second pass swaps the operands and expects the very same text.
    for (int order = 0; order < 2; order++) {
      const GValue *v1 = order ? c.b.get () : c.a.get ();
      const GValue *v2 = order ? c.a.get () : c.b.get ();
      Val r;
      gboolean met = krv_value_intersect (r.get (), v1, v2);
      std::string what = Ser (v1) + " ^ " + Ser (v2);
      if (c.meet == nullptr) {
        EXPECT_FALSE (met) << what;
        EXPECT_FALSE (G_IS_VALUE (r.get ())) << what;
      } else {
        ASSERT_TRUE (met) << what;
        EXPECT_EQ (Ser (r.get ()), c.meet) << what;
      }
    }
  }
}

// Reads its third argument as an int, so the library has to pass the operands in the order of
// registration even when the caller swapped them. Adding 1 makes the result differ from a mere
// copy of the int.
gboolean
MeetTestBoxedAndInt (GValue *dest, const GValue *, const GValue *i)
{
  g_value_init (dest, G_TYPE_INT);
  g_value_set_int (dest, g_value_get_int (i) + 1);
  return TRUE;
}

// A pair none of the built-in records takes is handed to a record registered
// later, in either order.
TEST_F (ValueTest, IntersectionRegisteredForANewPairIsUsed)
{
  // Static, so the type is registered once. Copying returns the same pointer and freeing does
  // nothing, because the value used below is just the number 1 cast to a pointer and not allocated
  // memory.
  static GType boxed = g_boxed_type_register_static (
      "KrvTestMeetBoxed", [] (gpointer p) { return p; }, [] (gpointer) {});
  Val b (boxed);
  g_value_set_static_boxed (b.get (), GINT_TO_POINTER (1));
  Val i = Int (41);
  // Before registration the pair must be unknown, otherwise the result below would prove nothing.
  EXPECT_FALSE (krv_value_can_intersect (b.get (), i.get ()));
  krv_value_register_intersect_func (boxed, G_TYPE_INT, MeetTestBoxedAndInt);
  for (int order = 0; order < 2; order++) {
    Val r;
    ASSERT_TRUE (order ? krv_value_intersect (r.get (), i.get (), b.get ())
                       : krv_value_intersect (r.get (), b.get (), i.get ()));
    // 41 + 1, in both orders.
    EXPECT_EQ (g_value_get_int (r.get ()), 42);
  }
  // the built-in pairs keep their own functions
  Val r;
  // Adding a new pair must not disturb the lookup of the existing ones.
  ASSERT_TRUE (krv_value_intersect (r.get (), Int (3).get (), IntRange (1, 5).get ()));
  EXPECT_EQ (Ser (r.get ()), "3");
}

// Ignores the text and stores 7, a number that occurs in none of the inputs.
gboolean
DeserializeIntAsSeven (GValue *dest, const gchar *)
{
  g_value_set_int (dest, 7);
  return TRUE;
}

// The text readers keep to a table registered again for a built-in type. Run
// in a child process: the replaced table would stay for the other tests.
TEST_F (ValueTest, TextReadersUseATableRegisteredAgain)
{
  // Must come before EXPECT_EXIT. In this style the test binary is started anew for the child.
  // There the expected warning is kept from being fatal and is swallowed by a handler. The child
  // exits with 0 only if the plain text 5, the structure field a and the second element of the
  // list b were all read as 7, so the three paths use the replaced table.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
      {
        g_log_set_always_fatal ((GLogLevelFlags) G_LOG_FATAL_MASK);
        g_log_set_handler ("Korvid", G_LOG_LEVEL_WARNING, [] (const gchar *, GLogLevelFlags,
                                                              const gchar *, gpointer) {},
                           NULL);
        KrvValueTable table = {};
        table.type = G_TYPE_INT;
        table.deserialize = DeserializeIntAsSeven;
        krv_value_register (&table);
        KrvStructure *s = krv_structure_from_string ("s, a=(int)1, b=(int){ 2, 3 }", NULL);
        Val v (G_TYPE_INT);
        bool ok = s != NULL && krv_value_deserialize (v.get (), "5") &&
                  g_value_get_int (v.get ()) == 7;
        gint a = 0;
        ok = ok && krv_structure_get_int (s, "a", &a) && a == 7;
        const GValue *b = s ? krv_structure_get_value (s, "b") : NULL;
        ok = ok && b != NULL && g_value_get_int (krv_value_list_get_value (b, 1)) == 7;
        if (s)
          krv_structure_free (s);
        exit (ok ? 0 : 1);
      },
      ::testing::ExitedWithCode (0), "");
}


// Fractions are stored reduced, with a positive denominator, and unchanged in
// value, over the whole range of the parts.
TEST_F (ValueTest, FractionsAreStoredReduced)
{
  std::mt19937 rng (7);
  // G_MININT is excluded, as a fraction refuses it.
  std::uniform_int_distribution<gint> any (-G_MAXINT, G_MAXINT);
  std::uniform_int_distribution<gint> small (-3000, 3000);
  for (int i = 0; i < 20000; i++) {
    // Multiplying by a power of two gives many pairs a large common factor to remove. The largest,
    // 3000 * 1024, is far from overflowing.
    gint n = i % 2 ? any (rng) : small (rng) * (1 << (i % 11));
    gint d = i % 3 ? any (rng) : small (rng) * (1 << (i % 7));
    if (d == 0)
      continue;
    Val f = Frac (n, d);
    gint rn = krv_value_get_fraction_numerator (f.get ());
    gint rd = krv_value_get_fraction_denominator (f.get ());
    ASSERT_GT (rd, 0) << n << "/" << d;
    // Cross-multiplying shows that the value is unchanged. Both products stay below 2^62 and fit a
    // gint64.
    ASSERT_EQ ((gint64) rn * d, (gint64) n * rd) << n << "/" << d;
    // Euclid's algorithm on the stored parts, which must end at 1. For a zero numerator it ends at
    // the denominator, so zero passes only when stored as 0/1.
    gint64 a = ABS ((gint64) rn), b = rd;
    while (b != 0) {
      gint64 t = a % b;
      a = b;
      b = t;
    }
    ASSERT_EQ (a, 1) << n << "/" << d << " stored as " << rn << "/" << rd;
  }
  // Zero with a negative denominator must lose the sign as well as the 7.
  Val zero = Frac (0, -7);
  EXPECT_EQ (Ser (zero.get ()), "0/1");
}

}  // namespace
