/* Korvid: index factories, the features that create index objects. */
#ifndef __KRV_INDEX_FACTORY_H__
#define __KRV_INDEX_FACTORY_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvpluginfeature.h>

KRV_BEGIN_DECLS

typedef struct _KrvIndexFactory KrvIndexFactory;
typedef struct _KrvIndexFactoryClass KrvIndexFactoryClass;

/* The index class belongs to the index module; a factory only creates it. */
struct _KrvIndex;

#define KRV_TYPE_INDEX_FACTORY (krv_index_factory_get_type ())
#define KRV_INDEX_FACTORY(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_INDEX_FACTORY, KrvIndexFactory))
#define KRV_IS_INDEX_FACTORY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_INDEX_FACTORY))
#define KRV_INDEX_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_INDEX_FACTORY, KrvIndexFactoryClass))
#define KRV_IS_INDEX_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_INDEX_FACTORY))
#define KRV_INDEX_FACTORY_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_INDEX_FACTORY, KrvIndexFactoryClass))

struct _KrvIndexFactory {
  KrvPluginFeature feature;

  /*< private >*/
  gchar *longdesc;
  GType type;

  gpointer _krv_reserved[KRV_PADDING];
};

struct _KrvIndexFactoryClass {
  KrvPluginFeatureClass parent;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_index_factory_get_type (void);

KrvIndexFactory *krv_index_factory_new (const gchar *name, const gchar *longdesc, GType type);
void krv_index_factory_destroy (KrvIndexFactory *factory);

/* A new reference, or NULL. */
KrvIndexFactory *krv_index_factory_find (const gchar *name);

/* New index objects (of the factory's type), or NULL. */
struct _KrvIndex *krv_index_factory_create (KrvIndexFactory *factory);
struct _KrvIndex *krv_index_factory_make (const gchar *name);

KRV_END_DECLS

#endif /* __KRV_INDEX_FACTORY_H__ */
