/* Korvid: type-find factories, the features that hold a type-detection function. */
#ifndef __KRV_TYPE_FIND_FACTORY_H__
#define __KRV_TYPE_FIND_FACTORY_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvcaps.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>

KRV_BEGIN_DECLS

typedef struct _KrvTypeFindFactory KrvTypeFindFactory;
typedef struct _KrvTypeFindFactoryClass KrvTypeFindFactoryClass;

/* The type-find context (peek, suggest, data, get_length) belongs to the type-find
 * module; a factory only passes it on. */
struct _KrvTypeFind;

/**
 * KrvTypeFindFunction:
 * @find: the context to look at the data through and report findings to
 * @user_data: (closure): the data given to krv_type_find_register()
 *
 * A type-detection function: peeks at the data with krv_type_find_peek() and
 * suggests the caps it recognises with krv_type_find_suggest().
 */
typedef void (*KrvTypeFindFunction) (struct _KrvTypeFind *find, gpointer user_data);

#define KRV_TYPE_TYPE_FIND_FACTORY (krv_type_find_factory_get_type ())
#define KRV_TYPE_FIND_FACTORY(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_TYPE_FIND_FACTORY, KrvTypeFindFactory))
#define KRV_IS_TYPE_FIND_FACTORY(obj) \
  (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_TYPE_FIND_FACTORY))
#define KRV_TYPE_FIND_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_TYPE_FIND_FACTORY, KrvTypeFindFactoryClass))
#define KRV_IS_TYPE_FIND_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_TYPE_FIND_FACTORY))
#define KRV_TYPE_FIND_FACTORY_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_TYPE_FIND_FACTORY, KrvTypeFindFactoryClass))

/**
 * KrvTypeFindFactory:
 *
 * The feature that holds a type-detection function, with the file extensions
 * and caps it may find. Its fields are private.
 */
struct _KrvTypeFindFactory {
  KrvPluginFeature feature;

  /*< private >*/
  KrvTypeFindFunction function;
  gchar **extensions;
  KrvCaps *caps;
  gpointer user_data;
  GDestroyNotify user_data_notify;

  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvTypeFindFactoryClass:
 * @parent: the parent class
 *
 * The class of #KrvTypeFindFactory.
 */
struct _KrvTypeFindFactoryClass {
  KrvPluginFeatureClass parent;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_type_find_factory_get_type (void);

/**
 * krv_type_find_factory_get_list:
 *
 * Lists the type-find factories of the default registry.
 *
 * Returns: (transfer full) (element-type KrvTypeFindFactory): the type-find
 *   factories of the default registry, highest rank first; free with
 *   krv_plugin_feature_list_free()
 */
GList *krv_type_find_factory_get_list (void);

/**
 * krv_type_find_factory_get_extensions:
 * @factory: a type-find factory
 *
 * Gets the file extensions the factory's function recognises; known without
 * loading the plugin.
 *
 * Returns: (transfer none) (array zero-terminated=1) (nullable): the
 *   factory's own array of the file extensions its function recognises, or
 *   %NULL
 */
gchar **krv_type_find_factory_get_extensions (KrvTypeFindFactory *factory);
/**
 * krv_type_find_factory_get_caps:
 * @factory: a type-find factory
 *
 * Gets the caps the factory's function may suggest; known without loading the
 * plugin.
 *
 * Returns: (transfer none) (nullable): the factory's own caps, those its
 *   function may suggest, or %NULL when unknown
 */
KrvCaps *krv_type_find_factory_get_caps (KrvTypeFindFactory *factory);
/**
 * krv_type_find_factory_call_function:
 * @factory: a type-find factory
 * @find: the context to run the function with; its peek and suggest
 *   functions must be set
 *
 * Runs the factory's function on @find, loading its plugin first when needed
 * (in the calling thread). Nothing runs when the plugin fails to load.
 */
void krv_type_find_factory_call_function (KrvTypeFindFactory *factory,
                                          struct _KrvTypeFind *find);

/**
 * krv_type_find_register:
 * @plugin: (nullable): the plugin providing the function, or %NULL for one of
 *   the program
 * @name: the factory's name
 * @rank: the factory's rank
 * @func: (scope notified) (closure data) (destroy data_notify): the
 *   type-detection function
 * @extensions: (array zero-terminated=1) (nullable): file extensions the
 *   function recognises; copied
 * @possible_caps: (nullable): the caps the function may suggest; the factory
 *   takes a reference of its own
 * @data: data for @func
 * @data_notify: (nullable): frees @data when the factory goes
 *
 * Creates a type-find factory and adds it to the default registry.
 *
 * Returns: %TRUE when the factory was registered
 */
gboolean krv_type_find_register (KrvPlugin *plugin, const gchar *name, guint rank,
                                 KrvTypeFindFunction func, gchar **extensions,
                                 const KrvCaps *possible_caps, gpointer data,
                                 GDestroyNotify data_notify);

KRV_END_DECLS

#endif /* __KRV_TYPE_FIND_FACTORY_H__ */
