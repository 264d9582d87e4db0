/* Initialisation and shutdown (being written). */
#include "krv-private.h"

#include <korvid/krv.h>

void
krv_version (guint *major, guint *minor, guint *micro, guint *nano)
{
  krv_return_if_fail (major);
  krv_return_if_fail (minor);
  krv_return_if_fail (micro);
  krv_return_if_fail (nano);
  *major = KRV_VERSION_MAJOR;
  *minor = KRV_VERSION_MINOR;
  *micro = KRV_VERSION_MICRO;
  *nano = KRV_VERSION_NANO;
}
