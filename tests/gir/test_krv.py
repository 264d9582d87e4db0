#!/usr/bin/python3
"""The library as Python sees it through the typelib (PyGObject)."""
import os
import sys
import unittest

import gi

gi.require_version('Krv', '0.10')
gi.require_version('GLib', '2.0')
from gi.repository import GLib, GObject, Krv  # noqa: E402

# No test may hang the suite: a loop that never ends fails the test instead.
LOOP_TIMEOUT_S = 30


def run_loop(loop, what):
    timed_out = []

    def expire():
        timed_out.append(True)
        loop.quit()
        return GLib.SOURCE_REMOVE

    guard = GLib.timeout_add_seconds(LOOP_TIMEOUT_S, expire)
    loop.run()
    if not timed_out:
        GLib.source_remove(guard)
    return not timed_out


INIT_RESULT = None


def setUpModule():
    # The first initialisation is the one that parses the options.
    global INIT_RESULT
    INIT_RESULT = Krv.init_check(['prog', '--krv-debug-level=0', 'file'])


class Init(unittest.TestCase):
    def test_options_are_parsed_and_removed(self):
        ok, argv = INIT_RESULT
        self.assertTrue(ok)
        self.assertEqual(argv, ['prog', 'file'])
        self.assertTrue(Krv.is_initialized())

    def test_again_without_arguments(self):
        self.assertEqual(Krv.init_check(None)[0], True)

    def test_version_through_out_arguments(self):
        self.assertEqual(Krv.version()[:2], (0, 10))
        self.assertIn('0.10', Krv.version_string())

    def test_time_constants_have_their_values(self):
        self.assertEqual(Krv.SECOND, 1000000000)
        self.assertEqual(Krv.MSECOND, 1000000)
        self.assertEqual(Krv.USECOND, 1000)
        self.assertEqual(Krv.NSECOND, 1)
        self.assertEqual(Krv.CLOCK_TIME_NONE, 2 ** 64 - 1)


class Caps(unittest.TestCase):
    def test_parse_and_print(self):
        caps = Krv.caps_from_string('video/x-raw-yuv, width=(int)[ 16, 4096 ]')
        self.assertEqual(caps.to_string(), 'video/x-raw-yuv, width=(int)[ 16, 4096 ]')
        self.assertIsNone(Krv.caps_from_string('video/x-raw-yuv, width=(int)[ 16'))

    def test_intersect_and_read_fields(self):
        a = Krv.caps_from_string('video/x-raw-yuv, width=(int)[ 16, 4096 ], height=(int)240; audio/x-raw-int')
        b = Krv.caps_from_string('video/x-raw-yuv, width=(int)320')
        self.assertEqual(a.intersect(b).get_size(), 1)
        # The structure is borrowed from caps that Python drops at once: the
        # binding must copy it, not free it with the caps still owning it.
        s = a.intersect(b).get_structure(0)
        self.assertEqual(s.get_name(), 'video/x-raw-yuv')
        self.assertEqual(s.get_int('width'), (True, 320))
        self.assertEqual(s.get_int('height'), (True, 240))
        ok, _ = s.get_int('depth')
        self.assertFalse(ok)
        self.assertTrue(a.intersect(Krv.caps_from_string('text/plain')).is_empty())


class Structure(unittest.TestCase):
    def test_build_and_read_back(self):
        s = Krv.Structure.empty_new('test/fields')
        s.set_value('count', GObject.Value(GObject.TYPE_INT, 7))
        s.set_value('name', GObject.Value(GObject.TYPE_STRING, 'seven'))
        s.set_value('ratio', GObject.Value(GObject.TYPE_DOUBLE, 0.5))
        self.assertEqual(s.n_fields(), 3)
        self.assertEqual(s.get_int('count'), (True, 7))
        self.assertEqual(s.get_string('name'), 'seven')
        self.assertEqual(s.get_double('ratio'), (True, 0.5))
        # a getter for the wrong type answers FALSE rather than converting
        self.assertFalse(s.get_int('name')[0])
        self.assertEqual(s.to_string(), 'test/fields, count=(int)7, name=(string)seven, ratio=(double)0.5;')

    def test_parse_text(self):
        s, end = Krv.structure_from_string('a/b, x=(int)3, y="z z"')
        self.assertEqual(s.get_int('x'), (True, 3))
        self.assertEqual(s.get_string('y'), 'z z')


class Pipeline(unittest.TestCase):
    def make_pipeline(self):
        pipeline = Krv.Pipeline.new('p')
        src = Krv.ElementFactory.make('fakesrc', 'src')
        sink = Krv.ElementFactory.make('fakesink', 'sink')
        self.assertIsNotNone(src, 'the coreelements plugin is not in the registry')
        src.set_property('num-buffers', 5)
        self.assertTrue(pipeline.add(src))
        self.assertTrue(pipeline.add(sink))
        self.assertTrue(src.link(sink))
        return pipeline, src, sink

    def test_factories_and_lookup(self):
        pipeline, src, sink = self.make_pipeline()
        self.assertEqual(src.get_property('num-buffers'), 5)
        self.assertIs(pipeline.get_by_name('sink'), sink)
        self.assertEqual(sink.get_parent(), pipeline)
        self.assertIsNone(Krv.ElementFactory.make('no-such-factory', None))

    def test_iterate_children(self):
        pipeline, src, sink = self.make_pipeline()
        it = pipeline.iterate_elements()
        children = []
        while True:
            res, value = it.next_value()
            if res != Krv.IteratorResult.OK:
                break
            children.append(value)
        self.assertEqual(res, Krv.IteratorResult.DONE)
        self.assertEqual(sorted(e.get_name() for e in children), ['sink', 'src'])

    def test_state_changes(self):
        pipeline, src, sink = self.make_pipeline()
        self.assertNotEqual(pipeline.set_state(Krv.State.PAUSED), Krv.StateChangeReturn.FAILURE)
        ret, state, pending = pipeline.get_state(Krv.CLOCK_TIME_NONE)
        self.assertEqual(ret, Krv.StateChangeReturn.SUCCESS)
        self.assertEqual(state, Krv.State.PAUSED)
        self.assertEqual(pending, Krv.State.VOID_PENDING)
        self.assertEqual(sink.get_state(0)[1], Krv.State.PAUSED)
        self.assertEqual(pipeline.set_state(Krv.State.NULL), Krv.StateChangeReturn.SUCCESS)
        self.assertEqual(pipeline.get_state(0)[1], Krv.State.NULL)

    def test_bus_watch_in_main_loop(self):
        # PyGObject 3.42 cannot marshal mini objects, so the handler sees no
        # message; the watch itself must still run from the main loop.
        pipeline, src, sink = self.make_pipeline()
        bus = pipeline.get_bus()
        loop = GLib.MainLoop()
        calls = []

        def on_message(bus, message):
            calls.append(message)
            loop.quit()

        bus.add_signal_watch()
        bus.connect('message', on_message)
        pipeline.set_state(Krv.State.PLAYING)
        self.assertTrue(run_loop(loop, 'bus watch'), 'no bus message reached the main loop')
        pipeline.set_state(Krv.State.NULL)
        bus.remove_signal_watch()
        self.assertGreater(len(calls), 0)


if __name__ == '__main__':
    unittest.main(verbosity=2)
