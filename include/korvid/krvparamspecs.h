/* Korvid: parameter specifications for the library's own value types. */
#ifndef __KRV_PARAM_SPECS_H__
#define __KRV_PARAM_SPECS_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvvalue.h>

/* Declares the GObject parameter specification for properties that hold a fraction, with its type
   macros, its instance struct and the constructor that takes the limits and the default. */
KRV_BEGIN_DECLS

#define KRV_TYPE_PARAM_FRACTION (krv_param_spec_fraction_get_type ())
#define KRV_IS_PARAM_SPEC_FRACTION(pspec)                                        \
  (G_TYPE_CHECK_INSTANCE_TYPE ((pspec), KRV_TYPE_PARAM_FRACTION))
#define KRV_PARAM_SPEC_FRACTION(pspec)                                           \
  (G_TYPE_CHECK_INSTANCE_CAST ((pspec), KRV_TYPE_PARAM_FRACTION, KrvParamSpecFraction))

typedef struct _KrvParamSpecFraction KrvParamSpecFraction;

/**
 * KrvParamSpecFraction:
 * @parent_instance: the parent parameter specification
 * @min_num: the numerator of the minimum
 * @min_den: the denominator of the minimum
 * @max_num: the numerator of the maximum
 * @max_den: the denominator of the maximum
 * @def_num: the numerator of the default
 * @def_den: the denominator of the default
 *
 * A parameter specification for properties holding a %KRV_TYPE_FRACTION,
 * with inclusive limits and a default.
 */
struct _KrvParamSpecFraction {
  /* Must stay the first member, so that a pointer to this struct is also a valid GParamSpec
     pointer, the type the constructor returns. */
  GParamSpec parent_instance;

  /* Numerator and denominator are kept apart, so a value such as 30000/1001 stays exact. */
  gint min_num, min_den;
  gint max_num, max_den;
  gint def_num, def_den;
};

/**
 * krv_param_spec_fraction_get_type:
 *
 * The type of fraction parameter specifications.
 *
 * Returns: the #GType of #KrvParamSpecFraction
 */
GType krv_param_spec_fraction_get_type (void);

/**
 * krv_param_spec_fraction:
 * @name: the property name
 * @nick: (nullable): a short name
 * @blurb: (nullable): a description
 * @min_num: the numerator of the minimum
 * @min_denom: the denominator of the minimum
 * @max_num: the numerator of the maximum
 * @max_denom: the denominator of the maximum
 * @default_num: the numerator of the default
 * @default_denom: the denominator of the default
 * @flags: the parameter flags
 *
 * Creates a fraction parameter specification, for installing a property.
 * The default must lie within the limits.
 *
 * Returns: (transfer floating) (nullable): the new parameter specification, or
 *   %NULL when the name is not valid or the default is outside the limits
 */
GParamSpec *krv_param_spec_fraction (const gchar *name, const gchar *nick, const gchar *blurb,
                                     gint min_num, gint min_denom, gint max_num,
                                     gint max_denom, gint default_num, gint default_denom,
                                     GParamFlags flags);

KRV_END_DECLS

#endif /* __KRV_PARAM_SPECS_H__ */
