/* Korvid: the one header applications include. */
#ifndef __KORVID_H__
#define __KORVID_H__

/*
 * Conventions of the whole API, stated once; the comment of a function notes
 * only where it departs from them (its annotations are explicit either way):
 *
 * - Argument checks: a function given an argument it cannot accept (a %NULL
 *   object, an object of the wrong type) logs a critical naming the check and
 *   returns the neutral result: %NULL, %FALSE, 0 or the type's failure value.
 * - Objects returned by functions named `get_` (an element's bus, a pad's
 *   peer, a bin's child) are new references the caller unrefs; records and
 *   strings returned as `const` are borrowed from their owner.
 * - Functions receiving a buffer, buffer list, event or message take the
 *   caller's reference on every path, a refused argument check included; the
 *   caller does not unref after the call.
 * - Lists, strings and values handed out are GLib's, allocated with GLib:
 *   free them with g_list_free(), g_free(), g_value_unset().
 * - Object constructors return a floating reference; adding the object to a
 *   bin or an element sinks it, and krv_object_ref_sink() sinks it otherwise.
 * - Functions that may block (state waits, bus pops with a timeout) say so;
 *   those that must not be called from a streaming thread say that too.
 */

#include <glib.h>
#include <glib-object.h>

#include <korvid/krvconfig.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvclock.h>
#include <korvid/krvtypes.h>
#include <korvid/krvutils.h>
#include <korvid/krvminiobject.h>
#include <korvid/krviterator.h>
#include <korvid/krvatomicqueue.h>
#include <korvid/krvdatetime.h>
#include <korvid/krvvalue.h>
#include <korvid/krvparamspecs.h>
#include <korvid/krvstructure.h>
#include <korvid/krvcaps.h>
#include <korvid/krvformat.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvbufferlist.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvevent.h>
#include <korvid/krvsegment.h>
#include <korvid/krvquery.h>
#include <korvid/krvmessage.h>
#include <korvid/krverror.h>
#include <korvid/krvbus.h>
#include <korvid/krvtaskpool.h>
#include <korvid/krvtask.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvpoll.h>
#include <korvid/krvsystemclock.h>
#include <korvid/krvelement.h>
#include <korvid/krvbin.h>
#include <korvid/krvpipeline.h>
#include <korvid/krvghostpad.h>
#include <korvid/krvchildproxy.h>
#include <korvid/krvuri.h>
#include <korvid/krvparse.h>
#include <korvid/krvimplementsinterface.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvtypefindfactory.h>
#include <korvid/krvindexfactory.h>
#include <korvid/krvregistry.h>
#include <korvid/krvregistrybinary.h>
#include <korvid/krvtrace.h>
#include <korvid/krvtypefind.h>
#include <korvid/krvindex.h>
#include <korvid/krvpreset.h>
#include <korvid/krvdebugutils.h>
#include <korvid/krvxml.h>
#include <korvid/krv.h>

#endif /* __KORVID_H__ */
