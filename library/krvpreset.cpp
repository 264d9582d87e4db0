/* The preset interface and its default implementation on key files: one per
 * element type in the user's directory, merged with a system-wide one. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvpreset.h>
#include <korvid/krvvalue.h>

#include <errno.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>

KRV_DEBUG_CATEGORY_STATIC (preset_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT preset_debug

// The leading "_" keeps this group apart from the presets: krv_preset_default_get_preset_names
// drops such groups and preset_name_is_valid refuses such names.
#define PRESET_HEADER "_presets_"
#define PRESET_HEADER_ELEMENT_NAME "element-name"
#define PRESET_HEADER_VERSION "version"
// Stamped into the header at each save. A later load merges the system file in only if that file
// carries a higher version than the user's.
#define PRESET_VERSION "0.10.35"

// Keys for data attached to the GType rather than to an instance: two path strings and the parsed
// GKeyFile. They stay 0 until krv_preset_base_init sets them, so the interface must be initialised
// before any lookup.
static GQuark preset_user_path_quark = 0;
static GQuark preset_system_path_quark = 0;
static GQuark preset_quark = 0;

/* Overrides of the two base directories (tests); NULL: the standard places. */
static gchar *user_dir_override = NULL;
static gchar *system_dir_override = NULL;

/* ---- paths and files ---- */

/* Type names are GLib type names (letters, digits, "-", "_", "+"), so the file
 * name cannot leave the directory; checked anyway, since the path is built from it. */
static gboolean
type_name_is_safe (const gchar *name)
{
  // Refusing a leading dot rules out "." and ".." as well as hidden files.
  if (name == NULL || *name == '\0' || *name == '.')
    return FALSE;
  for (const gchar *p = name; *p; p++)
    if (*p == '/' || *p == '\\')
      return FALSE;
  return TRUE;
}

// Hands out path strings owned by the type, so callers must not free them; either output may be
// NULL if it is not wanted. A type called "FooBar" gets FooBar.prs in both directories. On FALSE
// the outputs are left unset.
static gboolean
preset_get_paths (KrvPreset *preset, const gchar **preset_user_path,
                  const gchar **preset_system_path)
{
  GType type = G_TYPE_FROM_INSTANCE (preset);
  const gchar *user = (const gchar *) g_type_get_qdata (type, preset_user_path_quark);
  const gchar *sys = (const gchar *) g_type_get_qdata (type, preset_system_path_quark);

  // Both paths are built and stored together on the first call for a type. After that the cached
  // strings are used, and the overrides and the home directory are not consulted again for it.
  if (user == NULL || sys == NULL) {
    const gchar *element_name = g_type_name (type);
    if (!type_name_is_safe (element_name)) {
      KRV_WARNING ("type name '%s' cannot name a preset file", element_name);
      return FALSE;
    }
    gchar *file_name = g_strdup_printf ("%s.prs", element_name);

    gchar *dir = user_dir_override
                     ? g_strdup (user_dir_override)
                     : g_build_filename (g_get_home_dir (), ".korvid-0.10", "presets", NULL);
    KRV_INFO ("user_preset_dir: '%s'", dir);
    // Created here so that a later save has a directory to write into.
    g_mkdir_with_parents (dir, 0755);
    gchar *upath = g_build_filename (dir, file_name, NULL);
    KRV_INFO ("user_preset_path: '%s'", upath);
    g_free (dir);
    // The type keeps this pointer without a destroy function, so the string must outlive the call,
    // unlike dir and file_name, which are freed here.
    g_type_set_qdata (type, preset_user_path_quark, upath);

    dir = system_dir_override
              ? g_strdup (system_dir_override)
              : g_build_filename (KRV_PREFIX, "share", "korvid-0.10", "presets", NULL);
    KRV_INFO ("system_preset_dir: '%s'", dir);
    g_mkdir_with_parents (dir, 0755);
    gchar *spath = g_build_filename (dir, file_name, NULL);
    KRV_INFO ("system_preset_path: '%s'", spath);
    g_free (dir);
    g_type_set_qdata (type, preset_system_path_quark, spath);
    g_free (file_name);

    user = upath;
    sys = spath;
  }
  if (preset_user_path)
    *preset_user_path = user;
  if (preset_system_path)
    *preset_system_path = sys;
  return TRUE;
}

/* Loads one file and checks its header; NULL when unreadable or for another type. */
static GKeyFile *
preset_open_and_parse_header (KrvPreset *preset, const gchar *preset_path,
                              gchar **preset_version)
{
  // A rejected file leaves *preset_version untouched, so the caller must set it to NULL
  // beforehand. On success the caller owns the returned key file and the version string, which is
  // NULL if the header has no version.
  GKeyFile *in = g_key_file_new ();
  GError *error = NULL;
  // The same GKeyFile is later written back, so both flags matter: without them, comments and
  // translated keys such as name[de] would be lost at the next save.
  if (!g_key_file_load_from_file (
          in, preset_path,
          (GKeyFileFlags) (G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
    KRV_WARNING ("Unable to read preset file %s: %s", preset_path, error->message);
    g_error_free (error);
    g_key_file_free (in);
    return NULL;
  }

  // This is the name of the instance's actual type, compared exactly, so a subclass does not
  // accept a file written for its parent.
  const gchar *element_name = G_OBJECT_TYPE_NAME (preset);
  gchar *name = g_key_file_get_value (in, PRESET_HEADER, PRESET_HEADER_ELEMENT_NAME, NULL);
  if (!name || strcmp (name, element_name) != 0) {
    KRV_WARNING ("Wrong element name in preset file %s. Expected %s, got %s", preset_path,
                 element_name, name ? name : "(NULL)");
    g_free (name);
    g_key_file_free (in);
    return NULL;
  }
  g_free (name);

  gchar *version = g_key_file_get_value (in, PRESET_HEADER, PRESET_HEADER_VERSION, NULL);
  if (preset_version)
    *preset_version = version;
  else
    g_free (version);
  return in;
}

// Packs up to four numbers into one integer, eight bits apart, so that versions compare as
// numbers: "0.10.35" gives 10 * 65536 + 35 * 256 = 664320 and "0.9.40" gives 600064, although as
// text "0.9" would sort higher. At least two fields are needed: "0.10" gives 655360, while "7" or
// a NULL string gives 0.
static guint64
preset_parse_version (const gchar *str_version)
{
  gint major = 0, minor = 0, micro = 0, nano = 0;
  if (!str_version || sscanf (str_version, "%d.%d.%d.%d", &major, &minor, &micro, &nano) < 2)
    return G_GUINT64_CONSTANT (0);

  /* computed in 32 bits, then widened with its sign, as files in the field expect */
  guint32 packed = ((guint32) major << 24) | ((guint32) minor << 16) |
                   ((guint32) micro << 8) | (guint32) nano;
  guint64 version = (guint64) (gint64) (gint32) packed;
  KRV_DEBUG ("version %s -> %" G_GUINT64_FORMAT, str_version, version);
  return version;
}

/* Copies every key of group `from` in `src`, with its comment, into group `to`
 * of `dest` (the two may be one file). */
static void
copy_group_keys (GKeyFile *src, const gchar *from, GKeyFile *dest, const gchar *to)
{
  // Must start at 0: for a missing group g_key_file_get_keys returns NULL without giving a count,
  // and the loop is then skipped.
  gsize num_keys = 0;
  gchar **keys = g_key_file_get_keys (src, from, &num_keys, NULL);
  for (gsize i = 0; i < num_keys; i++) {
    // Raw values are moved with their escapes intact. Reading with the unescaping getter and
    // writing with this raw setter would damage values that hold a backslash or a line break.
    gchar *value = g_key_file_get_value (src, from, keys[i], NULL);
    // This creates the target group if needed and overwrites a key of the same name, but other
    // keys already in the target stay. It must come before the comment, which needs an existing
    // key.
    g_key_file_set_value (dest, to, keys[i], value);
    g_free (value);
    gchar *comment = g_key_file_get_comment (src, from, keys[i], NULL);
    if (comment) {
      g_key_file_set_comment (dest, to, keys[i], comment, NULL);
      g_free (comment);
    }
  }
  g_strfreev (keys);
}

/* Copies the user's groups over the system file: the user's presets win. */
static void
preset_merge (GKeyFile *system, GKeyFile *user)
{
  // With neither group nor key given, this is the comment at the head of the file.
  gchar *str = g_key_file_get_comment (user, NULL, NULL, NULL);
  if (str) {
    g_key_file_set_comment (system, NULL, NULL, str, NULL);
    g_free (str);
  }

  gsize num_groups = 0;
  gchar **groups = g_key_file_get_groups (user, &num_groups);
  for (gsize i = 0; i < num_groups; i++) {
    const gchar *group = groups[i];
    gchar *group_comment = g_key_file_get_comment (user, group, NULL, NULL);
    // Reserved groups keep the system file's keys, so the user's older header does not replace the
    // newer one; at most the comment is carried over.
    if (group[0] == '_') {
      if (group_comment && g_key_file_has_group (system, group))
        g_key_file_set_comment (system, group, NULL, group_comment, NULL);
      g_free (group_comment);
      continue;
    }

    // Dropping the whole group first makes the user's preset replace the system's instead of
    // blending with it: system x=1, y=2 and user x=5 end as x=5 alone. System presets that the
    // user's file lacks are untouched.
    g_key_file_remove_group (system, group, NULL);
    copy_group_keys (user, group, system, group);
    /* set once the group is rebuilt, so removing the system's group cannot drop it */
    if (group_comment) {
      // A user group without keys copies nothing, so after the removal above the group may not
      // exist, and a comment needs an existing group.
      if (g_key_file_has_group (system, group))
        g_key_file_set_comment (system, group, NULL, group_comment, NULL);
      g_free (group_comment);
    }
  }
  g_strfreev (groups);
}

// Declared early because preset_get_keyfile saves the result of a merge.
static gboolean krv_preset_default_save_presets_file (KrvPreset *preset);

/* The type's presets, read once per process and shared by its instances. */
static GKeyFile *
preset_get_keyfile (KrvPreset *preset)
{
  // The returned key file belongs to the type. The operations below edit it in place and must not
  // free it; NULL means that no file path could be formed.
  GType type = G_TYPE_FROM_INSTANCE (preset);
  GKeyFile *presets = (GKeyFile *) g_type_get_qdata (type, preset_quark);
  if (presets)
    return presets;

  const gchar *user_path, *system_path;
  if (!preset_get_paths (preset, &user_path, &system_path))
    return NULL;

  gchar *str_user_version = NULL, *str_system_version = NULL;
  GKeyFile *in_user = preset_open_and_parse_header (preset, user_path, &str_user_version);
  GKeyFile *in_system =
      preset_open_and_parse_header (preset, system_path, &str_system_version);

  gboolean merged = FALSE;
  if (in_system && !in_user) {
    presets = in_system;
  } else if (in_user && !in_system) {
    presets = in_user;
  } else if (!in_user && !in_system) {
    // With no usable file the set starts empty. The element name has to be there, since a saved
    // file without it would be refused by preset_open_and_parse_header at the next load; the
    // version is added when saving.
    presets = g_key_file_new ();
    g_key_file_set_string (presets, PRESET_HEADER, PRESET_HEADER_ELEMENT_NAME,
                           G_OBJECT_TYPE_NAME (preset));
  } else {
    guint64 version_system = preset_parse_version (str_system_version);
    guint64 version_user = preset_parse_version (str_user_version);
    // Merging needs a strictly newer system file: 0.10.35 (664320) against a user's 0.10.34
    // (664064) merges. With equal versions, or a newer user file, the system file is dropped and
    // its presets do not appear.
    if (version_system > version_user) {
      preset_merge (in_system, in_user);
      g_key_file_free (in_user);
      presets = in_system;
      merged = TRUE;
    } else {
      g_key_file_free (in_system);
      presets = in_user;
    }
  }
  g_free (str_user_version);
  g_free (str_system_version);

  // This must come before the save, which fetches the key file from this same slot. Finding NULL
  // there, it would unlink the user's file instead of writing the merged one.
  g_type_set_qdata (type, preset_quark, presets);
  if (merged)
    krv_preset_default_save_presets_file (preset);
  return presets;
}

// Writes the type's whole key file to the user's path, leaving the system file alone. The
// operations that change presets end with this call, so a change goes to disk at once and their
// result is that of the write. With nothing loaded it removes the user's file and returns FALSE.
static gboolean
krv_preset_default_save_presets_file (KrvPreset *preset)
{
  const gchar *preset_path;
  if (!preset_get_paths (preset, &preset_path, NULL))
    return FALSE;

  GKeyFile *presets =
      (GKeyFile *) g_type_get_qdata (G_TYPE_FROM_INSTANCE (preset), preset_quark);
  if (presets == NULL) {
    KRV_WARNING ("no presets, trying to unlink possibly existing preset file: '%s'",
                 preset_path);
    g_unlink (preset_path);
    return FALSE;
  }

  KRV_DEBUG ("saving preset file: '%s'", preset_path);

  gchar *bak_file = g_strdup_printf ("%s.bak", preset_path);
  // The backup is best effort: a failure is logged and the save goes on. If the old backup cannot
  // be removed, the current file is not renamed and is simply replaced below.
  if (g_file_test (bak_file, G_FILE_TEST_EXISTS) && g_unlink (bak_file) != 0) {
    KRV_INFO ("cannot remove old backup file : %s", bak_file);
  } else if (g_file_test (preset_path, G_FILE_TEST_EXISTS) &&
             g_rename (preset_path, bak_file) != 0) {
    KRV_INFO ("cannot backup file : %s -> %s", preset_path, bak_file);
  }
  g_free (bak_file);

  g_key_file_set_string (presets, PRESET_HEADER, PRESET_HEADER_VERSION, PRESET_VERSION);

  GError *error = NULL;
  gsize data_size = 0;
  gchar *data = g_key_file_to_data (presets, &data_size, &error);
  if (!data) {
    KRV_WARNING ("can not get the keyfile contents: %s", error->message);
    g_error_free (error);
    return FALSE;
  }
  // g_file_set_contents writes a temporary file and renames it into place, so a failed write does
  // not leave a half-written file under the real name.
  gboolean ok = g_file_set_contents (preset_path, data, (gssize) data_size, &error);
  g_free (data);
  if (!ok) {
    KRV_WARNING ("Unable to store preset file %s: %s", preset_path, error->message);
    g_error_free (error);
    return FALSE;
  }
  return TRUE;
}

/* Preset names are key-file group names; a name beginning with "_" would reach the
 * file's own header group. */
static gboolean
preset_name_is_valid (const gchar *name)
{
  // Brackets and line breaks would break the "[name]" line in the file. The cast to guchar below
  // matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative and count
  // as control characters. "Été" passes; "_x" and "a]b" do not.
  if (name[0] == '\0' || name[0] == '_')
    return FALSE;
  for (const gchar *p = name; *p; p++)
    if (*p == '[' || *p == ']' || *p == '\n' || *p == '\r' || (guchar) *p < 0x20)
      return FALSE;
  return g_utf8_validate (name, -1, NULL);
}

/* ---- default operations ---- */

static gchar **
krv_preset_default_get_preset_names (KrvPreset *preset)
{
  // The caller frees the result with g_strfreev. Having no presets gives an empty array, while
  // NULL means failure.
  GKeyFile *presets = preset_get_keyfile (preset);
  if (!presets) {
    KRV_WARNING ("Could not load presets");
    return NULL;
  }
  gsize num_groups = 0;
  gchar **groups = g_key_file_get_groups (presets, &num_groups);
  if (!groups) {
    KRV_WARNING ("Could not find preset groups");
    return NULL;
  }

  /* drop the reserved groups in place, then sort */
  gsize j = 0;
  // Kept pointers move down to index j, which never passes i, so nothing unread is overwritten.
  // "_presets_", "b", "a" becomes "b", "a", NULL and is then sorted to "a", "b".
  for (gsize i = 0; i < num_groups; i++) {
    if (groups[i][0] == '_')
      g_free (groups[i]);
    else
      groups[j++] = groups[i];
  }
  groups[j] = NULL;
  // The array elements are themselves pointers, hence the extra dereference. The order is by byte
  // value, so "Z" comes before "a".
  qsort (groups, j, sizeof (gchar *), [] (const void *a, const void *b) {
    return strcmp (*(const gchar *const *) a, *(const gchar *const *) b);
  });
  return groups;
}

static gchar **
krv_preset_default_get_property_names (KrvPreset *preset)
{
  GObjectClass *gclass = G_OBJECT_GET_CLASS (preset);
  guint n_props = 0;
  GParamSpec **props = g_object_class_list_properties (gclass, &n_props);
  if (!props) {
    KRV_INFO ("object has no properties");
    return NULL;
  }
  KRV_DEBUG ("  filtering properties: %u", n_props);
  // Sized for the case where all properties pass the filter, plus the terminating NULL.
  gchar **result = g_new (gchar *, n_props + 1);
  guint j = 0;
  for (guint i = 0; i < n_props; i++) {
    GParamFlags flags = props[i]->flags;
    // Saving has to read a property and loading has to set it on a live object, which GObject does
    // not allow for construct-only ones.
    if ((flags & G_PARAM_READWRITE) == G_PARAM_READWRITE && !(flags & G_PARAM_CONSTRUCT_ONLY))
      result[j++] = g_strdup (props[i]->name);
  }
  result[j] = NULL;
  // Just the array is owned here. The GParamSpecs belong to the class, which is why their names
  // were duplicated.
  g_free (props);
  return result;
}

// Applies a preset one property at a time. A property that is absent from the preset, unknown to
// the object or not deserializable is skipped with a warning, and the result is still TRUE; FALSE
// means no presets, no such preset or no property list.
static gboolean
krv_preset_default_load_preset (KrvPreset *preset, const gchar *name)
{
  GKeyFile *presets = preset_get_keyfile (preset);
  if (!presets) {
    KRV_WARNING ("no presets");
    return FALSE;
  }
  if (!g_key_file_has_group (presets, name)) {
    KRV_WARNING ("no preset named '%s'", name);
    return FALSE;
  }
  KRV_DEBUG ("loading preset : '%s'", name);

  // Asked through the interface rather than the default function, so a class that supplies its own
  // list decides what is loaded and, in the same way, what is saved.
  gchar **props = krv_preset_get_property_names (preset);
  if (!props) {
    KRV_INFO ("no properties");
    return FALSE;
  }
  GObject *object = G_OBJECT (preset);
  for (gchar **p = props; *p; p++) {
    const gchar *prop = *p;
    /* read unescaped: saving stores values through the escaping string setter */
    gchar *str = g_key_file_get_string (presets, name, prop, NULL);
    if (!str) {
      KRV_WARNING ("parameter '%s' not in preset", prop);
      continue;
    }
    KRV_DEBUG ("setting value '%s' for property '%s'", str, prop);
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), prop);
    if (!pspec) {
      KRV_WARNING ("property '%s' not in object", prop);
      g_free (str);
      continue;
    }
    GValue value = G_VALUE_INIT;
    // The value needs the property's type before deserializing, as krv_value_deserialize is given
    // nothing else that names it.
    g_value_init (&value, pspec->value_type);
    if (krv_value_deserialize (&value, str))
      g_object_set_property (object, prop, &value);
    else
      KRV_WARNING ("deserialization of value '%s' for property '%s' failed", str, prop);
    g_value_unset (&value);
    g_free (str);
  }
  g_strfreev (props);
  return TRUE;
}

// Stores the object's current property values under the name. An existing preset is updated in
// place: its property keys are overwritten and its "_meta/" keys survive.
static gboolean
krv_preset_default_save_preset (KrvPreset *preset, const gchar *name)
{
  KRV_INFO ("saving new preset: %s", name);
  GKeyFile *presets = preset_get_keyfile (preset);
  if (!presets) {
    KRV_WARNING ("no presets");
    return FALSE;
  }
  // Checked before the first key is set, because setting a key would create the group.
  if (!preset_name_is_valid (name)) {
    KRV_WARNING ("invalid preset name '%s'", name);
    return FALSE;
  }
  gchar **props = krv_preset_get_property_names (preset);
  if (!props) {
    KRV_INFO ("no properties");
    return FALSE;
  }
  GObject *object = G_OBJECT (preset);
  for (gchar **p = props; *p; p++) {
    const gchar *prop = *p;
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), prop);
    if (!pspec) {
      KRV_WARNING ("property '%s' not in object", prop);
      continue;
    }
    GValue value = G_VALUE_INIT;
    g_value_init (&value, pspec->value_type);
    g_object_get_property (object, prop, &value);
    gchar *str = krv_value_serialize (&value);
    if (str) {
      g_key_file_set_string (presets, name, prop, str);
      g_free (str);
    } else {
      KRV_WARNING ("serialization for property '%s' failed", prop);
    }
    g_value_unset (&value);
  }
  KRV_INFO ("  saved");
  g_strfreev (props);
  return krv_preset_default_save_presets_file (preset);
}

// GKeyFile cannot rename a group, so the comment and keys are copied to the new name and the old
// group is removed last.
static gboolean
krv_preset_default_rename_preset (KrvPreset *preset, const gchar *old_name,
                                  const gchar *new_name)
{
  GKeyFile *presets = preset_get_keyfile (preset);
  if (!presets) {
    KRV_WARNING ("no presets");
    return FALSE;
  }
  if (!g_key_file_has_group (presets, old_name)) {
    KRV_WARNING ("no preset named %s", old_name);
    return FALSE;
  }
  if (!preset_name_is_valid (new_name)) {
    KRV_WARNING ("invalid preset name '%s'", new_name);
    return FALSE;
  }
  // Equal names must stop here: going on would copy the group onto itself and then remove it,
  // losing the preset.
  if (strcmp (old_name, new_name) == 0)
    return krv_preset_default_save_presets_file (preset);

  // A group's comment is not one of its keys, so copy_group_keys would miss it.
  gchar *str = g_key_file_get_comment (presets, old_name, NULL, NULL);
  if (str) {
    /* the group must exist before it can carry a comment */
    if (!g_key_file_has_group (presets, new_name))
      g_key_file_set_value (presets, new_name, "_krv_placeholder", "");
    g_key_file_set_comment (presets, new_name, NULL, str, NULL);
    // The group and its comment remain when the key goes. If the group existed beforehand there is
    // no placeholder, and the failed removal is harmless.
    g_key_file_remove_key (presets, new_name, "_krv_placeholder", NULL);
    g_free (str);
  }
  copy_group_keys (presets, old_name, presets, new_name);
  g_key_file_remove_group (presets, old_name, NULL);
  return krv_preset_default_save_presets_file (preset);
}

// Takes the preset out of the shared key file and rewrites the user's file; a copy in the system
// file stays there.
static gboolean
krv_preset_default_delete_preset (KrvPreset *preset, const gchar *name)
{
  GKeyFile *presets = preset_get_keyfile (preset);
  if (!presets) {
    KRV_WARNING ("no presets");
    return FALSE;
  }
  if (!g_key_file_remove_group (presets, name, NULL)) {
    KRV_WARNING ("no preset named %s", name);
    return FALSE;
  }
  return krv_preset_default_save_presets_file (preset);
}

// Tags live in the preset's own group, "comment" as the key "_meta/comment", so they follow the
// preset when it is renamed and vanish when it is deleted.
static gboolean
krv_preset_default_set_meta (KrvPreset *preset, const gchar *name, const gchar *tag,
                             const gchar *value)
{
  GKeyFile *presets = preset_get_keyfile (preset);
  if (!presets) {
    KRV_WARNING ("no presets");
    return FALSE;
  }
  gchar *key = g_strdup_printf ("_meta/%s", tag);
  // A NULL or empty value removes the tag. Removing one that is not there is no error, and the
  // file is saved either way.
  if (value && *value) {
    // The name is checked in this branch alone because setting a key creates a missing group,
    // while removing one creates nothing.
    if (!preset_name_is_valid (name)) {
      KRV_WARNING ("invalid preset name '%s'", name);
      g_free (key);
      return FALSE;
    }
    /* escaped, so a line break in the text cannot break the file */
    g_key_file_set_string (presets, name, key, value);
  } else {
    g_key_file_remove_key (presets, name, key, NULL);
  }
  g_free (key);
  return krv_preset_default_save_presets_file (preset);
}

// TRUE means that the presets were available, not that the tag was found: for an unknown preset or
// tag *value is NULL. Otherwise the caller owns the string and frees it with g_free.
static gboolean
krv_preset_default_get_meta (KrvPreset *preset, const gchar *name, const gchar *tag,
                             gchar **value)
{
  GKeyFile *presets = preset_get_keyfile (preset);
  if (!presets) {
    KRV_WARNING ("no presets");
    *value = NULL;
    return FALSE;
  }
  gchar *key = g_strdup_printf ("_meta/%s", tag);
  *value = g_key_file_get_string (presets, name, key, NULL);
  g_free (key);
  return TRUE;
}

/* ---- type registration ---- */

static void
krv_preset_class_init (gpointer g_iface, gpointer)
{
  // These become the interface's default methods. GObject copies them into the table of each
  // implementing class before that class's own setup, so a class sets just the ones it changes.
  KrvPresetInterface *iface = (KrvPresetInterface *) g_iface;
  iface->get_preset_names = krv_preset_default_get_preset_names;
  iface->get_property_names = krv_preset_default_get_property_names;
  iface->load_preset = krv_preset_default_load_preset;
  iface->save_preset = krv_preset_default_save_preset;
  iface->rename_preset = krv_preset_default_rename_preset;
  iface->delete_preset = krv_preset_default_delete_preset;
  iface->set_meta = krv_preset_default_set_meta;
  iface->get_meta = krv_preset_default_get_meta;
}

static void
krv_preset_base_init (gpointer)
{
  // GObject calls an interface's base_init again for further implementing classes; the flag limits
  // the setup to the first call.
  static gboolean initialized = FALSE;
  if (!initialized) {
    preset_user_path_quark = g_quark_from_static_string ("KrvPreset::user_path");
    preset_system_path_quark = g_quark_from_static_string ("KrvPreset::system_path");
    preset_quark = g_quark_from_static_string ("KrvPreset::presets");
    initialized = TRUE;
  }
}

GType
krv_preset_get_type (void)
{
  // One thread registers the type while others wait in g_once_init_enter until the id is
  // published. The debug category is set up before that, so no caller gets the type without it.
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    const GTypeInfo info = {
      sizeof (KrvPresetInterface),
      krv_preset_base_init,
      NULL,
      krv_preset_class_init,
      NULL,
      NULL,
      0,
      0,
      NULL,
      NULL,
    };
    GType t = g_type_register_static (G_TYPE_INTERFACE, "KrvPreset", &info, (GTypeFlags) 0);
    KRV_DEBUG_CATEGORY_INIT (preset_debug, "preset", KRV_DEBUG_FG_WHITE, "preset interface");
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

/* ---- public API ---- */

gchar **
krv_preset_get_preset_names (KrvPreset *preset)
{
  // Like the wrappers below, this checks its arguments and calls through the object's interface
  // table. The slot is not tested for NULL, so an implementation must not clear it.
  krv_return_val_if_fail (KRV_IS_PRESET (preset), NULL);
  return KRV_PRESET_GET_INTERFACE (preset)->get_preset_names (preset);
}

// The default load and save also come through here, so overriding this method changes what a
// preset contains.
gchar **
krv_preset_get_property_names (KrvPreset *preset)
{
  krv_return_val_if_fail (KRV_IS_PRESET (preset), NULL);
  return KRV_PRESET_GET_INTERFACE (preset)->get_property_names (preset);
}

gboolean
krv_preset_load_preset (KrvPreset *preset, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_PRESET (preset), FALSE);
  krv_return_val_if_fail (name, FALSE);
  return KRV_PRESET_GET_INTERFACE (preset)->load_preset (preset, name);
}

gboolean
krv_preset_save_preset (KrvPreset *preset, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_PRESET (preset), FALSE);
  krv_return_val_if_fail (name, FALSE);
  return KRV_PRESET_GET_INTERFACE (preset)->save_preset (preset, name);
}

gboolean
krv_preset_rename_preset (KrvPreset *preset, const gchar *old_name, const gchar *new_name)
{
  krv_return_val_if_fail (KRV_IS_PRESET (preset), FALSE);
  krv_return_val_if_fail (old_name, FALSE);
  krv_return_val_if_fail (new_name, FALSE);
  return KRV_PRESET_GET_INTERFACE (preset)->rename_preset (preset, old_name, new_name);
}

gboolean
krv_preset_delete_preset (KrvPreset *preset, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_PRESET (preset), FALSE);
  krv_return_val_if_fail (name, FALSE);
  return KRV_PRESET_GET_INTERFACE (preset)->delete_preset (preset, name);
}

// The value is deliberately left unchecked here, since NULL is a request to remove the tag.
gboolean
krv_preset_set_meta (KrvPreset *preset, const gchar *name, const gchar *tag,
                     const gchar *value)
{
  krv_return_val_if_fail (KRV_IS_PRESET (preset), FALSE);
  krv_return_val_if_fail (name, FALSE);
  krv_return_val_if_fail (tag, FALSE);
  return KRV_PRESET_GET_INTERFACE (preset)->set_meta (preset, name, tag, value);
}

gboolean
krv_preset_get_meta (KrvPreset *preset, const gchar *name, const gchar *tag, gchar **value)
{
  krv_return_val_if_fail (KRV_IS_PRESET (preset), FALSE);
  krv_return_val_if_fail (name, FALSE);
  krv_return_val_if_fail (tag, FALSE);
  // Needed because the default implementation writes through this pointer on both its success and
  // failure paths.
  krv_return_val_if_fail (value, FALSE);
  return KRV_PRESET_GET_INTERFACE (preset)->get_meta (preset, name, tag, value);
}

// Copies both strings; NULL brings back the standard place. Call it before a type's presets are
// first used, because paths and key files already cached for a type are not reset.
void
_krv_preset_set_directories (const gchar *user_dir, const gchar *system_dir)
{
  g_free (user_dir_override);
  g_free (system_dir_override);
  user_dir_override = g_strdup (user_dir);
  system_dir_override = g_strdup (system_dir);
}
