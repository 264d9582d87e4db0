/* Caps: lifetime and writability, the set algebra, the text form and sharing
 * between threads. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvvalue.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "logcapture.h"

namespace {

class Caps : public krvtest::Test {};

// Drops one reference and no more, so a CapsPtr stands for one owned reference: caps that are also
// held elsewhere live on when the pointer goes. unique_ptr does not call the deleter on null, so a
// CapsPtr can hold the result of a failed parse.
struct CapsDeleter {
  void operator() (KrvCaps *c) const { krv_caps_unref (c); }
};
using CapsPtr = std::unique_ptr<KrvCaps, CapsDeleter>;

// Takes over the reference the parser returns; text it refuses gives a null pointer. Used inline,
// as in Parse ("b").get (), the temporary lives until the end of the full expression, which covers
// the call it is passed to, but the raw pointer must not be kept longer.
CapsPtr
Parse (const char *text)
{
  return CapsPtr (krv_caps_from_string (text));
}

std::string
Text (const KrvCaps *caps)
{
  gchar *t = krv_caps_to_string (caps);
  std::string out = t;
  g_free (t);
  return out;
}

TEST_F (Caps, ReferencesMakeItReadOnly)
{
  CapsPtr caps = Parse ("a, x=(int)1");
  ASSERT_TRUE (caps);
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps.get ()), 1);
  KrvCaps *shared = krv_caps_ref (caps.get ());
  // A borrowed pointer into the caps. They keep owning the structure, which is why the attempt to
  // free it near the end of the test has to be refused.
  KrvStructure *s = krv_caps_get_structure (caps.get (), 0);

  /* the refused structure is freed by the call (ASan sees a leak otherwise) */
  krv_caps_append_structure (caps.get (), krv_structure_empty_new ("b"));
  ExpectCheck ("krv_caps_append_structure", "IS_WRITABLE (caps)");
  EXPECT_EQ (krv_caps_get_size (caps.get ()), 1u);
  krv_structure_set (s, "x", G_TYPE_INT, 2, NULL);
  ExpectCheck ("krv_structure_set", "IS_MUTABLE (structure) || field == NULL");
  krv_caps_truncate (caps.get ());
  ExpectCheck ("krv_caps_truncate", "IS_WRITABLE (caps)");

  /* make_writable gives a private copy and drops the reference handed in */
  KrvCaps *w = krv_caps_make_writable (shared);
  // Two references existed, so a copy had to be made; giving up the one passed in leaves 2 - 1 = 1
  // on the original. The variable shared must not be used after this point.
  EXPECT_NE (w, caps.get ());
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps.get ()), 1);
  krv_structure_set (krv_caps_get_structure (w, 0), "x", G_TYPE_INT, 2, NULL);
  EXPECT_EQ (Text (w), "a, x=(int)2");
  EXPECT_EQ (Text (caps.get ()), "a, x=(int)1");
  EXPECT_EQ (krv_caps_make_writable (w), w);
  krv_caps_unref (w);

  krv_structure_free (s);
  ExpectCheck ("krv_structure_free", "structure->parent_refcount == NULL");

  KrvCaps *r = NULL;
  krv_caps_replace (&r, caps.get ());
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps.get ()), 2);
  krv_caps_replace (&r, NULL);
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps.get ()), 1);
}

TEST_F (Caps, StructureOwnership)
{
  CapsPtr caps (krv_caps_new_empty ());
  KrvStructure *s = krv_structure_new ("a", "x", G_TYPE_INT, 1, NULL);
  krv_caps_append_structure (caps.get (), s);
  krv_caps_append_structure (caps.get (), NULL);
  CapsPtr other (krv_caps_new_empty ());
  // s already sits in the first caps, so the second may not take it. Unlike a refused structure
  // without a parent, it has to survive the call: the text of the first caps still shows it with
  // x=1 further down.
  krv_caps_append_structure (other.get (), s);
  ExpectCheck ("krv_caps_append_structure", "structure->parent_refcount == NULL");

  krv_caps_append_structure (caps.get (), krv_structure_empty_new ("b"));
  krv_caps_append_structure (caps.get (), krv_structure_empty_new ("c"));
  // Stealing index 1 of a; b; c leaves a; c and hands b to the caller with its parent link
  // cleared, without which krv_structure_free would refuse it.
  KrvStructure *stolen = krv_caps_steal_structure (caps.get (), 1);
  ASSERT_TRUE (stolen);
  EXPECT_EQ (stolen->parent_refcount, nullptr);
  krv_structure_free (stolen);
  // An index out of range gives a plain NULL here, with no check message expected, while
  // krv_caps_get_structure reports the same mistake.
  EXPECT_EQ (krv_caps_steal_structure (caps.get (), 5), nullptr);

  krv_caps_remove_structure (caps.get (), 2); /* == size: removes nothing */
  EXPECT_EQ (krv_caps_get_size (caps.get ()), 2u);
  krv_caps_remove_structure (caps.get (), 3);
  ExpectCheck ("krv_caps_remove_structure", "idx <= krv_caps_get_size (caps)");
  EXPECT_EQ (krv_caps_get_structure (caps.get (), 2), nullptr);
  ExpectCheck ("krv_caps_get_structure", "index < caps->structs->len");

  krv_caps_truncate (caps.get ());
  EXPECT_EQ (Text (caps.get ()), "a, x=(int)1");
  krv_caps_remove_structure (caps.get (), 0);
  EXPECT_TRUE (krv_caps_is_empty (caps.get ()));
}

TEST_F (Caps, SimpleConstructionAndSetters)
{
  CapsPtr caps (krv_caps_new_simple ("video/x-raw-yuv", "width", G_TYPE_INT, 320, "framerate",
                                     KRV_TYPE_FRACTION, 25, 1, NULL));
  ASSERT_TRUE (caps);
  EXPECT_TRUE (krv_caps_is_fixed (caps.get ()));
  krv_caps_append_structure (caps.get (), krv_structure_empty_new ("video/x-raw-rgb"));
  krv_caps_set_simple (caps.get (), "height", G_TYPE_INT, 240, NULL);
  EXPECT_EQ (Text (caps.get ()),
             "video/x-raw-yuv, width=(int)320, framerate=(fraction)25/1, height=(int)240; "
             "video/x-raw-rgb, height=(int)240");
  EXPECT_FALSE (krv_caps_is_fixed (caps.get ()));
  // A zero denominator cannot be collected. The list is given up at that pair, so the valid pair
  // after it is not applied either.
  krv_caps_set_simple (caps.get (), "bad", KRV_TYPE_FRACTION, 1, 0, "later", G_TYPE_INT, 1,
                       NULL);
  ExpectCritical ("passed '0' as denominator for `KrvFraction'");
  EXPECT_FALSE (krv_structure_has_field (krv_caps_get_structure (caps.get (), 0), "later"));

  EXPECT_EQ (krv_caps_new_simple ("-bad", "x", G_TYPE_INT, 1, NULL), nullptr);
  ExpectCheck ("krv_structure_empty_new", "krv_structure_validate_name (name)");

  CapsPtr full (krv_caps_new_full (krv_structure_empty_new ("a"), krv_structure_empty_new ("b"),
                                   NULL));
  EXPECT_EQ (Text (full.get ()), "a; b");
}

TEST_F (Caps, AnyAndEmptyText)
{
  CapsPtr any (krv_caps_new_any ()), empty (krv_caps_new_empty ());
  EXPECT_EQ (Text (any.get ()), "ANY");
  EXPECT_EQ (Text (empty.get ()), "EMPTY");
  EXPECT_EQ (Text (NULL), "NULL");
  EXPECT_TRUE (krv_caps_is_any (Parse ("ANY").get ()));
  CapsPtr e = Parse ("EMPTY");
  ASSERT_TRUE (e);
  EXPECT_TRUE (krv_caps_is_empty (e.get ()));
  EXPECT_FALSE (krv_caps_is_empty (any.get ()));
}

TEST_F (Caps, TextIsPinnedBothWays)
{
  // These texts are already in the form the writer produces, so parsing and printing must give
  // back the same characters: blanks inside braces and brackets, a type before the value,
  // fractions with their denominator. A changed format fails here even if it still parses.
  const char *texts[] = {
      ("video/x-raw-yuv, format=(fourcc){ I420, YV12 }, width=(int)[ 16, 4096 ], "
       "height=(int)[ 16, 4096 ], framerate=(fraction)[ 0/1, 2147483647/1 ]; "
       "video/x-raw-rgb, bpp=(int)32, depth=(int)24, framerate=(fraction){ 25/1, 30000/1001 }"),
      ("audio/x-raw-int, rate=(int)44100, channels=(int)2, endianness=(int)1234, "
       "signed=(boolean)true"),
      "a; b; c",
  };
  for (const char *t : texts) {
    CapsPtr caps = Parse (t);
    ASSERT_TRUE (caps) << t;
    EXPECT_EQ (Text (caps.get ()), t);
  }
  /* a trailing ";" and extra white space read the same */
  CapsPtr loose = Parse ("  a, x=1;   b, y=2;  ");
  ASSERT_TRUE (loose);
  EXPECT_EQ (Text (loose.get ()), "a, x=(int)1; b, y=(int)2");
}

TEST_F (Caps, BadTextFailsCleanly)
{
  // Broken input gives NULL as a whole and not the part that was read: "a; -b" fails although "a"
  // alone is fine. The list has unfinished values, a missing separator, empty entries, a reversed
  // range and a zero denominator. The empty string is refused as well; the text for empty caps is
  // EMPTY.
  for (const char *bad : {"", "a, x=", "a; -b", "a, x=(int)[ 1, ", "a b",
                          "a, x=(int){ 1, 2 ", "a, x=\"\\", ";", "a;;", "a, x=(int)[ 5, 1 ]",
                          "a, x=(fraction)[ 1/0, 2/1 ]", "a, x=<", "a, x=(buffer)0g"}) {
    EXPECT_EQ (krv_caps_from_string (bad), nullptr) << bad;
  }
}

TEST_F (Caps, IntersectSpecialCases)
{
  CapsPtr a = Parse ("a, x=(int)[ 1, 10 ]");
  CapsPtr any (krv_caps_new_any ()), empty (krv_caps_new_empty ());
  CapsPtr self (krv_caps_intersect (a.get (), a.get ()));
  EXPECT_NE (self.get (), a.get ());
  EXPECT_EQ (Text (self.get ()), Text (a.get ()));
  EXPECT_TRUE (krv_caps_is_empty (CapsPtr (krv_caps_intersect (a.get (), empty.get ())).get ()));
  EXPECT_TRUE (krv_caps_is_empty (CapsPtr (krv_caps_intersect (any.get (), empty.get ())).get ()));
  EXPECT_EQ (Text (CapsPtr (krv_caps_intersect (any.get (), a.get ())).get ()), Text (a.get ()));
  EXPECT_EQ (Text (CapsPtr (krv_caps_intersect (a.get (), any.get ())).get ()), Text (a.get ()));
  EXPECT_TRUE (krv_caps_can_intersect (a.get (), any.get ()));
  EXPECT_FALSE (krv_caps_can_intersect (a.get (), empty.get ()));
}

TEST_F (Caps, IntersectOrders)
{
  CapsPtr ab = Parse ("a; b"), ba = Parse ("b; a");
  // The default order walks the index pairs by rising sum. Pair 0,0 is a with b and gives nothing,
  // 1,0 gives b and 0,1 gives a, hence "b; a". KRV_CAPS_INTERSECT_FIRST follows the order of the
  // first argument, so there a comes first.
  EXPECT_EQ (Text (CapsPtr (krv_caps_intersect (ab.get (), ba.get ())).get ()), "b; a");
  EXPECT_EQ (Text (CapsPtr (krv_caps_intersect_full (ab.get (), ba.get (),
                                                     KRV_CAPS_INTERSECT_FIRST))
                       .get ()),
             "a; b");
  CapsPtr odd (krv_caps_intersect_full (ab.get (), ba.get (), (KrvCapsIntersectMode) 7));
  ExpectWarning ("Unknown caps intersect mode: 7");
  EXPECT_EQ (Text (odd.get ()), "b; a");

  /* with n1 = 4, n2 = 3 the pairs go along the anti-diagonals */
  CapsPtr c1 = Parse ("s, j=0; s, j=1; s, j=2; s, j=3");
  CapsPtr c2 = Parse ("s, k=0; s, k=1; s, k=2");
  // j and k show which entries were paired. The sum j + k rises from 0 to 5, and within one sum j
  // falls: for 3 the pairs are 3,0 then 2,1 then 1,2, since k has no 3. The groups hold 1 + 2 + 3
  // + 3 + 2 + 1 = 12 results, one for each of the 4 * 3 pairs.
  EXPECT_EQ (Text (CapsPtr (krv_caps_intersect (c1.get (), c2.get ())).get ()),
             "s, j=(int)0, k=(int)0; "
             "s, j=(int)1, k=(int)0; s, j=(int)0, k=(int)1; "
             "s, j=(int)2, k=(int)0; s, j=(int)1, k=(int)1; s, j=(int)0, k=(int)2; "
             "s, j=(int)3, k=(int)0; s, j=(int)2, k=(int)1; s, j=(int)1, k=(int)2; "
             "s, j=(int)3, k=(int)1; s, j=(int)2, k=(int)2; "
             "s, j=(int)3, k=(int)2");
}

TEST_F (Caps, IntersectFields)
{
  CapsPtr a = Parse ("v, w=(int)[ 1, 100 ], f=(fraction){ 25/1, 30/1 }, x=1");
  CapsPtr b = Parse ("v, f=(fraction)[ 26/1, 60/1 ], w=(int)[ 50, 200 ], y=(string)s; v, x=2");
  // Fields are matched by name, not by position. w becomes the overlap of 1-100 and 50-200. Of f
  // only 30/1 lies within 26/1 to 60/1, and a list with one survivor turns into a plain value. x
  // and y occur on one side each and are kept. The second v in b drops out because x=1 and x=2
  // exclude each other.
  EXPECT_EQ (Text (CapsPtr (krv_caps_intersect (a.get (), b.get ())).get ()),
             "v, w=(int)[ 50, 100 ], f=(fraction)30/1, x=(int)1, y=(string)s");
  EXPECT_TRUE (krv_caps_can_intersect (a.get (), b.get ()));
  CapsPtr c = Parse ("v, w=(int)[ 101, 200 ]; u");
  EXPECT_TRUE (krv_caps_is_empty (CapsPtr (krv_caps_intersect (a.get (), c.get ())).get ()));
  EXPECT_FALSE (krv_caps_can_intersect (a.get (), c.get ()));
}

TEST_F (Caps, UnionSimplifiesByTrimmingThenFolding)
{
  CapsPtr a = Parse ("a, w=(int)[ 1, 100 ]"), b = Parse ("a, w=(int)[ 50, 150 ]");
  CapsPtr u (krv_caps_union (a.get (), b.get ()));
  // The overlap 50-100 is cut from the second structure, which leaves 101-150; the two structures
  // then differ in w alone and are folded into one with a list. The pieces are not joined into
  // 1-150, although they touch.
  EXPECT_EQ (Text (u.get ()), "a, w=(int){ [ 101, 150 ], [ 1, 100 ] }");

  CapsPtr any (krv_caps_new_any ()), empty (krv_caps_new_empty ());
  EXPECT_TRUE (krv_caps_is_any (CapsPtr (krv_caps_union (a.get (), any.get ())).get ()));
  EXPECT_EQ (Text (CapsPtr (krv_caps_union (empty.get (), a.get ())).get ()), Text (a.get ()));
}

TEST_F (Caps, SimplifyRemovesContainedStructures)
{
  CapsPtr caps = Parse ("b, x=(int)[ 1, 10 ]; a; b, x=(int)3; a, y=1; b, x=(int)[ 5, 20 ]");
  // a, y=1 lies within the unrestricted a, and x=3 lies in 1-10, so both go. Of 5-20 only 11-20 is
  // not covered by 1-10, and the two remaining b structures fold into one list. TRUE says that
  // something changed; a single structure, tried below, gives FALSE.
  EXPECT_TRUE (krv_caps_do_simplify (caps.get ()));
  /* sorted by name, most fields first; contained ones gone */
  EXPECT_EQ (Text (caps.get ()), "a; b, x=(int){ [ 11, 20 ], [ 1, 10 ] }");
  CapsPtr one = Parse ("a");
  EXPECT_FALSE (krv_caps_do_simplify (one.get ()));
}

TEST_F (Caps, SubtractAndSubset)
{
  CapsPtr a = Parse ("a, w=(int)[ 1, 10 ], f=(string){ x, y }; b");
  CapsPtr any (krv_caps_new_any ()), empty (krv_caps_new_empty ());
  EXPECT_TRUE (krv_caps_is_empty (CapsPtr (krv_caps_subtract (a.get (), a.get ())).get ()));
  // Taking 3-20 from 1-10 leaves 1-2. The subtrahend does not mention f and so does not restrict
  // it, which is why that field is carried over whole. b finds no structure of its name and stays.
  EXPECT_EQ (Text (CapsPtr (krv_caps_subtract (a.get (), Parse ("a, w=(int)[ 3, 20 ]").get ()))
                       .get ()),
             "a, w=(int)[ 1, 2 ], f=(string){ x, y }; b");
  EXPECT_EQ (Text (CapsPtr (krv_caps_subtract (a.get (), Parse ("b").get ())).get ()),
             "a, w=(int)[ 1, 10 ], f=(string){ x, y }");
  EXPECT_TRUE (krv_caps_is_empty (CapsPtr (krv_caps_subtract (a.get (), any.get ())).get ()));
  EXPECT_EQ (Text (CapsPtr (krv_caps_subtract (a.get (), empty.get ())).get ()), Text (a.get ()));
  EXPECT_EQ (krv_caps_subtract (any.get (), a.get ()), nullptr);
  ExpectCheck ("krv_caps_subtract", "!CAPS_IS_ANY (minuend)");

  EXPECT_TRUE (krv_caps_is_subset (empty.get (), a.get ()));
  EXPECT_TRUE (krv_caps_is_subset (empty.get (), empty.get ()));
  EXPECT_TRUE (krv_caps_is_subset (a.get (), any.get ()));
  // ANY fits into ANY but not into a list of structures. The subset test cannot leave this to
  // subtraction, which refuses ANY on the left.
  EXPECT_FALSE (krv_caps_is_subset (any.get (), a.get ()));
  EXPECT_TRUE (krv_caps_is_subset (any.get (), any.get ()));
  EXPECT_TRUE (krv_caps_is_subset (Parse ("a, w=(int)4, f=(string)x").get (), a.get ()));
  EXPECT_FALSE (krv_caps_is_subset (Parse ("a, w=(int)4, f=(string)z").get (), a.get ()));
  EXPECT_TRUE (krv_caps_is_always_compatible (Parse ("b, q=1").get (), a.get ()));
  EXPECT_FALSE (krv_caps_is_always_compatible (a.get (), Parse ("b").get ()));
}

TEST_F (Caps, Equality)
{
  // Equality compares the sets of values and not the text: the order in a list does not count, and
  // 1-5 with 6-9 equals 1-9 because no integer lies between 5 and 6.
  EXPECT_TRUE (krv_caps_is_equal (Parse ("a, x=(int){ 1, 2 }").get (),
                                  Parse ("a, x=(int){ 2, 1 }").get ()));
  EXPECT_TRUE (krv_caps_is_equal (Parse ("a, x=(int){ [ 1, 5 ], [ 6, 9 ] }").get (),
                                  Parse ("a, x=(int)[ 1, 9 ]").get ()));
  EXPECT_TRUE (krv_caps_is_equal_fixed (Parse ("a, x=1, y=s").get (),
                                        Parse ("a, y=s, x=1").get ()));
  EXPECT_FALSE (krv_caps_is_equal_fixed (Parse ("a, x=1").get (), Parse ("a, x=1, y=2").get ()));
  EXPECT_FALSE (krv_caps_is_equal (Parse ("a, x=1").get (), Parse ("a, x=2").get ()));
  EXPECT_FALSE (krv_caps_is_equal (Parse ("a").get (), NULL));
  EXPECT_FALSE (krv_caps_is_equal_fixed (Parse ("a; b").get (), Parse ("a").get ()));
  ExpectCheck ("krv_caps_is_equal_fixed", "krv_caps_is_fixed (caps1)");
}

TEST_F (Caps, NormalizeExpandsEveryList)
{
  CapsPtr caps = Parse ("a, x=(int){ 1, 2 }, y=(string){ p, q, r }; b");
  CapsPtr n (krv_caps_normalize (caps.get ()));
  // Each combination gets its own structure: 2 * 3 for a plus the one b makes 7. The first
  // alternative keeps the slot of the structure it came from and the others go to the end, which
  // is why b stays second. The order does not disturb the equality test below.
  EXPECT_EQ (Text (n.get ()),
             "a, x=(int)1, y=(string)p; b; a, x=(int)2, y=(string)p; "
             "a, x=(int)1, y=(string)q; a, x=(int)1, y=(string)r; "
             "a, x=(int)2, y=(string)q; a, x=(int)2, y=(string)r");
  EXPECT_EQ (krv_caps_get_size (n.get ()), 7u);
  EXPECT_TRUE (krv_caps_is_equal (n.get (), caps.get ()));
}

TEST_F (Caps, MergeDropsWhatIsAlreadyExpressed)
{
  CapsPtr caps = Parse ("a, x=(int)[ 1, 10 ], y=(string)s");
  // The call takes over the structure whether it is added or dropped, so the test frees nothing.
  // x=4 with y=s lies inside the existing 1-10, and the next structure says the same as the first:
  // the size stays 1.
  krv_caps_merge_structure (caps.get (), krv_structure_from_string ("a, y=s, x=(int)4", NULL));
  krv_caps_merge_structure (caps.get (), krv_structure_from_string ("a, y=s, x=(int)[ 1, 10 ]", NULL));
  EXPECT_EQ (krv_caps_get_size (caps.get ()), 1u);
  // Without y this structure is wider than the one present, even though its x is narrower, so it
  // counts as new. The next one brings another value for y, which makes 3.
  krv_caps_merge_structure (caps.get (), krv_structure_from_string ("a, x=(int)4", NULL));
  krv_caps_merge_structure (caps.get (), krv_structure_from_string ("a, y=t, x=4", NULL));
  EXPECT_EQ (krv_caps_get_size (caps.get ()), 3u);

  KrvCaps *c1 = krv_caps_from_string ("a, x=1");
  krv_caps_merge (c1, krv_caps_from_string ("a, x=1; b"));
  EXPECT_EQ (Text (c1), "a, x=(int)1; b");
  krv_caps_merge (c1, krv_caps_new_any ());
  EXPECT_TRUE (krv_caps_is_any (c1));
  EXPECT_EQ (krv_caps_get_size (c1), 0u);
  krv_caps_append (c1, krv_caps_from_string ("c"));
  EXPECT_TRUE (krv_caps_is_any (c1));
  krv_caps_unref (c1);

  KrvCaps *c2 = krv_caps_from_string ("a");
  krv_caps_append (c2, krv_caps_from_string ("a; b"));
  // Append does no containment test, so the second a stays, where the merge above dropped its
  // duplicate.
  EXPECT_EQ (Text (c2), "a; a; b");
  krv_caps_unref (c2);
}

TEST_F (Caps, AppendingOrMergingCapsIntoItselfIsRefused)
{
  // Both functions consume their second argument, so passing the same caps twice would give away
  // the only reference the caller has. One loop can serve both because their signatures are the
  // same.
  for (auto op : {krv_caps_append, krv_caps_merge}) {
    KrvCaps *c = krv_caps_from_string ("a, x=(int)1; b");
    op (c, c);
    ExpectCheck (op == krv_caps_append ? "krv_caps_append" : "krv_caps_merge",
                 "caps1 != caps2");
    /* the caller's one reference is still there, the caps unchanged */
    EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (c), 1);
    EXPECT_EQ (Text (c), "a, x=(int)1; b");
    krv_caps_unref (c);
  }
}

TEST_F (Caps, BoxedValueIsAReference)
{
  CapsPtr caps = Parse ("a, x=1; b");
  GValue v = G_VALUE_INIT, s = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_CAPS);
  g_value_set_boxed (&v, caps.get ());
  EXPECT_EQ (g_value_get_boxed (&v), caps.get ());
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps.get ()), 2);
  g_value_init (&s, G_TYPE_STRING);
  ASSERT_TRUE (g_value_transform (&v, &s));
  EXPECT_STREQ (g_value_get_string (&s), "a, x=(int)1; b");

  g_value_unset (&s);
  g_value_unset (&v);
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps.get ()), 1);
}

TEST_F (Caps, CapsFieldRoundTripsThroughStructureText)
{
  CapsPtr inner = Parse ("video/x-raw, width=(int)320; audio/x-raw");
  KrvStructure *s = krv_structure_new ("foo", "c", KRV_TYPE_CAPS, inner.get (), "x", G_TYPE_INT, 1,
                                       NULL);
  gchar *text = krv_structure_to_string (s);
  KrvStructure *back = krv_structure_from_string (text, NULL);
  ASSERT_NE (back, nullptr) << text;
  // The text of the inner caps holds a comma and a semicolon, which are also the separators of
  // structure and caps text. Two fields after reading back show that they stayed inside the value
  // of c and did not end it early.
  EXPECT_EQ (krv_structure_n_fields (back), 2) << text;
  const GValue *c = krv_structure_get_value (back, "c");
  ASSERT_NE (c, nullptr) << text;
  ASSERT_TRUE (G_VALUE_HOLDS (c, KRV_TYPE_CAPS)) << text;
  EXPECT_TRUE (krv_caps_is_equal ((const KrvCaps *) g_value_get_boxed (c), inner.get ())) << text;
  g_free (text);
  krv_structure_free (back);
  krv_structure_free (s);

  /* plain tokens stay bare */
  GValue any = G_VALUE_INIT;
  g_value_init (&any, KRV_TYPE_CAPS);
  g_value_take_boxed (&any, krv_caps_new_any ());
  gchar *any_text = krv_value_serialize (&any);
  EXPECT_STREQ (any_text, "ANY");
  g_free (any_text);
  g_value_unset (&any);
}

TEST_F (Caps, StaticCapsAreBuiltOnceAndShared)
{
  static KrvStaticCaps tmpl = KRV_STATIC_CAPS ("audio/x-raw-int, rate=(int)[ 1, 96000 ]");
  KrvCaps *c1 = krv_static_caps_get (&tmpl);
  KrvCaps *c2 = krv_static_caps_get (&tmpl);
  EXPECT_EQ (c1, c2);
  EXPECT_EQ (c1, &tmpl.caps);
  EXPECT_EQ (Text (c1), "audio/x-raw-int, rate=(int)[ 1, 96000 ]");
  /* the static caps keeps its own reference, so it is never writable */
  krv_caps_unref (c2);
  // Three references existed: the one kept by tmpl, plus c1 and c2. With c2 dropped there are
  // still two, so truncating is refused; once c1 goes, the one in tmpl remains.
  krv_caps_truncate (c1);
  ExpectCheck ("krv_caps_truncate", "IS_WRITABLE (caps)");
  krv_caps_unref (c1);
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (&tmpl.caps), 1);

  static KrvStaticCaps any = KRV_STATIC_CAPS_ANY;
  static KrvStaticCaps none = KRV_STATIC_CAPS_NONE;
  CapsPtr a (krv_static_caps_get (&any)), n (krv_static_caps_get (&none));
  EXPECT_TRUE (krv_caps_is_any (a.get ()));
  EXPECT_TRUE (krv_caps_is_empty (n.get ()));

  static KrvStaticCaps bad = KRV_STATIC_CAPS ("good; -bad");
  CapsPtr b (krv_static_caps_get (&bad));
  ExpectCritical ("Could not convert static caps \"good; -bad\"");
  // Static caps keep the structure read before the fault and report a critical message, while
  // krv_caps_from_string gives NULL for text of the same shape.
  EXPECT_EQ (Text (b.get ()), "good");

  static KrvStaticCaps null_caps = KRV_STATIC_CAPS (NULL);
  EXPECT_EQ (krv_static_caps_get (&null_caps), nullptr);
  ExpectWarning ("string is NULL");
}

/* Found by fuzzing: caps values have no compare function, and subtracting
 * structures that hold them used to double the caps at every step. */
TEST_F (Caps, SubtractingIncomparableValuesStaysSmall)
{
  CapsPtr m = Parse ("a, c=(KrvCaps)x, n=(int)[ 1, 100 ]");
  std::string sub;
  for (int i = 1; i <= 12; i++)
    sub += (i > 1 ? "; " : "") + std::string ("a, c=(KrvCaps)x, n=(int)") + std::to_string (i);
  CapsPtr s = Parse (sub.c_str ());
  ASSERT_TRUE (m && s);
  CapsPtr d (krv_caps_subtract (m.get (), s.get ()));
  ASSERT_TRUE (d);
  // Were the values of c comparable, 1 to 12 would be cut out of n. As they are not, the minuend
  // must come back unchanged, in one structure. Doubling at each of the 12 steps would give 2^12 =
  // 4096.
  EXPECT_EQ (Text (d.get ()), Text (m.get ()));
  for (auto &e : krvtest::LogCapture::Take ())
    EXPECT_EQ (e.message, "unable to compare values of type KrvCaps\n");
}

/* ---- properties over generated caps ---- */

class Generator {
 public:
  // The engine's numbers are fixed by the standard, but the distribution and the order in which
  // the operands of + are evaluated are not, so one seed may give other caps with another
  // toolchain. The two texts traced in the test are what reproduces a failing round.
  explicit Generator (unsigned seed) : rng_ (seed) {}

  int Pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng_); }

  // Gives a plain value, a range, a list, or a list that mixes a range with a value. lo must be
  // below hi: a range starts at hi - 1 at the latest, to leave room for a larger end.
  std::string IntField (int lo, int hi)
  {
    switch (Pick (0, 3)) {
      case 0: return "(int)" + std::to_string (Pick (lo, hi));
      case 1: {
        int a = Pick (lo, hi - 1);
        return "(int)[ " + std::to_string (a) + ", " + std::to_string (Pick (a + 1, hi)) + " ]";
      }
      case 2: {
        std::string s = "(int){ ";
        int n = Pick (1, 3);
        for (int i = 0; i < n; i++)
          s += (i ? ", " : "") + std::to_string (Pick (lo, hi));
        return s + " }";
      }
      default: {
        int a = Pick (lo, hi - 1);
        return "(int){ [ " + std::to_string (a) + ", " + std::to_string (Pick (a + 1, hi)) +
               " ], " + std::to_string (Pick (lo, hi)) + " }";
      }
    }
  }

  std::string Fraction () { return std::to_string (Pick (1, 4) * 5) + "/1"; }

  std::string FractionField ()
  {
    switch (Pick (0, 2)) {
      case 0: return "(fraction)" + Fraction ();
      case 1: {
        // The start is 0, 5, 10 or 15 and the end a larger multiple of 5 up to 25. For a = 10 the
        // end is Pick (3, 5) * 5, so 15, 20 or 25; the range cannot be reversed.
        int a = Pick (0, 3) * 5;
        return "(fraction)[ " + std::to_string (a) + "/1, " +
               std::to_string (Pick (a / 5 + 1, 5) * 5) + "/1 ]";
      }
      default: {
        std::string s = "(fraction){ ";
        int n = Pick (1, 3);
        for (int i = 0; i < n; i++)
          s += (i ? ", " : "") + Fraction ();
        return s + " }";
      }
    }
  }

  std::string StringField (std::initializer_list<const char *> choices)
  {
    std::vector<const char *> v (choices);
    if (Pick (0, 1) == 0)
      return std::string ("(string)") + v[Pick (0, (int) v.size () - 1)];
    std::string s = "(string){ ";
    int n = Pick (1, 3);
    for (int i = 0; i < n; i++)
      s += std::string (i ? ", " : "") + v[Pick (0, (int) v.size () - 1)];
    return s + " }";
  }

  /* Every structure of one media type carries the same fields, so that the
   * subset tests compare like with like. */
  std::string Structure ()
  {
    if (Pick (0, 1) == 0) {
      return "audio/x-raw-int, rate=" + IntField (1, 8) + ", channels=" + IntField (1, 3) +
             ", signed=(boolean)" + (Pick (0, 1) ? "true" : "false");
    }
    return "video/x-raw-yuv, format=" + StringField ({"I420", "YV12", "YUY2"}) +
           ", width=" + IntField (1, 8) + ", height=" + IntField (1, 8) +
           ", framerate=" + FractionField ();
  }

  std::string CapsText ()
  {
    std::string s;
    int n = Pick (1, 3);
    for (int i = 0; i < n; i++)
      s += (i ? "; " : "") + Structure ();
    return s;
  }

 private:
  std::mt19937 rng_;
};

TEST_F (Caps, AlgebraHoldsOverGeneratedCaps)
{
  Generator gen (20261222);
  int overlapping = 0, cut = 0;
  for (int round = 0; round < 500; round++) {
    std::string ta = gen.CapsText (), tb = gen.CapsText ();
    SCOPED_TRACE ("a = " + ta + "\nb = " + tb);
    CapsPtr a = Parse (ta.c_str ()), b = Parse (tb.c_str ());
    ASSERT_TRUE (a && b);

    CapsPtr ab (krv_caps_intersect (a.get (), b.get ()));
    CapsPtr ba (krv_caps_intersect (b.get (), a.get ()));
    EXPECT_TRUE (krv_caps_is_equal (ab.get (), ba.get ()))
        << Text (ab.get ()) << "\n" << Text (ba.get ());
    EXPECT_TRUE (krv_caps_is_subset (ab.get (), a.get ())) << Text (ab.get ());
    EXPECT_TRUE (krv_caps_is_subset (ab.get (), b.get ())) << Text (ab.get ());
    EXPECT_EQ (krv_caps_can_intersect (a.get (), b.get ()), !krv_caps_is_empty (ab.get ()));
    CapsPtr first (krv_caps_intersect_full (a.get (), b.get (), KRV_CAPS_INTERSECT_FIRST));
    EXPECT_TRUE (krv_caps_is_equal (first.get (), ab.get ()));

    CapsPtr diff (krv_caps_subtract (a.get (), b.get ()));
    ASSERT_TRUE (diff);
    overlapping += !krv_caps_is_empty (ab.get ());
    // Counts the rounds in which b takes away a part of a but not the whole, where subtraction has
    // real work to do. The condition adds 0 or 1.
    cut += !krv_caps_is_empty (ab.get ()) && !krv_caps_is_empty (diff.get ());
    // What b takes from a and what it leaves must together make up a again. For 1-10 against 3-20
    // these parts are 3-10 and 1-2.
    CapsPtr whole (krv_caps_union (diff.get (), ab.get ()));
    EXPECT_TRUE (krv_caps_is_equal (whole.get (), a.get ()))
        << "a - b = " << Text (diff.get ()) << "\nunion = " << Text (whole.get ());

    CapsPtr norm (krv_caps_normalize (a.get ()));
    EXPECT_TRUE (krv_caps_is_equal (norm.get (), a.get ())) << Text (norm.get ());
    for (guint i = 0; i < krv_caps_get_size (norm.get ()); i++) {
      KrvStructure *s = krv_caps_get_structure (norm.get (), i);
      for (gint f = 0; f < krv_structure_n_fields (s); f++)
        EXPECT_FALSE (KRV_VALUE_HOLDS_LIST (
            krv_structure_get_value (s, krv_structure_nth_field_name (s, f))));
    }

    // Simplifying works in place, so it runs on a copy and a stays intact for the comparison.
    CapsPtr simple (krv_caps_copy (a.get ()));
    krv_caps_do_simplify (simple.get ());
    EXPECT_TRUE (krv_caps_is_equal (simple.get (), a.get ())) << Text (simple.get ());

    // An empty intersection prints EMPTY, which parses again, so disjoint rounds pass through here
    // too. The text is compared as well as the set, since equality alone would not notice a
    // changed order.
    CapsPtr back = Parse (Text (ab.get ()).c_str ());
    ASSERT_TRUE (back) << Text (ab.get ());
    EXPECT_TRUE (krv_caps_is_equal (back.get (), ab.get ()));
    EXPECT_EQ (Text (back.get ()), Text (ab.get ()));
  }
  /* the generator must produce real overlaps, not only disjoint pairs */
  EXPECT_GT (overlapping, 100);
  // Without this floor the subtraction property could hold trivially, with b missing a or covering
  // it nearly every time. cut cannot exceed overlapping, since it counts some of the same rounds.
  EXPECT_GT (cut, 50);
  RecordProperty ("overlapping", overlapping);
  RecordProperty ("cut", cut);
}

/* ---- sharing between threads ---- */

static KrvStaticCaps shared_static = KRV_STATIC_CAPS (
    "video/x-raw-yuv, width=(int)[ 1, 4096 ], height=(int)[ 1, 4096 ], "
    "framerate=(fraction)[ 0/1, 100/1 ]");

TEST_F (Caps, SharedBetweenThreads)
{
  CapsPtr caps = Parse ("video/x-raw-yuv, format=(string){ I420, YV12 }, width=(int)[ 16, 1920 ], "
                        "height=(int)[ 16, 1080 ], framerate=(fraction){ 25/1, 30/1 }");
  CapsPtr other = Parse ("video/x-raw-yuv, format=(string)I420, width=(int)640, "
                         "height=(int)[ 1, 480 ], framerate=(fraction)[ 0/1, 60/1 ]");
  const std::string expected = Text (caps.get ());
  const std::string expected_meet =
      "video/x-raw-yuv, format=(string)I420, width=(int)640, height=(int)[ 16, 480 ], "
      "framerate=(fraction){ 25/1, 30/1 }";

  // Lives on the stack of the test and is shared by pointer, so the threads must be done with it
  // before the test returns. The failure counter is atomic because the workers raise it without
  // the lock; the gtest checks are left to the main thread.
  struct Shared {
    KrvCaps *caps, *other;
    const std::string *expected, *meet;
    std::atomic<int> failures{0}, done{0};
    GMutex lock;
    GCond cond;
  } sh;
  sh.caps = caps.get ();
  sh.other = other.get ();
  sh.expected = &expected;
  sh.meet = &expected_meet;
  g_mutex_init (&sh.lock);
  g_cond_init (&sh.cond);

  const int kThreads = 8;
  std::vector<GThread *> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.push_back (g_thread_new (
        "caps", [] (gpointer data) -> gpointer {
          auto *sh = static_cast<Shared *> (data);
          for (int i = 0; i < 300; i++) {
            KrvCaps *r = krv_caps_ref (sh->caps);
            gchar *t = krv_caps_to_string (r);
            if (*sh->expected != t)
              sh->failures++;
            g_free (t);
            KrvCaps *meet = krv_caps_intersect (r, sh->other);
            t = krv_caps_to_string (meet);
            if (*sh->meet != t)
              sh->failures++;
            g_free (t);
            if (!krv_caps_is_subset (meet, r))
              sh->failures++;
            krv_caps_unref (meet);
            // Nothing uses shared_static before the threads do, so their first calls can race to
            // build it.
            KrvCaps *s = krv_static_caps_get (&shared_static);
            if (krv_caps_get_size (s) != 1 || !krv_caps_can_intersect (s, r))
              sh->failures++;
            krv_caps_unref (s);
            krv_caps_unref (r);
          }
          g_mutex_lock (&sh->lock);
          // Raised and signalled under the lock. The main thread tests done under the same lock,
          // so the last signal cannot slip in between its test and its wait.
          sh->done++;
          g_cond_signal (&sh->cond);
          g_mutex_unlock (&sh->lock);
          return NULL;
        },
        &sh));
  }

  gint64 deadline = g_get_monotonic_time () + 60 * G_TIME_SPAN_SECOND;
  g_mutex_lock (&sh.lock);
  // The condition is tested again after each wake-up, as a signal stands for one finished thread
  // and a wait may also return without one. The deadline is a fixed point in time, so wake-ups do
  // not extend it; on timeout the wait gives FALSE and ends the loop.
  while (sh.done < kThreads && g_cond_wait_until (&sh.cond, &sh.lock, deadline)) {
  }
  bool finished = sh.done == kThreads;
  g_mutex_unlock (&sh.lock);
  ASSERT_TRUE (finished) << "threads did not finish in time";
  // done is raised before a thread has left the mutex, so the joins have to come before the mutex
  // and the condition are cleared.
  for (GThread *t : threads)
    g_thread_join (t);

  EXPECT_EQ (sh.failures.load (), 0);
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (caps.get ()), 1);
  EXPECT_EQ (KRV_CAPS_REFCOUNT_VALUE (&shared_static.caps), 1);
  g_cond_clear (&sh.cond);
  g_mutex_clear (&sh.lock);
}


// Records are reused once dropped: what was in or on the old ones never shows
// in new ones, also when they were made on one thread and dropped on another.
TEST_F (Caps, DroppedRecordsLeaveNothingInNewOnes)
{
  for (int round = 0; round < 40; round++) {
    // ANY is dropped right before empty caps are made. Neither has structures, so a leftover ANY
    // state on a reused record would show in the two checks.
    krv_caps_unref (krv_caps_new_any ());
    CapsPtr empty (krv_caps_new_empty ());
    EXPECT_TRUE (krv_caps_is_empty (empty.get ()));
    EXPECT_FALSE (krv_caps_is_any (empty.get ()));

    // Five structures with several fields and kinds of value are dropped, then one with a single
    // field is made. Leftovers would show as a size above 1 or as additional fields.
    krv_caps_unref (krv_caps_from_string (
        "a, x=(int){ 1, 2, 3 }, y=(string)s; b, z=(fraction)[ 1/2, 3/1 ]; c; d; e"));
    CapsPtr one = Parse ("f, w=(int){ 4, 5 }");
    ASSERT_EQ (krv_caps_get_size (one.get ()), 1u);
    EXPECT_EQ (krv_structure_n_fields (krv_caps_get_structure (one.get (), 0)), 1);
    EXPECT_EQ (Text (one.get ()), "f, w=(int){ 4, 5 }");
  }

  // made here, dropped on a thread that ends; made there, dropped here
  std::vector<KrvCaps *> made_here;
  for (int i = 0; i < 40; i++)
    made_here.push_back (krv_caps_from_string ("a, x=(int){ 1, 2 }; b"));
  struct Handover {
    // No lock is needed for the vectors: made_here is filled before the thread starts, and made is
    // read after the join.
    std::vector<KrvCaps *> *drop;
    std::vector<KrvCaps *> made;
  } h{ &made_here, {} };
  GThread *t = g_thread_new (
      "handover",
      [] (gpointer data) -> gpointer {
        auto *h = static_cast<Handover *> (data);
        for (KrvCaps *c : *h->drop)
          krv_caps_unref (c);
        for (int i = 0; i < 40; i++)
          h->made.push_back (krv_caps_from_string ("c, y=(fraction){ 1/2, 1/3 }"));
        return NULL;
      },
      &h);
  g_thread_join (t);
  for (KrvCaps *c : h.made) {
    EXPECT_EQ (Text (c), "c, y=(fraction){ 1/2, 1/3 }");
    krv_caps_unref (c);
  }
  CapsPtr after = Parse ("d, z=(int){ 7, 8, 9 }");
  EXPECT_EQ (Text (after.get ()), "d, z=(int){ 7, 8, 9 }");
}

}  // namespace
