/* Numeric utilities: exact scaling, fractions, conversions, sequence numbers,
 * binary search and timestamps. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvstructure.h>
#include <korvid/krvutils.h>
#include <korvid/krvvalue.h>

#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <string>

namespace {

typedef unsigned __int128 krv_u128;

}  // namespace

/* The one process-wide counter shared by events and messages. */
static std::atomic<guint32> seqnum_counter{0};

/* Euclid on 64-bit magnitudes: G_MININT has no 32-bit absolute value and
 * G_MININT % -1 traps, so the 32-bit inputs are widened first. */
static gint64
gcd64 (gint64 a, gint64 b)
{
  if (a < 0)
    a = -a;
  if (b < 0)
    b = -b;
  while (b != 0) {
    gint64 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

/* Divides a 32-bit value by the gcd of the pair; the pair is never (0, 0)
 * here, so the divisor is at least 1 (2^31 only when both are 0 or G_MININT). */
static void
reduce (gint *n, gint *d)
{
  gint64 g = gcd64 (*n, *d);
  if (g > 1) {
    *n = (gint) (*n / g);
    *d = (gint) (*d / g);
  }
}

/* ---- scaling ---- */

static guint64
_krv_util_uint64_scale (guint64 val, guint64 num, guint64 denom, guint64 correct)
{
  krv_return_val_if_fail (denom != 0, G_MAXUINT64);

  if (G_UNLIKELY (num == 0))
    return 0;
  if (G_UNLIKELY (num == denom))
    return val;

  /* (2^64 - 1)^2 + 2^64 - 2 still fits in 128 bits, so the sum is exact. */
  krv_u128 product = (krv_u128) val * num + correct;
  krv_u128 quotient = product / denom;
  if (G_UNLIKELY (quotient > G_MAXUINT64))
    return G_MAXUINT64;
  return (guint64) quotient;
}

static guint64
_krv_util_uint64_scale_int (guint64 val, gint num, gint denom, gint correct)
{
  krv_return_val_if_fail (denom > 0, G_MAXUINT64);
  krv_return_val_if_fail (num >= 0, G_MAXUINT64);

  if (G_UNLIKELY (num == 0))
    return 0;
  if (G_UNLIKELY (num == denom))
    return val;

  /* Below 2^96: the 128-bit type holds the 96-bit intermediate. */
  krv_u128 product = (krv_u128) val * (guint32) num + (guint32) correct;
  krv_u128 quotient = product / (guint32) denom;
  if (G_UNLIKELY (quotient > G_MAXUINT64))
    return G_MAXUINT64;
  return (guint64) quotient;
}

guint64
krv_util_uint64_scale (guint64 val, guint64 num, guint64 denom)
{
  return _krv_util_uint64_scale (val, num, denom, 0);
}

guint64
krv_util_uint64_scale_round (guint64 val, guint64 num, guint64 denom)
{
  return _krv_util_uint64_scale (val, num, denom, denom >> 1);
}

guint64
krv_util_uint64_scale_ceil (guint64 val, guint64 num, guint64 denom)
{
  /* denom 0 is refused inside; don't let the correction wrap first. */
  return _krv_util_uint64_scale (val, num, denom, denom ? denom - 1 : 0);
}

guint64
krv_util_uint64_scale_int (guint64 val, gint num, gint denom)
{
  return _krv_util_uint64_scale_int (val, num, denom, 0);
}

guint64
krv_util_uint64_scale_int_round (guint64 val, gint num, gint denom)
{
  return _krv_util_uint64_scale_int (val, num, denom, denom > 0 ? denom / 2 : 0);
}

guint64
krv_util_uint64_scale_int_ceil (guint64 val, gint num, gint denom)
{
  return _krv_util_uint64_scale_int (val, num, denom, denom > 0 ? denom - 1 : 0);
}

/* ---- fractions ---- */

gint
krv_util_greatest_common_divisor (gint a, gint b)
{
  return (gint) gcd64 (a, b);
}

void
krv_util_fraction_to_double (gint src_n, gint src_d, gdouble *dest)
{
  krv_return_if_fail (dest != NULL);
  krv_return_if_fail (src_d != 0);

  *dest = ((gdouble) src_n) / ((gdouble) src_d);
}

void
krv_util_double_to_fraction (gdouble src, gint *dest_n, gint *dest_d)
{
  krv_return_if_fail (dest_n != NULL);
  krv_return_if_fail (dest_d != NULL);

  const gdouble V = std::fabs (src);
  gdouble F = V;
  gint64 N1 = 1, D1 = 0, N0 = 0, D0 = 1;
  gint64 N = 0, D = 0;

  for (int terms = 1;; terms++) {
    gdouble A = std::floor (F);
    /* Also catches infinities and NaN before the conversion below. */
    if (!(A <= G_MAXINT)) {
      N = N1;
      D = D1;
      break;
    }
    gint64 a = (gint64) A;
    gint64 N2 = a * N1 + N0;
    gint64 D2 = a * D1 + D0;
    if (N2 > G_MAXINT || D2 > G_MAXINT) {
      N = N1;
      D = D1;
      break;
    }
    if (F - A < 1e-10 || std::fabs (V - (gdouble) N2 / (gdouble) D2) < 1e-20 || terms >= 30) {
      N = N2;
      D = D2;
      break;
    }
    F = 1.0 / (F - A);
    N0 = N1;
    D0 = D1;
    N1 = N2;
    D1 = D2;
  }

  if (D == 0) {
    N = G_MAXINT;
    D = 1;
  }
  if (src < 0.0)
    N = -N;

  gint64 g = gcd64 (N, D);
  if (g > 1) {
    N /= g;
    D /= g;
  }
  *dest_n = (gint) N;
  *dest_d = (gint) D;
}

gboolean
krv_util_fraction_multiply (gint a_n, gint a_d, gint b_n, gint b_d, gint *res_n,
                            gint *res_d)
{
  krv_return_val_if_fail (res_n != NULL, FALSE);
  krv_return_val_if_fail (res_d != NULL, FALSE);
  krv_return_val_if_fail (a_d != 0, FALSE);
  krv_return_val_if_fail (b_d != 0, FALSE);

  reduce (&a_n, &a_d);
  reduce (&b_n, &b_d);

  /* Cross-reduce so that results that fit are not refused needlessly. */
  gint64 g = gcd64 (a_n, b_d);
  if (g > 1) {
    a_n = (gint) (a_n / g);
    b_d = (gint) (b_d / g);
  }
  g = gcd64 (b_n, a_d);
  if (g > 1) {
    b_n = (gint) (b_n / g);
    a_d = (gint) (a_d / g);
  }

  gint64 n = (gint64) a_n * b_n;
  gint64 d = (gint64) a_d * b_d;
  if ((n < 0 ? -n : n) > G_MAXINT || (d < 0 ? -d : d) > G_MAXINT)
    return FALSE;

  gint rn = (gint) n, rd = (gint) d;
  reduce (&rn, &rd);
  *res_n = rn;
  *res_d = rd;
  return TRUE;
}

gboolean
krv_util_fraction_add (gint a_n, gint a_d, gint b_n, gint b_d, gint *res_n, gint *res_d)
{
  krv_return_val_if_fail (res_n != NULL, FALSE);
  krv_return_val_if_fail (res_d != NULL, FALSE);
  krv_return_val_if_fail (a_d != 0, FALSE);
  krv_return_val_if_fail (b_d != 0, FALSE);

  reduce (&a_n, &a_d);
  reduce (&b_n, &b_d);

  if (a_n == 0) {
    *res_n = b_n;
    *res_d = b_d;
    return TRUE;
  }
  if (b_n == 0) {
    *res_n = a_n;
    *res_d = a_d;
    return TRUE;
  }

  auto fits = [] (gint64 v) { return v >= G_MININT && v <= G_MAXINT; };
  gint64 x = (gint64) a_n * b_d;
  gint64 y = (gint64) b_n * a_d;
  gint64 d = (gint64) a_d * b_d;
  if (!fits (x) || !fits (y) || !fits (d) || !fits (x + y))
    return FALSE;

  gint rn = (gint) (x + y), rd = (gint) d;
  if (rn == 0) {
    rd = 1;
  } else {
    reduce (&rn, &rd);
  }
  *res_n = rn;
  *res_d = rd;
  return TRUE;
}

gint
krv_util_fraction_compare (gint a_n, gint a_d, gint b_n, gint b_d)
{
  krv_return_val_if_fail (a_d != 0 && b_d != 0, 0);

  reduce (&a_n, &a_d);
  reduce (&b_n, &b_d);

  if (a_n == b_n && a_d == b_d)
    return 0;

  /* Cross-multiplying is only order-preserving with positive denominators;
   * move the signs to the numerators (in 64 bits: G_MININT has no negation). */
  gint64 an = a_n, ad = a_d, bn = b_n, bd = b_d;
  if (ad < 0) {
    an = -an;
    ad = -ad;
  }
  if (bd < 0) {
    bn = -bn;
    bd = -bd;
  }

  /* |an * bd| <= 2^62: no overflow. */
  gint64 lhs = an * bd;
  gint64 rhs = bn * ad;
  if (lhs > rhs)
    return 1;
  if (lhs < rhs)
    return -1;
  return 0;
}

/* ---- conversions ---- */

gdouble
krv_util_guint64_to_gdouble (guint64 value)
{
  return (gdouble) value;
}

guint64
krv_util_gdouble_to_guint64 (gdouble value)
{
  const gdouble two63 = 9223372036854775808.0;
  const gdouble two64 = 18446744073709551616.0;

  if (value < two63) {
    /* Negative values wrap as they would through a signed conversion; values
     * below the signed range (and NaN) have no such image. */
    if (!(value >= -two63))
      return 0;
    return (guint64) (gint64) value;
  }
  if (value >= two64)
    return G_MAXUINT64;
  return (guint64) (gint64) (value - two64);
}

/* ---- sequence numbers ---- */

guint32
krv_util_seqnum_next (void)
{
  return seqnum_counter.fetch_add (1, std::memory_order_relaxed);
}

gint32
krv_util_seqnum_compare (guint32 s1, guint32 s2)
{
  return (gint32) (s1 - s2);
}

/* ---- other ---- */

KrvClockTime
krv_util_get_timestamp (void)
{
  gint64 now = g_get_real_time ();
  return (KrvClockTime) (now / G_USEC_PER_SEC) * KRV_SECOND +
         (KrvClockTime) (now % G_USEC_PER_SEC) * KRV_USECOND;
}

void
krv_atomic_int_set (gint *atomic_int, gint value)
{
  g_atomic_int_set (atomic_int, value);
}

gpointer
krv_util_array_binary_search (gpointer array, guint num_elements, gsize element_size,
                              GCompareDataFunc search_func, KrvSearchMode mode,
                              gconstpointer search_data, gpointer user_data)
{
  krv_return_val_if_fail (array != NULL, NULL);
  krv_return_val_if_fail (element_size > 0, NULL);
  krv_return_val_if_fail (search_func != NULL, NULL);

  if (num_elements == 0)
    return NULL;

  guint8 *data = (guint8 *) array;
  auto at = [&] (gint64 i) -> gpointer { return data + (gsize) i * element_size; };

  gint cmp = search_func (at (0), search_data, user_data);
  if (cmp == 0 || (cmp > 0 && mode == KRV_SEARCH_MODE_AFTER))
    return at (0);
  if (cmp > 0)
    return NULL;

  const gint64 last = (gint64) num_elements - 1;
  cmp = search_func (at (last), search_data, user_data);
  if (cmp == 0 || (cmp < 0 && mode == KRV_SEARCH_MODE_BEFORE))
    return at (last);
  if (cmp < 0)
    return NULL;

  /* From here the first element is before the value and the last after it, so
   * the neighbours used below always exist. */
  gint64 left = 0, right = last, mid = 0;
  while (left <= right) {
    mid = left + (right - left) / 2;
    cmp = search_func (at (mid), search_data, user_data);
    if (cmp == 0)
      return at (mid);
    if (cmp < 0)
      left = mid + 1;
    else
      right = mid - 1;
  }

  switch (mode) {
    case KRV_SEARCH_MODE_AFTER:
      return cmp > 0 ? at (mid) : at (mid + 1);
    case KRV_SEARCH_MODE_BEFORE:
      if (cmp < 0)
        return at (mid);
      return mid > 0 ? at (mid - 1) : NULL;
    case KRV_SEARCH_MODE_EXACT:
    default:
      return NULL;
  }
}

/* ---- pad and element utilities ---- */

/* ---- setting values from text ---- */

void
krv_util_set_value_from_string (GValue *value, const gchar *value_str)
{
  krv_return_if_fail (value != NULL);
  krv_return_if_fail (value_str != NULL);

  KRV_CAT_DEBUG (KRV_CAT_PARAMS, "parsing '%s' to type %s", value_str,
                 g_type_name (G_VALUE_TYPE (value)));

  gboolean res = krv_value_deserialize (value, value_str);
  if (!res && G_VALUE_TYPE (value) == G_TYPE_BOOLEAN) {
    g_value_set_boolean (value, FALSE);
    res = TRUE;
  }
  krv_return_if_fail (res);
}

void
krv_util_set_object_arg (GObject *object, const gchar *name, const gchar *value)
{
  krv_return_if_fail (G_IS_OBJECT (object));
  krv_return_if_fail (name != NULL);
  krv_return_if_fail (value != NULL);

  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), name);
  if (!pspec)
    return;

  KRV_DEBUG ("pspec->flags is %d, pspec->value_type is %s", pspec->flags,
             g_type_name (pspec->value_type));
  if (!(pspec->flags & G_PARAM_WRITABLE))
    return;
  /* a construct-only property can't be set on a live object */
  if (pspec->flags & G_PARAM_CONSTRUCT_ONLY)
    return;

  GValue v = G_VALUE_INIT;
  g_value_init (&v, pspec->value_type);
  if (pspec->value_type == KRV_TYPE_STRUCTURE && strcmp (value, "NULL") == 0) {
    g_object_set_property (object, pspec->name, &v);
  } else if (krv_value_deserialize (&v, value)) {
    g_object_set_property (object, pspec->name, &v);
  }
  g_value_unset (&v);
}

/* ---- why a link failed ---- */

static thread_local std::string link_failure;
static thread_local bool link_failure_set = false;

static std::string
value_text (const GValue *value)
{
  gchar *s = krv_value_serialize (value);
  std::string text = s ? s : "(unprintable)";
  g_free (s);
  return text;
}

void
_krv_link_failure_clear (void)
{
  link_failure.clear ();
  link_failure_set = false;
}

void
_krv_link_failure_set (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *text = g_strdup_vprintf (format, args);
  va_end (args);
  link_failure = text;
  link_failure_set = true;
  g_free (text);
}

const gchar *
_krv_link_failure_get (void)
{
  return link_failure_set ? link_failure.c_str () : NULL;
}

gchar *
_krv_caps_describe_mismatch (const KrvCaps *caps1, const KrvCaps *caps2)
{
  if (caps1 == NULL || caps2 == NULL)
    return g_strdup ("no caps");
  if (krv_caps_can_intersect (caps1, caps2))
    return NULL;
  if (krv_caps_is_empty (caps1) || krv_caps_is_empty (caps2))
    return g_strdup ("the caps are empty");

  /* A field that disagrees says more than a differing media type. */
  std::string type_text;
  guint n1 = krv_caps_get_size (caps1), n2 = krv_caps_get_size (caps2);
  for (guint i = 0; i < n1; i++) {
    const KrvStructure *s1 = krv_caps_get_structure (caps1, i);
    for (guint j = 0; j < n2; j++) {
      const KrvStructure *s2 = krv_caps_get_structure (caps2, j);
      const gchar *name1 = krv_structure_get_name (s1), *name2 = krv_structure_get_name (s2);
      if (g_strcmp0 (name1, name2) != 0) {
        if (type_text.empty ())
          type_text = std::string ("media type \"") + name1 + "\" against \"" + name2 + "\"";
        continue;
      }
      gint nf = krv_structure_n_fields (s1);
      for (gint f = 0; f < nf; f++) {
        const gchar *field = krv_structure_nth_field_name (s1, (guint) f);
        const GValue *v1 = krv_structure_get_value (s1, field);
        const GValue *v2 = krv_structure_get_value (s2, field);
        GValue common = G_VALUE_INIT;
        gboolean meet = v1 && v2 ? krv_value_intersect (&common, v1, v2) : TRUE;
        if (G_IS_VALUE (&common))
          g_value_unset (&common);
        if (!meet) {
          std::string text = std::string ("field \"") + field + "\": " + value_text (v1) +
                             " against " + value_text (v2);
          return g_strdup (text.c_str ());
        }
      }
    }
  }
  if (type_text.empty ())
    type_text = "the caps do not intersect";
  return g_strdup (type_text.c_str ());
}

void
_krv_link_failure_set_pads (KrvPad *srcpad, KrvPad *sinkpad, gint ret)
{
  std::string why;
  switch (ret) {
    case KRV_PAD_LINK_WRONG_HIERARCHY:
      why = "the pads are not in the same bin";
      break;
    case KRV_PAD_LINK_WAS_LINKED:
      why = "a pad is already linked";
      break;
    case KRV_PAD_LINK_WRONG_DIRECTION:
      why = "the pad directions do not fit";
      break;
    case KRV_PAD_LINK_NOFORMAT: {
      KrvCaps *c1 = krv_pad_get_caps_reffed (srcpad);
      KrvCaps *c2 = krv_pad_get_caps_reffed (sinkpad);
      gchar *mismatch = _krv_caps_describe_mismatch (c1, c2);
      why = std::string ("caps do not meet: ") + (mismatch ? mismatch : "the caps do not intersect");
      g_free (mismatch);
      g_clear_pointer (&c1, krv_caps_unref);
      g_clear_pointer (&c2, krv_caps_unref);
      break;
    }
    case KRV_PAD_LINK_NOSCHED:
      why = "the pads cannot be scheduled together";
      break;
    case KRV_PAD_LINK_REFUSED:
      why = "the link was refused";
      break;
    default:
      why = "the link failed";
      break;
  }
  _krv_link_failure_set ("%s:%s to %s:%s: %s", KRV_DEBUG_PAD_NAME (srcpad),
                         KRV_DEBUG_PAD_NAME (sinkpad), why.c_str ());
}

static thread_local std::string negotiation_failure;

void
_krv_negotiation_failure_set (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *text = g_strdup_vprintf (format, args);
  va_end (args);
  negotiation_failure = text;
  g_free (text);
}

gchar *
_krv_negotiation_failure_annotate (gchar *debug)
{
  if (negotiation_failure.empty ())
    return debug;
  if (debug && strstr (debug, "not-negotiated")) {
    gchar *annotated = g_strdup_printf ("%s\n%s", debug, negotiation_failure.c_str ());
    g_free (debug);
    debug = annotated;
  }
  negotiation_failure.clear ();
  return debug;
}

/* ---- factory caps checks ---- */

static gboolean
factory_can_caps (KrvElementFactory *factory, const KrvCaps *caps, KrvPadDirection direction,
                  gboolean any)
{
  for (const GList *walk = krv_element_factory_get_static_pad_templates (factory); walk;
       walk = walk->next) {
    KrvStaticPadTemplate *templ = (KrvStaticPadTemplate *) walk->data;
    if (templ->direction != direction)
      continue;
    KrvCaps *templcaps = krv_static_caps_get (&templ->static_caps);
    gboolean ok = any ? krv_caps_can_intersect (caps, templcaps)
                      : krv_caps_is_always_compatible (caps, templcaps);
    krv_caps_unref (templcaps);
    if (ok)
      return TRUE;
  }
  return FALSE;
}

gboolean
krv_element_factory_can_src_all_caps (KrvElementFactory *factory, const KrvCaps *caps)
{
  krv_return_val_if_fail (factory != NULL, FALSE);
  krv_return_val_if_fail (caps != NULL, FALSE);
  return factory_can_caps (factory, caps, KRV_PAD_SRC, FALSE);
}

gboolean
krv_element_factory_can_sink_all_caps (KrvElementFactory *factory, const KrvCaps *caps)
{
  krv_return_val_if_fail (factory != NULL, FALSE);
  krv_return_val_if_fail (caps != NULL, FALSE);
  return factory_can_caps (factory, caps, KRV_PAD_SINK, FALSE);
}

gboolean
krv_element_factory_can_src_any_caps (KrvElementFactory *factory, const KrvCaps *caps)
{
  krv_return_val_if_fail (factory != NULL, FALSE);
  krv_return_val_if_fail (caps != NULL, FALSE);
  return factory_can_caps (factory, caps, KRV_PAD_SRC, TRUE);
}

gboolean
krv_element_factory_can_sink_any_caps (KrvElementFactory *factory, const KrvCaps *caps)
{
  krv_return_val_if_fail (factory != NULL, FALSE);
  krv_return_val_if_fail (caps != NULL, FALSE);
  return factory_can_caps (factory, caps, KRV_PAD_SINK, TRUE);
}

gboolean
krv_element_factory_can_src_caps (KrvElementFactory *factory, const KrvCaps *caps)
{
  return krv_element_factory_can_src_all_caps (factory, caps);
}

gboolean
krv_element_factory_can_sink_caps (KrvElementFactory *factory, const KrvCaps *caps)
{
  return krv_element_factory_can_sink_all_caps (factory, caps);
}
