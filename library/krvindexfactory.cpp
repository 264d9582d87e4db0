/* Index factories: features that create index objects of a registered type. */
#include "krv-private.h"

#include <korvid/krvindexfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvregistry.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_DEFAULT

static void krv_index_factory_finalize (GObject *object);

// The macro also generates krv_index_factory_parent_class, which the finalizer needs to chain up.
G_DEFINE_TYPE (KrvIndexFactory, krv_index_factory, KRV_TYPE_PLUGIN_FEATURE)

static void
krv_index_factory_class_init (KrvIndexFactoryClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = krv_index_factory_finalize;
}

static void
krv_index_factory_init (KrvIndexFactory *)
{
}

static void
krv_index_factory_finalize (GObject *object)
{
  // The factory's own string goes first; the parent finalizer must still run afterwards, or
  // whatever the base classes hold would leak.
  KrvIndexFactory *factory = KRV_INDEX_FACTORY (object);
  g_free (factory->longdesc);
  G_OBJECT_CLASS (krv_index_factory_parent_class)->finalize (object);
}

// Builds a factory that keeps its own copy of longdesc. The type is stored unchecked: 0 is
// accepted here and only makes krv_index_factory_create return NULL later.
KrvIndexFactory *
krv_index_factory_new (const gchar *name, const gchar *longdesc, GType type)
{
  krv_return_val_if_fail (name != NULL, NULL);

  KrvIndexFactory *factory =
      KRV_INDEX_FACTORY (g_object_new (KRV_TYPE_INDEX_FACTORY, "name", name, NULL));
  krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE_CAST (factory), name);
  g_free (factory->longdesc);
  factory->longdesc = g_strdup (longdesc);
  factory->type = type;
  return factory;
}

void
krv_index_factory_destroy (KrvIndexFactory *factory)
{
  krv_return_if_fail (factory != NULL);
  /* nothing else: the registry owns factories */
}

// Returns NULL when the default registry has no index factory of that name. A found factory
// carries a reference that the caller must drop, as krv_index_factory_make does.
KrvIndexFactory *
krv_index_factory_find (const gchar *name)
{
  krv_return_val_if_fail (name != NULL, NULL);

  KRV_LOG ("krvindex: find \"%s\"", name);
  KrvPluginFeature *feature =
      krv_registry_find_feature (krv_registry_get_default (), name, KRV_TYPE_INDEX_FACTORY);
  return feature ? KRV_INDEX_FACTORY (feature) : NULL;
}

struct _KrvIndex *
krv_index_factory_create (KrvIndexFactory *factory)
{
  krv_return_val_if_fail (factory != NULL, NULL);

  // Loading may hand back a different object from the one passed in, so the type is read from the
  // loaded feature and not from the argument.
  KrvIndexFactory *loaded = KRV_INDEX_FACTORY (
      krv_plugin_feature_load (KRV_PLUGIN_FEATURE_CAST (factory)));
  if (loaded == NULL)
    return NULL;
  struct _KrvIndex *index = NULL;
  // g_object_new can only instantiate concrete GObject types, so an unset, foreign or abstract
  // type yields NULL instead.
  if (loaded->type != 0 && g_type_is_a (loaded->type, G_TYPE_OBJECT) &&
      !G_TYPE_IS_ABSTRACT (loaded->type))
    index = (struct _KrvIndex *) g_object_new (loaded->type, NULL);
  krv_object_unref (loaded);
  return index;
}

struct _KrvIndex *
krv_index_factory_make (const gchar *name)
{
  krv_return_val_if_fail (name != NULL, NULL);

  KrvIndexFactory *factory = krv_index_factory_find (name);
  if (factory == NULL) {
    KRV_INFO ("no such index factory \"%s\"!", name);
    return NULL;
  }
  struct _KrvIndex *index = krv_index_factory_create (factory);
  if (index == NULL)
    KRV_INFO ("couldn't create instance!");
  // Drops the reference from the lookup on success and failure alike; the index does not depend on
  // it.
  krv_object_unref (factory);
  return index;
}
