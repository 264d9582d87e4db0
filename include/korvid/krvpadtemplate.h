/* Korvid: pad templates, the class-level descriptions of the pads an element can have. */

/* Outside the guard on purpose: the pad header defines the direction this header
 * needs and includes this header back, whichever of the two comes first. */
#include <korvid/krvpad.h>

#ifndef __KRV_PAD_TEMPLATE_H__
#define __KRV_PAD_TEMPLATE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvobject.h>
#include <korvid/krvcaps.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_PAD_TEMPLATE (krv_pad_template_get_type ())
#define KRV_TYPE_STATIC_PAD_TEMPLATE (krv_static_pad_template_get_type ())
#define KRV_IS_PAD_TEMPLATE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PAD_TEMPLATE))
#define KRV_IS_PAD_TEMPLATE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PAD_TEMPLATE))
#define KRV_PAD_TEMPLATE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PAD_TEMPLATE, KrvPadTemplate))
#define KRV_PAD_TEMPLATE_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PAD_TEMPLATE, KrvPadTemplateClass))
#define KRV_PAD_TEMPLATE_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PAD_TEMPLATE, KrvPadTemplateClass))
#define KRV_PAD_TEMPLATE_CAST(obj) ((KrvPadTemplate *) (obj))

typedef struct _KrvStaticPadTemplate KrvStaticPadTemplate;

typedef enum {
  KRV_PAD_ALWAYS,
  KRV_PAD_SOMETIMES,
  KRV_PAD_REQUEST
} KrvPadPresence;

typedef enum /*< flags >*/ {
  KRV_PAD_TEMPLATE_FIXED = (KRV_OBJECT_FLAG_LAST << 0),
  /* padding */
  KRV_PAD_TEMPLATE_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 4)
} KrvPadTemplateFlags;

/* Every field is set at construction and never changes afterwards. */
struct _KrvPadTemplate {
  KrvObject object;

  gchar *name_template;
  KrvPadDirection direction;
  KrvPadPresence presence;
  KrvCaps *caps;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

struct _KrvPadTemplateClass {
  KrvObjectClass parent_class;

  /* signal */
  void (*pad_created) (KrvPadTemplate *templ, KrvPad *pad);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* Declared statically by an element class, see KRV_STATIC_PAD_TEMPLATE. */
struct _KrvStaticPadTemplate {
  const gchar *name_template;
  KrvPadDirection direction;
  KrvPadPresence presence;
  KrvStaticCaps static_caps;
};

#define KRV_STATIC_PAD_TEMPLATE(padname, dir, pres, caps) \
  { padname, dir, pres, caps }

#define KRV_PAD_TEMPLATE_NAME_TEMPLATE(templ) (KRV_PAD_TEMPLATE_CAST (templ)->name_template)
#define KRV_PAD_TEMPLATE_DIRECTION(templ) (KRV_PAD_TEMPLATE_CAST (templ)->direction)
#define KRV_PAD_TEMPLATE_PRESENCE(templ) (KRV_PAD_TEMPLATE_CAST (templ)->presence)
#define KRV_PAD_TEMPLATE_CAPS(templ) (KRV_PAD_TEMPLATE_CAST (templ)->caps)
#define KRV_PAD_TEMPLATE_IS_FIXED(templ) (KRV_OBJECT_FLAG_IS_SET (templ, KRV_PAD_TEMPLATE_FIXED))

GType krv_pad_template_get_type (void);
GType krv_static_pad_template_get_type (void);

/* Takes ownership of @caps, also when a check refuses it. */
KrvPadTemplate *krv_pad_template_new (const gchar *name_template, KrvPadDirection direction,
                                      KrvPadPresence presence, KrvCaps *caps);
KrvPadTemplate *krv_static_pad_template_get (KrvStaticPadTemplate *pad_template);
KrvCaps *krv_static_pad_template_get_caps (KrvStaticPadTemplate *templ);
/* No new reference. */
KrvCaps *krv_pad_template_get_caps (KrvPadTemplate *templ);
/* Emits "pad-created". */
void krv_pad_template_pad_created (KrvPadTemplate *templ, KrvPad *pad);

KRV_END_DECLS

#endif /* __KRV_PAD_TEMPLATE_H__ */
