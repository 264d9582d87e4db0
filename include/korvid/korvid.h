/* Korvid: the one header applications include. */
#ifndef __KORVID_H__
#define __KORVID_H__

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
#include <korvid/krv.h>

#endif /* __KORVID_H__ */
