/* Pad templates: the class-level descriptions of the pads an element can have. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>

#include <string.h>

#undef KRV_CAT_CURRENT
// The #undef just above clears any definition the headers brought in, so this one replaces it
// without a redefinition diagnostic.
#define KRV_CAT_CURRENT KRV_CAT_PADS

// LAST_SIGNAL is not a signal; it sizes the id array below, so new signals go before it.
enum { TEMPL_PAD_CREATED, LAST_SIGNAL };
// PROP_0 is a placeholder, because GObject reserves property id 0 and refuses to install it.
enum { PROP_0, PROP_NAME_TEMPLATE, PROP_DIRECTION, PROP_PRESENCE, PROP_CAPS };

// Filled once in class_init and read when krv_pad_template_pad_created emits.
static guint krv_pad_template_signals[LAST_SIGNAL] = {0};

G_DEFINE_TYPE (KrvPadTemplate, krv_pad_template, KRV_TYPE_OBJECT)

static void krv_pad_template_dispose (GObject *object);
static void krv_pad_template_set_property (GObject *object, guint prop_id, const GValue *value,
                                           GParamSpec *pspec);
static void krv_pad_template_get_property (GObject *object, guint prop_id, GValue *value,
                                           GParamSpec *pspec);

static void
krv_pad_template_class_init (KrvPadTemplateClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvObjectClass *object_class = KRV_OBJECT_CLASS (klass);

  gobject_class->dispose = krv_pad_template_dispose;
  gobject_class->set_property = krv_pad_template_set_property;
  gobject_class->get_property = krv_pad_template_get_property;

  // RUN_LAST makes the class's pad_created handler run after ordinarily connected handlers and
  // before those added with connect-after. Handlers receive one pad and return nothing.
  krv_pad_template_signals[TEMPL_PAD_CREATED] =
    g_signal_new ("pad-created", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                  G_STRUCT_OFFSET (KrvPadTemplateClass, pad_created), NULL, NULL,
                  g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, KRV_TYPE_PAD);

  // CONSTRUCT_ONLY means GObject calls the setter for these properties while g_object_new runs and
  // refuses later writes, so a finished template can't be altered through g_object_set. Properties
  // left out of the call are still set, with the defaults given here. STATIC_STRINGS stops GObject
  // copying the names and descriptions, so they must remain literals.
  const GParamFlags construct =
    (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (
    gobject_class, PROP_NAME_TEMPLATE,
    g_param_spec_string ("name-template", "Name template",
                         "The name template of the pad template", NULL, construct));
  g_object_class_install_property (
    gobject_class, PROP_DIRECTION,
    g_param_spec_enum ("direction", "Direction",
                       "The direction of the pad described by the pad template",
                       KRV_TYPE_PAD_DIRECTION, KRV_PAD_UNKNOWN, construct));
  g_object_class_install_property (
    gobject_class, PROP_PRESENCE,
    g_param_spec_enum ("presence", "Presence",
                       "When the pad described by the pad template will become available",
                       KRV_TYPE_PAD_PRESENCE, KRV_PAD_ALWAYS, construct));
  g_object_class_install_property (
    gobject_class, PROP_CAPS,
    g_param_spec_boxed ("caps", "Caps",
                        "The capabilities of the pad described by the pad template",
                        KRV_TYPE_CAPS, construct));

  object_class->path_string_separator = "*";
}

// Runs before the construct properties arrive, while the instance fields are still zeroed.
static void
krv_pad_template_init (KrvPadTemplate *templ)
{
  /* Templates are owned by classes for the life of the process: never floating. */
  krv_object_ref_sink (templ);
}

static void
krv_pad_template_dispose (GObject *object)
{
  KrvPadTemplate *templ = KRV_PAD_TEMPLATE (object);

  g_clear_pointer (&templ->name_template, g_free);
  g_clear_pointer (&templ->caps, krv_caps_unref);
  G_OBJECT_CLASS (krv_pad_template_parent_class)->dispose (object);
}

static void
krv_pad_template_set_property (GObject *object, guint prop_id, const GValue *value,
                               GParamSpec *pspec)
{
  KrvPadTemplate *templ = KRV_PAD_TEMPLATE (object);

  switch (prop_id) {
    case PROP_NAME_TEMPLATE:
      // g_free accepts NULL, which is what the field holds at construction; the duplicate is
      // likewise NULL when the value carries no string.
      g_free (templ->name_template);
      templ->name_template = g_value_dup_string (value);
      break;
    case PROP_DIRECTION:
      templ->direction = (KrvPadDirection) g_value_get_enum (value);
      break;
    case PROP_PRESENCE:
      templ->presence = (KrvPadPresence) g_value_get_enum (value);
      break;
    case PROP_CAPS: {
      // Borrowed from the GValue, which keeps its own caps, so the template must store a copy that
      // it can unref itself in dispose.
      KrvCaps *caps = (KrvCaps *) g_value_get_boxed (value);
      KrvCaps *old = templ->caps;
      // NULL is a legal value here, being the default when "caps" is not given. The new caps are
      // stored before the old ones are dropped, so the field never points at released caps.
      templ->caps = caps ? krv_caps_copy (caps) : NULL;
      if (old)
        krv_caps_unref (old);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_pad_template_get_property (GObject *object, guint prop_id, GValue *value,
                               GParamSpec *pspec)
{
  KrvPadTemplate *templ = KRV_PAD_TEMPLATE (object);

  switch (prop_id) {
    case PROP_NAME_TEMPLATE:
      // The GValue gets its own copy of the string, and the caps below are likewise copied through
      // their boxed type, so the reader never holds the template's fields.
      g_value_set_string (value, templ->name_template);
      break;
    case PROP_DIRECTION:
      g_value_set_enum (value, templ->direction);
      break;
    case PROP_PRESENCE:
      g_value_set_enum (value, templ->presence);
      break;
    case PROP_CAPS:
      g_value_set_boxed (value, templ->caps);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- public API ---- */

/* A conversion specification is allowed only in request templates, once, at the
 * end, and of type %d, %u or %s. */
static gboolean
name_is_valid (const gchar *name, KrvPadPresence presence)
{
  // Names with any other presence, such as KRV_PAD_SOMETIMES, skip both branches and are accepted
  // as they stand.
  if (presence == KRV_PAD_ALWAYS) {
    if (strchr (name, '%')) {
      g_warning ("invalid name template %s: conversion specifications are not"
                 " allowed for KRV_PAD_ALWAYS padtemplates",
                 name);
      return FALSE;
    }
  } else if (presence == KRV_PAD_REQUEST) {
    const gchar *str = strchr (name, '%');
    if (str) {
      // At worst str + 1 is the terminator, so the search stays inside the string. "sink_%u_%u" is
      // refused here, and so is "%%", since an escaped percent counts as two.
      if (strchr (str + 1, '%')) {
        g_warning ("invalid name template %s: only one conversion specification"
                   " allowed in KRV_PAD_REQUEST padtemplate",
                   name);
        return FALSE;
      }
      // Also refuses a trailing '%', as in "src_%", where str[1] is the terminator. That makes the
      // str[2] read below stay in bounds.
      if (str[1] != 'd' && str[1] != 'u' && str[1] != 's') {
        g_warning ("invalid name template %s: conversion specification must be of"
                   " type '%%d', '%%u' or '%%s' for KRV_PAD_REQUEST padtemplate",
                   name);
        return FALSE;
      }
      // For "sink_%u", str points at index 5, str[1] is 'u' and str[2] is the terminator, so the
      // name passes; "sink_%u_x" has '_' there and fails.
      if (str[2] != '\0') {
        g_warning ("invalid name template %s: conversion specification must"
                   " appear at the end of the KRV_PAD_REQUEST padtemplate name",
                   name);
        return FALSE;
      }
    }
  }
  return TRUE;
}

// g_once_init_enter lets one thread register the type while others wait for the id; zero means not
// yet registered. As a pointer type, a GValue of it carries the bare address, with no copying or
// freeing of the struct.
GType
krv_static_pad_template_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_pointer_type_register_static (g_intern_static_string ("KrvStaticPadTemplate"));
    g_once_init_leave (&type_id, t);
  }
  return type_id;
}

// The name is checked before the caps are fetched, so a refused name returns NULL with nothing to
// release.
KrvPadTemplate *
krv_static_pad_template_get (KrvStaticPadTemplate *pad_template)
{
  krv_return_val_if_fail (pad_template != NULL, NULL);

  if (!name_is_valid (pad_template->name_template, pad_template->presence))
    return NULL;

  KrvCaps *caps = krv_static_caps_get (&pad_template->static_caps);
  // The template text serves twice: as the "name" property, which comes from the parent class, and
  // as "name-template".
  KrvPadTemplate *templ = KRV_PAD_TEMPLATE (g_object_new (
    KRV_TYPE_PAD_TEMPLATE, "name", pad_template->name_template, "name-template",
    pad_template->name_template, "direction", pad_template->direction, "presence",
    pad_template->presence, "caps", caps, NULL));
  // The setter took its own copy during g_object_new, so this drops only the local reference.
  krv_caps_unref (caps);
  return templ;
}

static void
drop_caps (KrvCaps *caps)
{
  if (caps != NULL)
    krv_caps_unref (caps);
}

KrvPadTemplate *
krv_pad_template_new (const gchar *name_template, KrvPadDirection direction,
                      KrvPadPresence presence, KrvCaps *caps)
{
  krv_take_return_val_if_fail_drop (name_template != NULL, NULL, drop_caps (caps));
  krv_return_val_if_fail (caps != NULL, NULL);
  krv_take_return_val_if_fail_drop (direction == KRV_PAD_SRC || direction == KRV_PAD_SINK, NULL,
                                    drop_caps (caps));
  krv_take_return_val_if_fail_drop (presence == KRV_PAD_ALWAYS || presence == KRV_PAD_SOMETIMES ||
                                      presence == KRV_PAD_REQUEST,
                                    NULL, drop_caps (caps));

  if (!name_is_valid (name_template, presence)) {
    krv_caps_unref (caps);
    return NULL;
  }

  KrvPadTemplate *templ = KRV_PAD_TEMPLATE (
    g_object_new (KRV_TYPE_PAD_TEMPLATE, "name", name_template, "name-template", name_template,
                  "direction", direction, "presence", presence, "caps", caps, NULL));
  krv_caps_unref (caps);
  return templ;
}

// The result comes from the same call whose result krv_static_pad_template_get unrefs, so the
// caller has a reference to release.
KrvCaps *
krv_static_pad_template_get_caps (KrvStaticPadTemplate *templ)
{
  krv_return_val_if_fail (templ, NULL);
  return krv_static_caps_get (&templ->static_caps);
}

// Checks the object's type as well as NULL, which the static variant can't do because its argument
// is a plain struct.
KrvCaps *
krv_pad_template_get_caps (KrvPadTemplate *templ)
{
  krv_return_val_if_fail (KRV_IS_PAD_TEMPLATE (templ), NULL);
  return KRV_PAD_TEMPLATE_CAPS (templ);
}

// Emission is synchronous, so connected handlers have finished by the time this returns.
void
krv_pad_template_pad_created (KrvPadTemplate *templ, KrvPad *pad)
{
  krv_return_if_fail (KRV_IS_PAD_TEMPLATE (templ));
  g_signal_emit (templ, krv_pad_template_signals[TEMPL_PAD_CREATED], 0, pad);
}
