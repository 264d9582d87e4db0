/* Korvid: proxy pads and ghost pads, which expose a pad of an element inside a bin as a
 * pad of the bin itself. */
#ifndef __KRV_GHOST_PAD_H__
#define __KRV_GHOST_PAD_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvpad.h>

KRV_BEGIN_DECLS

/* ---- proxy pads: forward what reaches them to their target or partner ---- */

/**
 * KRV_TYPE_PROXY_PAD:
 *
 * The #GType of #KrvProxyPad.
 */
#define KRV_TYPE_PROXY_PAD (krv_proxy_pad_get_type ())
/**
 * KRV_IS_PROXY_PAD:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvProxyPad.
 */
#define KRV_IS_PROXY_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PROXY_PAD))
/**
 * KRV_IS_PROXY_PAD_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvProxyPad or of a subclass.
 */
#define KRV_IS_PROXY_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PROXY_PAD))
/**
 * KRV_PROXY_PAD:
 * @obj: an instance
 *
 * Casts @obj to #KrvProxyPad, with a type check.
 */
#define KRV_PROXY_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PROXY_PAD, KrvProxyPad))
/**
 * KRV_PROXY_PAD_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvProxyPadClass, with a type check.
 */
#define KRV_PROXY_PAD_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PROXY_PAD, KrvProxyPadClass))

typedef struct _KrvProxyPad KrvProxyPad;
typedef struct _KrvProxyPadPrivate KrvProxyPadPrivate;
typedef struct _KrvProxyPadClass KrvProxyPadClass;

/**
 * KrvProxyPad:
 *
 * A pad that forwards what reaches it (data, events, queries, caps) to another pad: the
 * internal pad of a ghost pad and the ghost pad itself are proxy pads.
 */
struct _KrvProxyPad {
  KrvPad pad;

  /*< private >*/
  KrvProxyPadPrivate *priv;
};

/**
 * KrvProxyPadClass:
 * @parent_class: the parent class
 *
 * The class of proxy pads.
 */
struct _KrvProxyPadClass {
  KrvPadClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[1];
};

GType krv_proxy_pad_get_type (void);

/* ---- ghost pads ---- */

/**
 * KRV_TYPE_GHOST_PAD:
 *
 * The #GType of #KrvGhostPad.
 */
#define KRV_TYPE_GHOST_PAD (krv_ghost_pad_get_type ())
/**
 * KRV_IS_GHOST_PAD:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvGhostPad.
 */
#define KRV_IS_GHOST_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_GHOST_PAD))
/**
 * KRV_IS_GHOST_PAD_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvGhostPad or of a subclass.
 */
#define KRV_IS_GHOST_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_GHOST_PAD))
/**
 * KRV_GHOST_PAD:
 * @obj: an instance
 *
 * Casts @obj to #KrvGhostPad, with a type check.
 */
#define KRV_GHOST_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_GHOST_PAD, KrvGhostPad))
/**
 * KRV_GHOST_PAD_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvGhostPadClass, with a type check.
 */
#define KRV_GHOST_PAD_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_GHOST_PAD, KrvGhostPadClass))
/**
 * KRV_GHOST_PAD_CAST:
 * @obj: an instance
 *
 * Casts @obj to #KrvGhostPad without a check.
 */
#define KRV_GHOST_PAD_CAST(obj) ((KrvGhostPad *) (obj))

typedef struct _KrvGhostPad KrvGhostPad;
typedef struct _KrvGhostPadPrivate KrvGhostPadPrivate;
typedef struct _KrvGhostPadClass KrvGhostPadClass;

/**
 * KrvGhostPad:
 *
 * A pad of a bin that stands for a pad of an element inside it (its target): the ghost pad
 * owns an internal proxy pad of the opposite direction, linked to the target, and data
 * passes through the pair.
 */
struct _KrvGhostPad {
  KrvProxyPad pad;

  /*< private >*/
  KrvGhostPadPrivate *priv;
};

/**
 * KrvGhostPadClass:
 * @parent_class: the parent class
 *
 * The class of ghost pads.
 */
struct _KrvGhostPadClass {
  KrvProxyPadClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_ghost_pad_get_type (void);

/**
 * krv_ghost_pad_new:
 * @name: (nullable): the name, or NULL for a unique default name
 * @target: an unlinked pad, the target
 *
 * Creates a ghost pad of the direction of @target and links its internal pad to @target.
 *
 * Returns: (transfer floating) (nullable): a new pad, NULL when the target could not be set
 */
KrvPad *krv_ghost_pad_new (const gchar *name, KrvPad *target);
/**
 * krv_ghost_pad_new_no_target:
 * @name: (nullable): the name, or NULL for a unique default name
 * @dir: the direction
 *
 * Creates a ghost pad with no target; set one with krv_ghost_pad_set_target().
 *
 * Returns: (transfer floating) (nullable): a new pad
 */
KrvPad *krv_ghost_pad_new_no_target (const gchar *name, KrvPadDirection dir);
/**
 * krv_ghost_pad_new_from_template:
 * @name: (nullable): the name, or NULL for a unique default name
 * @target: an unlinked pad of the template's direction
 * @templ: the template of the new pad
 *
 * As krv_ghost_pad_new(), with a template.
 *
 * Returns: (transfer floating) (nullable): a new pad, NULL when the target could not be set
 */
KrvPad *krv_ghost_pad_new_from_template (const gchar *name, KrvPad *target,
                                         KrvPadTemplate *templ);
/**
 * krv_ghost_pad_new_no_target_from_template:
 * @name: (nullable): the name, or NULL for a unique default name
 * @templ: the template of the new pad
 *
 * As krv_ghost_pad_new_no_target(), with a template that gives the direction.
 *
 * Returns: (transfer floating) (nullable): a new pad
 */
KrvPad *krv_ghost_pad_new_no_target_from_template (const gchar *name, KrvPadTemplate *templ);

/**
 * krv_ghost_pad_get_target:
 * @gpad: a ghost pad
 *
 * Returns: (transfer full) (nullable): the target of @gpad
 */
KrvPad *krv_ghost_pad_get_target (KrvGhostPad *gpad);
/**
 * krv_ghost_pad_set_target:
 * @gpad: a ghost pad
 * @newtarget: (nullable): the new target, of the direction of @gpad, or NULL to clear it
 *
 * Unlinks the old target from the internal pad and links @newtarget to it; the ghost pad
 * holds a reference on its target. A target of the wrong direction is refused and leaves the
 * old one linked.
 *
 * Returns: TRUE when the target was set (or cleared) and linked
 */
gboolean krv_ghost_pad_set_target (KrvGhostPad *gpad, KrvPad *newtarget);

/**
 * krv_ghost_pad_construct:
 * @gpad: a ghost pad made with g_object_new(), with its direction set
 *
 * Completes a ghost pad made with g_object_new() (for subclasses): creates its internal pad.
 * The constructors call it; it may run once per pad.
 *
 * Returns: TRUE on success
 */
gboolean krv_ghost_pad_construct (KrvGhostPad *gpad);

KRV_END_DECLS

#endif /* __KRV_GHOST_PAD_H__ */
