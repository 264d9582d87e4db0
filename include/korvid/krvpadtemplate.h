/* Korvid: pad templates, the class-level descriptions of the pads an element can have. */

#ifndef __KRV_PAD_TEMPLATE_H__
#define __KRV_PAD_TEMPLATE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvobject.h>
#include <korvid/krvcaps.h>

KRV_BEGIN_DECLS

/**
 * KRV_TYPE_PAD_TEMPLATE:
 *
 * The #GType of #KrvPadTemplate.
 */
#define KRV_TYPE_PAD_TEMPLATE (krv_pad_template_get_type ())
/**
 * KRV_TYPE_STATIC_PAD_TEMPLATE:
 *
 * The #GType of #KrvStaticPadTemplate.
 */
#define KRV_TYPE_STATIC_PAD_TEMPLATE (krv_static_pad_template_get_type ())
/**
 * KRV_IS_PAD_TEMPLATE:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvPadTemplate.
 */
#define KRV_IS_PAD_TEMPLATE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PAD_TEMPLATE))
/**
 * KRV_IS_PAD_TEMPLATE_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvPadTemplate or of a subclass.
 */
#define KRV_IS_PAD_TEMPLATE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PAD_TEMPLATE))
/**
 * KRV_PAD_TEMPLATE:
 * @obj: an instance
 *
 * Casts @obj to #KrvPadTemplate, with a type check.
 */
#define KRV_PAD_TEMPLATE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PAD_TEMPLATE, KrvPadTemplate))
/**
 * KRV_PAD_TEMPLATE_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvPadTemplateClass, with a type check.
 */
#define KRV_PAD_TEMPLATE_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PAD_TEMPLATE, KrvPadTemplateClass))
/**
 * KRV_PAD_TEMPLATE_GET_CLASS:
 * @obj: an instance
 *
 * The class of @obj, as #KrvPadTemplateClass.
 */
#define KRV_PAD_TEMPLATE_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PAD_TEMPLATE, KrvPadTemplateClass))
/**
 * KRV_PAD_TEMPLATE_CAST:
 * @obj: an instance
 *
 * Casts @obj to #KrvPadTemplate without a check.
 */
#define KRV_PAD_TEMPLATE_CAST(obj) ((KrvPadTemplate *) (obj))

typedef struct _KrvStaticPadTemplate KrvStaticPadTemplate;

/**
 * KrvPadPresence:
 * @KRV_PAD_ALWAYS: the pad is always there
 * @KRV_PAD_SOMETIMES: the pad appears and goes while the element runs
 * @KRV_PAD_REQUEST: the pad is made on request (krv_element_get_request_pad())
 *
 * When the pads a template describes exist.
 */
typedef enum {
  KRV_PAD_ALWAYS,
  KRV_PAD_SOMETIMES,
  KRV_PAD_REQUEST
} KrvPadPresence;

/**
 * KrvPadTemplateFlags:
 * @KRV_PAD_TEMPLATE_FIXED: the template's caps are fixed
 * @KRV_PAD_TEMPLATE_FLAG_LAST: the first bit a subclass may use
 *
 * Bits of a pad template in the object flags word.
 */
typedef enum /*< flags >*/ {
  KRV_PAD_TEMPLATE_FIXED = (KRV_OBJECT_FLAG_LAST << 0),
  /* padding */
  KRV_PAD_TEMPLATE_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 4)
} KrvPadTemplateFlags;

/**
 * KrvPadTemplate:
 * @name_template: the name of the pads, with one %d, %u or %s at the end for request pads
 * @direction: the direction of the pads
 * @presence: when the pads exist
 * @caps: the caps the pads can handle
 *
 * The class-level description of the pads an element can have. Every field is set at
 * construction and never changes afterwards.
 */
/**
 * KrvPadTemplate::pad-created:
 * @templ: the template
 * @pad: the pad made from it
 *
 * Emitted when an element made a pad from the template.
 */
/**
 * KrvPadTemplate:name-template:
 *
 * The name template of the pads (construct-only).
 */
/**
 * KrvPadTemplate:direction:
 *
 * The direction of the pads (construct-only).
 */
/**
 * KrvPadTemplate:presence:
 *
 * When the pads exist (construct-only).
 */
/**
 * KrvPadTemplate:caps:
 *
 * The caps of the pads (construct-only).
 */
struct _KrvPadTemplate {
  KrvObject object;

  gchar *name_template;
  KrvPadDirection direction;
  KrvPadPresence presence;
  KrvCaps *caps;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvPadTemplateClass:
 * @parent_class: the parent class
 * @pad_created: default handler of #KrvPadTemplate::pad-created
 *
 * The class of pad templates.
 */
struct _KrvPadTemplateClass {
  KrvObjectClass parent_class;

  /* signal */
  void (*pad_created) (KrvPadTemplate *templ, KrvPad *pad);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvStaticPadTemplate:
 * @name_template: the name of the pads
 * @direction: the direction of the pads
 * @presence: when the pads exist
 * @static_caps: the caps of the pads, as text
 *
 * A pad template declared statically by an element class, with KRV_STATIC_PAD_TEMPLATE();
 * krv_static_pad_template_get() makes a #KrvPadTemplate of it.
 */
struct _KrvStaticPadTemplate {
  const gchar *name_template;
  KrvPadDirection direction;
  KrvPadPresence presence;
  KrvStaticCaps static_caps;
};

/**
 * KRV_STATIC_PAD_TEMPLATE:
 * @padname: the name template
 * @dir: the #KrvPadDirection
 * @pres: the #KrvPadPresence
 * @caps: a #KrvStaticCaps initialiser, KRV_STATIC_CAPS()
 *
 * Initialises a #KrvStaticPadTemplate.
 */
#define KRV_STATIC_PAD_TEMPLATE(padname, dir, pres, caps) \
  { padname, dir, pres, caps }

/**
 * KRV_PAD_TEMPLATE_NAME_TEMPLATE:
 * @templ: a #KrvPadTemplate
 *
 * The name template of @templ.
 */
#define KRV_PAD_TEMPLATE_NAME_TEMPLATE(templ) (KRV_PAD_TEMPLATE_CAST (templ)->name_template)
/**
 * KRV_PAD_TEMPLATE_DIRECTION:
 * @templ: a #KrvPadTemplate
 *
 * The direction of @templ.
 */
#define KRV_PAD_TEMPLATE_DIRECTION(templ) (KRV_PAD_TEMPLATE_CAST (templ)->direction)
/**
 * KRV_PAD_TEMPLATE_PRESENCE:
 * @templ: a #KrvPadTemplate
 *
 * The presence of @templ.
 */
#define KRV_PAD_TEMPLATE_PRESENCE(templ) (KRV_PAD_TEMPLATE_CAST (templ)->presence)
/**
 * KRV_PAD_TEMPLATE_CAPS:
 * @templ: a #KrvPadTemplate
 *
 * The caps of @templ, borrowed.
 */
#define KRV_PAD_TEMPLATE_CAPS(templ) (KRV_PAD_TEMPLATE_CAST (templ)->caps)
/**
 * KRV_PAD_TEMPLATE_IS_FIXED:
 * @templ: a #KrvPadTemplate
 *
 * TRUE when the caps of @templ are fixed.
 */
#define KRV_PAD_TEMPLATE_IS_FIXED(templ) (KRV_OBJECT_FLAG_IS_SET (templ, KRV_PAD_TEMPLATE_FIXED))

GType krv_pad_template_get_type (void);
GType krv_static_pad_template_get_type (void);

/**
 * krv_pad_template_new:
 * @name_template: the name of the pads; a request template may end in one %d, %u or %s
 * @direction: #KRV_PAD_SRC or #KRV_PAD_SINK
 * @presence: when the pads exist
 * @caps: (transfer full): the caps of the pads, taken on every path
 *
 * Creates a pad template; a name template that does not suit @presence is refused with a
 * warning.
 *
 * Returns: (transfer floating) (nullable): a new template, NULL when refused
 */
KrvPadTemplate *krv_pad_template_new (const gchar *name_template, KrvPadDirection direction,
                                      KrvPadPresence presence, KrvCaps *caps);
/**
 * krv_static_pad_template_get:
 * @pad_template: the static template
 *
 * Makes a pad template of a static one. Each call makes a new template.
 *
 * Returns: (transfer floating) (nullable): a new template, NULL when the name template is
 * invalid
 */
KrvPadTemplate *krv_static_pad_template_get (KrvStaticPadTemplate *pad_template);
/**
 * krv_static_pad_template_get_caps:
 * @templ: the static template
 *
 * The caps of @templ, built from their text on first use and shared afterwards.
 *
 * Returns: (transfer full) (nullable): a reference to the shared caps, NULL when the static
 * caps have no text
 */
KrvCaps *krv_static_pad_template_get_caps (KrvStaticPadTemplate *templ);
/**
 * krv_pad_template_get_caps:
 * @templ: a pad template
 *
 * The caps of @templ; no new reference.
 *
 * Returns: (transfer none): the caps, valid while @templ lives
 */
KrvCaps *krv_pad_template_get_caps (KrvPadTemplate *templ);
/**
 * krv_pad_template_pad_created:
 * @templ: a pad template
 * @pad: the pad made from it
 *
 * Emits #KrvPadTemplate::pad-created; elements call it when they make a pad from @templ.
 */
void krv_pad_template_pad_created (KrvPadTemplate *templ, KrvPad *pad);

KRV_END_DECLS

#endif /* __KRV_PAD_TEMPLATE_H__ */
