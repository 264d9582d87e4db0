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
 * (named KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME); for the library's own use. */
extern GQuark _krv_elementclass_factory;

/**
 * KrvElementFactory:
 *
 * The feature that creates elements of one type by name, and describes them
 * (details, pad templates, URI handling, interfaces) without loading their
 * plugin. Its fields are private.
 *
 * Locking: none; filled before the factory is added to the registry, or, for a
 * cached factory, completed under the plugin-loading lock.
 */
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

/**
 * KrvElementFactoryClass:
 * @parent_class: the parent class
 *
 * The class of #KrvElementFactory.
 */
struct _KrvElementFactoryClass {
  KrvPluginFeatureClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvElementFactoryListType:
 *
 * A set of KRV_ELEMENT_FACTORY_TYPE_* bits: kinds of elements, by the words of
 * their class text ("Sink", "Decoder", ...), optionally narrowed to media
 * kinds, for krv_element_factory_list_is_type() and
 * krv_element_factory_list_get_elements().
 */
typedef guint64 KrvElementFactoryListType;

/**
 * KRV_ELEMENT_FACTORY_TYPE_DECODER:
 *
 * Decoders: the class text holds "Decoder".
 */
#define KRV_ELEMENT_FACTORY_TYPE_DECODER ((KrvElementFactoryListType) 1 << 0)
/**
 * KRV_ELEMENT_FACTORY_TYPE_ENCODER:
 *
 * Encoders: the class text holds "Encoder".
 */
#define KRV_ELEMENT_FACTORY_TYPE_ENCODER ((KrvElementFactoryListType) 1 << 1)
/**
 * KRV_ELEMENT_FACTORY_TYPE_SINK:
 *
 * Sinks: the class text holds "Sink".
 */
#define KRV_ELEMENT_FACTORY_TYPE_SINK ((KrvElementFactoryListType) 1 << 2)
/**
 * KRV_ELEMENT_FACTORY_TYPE_SRC:
 *
 * Sources: the class text holds "Source".
 */
#define KRV_ELEMENT_FACTORY_TYPE_SRC ((KrvElementFactoryListType) 1 << 3)
/**
 * KRV_ELEMENT_FACTORY_TYPE_MUXER:
 *
 * Muxers: the class text holds "Muxer".
 */
#define KRV_ELEMENT_FACTORY_TYPE_MUXER ((KrvElementFactoryListType) 1 << 4)
/**
 * KRV_ELEMENT_FACTORY_TYPE_DEMUXER:
 *
 * Demuxers: the class text holds "Demux".
 */
#define KRV_ELEMENT_FACTORY_TYPE_DEMUXER ((KrvElementFactoryListType) 1 << 5)
/**
 * KRV_ELEMENT_FACTORY_TYPE_PARSER:
 *
 * Parsers: the class text holds both "Parser" and "Codec".
 */
#define KRV_ELEMENT_FACTORY_TYPE_PARSER ((KrvElementFactoryListType) 1 << 6)
/**
 * KRV_ELEMENT_FACTORY_TYPE_PAYLOADER:
 *
 * Payloaders: the class text holds "Payloader".
 */
#define KRV_ELEMENT_FACTORY_TYPE_PAYLOADER ((KrvElementFactoryListType) 1 << 7)
/**
 * KRV_ELEMENT_FACTORY_TYPE_DEPAYLOADER:
 *
 * Depayloaders: the class text holds "Depayloader".
 */
#define KRV_ELEMENT_FACTORY_TYPE_DEPAYLOADER ((KrvElementFactoryListType) 1 << 8)
/**
 * KRV_ELEMENT_FACTORY_TYPE_FORMATTER:
 *
 * Formatters: the class text holds "Formatter".
 */
#define KRV_ELEMENT_FACTORY_TYPE_FORMATTER ((KrvElementFactoryListType) 1 << 9)

/**
 * KRV_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO:
 *
 * Narrows the kinds to video elements: the class text holds "Video".
 */
#define KRV_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO ((KrvElementFactoryListType) 1 << 49)
/**
 * KRV_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO:
 *
 * Narrows the kinds to audio elements: the class text holds "Audio".
 */
#define KRV_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO ((KrvElementFactoryListType) 1 << 50)
/**
 * KRV_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE:
 *
 * Narrows the kinds to image elements: the class text holds "Image".
 */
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

/**
 * krv_element_factory_get_element_type:
 * @factory: an element factory
 *
 * Gets the element type the factory creates; reading it does not load the
 * plugin.
 *
 * Returns: the type of the elements the factory creates, or 0 while the
 *   factory comes from the cache and its plugin is not loaded
 */
GType krv_element_factory_get_element_type (KrvElementFactory *factory);
/**
 * krv_element_factory_get_longname:
 * @factory: an element factory
 *
 * Gets the long name of the factory's element details.
 *
 * Returns: (transfer none) (nullable): the elements' long, human-readable name
 */
const gchar *krv_element_factory_get_longname (KrvElementFactory *factory);
/**
 * krv_element_factory_get_klass:
 * @factory: an element factory
 *
 * Gets the class text of the factory's element details, which the list
 * functions match kinds against.
 *
 * Returns: (transfer none) (nullable): the elements' class text, words joined
 *   by "/" (for instance "Sink/File")
 */
const gchar *krv_element_factory_get_klass (KrvElementFactory *factory);
/**
 * krv_element_factory_get_description:
 * @factory: an element factory
 *
 * Gets the description of the factory's element details.
 *
 * Returns: (transfer none) (nullable): what the elements do
 */
const gchar *krv_element_factory_get_description (KrvElementFactory *factory);
/**
 * krv_element_factory_get_author:
 * @factory: an element factory
 *
 * Gets the authors of the factory's element details.
 *
 * Returns: (transfer none) (nullable): the elements' authors
 */
const gchar *krv_element_factory_get_author (KrvElementFactory *factory);
/**
 * krv_element_factory_get_documentation_uri:
 * @factory: an element factory
 *
 * Gets where the elements are documented, from the extra details.
 *
 * Returns: (transfer none) (nullable): the "doc-uri" of the elements' details,
 *   or %NULL
 */
const gchar *krv_element_factory_get_documentation_uri (KrvElementFactory *factory);
/**
 * krv_element_factory_get_icon_name:
 * @factory: an element factory
 *
 * Gets the name of an icon for the elements, from the extra details.
 *
 * Returns: (transfer none) (nullable): the "icon-name" of the elements'
 *   details, or %NULL
 */
const gchar *krv_element_factory_get_icon_name (KrvElementFactory *factory);
/**
 * krv_element_factory_get_num_pad_templates:
 * @factory: an element factory
 *
 * Counts the factory's pad templates.
 *
 * Returns: the number of pad templates of the elements
 */
guint krv_element_factory_get_num_pad_templates (KrvElementFactory *factory);
/**
 * krv_element_factory_get_static_pad_templates:
 * @factory: an element factory
 *
 * The templates are known without loading the factory's plugin.
 *
 * Returns: (transfer none) (element-type KrvStaticPadTemplate): the factory's
 *   own list of pad templates
 */
const GList *krv_element_factory_get_static_pad_templates (KrvElementFactory *factory);
/**
 * krv_element_factory_get_uri_type:
 * @factory: an element factory
 *
 * Tells whether the factory's elements read from or write to URIs.
 *
 * Returns: the #KrvURIType of the elements: #KRV_URI_UNKNOWN when they handle
 *   no URIs
 */
gint krv_element_factory_get_uri_type (KrvElementFactory *factory);
/**
 * krv_element_factory_get_uri_protocols:
 * @factory: an element factory
 *
 * Gets the URI protocols the factory's elements declare; known without loading
 * the plugin.
 *
 * Returns: (transfer none) (array zero-terminated=1) (nullable): the factory's
 *   own array of the URI protocols the elements handle, or %NULL
 */
gchar **krv_element_factory_get_uri_protocols (KrvElementFactory *factory);
/**
 * krv_element_factory_has_interface:
 * @factory: an element factory
 * @interfacename: the type name of an interface
 *
 * Tells whether the factory's elements implement an interface, from the names
 * recorded when the factory was registered.
 *
 * Returns: %TRUE when the elements implement the interface
 */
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

/**
 * krv_element_register:
 * @plugin: (nullable): the plugin providing the element, or %NULL for an
 *   element of the program
 * @name: the factory's name
 * @rank: the factory's rank
 * @type: a subtype of #KrvElement
 *
 * Creates the factory @name for @type in the default registry, or completes
 * the factory of that name read from the cache.
 *
 * Returns: %TRUE when the factory was registered
 */
gboolean krv_element_register (KrvPlugin *plugin, const gchar *name, guint rank, GType type);

/**
 * krv_element_factory_list_is_type:
 * @factory: an element factory
 * @type: the kinds to test for
 *
 * Tells whether the factory's elements are of the kinds asked for, by the
 * words of their class text.
 *
 * Returns: %TRUE when the factory's elements are of any kind in @type (and, if
 *   @type names media kinds, of one of those)
 */
gboolean krv_element_factory_list_is_type (KrvElementFactory *factory,
                                           KrvElementFactoryListType type);
/**
 * krv_element_factory_list_get_elements:
 * @type: the kinds of elements to list
 * @minrank: the lowest rank to list
 *
 * Lists the element factories of the default registry of some kinds and a
 * minimal rank.
 *
 * Returns: (transfer full) (element-type KrvElementFactory): the factories of
 *   the default registry of those kinds and ranks, highest rank first; free
 *   with krv_plugin_feature_list_free()
 */
GList *krv_element_factory_list_get_elements (KrvElementFactoryListType type, KrvRank minrank);
/**
 * krv_element_factory_list_filter:
 * @list: (transfer none) (element-type KrvElementFactory): factories to filter
 * @caps: the caps to match
 * @direction: the direction of the pad templates to look at
 * @subsetonly: %TRUE to keep only factories whose template caps hold all of
 *   @caps, %FALSE for those that can intersect
 *
 * Keeps the factories whose elements could take or produce @caps in
 * @direction.
 *
 * Returns: (transfer full) (element-type KrvElementFactory): a new list of the
 *   factories of @list that have a pad template of @direction matching @caps,
 *   in the order of @list; free with krv_plugin_feature_list_free()
 */
GList *krv_element_factory_list_filter (GList *list, const KrvCaps *caps,
                                        KrvPadDirection direction, gboolean subsetonly);

KRV_END_DECLS

#endif /* __KRV_ELEMENT_FACTORY_H__ */
