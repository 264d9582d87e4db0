/* Plugins: the module descriptor, loading a module, static plugins, the loading
 * whitelist and the outside dependencies that decide when a plugin is rescanned. */
#include "krv-private.h"

#include <korvid/krvenumtypes.h>
#include <korvid/krverror.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvplugin.h>
#include <korvid/krvregistry.h>
#include <korvid/krvstructure.h>

#include <errno.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_PLUGIN_LOADING

/* Serialises loading, so a module is opened and initialised once. Recursive: an
 * init function may load another plugin it depends on. */
static GRecMutex krv_plugin_loading_mutex;

// Until this is set, _krv_plugin_register_static queues its descriptors and the two public
// register functions return FALSE.
static gboolean _krv_plugin_inited = FALSE;
/* descriptors of static plugins registered before initialisation */
static GArray *static_plugins = NULL;
// The patterns as a NULL-terminated vector. NULL means that no whitelist was given and puts no
// limit on loading.
static gchar **krv_plugin_whitelist = NULL;

static void krv_plugin_finalize (GObject *object);

G_DEFINE_TYPE_WITH_PRIVATE (KrvPlugin, krv_plugin, KRV_TYPE_OBJECT)

static void
krv_plugin_class_init (KrvPluginClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = krv_plugin_finalize;
}

static void
krv_plugin_init (KrvPlugin *plugin)
{
  plugin->priv = (KrvPluginPrivate *) krv_plugin_get_instance_private (plugin);
}

void
_krv_plugin_dep_free (KrvPluginDep *dep)
{
  g_strfreev (dep->env_vars);
  g_strfreev (dep->paths);
  g_strfreev (dep->names);
  g_free (dep);
}

// Reached when the last reference is gone. The texts in plugin->desc are not freed, since
// krv_plugin_register_func stores interned strings, and the module is not closed, since it was
// made resident.
static void
krv_plugin_finalize (GObject *object)
{
  KrvPlugin *plugin = KRV_PLUGIN_CAST (object);

  KRV_DEBUG ("finalizing plugin %p", (gpointer) plugin);
  if (_krv_registry_lists_plugin (plugin))
    g_warning ("removing plugin that is still in registry");

  g_free (plugin->filename);
  g_free (plugin->basename);
  g_list_free_full (plugin->priv->deps, (GDestroyNotify) _krv_plugin_dep_free);
  plugin->priv->deps = NULL;
  g_clear_pointer (&plugin->priv->cache_data, krv_structure_free);

  G_OBJECT_CLASS (krv_plugin_parent_class)->finalize (object);
}

GQuark
krv_plugin_error_quark (void)
{
  static GQuark quark = 0;
  // GLib maps one string to one quark, so two threads that both find 0 here store the same value.
  if (!quark)
    quark = g_quark_from_static_string ("krv_plugin_error");
  return quark;
}

/* ---- the whitelist ---- */

guint32
_krv_plugin_whitelist_hash (void)
{
  guint32 hash = 0;
  if (krv_plugin_whitelist) {
    // The shift makes the order count: patterns A and B give (hash A << 1) ^ hash B, which differs
    // in general from B followed by A. Without a whitelist the result is 0.
    for (gchar **walk = krv_plugin_whitelist; *walk; walk++)
      hash = (hash << 1) ^ g_str_hash (*walk);
  }
  return hash;
}

// A pattern is a name part, optionally followed by '@' and a path prefix. For example
// "foo,bar@/usr/lib" accepts the plugins foo and bar from files whose path starts with /usr/lib,
// while "foo" accepts a plugin or a source package called foo from anywhere.
static gboolean
krv_plugin_desc_matches_whitelist_entry (const KrvPluginDesc *desc, const gchar *filename,
                                         const gchar *pattern)
{
  KRV_LOG ("Whitelist pattern '%s', plugin: %s of %s@%s", pattern, desc->name,
           KRV_STR_NULL (desc->source), KRV_STR_NULL (filename));

  std::string name_part (pattern);
  const gchar *at = strchr (pattern, '@');
  if (at) {
    name_part.assign (pattern, at - pattern);
    // A bare "@" or "@*" sets no condition on the path, and without a filename there is nothing to
    // compare. The prefix is compared as plain text with no links resolved, so it has to be
    // spelled the way the plugin paths are.
    if (strcmp (at, "@*") != 0 && strcmp (at, "@") != 0 && filename) {
      if (!g_str_has_prefix (filename, at + 1))
        return FALSE;
      KRV_LOG ("%s matches path prefix %s", filename, at + 1);
    }
  }

  gchar *name = g_strstrip (g_strdup (name_part.c_str ()));
  gboolean ret = FALSE;
  // The name part has to start with a letter or digit. That also refuses a pattern with nothing
  // before the '@', such as "@/usr/lib".
  if (!g_ascii_isalnum (name[0])) {
    KRV_WARNING ("Invalid whitelist pattern: %s", pattern);
    g_free (name);
    return FALSE;
  }

  // A list is compared with plugin names only; a single name may also be the source package and
  // then covers every plugin built from it. Spaces around the items are ignored.
  if (strchr (name, ',')) {
    gchar **names = g_strsplit (name, ",", -1);
    for (gchar **walk = names; *walk; walk++) {
      g_strstrip (*walk);
      if (desc->name && strcmp (*walk, desc->name) == 0) {
        ret = TRUE;
        break;
      }
    }
    g_strfreev (names);
  } else {
    ret = (desc->source && strcmp (name, desc->source) == 0) ||
          (desc->name && strcmp (name, desc->name) == 0);
  }
  KRV_LOG ("plugin / source package name match: %d", ret);
  g_free (name);
  return ret;
}

// The patterns are alternatives: the first one that matches admits the plugin.
static gboolean
krv_plugin_desc_is_whitelisted (const KrvPluginDesc *desc, const gchar *filename)
{
  if (krv_plugin_whitelist == NULL)
    return TRUE;

  for (gchar **walk = krv_plugin_whitelist; *walk; walk++) {
    if (krv_plugin_desc_matches_whitelist_entry (desc, filename, *walk)) {
      KRV_LOG ("Plugin %s is in whitelist", desc->name);
      return TRUE;
    }
  }
  KRV_LOG ("Plugin %s (package %s, file %s) not in whitelist", desc->name,
           KRV_STR_NULL (desc->package), KRV_STR_NULL (filename));
  return FALSE;
}

/* ---- initialisation and static plugins ---- */

void
_krv_plugin_initialize (void)
{
  // Set before the queue is worked off, because krv_plugin_register_static refuses to run without
  // it.
  _krv_plugin_inited = TRUE;

  const gchar *whitelist = g_getenv ("KRV_PLUGIN_LOADING_WHITELIST");
  if (whitelist && *whitelist != '\0') {
    // The vector is kept for later loads. "foo;bar@/opt" becomes the two patterns "foo" and
    // "bar@/opt"; an unset or empty variable leaves the whitelist NULL.
    krv_plugin_whitelist = g_strsplit (whitelist, ";", -1);
    for (gchar **walk = krv_plugin_whitelist; *walk; walk++)
      KRV_INFO ("plugins whitelist entry: %s", *walk);
  }

  if (static_plugins) {
    KRV_INFO ("registering %u static plugins", static_plugins->len);
    // An init function may register more static plugins. With the flag already set those are
    // registered directly, so the array does not grow while it is being walked.
    for (guint i = 0; i < static_plugins->len; i++) {
      KrvPluginDesc *desc = &g_array_index (static_plugins, KrvPluginDesc, i);
      krv_plugin_register_static (desc->major_version, desc->minor_version, desc->name,
                                  desc->description, desc->plugin_init, desc->version,
                                  desc->license, desc->source, desc->package, desc->origin);
    }
    g_array_free (static_plugins, TRUE);
    static_plugins = NULL;
  } else {
    KRV_INFO ("registering %u static plugins", 0u);
  }
}

void
_krv_plugin_register_static (KrvPluginDesc *desc)
{
  krv_return_if_fail (desc != NULL);

  if (!_krv_plugin_inited) {
    /* the descriptor may live on the caller's stack: keep a copy */
    if (static_plugins == NULL)
      static_plugins = g_array_new (FALSE, TRUE, sizeof (KrvPluginDesc));
    // Only the struct is copied. The strings and the init function it points to must stay valid
    // until _krv_plugin_initialize runs.
    g_array_append_val (static_plugins, *desc);
  } else {
    krv_plugin_register_static (desc->major_version, desc->minor_version, desc->name,
                                desc->description, desc->plugin_init, desc->version,
                                desc->license, desc->source, desc->package, desc->origin);
  }
}

/* Checks a descriptor, copies it into the plugin and runs its init function
 * (init_full with user_data when given, else the descriptor's own). */
static KrvPlugin *
krv_plugin_register_func (KrvPlugin *plugin, const KrvPluginDesc *desc,
                          KrvPluginInitFullFunc init_full, gpointer user_data)
{
  // Both numbers have to equal the library's own. This and the next check come before the plugin
  // is written to, so a refused descriptor leaves its fields as they were.
  if (desc->major_version != KRV_VERSION_MAJOR || desc->minor_version != KRV_VERSION_MINOR) {
    KRV_WARNING ("plugin \"%s\" has incompatible version, not loading",
                 KRV_STR_NULL (plugin->filename));
    return NULL;
  }

  if (!desc->license || !desc->description || !desc->source || !desc->package ||
      !desc->origin) {
    KRV_WARNING ("plugin \"%s\" has incorrect KrvPluginDesc, not loading",
                 KRV_STR_NULL (plugin->filename));
    return NULL;
  }

  KRV_LOG ("plugin \"%s\" looks good", KRV_STR_NULL (plugin->filename));

  /* A cached plugin is visible to registry searches on other threads while it
   * loads: its fields are only written where the module says otherwise (the
   * cache interned the same strings). */
  auto set = [] (const gchar **field, const gchar *value) {
    const gchar *interned = g_intern_string (value);
    if (*field != interned)
      *field = interned;
  };
  plugin->desc.major_version = desc->major_version;
  plugin->desc.minor_version = desc->minor_version;
  set (&plugin->desc.name, desc->name);
  set (&plugin->desc.description, desc->description);
  plugin->desc.plugin_init = desc->plugin_init;
  set (&plugin->desc.version, desc->version);
  set (&plugin->desc.license, desc->license);
  set (&plugin->desc.source, desc->source);
  set (&plugin->desc.package, desc->package);
  set (&plugin->desc.origin, desc->origin);
  set (&plugin->desc.release_datetime, desc->release_datetime);

  /* never unloaded: features and types point into the module */
  if (plugin->module)
    g_module_make_resident (plugin->module);

  // Only krv_plugin_register_static_full supplies an init_full; loaded modules pass NULL and run
  // the descriptor's function. A descriptor with neither counts as failed.
  gboolean ok = init_full ? init_full (plugin, user_data)
                          : (desc->plugin_init ? desc->plugin_init (plugin) : FALSE);
  if (!ok) {
    KRV_WARNING ("plugin \"%s\" failed to initialise", KRV_STR_NULL (plugin->filename));
    // NULL does not release the plugin; that is left to the caller, which made it or looked it up.
    return NULL;
  }
  KRV_LOG ("plugin \"%s\" initialised", KRV_STR_NULL (plugin->filename));
  return plugin;
}

// Builds a descriptor on the stack, which is enough because krv_plugin_register_func copies it
// before returning. The new plugin gets no filename, and that is how krv_plugin_is_loaded
// recognises a static plugin. The whitelist is not consulted here.
static gboolean
register_static_common (gint major_version, gint minor_version, const gchar *name,
                        const gchar *description, KrvPluginInitFunc init_func,
                        KrvPluginInitFullFunc init_full_func, const gchar *version,
                        const gchar *license, const gchar *source, const gchar *package,
                        const gchar *origin, gpointer user_data)
{
  KrvPluginDesc desc = { major_version, minor_version, name, description, init_func,
                         version, license, source, package, origin, NULL,
                         { NULL, NULL, NULL } };

  KRV_LOG ("attempting to load static plugin \"%s\" now...", name);
  KrvPlugin *plugin = KRV_PLUGIN_CAST (g_object_new (KRV_TYPE_PLUGIN, NULL));
  gboolean res = FALSE;
  if (krv_plugin_register_func (plugin, &desc, init_full_func, user_data) != NULL) {
    KRV_INFO ("registered static plugin \"%s\"", name);
    // Not followed by an unref, unlike the failure branch: the plugin is the registry's from here
    // on. The result is the registry's answer, so an initialised plugin can still yield FALSE.
    res = krv_registry_add_plugin (krv_registry_get_default (), plugin);
    KRV_INFO ("added static plugin \"%s\", result: %d", name, res);
  } else {
    krv_object_unref (plugin);
  }
  return res;
}

gboolean
krv_plugin_register_static (gint major_version, gint minor_version, const gchar *name,
                            const gchar *description, KrvPluginInitFunc init_func,
                            const gchar *version, const gchar *license, const gchar *source,
                            const gchar *package, const gchar *origin)
{
  krv_return_val_if_fail (name != NULL, FALSE);
  krv_return_val_if_fail (description != NULL, FALSE);
  krv_return_val_if_fail (init_func != NULL, FALSE);
  krv_return_val_if_fail (version != NULL, FALSE);
  krv_return_val_if_fail (license != NULL, FALSE);
  krv_return_val_if_fail (source != NULL, FALSE);
  krv_return_val_if_fail (package != NULL, FALSE);
  krv_return_val_if_fail (origin != NULL, FALSE);
  krv_return_val_if_fail (_krv_plugin_inited != FALSE, FALSE);

  return register_static_common (major_version, minor_version, name, description, init_func,
                                 NULL, version, license, source, package, origin, NULL);
}

// Like krv_plugin_register_static, but init_full_func also gets user_data. It runs before this
// function returns, so user_data need not outlive the call on this function's account.
gboolean
krv_plugin_register_static_full (gint major_version, gint minor_version, const gchar *name,
                                 const gchar *description, KrvPluginInitFullFunc init_full_func,
                                 const gchar *version, const gchar *license,
                                 const gchar *source, const gchar *package,
                                 const gchar *origin, gpointer user_data)
{
  krv_return_val_if_fail (name != NULL, FALSE);
  krv_return_val_if_fail (description != NULL, FALSE);
  krv_return_val_if_fail (init_full_func != NULL, FALSE);
  krv_return_val_if_fail (version != NULL, FALSE);
  krv_return_val_if_fail (license != NULL, FALSE);
  krv_return_val_if_fail (source != NULL, FALSE);
  krv_return_val_if_fail (package != NULL, FALSE);
  krv_return_val_if_fail (origin != NULL, FALSE);
  krv_return_val_if_fail (_krv_plugin_inited != FALSE, FALSE);

  return register_static_common (major_version, minor_version, name, description, NULL,
                                 init_full_func, version, license, source, package, origin,
                                 user_data);
}

/* ---- loading a module ---- */

static gboolean
parse_number (const gchar **s, gint min, gint max, gint *out)
{
  const gchar *p = *s;
  // At least one digit is needed, which also rules out signs and spaces. *s and *out are written
  // only on success.
  if (!g_ascii_isdigit (*p))
    return FALSE;
  gint v = 0;
  // Stopping once v exceeds max keeps long digit strings from overflowing. With max 12, "123"
  // gives 1, 12, 123 and is then refused; "07" gives 7, as leading zeros are accepted.
  while (g_ascii_isdigit (*p) && v <= max) {
    v = v * 10 + (*p - '0');
    p++;
  }
  if (v < min || v > max)
    return FALSE;
  *s = p;
  *out = v;
  return TRUE;
}

/* YYYY-MM-DD, optionally followed by " HH:MMZ" or "THH:MMZ". */
static gboolean
release_datetime_is_valid (const gchar *s)
{
  gint v;
  // *s++ tests the separator and steps over it in one go. The first mismatch returns, so the end
  // of the string is never passed.
  if (!parse_number (&s, 2000, 2100, &v) || *s++ != '-')
    return FALSE;
  if (!parse_number (&s, 1, 12, &v) || *s++ != '-')
    return FALSE;
  if (!parse_number (&s, 1, 32, &v))
    return FALSE;
  if (*s == '\0')
    return TRUE;
  if (*s != ' ' && *s != 'T')
    return FALSE;
  s++;
  if (!parse_number (&s, 0, 24, &v) || *s++ != ':')
    return FALSE;
  if (!parse_number (&s, 0, 59, &v))
    return FALSE;
  // Nothing may follow the 'Z', so "2024-05-01 10:30Z" is accepted and "2024-05-01 10:30Z+1" is
  // not.
  return s[0] == 'Z' && s[1] == '\0';
}

// Goes through a table of field offsets, so that each absent text is reported by name. It only
// logs; refusing a plugin is left to krv_plugin_register_func.
static void
check_desc_fields (const KrvPluginDesc *desc, const gchar *filename)
{
  static const struct {
    const char *field;
    gsize offset;
  } fields[] = {
    { "name", G_STRUCT_OFFSET (KrvPluginDesc, name) },
    { "description", G_STRUCT_OFFSET (KrvPluginDesc, description) },
    { "version", G_STRUCT_OFFSET (KrvPluginDesc, version) },
    { "license", G_STRUCT_OFFSET (KrvPluginDesc, license) },
    { "source", G_STRUCT_OFFSET (KrvPluginDesc, source) },
    { "package", G_STRUCT_OFFSET (KrvPluginDesc, package) },
    { "origin", G_STRUCT_OFFSET (KrvPluginDesc, origin) },
  };
  for (const auto &f : fields) {
    if (G_STRUCT_MEMBER (const gchar *, desc, f.offset) == NULL)
      KRV_ERROR ("KrvPluginDesc for '%s' has no %s", filename, f.field);
  }
}

/* Opens filename as a module and finds its descriptor; on failure error is set
 * and nothing stays open. file_status receives the file's stat. */
static GModule *
open_plugin_module (const gchar *filename, GStatBuf *file_status, KrvPluginDesc **desc,
                    GError **error)
{
  if (!g_module_supported ()) {
    KRV_DEBUG ("module loading not supported");
    g_set_error (error, KRV_PLUGIN_ERROR, KRV_PLUGIN_ERROR_MODULE,
                 "Dynamic loading not supported");
    return NULL;
  }

  // Done before the module is opened, to report a missing file plainly. The result is also what
  // new_plugin_for_file stores as the plugin's time and size.
  if (g_stat (filename, file_status) != 0) {
    // Saved at once, since the debug call below may change errno.
    int errsv = errno;
    KRV_DEBUG ("problem accessing file");
    g_set_error (error, KRV_PLUGIN_ERROR, KRV_PLUGIN_ERROR_MODULE,
                 "Problem accessing file %s: %s", filename, g_strerror (errsv));
    return NULL;
  }

  // Local binding keeps a module's symbols out of the global namespace, so the krv_plugin_desc of
  // one plugin does not get in the way of another's.
  GModuleFlags flags = G_MODULE_BIND_LOCAL;
  // Looks for the text anywhere in the path. For such files functions are resolved at their first
  // call and not all at opening.
  if (strstr (filename, "libkrvpython"))
    flags = (GModuleFlags) (flags | G_MODULE_BIND_LAZY);
  GModule *module = g_module_open (filename, flags);
  if (module == NULL) {
    KRV_WARNING ("module_open failed: %s", g_module_error ());
    g_set_error (error, KRV_PLUGIN_ERROR, KRV_PLUGIN_ERROR_MODULE, "Opening module failed: %s",
                 g_module_error ());
    g_warning ("Failed to load plugin '%s': %s", filename, g_module_error ());
    return NULL;
  }

  gpointer ptr = NULL;
  // The exported krv_plugin_desc is what marks a file as a plugin; an ordinary shared library
  // opens fine but fails here and is closed again.
  if (!g_module_symbol (module, "krv_plugin_desc", &ptr) || ptr == NULL) {
    KRV_DEBUG ("Could not find plugin entry point in \"%s\"", filename);
    g_set_error (error, KRV_PLUGIN_ERROR, KRV_PLUGIN_ERROR_MODULE,
                 "File \"%s\" is not a Korvid plugin", filename);
    g_module_close (module);
    return NULL;
  }
  *desc = (KrvPluginDesc *) ptr;

  // The patterns are matched against the name and source in the descriptor, so the module has to
  // be open before this can be decided, and is closed again on refusal.
  if (krv_plugin_whitelist != NULL && !krv_plugin_desc_is_whitelisted (*desc, filename)) {
    KRV_INFO ("Whitelist specified and plugin not in whitelist, not loading: name=%s, "
              "package=%s, file=%s", KRV_STR_NULL ((*desc)->name),
              KRV_STR_NULL ((*desc)->source), filename);
    g_set_error (error, KRV_PLUGIN_ERROR, KRV_PLUGIN_ERROR_MODULE,
                 "Not loading plugin file \"%s\", not in whitelist", filename);
    g_module_close (module);
    return NULL;
  }
  return module;
}

// Time and size are cut to 32 bits, so whoever compares them with a file's current values has to
// cut those in the same way.
static KrvPlugin *
new_plugin_for_file (const gchar *filename, const GStatBuf *file_status)
{
  KrvPlugin *plugin = KRV_PLUGIN_CAST (g_object_new (KRV_TYPE_PLUGIN, NULL));
  plugin->file_mtime = (guint32) file_status->st_mtime;
  plugin->file_size = (guint32) file_status->st_size;
  plugin->filename = g_strdup (filename);
  plugin->basename = g_path_get_basename (filename);
  return plugin;
}

/* Checks a new plugin's descriptor (a cached plugin's was checked when it was
 * first loaded) and runs the entry function. */
static gboolean
register_loaded_plugin (KrvPlugin *plugin, const KrvPluginDesc *desc, const gchar *filename,
                        gboolean new_plugin)
{
  // Points at the module's own descriptor unless the date has to go; the copy then lives on this
  // stack frame, which outlasts the call at the end. A bad date costs the plugin only its date,
  // not its loading.
  const KrvPluginDesc *use = desc;
  KrvPluginDesc copy;
  if (new_plugin) {
    check_desc_fields (desc, filename);
    if (desc->release_datetime && !release_datetime_is_valid (desc->release_datetime)) {
      KRV_ERROR ("KrvPluginDesc for '%s' has invalid datetime '%s'", filename,
                 desc->release_datetime);
      /* the module's descriptor is read-only: the copy drops the date */
      copy = *desc;
      copy.release_datetime = NULL;
      use = &copy;
    }
  }

  KRV_LOG ("Plugin %p for file \"%s\" prepared, calling entry function...",
           (gpointer) plugin, filename);
  KRV_LOG ("Plugin %p for file \"%s\" prepared, registering...", (gpointer) plugin,
           filename);
  return krv_plugin_register_func (plugin, use, NULL, NULL) != NULL;
}

// Gives back the registry's plugin if it already has a module. A plugin the registry knows without
// one is filled in place, so pointers to it held elsewhere stay good; for an unknown file a new
// plugin is made and added. On failure the result is NULL and error is set.
KrvPlugin *
krv_plugin_load_file (const gchar *filename, GError **error)
{
  krv_return_val_if_fail (filename != NULL, NULL);

  krv::RecMutexLock guard (&krv_plugin_loading_mutex);

  KrvRegistry *registry = krv_registry_get_default ();
  KrvPlugin *plugin = krv_registry_lookup (registry, filename);
  gboolean new_plugin = TRUE;
  if (plugin) {
    if (plugin->module)
      return plugin;
    new_plugin = FALSE;
  }

  KRV_DEBUG ("attempt to load plugin \"%s\"", filename);

  GStatBuf file_status;
  KrvPluginDesc *desc = NULL;
  GModule *module = open_plugin_module (filename, &file_status, &desc, error);
  if (module == NULL) {
    // The lookup's reference is dropped here. plugin is still NULL when the file was not in the
    // registry, which g_clear_pointer allows.
    g_clear_pointer (&plugin, krv_object_unref);
    return NULL;
  }

  if (new_plugin)
    plugin = new_plugin_for_file (filename, &file_status);
  // Has to be set before the plugin is registered: krv_plugin_register_func makes the module
  // resident through this field, and only then runs the init function.
  plugin->module = module;
  plugin->orig_desc = desc;

  if (!register_loaded_plugin (plugin, desc, filename, new_plugin)) {
    /* the module may have registered types: it stays open */
    KRV_DEBUG ("krv_plugin_register_func failed for plugin \"%s\"", filename);
    g_set_error (error, KRV_PLUGIN_ERROR, KRV_PLUGIN_ERROR_MODULE,
                 "File \"%s\" appears to be a Korvid plugin, but it failed to initialize",
                 filename);
    // Clearing the module makes krv_plugin_is_loaded answer FALSE again, so a later call tries
    // once more. A new plugin has not been added to the registry yet and is just released.
    if (!new_plugin) {
      /* a cached plugin keeps its cached state */
      plugin->module = NULL;
      plugin->orig_desc = NULL;
    }
    krv_object_unref (plugin);
    return NULL;
  }

  KRV_INFO ("plugin \"%s\" loaded", plugin->filename);
  if (new_plugin) {
    // Taken before the registry gets the plugin, so that the returned pointer has a reference of
    // its own, as it has when the plugin came from the lookup.
    krv_object_ref (plugin);
    krv_registry_add_plugin (registry, plugin);
  }
  return plugin;
}

/* ---- accessors ---- */

/* The descriptor's texts; the check names the getter that was called. */
#define KRV_PLUGIN_TEXT_GETTER(function, member)                                   \
  const gchar *                                                                    \
  function (KrvPlugin *plugin)                                                     \
  {                                                                                \
    krv_return_val_if_fail (plugin != NULL, NULL);                                 \
    return plugin->member;                                                         \
  }

// The strings still belong to the plugin and must not be freed. The filename in particular goes
// away with the plugin and is NULL for a static one.
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_name, desc.name)
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_description, desc.description)
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_filename, filename)
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_version, desc.version)
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_license, desc.license)
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_source, desc.source)
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_package, desc.package)
KRV_PLUGIN_TEXT_GETTER (krv_plugin_get_origin, desc.origin)

#undef KRV_PLUGIN_TEXT_GETTER

GModule *
krv_plugin_get_module (KrvPlugin *plugin)
{
  krv_return_val_if_fail (plugin != NULL, NULL);
  return plugin->module;
}

// A static plugin has no module but also no filename, and counts as loaded. A plugin known only by
// its file has a filename and no module yet.
gboolean
krv_plugin_is_loaded (KrvPlugin *plugin)
{
  krv_return_val_if_fail (plugin != NULL, FALSE);
  return plugin->module != NULL || plugin->filename == NULL;
}

const KrvStructure *
krv_plugin_get_cache_data (KrvPlugin *plugin)
{
  krv_return_val_if_fail (KRV_IS_PLUGIN (plugin), NULL);
  return plugin->priv->cache_data;
}

// Takes ownership of cache_data, which is why it is freed even when plugin is not a plugin; the
// check after that then returns. Data stored earlier is released.
void
krv_plugin_set_cache_data (KrvPlugin *plugin, KrvStructure *cache_data)
{
  if (!KRV_IS_PLUGIN (plugin)) {
    if (cache_data)
      krv_structure_free (cache_data);
  }
  krv_return_if_fail (KRV_IS_PLUGIN (plugin));
  krv_return_if_fail (KRV_IS_STRUCTURE (cache_data));

  g_clear_pointer (&plugin->priv->cache_data, krv_structure_free);
  plugin->priv->cache_data = cache_data;
}

gboolean
krv_plugin_name_filter (KrvPlugin *plugin, const gchar *name)
{
  return plugin->desc.name && name && strcmp (plugin->desc.name, name) == 0;
}

// For callers with no GError of their own: the reason for a failure goes to the log and only NULL
// is passed on.
static KrvPlugin *
load_file_or_warn (const gchar *filename)
{
  GError *error = NULL;
  KrvPlugin *newplugin = krv_plugin_load_file (filename, &error);
  if (newplugin == NULL) {
    KRV_WARNING ("load_plugin error: %s", error ? error->message : "(none)");
    g_clear_error (&error);
  }
  return newplugin;
}

KrvPlugin *
krv_plugin_load (KrvPlugin *plugin)
{
  krv_return_val_if_fail (KRV_IS_PLUGIN (plugin), NULL);

  // Also catches static plugins, so the filename passed on below is never NULL.
  if (krv_plugin_is_loaded (plugin))
    return plugin;

  return load_file_or_warn (plugin->filename);
}

KrvPlugin *
krv_plugin_load_by_name (const gchar *name)
{
  krv_return_val_if_fail (name != NULL, NULL);

  KRV_DEBUG ("looking up plugin %s in default registry", name);
  KrvPlugin *plugin = krv_registry_find_plugin (krv_registry_get_default (), name);
  if (plugin == NULL) {
    KRV_DEBUG ("Could not find plugin %s in registry", name);
    return NULL;
  }
  if (plugin->filename == NULL) {
    /* static: always loaded */
    return plugin;
  }
  KRV_DEBUG ("loading plugin %s from file %s", name, plugin->filename);
  // Copied because the unref may drop the last reference and free the plugin along with its
  // filename. The result comes from krv_plugin_load_file, which looks the file up again.
  gchar *filename = g_strdup (plugin->filename);
  krv_object_unref (plugin);

  KrvPlugin *newplugin = load_file_or_warn (filename);
  g_free (filename);
  return newplugin;
}

void
krv_plugin_list_free (GList *list)
{
  g_list_free_full (list, (GDestroyNotify) krv_object_unref);
}

/* ---- dependencies ---- */

static gboolean
env_var_name_ok (const gchar *s)
{
  // An entry begins with the bare variable name, so "HOME/lib" passes while "$HOME/lib", "/lib"
  // and an empty entry do not.
  return s && g_ascii_isalnum (s[0]);
}

static guint32
krv_plugin_ext_dep_get_env_vars_hash (const KrvPluginDep *dep)
{
  guint32 hash = 0;
  if (dep->env_vars == NULL)
    return 0;
  for (gchar **e = dep->env_vars; *e; e++) {
    // Shifting for every entry, set or not, ties a value to its position. If only the second of
    // two variables is set the result is its hash h; if only the first is set it is h << 5.
    hash = hash << 5;
    if (!env_var_name_ok (*e)) {
      KRV_WARNING ("string prefix is not a valid environment variable string: %s", *e);
      continue;
    }
    gchar *name = g_strndup (*e, 255);
    // Only the variable's value is hashed, so a path suffix is cut off: "HOME/lib" reads HOME.
    name[strcspn (name, "/\\")] = '\0';
    const gchar *value = g_getenv (name);
    if (value)
      hash += g_str_hash (value);
    g_free (name);
  }
  return hash;
}

// Turns the environment entries into a queue of absolute paths without duplicates, owned by the
// caller. On Unix, "FOO_DIR/lib" with FOO_DIR set to "/a:/b:c" gives /a/lib and /b/lib; "c" is
// relative and left out. Unset and empty variables add nothing.
static GQueue *
extract_paths_from_env (const KrvPluginDep *dep)
{
  GQueue *paths = g_queue_new ();
  if (dep->env_vars == NULL)
    return paths;
  for (gchar **e = dep->env_vars; *e; e++) {
    if (!env_var_name_ok (*e)) {
      KRV_WARNING ("string prefix is not a valid environment variable string: %s", *e);
      continue;
    }
    gchar *name = g_strdup (*e);
    gchar *suffix = NULL;
    gsize cut = strcspn (name, "/\\");
    if (name[cut] != '\0') {
      name[cut] = '\0';
      // suffix points into the same buffer as name, so it is valid only until name is freed and
      // needs no free of its own. Either kind of slash in it becomes the platform's separator.
      suffix = name + cut + 1;
      for (gchar *p = suffix; *p; p++)
        if (*p == '/' || *p == '\\')
          *p = G_DIR_SEPARATOR;
    }
    const gchar *value = g_getenv (name);
    KRV_LOG ("expanding %s = '%s' (path suffix: %s)", name, KRV_STR_NULL (value),
             KRV_STR_NULL (suffix));
    if (value && *value) {
      gchar **elements = g_strsplit (value, G_SEARCHPATH_SEPARATOR_S, -1);
      for (gchar **el = elements; *el; el++) {
        if (!g_path_is_absolute (*el)) {
          KRV_INFO ("ignoring environment variable content '%s': either not an absolute "
                    "path or not a path at all", *el);
          continue;
        }
        gchar *full = (suffix && *suffix) ? g_build_filename (*el, suffix, NULL)
                                          : g_strdup (*el);
        // Compared after the suffix has been added, so two variables that lead to the same
        // directory have it scanned once.
        if (g_queue_find_custom (paths, full, (GCompareFunc) strcmp)) {
          KRV_LOG ("path: '%s' (duplicate,ignoring)", full);
          g_free (full);
        } else {
          KRV_LOG ("path: '%s'", full);
          g_queue_push_tail (paths, full);
        }
      }
      g_strfreev (elements);
    }
    g_free (name);
  }
  KRV_LOG ("Extracted %d paths from environment", (gint) paths->length);
  return paths;
}

// Condenses size and times into one number that is compared only for equality. The casts keep the
// arithmetic in unsigned 32 bits, where it wraps. Size 10 with both times 100 gives (80 + 3200) ^
// 100 = 3252. A path that cannot be read, or is neither a directory nor a regular file, gives all
// ones.
static guint32
krv_plugin_ext_dep_get_stat_hash (const gchar *path)
{
  GStatBuf s;
  if (g_stat (path, &s) != 0)
    return (guint32) -1;
  if (!S_ISDIR (s.st_mode) && !S_ISREG (s.st_mode))
    return (guint32) -1;
  return (((guint32) s.st_size * 8u) + ((guint32) s.st_mtime * 32u)) ^ (guint32) s.st_ctime;
}

// With no names, or an empty first one, every entry matches. Otherwise one equal name is enough,
// or with the suffix flag one that ends the entry: ".conf" then matches "a.conf".
static gboolean
krv_plugin_ext_dep_direntry_matches (const gchar *entry, gchar **names, guint flags)
{
  if (names == NULL || names[0] == NULL || names[0][0] == '\0')
    return TRUE;
  for (gchar **n = names; *n; n++) {
    if (strcmp (entry, *n) == 0)
      return TRUE;
    if ((flags & KRV_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX) && g_str_has_suffix (entry, *n))
      return TRUE;
    KRV_LOG ("%s does not match %s, flags=0x%04x", entry, *n, flags);
  }
  return FALSE;
}

// Hashes the matching entries of one directory. With the recurse flag it also enters directories
// whose own name does not match; a matching directory counts by its own stat. A directory that
// cannot be opened yields all ones and not 0, which is the value for one without matches.
static guint32
krv_plugin_ext_dep_scan_dir_and_match_names (const gchar *path, gchar **names, guint flags,
                                             int depth)
{
  GError *err = NULL;
  GDir *dir = g_dir_open (path, 0, &err);
  if (dir == NULL) {
    KRV_DEBUG ("g_dir_open(%s) failed: %s", path, err ? err->message : "");
    g_clear_error (&err);
    return (guint32) -1;
  }
  guint32 hash = 0;
  const gchar *entry;
  while ((entry = g_dir_read_name (dir))) {
    gboolean match = krv_plugin_ext_dep_direntry_matches (entry, names, flags);
    // Without recursion an entry that does not match cannot contribute, so its stat is saved.
    if (!match && !(flags & KRV_PLUGIN_DEPENDENCY_FLAG_RECURSE))
      continue;
    gchar *full = g_build_filename (path, entry, NULL);
    GStatBuf s;
    guint32 entry_hash;
    // An entry that is listed but cannot be examined, such as a dangling link, still counts, with
    // a fixed value.
    if (g_stat (full, &s) != 0) {
      KRV_LOG ("stat: %s (error: %s)", full, g_strerror (errno));
      entry_hash = (guint32) -1;
    } else if (match) {
      entry_hash = krv_plugin_ext_dep_get_stat_hash (full);
      KRV_LOG ("stat: %s (result: %u)", full, entry_hash);
    } else if (S_ISDIR (s.st_mode) && depth < 64) {
      /* bounded: a symlink loop must not recurse for ever */
      entry_hash = krv_plugin_ext_dep_scan_dir_and_match_names (full, names, flags, depth + 1);
    } else {
      // Neither a match nor a directory to enter: the entry leaves the hash untouched, but its
      // path has to be freed before moving on.
      g_free (full);
      continue;
    }
    hash = (hash + entry_hash) * 2u;
    g_free (full);
  }
  g_dir_close (dir);
  return hash;
}

static guint32
krv_plugin_ext_dep_scan_path_with_filenames (const gchar *path, const KrvPluginDep *dep)
{
  // Stands in for a missing name list. g_build_filename skips empty elements, so in the loop below
  // the single empty name makes the path itself the thing examined.
  static gchar *empty_names[] = { (gchar *) "", NULL };
  gchar **names = dep->names && dep->names[0] ? dep->names : empty_names;

  // Suffixes and recursion can only be resolved by listing the directory. Plain names are looked
  // up directly below, where an absent file counts as all ones, so the hash changes when the file
  // appears.
  if (dep->flags &
      (KRV_PLUGIN_DEPENDENCY_FLAG_RECURSE | KRV_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX))
    return krv_plugin_ext_dep_scan_dir_and_match_names (path, names, dep->flags, 0);

  guint32 hash = 0;
  for (gchar **n = names; *n; n++) {
    gchar *full = g_build_filename (path, *n, NULL);
    guint32 fhash;
    GStatBuf s;
    if (g_stat (full, &s) != 0) {
      KRV_LOG ("stat: %s (error: %s)", full, g_strerror (errno));
      fhash = (guint32) -1;
    } else {
      fhash = krv_plugin_ext_dep_get_stat_hash (full);
    }
    KRV_LOG ("stat: %s (result: %08x)", full, fhash);
    // Doubling after each addition makes the order count: file hashes 3 and 5 give (3 * 2 + 5) * 2
    // = 22, while 5 and 3 give 26.
    hash = (hash + fhash) * 2u;
    g_free (full);
  }
  return hash;
}

static guint32
krv_plugin_ext_dep_get_stat_hash_all (const KrvPluginDep *dep)
{
  KRV_LOG ("start");
  GQueue *paths = extract_paths_from_env (dep);
  gboolean from_env = !g_queue_is_empty (paths);
  // With the default-only flag the fixed paths are a fallback, used only if the environment
  // produced none. Without it they are added after the environment's paths, minus any already
  // there.
  if (!from_env || !(dep->flags & KRV_PLUGIN_DEPENDENCY_FLAG_PATHS_ARE_DEFAULT_ONLY)) {
    if (dep->paths) {
      for (gchar **p = dep->paths; *p; p++) {
        if (g_queue_find_custom (paths, *p, (GCompareFunc) strcmp)) {
          KRV_LOG ("path: '%s' (duplicate, ignoring)", *p);
        } else {
          KRV_LOG ("path: '%s'", *p);
          g_queue_push_tail (paths, g_strdup (*p));
        }
      }
    }
  }
  guint32 scan_hash = 0;
  for (GList *walk = paths->head; walk; walk = walk->next) {
    guint32 hash = krv_plugin_ext_dep_scan_path_with_filenames ((const gchar *) walk->data, dep);
    scan_hash = (scan_hash + hash) * 2u;
  }
  // The queue owns its strings, those from the environment as well as the copies of the fixed
  // paths.
  g_queue_free_full (paths, g_free);
  KRV_LOG ("done, scan_hash: %08x", scan_hash);
  return scan_hash;
}

/* Whether some dependency's hash, computed now by current, differs from the one
 * stored in its field `stored`. */
static gboolean
some_dep_hash_changed (KrvPlugin *plugin, guint32 KrvPluginDep::*stored,
                       guint32 (*current) (const KrvPluginDep *dep))
{
  // Stops at the first difference, which matters because computing a hash may mean scanning
  // directories. A plugin without dependencies never counts as changed.
  for (GList *walk = plugin->priv->deps; walk; walk = walk->next) {
    KrvPluginDep *dep = (KrvPluginDep *) walk->data;
    if (dep->*stored != current (dep))
      return TRUE;
  }
  return FALSE;
}

// Looks only at the values of the variables and touches no files, unlike _krv_plugin_deps_changed.
gboolean
_krv_plugin_deps_env_vars_changed (KrvPlugin *plugin)
{
  return some_dep_hash_changed (plugin, &KrvPluginDep::env_hash,
                                krv_plugin_ext_dep_get_env_vars_hash);
}

// Works out the paths from the present environment and scans them again, so a changed variable can
// show up here as well as a changed file.
gboolean
_krv_plugin_deps_changed (KrvPlugin *plugin)
{
  return some_dep_hash_changed (plugin, &KrvPluginDep::stat_hash,
                                krv_plugin_ext_dep_get_stat_hash_all);
}

static gboolean
strv_equal (gchar **a, gchar **b)
{
  // NULL equals only NULL; a vector without entries is a different value.
  if (a == NULL || b == NULL)
    return a == b;
  while (*a && *b && strcmp (*a, *b) == 0) {
    a++;
    b++;
  }
  // The loop also ends at a differing string, so the vectors are equal only if both were walked to
  // their end.
  return *a == NULL && *b == NULL;
}

void
krv_plugin_add_dependency (KrvPlugin *plugin, const gchar **env_vars, const gchar **paths,
                           const gchar **names, KrvPluginDependencyFlags flags)
{
  krv_return_if_fail (KRV_IS_PLUGIN (plugin));

  // Names alone say nothing about where to look, so at least one variable or path is required.
  if ((env_vars == NULL || env_vars[0] == NULL) && (paths == NULL || paths[0] == NULL)) {
    KRV_DEBUG ("plugin registered empty dependency set. Ignoring");
    return;
  }

  for (GList *walk = plugin->priv->deps; walk; walk = walk->next) {
    KrvPluginDep *dep = (KrvPluginDep *) walk->data;
    // The order inside each vector counts as well: the same paths listed in another order make a
    // separate dependency.
    if (dep->flags == (guint) flags && strv_equal (dep->env_vars, (gchar **) env_vars) &&
        strv_equal (dep->paths, (gchar **) paths) && strv_equal (dep->names, (gchar **) names)) {
      KRV_LOG ("dependency already registered");
      return;
    }
  }

  KrvPluginDep *dep = g_new0 (KrvPluginDep, 1);
  dep->env_vars = g_strdupv ((gchar **) env_vars);
  dep->paths = g_strdupv ((gchar **) paths);
  dep->names = g_strdupv ((gchar **) names);
  dep->flags = flags;
  // Both hashes are computed from the copies in dep, so those have to be filled in first. They
  // record the state at registration, against which some_dep_hash_changed later compares.
  dep->env_hash = krv_plugin_ext_dep_get_env_vars_hash (dep);
  dep->stat_hash = krv_plugin_ext_dep_get_stat_hash_all (dep);
  plugin->priv->deps = g_list_append (plugin->priv->deps, dep);

  KRV_DEBUG ("added dependency:");
  for (gchar **e = dep->env_vars; e && *e; e++)
    KRV_DEBUG (" evar: %s", *e);
  for (gchar **p = dep->paths; p && *p; p++)
    KRV_DEBUG (" path: %s", *p);
  for (gchar **n = dep->names; n && *n; n++)
    KRV_DEBUG (" name: %s", *n);
}

// Takes the lists as single strings: "FOO;BAR/lib" becomes the entries "FOO" and "BAR/lib". Names
// are split only at commas and so may contain colons and semicolons. An empty string gives a
// vector without entries, which krv_plugin_add_dependency treats like NULL when it looks for
// something to watch.
void
krv_plugin_add_dependency_simple (KrvPlugin *plugin, const gchar *env_vars,
                                  const gchar *paths, const gchar *names,
                                  KrvPluginDependencyFlags flags)
{
  krv_return_if_fail (KRV_IS_PLUGIN (plugin));

  gchar **a = env_vars ? g_strsplit_set (env_vars, ":;,", -1) : NULL;
  gchar **b = paths ? g_strsplit_set (paths, ":;,", -1) : NULL;
  gchar **c = names ? g_strsplit_set (names, ",", -1) : NULL;
  krv_plugin_add_dependency (plugin, (const gchar **) a, (const gchar **) b,
                             (const gchar **) c, flags);
  // Freed here in every case, because krv_plugin_add_dependency keeps copies of its own.
  g_strfreev (a);
  g_strfreev (b);
  g_strfreev (c);
}
