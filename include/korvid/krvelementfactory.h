/* Korvid: element factories, the features that create elements by name. */
#ifndef __KRV_ELEMENT_FACTORY_H__
#define __KRV_ELEMENT_FACTORY_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvcaps.h>
#include <korvid/krvelement.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvstructure.h>
#include <korvid/krvuri.h>

KRV_BEGIN_DECLS

typedef struct _KrvElementFactory KrvElementFactory;
typedef struct _KrvElementFactoryClass KrvElementFactoryClass;

#define KRV_TYPE_ELEMENT_FACTORY (krv_element_factory_get_type ())
#define KRV_ELEMENT_FACTORY(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_ELEMENT_FACTORY, KrvElementFactory))
#define KRV_ELEMENT_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_ELEMENT_FACTORY, KrvElementFactoryClass))
#define KRV_IS_ELEMENT_FACTORY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_ELEMENT_FACTORY))
#define KRV_IS_ELEMENT_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_ELEMENT_FACTORY))
#define KRV_ELEMENT_FACTORY_CAST(obj) ((KrvElementFactory *) (obj))

/* The per-type data quark under which an element type keeps its factory
 * (named KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME). */
extern GQuark _krv_elementclass_factory;

/* Locking: none; filled before the factory is added to the registry, or, for a
 * cached factory, completed under the plugin-loading lock. */
struct _KrvElementFactory {
  KrvPluginFeature parent;

  /*< private >*/
  /* 0 for a cached factory until its plugin is loaded */
  GType type;
  KrvElementDetails details;
  /* KrvStaticPadTemplate records, owned */
  GList *staticpadtemplates;
  guint numpadtemplates;
  /* KrvURIType */
  guint uri_type;
  gchar **uri_protocols;
  /* interned interface type names */
  GList *interfaces;
  /* optional "icon-name" and "doc-uri" */
  KrvStructure *meta_data;

  gpointer _krv_reserved[KRV_PADDING - 1];
};

struct _KrvElementFactoryClass {
  KrvPluginFeatureClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* Kinds of elements for krv_element_factory_list_is_type and friends. */
typedef guint64 KrvElementFactoryListType;

#define KRV_ELEMENT_FACTORY_TYPE_DECODER ((KrvElementFactoryListType) 1 << 0)
#define KRV_ELEMENT_FACTORY_TYPE_ENCODER ((KrvElementFactoryListType) 1 << 1)
#define KRV_ELEMENT_FACTORY_TYPE_SINK ((KrvElementFactoryListType) 1 << 2)
#define KRV_ELEMENT_FACTORY_TYPE_SRC ((KrvElementFactoryListType) 1 << 3)
#define KRV_ELEMENT_FACTORY_TYPE_MUXER ((KrvElementFactoryListType) 1 << 4)
#define KRV_ELEMENT_FACTORY_TYPE_DEMUXER ((KrvElementFactoryListType) 1 << 5)
#define KRV_ELEMENT_FACTORY_TYPE_PARSER ((KrvElementFactoryListType) 1 << 6)
#define KRV_ELEMENT_FACTORY_TYPE_PAYLOADER ((KrvElementFactoryListType) 1 << 7)
#define KRV_ELEMENT_FACTORY_TYPE_DEPAYLOADER ((KrvElementFactoryListType) 1 << 8)
#define KRV_ELEMENT_FACTORY_TYPE_FORMATTER ((KrvElementFactoryListType) 1 << 9)

#define KRV_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO ((KrvElementFactoryListType) 1 << 49)
#define KRV_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO ((KrvElementFactoryListType) 1 << 50)
#define KRV_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE ((KrvElementFactoryListType) 1 << 51)

GType krv_element_factory_get_type (void);

/**
 * krv_element_factory_find:
 * @name: the factory's name
 *
 * Finds the element factory of that name in the default registry.
 *
 * Returns: (transfer full) (nullable): the factory, or %NULL when there is none
 */
KrvElementFactory *krv_element_factory_find (const gchar *name);

GType krv_element_factory_get_element_type (KrvElementFactory *factory);
const gchar *krv_element_factory_get_longname (KrvElementFactory *factory);
const gchar *krv_element_factory_get_klass (KrvElementFactory *factory);
const gchar *krv_element_factory_get_description (KrvElementFactory *factory);
const gchar *krv_element_factory_get_author (KrvElementFactory *factory);
const gchar *krv_element_factory_get_documentation_uri (KrvElementFactory *factory);
const gchar *krv_element_factory_get_icon_name (KrvElementFactory *factory);
guint krv_element_factory_get_num_pad_templates (KrvElementFactory *factory);
/* The factory's own list of KrvStaticPadTemplate. */
const GList *krv_element_factory_get_static_pad_templates (KrvElementFactory *factory);
gint krv_element_factory_get_uri_type (KrvElementFactory *factory);
/* The factory's own array. */
gchar **krv_element_factory_get_uri_protocols (KrvElementFactory *factory);
gboolean krv_element_factory_has_interface (KrvElementFactory *factory,
                                            const gchar *interfacename);

/**
 * krv_element_factory_create:
 * @factory: a factory
 * @name: (nullable): the element's name, or %NULL for a unique one
 *
 * Makes an element with @factory, loading its plugin when needed.
 *
 * Returns: (transfer floating) (nullable): the new element, or %NULL when it
 *   could not be made
 */
KrvElement *krv_element_factory_create (KrvElementFactory *factory, const gchar *name);
/**
 * krv_element_factory_make:
 * @factoryname: the factory's name
 * @name: (nullable): the element's name, or %NULL for a unique one
 *
 * Makes an element with the factory of that name in the default registry.
 *
 * Returns: (transfer floating) (nullable): the new element, or %NULL when there
 *   is no such factory or it failed
 */
KrvElement *krv_element_factory_make (const gchar *factoryname, const gchar *name);

/* Used by the registry cache reader; templ is taken over. */
void __krv_element_factory_add_static_pad_template (KrvElementFactory *elementfactory,
                                                    KrvStaticPadTemplate *templ);
void __krv_element_factory_add_interface (KrvElementFactory *elementfactory,
                                          const gchar *interfacename);

/* Makes or updates the factory "name" for an element type; plugin may be NULL. */
gboolean krv_element_register (KrvPlugin *plugin, const gchar *name, guint rank, GType type);

gboolean krv_element_factory_list_is_type (KrvElementFactory *factory,
                                           KrvElementFactoryListType type);
/* Sorted by rank, highest first; free with krv_plugin_feature_list_free. */
GList *krv_element_factory_list_get_elements (KrvElementFactoryListType type, KrvRank minrank);
GList *krv_element_factory_list_filter (GList *list, const KrvCaps *caps,
                                        KrvPadDirection direction, gboolean subsetonly);

KRV_END_DECLS

#endif /* __KRV_ELEMENT_FACTORY_H__ */
