/* The registry cache records of one plugin and its features and dependencies, written
 * to and read from a memory buffer. The reader takes hostile input: every length is
 * checked against the bytes that remain, and nothing is allocated from a count
 * before the data it describes is known to be there. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvindexfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvregistry.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtypefindfactory.h>

#include <string.h>

#include <initializer_list>

#undef KRV_CAT_CURRENT
// Serialises a plugin with its features and dependencies into a growing byte array, and rebuilds
// such objects from a memory range, adding them to a registry. Both directions follow one layout:
// a header of four words, ten strings, the feature records, then the dependency records. Writer
// and Reader are the two cursors, and the save and load code must keep the same field order,
// because the records carry counts but no tags for their fields. Words are padded to 4 bytes from
// an origin both sides must agree on, and are stored in the machine's byte order. A save that
// fails takes back what it appended; a load that fails leaves the caller's read pointer where it
// was.
#define KRV_CAT_CURRENT KRV_CAT_REGISTRY

/* ---- writing ---- */

namespace {

// Appends to a byte array it does not own. Strings go in unpadded with their NUL, so the next
// group of words may need padding, which u32s puts in front of its first word.
class Writer {
 public:
  // align_origin is the array length that corresponds to the reader's base. If the two differ
  // modulo 4, the reader skips a different amount of padding and everything after it is read
  // shifted.
  Writer (GByteArray *out, guint align_origin) : out_ (out), origin_ (align_origin) {}

  void align ()
  {
    static const guint8 zeros[4] = { 0, 0, 0, 0 };
    // With a length of 13 and an origin of 0, 13 & 3 is 1 and pad is 3, so the words start at 16.
    // The outer & 3 turns a pad of 4 into 0 when the length is already aligned.
    guint pad = (4 - ((out_->len - origin_) & 3)) & 3;
    if (pad)
      g_byte_array_append (out_, zeros, pad);
  }
  void u32s (std::initializer_list<guint32> values)
  {
    align ();
    for (guint32 v : values)
      g_byte_array_append (out_, (const guint8 *) &v, sizeof (v));
  }
  // A NULL still writes one NUL byte, so the record keeps its number of strings and the reader
  // stays in step. It is logged because these texts are expected to be set, unlike those given to
  // opt.
  void str (const gchar *s)
  {
    if (s == NULL) {
      KRV_ERROR ("unexpected NULL string in plugin or plugin feature data");
      s = "";
    }
    g_byte_array_append (out_, (const guint8 *) s, strlen (s) + 1);
  }
  /* an optional text: an empty string when absent */
  void opt (const gchar *s) { g_byte_array_append (out_, (const guint8 *) (s ? s : ""), strlen (s ? s : "") + 1); }
  // Takes over a text made for the call, such as the result of krv_structure_to_string, and frees
  // it once its bytes are in the array. NULL is written as an empty string.
  void owned (gchar *s)
  {
    opt (s);
    g_free (s);
  }

 private:
  GByteArray *out_;
  guint origin_;
};

}  // namespace

// Counts a missing array as length 0, which agrees with write_strv_reversed writing nothing for
// it.
static guint32
strv_len (gchar **v)
{
  return v ? g_strv_length (v) : 0;
}

/* a NULL-terminated array, last element first */
static void
write_strv_reversed (Writer &w, gchar **v)
{
  // i runs from the length down to 1 and indexes i - 1, since an unsigned counter cannot drop
  // below 0 to end the loop. The array a, b, c is written as c, b, a; Reader::strv_reversed fills
  // slots 2, 1, 0 and so gets a, b, c back.
  for (guint32 i = strv_len (v); i > 0; i--)
    w.str (v[i - 1]);
}

// Writes one feature record: type name, feature name, then the words and texts of that type in the
// order its load function reads them. Both refusals return before anything of this feature is
// written, but earlier records stay in the array until the caller cuts it back.
static gboolean
save_feature (Writer &w, KrvPluginFeature *feature)
{
  const gchar *type_name = G_OBJECT_TYPE_NAME (feature);
  if (type_name == NULL) {
    KRV_ERROR ("NULL feature type_name, aborting.");
    return FALSE;
  }

  if (KRV_IS_ELEMENT_FACTORY (feature)) {
    KrvElementFactory *factory = KRV_ELEMENT_FACTORY_CAST (feature);
    guint32 n_templates = g_list_length (factory->staticpadtemplates);
    guint32 n_interfaces = g_list_length (factory->interfaces);
    // Stays 0 unless the factory is a URI source or sink. The count also decides whether the URI
    // type word is written, so to the loader 0 means that neither the word nor a protocol follows.
    guint32 n_protocols = 0;
    if (factory->uri_type == KRV_URI_SINK || factory->uri_type == KRV_URI_SRC) {
      n_protocols = strv_len (factory->uri_protocols);
      if (n_protocols == 0)
        g_warning ("Korvid feature '%s' is URI handler but does not provide any protocols it "
                   "can handle", feature->name);
    }

    w.str (type_name);
    w.str (feature->name);
    // The counts go out as templates, interfaces, protocols, while the data follows as templates,
    // protocols, interfaces. load_element_factory relies on both orders.
    w.u32s ({ feature->rank, n_templates, n_interfaces, n_protocols });
    w.owned (factory->meta_data ? krv_structure_to_string (factory->meta_data) : NULL);
    w.str (factory->details.longname);
    w.str (factory->details.klass);
    w.str (factory->details.description);
    w.str (factory->details.author);

    // The two strings of a template leave the array at an arbitrary length, so the next template
    // may begin with padding. The names "sink" and "ANY" take 5 + 4 = 9 bytes after the 8 of the
    // words, 17 in all, and 3 bytes of padding follow.
    for (GList *t = g_list_last (factory->staticpadtemplates); t; t = t->prev) {
      KrvStaticPadTemplate *templ = (KrvStaticPadTemplate *) t->data;
      w.u32s ({ (guint32) templ->direction, (guint32) templ->presence });
      w.str (templ->name_template);
      w.str (templ->static_caps.string);
    }
    if (n_protocols) {
      w.u32s ({ factory->uri_type });
      write_strv_reversed (w, factory->uri_protocols);
      KRV_DEBUG ("Saved %d UriTypes", (gint) n_protocols);
    }
    for (GList *i = g_list_last (factory->interfaces); i; i = i->prev)
      w.str ((const gchar *) i->data);
  } else if (KRV_IS_TYPE_FIND_FACTORY (feature)) {
    KrvTypeFindFactory *factory = KRV_TYPE_FIND_FACTORY (feature);
    w.str (type_name);
    w.str (feature->name);
    w.u32s ({ feature->rank, strv_len (factory->extensions) });
    gchar *caps_text = NULL;
    if (factory->caps) {
      // Simplification is applied to a copy, so that saving does not rewrite the caps the factory
      // holds. The copy is released here, its text by owned.
      KrvCaps *copy = krv_caps_copy (factory->caps);
      krv_caps_do_simplify (copy);
      caps_text = krv_caps_to_string (copy);
      krv_caps_unref (copy);
    }
    w.owned (caps_text);
    write_strv_reversed (w, factory->extensions);
  } else if (KRV_IS_INDEX_FACTORY (feature)) {
    KrvIndexFactory *factory = KRV_INDEX_FACTORY (feature);
    w.str (type_name);
    w.str (feature->name);
    w.u32s ({ feature->rank });
    w.str (factory->longdesc);
  } else {
    KRV_WARNING ("unhandled feature type '%s'", type_name);
    return FALSE;
  }
  return TRUE;
}

/* ---- reading ---- */

namespace {

// A cursor over borrowed memory, which must outlive the strings handed out. When u32s or str
// fails, pos_ stays where it was; strv_reversed may already have moved past the strings it read
// before the failure.
class Reader {
 public:
  Reader (const guint8 *base, const guint8 *pos, const guint8 *end)
      : base_ (base), pos_ (pos), end_ (end) {}

  const guint8 *pos () const { return pos_; }
  gsize remaining () const { return (gsize) (end_ - pos_); }

  /* n aligned 32-bit words */
  bool u32s (const char *what, guint32 *values, gsize n)
  {
    // Padding is counted from base_, not from the memory address, to mirror Writer::align. At
    // offset 13 with n = 4, pad is 3 and need is 3 + 16 = 19.
    gsize offset = (gsize) (pos_ - base_);
    gsize pad = (4 - (offset & 3)) & 3;
    gsize need = pad + n * 4;
    if (remaining () < need) {
      KRV_DEBUG ("Failed reading element %s. Have %d bytes need %i", what,
                 (int) remaining (), (int) need);
      return false;
    }
    // memcpy makes no demand on the alignment of its source, which matters when base_ itself is
    // not on a 4-byte boundary.
    memcpy (values, pos_ + pad, n * 4);
    pos_ += need;
    return true;
  }
  /* a NUL-terminated string inside the data; borrowed */
  bool str (const gchar **s)
  {
    // The search is limited to the remaining bytes, so a string without a NUL before end_ is
    // refused instead of being read past the buffer. The same happens when no bytes are left.
    const guint8 *nul = (const guint8 *) memchr (pos_, '\0', remaining ());
    if (nul == NULL)
      return false;
    *s = (const gchar *) pos_;
    pos_ = nul + 1;
    return true;
  }
  /* n strings into a new NULL-terminated array, filled from the last slot backwards */
  bool strv_reversed (guint32 n, gchar ***out)
  {
    *out = NULL;
    if (n == 0)
      return true;
    /* each string takes at least its NUL */
    if (n > remaining ())
      return false;
    // The extra zeroed slot is the terminator. The cast comes before the addition, so that the
    // largest 32-bit count does not wrap to 0 where gsize is wider.
    gchar **v = g_new0 (gchar *, (gsize) n + 1);
    // With n = 3 and the second string missing, the loop fails at i = 2 with just v[2] filled,
    // which is the range the cleanup frees.
    for (guint32 i = n; i > 0; i--) {
      const gchar *s;
      if (!str (&s)) {
        /* filled from the end: g_strfreev would stop at the empty front */
        for (guint32 j = i; j < n; j++)
          g_free (v[j]);
        g_free (v);
        return false;
      }
      v[i - 1] = g_strdup (s);
    }
    *out = v;
    return true;
  }

 private:
  const guint8 *base_;
  const guint8 *pos_;
  const guint8 *end_;
};

}  // namespace

// Reads the whole record before allocating the template, so the failure paths have nothing to
// free.
static gboolean
load_pad_template (Reader &r, KrvElementFactory *factory)
{
  guint32 pt[2];
  const gchar *name, *caps;
  if (!r.u32s ("KrvRegistryChunkPadTemplate", pt, 2)) {
    KRV_INFO ("Reading pad template failed");
    return FALSE;
  }
  if (!r.str (&name) || !r.str (&caps)) {
    KRV_INFO ("Reading pad template failed");
    return FALSE;
  }
  KrvStaticPadTemplate *templ = g_new0 (KrvStaticPadTemplate, 1);
  // The strings point into the input buffer. Interning gives the template pointers that stay valid
  // after the buffer is gone and that need no freeing.
  templ->name_template = g_intern_string (name);
  templ->direction = (KrvPadDirection) pt[0];
  templ->presence = (KrvPadPresence) pt[1];
  templ->static_caps.string = g_intern_string (caps);
  KRV_DEBUG ("Added pad_template %s", templ->name_template);
  __krv_element_factory_add_static_pad_template (factory, templ);
  return TRUE;
}

// Fills a factory that load_feature has created and still holds. On failure the factory is left
// half filled, and the caller drops the whole object, so nothing is undone here.
static gboolean
load_element_factory (Reader &r, KrvElementFactory *factory)
{
  guint32 ef[4];
  if (!r.u32s ("KrvRegistryChunkElementFactory", ef, 4))
    return FALSE;
  KRV_PLUGIN_FEATURE_CAST (factory)->rank = ef[0];
  guint32 n_templates = ef[1], n_interfaces = ef[2], n_protocols = ef[3];

  const gchar *meta, *longname, *klass, *description, *author;
  if (!r.str (&meta) || !r.str (&longname) || !r.str (&klass) || !r.str (&description) ||
      !r.str (&author))
    return FALSE;
  // An empty text is how the writer marks absent metadata. Text that does not parse fails the
  // whole feature, unlike the plugin's cache data, which is skipped on a parse error while the
  // plugin still loads.
  if (meta[0] != '\0') {
    factory->meta_data = krv_structure_from_string (meta, NULL);
    if (factory->meta_data == NULL) {
      KRV_ERROR ("Error when trying to deserialize structure for metadata '%s'", meta);
      return FALSE;
    }
  }
  factory->details.longname = g_strdup (longname);
  factory->details.klass = g_strdup (klass);
  factory->details.description = g_strdup (description);
  factory->details.author = g_strdup (author);
  KRV_DEBUG ("Element factory : '%s' with npadtemplates=%d", longname, (gint) n_templates);

  /* records of at least 10 bytes each: a count beyond the data fails at once */
  for (guint32 i = 0; i < n_templates; i++) {
    if (!load_pad_template (r, factory)) {
      KRV_ERROR ("Error while loading binary pad template");
      return FALSE;
    }
  }

  if (n_protocols) {
    KRV_DEBUG ("Reading %d UriTypes at address %p", (gint) n_protocols, (gpointer) r.pos ());
    guint32 uri_type;
    if (!r.u32s ("KrvRegistryChunkUriType", &uri_type, 1))
      return FALSE;
    factory->uri_type = uri_type;
    /* in disk order */
    if (n_protocols > r.remaining ())
      return FALSE;
    // Filled from the front, so after a failed read the first empty slot ends the array and
    // g_strfreev frees exactly the strings read. The factory receives the array once it is
    // complete.
    gchar **protocols = g_new0 (gchar *, (gsize) n_protocols + 1);
    for (guint32 i = 0; i < n_protocols; i++) {
      const gchar *s;
      if (!r.str (&s)) {
        g_strfreev (protocols);
        return FALSE;
      }
      protocols[i] = g_strdup (s);
    }
    factory->uri_protocols = protocols;
  }

  if (n_interfaces) {
    KRV_DEBUG ("Reading %d Interfaces at address %p", (gint) n_interfaces, (gpointer) r.pos ());
    // No array is sized from this count, so it needs no check in advance: the loop ends at the
    // first string the data cannot supply. An empty name uses up its byte but is not added.
    for (guint32 i = 0; i < n_interfaces; i++) {
      const gchar *s;
      if (!r.str (&s))
        return FALSE;
      if (s[0] != '\0')
        __krv_element_factory_add_interface (factory, s);
    }
  }
  return TRUE;
}

// Reads rank and extension count, then the caps text, then the extensions. strv_reversed stores
// NULL for a count of 0 and on failure, so extensions ends up as a full array or NULL.
static gboolean
load_type_find_factory (Reader &r, KrvTypeFindFactory *factory)
{
  guint32 tf[2];
  if (!r.u32s ("KrvRegistryChunkTypeFindFactory", tf, 2))
    return FALSE;
  KRV_PLUGIN_FEATURE_CAST (factory)->rank = tf[0];
  const gchar *caps;
  if (!r.str (&caps))
    return FALSE;
  if (caps[0] != '\0')
    factory->caps = krv_caps_from_string (caps);
  KRV_DEBUG ("Reading %d Typefind extensions at address %p", (gint) tf[1], (gpointer) r.pos ());
  return r.strv_reversed (tf[1], &factory->extensions);
}

static gboolean
load_index_factory (Reader &r, KrvIndexFactory *factory)
{
  guint32 rank;
  if (!r.u32s ("KrvRegistryChunkPluginFeature", &rank, 1))
    return FALSE;
  KRV_PLUGIN_FEATURE_CAST (factory)->rank = rank;
  const gchar *longdesc;
  if (!r.str (&longdesc))
    return FALSE;
  factory->longdesc = g_strdup (longdesc);
  return TRUE;
}

// Reads the two names that open a record, checks the type, creates the object and lets the loader
// for that type read the rest. The feature reaches the registry after its record has been read in
// full, so a broken record is not registered.
static gboolean
load_feature (KrvRegistry *registry, Reader &r, KrvPlugin *plugin)
{
  const gchar *type_name, *feature_name;
  if (!r.str (&type_name) || !r.str (&feature_name)) {
    KRV_INFO ("Reading plugin feature failed");
    return FALSE;
  }
  KRV_DEBUG ("Plugin '%s' feature '%s' typename : '%s'", plugin->desc.name, feature_name,
             type_name);

  // The type must already be registered with GObject under this name; otherwise the lookup gives
  // 0, and with this feature the load of its plugin fails.
  GType type = g_type_from_name (type_name);
  if (type == 0) {
    KRV_ERROR ("Unknown type from typename '%s' for plugin '%s'", type_name, plugin->desc.name);
    return FALSE;
  }
  /* checked before anything is made from a name the file gave */
  if (!g_type_is_a (type, KRV_TYPE_PLUGIN_FEATURE)) {
    KRV_ERROR ("typename : '%s' is not a plugin feature", type_name);
    return FALSE;
  }
  // Exact types are compared because the type selects the record layout below, where the last
  // branch treats whatever is left as an index factory.
  if (type != KRV_TYPE_ELEMENT_FACTORY && type != KRV_TYPE_TYPE_FIND_FACTORY &&
      type != KRV_TYPE_INDEX_FACTORY) {
    if (G_TYPE_IS_ABSTRACT (type))
      KRV_ERROR ("Can't create feature from type");
    else
      KRV_WARNING ("unhandled factory type : %s", type_name);
    return FALSE;
  }

  /* named at construction: a default object name would be made and thrown away */
  KrvPluginFeature *feature =
      KRV_PLUGIN_FEATURE_CAST (g_object_new (type, "name", feature_name, NULL));
  if (feature == NULL) {
    KRV_ERROR ("Can't create feature from type");
    return FALSE;
  }
  krv_plugin_feature_set_name (feature, feature_name);

  gboolean ok;
  if (type == KRV_TYPE_ELEMENT_FACTORY)
    ok = load_element_factory (r, KRV_ELEMENT_FACTORY_CAST (feature));
  else if (type == KRV_TYPE_TYPE_FIND_FACTORY)
    ok = load_type_find_factory (r, KRV_TYPE_FIND_FACTORY (feature));
  else
    ok = load_index_factory (r, KRV_INDEX_FACTORY (feature));
  if (!ok) {
    KRV_INFO ("Reading plugin feature failed");
    // The feature is not yet linked to the plugin or handed to the registry, so dropping this
    // reference is all the cleanup needed.
    krv_object_unref (feature);
    return FALSE;
  }

  // Shares the plugin's pointer without copying. This holds even after the plugin is gone, because
  // new_cached_plugin interned the name.
  feature->plugin_name = plugin->desc.name;
  feature->plugin = plugin;
  // feature->plugin holds no reference. The weak pointer has GObject set it to NULL when the
  // plugin is destroyed, which is the state the save code looks for in features that outlived
  // their plugin.
  g_object_add_weak_pointer (G_OBJECT (plugin), (gpointer *) &feature->plugin);
  KRV_DEBUG ("Added feature %s, plugin %p %s", feature->name, (gpointer) plugin,
             plugin->desc.name);
  krv_registry_add_feature (registry, feature);
  return TRUE;
}

static gboolean
load_dependency (Reader &r, KrvPlugin *plugin)
{
  guint32 d[6];
  KRV_LOG ("Unpacking KrvRegistryChunkDep from %p", (gpointer) r.pos ());
  if (!r.u32s ("KrvRegistryChunkDep", d, 6)) {
    KRV_INFO ("Reading plugin dependency failed");
    return FALSE;
  }
  // Kept out of the plugin's list until all three arrays are read, so a failure can free it alone.
  // Arrays not reached by then are still NULL from g_new0.
  KrvPluginDep *dep = g_new0 (KrvPluginDep, 1);
  dep->flags = d[0];
  dep->env_hash = d[4];
  dep->stat_hash = d[5];
  // The words count environment variables, paths and names in d[1], d[2] and d[3], but the strings
  // are stored the other way round, names first.
  if (!r.strv_reversed (d[3], &dep->names) || !r.strv_reversed (d[2], &dep->paths) ||
      !r.strv_reversed (d[1], &dep->env_vars)) {
    KRV_INFO ("Reading plugin dependency strings failed");
    _krv_plugin_dep_free (dep);
    return FALSE;
  }
  plugin->priv->deps = g_list_append (plugin->priv->deps, dep);

  KRV_DEBUG ("Loaded external plugin dependency from registry: env_hash: %08x, stat_hash: %08x",
             dep->env_hash, dep->stat_hash);
  for (gchar **e = dep->env_vars; e && *e; e++)
    KRV_LOG (" evar: %s", *e);
  for (gchar **p = dep->paths; p && *p; p++)
    KRV_LOG (" path: %s", *p);
  for (gchar **n = dep->names; n && *n; n++)
    KRV_LOG (" name: %s", *n);
  return TRUE;
}

gboolean
_krv_registry_chunks_save_plugin (GByteArray *out, guint align_origin, KrvRegistry *registry,
                                  KrvPlugin *plugin)
{
  krv_return_val_if_fail (out != NULL, FALSE);
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), FALSE);
  krv_return_val_if_fail (KRV_IS_PLUGIN (plugin), FALSE);

  // The length to return to if a feature cannot be saved. It is taken before the first word, so
  // the cut also removes padding added in front of the record.
  const guint start = out->len;
  Writer w (out, align_origin);

  /* The plugin's own features. By name alone, two plugins of one name (copies of a
   * module in two places) would each carry the other's features too; a feature
   * whose plugin object is gone belongs to the plugin of its name. */
  GList *features = krv_registry_get_feature_list_by_plugin (registry, plugin->desc.name
                                                                           ? plugin->desc.name
                                                                           : "");
  for (GList *f = features; f;) {
    // Taken first because the link may be deleted below. The list holds a reference to each
    // feature, so one that is filtered out is released here and the rest when the list is freed.
    GList *next = f->next;
    KrvPluginFeature *feature = KRV_PLUGIN_FEATURE_CAST (f->data);
    if (feature->plugin != NULL && feature->plugin != plugin) {
      krv_object_unref (feature);
      features = g_list_delete_link (features, f);
    }
    f = next;
  }
  GList *deps = plugin->priv->deps;

  // The counts must match the records that follow, so the header has to be written after the
  // feature list has been filtered.
  w.u32s ({ plugin->file_size, plugin->file_mtime, g_list_length (deps),
            g_list_length (features) });
  // new_cached_plugin picks these ten strings by index, from 0 for the name to 9 for the cache
  // data. The last two may be absent, and are written empty without logging an error.
  w.str (plugin->desc.name);
  w.str (plugin->desc.description);
  w.str (plugin->filename);
  w.str (plugin->desc.version);
  w.str (plugin->desc.license);
  w.str (plugin->desc.source);
  w.str (plugin->desc.package);
  w.str (plugin->desc.origin);
  w.opt (plugin->desc.release_datetime);
  w.owned (plugin->priv->cache_data ? krv_structure_to_string (plugin->priv->cache_data)
                                    : NULL);

  gboolean ok = TRUE;
  for (GList *f = g_list_last (features); f && ok; f = f->prev) {
    if (!save_feature (w, KRV_PLUGIN_FEATURE_CAST (f->data))) {
      KRV_WARNING ("Can't fill plugin feature, aborting.");
      ok = FALSE;
    }
  }
  krv_plugin_feature_list_free (features);
  if (!ok) {
    g_byte_array_set_size (out, start);
    return FALSE;
  }

  for (GList *d = g_list_last (deps); d; d = d->prev) {
    KrvPluginDep *dep = (KrvPluginDep *) d->data;
    w.u32s ({ dep->flags, strv_len (dep->env_vars), strv_len (dep->paths),
              strv_len (dep->names), dep->env_hash, dep->stat_hash });
    write_strv_reversed (w, dep->names);
    write_strv_reversed (w, dep->paths);
    write_strv_reversed (w, dep->env_vars);
    KRV_DEBUG ("Saved external plugin dependency");
  }
  return TRUE;
}

/* A plugin record from its numbers (size, mtime, ...) and its ten strings, in
 * disk order; the descriptor's texts are interned. */
static KrvPlugin *
new_cached_plugin (const guint32 pe[4], const gchar *const s[10])
{
  KrvPlugin *plugin = KRV_PLUGIN_CAST (g_object_new (KRV_TYPE_PLUGIN, NULL));
  plugin->flags |= KRV_PLUGIN_FLAG_CACHED;
  // The other two words, the dependency and feature counts, are left to the caller.
  plugin->file_size = pe[0];
  plugin->file_mtime = pe[1];

  plugin->desc.name = g_intern_string (s[0]);
  plugin->desc.description = g_intern_string (s[1]);
  plugin->filename = g_strdup (s[2]);
  plugin->desc.version = g_intern_string (s[3]);
  plugin->desc.license = g_intern_string (s[4]);
  plugin->desc.source = g_intern_string (s[5]);
  plugin->desc.package = g_intern_string (s[6]);
  plugin->desc.origin = g_intern_string (s[7]);
  plugin->desc.release_datetime = s[8][0] ? g_intern_string (s[8]) : NULL;
  if (s[9][0] != '\0') {
    KrvStructure *cache_data = krv_structure_from_string (s[9], NULL);
    if (cache_data)
      krv_plugin_set_cache_data (plugin, cache_data);
  }
  // The record has no word for the plugin's flags, so the blacklisted state is recovered from the
  // license text.
  if (strcmp (plugin->desc.license, "BLACKLIST") == 0)
    plugin->flags |= KRV_PLUGIN_FLAG_BLACKLISTED;
  plugin->basename = g_path_get_basename (plugin->filename);

  KRV_LOG ("read strings for name='%s'", plugin->desc.name);
  KRV_LOG ("  desc.description='%s'", plugin->desc.description);
  KRV_LOG ("  filename='%s'", plugin->filename);
  KRV_LOG ("  desc.version='%s'", plugin->desc.version);
  KRV_LOG ("  desc.license='%s'", plugin->desc.license);
  KRV_LOG ("  desc.source='%s'", plugin->desc.source);
  KRV_LOG ("  desc.package='%s'", plugin->desc.package);
  KRV_LOG ("  desc.origin='%s'", plugin->desc.origin);
  KRV_LOG ("  desc.datetime=%s", KRV_STR_NULL (plugin->desc.release_datetime));
  return plugin;
}

/* Logs how far a plugin record was read; answers FALSE for the caller. */
static gboolean
plugin_read_failed (const Reader &r, const guint8 *start)
{
  // The count runs from the start of the record to the end of the last item read in full.
  KRV_INFO ("Reading plugin failed after %u bytes", (guint) (r.pos () - start));
  return FALSE;
}

// Loads the record at *in, which must lie between base and end. On success *in moves just past the
// record, so consecutive records can be read with the same pointer.
gboolean
_krv_registry_chunks_load_plugin (KrvRegistry *registry, const guint8 *base, const guint8 **in,
                                  const guint8 *end, KrvPlugin **out_plugin)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), FALSE);
  krv_return_val_if_fail (base != NULL && in != NULL && *in != NULL && end != NULL, FALSE);
  krv_return_val_if_fail (*in >= base && *in <= end, FALSE);

  if (out_plugin)
    *out_plugin = NULL;

  const guint8 *start = *in;
  Reader r (base, *in, end);

  guint32 pe[4];
  if (!r.u32s ("KrvRegistryChunkPluginElement", pe, 4)) {
    return plugin_read_failed (r, start);
  }

  // These point into the input buffer. The plugin is created after all ten are found, so a header
  // that is cut short leaves nothing to clean up.
  const gchar *s[10];
  for (auto &one : s) {
    if (!r.str (&one)) {
      return plugin_read_failed (r, start);
    }
  }

  KrvPlugin *plugin = new_cached_plugin (pe, s);
  guint32 n_deps = pe[2], n_features = pe[3];

  /* held until the end: the registry may refuse the plugin or drop it again */
  krv_object_ref (plugin);
  if (!krv_registry_add_plugin (registry, plugin)) {
    krv_object_unref (plugin);
    return plugin_read_failed (r, start);
  }
  KRV_DEBUG ("Added plugin '%s' plugin with %d features from binary registry",
             plugin->desc.name, (gint) n_features);

  for (guint32 i = 0; i < n_features; i++) {
    if (!load_feature (registry, r, plugin)) {
      KRV_ERROR ("Error while loading binary feature for plugin '%s'",
                 KRV_STR_NULL (plugin->desc.name));
      // The plugin entered the registry before its features were read, so a failure has to take it
      // out again before the reference held here is dropped.
      krv_registry_remove_plugin (registry, plugin);
      krv_object_unref (plugin);
      return plugin_read_failed (r, start);
    }
  }
  for (guint32 i = 0; i < n_deps; i++) {
    if (!load_dependency (r, plugin)) {
      KRV_ERROR ("Could not read external plugin dependency for plugin '%s'",
                 KRV_STR_NULL (plugin->desc.name));
      krv_registry_remove_plugin (registry, plugin);
      krv_object_unref (plugin);
      return plugin_read_failed (r, start);
    }
  }

  *in = r.pos ();
  if (out_plugin)
    *out_plugin = plugin;
  // Ends the reference taken before the plugin was added; *out_plugin is not given one in its
  // place.
  krv_object_unref (plugin);
  return TRUE;
}
