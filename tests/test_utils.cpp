// Numeric utilities: exact scaling, fractions, conversions, sequence numbers,
// binary search and timestamps.
#include <korvid/korvid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "logcapture.h"

namespace {

// Checks the library's numeric helpers against answers worked out by other means. The scaling
// tests take the expected value from reference_scale, which chains mul64, add64 and div128, and
// compare it with the library's result over fixed tables, overflow edges and seeded random
// operands. Fractions and conversions are checked against tables of expected results, binary
// search against a linear scan, and sequence numbers by collecting them from several threads.
// Where a bad argument is passed, the test pairs the refused call with an ExpectCheck naming the
// function and the failed condition, in the order of the calls.
class Utils : public krvtest::Test {};

/* ---- an independent exact reference for (val * num + c) / denom ---- */
// Built only from 64-bit arithmetic: 32-bit limbs for the product and a bitwise
// long division, so it shares nothing with the library's 128-bit path.

struct U128 {
  // The value is hi * 2^64 + lo.
  guint64 hi, lo;
};

// Schoolbook multiplication on 32-bit halves. p00 has weight 1, p01 and p10 have weight 2^32, and
// p11 has weight 2^64, so the two cross products straddle the border between lo and hi.
U128
mul64 (guint64 a, guint64 b)
{
  guint64 a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  guint64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // Three terms below 2^32 add up to less than 2^34, so this sum cannot wrap. Its low half becomes
  // the upper half of lo, and what lies above is the carry into hi.
  guint64 mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  U128 r;
  r.lo = (p00 & 0xffffffffu) | (mid << 32);
  // The shift in the line above drops the carry bits of mid, and they are added back here. hi
  // cannot wrap, because the largest product, (2^64 - 1)^2, has a high half of 2^64 - 2.
  r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return r;
}

U128
add64 (U128 x, guint64 c)
{
  U128 r = x;
  r.lo += c;
  // An unsigned sum is smaller than its addend exactly when it wrapped, and that is the carry.
  // After mul64 there is room for it, since hi is at most 2^64 - 2.
  if (r.lo < c)
    r.hi++;
  return r;
}

// Quotient of a 128-bit dividend by a 64-bit divisor, as 128 bits.
U128
div128 (U128 n, guint64 d)
{
  // d must not be zero. The tests skip a zero denominator or replace it with 1 before they get
  // here.
  U128 q = {0, 0};
  guint64 rem = 0;
  for (int bit = 127; bit >= 0; bit--) {
    // The remainder can need 65 bits once shifted, when d is above 2^63. The bit about to be lost
    // is kept in top. With d = 2^64 - 1 and rem = 2^64 - 2, shifting in a 1 gives 2^65 - 3, which
    // no longer fits.
    guint64 top = rem >> 63;
    rem = (rem << 1) | ((bit >= 64 ? n.hi >> (bit - 64) : n.lo >> bit) & 1);
    if (top || rem >= d) {
      // When top was set, the subtraction wraps and still gives the right remainder. In the
      // example above the stored 2^64 - 3 minus d comes out as 2^64 - 2, again below d.
      rem -= d;
      if (bit >= 64)
        q.hi |= G_GUINT64_CONSTANT (1) << (bit - 64);
      else
        q.lo |= G_GUINT64_CONSTANT (1) << bit;
    }
  }
  return q;
}

// c is the rounding term added before a floor division. With val 10, num 1 and denom 3, a c of 0
// gives 10 / 3 = 3 and a c of 2 gives 12 / 3 = 4. A quotient that needs more than 64 bits becomes
// G_MAXUINT64.
guint64
reference_scale (guint64 val, guint64 num, guint64 denom, guint64 c)
{
  U128 q = div128 (add64 (mul64 (val, num), c), denom);
  return q.hi ? G_MAXUINT64 : q.lo;
}

// The random test casts i % 3 to this type, so the values must stay 0, 1 and 2.
enum Rounding { FLOOR, ROUND, CEIL };

// For denom 3 the terms are 0, 1 and 2. For denom 2, ROUND adds 1, so 5 / 2 becomes 6 / 2 = 3 and
// halves go up. A zero denom would wrap in the CEIL case.
guint64
correction (guint64 denom, Rounding r)
{
  return r == FLOOR ? 0 : r == ROUND ? denom / 2 : denom - 1;
}

// Maps a rounding mode to its library function, so that one loop can cover the three variants.
// CEIL is reached through default.
guint64
scale64 (guint64 val, guint64 num, guint64 denom, Rounding r)
{
  switch (r) {
    case FLOOR: return krv_util_uint64_scale (val, num, denom);
    case ROUND: return krv_util_uint64_scale_round (val, num, denom);
    default: return krv_util_uint64_scale_ceil (val, num, denom);
  }
}

// The same mapping for the variants whose factors are gint.
guint64
scale32 (guint64 val, gint num, gint denom, Rounding r)
{
  switch (r) {
    case FLOOR: return krv_util_uint64_scale_int (val, num, denom);
    case ROUND: return krv_util_uint64_scale_int_round (val, num, denom);
    default: return krv_util_uint64_scale_int_ceil (val, num, denom);
  }
}

// Values on both sides of the 32-bit, 63-bit and 64-bit borders, where a carry between halves or a
// sign mistake would show. The table is used for val, num and denom alike.
const guint64 kInteresting[] = {
  0, 1, 2, 3, 7, 1000, 999999999, 1000000000,
  G_MAXUINT32 - 1, G_MAXUINT32, G_GUINT64_CONSTANT (1) << 32, (G_GUINT64_CONSTANT (1) << 32) + 1,
  G_GUINT64_CONSTANT (0x0123456789abcdef), G_MAXINT64, G_GUINT64_CONSTANT (1) << 63,
  G_MAXUINT64 - 1, G_MAXUINT64,
};

TEST_F (Utils, ScaleMatchesExactFormulaOverBoundaryTable)
{
  for (guint64 val : kInteresting)
    for (guint64 num : kInteresting)
      for (guint64 denom : kInteresting) {
        // A zero denominator is a refused argument and has its own test.
        if (denom == 0)
          continue;
        for (Rounding r : {FLOOR, ROUND, CEIL}) {
          // The shortcut for num 0 agrees with the formula, because c is at most denom - 1 and c /
          // denom is then 0.
          guint64 want = num == 0 ? 0 : reference_scale (val, num, denom, correction (denom, r));
          ASSERT_EQ (scale64 (val, num, denom, r), want)
              << val << " * " << num << " / " << denom << " rounding " << r;
        }
      }
}

TEST_F (Utils, ScaleMatchesExactFormulaAtOverflowBoundary)
{
  // For each ratio above 1 the largest val whose result still fits, and the
  // next one, which must give the overflow value.
  std::mt19937_64 rng (42);
  // Ratios picked by hand, from barely above 1, such as G_MAXUINT64 over G_MAXUINT64 - 1, up to
  // the largest possible. Random ones are added below.
  std::vector<std::pair<guint64, guint64>> ratios = {
    {2, 1}, {3, 2}, {G_MAXUINT64, G_MAXUINT64 - 1}, {G_MAXUINT64, 1},
    {G_GUINT64_CONSTANT (1) << 33, 3}, {1000000000, 999}, {G_MAXUINT32, 2},
  };
  for (int i = 0; i < 200; i++) {
    // Setting the low bit keeps a from being zero. Shifting b by 0 to 63 bits spreads its width,
    // so that very uneven ratios come up too.
    guint64 a = rng () | 1, b = rng () >> (rng () % 64);
    if (b == 0)
      b = 1;
    ratios.emplace_back (std::max (a, b), std::min (a, b));
  }
  for (auto [num, denom] : ratios) {
    // With num at or below denom the result never exceeds val, so there is no overflow edge to
    // look for.
    if (num <= denom)
      continue;
    for (Rounding r : {FLOOR, ROUND, CEIL}) {
      guint64 c = correction (denom, r);
      // val * num + c <= MAX * denom + (denom - 1)
      U128 limit = add64 (mul64 (G_MAXUINT64, denom), denom - 1);
      // Computes limit - c in 128 bits, borrowing one from hi when lo is smaller than c.
      U128 borrow = limit;
      if (borrow.lo < c)
        borrow.hi--;
      borrow.lo -= c;
      // The largest val that still fits. For 2/1 with FLOOR the limit is 2^64 - 1, so vmax is 2^63
      // - 1. Doubling that gives 2^64 - 2, while the next val gives 2^64 and overflows.
      U128 vmax = div128 (borrow, num);
      ASSERT_EQ (vmax.hi, 0u);
      guint64 v = vmax.lo;
      EXPECT_EQ (scale64 (v, num, denom, r), reference_scale (v, num, denom, c));
      // Keeps v + 1 from wrapping to 0.
      if (v != G_MAXUINT64) {
        EXPECT_EQ (scale64 (v + 1, num, denom, r), G_MAXUINT64)
            << "val " << v + 1 << " num " << num << " denom " << denom << " rounding " << r;
      }
    }
  }
}

TEST_F (Utils, ScaleMatchesExactFormulaOnRandomOperands)
{
  // A fixed seed makes a failure repeatable.
  std::mt19937_64 rng (7);
  for (int i = 0; i < 20000; i++) {
    // Mix widths so both the 32-bit and full 64-bit factor paths are hit.
    guint64 val = rng () >> (rng () % 64);
    guint64 num = rng () >> (rng () % 64);
    guint64 denom = rng () >> (rng () % 64);
    if (denom == 0)
      denom = 1;
    Rounding r = (Rounding) (i % 3);
    guint64 want = num == 0 ? 0 : reference_scale (val, num, denom, correction (denom, r));
    ASSERT_EQ (scale64 (val, num, denom, r), want) << val << " * " << num << " / " << denom;

    // Shifting by 33 to 63 bits leaves at most 31 bits, so the cast to gint cannot come out
    // negative.
    gint n32 = (gint) (rng () >> (33 + rng () % 31));
    gint d32 = (gint) (rng () >> (33 + rng () % 31));
    if (d32 <= 0)
      d32 = 1;
    want = n32 == 0 ? 0 : reference_scale (val, (guint64) n32, (guint64) d32, correction ((guint64) d32, r));
    ASSERT_EQ (scale32 (val, n32, d32, r), want) << val << " * " << n32 << " / " << d32;
  }
}

TEST_F (Utils, ScaleIntBoundaryTable)
{
  // No negative factors here, since those are refused. 65535 and 65536 sit at the 16-bit border,
  // and the last two at the top of gint.
  const gint factors[] = {0, 1, 2, 3, 1000, 1001, 65535, 65536, G_MAXINT - 1, G_MAXINT};
  for (guint64 val : kInteresting)
    for (gint num : factors)
      for (gint denom : factors) {
        if (denom == 0)
          continue;
        for (Rounding r : {FLOOR, ROUND, CEIL}) {
          guint64 want = num == 0 ? 0
                                  : reference_scale (val, (guint64) num, (guint64) denom,
                                                     correction ((guint64) denom, r));
          ASSERT_EQ (scale32 (val, num, denom, r), want)
              << val << " * " << num << " / " << denom << " rounding " << r;
        }
      }
}

TEST_F (Utils, ScaleSpecialCases)
{
  EXPECT_EQ (krv_util_uint64_scale (G_MAXUINT64, 2, 1), G_MAXUINT64);
  // The product needs more than 64 bits although the quotient fits, so a 64-bit intermediate would
  // give a wrong answer here.
  EXPECT_EQ (krv_util_uint64_scale (G_MAXUINT64, 3, 3), G_MAXUINT64);
  EXPECT_EQ (krv_util_uint64_scale_ceil (G_MAXUINT64, 3, 3), G_MAXUINT64);
  EXPECT_EQ (krv_util_uint64_scale_int (10, 1, 3), 3u);
  EXPECT_EQ (krv_util_uint64_scale_int_round (10, 1, 3), 3u);
  EXPECT_EQ (krv_util_uint64_scale_int_ceil (10, 1, 3), 4u);
  EXPECT_EQ (krv_util_uint64_scale_round (5, 1, 2), 3u);
  EXPECT_EQ (krv_util_uint64_scale_int_round (5, 1, 2), 3u);
  EXPECT_EQ (krv_util_uint64_scale (1, 0, G_MAXUINT64), 0u);
  // Clock-style use: one second of 48 kHz samples in nanoseconds.
  EXPECT_EQ (krv_util_uint64_scale_int (48000, KRV_SECOND / 1000, 48), (guint64) KRV_SECOND);
}

TEST_F (Utils, ScaleRefusesBadArguments)
{
  // A refusal returns the same number as an overflow, so only the logged check tells the two
  // apart.
  EXPECT_EQ (krv_util_uint64_scale (1, 1, 0), G_MAXUINT64);
  ExpectCheck ("_krv_util_uint64_scale", "denom != 0");
  EXPECT_EQ (krv_util_uint64_scale_round (1, 1, 0), G_MAXUINT64);
  ExpectCheck ("_krv_util_uint64_scale", "denom != 0");
  // num is 0 here, yet a zero denominator must still be refused and not answered with 0.
  EXPECT_EQ (krv_util_uint64_scale_ceil (1, 0, 0), G_MAXUINT64);
  ExpectCheck ("_krv_util_uint64_scale", "denom != 0");
  EXPECT_EQ (krv_util_uint64_scale_int (1, 1, 0), G_MAXUINT64);
  ExpectCheck ("_krv_util_uint64_scale_int", "denom > 0");
  EXPECT_EQ (krv_util_uint64_scale_int_ceil (1, 1, -3), G_MAXUINT64);
  ExpectCheck ("_krv_util_uint64_scale_int", "denom > 0");
  EXPECT_EQ (krv_util_uint64_scale_int_round (1, -1, 3), G_MAXUINT64);
  ExpectCheck ("_krv_util_uint64_scale_int", "num >= 0");
}

/* ---- fractions ---- */

TEST_F (Utils, GreatestCommonDivisor)
{
  // The result is never negative, and 0 comes only from two zeros. G_MININT is included because
  // its magnitude does not fit a gint.
  struct {
    gint a, b, want;
  } cases[] = {
    {0, 0, 0}, {12, 18, 6}, {-12, 18, 6}, {12, -18, 6}, {7, 0, 7}, {0, -7, 7},
    {17, 5, 1}, {G_MININT, -1, 1}, {G_MAXINT, G_MAXINT, G_MAXINT}, {1920, 1080, 120},
  };
  for (auto &c : cases)
    EXPECT_EQ (krv_util_greatest_common_divisor (c.a, c.b), c.want) << c.a << ", " << c.b;
}

TEST_F (Utils, DoubleToFraction)
{
  // Values too large for a gint, infinity included, are clamped to G_MAXINT/1 or -G_MAXINT/1. 0.1
  // and 30000/1001 have no exact double, yet the simple fraction must be found.
  struct {
    gdouble src;
    gint n, d;
  } cases[] = {
    {0.5, 1, 2}, {-0.25, -1, 4}, {1.0 / 3.0, 1, 3}, {0.1, 1, 10}, {1e30, G_MAXINT, 1},
    {-1e30, -G_MAXINT, 1}, {0.0, 0, 1}, {25.0, 25, 1}, {30000.0 / 1001.0, 30000, 1001},
    {16.0 / 9.0, 16, 9}, {INFINITY, G_MAXINT, 1},
  };
  for (auto &c : cases) {
    // Preset to a value no row expects, so an output that was not written shows up.
    gint n = 12345, d = 12345;
    krv_util_double_to_fraction (c.src, &n, &d);
    EXPECT_EQ (n, c.n) << c.src;
    EXPECT_EQ (d, c.d) << c.src;
  }

  // An irrational number gets a close convergent in lowest terms.
  gint n, d;
  krv_util_double_to_fraction (M_PI, &n, &d);
  EXPECT_NEAR ((gdouble) n / d, M_PI, 1e-9);
  EXPECT_EQ (krv_util_greatest_common_divisor (n, d), 1);
}

TEST_F (Utils, FractionToDouble)
{
  gdouble v = 0;
  krv_util_fraction_to_double (-3, 4, &v);
  EXPECT_DOUBLE_EQ (v, -0.75);
  krv_util_fraction_to_double (G_MAXINT, 1, &v);
  EXPECT_DOUBLE_EQ (v, (gdouble) G_MAXINT);
}

TEST_F (Utils, FractionMultiplyAndAdd)
{
  // Rows with ok FALSE leave n and d at 0 as filler, since the outputs are not compared after an
  // overflow. G_MAXINT/2 times 2/G_MAXINT fits only because equal factors cancel before
  // multiplying.
  struct {
    bool add;
    gint an, ad, bn, bd;
    gboolean ok;
    gint n, d;
  } cases[] = {
    {true, 1, 2, 1, 3, TRUE, 5, 6},
    {true, 1, 2, -1, 2, TRUE, 0, 1},
    {true, 0, 5, 3, 6, TRUE, 1, 2},
    {true, 4, 8, 0, 3, TRUE, 1, 2},
    {true, 1, 65536, 1, 65537, FALSE, 0, 0},      // denominator product overflows
    {true, G_MAXINT, 1, 1, 1, FALSE, 0, 0},       // the sum overflows
    {true, G_MAXINT, 2, 1, 3, FALSE, 0, 0},       // a cross product overflows
    {true, -G_MAXINT, 1, -2, 1, FALSE, 0, 0},     // the sum underflows
    {true, -G_MAXINT, 1, -1, 1, TRUE, G_MININT, 1}, // exactly the lowest int
    {true, 1, 6, 1, 3, TRUE, 1, 2},
    {false, 2, 3, 3, 4, TRUE, 1, 2},
    {false, G_MAXINT, 2, 2, G_MAXINT, TRUE, 1, 1}, // fits only after cross-reduction
    {false, 65536, 1, 65536, 1, FALSE, 0, 0},
    {false, 1, 65536, 1, 65536, FALSE, 0, 0},
    {false, -2, 3, 3, 4, TRUE, -1, 2},
    {false, 0, 3, 3, 4, TRUE, 0, 1},
  };
  for (auto &c : cases) {
    gint n = 777, d = 777;
    gboolean ok = c.add ? krv_util_fraction_add (c.an, c.ad, c.bn, c.bd, &n, &d)
                        : krv_util_fraction_multiply (c.an, c.ad, c.bn, c.bd, &n, &d);
    EXPECT_EQ (ok, c.ok) << (c.add ? "add " : "mul ") << c.an << "/" << c.ad << ", " << c.bn
                         << "/" << c.bd;
    if (ok && c.ok) {
      EXPECT_EQ (n, c.n) << c.an << "/" << c.ad << ", " << c.bn << "/" << c.bd;
      EXPECT_EQ (d, c.d) << c.an << "/" << c.ad << ", " << c.bn << "/" << c.bd;
    }
  }
}

TEST_F (Utils, FractionCompare)
{
  // Either denominator may be negative, so -1/2 equals 1/-2. The two fractions in the last row
  // differ by far less than the spacing of doubles near 1, so comparing them as doubles would call
  // them equal.
  struct {
    gint an, ad, bn, bd, want;
  } cases[] = {
    {1, 2, 2, 4, 0}, {1, 3, 1, 2, -1}, {1, 2, 1, 3, 1}, {-1, 2, 1, -2, 0},
    {1, -2, 0, 1, -1}, {0, 1, 1, -2, 1}, {G_MAXINT, 1, G_MAXINT - 1, 1, 1},
    {G_MININT, 1, G_MAXINT, 1, -1}, {G_MAXINT, G_MAXINT - 1, G_MAXINT - 1, G_MAXINT - 2, -1},
  };
  for (auto &c : cases)
    EXPECT_EQ (krv_util_fraction_compare (c.an, c.ad, c.bn, c.bd), c.want)
        << c.an << "/" << c.ad << " vs " << c.bn << "/" << c.bd;
}

TEST_F (Utils, FractionsRefuseBadArguments)
{
  gint n, d;
  gdouble v;
  krv_util_fraction_to_double (1, 2, NULL);
  ExpectCheck ("krv_util_fraction_to_double", "dest != NULL");
  // A known value, so the check below can show that the refused call left the destination alone.
  v = 5.0;
  krv_util_fraction_to_double (1, 0, &v);
  ExpectCheck ("krv_util_fraction_to_double", "src_d != 0");
  EXPECT_EQ (v, 5.0);
  krv_util_double_to_fraction (0.5, NULL, &d);
  ExpectCheck ("krv_util_double_to_fraction", "dest_n != NULL");
  krv_util_double_to_fraction (0.5, &n, NULL);
  ExpectCheck ("krv_util_double_to_fraction", "dest_d != NULL");
  EXPECT_FALSE (krv_util_fraction_multiply (1, 2, 1, 2, NULL, &d));
  ExpectCheck ("krv_util_fraction_multiply", "res_n != NULL");
  EXPECT_FALSE (krv_util_fraction_multiply (1, 2, 1, 2, &n, NULL));
  ExpectCheck ("krv_util_fraction_multiply", "res_d != NULL");
  EXPECT_FALSE (krv_util_fraction_multiply (1, 0, 1, 2, &n, &d));
  ExpectCheck ("krv_util_fraction_multiply", "a_d != 0");
  EXPECT_FALSE (krv_util_fraction_add (1, 2, 1, 0, &n, &d));
  ExpectCheck ("krv_util_fraction_add", "b_d != 0");
  // The answer for a bad denominator is 0, the same as for equal fractions. Only the log shows the
  // difference.
  EXPECT_EQ (krv_util_fraction_compare (1, 0, 1, 2), 0);
  ExpectCheck ("krv_util_fraction_compare", "a_d != 0 && b_d != 0");
}

/* ---- conversions ---- */

TEST_F (Utils, Guint64DoubleConversionsCoverTheUpperHalf)
{
  // The first value a signed 64-bit integer cannot hold. A conversion that goes through gint64
  // would go wrong from here on.
  const guint64 two63 = G_GUINT64_CONSTANT (1) << 63;
  EXPECT_DOUBLE_EQ (krv_util_guint64_to_gdouble (two63), 9223372036854775808.0);
  // G_MAXUINT64 has no exact double, and the nearest one is 2^64.
  EXPECT_DOUBLE_EQ (krv_util_guint64_to_gdouble (G_MAXUINT64), 18446744073709551616.0);
  EXPECT_DOUBLE_EQ (krv_util_guint64_to_gdouble (12345), 12345.0);

  // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, as doubles in the upper
  // half lie 2048 apart.
  struct {
    gdouble in;
    guint64 out;
  } cases[] = {
    {0.0, 0},
    {1e10, G_GUINT64_CONSTANT (10000000000)},
    {9223372036854775808.0, two63},
    {18446744073709549568.0, G_GUINT64_CONSTANT (18446744073709549568)},
    {13835058055282163712.0, G_GUINT64_CONSTANT (13835058055282163712)},
  };
  for (auto &c : cases)
    EXPECT_EQ (krv_util_gdouble_to_guint64 (c.in), c.out) << c.in;

  // Round trip of values that doubles represent exactly.
  for (guint64 v : {two63 + 4096, G_GUINT64_CONSTANT (1) << 52, G_MAXUINT64 - 2047})
    EXPECT_EQ (krv_util_gdouble_to_guint64 (krv_util_guint64_to_gdouble (v)), v);
}

/* ---- sequence numbers ---- */

TEST_F (Utils, SeqnumCompareAcrossWrapAround)
{
  // The difference is taken modulo 2^32 and read as signed. 5 - 0xfffffffe is 7, so 5 counts as
  // the later number.
  EXPECT_GT (krv_util_seqnum_compare (5, 0xfffffffe), 0);
  EXPECT_LT (krv_util_seqnum_compare (0xfffffffe, 5), 0);
  EXPECT_EQ (krv_util_seqnum_compare (9, 9), 0);
  EXPECT_EQ (krv_util_seqnum_compare (10, 3), 7);
  EXPECT_EQ (krv_util_seqnum_compare (3, 10), -7);
}

TEST_F (Utils, SeqnumNextIsUniqueAcrossThreads)
{
  constexpr int kThreads = 8, kPerThread = 20000;
  // Sized before the threads start, so each thread writes only to its own inner vector and no lock
  // is needed.
  std::vector<std::vector<guint32>> got (kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back ([&, t] {
      got[t].reserve (kPerThread);
      for (int i = 0; i < kPerThread; i++)
        got[t].push_back (krv_util_seqnum_next ());
    });
  for (auto &th : threads)
    th.join ();

  std::vector<guint32> all;
  for (auto &v : got) {
    // Each thread sees its own numbers in increasing order.
    for (size_t i = 1; i < v.size (); i++)
      ASSERT_GT (krv_util_seqnum_compare (v[i], v[i - 1]), 0);
    all.insert (all.end (), v.begin (), v.end ());
  }
  // A plain numeric sort, so the check below holds only for a run that does not pass from
  // 0xffffffff to 0.
  std::sort (all.begin (), all.end ());
  // No duplicates and no gaps: together they are one run of the counter.
  for (size_t i = 1; i < all.size (); i++)
    ASSERT_EQ (all[i], all[i - 1] + 1);
  // Holds only if nothing else in the process draws a number in the meantime.
  EXPECT_EQ (krv_util_seqnum_next (), all.back () + 1);
}

/* ---- timestamps ---- */

TEST_F (Utils, TimestampIsWallClockNanoseconds)
{
  // g_get_real_time counts microseconds. The two readings bracket the timestamp, and the same
  // resolution is why ts must be a multiple of 1000.
  gint64 before = g_get_real_time ();
  KrvClockTime ts = krv_util_get_timestamp ();
  gint64 after = g_get_real_time ();
  EXPECT_GE (ts, (KrvClockTime) before * 1000);
  EXPECT_LE (ts, (KrvClockTime) after * 1000);
  EXPECT_EQ (ts % 1000, 0u);
}

TEST_F (Utils, AtomicIntSet)
{
  gint x = 3;
  krv_atomic_int_set (&x, -9);
  EXPECT_EQ (x, -9);
}

/* ---- binary search ---- */

gint
compare_int (gconstpointer element, gconstpointer search, gpointer user_data)
{
  (*(int *) user_data)++;
  // The array element comes first and the key second. Comparing avoids the overflow that a
  // subtraction could cause. The counter behind user_data lets a test limit the number of calls.
  gint a = *(const gint *) element, b = *(const gint *) search;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Linear reference for the three modes.
const gint *
linear_search (const std::vector<gint> &v, gint x, KrvSearchMode mode)
{
  // An exact match wins in each of the modes.
  for (auto &e : v)
    if (e == x)
      return &e;
  if (mode == KRV_SEARCH_MODE_BEFORE) {
    // The elements ascend, so the last smaller one seen is the nearest.
    const gint *best = nullptr;
    for (auto &e : v)
      if (e < x)
        best = &e;
    return best;
  }
  if (mode == KRV_SEARCH_MODE_AFTER) {
    for (auto &e : v)
      if (e > x)
        return &e;
  }
  return nullptr;
}

TEST_F (Utils, BinarySearchExample)
{
  gint data[] = {1, 3, 5, 9};
  // 7 is missing from the data, so EXACT finds nothing, BEFORE gives 5 at index 2 and AFTER gives
  // 9 at index 3.
  gint key = 7, calls = 0;
  EXPECT_EQ (krv_util_array_binary_search (data, 4, sizeof (gint), compare_int,
                                           KRV_SEARCH_MODE_EXACT, &key, &calls),
             nullptr);
  EXPECT_EQ (krv_util_array_binary_search (data, 4, sizeof (gint), compare_int,
                                           KRV_SEARCH_MODE_BEFORE, &key, &calls),
             &data[2]);
  EXPECT_EQ (krv_util_array_binary_search (data, 4, sizeof (gint), compare_int,
                                           KRV_SEARCH_MODE_AFTER, &key, &calls),
             &data[3]);
}

TEST_F (Utils, BinarySearchAgreesWithLinearSearch)
{
  for (int n = 0; n <= 12; n++) {
    std::vector<gint> v;
    for (int i = 0; i < n; i++)
      v.push_back (2 * i + 1);  // odd values: even keys never match
    // The largest element is 2n - 1, so the keys run from below the first element to beyond the
    // last and fall into each gap.
    for (gint key = -1; key <= 2 * n + 1; key++)
      for (KrvSearchMode mode :
           {KRV_SEARCH_MODE_EXACT, KRV_SEARCH_MODE_BEFORE, KRV_SEARCH_MODE_AFTER}) {
        int calls = 0;
        // An empty vector may have a null data pointer, which would be refused as an argument. The
        // address of key is passed instead and is not read as an element when n is 0.
        gpointer got = krv_util_array_binary_search (v.empty () ? (gpointer) &key : v.data (), n,
                                                     sizeof (gint), compare_int, mode, &key,
                                                     &calls);
        // Compares addresses, so the right element must be found and not just an equal number.
        EXPECT_EQ (got, (gpointer) linear_search (v, key, mode))
            << "n " << n << " key " << key << " mode " << mode;
        // Logarithmic: two end probes plus a bisection.
        EXPECT_LE (calls, 2 + (int) std::ceil (std::log2 (n + 1)) + 1);
      }
  }
}

TEST_F (Utils, BinarySearchRefusesBadArguments)
{
  gint data[] = {1}, key = 1, calls = 0;
  EXPECT_EQ (krv_util_array_binary_search (NULL, 1, sizeof (gint), compare_int,
                                           KRV_SEARCH_MODE_EXACT, &key, &calls),
             nullptr);
  ExpectCheck ("krv_util_array_binary_search", "array != NULL");
  EXPECT_EQ (krv_util_array_binary_search (data, 1, 0, compare_int, KRV_SEARCH_MODE_EXACT,
                                           &key, &calls),
             nullptr);
  ExpectCheck ("krv_util_array_binary_search", "element_size > 0");
  EXPECT_EQ (krv_util_array_binary_search (data, 1, sizeof (gint), NULL,
                                           KRV_SEARCH_MODE_EXACT, &key, &calls),
             nullptr);
  ExpectCheck ("krv_util_array_binary_search", "search_func != NULL");
}

TEST_F (Utils, SearchModeEnumType)
{
  // The reference keeps the enum class, and with it the strings read below, alive until the unref.
  GEnumClass *klass = (GEnumClass *) g_type_class_ref (krv_search_mode_get_type ());
  EXPECT_STREQ (g_enum_get_value (klass, KRV_SEARCH_MODE_EXACT)->value_nick, "exact");
  EXPECT_STREQ (g_enum_get_value (klass, KRV_SEARCH_MODE_BEFORE)->value_nick, "before");
  EXPECT_STREQ (g_enum_get_value (klass, KRV_SEARCH_MODE_AFTER)->value_nick, "after");
  g_type_class_unref (klass);
}

}  // namespace
