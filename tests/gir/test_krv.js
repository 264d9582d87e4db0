// The library as JavaScript sees it through the typelib (GJS marshals the
// fundamental mini-object types, so messages can be read in the bus watch).
imports.gi.versions.Krv = '0.10';
imports.gi.versions.GLib = '2.0';
const {GLib, GObject, Krv} = imports.gi;

// No test may hang the suite: a loop that never ends fails the test instead.
const LOOP_TIMEOUT_S = 30;

let failures = 0;
function check(cond, what) {
    if (!cond) {
        failures++;
        printerr(`FAIL: ${what}`);
    }
}
function equal(got, want, what) {
    check(got === want, `${what}: got ${got}, want ${want}`);
}

function runLoop(loop) {
    let timedOut = false;
    const guard = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, LOOP_TIMEOUT_S, () => {
        timedOut = true;
        loop.quit();
        return GLib.SOURCE_REMOVE;
    });
    loop.run();
    if (!timedOut)
        GLib.source_remove(guard);
    return !timedOut;
}

function makePipeline(numBuffers) {
    const pipeline = Krv.Pipeline.new('p');
    const src = Krv.ElementFactory.make('fakesrc', 'src');
    const sink = Krv.ElementFactory.make('fakesink', 'sink');
    if (src === null || sink === null)
        throw new Error('the coreelements plugin is not in the registry');
    src.num_buffers = numBuffers;
    check(pipeline.add(src) && pipeline.add(sink), 'elements added');
    check(src.link(sink), 'src linked to sink');
    return [pipeline, src, sink];
}

const tests = {
    init() {
        // GJS 1.74 crashes on any in-out string array with a separate length,
        // whatever the callee does with it, so no arguments are passed here (the
        // Python test checks that the options are removed).
        const [ok] = Krv.init_check(null);
        check(ok, 'init_check');
        equal(Krv.SECOND, 1000000000, 'Krv.SECOND');
        equal(Krv.MSECOND, 1000000, 'Krv.MSECOND');
    },

    capsAndStructures() {
        const a = Krv.caps_from_string('video/x-raw-yuv, width=(int)[ 16, 4096 ], height=(int)240');
        const b = Krv.caps_from_string('video/x-raw-yuv, width=(int)320');
        const s = a.intersect(b).get_structure(0);
        equal(s.get_name(), 'video/x-raw-yuv', 'structure name');
        equal(JSON.stringify(s.get_int('width')), '[true,320]', 'width through an out-argument');
        check(!s.get_int('depth')[0], 'missing field answers false');
        check(a.intersect(Krv.caps_from_string('text/plain')).is_empty(), 'disjoint caps');

        const t = Krv.Structure.empty_new('test/fields');
        const v = new GObject.Value();
        v.init(GObject.TYPE_INT);
        v.set_int(7);
        t.set_value('count', v);
        equal(JSON.stringify(t.get_int('count')), '[true,7]', 'field set and read back');
    },

    messages() {
        const [pipeline] = makePipeline(1);
        const m = Krv.Message.new_state_changed(pipeline, Krv.State.NULL, Krv.State.READY,
                                                Krv.State.PAUSED);
        equal(m.get_message_type(), Krv.MessageType.STATE_CHANGED, 'message type');
        equal(m.get_src(), pipeline, 'message source');
        const [oldstate, newstate, pending] = m.parse_state_changed();
        equal(oldstate, Krv.State.NULL, 'old state');
        equal(newstate, Krv.State.READY, 'new state');
        equal(pending, Krv.State.PAUSED, 'pending state');
        const err = Krv.Message.new_error(pipeline,
            new GLib.Error(Krv.core_error_quark(), Krv.CoreError.PAD, 'broken'), 'details');
        const [gerror, debug] = err.parse_error();
        equal(gerror.message, 'broken', 'error text');
        equal(debug, 'details', 'error details');
    },

    iterateChildren() {
        const [pipeline] = makePipeline(1);
        const it = pipeline.iterate_elements();
        const names = [];
        for (;;) {
            const [res, value] = it.next_value();
            if (res !== Krv.IteratorResult.OK) {
                equal(res, Krv.IteratorResult.DONE, 'iteration ends with DONE');
                break;
            }
            names.push(value.get_name());
        }
        equal(names.sort().join(' '), 'sink src', 'the children of the pipeline');
    },

    playToEos() {
        const [pipeline, src, sink] = makePipeline(10);
        const bus = pipeline.get_bus();
        const loop = new GLib.MainLoop(null, false);
        const seen = [];
        const pipelineStates = [];
        let eos = false;
        let error = null;
        bus.add_watch((bus_, message) => {
            const type = message.get_message_type();
            seen.push(Krv.message_type_get_name(type));
            if (type === Krv.MessageType.STATE_CHANGED && message.get_src() === pipeline)
                pipelineStates.push(message.parse_state_changed()[1]);
            if (type === Krv.MessageType.ERROR) {
                error = message.parse_error()[0].message;
                loop.quit();
            }
            if (type === Krv.MessageType.EOS)
                eos = true;
            // The sinks may reach the end before the pipeline announces PLAYING:
            // the walk ends once both were read, whatever their order.
            if (eos && pipelineStates.includes(Krv.State.PLAYING))
                loop.quit();
            return true;
        });
        check(pipeline.set_state(Krv.State.PLAYING) !== Krv.StateChangeReturn.FAILURE,
            'set_state PLAYING');
        check(runLoop(loop), `EOS and PLAYING reached the bus watch in time (messages: ${seen.join(' ')})`);
        equal(error, null, 'no error message');
        check(eos, 'EOS seen');
        check(pipelineStates.includes(Krv.State.PLAYING),
            `the pipeline announced PLAYING (messages: ${seen.join(' ')})`);
        equal(sink.buffer_count, 10, 'buffers that reached the sink');
        equal(pipeline.set_state(Krv.State.NULL), Krv.StateChangeReturn.SUCCESS, 'back to NULL');
    },
};

for (const [name, test] of Object.entries(tests)) {
    try {
        test();
        print(`${name}: done`);
    } catch (e) {
        failures++;
        printerr(`FAIL: ${name} threw ${e}\n${e.stack}`);
    }
}
if (failures > 0) {
    printerr(`${failures} failure(s)`);
    imports.system.exit(1);
}
