/* Test support: element types from tables of pad templates; see krvtestshapes.h. */
#include "krvtestshapes.h"

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Turns a table of pad templates, or a URI protocol, into a registered element type that tests can
// create by factory name. register_shape passes the description to GLib as class data;
// shape_class_init stores it in the class and adds the templates, from which each instance gets
// its pads. Instance callbacks reach the description through their class, while the URI queries,
// which are given just a type, look the class up. Types stay registered for the life of the
// process, and a factory name used again yields its first type.
struct ShapeClassData {
  std::vector<KrvTestPadSpec> specs;
  KrvURIType uri_type = KRV_URI_UNKNOWN;
  gchar *protocols[2] = {NULL, NULL};
  std::string refuse;
};

struct Shape {
  KrvElement element;
  gint num;
  gchar *label;
  // Holds a reference, taken in the property setter and dropped in finalize.
  KrvElement *inner;
  gchar *uri;
  // Goes up only: releasing a pad does not give its number back.
  guint next_request;
};

struct ShapeClass {
  KrvElementClass parent_class;
  // Shared with the type registration and never freed, as static types are not unloaded.
  ShapeClassData *data;
};

enum { PROP_0, PROP_NUM, PROP_LABEL, PROP_INNER, PROP_URI };

}  // namespace

// One variable serves all shape types, since each derives directly from KRV_TYPE_ELEMENT and so
// stores the same parent.
static GObjectClass *shape_parent_class = NULL;

// Also takes a KrvURIHandler, because a GObject interface pointer is the instance itself.
static ShapeClassData *
data_of (gpointer instance)
{
  return ((ShapeClass *) G_OBJECT_GET_CLASS (instance))->data;
}

// Peeking does not create the class, so the result is NULL for a type whose class does not exist
// yet.
static ShapeClassData *
data_of_type (GType type)
{
  ShapeClass *klass = (ShapeClass *) g_type_class_peek (type);
  return klass ? klass->data : NULL;
}

static void
shape_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  Shape *self = (Shape *) object;
  switch (id) {
    case PROP_NUM:
      self->num = g_value_get_int (value);
      break;
    case PROP_LABEL:
      g_free (self->label);
      self->label = g_value_dup_string (value);
      break;
    case PROP_INNER:
      // Dropping the old element first is fine even when the same one is set again, as the GValue
      // holds its own reference during the call.
      if (self->inner)
        krv_object_unref (self->inner);
      self->inner = (KrvElement *) g_value_get_object (value);
      // g_value_get_object lends its pointer, so a reference is taken; the sink claims an element
      // that is still floating.
      if (self->inner)
        krv_object_ref_sink (self->inner);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
shape_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  Shape *self = (Shape *) object;
  switch (id) {
    case PROP_NUM:
      g_value_set_int (value, self->num);
      break;
    case PROP_LABEL:
      g_value_set_string (value, self->label);
      break;
    case PROP_INNER:
      g_value_set_object (value, self->inner);
      break;
    case PROP_URI:
      g_value_set_string (value, self->uri);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
shape_finalize (GObject *object)
{
  Shape *self = (Shape *) object;
  g_free (self->label);
  g_free (self->uri);
  if (self->inner)
    krv_object_unref (self->inner);
  shape_parent_class->finalize (object);
}

static KrvPad *
shape_request_new_pad (KrvElement *element, KrvPadTemplate *templ, const gchar *name)
{
  Shape *self = (Shape *) element;
  gchar *padname;
  // A requested name is used as it stands and does not move the counter.
  if (name) {
    padname = g_strdup (name);
  } else {
    std::string prefix = templ->name_template;
    // The part before the '%' is the prefix: "sink_%d" gives "sink_0", then "sink_1". Without a
    // '%' find returns npos and the whole name is kept, so "src" gives "src0".
    prefix = prefix.substr (0, prefix.find ('%'));
    padname = g_strdup_printf ("%s%u", prefix.c_str (), self->next_request++);
  }
  KrvPad *pad = krv_pad_new_from_template (templ, padname);
  g_free (padname);
  // When the element refuses the pad the request yields NULL, and a number drawn for it stays used
  // up.
  if (!krv_element_add_pad (element, pad)) {
    krv_object_unref (pad);
    return NULL;
  }
  return pad;
}

static void
shape_release_pad (KrvElement *element, KrvPad *pad)
{
  krv_element_remove_pad (element, pad);
}

static void
shape_class_init (gpointer g_class, gpointer class_data)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (g_class);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (g_class);
  ShapeClass *klass = (ShapeClass *) g_class;
  // Stored first, because the template loop below reads the specs through it.
  klass->data = (ShapeClassData *) class_data;
  shape_parent_class = G_OBJECT_CLASS (g_type_class_peek_parent (g_class));

  gobject_class->set_property = shape_set_property;
  gobject_class->get_property = shape_get_property;
  gobject_class->finalize = shape_finalize;
  g_object_class_install_property (
      gobject_class, PROP_NUM,
      g_param_spec_int ("num", "num", "a number", G_MININT, G_MAXINT, 0, G_PARAM_READWRITE));
  g_object_class_install_property (
      gobject_class, PROP_LABEL,
      g_param_spec_string ("label", "label", "a text", NULL, G_PARAM_READWRITE));
  g_object_class_install_property (
      gobject_class, PROP_INNER,
      g_param_spec_object ("inner", "inner", "an element", KRV_TYPE_ELEMENT, G_PARAM_READWRITE));
  g_object_class_install_property (
      gobject_class, PROP_URI,
      g_param_spec_string ("uri", "uri", "the URI taken", NULL, G_PARAM_READABLE));

  element_class->request_new_pad = shape_request_new_pad;
  element_class->release_pad = shape_release_pad;
  for (const KrvTestPadSpec &spec : klass->data->specs)
    krv_element_class_add_pad_template (
        element_class, krv_pad_template_new (spec.name, spec.direction, spec.presence,
                                             krv_caps_from_string (spec.caps)));
  krv_element_class_set_details_simple (element_class, "Test shape", "Testing", "A test element",
                                        "Korvid tests");
}

// Needs no knowledge of the particular shape: the templates were added in class init, which GLib
// completes before the first instance is set up.
static void
shape_init (GTypeInstance *instance, gpointer)
{
  krv_element_create_all_pads (KRV_ELEMENT (instance));
}

static KrvURIType
uri_get_type_full (GType type)
{
  return data_of_type (type)->uri_type;
}

// Returns the array inside the class data, not a copy. It holds one protocol, and its second entry
// stays NULL as the end mark.
static gchar **
uri_get_protocols_full (GType type)
{
  return data_of_type (type)->protocols;
}

static const gchar *
uri_get_uri (KrvURIHandler *handler)
{
  return ((Shape *) handler)->uri;
}

static gboolean
uri_set_uri (KrvURIHandler *handler, const gchar *uri)
{
  ShapeClassData *data = data_of (handler);
  // Checked before the old URI is freed, so a refused one leaves the previous value in place. With
  // refuse "bad", "test:bad1" is turned away; an empty refuse accepts any URI.
  if (!data->refuse.empty () && strstr (uri, data->refuse.c_str ()))
    return FALSE;
  Shape *self = (Shape *) handler;
  g_free (self->uri);
  self->uri = g_strdup (uri);
  return TRUE;
}

static void
uri_iface_init (gpointer g_iface, gpointer)
{
  KrvURIHandlerInterface *iface = (KrvURIHandlerInterface *) g_iface;
  iface->get_type_full = uri_get_type_full;
  iface->get_protocols_full = uri_get_protocols_full;
  iface->get_uri = uri_get_uri;
  iface->set_uri = uri_set_uri;
}

// Takes over data: it is deleted when the factory is already known and otherwise stays with the
// new type. In the first case the specs and rank of the later call have no effect.
static GType
register_shape (const gchar *factory, ShapeClassData *data, guint rank)
{
  // The map is never deleted, so it stays usable while static destructors run at exit.
  static std::map<std::string, GType> *types = new std::map<std::string, GType> ();
  static std::mutex lock;
  // Held from the lookup to the insertion, so two threads asking for the same factory cannot both
  // register its type.
  std::lock_guard<std::mutex> guard (lock);
  auto found = types->find (factory);
  if (found != types->end ()) {
    delete data;
    return found->second;
  }
  GTypeInfo info = {};
  info.class_size = sizeof (ShapeClass);
  info.class_init = shape_class_init;
  info.class_data = data;
  info.instance_size = sizeof (Shape);
  info.instance_init = shape_init;
  gchar *type_name = g_strdup_printf ("KrvTestShape_%s", factory);
  // Characters that could be invalid in a GType name become underscores: factory "my-src.1" gives
  // KrvTestShape_my_src_1. The factory name itself is registered unchanged.
  for (gchar *c = type_name; *c; c++)
    if (!g_ascii_isalnum (*c) && *c != '_')
      *c = '_';
  GType type = g_type_register_static (KRV_TYPE_ELEMENT, type_name, &info, (GTypeFlags) 0);
  g_free (type_name);
  // Added before the type is registered as an element or returned, so users of the type find the
  // URI interface in place.
  if (data->uri_type != KRV_URI_UNKNOWN) {
    GInterfaceInfo iface = {uri_iface_init, NULL, NULL};
    g_type_add_interface_static (type, KRV_TYPE_URI_HANDLER, &iface);
  }
  krv_element_register (NULL, factory, rank, type);
  (*types)[factory] = type;
  return type;
}

GType
krvtest_shape_register (const gchar *factory, const KrvTestPadSpec *specs, guint rank)
{
  ShapeClassData *data = new ShapeClassData ();
  // The table ends at the first entry with a NULL name; a NULL table makes an element without pad
  // templates.
  for (; specs && specs->name; specs++)
    data->specs.push_back (*specs);
  return register_shape (factory, data, rank);
}

GType
krvtest_uri_register (const gchar *factory, KrvURIType type, const gchar *protocol, guint rank,
                      const gchar *refuse)
{
  ShapeClassData *data = new ShapeClassData ();
  // KRV_URI_SRC gets a "src" pad, any other type a "sink" pad.
  data->specs.push_back ({type == KRV_URI_SRC ? "src" : "sink",
                          type == KRV_URI_SRC ? KRV_PAD_SRC : KRV_PAD_SINK, KRV_PAD_ALWAYS, "ANY"});
  data->uri_type = type;
  data->protocols[0] = g_strdup (protocol);
  // NULL becomes an empty string, since a std::string cannot be assigned from a null pointer.
  data->refuse = refuse ? refuse : "";
  return register_shape (factory, data, rank);
}
