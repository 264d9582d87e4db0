/* krv-inspect: lists the plugins and features of the registry, or describes one
 * element factory or plugin in detail. */
#include <korvid/korvid.h>

#include <glib/gi18n.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// Prints what the plugin registry holds as aligned plain text on standard output. With no
// argument, main walks the plugins and their features in name order. With a name, it looks for an
// element factory first and for a plugin second, so an element wins when both carry that name. The
// element path has to load the feature before anything else, because the type hierarchy,
// properties and signals come from a registered type. Failures go to standard error and give exit
// status 1.
static void
print_field (const char *label, const char *value)
{
  // The label is padded to 20 columns so that values line up. A null value prints as "(none)",
  // while an empty string stays blank.
  g_print ("  %-20s%s\n", label, value ? value : "(none)");
}

// Compares for equality, not by range: a rank that lies between two named levels gives "unknown".
// The caller prints the number next to the name for that reason.
static const char *
rank_name (guint rank)
{
  switch (rank) {
    case KRV_RANK_NONE: return "none";
    case KRV_RANK_MARGINAL: return "marginal";
    case KRV_RANK_SECONDARY: return "secondary";
    case KRV_RANK_PRIMARY: return "primary";
    default: return "unknown";
  }
}

// Turns the four access bits into a list in the fixed order of the tests below, so readable and
// writable together give "readable, writable". Other bits are left out, and a spec with none of
// the four gives an empty string.
static std::string
flags_text (GParamFlags flags)
{
  std::vector<std::string> parts;
  if (flags & G_PARAM_READABLE)
    parts.push_back ("readable");
  if (flags & G_PARAM_WRITABLE)
    parts.push_back ("writable");
  if (flags & G_PARAM_CONSTRUCT)
    parts.push_back ("construct");
  if (flags & G_PARAM_CONSTRUCT_ONLY)
    parts.push_back ("construct-only");
  std::string r;
  // The separator goes in front of each part but the first, so no trailing comma has to be cut
  // off.
  for (size_t i = 0; i < parts.size (); i++)
    r += (i ? ", " : "") + parts[i];
  return r;
}

/* Type, range and default of one property. */
static std::string
describe_value (GParamSpec *spec)
{
  // The default value belongs to the spec and must not be unset or freed here.
  const GValue *def = g_param_spec_get_default_value (spec);
  GType type = G_PARAM_SPEC_VALUE_TYPE (spec);
  // Holds the text of the simple branches and is freed at the end. The enum and flags branches
  // build a std::string and return early instead, so they leave it null.
  gchar *s = NULL;

  if (G_IS_PARAM_SPEC_STRING (spec)) {
    const gchar *d = g_value_get_string (def);
    // A null default is written without quotes to keep it apart from an empty string, which shows
    // as "".
    s = d ? g_strdup_printf ("String. Default: \"%s\"", d) : g_strdup ("String. Default: null");
  } else if (G_IS_PARAM_SPEC_BOOLEAN (spec)) {
    s = g_strdup_printf ("Boolean. Default: %s", g_value_get_boolean (def) ? "true" : "false");
  } else if (G_IS_PARAM_SPEC_INT (spec)) {
    GParamSpecInt *p = G_PARAM_SPEC_INT (spec);
    s = g_strdup_printf ("Integer. Range: %d - %d Default: %d", p->minimum, p->maximum,
                         p->default_value);
  } else if (G_IS_PARAM_SPEC_UINT (spec)) {
    GParamSpecUInt *p = G_PARAM_SPEC_UINT (spec);
    s = g_strdup_printf ("Unsigned Integer. Range: %u - %u Default: %u", p->minimum,
                         p->maximum, p->default_value);
  } else if (G_IS_PARAM_SPEC_LONG (spec)) {
    GParamSpecLong *p = G_PARAM_SPEC_LONG (spec);
    s = g_strdup_printf ("Long. Range: %ld - %ld Default: %ld", p->minimum, p->maximum,
                         p->default_value);
  } else if (G_IS_PARAM_SPEC_ULONG (spec)) {
    GParamSpecULong *p = G_PARAM_SPEC_ULONG (spec);
    s = g_strdup_printf ("Unsigned Long. Range: %lu - %lu Default: %lu", p->minimum,
                         p->maximum, p->default_value);
  } else if (G_IS_PARAM_SPEC_INT64 (spec)) {
    GParamSpecInt64 *p = G_PARAM_SPEC_INT64 (spec);
    s = g_strdup_printf ("Integer64. Range: %" G_GINT64_FORMAT " - %" G_GINT64_FORMAT
                         " Default: %" G_GINT64_FORMAT,
                         p->minimum, p->maximum, p->default_value);
  } else if (G_IS_PARAM_SPEC_UINT64 (spec)) {
    GParamSpecUInt64 *p = G_PARAM_SPEC_UINT64 (spec);
    s = g_strdup_printf ("Unsigned Integer64. Range: %" G_GUINT64_FORMAT " - %" G_GUINT64_FORMAT
                         " Default: %" G_GUINT64_FORMAT,
                         p->minimum, p->maximum, p->default_value);
  } else if (G_IS_PARAM_SPEC_FLOAT (spec)) {
    GParamSpecFloat *p = G_PARAM_SPEC_FLOAT (spec);
    // Seven significant digits, right-aligned in 15 columns: 0.5 is printed with 12 spaces in
    // front of it.
    s = g_strdup_printf ("Float. Range: %15.7g - %15.7g Default: %15.7g", p->minimum,
                         p->maximum, p->default_value);
  } else if (G_IS_PARAM_SPEC_DOUBLE (spec)) {
    GParamSpecDouble *p = G_PARAM_SPEC_DOUBLE (spec);
    s = g_strdup_printf ("Double. Range: %15.7g - %15.7g Default: %15.7g", p->minimum,
                         p->maximum, p->default_value);
  } else if (G_IS_PARAM_SPEC_ENUM (spec)) {
    // The class reference keeps the table of values alive while it is read. It is dropped only
    // after the names have been copied into r.
    GEnumClass *klass = G_ENUM_CLASS (g_type_class_ref (type));
    gint d = g_value_get_enum (def);
    // The lookup gives null when the default matches no registered value; the nick is then shown
    // as empty.
    GEnumValue *dv = g_enum_get_value (klass, d);
    std::string r = std::string ("Enum \"") + g_type_name (type) + "\" Default: " +
                    std::to_string (d) + ", \"" + (dv ? dv->value_nick : "") + "\"";
    // Each value gets a line of its own, indented to sit below the description that
    // print_properties starts.
    for (guint i = 0; i < klass->n_values; i++)
      r += "\n                           (" + std::to_string (klass->values[i].value) + "): " +
           klass->values[i].value_nick + " - " + klass->values[i].value_name;
    g_type_class_unref (klass);
    return r;
  } else if (G_IS_PARAM_SPEC_FLAGS (spec)) {
    GFlagsClass *klass = G_FLAGS_CLASS (g_type_class_ref (type));
    guint d = g_value_get_flags (def);
    std::string r = std::string ("Flags \"") + g_type_name (type) +
                    "\" Default: " + std::to_string (d);
    for (guint i = 0; i < klass->n_values; i++)
      r += "\n                           (0x" +
           [&] {
             gchar *h = g_strdup_printf ("%08x", klass->values[i].value);
             // Copied so that the GLib string can be freed before the lambda returns.
             std::string t (h);
             g_free (h);
             return t;
           }() +
           "): " + klass->values[i].value_nick + " - " + klass->values[i].value_name;
    g_type_class_unref (klass);
    return r;
  } else if (G_IS_PARAM_SPEC_OBJECT (spec)) {
    s = g_strdup_printf ("Object of type \"%s\"", g_type_name (type));
  } else if (G_IS_PARAM_SPEC_BOXED (spec)) {
    s = g_strdup_printf ("Boxed pointer of type \"%s\"", g_type_name (type));
  } else if (G_IS_PARAM_SPEC_POINTER (spec)) {
    s = g_strdup ("Pointer.");
  } else {
    // Reached by spec types without a branch above, such as char or variant; they show their type
    // name but no range or default.
    s = g_strdup_printf ("Unknown type %s", g_type_name (type));
  }
  // Each branch that gets here has set s. A new branch must do so too, since a std::string can't
  // be built from null.
  std::string r (s);
  g_free (s);
  return r;
}

// Prints the ancestry as a staircase, root type first and the given type last.
static void
print_hierarchy (GType type)
{
  std::vector<GType> chain;
  // The walk goes from the type up to its root, where the parent is 0. Inserting at the front
  // turns that order round.
  for (GType t = type; t; t = g_type_parent (t))
    chain.insert (chain.begin (), t);
  for (size_t i = 0; i < chain.size (); i++) {
    // The root is handled apart because it has no connector, and because i - 1 would wrap round
    // for the unsigned index 0.
    if (i == 0) {
      g_print ("%s\n", g_type_name (chain[i]));
    } else {
      // Six more columns for each level: 1 space at level 1, 7 at level 2, 13 at level 3. As
      // "+----" is five wide, each plus sign lands under the second letter of the parent's name.
      std::string pad ((i - 1) * 6 + 1, ' ');
      g_print ("%s+----%s\n", pad.c_str (), g_type_name (chain[i]));
    }
  }
  g_print ("\n");
}

// Reads the static templates kept by the factory, so no element has to be created to list its
// pads.
static void
print_pad_templates (KrvElementFactory *factory)
{
  g_print ("Pad Templates:\n");
  const GList *templates = krv_element_factory_get_static_pad_templates (factory);
  if (!templates)
    g_print ("  none\n");
  for (const GList *l = templates; l; l = l->next) {
    KrvStaticPadTemplate *t = (KrvStaticPadTemplate *) l->data;
    // A direction that is neither source nor sink is shown as UNKNOWN.
    const char *dir = t->direction == KRV_PAD_SRC   ? "SRC"
                      : t->direction == KRV_PAD_SINK ? "SINK"
                                                     : "UNKNOWN";
    g_print ("  %s template: '%s'\n", dir, t->name_template);
    // Whatever is neither always nor sometimes is reported as on request.
    const char *presence = t->presence == KRV_PAD_ALWAYS      ? "Always"
                           : t->presence == KRV_PAD_SOMETIMES ? "Sometimes"
                                                              : "On request";
    g_print ("    Availability: %s\n", presence);
    g_print ("    Capabilities:\n");
    // The caps are released at the end of each turn. Structures and field names are borrowed from
    // them and must not be used after that.
    KrvCaps *caps = krv_static_caps_get (&t->static_caps);
    // ANY and EMPTY are printed whole as text; other caps are broken down into structures and
    // their fields. Null caps leave just the heading.
    if (caps && (krv_caps_is_any (caps) || krv_caps_is_empty (caps))) {
      gchar *c = krv_caps_to_string (caps);
      g_print ("      %s\n", c);
      g_free (c);
    } else if (caps) {
      for (guint i = 0; i < krv_caps_get_size (caps); i++) {
        KrvStructure *st = krv_caps_get_structure (caps, i);
        g_print ("      %s\n", krv_structure_get_name (st));
        for (gint f = 0; f < krv_structure_n_fields (st); f++) {
          const gchar *field = krv_structure_nth_field_name (st, (guint) f);
          // The serialized text is a fresh string for each field and is freed in the same turn. A
          // value that can't be serialized shows as empty.
          gchar *v = krv_value_serialize (krv_structure_get_value (st, field));
          g_print ("      %16s: %s\n", field, v ? v : "");
          g_free (v);
        }
      }
    }
    // Does nothing when caps is null, so the case without caps needs no test of its own.
    g_clear_pointer (&caps, krv_caps_unref);
    g_print ("\n");
  }
}

// The caller must hold a reference on the class for the whole call, since the specs read here
// belong to it.
static void
print_properties (GObjectClass *klass)
{
  g_print ("Element Properties:\n");
  guint n = 0;
  // The list includes inherited properties. Only the array is ours to free; the specs in it are
  // not.
  GParamSpec **specs = g_object_class_list_properties (klass, &n);
  for (guint i = 0; i < n; i++) {
    GParamSpec *spec = specs[i];
    // The blurb may be null, which must not reach the %s.
    g_print ("  %-20s: %s\n", g_param_spec_get_name (spec),
             g_param_spec_get_blurb (spec) ? g_param_spec_get_blurb (spec) : "");
    g_print ("                        flags: %s\n", flags_text (spec->flags).c_str ());
    g_print ("                        %s\n", describe_value (spec).c_str ());
  }
  if (n == 0)
    g_print ("  none\n");
  g_free (specs);
  g_print ("\n");
}

// Collects signal ids from the type and its ancestors, then prints them in two groups, the most
// derived type first within each.
static void
print_signals (GType type)
{
  std::vector<guint> plain, actions;
  for (GType t = type; t; t = g_type_parent (t)) {
    // The walk ends at the base classes, so signals that elements inherit from them are not
    // repeated for each element.
    if (t == KRV_TYPE_ELEMENT || t == KRV_TYPE_OBJECT || t == G_TYPE_OBJECT)
      break;
    guint n = 0;
    // This lists only the signals that t itself introduced, which is why the ancestors are visited
    // one by one. The array is freed here, while the ids stay usable.
    guint *ids = g_signal_list_ids (t, &n);
    for (guint i = 0; i < n; i++) {
      GSignalQuery q;
      g_signal_query (ids[i], &q);
      (q.signal_flags & G_SIGNAL_ACTION ? actions : plain).push_back (ids[i]);
    }
    g_free (ids);
  }
  // The first pass prints ordinary signals, the second those flagged as actions. Both headings
  // appear even when a group is empty.
  for (int pass = 0; pass < 2; pass++) {
    const std::vector<guint> &list = pass == 0 ? plain : actions;
    g_print ("%s:\n", pass == 0 ? "Element Signals" : "Element Actions");
    if (list.empty ())
      g_print ("  none\n");
    for (guint id : list) {
      GSignalQuery q;
      g_signal_query (id, &q);
      // GLib can store a static-scope flag in the low bits of the type. Unless it is masked off,
      // the comparison with G_TYPE_NONE and the name lookup would both miss.
      GType ret = q.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
      std::string line = std::string ("  \"") + q.signal_name + "\" :  " +
                         (ret == G_TYPE_NONE ? "void" : g_type_name (ret)) +
                         " user_function (" +
                         g_type_name (q.itype) + "* object";
      // Numbering starts at 0 and doesn't count the instance, which is printed as "object". A
      // single guint parameter adds ", guint arg0".
      for (guint j = 0; j < q.n_params; j++) {
        // Parameter types can carry the same flag as the return type.
        GType t = q.param_types[j] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
        bool pointer = G_TYPE_IS_CLASSED (t) || G_TYPE_IS_INTERFACE (t) ||
                       G_TYPE_FUNDAMENTAL (t) == G_TYPE_BOXED;
        line += std::string (", ") + g_type_name (t) + (pointer ? "*" : "") + " arg" +
                std::to_string (j);
      }
      // Ordinary signals are shown as a handler to connect, hence the user data; actions are meant
      // to be emitted by the application and go without it.
      line += pass == 0 ? ", gpointer user_data);" : ");";
      g_print ("%s\n", line.c_str ());
    }
    g_print ("\n");
  }
}

// Shared by the element and the plugin view. The caller keeps its reference on the plugin.
static void
print_plugin_details (KrvPlugin *plugin)
{
  g_print ("Plugin Details:\n");
  print_field ("Name:", krv_plugin_get_name (plugin));
  print_field ("Description:", krv_plugin_get_description (plugin));
  print_field ("Filename:", krv_plugin_get_filename (plugin));
  print_field ("Version:", krv_plugin_get_version (plugin));
  print_field ("License:", krv_plugin_get_license (plugin));
  print_field ("Source module:", krv_plugin_get_source (plugin));
  print_field ("Binary package:", krv_plugin_get_package (plugin));
  print_field ("Origin URL:", krv_plugin_get_origin (plugin));
  g_print ("\n");
}

// Returns the exit status for main. The factory passed in stays the caller's to release; the
// loaded feature is a second reference that each path after the load has to drop.
static int
print_element_info (KrvElementFactory *found)
{
  KrvPluginFeature *loaded = krv_plugin_feature_load (KRV_PLUGIN_FEATURE (found));
  if (!loaded) {
    g_printerr (_("element plugin couldn't be loaded\n"));
    return 1;
  }
  // A cast of the same object, so releasing factory releases loaded.
  KrvElementFactory *factory = KRV_ELEMENT_FACTORY (loaded);
  GType type = krv_element_factory_get_element_type (factory);
  // A type of 0 means there is no class to describe, so this is treated like a failed load, but
  // with a reference to give back.
  if (!type) {
    g_printerr (_("element plugin couldn't be loaded\n"));
    krv_object_unref (factory);
    return 1;
  }

  g_print ("Factory Details:\n");
  print_field ("Long name:", krv_element_factory_get_longname (factory));
  print_field ("Class:", krv_element_factory_get_klass (factory));
  print_field ("Description:", krv_element_factory_get_description (factory));
  print_field ("Author(s):", krv_element_factory_get_author (factory));
  guint rank = krv_plugin_feature_get_rank (KRV_PLUGIN_FEATURE (factory));
  gchar *rank_text = g_strdup_printf ("%s (%u)", rank_name (rank), rank);
  print_field ("Rank:", rank_text);
  g_free (rank_text);
  g_print ("\n");

  // A feature may have no plugin name, and the plugin may not be found. Either way the plugin
  // section is skipped and the rest is still printed.
  KrvPlugin *plugin = KRV_PLUGIN_FEATURE (factory)->plugin_name
                          ? krv_plugin_load_by_name (KRV_PLUGIN_FEATURE (factory)->plugin_name)
                          : NULL;
  if (plugin) {
    print_plugin_details (plugin);
    krv_object_unref (plugin);
  }

  print_hierarchy (type);

  guint n_ifaces = 0;
  GType *ifaces = g_type_interfaces (type, &n_ifaces);
  // The heading is left out when there are no interfaces, unlike the pad, property and signal
  // sections, which say "none".
  if (n_ifaces) {
    g_print ("Implemented Interfaces:\n");
    for (guint i = 0; i < n_ifaces; i++)
      g_print ("  %s\n", g_type_name (ifaces[i]));
    g_print ("\n");
  }
  g_free (ifaces);

  print_pad_templates (factory);

  gint uri_type = krv_element_factory_get_uri_type (factory);
  g_print ("URI handling capabilities:\n");
  if (uri_type == KRV_URI_SRC || uri_type == KRV_URI_SINK) {
    g_print ("  Element can act as %s.\n", uri_type == KRV_URI_SRC ? "source" : "sink");
    g_print ("  Supported URI protocols:\n");
    gchar **protocols = krv_element_factory_get_uri_protocols (factory);
    // Copes with a null list as well as an empty one.
    for (gchar **p = protocols; p && *p; p++)
      g_print ("    %s\n", *p);
  } else {
    g_print ("  Element has no URI handling capabilities.\n");
  }
  g_print ("\n");

  // Taking the reference initialises the class if that hasn't happened yet, and this is when
  // properties and signals are usually registered. Both printing calls must therefore stay between
  // the ref and the unref.
  GObjectClass *klass = G_OBJECT_CLASS (g_type_class_ref (type));
  print_properties (klass);
  print_signals (type);
  g_type_class_unref (klass);

  krv_object_unref (factory);
  return 0;
}

// Null is a real answer here: it marks an element factory, for which callers print the long name
// instead of a kind. Feature types without a branch fall back to their GObject type name. The
// result is not to be freed.
static const char *
feature_kind (KrvPluginFeature *feature)
{
  if (KRV_IS_ELEMENT_FACTORY (feature))
    return NULL;
  if (KRV_IS_TYPE_FIND_FACTORY (feature))
    return "typefind";
  if (KRV_IS_INDEX_FACTORY (feature))
    return "index";
  return G_OBJECT_TYPE_NAME (feature);
}

// Only an element factory has a null kind, so the cast in the second branch is valid.
static void
print_feature_line (const char *plugin_name, KrvPluginFeature *feature)
{
  const char *kind = feature_kind (feature);
  if (kind)
    g_print ("%s:  %s (%s)\n", plugin_name, krv_plugin_feature_get_name (feature), kind);
  else
    g_print ("%s:  %s: %s\n", plugin_name, krv_plugin_feature_get_name (feature),
             krv_element_factory_get_longname (KRV_ELEMENT_FACTORY (feature)));
}

// g_list_sort passes the list data itself, not a pointer to it. The order is by byte value, so
// upper case comes before lower case.
static gint
by_plugin_name (gconstpointer a, gconstpointer b)
{
  return strcmp (krv_plugin_get_name ((KrvPlugin *) a), krv_plugin_get_name ((KrvPlugin *) b));
}

static gint
by_feature_name (gconstpointer a, gconstpointer b)
{
  return strcmp (krv_plugin_feature_get_name ((KrvPluginFeature *) a),
                 krv_plugin_feature_get_name ((KrvPluginFeature *) b));
}

// Lists features grouped under their plugins, both sorted by name, and counts them on the way. An
// empty registry is not an error and prints totals of 0.
static int
print_all (void)
{
  KrvRegistry *registry = krv_registry_get_default ();
  // Sorting relinks the nodes, so the returned head must replace the old one; walking or freeing
  // from the old head would miss nodes.
  GList *plugins = g_list_sort (krv_registry_get_plugin_list (registry), by_plugin_name);
  guint n_plugins = 0, n_features = 0;
  for (GList *l = plugins; l; l = l->next) {
    KrvPlugin *plugin = KRV_PLUGIN (l->data);
    n_plugins++;
    GList *features = g_list_sort (
        krv_registry_get_feature_list_by_plugin (registry, krv_plugin_get_name (plugin)),
        by_feature_name);
    for (GList *f = features; f; f = f->next) {
      print_feature_line (krv_plugin_get_name (plugin), KRV_PLUGIN_FEATURE (f->data));
      n_features++;
    }
    // Each plugin has its own feature list, freed before the next one is fetched.
    krv_plugin_feature_list_free (features);
  }
  krv_plugin_list_free (plugins);
  // Only a count of exactly 1 drops the plural: "1 plugin, 0 features".
  g_print ("\nTotal count: %u plugin%s, %u feature%s\n", n_plugins, n_plugins == 1 ? "" : "s",
           n_features, n_features == 1 ? "" : "s");
  return 0;
}

static int
print_plugin_info (KrvPlugin *plugin)
{
  print_plugin_details (plugin);
  KrvRegistry *registry = krv_registry_get_default ();
  GList *features = g_list_sort (
      krv_registry_get_feature_list_by_plugin (registry, krv_plugin_get_name (plugin)),
      by_feature_name);
  guint n = 0;
  // n is advanced in the loop header and serves as the total below.
  for (GList *f = features; f; f = f->next, n++) {
    KrvPluginFeature *feature = KRV_PLUGIN_FEATURE (f->data);
    const char *kind = feature_kind (feature);
    // Same layout as print_feature_line but without the plugin name, which the details above have
    // already given.
    if (kind)
      g_print ("  %s (%s)\n", krv_plugin_feature_get_name (feature), kind);
    else
      g_print ("  %s: %s\n", krv_plugin_feature_get_name (feature),
               krv_element_factory_get_longname (KRV_ELEMENT_FACTORY (feature)));
  }
  krv_plugin_feature_list_free (features);
  g_print ("\n  %u feature%s\n\n", n, n == 1 ? "" : "s");
  return 0;
}

int
main (int argc, char *argv[])
{
  GOptionContext *ctx = g_option_context_new ("[ELEMENT-NAME | PLUGIN-NAME]");
  g_option_context_set_summary (ctx, "Lists the plugins and features of the registry, or "
                                     "describes one element factory or plugin.");
  g_option_context_add_group (ctx, krv_init_get_option_group ());
  GError *error = NULL;
  // Parsing takes the recognised options out of argv, so argc afterwards counts the program name
  // plus the names given.
  if (!g_option_context_parse (ctx, &argc, &argv, &error)) {
    g_printerr ("Error initializing: %s\n", error->message);
    g_error_free (error);
    g_option_context_free (ctx);
    return 1;
  }
  g_option_context_free (ctx);
  // The command line has already been dealt with above, so none is handed over.
  krv_init (NULL, NULL);

  if (argc < 2)
    return print_all ();
  if (argc > 2) {
    g_printerr ("Give one element or plugin name.\n");
    return 1;
  }

  const char *name = argv[1];
  int ret;
  KrvElementFactory *factory = krv_element_factory_find (name);
  if (factory) {
    // The status is kept so that the factory can be released before returning.
    ret = print_element_info (factory);
    krv_object_unref (factory);
    return ret;
  }
  KrvPlugin *plugin = krv_registry_find_plugin (krv_registry_get_default (), name);
  if (plugin) {
    ret = print_plugin_info (plugin);
    krv_object_unref (plugin);
    return ret;
  }
  g_printerr ("No such element or plugin '%s'\n", name);
  return 1;
}
