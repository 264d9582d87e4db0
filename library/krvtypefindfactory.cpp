/* Type-find factories: the registered type-detection functions, with the file
 * extensions and caps they can recognise. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvregistry.h>
#include <korvid/krvtypefind.h>
#include <korvid/krvtypefindfactory.h>

// Describes type-detection functions as registry features and runs them on request.
// krv_type_find_register fills a factory with the function, its data and the extensions and caps
// it may report, then adds it to the default registry, where krv_type_find_factory_get_list finds
// it. krv_type_find_factory_call_function loads the feature before it calls the function.
KRV_DEBUG_CATEGORY_STATIC (type_find_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT type_find_debug

static void krv_type_find_factory_dispose (GObject *object);

G_DEFINE_TYPE_WITH_CODE (KrvTypeFindFactory, krv_type_find_factory, KRV_TYPE_PLUGIN_FEATURE,
    KRV_DEBUG_CATEGORY_INIT (type_find_debug, "KRV_TYPEFIND",
                             KRV_DEBUG_FG_GREEN, "typefinding subsystem"))

static void
krv_type_find_factory_class_init (KrvTypeFindFactoryClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = krv_type_find_factory_dispose;
}

static void
krv_type_find_factory_init (KrvTypeFindFactory *factory)
{
  // A default that krv_type_find_register replaces with its data argument. While there is no
  // notify, dispose leaves the pointer alone.
  factory->user_data = factory;
  factory->user_data_notify = NULL;
}

static void
krv_type_find_factory_dispose (GObject *object)
{
  KrvTypeFindFactory *factory = KRV_TYPE_FIND_FACTORY (object);

  g_clear_pointer (&factory->caps, krv_caps_unref);
  g_clear_pointer (&factory->extensions, g_strfreev);
  // GObject may run dispose more than once; with user_data cleared the notify is called a single
  // time. NULL data is not passed to the notify at all.
  if (factory->user_data_notify && factory->user_data) {
    factory->user_data_notify (factory->user_data);
    factory->user_data = NULL;
  }

  G_OBJECT_CLASS (krv_type_find_factory_parent_class)->dispose (object);
}

GList *
krv_type_find_factory_get_list (void)
{
  return krv_registry_get_feature_list (krv_registry_get_default (),
                                        KRV_TYPE_TYPE_FIND_FACTORY);
}

// The array still belongs to the factory: the caller must not free it, and it is gone once the
// factory is disposed. NULL means that no extensions were registered.
gchar **
krv_type_find_factory_get_extensions (KrvTypeFindFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_TYPE_FIND_FACTORY (factory), NULL);
  return factory->extensions;
}

KrvCaps *
krv_type_find_factory_get_caps (KrvTypeFindFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_TYPE_FIND_FACTORY (factory), NULL);
  // No reference is added, so a caller that keeps the caps must take one.
  return factory->caps;
}

void
krv_type_find_factory_call_function (KrvTypeFindFactory *factory, struct _KrvTypeFind *find)
{
  krv_return_if_fail (KRV_IS_TYPE_FIND_FACTORY (factory));
  krv_return_if_fail (find != NULL);
  krv_return_if_fail (find->peek != NULL);
  krv_return_if_fail (find->suggest != NULL);

  // Function and data are read from the object that the load returns, not from factory. That
  // object comes with a reference, which is dropped after the call.
  KrvTypeFindFactory *loaded = KRV_TYPE_FIND_FACTORY (
      krv_plugin_feature_load (KRV_PLUGIN_FEATURE_CAST (factory)));
  if (loaded == NULL)
    return;
  if (loaded->function)
    loaded->function (find, loaded->user_data);
  krv_object_unref (loaded);
}

gboolean
krv_type_find_register (KrvPlugin *plugin, const gchar *name, guint rank,
                        KrvTypeFindFunction func, gchar **extensions,
                        const KrvCaps *possible_caps, gpointer data,
                        GDestroyNotify data_notify)
{
  krv_return_val_if_fail (name != NULL, FALSE);

  KRV_INFO ("registering typefind function for %s", name);

  KrvTypeFindFactory *factory =
      KRV_TYPE_FIND_FACTORY (g_object_new (KRV_TYPE_TYPE_FIND_FACTORY, "name", name, NULL));
  KRV_INFO ("using new typefind factory for %s", name);
  krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE_CAST (factory), name);
  krv_plugin_feature_set_rank (KRV_PLUGIN_FEATURE_CAST (factory), rank);

  // The extensions are copied, so the caller keeps its array; the caps are shared by reference.
  // Both may be NULL.
  factory->extensions = g_strdupv (extensions);
  if (possible_caps)
    factory->caps = krv_caps_ref ((KrvCaps *) possible_caps);
  factory->function = func;
  factory->user_data = data;
  factory->user_data_notify = data_notify;

  KrvPluginFeature *feature = KRV_PLUGIN_FEATURE_CAST (factory);
  if (plugin && plugin->desc.name) {
    // The name is not copied, so the plugin's string must last as long as the feature uses it.
    feature->plugin_name = plugin->desc.name;
    feature->plugin = plugin;
    // The feature holds no reference to the plugin; the weak pointer sets feature->plugin to NULL
    // when the plugin goes away.
    g_object_add_weak_pointer (G_OBJECT (plugin), (gpointer *) &feature->plugin);
  } else {
    feature->plugin_name = "NULL";
  }
  // The function pointer is already at hand, so the feature counts as loaded from the start.
  feature->loaded = TRUE;

  krv_registry_add_feature (krv_registry_get_default (), feature);
  return TRUE;
}
