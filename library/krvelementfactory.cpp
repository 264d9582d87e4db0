/* Element factories: create elements by name, describe them while their plugin
 * stays unloaded, and register element types for plugins. */
#include "krv-private.h"

#include <korvid/krv.h>
#include <korvid/krvcaps.h>
#include <korvid/krvelement.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvregistry.h>
#include <korvid/krvstructure.h>
#include <korvid/krvuri.h>

#include <string.h>

#ifdef KRV_TSAN
#include <mutex>
#endif

KRV_DEBUG_CATEGORY_STATIC (element_factory_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT element_factory_debug

// Key under which krv_element_register stores a factory on its element's GType. The stored value
// is a plain pointer without a reference, so it has to be cleared before a rejected factory goes.
GQuark _krv_elementclass_factory = 0;

static void krv_element_factory_finalize (GObject *object);

// The extra code runs once, inside the first call of krv_element_factory_get_type, and the quark
// is 0 until then. krv_element_register can rely on it: when it uses the quark, a factory object
// already exists or has just been created.
G_DEFINE_TYPE_WITH_CODE (KrvElementFactory, krv_element_factory, KRV_TYPE_PLUGIN_FEATURE,
    KRV_DEBUG_CATEGORY_INIT (element_factory_debug, "KRV_ELEMENT_FACTORY",
                             KRV_DEBUG_BOLD | KRV_DEBUG_FG_WHITE | KRV_DEBUG_BG_RED,
                             "element factories keep information about installed elements");
    _krv_elementclass_factory =
        g_quark_from_static_string (KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME))

static void
krv_element_factory_class_init (KrvElementFactoryClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = krv_element_factory_finalize;
}

static void
krv_element_factory_init (KrvElementFactory *factory)
{
  // GObject hands over zeroed memory, so type, details and meta_data start out empty too;
  // krv_element_factory_cleanup relies on that when a factory is dropped before it was filled in.
  factory->staticpadtemplates = NULL;
  factory->numpadtemplates = 0;
  factory->uri_type = KRV_URI_UNKNOWN;
  factory->uri_protocols = NULL;
  factory->interfaces = NULL;
}

/* Templates are the factory's own: name and caps text interned, the caps built on
 * first use inside the record. */
static void
static_pad_template_free (KrvStaticPadTemplate *tmpl)
{
  // The caps sit inside the record, so they cannot be released apart from it. The refcount
  // decides: 0, as g_new0 leaves it while the caps are unbuilt, frees just the record; 1 frees the
  // structures first; 2 or more frees nothing, since the record's memory is still in use.
  KrvCaps *caps = &tmpl->static_caps.caps;
  /* built and referenced by nobody else: its structures go with it */
  if (g_atomic_int_get (&caps->refcount) == 1 && caps->structs) {
    for (guint i = 0; i < caps->structs->len; i++) {
      KrvStructure *s = (KrvStructure *) g_ptr_array_index (caps->structs, i);
      krv_structure_set_parent_refcount (s, NULL);
      krv_structure_free (s);
    }
    g_ptr_array_free (caps->structs, TRUE);
    caps->structs = NULL;
  } else if (g_atomic_int_get (&caps->refcount) > 1) {
    /* someone still holds these caps: leave them alive with the record */
    return;
  }
  g_free (tmpl);
}

// Empties the factory but leaves the object alive. After a failed registration it runs twice, from
// drop_new_factory and again from finalize, so the pointers it frees are reset to NULL and the
// second pass finds nothing left.
static void
krv_element_factory_cleanup (KrvElementFactory *factory)
{
  g_clear_pointer (&factory->meta_data, krv_structure_free);
  if (factory->type)
    factory->type = G_TYPE_INVALID;

  g_clear_pointer (&factory->details.longname, g_free);
  g_clear_pointer (&factory->details.klass, g_free);
  g_clear_pointer (&factory->details.description, g_free);
  g_clear_pointer (&factory->details.author, g_free);

  g_list_free_full (factory->staticpadtemplates, (GDestroyNotify) static_pad_template_free);
  factory->staticpadtemplates = NULL;
  factory->numpadtemplates = 0;
  factory->uri_type = KRV_URI_UNKNOWN;
  g_clear_pointer (&factory->uri_protocols, g_strfreev);
  // Frees only the list nodes; the names are interned and live as long as the process.
  g_clear_pointer (&factory->interfaces, g_list_free);
}

static void
krv_element_factory_finalize (GObject *object)
{
  krv_element_factory_cleanup (KRV_ELEMENT_FACTORY (object));
  G_OBJECT_CLASS (krv_element_factory_parent_class)->finalize (object);
}

// A hit carries a reference that the caller must release, as krv_element_factory_make does. A miss
// is only logged and gives NULL.
KrvElementFactory *
krv_element_factory_find (const gchar *name)
{
  krv_return_val_if_fail (name != NULL, NULL);

  KrvPluginFeature *feature =
      krv_registry_find_feature (krv_registry_get_default (), name, KRV_TYPE_ELEMENT_FACTORY);
  if (feature)
    return KRV_ELEMENT_FACTORY (feature);

  KRV_LOG ("no such element factory \"%s\"", name);
  return NULL;
}

/* ---- registering element types ---- */

static gchar *
copy_valid_utf8 (const gchar *text, const gchar *what)
{
  // NULL stays NULL without a warning, so an absent description is accepted. Invalid text is
  // replaced as a whole instead of failing the registration. Non-NULL results are fresh copies
  // because cleanup releases them with g_free.
  if (text == NULL)
    return NULL;
  if (g_utf8_validate (text, -1, NULL))
    return g_strdup (text);
  g_warning ("Invalid UTF-8 in %s: %s", what, text);
  return g_strdup ("[ERROR: invalid UTF-8]");
}

/* The factory describes the class's pad templates in their static form. */
static void
copy_pad_templates (KrvElementFactory *factory, KrvElementClass *klass)
{
  for (GList *item = klass->padtemplates; item; item = item->next) {
    KrvPadTemplate *templ = KRV_PAD_TEMPLATE (item->data);
    KrvStaticPadTemplate *newt = g_new0 (KrvStaticPadTemplate, 1);
    newt->name_template = g_intern_string (templ->name_template);
    newt->direction = templ->direction;
    newt->presence = templ->presence;
    // The text is enough to rebuild the caps later, so no reference to the class's caps is kept.
    // The temporary string can go at once, as g_intern_string keeps its own copy.
    gchar *caps_string = krv_caps_to_string (templ->caps);
    newt->static_caps.string = g_intern_string (caps_string);
    g_free (caps_string);
    factory->staticpadtemplates = g_list_append (factory->staticpadtemplates, newt);
  }
  factory->numpadtemplates = klass->numpadtemplates;
}

/* Records the URI type and protocols of a URI-handler class; FALSE when the class
 * does not answer both, or answers a type that is neither source nor sink. */
static gboolean
copy_uri_handler (KrvElementFactory *factory, KrvElementClass *klass)
{
  // The interface is read from the class, so no element has to be created. Either variant of a
  // callback will do; the plain one wins when both are set.
  KrvURIHandlerInterface *iface =
      (KrvURIHandlerInterface *) g_type_interface_peek (klass, KRV_TYPE_URI_HANDLER);
  if (!iface || (!iface->get_type && !iface->get_type_full) ||
      (!iface->get_protocols && !iface->get_protocols_full))
    return FALSE;
  if (iface->get_type)
    factory->uri_type = iface->get_type ();
  else if (iface->get_type_full)
    factory->uri_type = iface->get_type_full (factory->type);
  if (!(factory->uri_type == KRV_URI_SINK || factory->uri_type == KRV_URI_SRC))
    return FALSE;
  gchar **protocols = NULL;
  if (iface->get_protocols)
    protocols = iface->get_protocols ();
  else if (iface->get_protocols_full)
    protocols = iface->get_protocols_full (factory->type);
  // Only a NULL answer fails; an empty protocol list is accepted and stored.
  if (!protocols)
    return FALSE;
  // A deep copy, so that cleanup can use g_strfreev without touching the strings the class
  // answered with.
  factory->uri_protocols = g_strdupv (protocols);
  return TRUE;
}

/* Undoes a registration that failed half-way; answers FALSE for the caller. */
static gboolean
drop_new_factory (KrvElementFactory *factory, KrvElementClass *klass, GType type)
{
  /* the type must not point at a factory that is about to go */
  g_type_set_qdata (type, _krv_elementclass_factory, NULL);
  // Clears the class's pointer only if it is this very factory; a pointer to another one stays.
  g_atomic_pointer_compare_and_exchange (&klass->elementfactory, factory, NULL);
  // Emptied by hand before the unref, so the contents go now even if someone else still holds the
  // object.
  krv_element_factory_cleanup (factory);
  krv_object_unref (factory);
  return FALSE;
}

// Registers an element type under a name in one of two ways. If the registry already has a factory
// of that name, it is only tied to the real type and marked loaded; its stored details, templates
// and rank stay, and the plugin and rank arguments go unused. Otherwise a new factory is filled
// from the class and added to the registry as the last step, so a lookup by name does not find it
// half filled.
gboolean
krv_element_register (KrvPlugin *plugin, const gchar *name, guint rank, GType type)
{
  krv_return_val_if_fail (name != NULL, FALSE);
  krv_return_val_if_fail (g_type_is_a (type, KRV_TYPE_ELEMENT), FALSE);

  KrvRegistry *registry = krv_registry_get_default ();
  KrvPluginFeature *existing = krv_registry_lookup_feature (registry, name);
  if (existing && KRV_IS_ELEMENT_FACTORY (existing)) {
    KrvElementFactory *factory = KRV_ELEMENT_FACTORY_CAST (existing);
    KRV_DEBUG ("update existing feature %p (%s)", (gpointer) existing, name);
    factory->type = type;
    /* published last: a creator that sees it loaded sees the type too */
    g_atomic_int_set (&existing->loaded, TRUE);
    g_type_set_qdata (type, _krv_elementclass_factory, factory);
    krv_object_unref (existing);
    return TRUE;
  }
  // A feature of another kind with this name does not stop the registration; only the lookup's
  // reference is given back.
  g_clear_pointer (&existing, krv_object_unref);

  KrvElementFactory *factory =
      KRV_ELEMENT_FACTORY_CAST (g_object_new (KRV_TYPE_ELEMENT_FACTORY, "name", name, NULL));
  krv_plugin_feature_set_name (KRV_PLUGIN_FEATURE_CAST (factory), name);
  KRV_LOG ("Created new elementfactory for type %s", g_type_name (type));

  // Set before the class is referenced, because g_type_class_ref may run the type's class
  // initialisation, and code there can already ask the type for its factory.
  g_type_set_qdata (type, _krv_elementclass_factory, factory);
  /* held for the life of the process: the factory describes the class */
  KrvElementClass *klass = KRV_ELEMENT_CLASS (g_type_class_ref (type));

  // A missing description is let through and stays NULL in the factory.
  if (klass->details.longname == NULL || klass->details.klass == NULL ||
      klass->details.author == NULL) {
    KRV_WARNING ("The KrvElementDetails don't seem to have been set properly");
    return drop_new_factory (factory, klass, type);
  }

  // Has to come before copy_uri_handler, which passes factory->type to the _full callbacks.
  factory->type = type;
  factory->details.longname = copy_valid_utf8 (klass->details.longname, "longname");
  factory->details.klass = copy_valid_utf8 (klass->details.klass, "klass");
  factory->details.description = copy_valid_utf8 (klass->details.description, "description");
  factory->details.author = copy_valid_utf8 (klass->details.author, "author");
  if (klass->meta_data)
    factory->meta_data = krv_structure_copy (klass->meta_data);

  copy_pad_templates (factory, klass);

  // A type that is no URI handler skips the copy and keeps KRV_URI_UNKNOWN and NULL protocols. One
  // that claims the interface but answers badly is refused altogether.
  if (g_type_is_a (type, KRV_TYPE_URI_HANDLER) && !copy_uri_handler (factory, klass)) {
    KRV_WARNING ("error with uri handler!");
    return drop_new_factory (factory, klass, type);
  }

  // Covers inherited interfaces as well. The array must be freed here, while the names added from
  // it are interned and do not depend on it.
  guint n_ifaces = 0;
  GType *interfaces = g_type_interfaces (type, &n_ifaces);
  for (guint i = 0; i < n_ifaces; i++)
    __krv_element_factory_add_interface (factory, g_type_name (interfaces[i]));
  g_free (interfaces);

  if (plugin && plugin->desc.name) {
    KRV_PLUGIN_FEATURE_CAST (factory)->plugin_name = plugin->desc.name;
    KRV_PLUGIN_FEATURE_CAST (factory)->plugin = plugin;
    // GObject sets the plugin field to NULL when the plugin goes away, so the factory can point at
    // its plugin without keeping it alive.
    g_object_add_weak_pointer (G_OBJECT (plugin),
                               (gpointer *) &KRV_PLUGIN_FEATURE_CAST (factory)->plugin);
  } else {
    // This is the four-letter text, not a null pointer, so code that prints plugin_name gets a
    // string here too.
    KRV_PLUGIN_FEATURE_CAST (factory)->plugin_name = "NULL";
    KRV_PLUGIN_FEATURE_CAST (factory)->plugin = NULL;
  }
  krv_plugin_feature_set_rank (KRV_PLUGIN_FEATURE_CAST (factory), rank);
  KRV_PLUGIN_FEATURE_CAST (factory)->loaded = TRUE;

  krv_registry_add_feature (registry, KRV_PLUGIN_FEATURE_CAST (factory));
  return TRUE;
}

/* ---- creating elements ---- */

KrvElement *
krv_element_factory_create (KrvElementFactory *factory, const gchar *name)
{
  krv_return_val_if_fail (factory != NULL, NULL);

  // Loading gives back a reference of its own, possibly to another object than the one passed in,
  // and the rest works with that one. This reference must be dropped, as the error exits do, or
  // handed to the class at the end. The caller's reference is left alone.
  KrvElementFactory *loaded = KRV_ELEMENT_FACTORY_CAST (
      krv_plugin_feature_load (KRV_PLUGIN_FEATURE_CAST (factory)));
  if (loaded == NULL) {
    KRV_WARNING ("loading plugin containing feature %s returned NULL!",
                 KRV_PLUGIN_FEATURE_CAST (factory)->name);
    return NULL;
  }
  factory = loaded;

  if (name)
    KRV_INFO ("creating element \"%s\" named \"%s\"", KRV_PLUGIN_FEATURE_CAST (factory)->name,
              KRV_STR_NULL (name));
  else
    KRV_INFO ("creating element \"%s\"", KRV_PLUGIN_FEATURE_CAST (factory)->name);

  if (factory->type == 0) {
    KRV_WARNING ("factory has no type");
    krv_object_unref (factory);
    return NULL;
  }

#ifdef KRV_TSAN
  {
    /* GType hands a class that one thread initialised to the others through
     * atomics the detector can't see; taking the first reference under one lock
     * makes that hand-over visible */
    static std::recursive_mutex class_ref_lock; /* GRecMutex is made lazily, unseen too */
    // Recursive because g_type_class_ref can run class initialisation that creates elements itself
    // and so comes back here on the same thread.
    std::lock_guard<std::recursive_mutex> guard (class_ref_lock);
    g_type_class_unref (g_type_class_ref (factory->type));
  }
#endif

  KrvElement *element;
  // Without a name the property is left out of the construction, not set to NULL.
  if (name)
    element = KRV_ELEMENT_CAST (g_object_new (factory->type, "name", name, NULL));
  else
    element = KRV_ELEMENT_CAST (g_object_new (factory->type, NULL));
  if (G_UNLIKELY (element == NULL)) {
    KRV_WARNING ("could not create element");
    krv_object_unref (factory);
    return NULL;
  }

  /* the first creation hands the class the loaded reference; racing creators drop theirs */
  KrvElementClass *oclass = KRV_ELEMENT_GET_CLASS (element);
  // The exchange also fails on later creations without any race, because the class already has its
  // factory. The class thus takes one reference, however many elements are made.
  if (!g_atomic_pointer_compare_and_exchange (&oclass->elementfactory, NULL, factory))
    krv_object_unref (factory);

  KRV_DEBUG ("created element \"%s\"", KRV_PLUGIN_FEATURE_CAST (factory)->name);
  return element;
}

// Finds the factory and creates the element in one call. The reference from the find is dropped
// whether or not an element came out; the one the class may hold comes from
// krv_element_factory_create and is separate.
KrvElement *
krv_element_factory_make (const gchar *factoryname, const gchar *name)
{
  krv_return_val_if_fail (factoryname != NULL, NULL);
  krv_return_val_if_fail (krv_is_initialized (), NULL);

  KRV_LOG ("krvelementfactory: make \"%s\" \"%s\"", factoryname, KRV_STR_NULL (name));

  KrvElementFactory *factory = krv_element_factory_find (factoryname);
  if (factory == NULL) {
    KRV_INFO ("no such element factory \"%s\"!", factoryname);
    return NULL;
  }
  KRV_LOG ("found factory %p", (gpointer) factory);
  KrvElement *element = krv_element_factory_create (factory, name);
  if (element == NULL)
    KRV_INFO ("couldn't create instance!");
  krv_object_unref (factory);
  return element;
}

// Takes over templ: cleanup later passes it to static_pad_template_free, so it must be a
// g_malloc'ed record that no other list owns. Its strings are not freed with it and have to
// outlive it. The count grows by one per call, whereas copy_pad_templates sets it outright from
// the class.
void
__krv_element_factory_add_static_pad_template (KrvElementFactory *factory,
                                               KrvStaticPadTemplate *templ)
{
  krv_return_if_fail (factory != NULL);
  krv_return_if_fail (templ != NULL);

  factory->staticpadtemplates = g_list_append (factory->staticpadtemplates, templ);
  factory->numpadtemplates++;
}

// Stores an interned copy, so the caller's string may go away afterwards. Prepending reverses the
// order of arrival and duplicates are not filtered out; krv_element_factory_has_interface gives
// the same answer either way.
void
__krv_element_factory_add_interface (KrvElementFactory *elementfactory,
                                     const gchar *interfacename)
{
  krv_return_if_fail (KRV_IS_ELEMENT_FACTORY (elementfactory));
  krv_return_if_fail (interfacename != NULL);
  krv_return_if_fail (interfacename[0] != '\0');

  elementfactory->interfaces =
      g_list_prepend (elementfactory->interfaces, (gpointer) g_intern_string (interfacename));
}

/* ---- accessors ---- */

GType
krv_element_factory_get_element_type (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), 0);
  return factory->type;
}

// The string belongs to the factory and is freed with it, so a caller that needs it for longer
// must copy it. The same holds for the klass, description and author getters.
const gchar *
krv_element_factory_get_longname (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return factory->details.longname;
}

const gchar *
krv_element_factory_get_klass (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return factory->details.klass;
}

const gchar *
krv_element_factory_get_description (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return factory->details.description;
}

const gchar *
krv_element_factory_get_author (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return factory->details.author;
}

// Both a factory without metadata and a structure without the field lead to NULL, so callers
// cannot tell the two apart.
static const gchar *
meta_data_string (KrvElementFactory *factory, const gchar *field)
{
  if (factory->meta_data == NULL)
    return NULL;
  return krv_structure_get_string (factory->meta_data, field);
}

const gchar *
krv_element_factory_get_documentation_uri (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return meta_data_string (factory, "doc-uri");
}

const gchar *
krv_element_factory_get_icon_name (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return meta_data_string (factory, "icon-name");
}

guint
krv_element_factory_get_num_pad_templates (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), 0);
  return factory->numpadtemplates;
}

// Hands out the factory's live list, not a copy: callers must not free the list or its records.
const GList *
krv_element_factory_get_static_pad_templates (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return factory->staticpadtemplates;
}

gint
krv_element_factory_get_uri_type (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), KRV_URI_UNKNOWN);
  return (gint) factory->uri_type;
}

// Returns the factory's own array although the type is not const, so callers must neither change
// nor free it. It is NULL for types that are not URI handlers.
gchar **
krv_element_factory_get_uri_protocols (KrvElementFactory *factory)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), NULL);
  return factory->uri_protocols;
}

// Works on the stored names and not on the GType, so it can answer while the plugin is unloaded.
// The match is exact, case included.
gboolean
krv_element_factory_has_interface (KrvElementFactory *factory, const gchar *interfacename)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), FALSE);
  krv_return_val_if_fail (interfacename != NULL, FALSE);

  for (GList *walk = factory->interfaces; walk; walk = walk->next) {
    if (strcmp ((const gchar *) walk->data, interfacename) == 0)
      return TRUE;
  }
  return FALSE;
}

/* ---- lists ---- */

gboolean
krv_element_factory_list_is_type (KrvElementFactory *factory, KrvElementFactoryListType type)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT_FACTORY (factory), FALSE);

  const gchar *klass = factory->details.klass;
  if (klass == NULL)
    return FALSE;

  // One hit is enough. The search is case-sensitive, which keeps similar words apart:
  // "Codec/Depayloader" contains "payloader" but not "Payloader", and "Demuxer" does not contain
  // "Muxer". The stem "Demux" matches both "Demux" and "Demuxer".
  static const struct {
    KrvElementFactoryListType bit;
    const char *text;
  } kinds[] = {
    { KRV_ELEMENT_FACTORY_TYPE_SINK, "Sink" },
    { KRV_ELEMENT_FACTORY_TYPE_SRC, "Source" },
    { KRV_ELEMENT_FACTORY_TYPE_DECODER, "Decoder" },
    { KRV_ELEMENT_FACTORY_TYPE_ENCODER, "Encoder" },
    { KRV_ELEMENT_FACTORY_TYPE_MUXER, "Muxer" },
    { KRV_ELEMENT_FACTORY_TYPE_DEMUXER, "Demux" },
    { KRV_ELEMENT_FACTORY_TYPE_PAYLOADER, "Payloader" },
    { KRV_ELEMENT_FACTORY_TYPE_DEPAYLOADER, "Depayloader" },
    { KRV_ELEMENT_FACTORY_TYPE_FORMATTER, "Formatter" },
  };
  static const struct {
    KrvElementFactoryListType bit;
    const char *text;
  } media[] = {
    { KRV_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, "Video" },
    { KRV_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, "Audio" },
    { KRV_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE, "Image" },
  };

  gboolean res = FALSE;
  for (const auto &k : kinds)
    if (!res && (type & k.bit) && strstr (klass, k.text))
      res = TRUE;
  // Kept out of the table because it needs two words: "Codec/Parser/Video" matches, a klass with
  // "Parser" but no "Codec" does not.
  if (!res && (type & KRV_ELEMENT_FACTORY_TYPE_PARSER) && strstr (klass, "Parser") &&
      strstr (klass, "Codec"))
    res = TRUE;

  const KrvElementFactoryListType media_mask = KRV_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO |
                                               KRV_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO |
                                               KRV_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE;
  // Media bits can only narrow an earlier match, and several of them are alternatives. With the
  // decoder, video and audio bits set, "Codec/Decoder/Audio" passes: "Decoder" sets res, then
  // "Audio" sets media_ok. With just decoder and video, the same text has no "Video" and res falls
  // back to FALSE.
  if (res && (type & media_mask)) {
    gboolean media_ok = FALSE;
    for (const auto &m : media)
      if ((type & m.bit) && strstr (klass, m.text))
        media_ok = TRUE;
    res = media_ok;
  }
  return res;
}

struct FilterData {
  KrvElementFactoryListType type;
  guint minrank;
};

// Other kinds of feature are turned away before the object is treated as a factory. The rank limit
// is inclusive: with a minrank of 64, ranks 64 and 65 go on to the type test and 63 does not.
static gboolean
element_filter (KrvPluginFeature *feature, gpointer user_data)
{
  FilterData *data = (FilterData *) user_data;
  if (!KRV_IS_ELEMENT_FACTORY (feature))
    return FALSE;
  return feature->rank >= data->minrank &&
         krv_element_factory_list_is_type (KRV_ELEMENT_FACTORY_CAST (feature), data->type);
}

GList *
krv_element_factory_list_get_elements (KrvElementFactoryListType type, KrvRank minrank)
{
  FilterData data = { type, (guint) minrank };
  GList *result = krv_registry_feature_filter (krv_registry_get_default (), element_filter,
                                               FALSE, &data);
  // The sort is stable, so factories the comparison treats as equal keep the order the registry
  // gave them. It can change the head, so the returned pointer is the one to use.
  return g_list_sort (result, krv_plugin_feature_rank_compare_func);
}

// Picks the factories with at least one template in the given direction that fits the caps. The
// input list stays untouched. The result is a new list in the same order whose entries each hold a
// reference, so the caller must release both; no match gives NULL.
GList *
krv_element_factory_list_filter (GList *list, const KrvCaps *caps, KrvPadDirection direction,
                                 gboolean subsetonly)
{
  // The queue remembers its tail, so appending needs no walk. It lives on the stack, but its nodes
  // are allocated and go to the caller as a plain GList.
  GQueue result = G_QUEUE_INIT;

  KRV_DEBUG ("finding factories");
  for (GList *walk = list; walk; walk = walk->next) {
    KrvElementFactory *factory = KRV_ELEMENT_FACTORY_CAST (walk->data);
    KRV_DEBUG ("Trying %s", KRV_PLUGIN_FEATURE_CAST (factory)->name);

    for (GList *t = factory->staticpadtemplates; t; t = t->next) {
      KrvStaticPadTemplate *templ = (KrvStaticPadTemplate *) t->data;
      if (templ->direction != direction)
        continue;
      // The returned caps carry a reference. It is dropped right after the test; if it were kept,
      // static_pad_template_free would find the caps in use and leave the record allocated.
      KrvCaps *tmpl_caps = krv_static_caps_get (&templ->static_caps);
      if (tmpl_caps == NULL)
        continue;
      // For caps offering formats A and B and a template that takes only A, the intersect test
      // passes, but the subset test fails because B is not covered.
      gboolean ok = subsetonly ? krv_caps_is_subset (caps, tmpl_caps)
                               : krv_caps_can_intersect (caps, tmpl_caps);
      krv_caps_unref (tmpl_caps);
      if (ok) {
        g_queue_push_tail (&result, krv_object_ref (factory));
        // Without this, a factory with two fitting templates would be listed twice.
        break;
      }
    }
  }
  return result.head;
}
