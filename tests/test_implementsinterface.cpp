/* The implements-interface check: per-instance answers for element interfaces. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <vector>

#include "krvtestelements.h"
#include "logcapture.h"

namespace {

/* An interface of our own that the elements below implement. */
struct ProbeIface {
  GTypeInterface parent;
};
// GLib's once guard lets one thread register the type while others wait, so later calls return the
// stored id. Registering the name a second time would fail.
GType
probe_iface_get_type (void)
{
  static gsize type = 0;
  if (g_once_init_enter (&type)) {
    GType t = g_type_register_static_simple (G_TYPE_INTERFACE, "TestProbeIface",
                                             sizeof (ProbeIface), NULL, 0, NULL,
                                             (GTypeFlags) 0);
    g_once_init_leave (&type, t);
  }
  return type;
}
void
probe_iface_init (gpointer, gpointer)
{
}

/* Implements the interface, but not KrvImplementsInterface. */
struct Plain {
  KrvElement element;
};
struct PlainClass {
  KrvElementClass parent_class;
};
// The macro also writes plain_get_type, which the fixture uses. With no KrvImplementsInterface
// attached there is nothing to ask per instance, so the type alone decides and the test expects
// TRUE.
G_DEFINE_TYPE_WITH_CODE (Plain, plain, KRV_TYPE_ELEMENT,
                         G_IMPLEMENT_INTERFACE (probe_iface_get_type (), probe_iface_init))
void plain_class_init (PlainClass *) {}
void plain_init (Plain *) {}

/* Answers per instance through supports. */
struct Picky {
  KrvElement element;
  // GObject zero-fills new instances and picky_init leaves the field alone, so a fresh Picky
  // refuses until a test sets it.
  gboolean supported;
};
struct PickyClass {
  KrvElementClass parent_class;
};
gboolean
picky_supports (KrvImplementsInterface *iface, GType type)
{
  // An interface pointer is the instance pointer itself in GObject, which is what makes the cast
  // valid. Any other interface type is refused, whatever the flag says.
  return type == probe_iface_get_type () && ((Picky *) iface)->supported;
}
void
picky_implements_init (gpointer g_iface, gpointer)
{
  ((KrvImplementsInterfaceClass *) g_iface)->supports = picky_supports;
}
G_DEFINE_TYPE_WITH_CODE (Picky, picky, KRV_TYPE_ELEMENT,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_IMPLEMENTS_INTERFACE,
                                                picky_implements_init)
                             G_IMPLEMENT_INTERFACE (probe_iface_get_type (), probe_iface_init))
void picky_class_init (PickyClass *) {}
void picky_init (Picky *) {}

/* Implements KrvImplementsInterface without a supports operation. */
struct Mute {
  KrvElement element;
};
struct MuteClass {
  KrvElementClass parent_class;
};
// Installs nothing, which gives the case where the interface is present but this type supplies no
// answer. The test expects that to count as a refusal.
void
mute_implements_init (gpointer, gpointer)
{
}
G_DEFINE_TYPE_WITH_CODE (Mute, mute, KRV_TYPE_ELEMENT,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_IMPLEMENTS_INTERFACE,
                                                mute_implements_init)
                             G_IMPLEMENT_INTERFACE (probe_iface_get_type (), probe_iface_init))
void mute_class_init (MuteClass *) {}
void mute_init (Mute *) {}

/* A non-element object implementing the interface. */
struct Thing {
  GObject object;
};
struct ThingClass {
  GObjectClass parent_class;
};
G_DEFINE_TYPE_WITH_CODE (Thing, thing, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (probe_iface_get_type (), probe_iface_init))
void thing_class_init (ThingClass *) {}
void thing_init (Thing *) {}

class ImplementsInterface : public krvtest::Test {
 protected:
  gpointer Make (GType type)
  {
    gpointer obj = g_object_new (type, NULL);
    // Sinking claims the floating reference so that the one unref in TearDown balances it. Thing
    // is a plain GObject, starts with an ordinary reference and skips this.
    if (KRV_IS_OBJECT (obj))
      krv_object_ref_sink (obj);
    objects_.push_back (obj);
    return obj;
  }
  void TearDown () override
  {
    // The fixture owns what Make returned, so tests must not unref those pointers themselves.
    for (gpointer obj : objects_)
      g_object_unref (obj);
    krvtest::Test::TearDown ();
  }
  std::vector<gpointer> objects_;
};

TEST_F (ImplementsInterface, AnswersPerInstance)
{
  GType probe = probe_iface_get_type ();
  EXPECT_STREQ (g_type_name (KRV_TYPE_IMPLEMENTS_INTERFACE), "KrvImplementsInterface");

  gpointer plain = Make (plain_get_type ());
  Picky *picky = (Picky *) Make (picky_get_type ());
  gpointer mute = Make (mute_get_type ());
  gpointer thing = Make (thing_get_type ());
  gpointer other = Make (KRVTEST_TYPE_SINK);

  struct {
    const char *what;
    gpointer obj;
    gboolean picky_supported;
    gboolean expected;
  } cases[] = {
      {"implements, no per-instance answer", plain, FALSE, TRUE},
      {"picky, refusing", picky, FALSE, FALSE},
      {"picky, accepting", picky, TRUE, TRUE},
      {"no supports operation", mute, FALSE, FALSE},
      {"not an instance", other, FALSE, FALSE},
  };
  for (auto &c : cases) {
    // Written for each row, even those about other objects. That does no harm, as picky_supports
    // is the one reader of the flag.
    picky->supported = c.picky_supported;
    // The element call and the general check must agree for elements. They differ for NULL, as
    // shown further down.
    EXPECT_EQ (krv_element_implements_interface (KRV_ELEMENT (c.obj), probe), c.expected)
        << c.what;
    EXPECT_EQ (krv_implements_interface_check (c.obj, probe), c.expected) << c.what;
  }

  /* a non-element passes for whatever it is an instance of */
  EXPECT_TRUE (krv_implements_interface_check (thing, probe));
  EXPECT_FALSE (krv_implements_interface_check (thing, KRV_TYPE_URI_HANDLER));
  EXPECT_FALSE (krv_implements_interface_check (NULL, probe));
  // A successful cast hands back the same pointer, and NULL comes through as NULL.
  EXPECT_EQ (krv_implements_interface_cast (thing, probe), thing);
  EXPECT_EQ (krv_implements_interface_cast (NULL, probe), nullptr);

  picky->supported = TRUE;
  EXPECT_EQ (krv_implements_interface_cast (picky, probe), picky);
  // A refused cast yields NULL and also reports a failed check. The expected text is the source
  // expression, so renaming from or iface_type inside the cast changes it.
  picky->supported = FALSE;
  EXPECT_EQ (krv_implements_interface_cast (picky, probe), nullptr);
  ExpectCheck ("krv_implements_interface_cast",
               "krv_element_implements_interface (KRV_ELEMENT (from), iface_type)");

  // Here NULL breaks a precondition and is reported, while krv_implements_interface_check above
  // just answered FALSE.
  EXPECT_FALSE (krv_element_implements_interface (NULL, probe));
  ExpectCheck ("krv_element_implements_interface", "KRV_IS_ELEMENT (element)");
}

TEST_F (ImplementsInterface, RequiresAnElement)
{
  EXPECT_TRUE (g_type_is_a (picky_get_type (), KRV_TYPE_IMPLEMENTS_INTERFACE));
  guint n = 0;
  GType *prereq = g_type_interface_prerequisites (KRV_TYPE_IMPLEMENTS_INTERFACE, &n);
  // Must stop the test on failure, since the next line reads element 0. The array is newly
  // allocated by GLib, hence the g_free.
  ASSERT_EQ (n, 1u);
  EXPECT_EQ (prereq[0], KRV_TYPE_ELEMENT);
  g_free (prereq);
}

}  // namespace
