// krvtest: internal (points presets at scratch directories)
/* Presets: the default implementation on key files, with system/user merging,
 * rename, delete and annotations. Each test registers a fresh element type,
 * since a type's presets are read once per process. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>
#include <korvid/krvpreset.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "krv-private.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Instance layout of the element types registered below. The parent must stay the first member,
// since GObject pointers are cast straight to this struct. The label is an owned copy, replaced in
// the setter and freed in thing_finalize ().
struct PresetThing {
  KrvElement parent;
  gint level;
  gchar *label;
  gdouble ratio;
};

// GObject reserves property id 0, so PROP_0 only takes up that value.
enum { PROP_0, PROP_LEVEL, PROP_LABEL, PROP_RATIO, PROP_FIXED };

void
thing_set_property (GObject *o, guint id, const GValue *v, GParamSpec *pspec)
{
  PresetThing *t = (PresetThing *) o;
  switch (id) {
    case PROP_LEVEL: t->level = g_value_get_int (v); break;
    // The old string is freed before the new copy is stored. Both calls accept NULL, so an unset
    // label needs no special case.
    case PROP_LABEL: g_free (t->label); t->label = g_value_dup_string (v); break;
    case PROP_RATIO: t->ratio = g_value_get_double (v); break;
    // GObject sets a construct-only property while it builds an instance, so this case is reached
    // for each new object. The value is dropped, and the getter reports 7 whatever was given.
    case PROP_FIXED: break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
  }
}

void
thing_get_property (GObject *o, guint id, GValue *v, GParamSpec *pspec)
{
  PresetThing *t = (PresetThing *) o;
  switch (id) {
    case PROP_LEVEL: g_value_set_int (v, t->level); break;
    case PROP_LABEL: g_value_set_string (v, t->label); break;
    case PROP_RATIO: g_value_set_double (v, t->ratio); break;
    case PROP_FIXED: g_value_set_int (v, 7); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (o, id, pspec);
  }
}

void
thing_finalize (GObject *o)
{
  g_free (((PresetThing *) o)->label);
  // Chains up last, because the parent's finalize ends the instance that holds the label. Naming
  // KRV_TYPE_ELEMENT works as the parent class because new_thing_type () derives each type
  // directly from it.
  G_OBJECT_CLASS (g_type_class_peek (KRV_TYPE_ELEMENT))->finalize (o);
}

void
thing_class_init (gpointer klass, gpointer)
{
  GObjectClass *gc = G_OBJECT_CLASS (klass);
  gc->set_property = thing_set_property;
  gc->get_property = thing_get_property;
  gc->finalize = thing_finalize;
  // G_PARAM_STATIC_STRINGS makes GObject keep the pointers instead of copying the strings, so
  // names and descriptions must be literals or otherwise outlive the class.
  GParamFlags rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gc, PROP_LEVEL,
                                   g_param_spec_int ("level", "", "", 0, 100, 0, rw));
  g_object_class_install_property (gc, PROP_LABEL,
                                   g_param_spec_string ("label", "", "", NULL, rw));
  g_object_class_install_property (gc, PROP_RATIO,
                                   g_param_spec_double ("ratio", "", "", 0, 10, 0, rw));
  g_object_class_install_property (
      gc, PROP_FIXED,
      g_param_spec_int ("fixed", "", "", 0, 10, 0,
                        (GParamFlags) (rw | G_PARAM_CONSTRUCT_ONLY)));
}

// Registers an element type that implements the preset interface. A static type can't be
// unregistered and its name must be unused in the process, so Make () looks the name up first.
GType
new_thing_type (const char *name)
{
  static const GTypeInfo info = {
    sizeof (KrvElementClass), NULL, NULL, thing_class_init, NULL, NULL,
    sizeof (PresetThing), 0, NULL, NULL,
  };
  GType t = g_type_register_static (KRV_TYPE_ELEMENT, name, &info, (GTypeFlags) 0);
  // With no init function the type overrides none of the interface's methods, so the tests
  // exercise the default implementation.
  static const GInterfaceInfo iface = { NULL, NULL, NULL };
  g_type_add_interface_static (t, KRV_TYPE_PRESET, &iface);
  return t;
}

// The directory must exist already, as g_file_set_contents () doesn't create it. A failed ASSERT_
// marks the test as failed but returns only from this helper, so the caller runs on.
void
write_file (const std::string &path, const std::string &text)
{
  ASSERT_TRUE (g_file_set_contents (path.c_str (), text.c_str (), -1, NULL));
}

std::vector<std::string>
names_of (KrvPreset *p)
{
  std::vector<std::string> v;
  gchar **names = krv_preset_get_preset_names (p);
  // A NULL array gives an empty vector. The order is kept as returned, so comparisons with a list
  // also check the sorting.
  for (gchar **n = names; n && *n; n++)
    v.push_back (*n);
  g_strfreev (names);
  return v;
}

}  // namespace

// Gives each test its own scratch root and points the user and system preset directories into it.
// Neither directory is created here: a test that writes files itself must make them first, while
// saving a preset creates the user one on its own.
class Preset : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    root = g_dir_make_tmp ("krvpreset-XXXXXX", NULL);
    user = std::string (root) + "/user/presets";
    sys = std::string (root) + "/system/presets";
    _krv_preset_set_directories (user.c_str (), sys.c_str ());
  }
  // Elements go first, while the directories are still set. The paths are then reset so that
  // nothing points into the tree about to be deleted, and root is freed last because the rm
  // command is built from it.
  void TearDown () override
  {
    for (auto &o : objects)
      g_object_unref (o);
    _krv_preset_set_directories (NULL, NULL);
    gchar *cmd = g_strdup_printf ("rm -rf '%s'", root);
    EXPECT_EQ (system (cmd), 0);
    g_free (cmd);
    g_free (root);
    krvtest::Test::TearDown ();
  }
  /* A new instance of a type no other test uses. */
  KrvPreset *Make (const char *type_name)
  {
    // A name already registered is reused, so a second call gives another instance of the same
    // type. Registering the name again would fail.
    GType t = g_type_from_name (type_name);
    if (!t)
      t = new_thing_type (type_name);
    GObject *o = (GObject *) g_object_new (t, NULL);
    // New elements carry a floating reference. Sinking it makes the fixture the owner, and
    // TearDown () gives that reference back; the returned pointer is only borrowed.
    g_object_ref_sink (o);
    objects.push_back (o);
    return KRV_PRESET (o);
  }
  // File names come from the type name alone, so all presets of a type share one file in each
  // directory.
  std::string UserFile (const char *type) { return user + "/" + type + ".prs"; }
  std::string SystemFile (const char *type) { return sys + "/" + type + ".prs"; }

  gchar *root = nullptr;
  std::string user, sys;
  std::vector<GObject *> objects;
};

TEST_F (Preset, SaveCreatesUserFileAndLoadRestores)
{
  KrvPreset *p = Make ("PresetSaveLoad");
  // The quotes and the backslash check that the string is escaped on saving and comes back
  // unchanged on loading.
  g_object_set (p, "level", 42, "label", "a \"quoted\" back\\slash", "ratio", 2.5, NULL);
  EXPECT_TRUE (krv_preset_save_preset (p, "p"));

  GKeyFile *kf = g_key_file_new ();
  // Read with GLib's own parser, so these checks cover what is on disk and don't rely on the
  // preset code to read it back.
  ASSERT_TRUE (g_key_file_load_from_file (kf, UserFile ("PresetSaveLoad").c_str (),
                                          G_KEY_FILE_NONE, NULL));
  gchar *v = g_key_file_get_value (kf, "_presets_", "element-name", NULL);
  EXPECT_STREQ (v, "PresetSaveLoad");
  g_free (v);
  v = g_key_file_get_value (kf, "_presets_", "version", NULL);
  EXPECT_STREQ (v, "0.10.35");
  g_free (v);
  v = g_key_file_get_value (kf, "p", "level", NULL);
  EXPECT_STREQ (v, "42");
  g_free (v);
  /* construct-only properties are not part of a preset */
  EXPECT_FALSE (g_key_file_has_key (kf, "p", "fixed", NULL));
  g_key_file_free (kf);

  // Moves each property away from its saved value; otherwise a load that did nothing would pass as
  // well.
  g_object_set (p, "level", 1, "label", "other", "ratio", 0.0, NULL);
  EXPECT_TRUE (krv_preset_load_preset (p, "p"));
  gint level;
  gchar *label;
  gdouble ratio;
  g_object_get (p, "level", &level, "label", &label, "ratio", &ratio, NULL);
  EXPECT_EQ (level, 42);
  EXPECT_STREQ (label, "a \"quoted\" back\\slash");
  EXPECT_DOUBLE_EQ (ratio, 2.5);
  g_free (label);

  EXPECT_TRUE (krv_preset_save_preset (p, "a"));
  // "p" was saved first, yet "a" is listed first: names come back sorted, not in the order of
  // saving.
  EXPECT_EQ (names_of (p), (std::vector<std::string>{ "a", "p" }));
  EXPECT_FALSE (krv_preset_load_preset (p, "nope"));

  /* a second instance shares the type's presets */
  KrvPreset *q = Make ("PresetSaveLoad");
  EXPECT_EQ (names_of (q), (std::vector<std::string>{ "a", "p" }));
}

TEST_F (Preset, MissingPropertyLeavesItAndStillLoads)
{
  KrvPreset *p = Make ("PresetPartial");
  g_mkdir_with_parents (user.c_str (), 0755);
  // Written after Make () and still picked up, so creating an instance doesn't read the files; the
  // first preset call does. From then on the type's presets stay in memory, and a later write by
  // hand would go unseen.
  write_file (UserFile ("PresetPartial"),
              "[_presets_]\nelement-name=PresetPartial\nversion=0.10.35\n\n"
              "[half]\nlevel=9\nratio=bogus\nunknown=3\n");
  g_object_set (p, "label", "kept", "ratio", 1.5, NULL);
  // Of the file's keys only level=9 can be applied. "bogus" is no number, so ratio stays at 1.5;
  // label has no key and keeps its text; the unknown key is passed over. None of this makes the
  // load fail.
  EXPECT_TRUE (krv_preset_load_preset (p, "half"));
  gint level;
  gchar *label;
  gdouble ratio;
  g_object_get (p, "level", &level, "label", &label, "ratio", &ratio, NULL);
  EXPECT_EQ (level, 9);
  EXPECT_STREQ (label, "kept");
  EXPECT_DOUBLE_EQ (ratio, 1.5);
  g_free (label);
}

TEST_F (Preset, SystemAndUserFilesMergeByVersion)
{
  // The system file is merged in only when its version is higher than the user file's. 0.10.36
  // over 0.10.35 merges; an older or equal one is left out; a user file without a version counts
  // as older than 0.10.1.
  struct {
    const char *type;
    const char *system_version;  /* NULL: no version key */
    const char *user_version;
    bool merged;
  } cases[] = {
    { "PresetMergeNewer", "0.10.36", "0.10.35", true },
    { "PresetMergeOlder", "0.10.35", "0.10.36", false },
    { "PresetMergeNoUserVersion", "0.10.1", NULL, true },
    { "PresetMergeSame", "0.10.35", "0.10.35", false },
  };
  g_mkdir_with_parents (user.c_str (), 0755);
  g_mkdir_with_parents (sys.c_str (), 0755);
  for (auto &c : cases) {
    auto header = [&] (const char *version) {
      std::string h = std::string ("[_presets_]\nelement-name=") + c.type + "\n";
      if (version)
        h += std::string ("version=") + version + "\n";
      return h;
    };
    // Both files hold x, with level 1 here and 5 in the user file, and only this one holds y. A
    // merge therefore shows up as an added y, while x must load as 5 in all cases because the
    // user's entry wins.
    write_file (SystemFile (c.type),
                header (c.system_version) + "\n[x]\nlevel=1\n\n[y]\nlevel=2\n");
    write_file (UserFile (c.type),
                "# mine\n" + header (c.user_version) + "\n# user x\n[x]\nlevel=5\n");

    KrvPreset *p = Make (c.type);
    std::vector<std::string> expect = c.merged ? std::vector<std::string>{ "x", "y" }
                                               : std::vector<std::string>{ "x" };
    EXPECT_EQ (names_of (p), expect) << c.type;
    EXPECT_TRUE (krv_preset_load_preset (p, "x"));
    gint level;
    g_object_get (p, "level", &level, NULL);
    EXPECT_EQ (level, 5) << c.type;

    // Read only after the preset calls above, since those trigger the merge and the rewriting of
    // the file.
    std::string written = krvtest::ReadFile (UserFile (c.type));
    if (c.merged) {
      /* rewritten at once with the merged content, comments kept */
      EXPECT_NE (written.find ("[y]"), std::string::npos) << c.type;
      // The rewritten file gets 0.10.35 even in the first case, where the system file says
      // 0.10.36: the system version is not copied over.
      EXPECT_NE (written.find ("version=0.10.35"), std::string::npos) << c.type;
      EXPECT_NE (written.find ("# mine"), std::string::npos) << c.type;
      EXPECT_NE (written.find ("# user x"), std::string::npos) << c.type;
    } else {
      // Without a merge the system's y must not leak into the user's file.
      EXPECT_EQ (written.find ("[y]"), std::string::npos) << c.type;
    }
  }
}

TEST_F (Preset, FileOfAnotherTypeIsTreatedAsAbsent)
{
  g_mkdir_with_parents (user.c_str (), 0755);
  g_mkdir_with_parents (sys.c_str (), 0755);
  // Its version is above the system file's, so by version alone this file would win. The
  // element-name doesn't match the type, which rules it out before versions matter, and only "s"
  // is left.
  write_file (UserFile ("PresetWrongName"),
              "[_presets_]\nelement-name=SomethingElse\nversion=0.10.99\n\n[u]\nlevel=1\n");
  write_file (SystemFile ("PresetWrongName"),
              "[_presets_]\nelement-name=PresetWrongName\nversion=0.10.1\n\n[s]\nlevel=1\n");
  KrvPreset *p = Make ("PresetWrongName");
  EXPECT_EQ (names_of (p), (std::vector<std::string>{ "s" }));
}

TEST_F (Preset, RenameDeleteAndMeta)
{
  KrvPreset *p = Make ("PresetEdit");
  g_object_set (p, "level", 3, NULL);
  ASSERT_TRUE (krv_preset_save_preset (p, "old"));
  ASSERT_TRUE (krv_preset_set_meta (p, "old", "comment", "two\nlines"));

  // A rename has to carry the whole group along: the checks below find both the annotation and
  // level=3 under the new name.
  EXPECT_TRUE (krv_preset_rename_preset (p, "old", "new"));
  EXPECT_EQ (names_of (p), (std::vector<std::string>{ "new" }));
  gchar *meta = NULL;
  EXPECT_TRUE (krv_preset_get_meta (p, "new", "comment", &meta));
  EXPECT_STREQ (meta, "two\nlines");
  g_free (meta);
  g_object_set (p, "level", 0, NULL);
  EXPECT_TRUE (krv_preset_load_preset (p, "new"));
  gint level;
  g_object_get (p, "level", &level, NULL);
  EXPECT_EQ (level, 3);
  // The old name no longer exists, so there is nothing to rename.
  EXPECT_FALSE (krv_preset_rename_preset (p, "old", "other"));

  /* the line break is stored escaped: the file still reads back whole */
  GKeyFile *kf = g_key_file_new ();
  EXPECT_TRUE (g_key_file_load_from_file (kf, UserFile ("PresetEdit").c_str (),
                                          G_KEY_FILE_NONE, NULL));
  g_key_file_free (kf);

  EXPECT_TRUE (krv_preset_set_meta (p, "new", "comment", ""));
  // An empty value removes the annotation. The call still returns TRUE, so callers must test the
  // string and not the result. meta holds the pointer freed above until this call overwrites it
  // with NULL.
  EXPECT_TRUE (krv_preset_get_meta (p, "new", "comment", &meta));
  EXPECT_EQ (meta, nullptr);

  EXPECT_TRUE (krv_preset_delete_preset (p, "new"));
  // The second delete finds no such preset and says so by returning FALSE.
  EXPECT_FALSE (krv_preset_delete_preset (p, "new"));
  EXPECT_TRUE (names_of (p).empty ());
  /* the previous file is kept as the backup */
  EXPECT_TRUE (g_file_test ((UserFile ("PresetEdit") + ".bak").c_str (), G_FILE_TEST_EXISTS));
}

TEST_F (Preset, ReservedAndMalformedNamesAreRefused)
{
  KrvPreset *p = Make ("PresetNames");
  // Names starting with an underscore are refused, which covers the header group. A bracket or a
  // line break would break the [name] line of the key file, and an empty name would give an empty
  // group.
  for (const char *bad : { "_presets_", "_x", "a]b", "a\nb", "" })
    EXPECT_FALSE (krv_preset_save_preset (p, bad)) << bad;
  ASSERT_TRUE (krv_preset_save_preset (p, "ok"));
  // The new name of a rename passes the same test as a saved one. On refusal the preset stays
  // under its old name, as the list below shows.
  EXPECT_FALSE (krv_preset_rename_preset (p, "ok", "_presets_"));
  EXPECT_EQ (names_of (p), (std::vector<std::string>{ "ok" }));

  /* the header survived: a fresh read of the file still accepts it */
  GKeyFile *kf = g_key_file_new ();
  ASSERT_TRUE (g_key_file_load_from_file (kf, UserFile ("PresetNames").c_str (),
                                          G_KEY_FILE_NONE, NULL));
  EXPECT_TRUE (g_key_file_has_key (kf, "_presets_", "element-name", NULL));
  // A level key in this group would mean that property values had been saved into the header.
  EXPECT_FALSE (g_key_file_has_key (kf, "_presets_", "level", NULL));
  g_key_file_free (kf);
}

TEST_F (Preset, NamesNeverBecomePaths)
{
  /* a preset name is a group inside the type's one file, whatever it looks like */
  KrvPreset *p = Make ("PresetPathLike");
  // Taken as a path from root/user/presets, this name would climb two levels and end at
  // root/outside, the place checked at the end.
  ASSERT_TRUE (krv_preset_save_preset (p, "../../outside"));
  EXPECT_EQ (names_of (p), (std::vector<std::string>{ "../../outside" }));
  GDir *d = g_dir_open (user.c_str (), 0, NULL);
  std::vector<std::string> files;
  while (const gchar *n = g_dir_read_name (d))
    files.push_back (n);
  g_dir_close (d);
  // Just the type's own file: no file is named after the preset, and a first save leaves no
  // backup, as there was no earlier file to keep.
  EXPECT_EQ (files, (std::vector<std::string>{ "PresetPathLike.prs" }));
  EXPECT_FALSE (g_file_test ((std::string (root) + "/outside").c_str (), G_FILE_TEST_EXISTS));
}

TEST_F (Preset, ArgumentChecks)
{
  KrvPreset *p = Make ("PresetChecks");
  EXPECT_FALSE (krv_preset_save_preset (p, NULL));
  ExpectCheck ("krv_preset_save_preset", "name");
  // A bin is an element without the preset interface. The plain C cast gets it past the compiler,
  // so that the function's own check is the one to reject it.
  EXPECT_EQ (krv_preset_get_preset_names ((KrvPreset *) krv_bin_new (NULL)), nullptr);
  ExpectCheck ("krv_preset_get_preset_names", "KRV_IS_PRESET (preset)");
}
