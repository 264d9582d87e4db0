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

#define KRV_TYPE_PROXY_PAD (krv_proxy_pad_get_type ())
#define KRV_IS_PROXY_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PROXY_PAD))
#define KRV_IS_PROXY_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PROXY_PAD))
#define KRV_PROXY_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PROXY_PAD, KrvProxyPad))
#define KRV_PROXY_PAD_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PROXY_PAD, KrvProxyPadClass))

typedef struct _KrvProxyPad KrvProxyPad;
typedef struct _KrvProxyPadPrivate KrvProxyPadPrivate;
typedef struct _KrvProxyPadClass KrvProxyPadClass;

struct _KrvProxyPad {
  KrvPad pad;

  /*< private >*/
  KrvProxyPadPrivate *priv;
};

struct _KrvProxyPadClass {
  KrvPadClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[1];
};

GType krv_proxy_pad_get_type (void);

/* ---- ghost pads ---- */

#define KRV_TYPE_GHOST_PAD (krv_ghost_pad_get_type ())
#define KRV_IS_GHOST_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_GHOST_PAD))
#define KRV_IS_GHOST_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_GHOST_PAD))
#define KRV_GHOST_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_GHOST_PAD, KrvGhostPad))
#define KRV_GHOST_PAD_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_GHOST_PAD, KrvGhostPadClass))
#define KRV_GHOST_PAD_CAST(obj) ((KrvGhostPad *) (obj))

typedef struct _KrvGhostPad KrvGhostPad;
typedef struct _KrvGhostPadPrivate KrvGhostPadPrivate;
typedef struct _KrvGhostPadClass KrvGhostPadClass;

struct _KrvGhostPad {
  KrvProxyPad pad;

  /*< private >*/
  KrvGhostPadPrivate *priv;
};

struct _KrvGhostPadClass {
  KrvProxyPadClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_ghost_pad_get_type (void);

/* The constructors return a floating reference, or NULL when the pad could not be
 * made or its target could not be set. */
KrvPad *krv_ghost_pad_new (const gchar *name, KrvPad *target);
KrvPad *krv_ghost_pad_new_no_target (const gchar *name, KrvPadDirection dir);
KrvPad *krv_ghost_pad_new_from_template (const gchar *name, KrvPad *target,
                                         KrvPadTemplate *templ);
KrvPad *krv_ghost_pad_new_no_target_from_template (const gchar *name, KrvPadTemplate *templ);

/* A new reference to the target, or NULL. */
KrvPad *krv_ghost_pad_get_target (KrvGhostPad *gpad);
/* newtarget NULL clears the target. */
gboolean krv_ghost_pad_set_target (KrvGhostPad *gpad, KrvPad *newtarget);

/* Completes a ghost pad made with g_object_new (for subclasses): creates its
 * internal pad. The constructors above call it. */
gboolean krv_ghost_pad_construct (KrvGhostPad *gpad);

KRV_END_DECLS

#endif /* __KRV_GHOST_PAD_H__ */
