/* The fraction parameter specification. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvparamspecs.h>

#include <string.h>

#undef KRV_CAT_CURRENT
// Defines a GObject parameter type for fraction-valued properties, where each spec carries a
// minimum, a maximum and a default as numerator and denominator pairs. The type is registered
// once, on first request, with the callbacks GLib uses to initialise a spec, produce its default,
// check a value and order two values. The constructor stores the limits and then sends its own
// default through that same check, so a spec whose default breaks its limits is not handed out.
#define KRV_CAT_CURRENT KRV_CAT_PARAMS

static void
param_fraction_init (GParamSpec *pspec)
{
  KrvParamSpecFraction *fspec = KRV_PARAM_SPEC_FRACTION (pspec);
  // A range that is valid by itself until the constructor overwrites it: 0/1 up to G_MAXINT/1,
  // with 1/1 as the default.
  fspec->min_num = 0;
  fspec->min_den = 1;
  fspec->max_num = G_MAXINT;
  fspec->max_den = 1;
  fspec->def_num = 1;
  fspec->def_den = 1;
}

static void
param_fraction_set_default (GParamSpec *pspec, GValue *value)
{
  value->data[0].v_int = KRV_PARAM_SPEC_FRACTION (pspec)->def_num;
  value->data[1].v_int = KRV_PARAM_SPEC_FRACTION (pspec)->def_den;
}

/* TRUE when the value lies outside the limits; the value is left as it is,
 * so that setting an out-of-range property is refused rather than clamped. */
static gboolean
param_fraction_validate (GParamSpec *pspec, GValue *value)
{
  KrvParamSpecFraction *fspec = KRV_PARAM_SPEC_FRACTION (pspec);
  GValue f = G_VALUE_INIT;
  g_value_init (&f, KRV_TYPE_FRACTION);

  krv_value_set_fraction (&f, fspec->min_num, fspec->min_den);
  gint res = krv_value_compare (&f, value);
  KRV_LOG ("comparing %d/%d to %d/%d, result = %d", fspec->min_num, fspec->min_den,
           krv_value_get_fraction_numerator (value), krv_value_get_fraction_denominator (value),
           res);
  // Both ends are inclusive, and an unordered comparison counts as outside. With limits of 0/1 to
  // 30/1, the value 30/1 passes, while 31/1 gets through this test and fails the one against the
  // maximum.
  gboolean within = res == KRV_VALUE_LESS_THAN || res == KRV_VALUE_EQUAL;

  if (within) {
    krv_value_set_fraction (&f, fspec->max_num, fspec->max_den);
    res = krv_value_compare (value, &f);
    KRV_LOG ("comparing %d/%d to %d/%d, result = %d",
             krv_value_get_fraction_numerator (value),
             krv_value_get_fraction_denominator (value), fspec->max_num, fspec->max_den, res);
    within = res == KRV_VALUE_LESS_THAN || res == KRV_VALUE_EQUAL;
  }
  KRV_LOG ("%swithin range", within ? "" : "not ");
  g_value_unset (&f);
  return !within;
}

static gint
param_fraction_values_cmp (GParamSpec *, const GValue *value1, const GValue *value2)
{
  gint res = krv_value_compare (value1, value2);
  /* GLib only knows less, equal and greater. */
  return res == KRV_VALUE_UNORDERED ? 1 : res;
}

GType
krv_param_spec_fraction_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GParamSpecTypeInfo info;
    // Zeroing leaves the callbacks not assigned below, such as finalize, at NULL, which GLib takes
    // as absent.
    memset (&info, 0, sizeof (info));
    info.instance_size = sizeof (KrvParamSpecFraction);
    info.n_preallocs = 0;
    info.instance_init = param_fraction_init;
    info.value_type = KRV_TYPE_FRACTION;
    info.value_set_default = param_fraction_set_default;
    info.value_validate = param_fraction_validate;
    info.values_cmp = param_fraction_values_cmp;
    GType t = g_param_type_register_static ("KrvParamFraction", &info);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

GParamSpec *
krv_param_spec_fraction (const gchar *name, const gchar *nick, const gchar *blurb, gint min_num,
                         gint min_denom, gint max_num, gint max_denom, gint default_num,
                         gint default_denom, GParamFlags flags)
{
  GParamSpec *pspec = (GParamSpec *) g_param_spec_internal (KRV_TYPE_PARAM_FRACTION, name, nick,
                                                            blurb, flags);
  // GLib gives back NULL when, for example, the property name is malformed.
  if (!pspec)
    return NULL;
  KrvParamSpecFraction *fspec = KRV_PARAM_SPEC_FRACTION (pspec);
  fspec->min_num = min_num;
  fspec->min_den = min_denom;
  fspec->max_num = max_num;
  fspec->max_den = max_denom;
  fspec->def_num = default_num;
  fspec->def_den = default_denom;

  GValue def = G_VALUE_INIT;
  g_value_init (&def, KRV_TYPE_FRACTION);
  krv_value_set_fraction (&def, default_num, default_denom);
  // The limits must already be stored here, because the check reads them from the spec. TRUE means
  // the default was refused.
  gboolean outside = g_param_value_validate (pspec, &def);
  g_value_unset (&def);
  if (outside) {
    g_critical ("KrvParamSpec of type 'fraction' for property '%s' has a default value of "
                "%d/%d, which is not within the allowed range of %d/%d to %d/%d",
                name, default_num, default_denom, min_num, min_denom, max_num, max_denom);
    // A new spec starts with a floating reference; sinking it makes that reference an owned one,
    // which the unref then drops to free the spec.
    g_param_spec_ref_sink (pspec);
    g_param_spec_unref (pspec);
    return NULL;
  }
  return pspec;
}
