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

/**
 * KrvIndexFactory:
 *
 * The feature that creates index objects of one type by name. Its fields are
 * private.
 */
struct _KrvIndexFactory {
  KrvPluginFeature feature;

  /*< private >*/
  gchar *longdesc;
  GType type;

  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvIndexFactoryClass:
 * @parent: the parent class
 *
 * The class of #KrvIndexFactory.
 */
struct _KrvIndexFactoryClass {
  KrvPluginFeatureClass parent;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_index_factory_get_type (void);

/**
 * krv_index_factory_new:
 * @name: the factory's name
 * @longdesc: (nullable): a description of the indexes it creates
 * @type: the type of the indexes, a subtype of #KrvIndex
 *
 * Creates a factory; add it to a registry with krv_registry_add_feature().
 *
 * Returns: (transfer floating): a new factory
 */
KrvIndexFactory *krv_index_factory_new (const gchar *name, const gchar *longdesc, GType type);
/**
 * krv_index_factory_destroy:
 * @factory: an index factory
 *
 * Does nothing: the registry owns its factories, and a factory that is not in
 * a registry goes with its last reference.
 */
void krv_index_factory_destroy (KrvIndexFactory *factory);

/**
 * krv_index_factory_find:
 * @name: the name of an index factory
 *
 * Looks the factory up in the default registry; does not load its plugin.
 *
 * Returns: (transfer full) (nullable): a new reference to the factory, or
 *   %NULL when there is none of that name
 */
KrvIndexFactory *krv_index_factory_find (const gchar *name);

/**
 * krv_index_factory_create:
 * @factory: an index factory
 *
 * Creates an index of the factory's type, loading its plugin first when
 * needed (in the calling thread).
 *
 * Returns: (transfer floating) (nullable) (type KrvIndex): a new index, or
 *   %NULL when the plugin failed to load or the type cannot be instantiated
 */
struct _KrvIndex *krv_index_factory_create (KrvIndexFactory *factory);
/**
 * krv_index_factory_make:
 * @name: the name of an index factory
 *
 * Finds the factory in the default registry and creates an index with it.
 *
 * Returns: (transfer floating) (nullable) (type KrvIndex): a new index, or
 *   %NULL when there is no such factory or the index could not be made
 */
struct _KrvIndex *krv_index_factory_make (const gchar *name);

KRV_END_DECLS

#endif /* __KRV_INDEX_FACTORY_H__ */
