// The session service's monitors as the Shell sees them: whoever owns
// org.vcpbridge.Displays1 now, its monitors (ObjectManager) with their last
// known values (properties), kept current by its signals. Everything is
// taken from the name's present owner alone, asked by its unique name and
// heard only from it, so another client of the bus can neither add a
// monitor nor move a value; when the owner changes, all is read afresh.
const DISPLAYS_NAME = 'org.vcpbridge.Displays1';
const DISPLAYS_ROOT = '/org/vcpbridge/Displays1';
const MONITOR_INTERFACE = 'org.vcpbridge.Displays1.Monitor';
const DISPLAYS_CALL_TIMEOUT_MS = 5000;
const WANTED_FOR_US = 3 * 1000 * 1000;

// SetVcp's and StepVcp's flags.
const VCP_PERCENT = 4;
const VCP_QUEUED = 8;

const VCP_BRIGHTNESS = 0x10;
const VCP_INPUT = 0x60;
const VCP_POWER = 0xD6;

// The properties that carry a feature's last known value.
const VALUE_PROPERTIES = {
    Brightness: 0x10, Contrast: 0x12, Volume: 0x62, InputSource: 0x60, DisplayMode: 0xE0, PowerMode: 0xD6,
};

// What a writer sends with its writes, so that the service and other
// clients can tell the Shell's from a key's, a rule's or a script's.
const WRITE_CONTEXT = 'gnome-shell';

// A few callbacks by name, for the parts that follow a monitor.
class Listeners {
    constructor() {
        this._next = 1;
        this._all = new Map();
    }

    connect(name, callback) {
        const id = this._next++;
        this._all.set(id, {name, callback});
        return id;
    }

    disconnect(id) {
        this._all.delete(id);
    }

    emit(name, ...args) {
        for (const {name: n, callback} of [...this._all.values()]) {
            if (n !== name)
                continue;
            try {
                callback(...args);
            } catch (e) {
                logError(e, `vcpbridge: ${name}`);
            }
        }
    }
}

// One monitor of the service: its properties as last heard, and its writes.
class DisplayMonitor extends Listeners {
    constructor(client, path, properties) {
        super();
        this._client = client;
        this.path = path;
        this.values = new Map();  // code -> last known value
        this.maximums = new Map();
        this.features = [];
        this.model = '';
        this.maker = '';
        this.connector = '';
        this.online = true;
        // Per code: the value of the write on the way, and the latest one
        // wanted meanwhile.
        this._writes = new Map();
        this._wanted = new Map();  // code -> {value, at}: the Shell's latest write
        this._update(properties);
    }

    _update(properties) {
        const named = [];
        for (const [name, value] of Object.entries(properties)) {
            if (name in VALUE_PROPERTIES) {
                this.values.set(VALUE_PROPERTIES[name], value);
                named.push(VALUE_PROPERTIES[name]);
            } else if (name === 'Model') {
                this.model = value;
            } else if (name === 'Maker') {
                this.maker = value;
            } else if (name === 'Connector') {
                this.connector = value;
            } else if (name === 'Online') {
                this.online = value;
            } else if (name === 'Features') {
                this.features = [...value];
            } else if (name === 'Maximums') {
                this.maximums = new Map(Object.entries(value).map(([c, m]) => [Number(c), m]));
            }
        }
        return named;
    }

    // The name people know it by.
    get name() {
        return this.model || this.maker || this.connector || 'Monitor';
    }

    lists(code) {
        // A monitor whose capabilities are not known is offered everything.
        return this.features.length === 0 || this.features.includes(code);
    }

    maximum(code) {
        return this.maximums.get(code) ?? 100;
    }

    _propertiesChanged(changed) {
        const codes = this._update(changed);
        this.emit('changed', codes, null);
    }

    _vcpChanged(code, value, context, sender) {
        this.values.set(code, value);
        const wanted = this._wanted.get(code);
        if (wanted && (sender !== this._client.uniqueName || wanted.value === value))
            this._wanted.delete(code);
        this.emit('changed', [code], {value, context, sender});
    }

    // The value, clamped to the monitor's range, goes out with QUEUED:
    // the service takes it at once and coalesces it with what follows.
    set(code, value) {
        return this._write(code, Math.min(Math.max(Math.round(value), 0), this.maximum(code), 0xFFFF));
    }

    // A value the capabilities list for a code (an input, a power mode).
    choose(code, value) {
        return this._write(code, value);
    }

    // One call is on the way at a time and only the latest value waits
    // behind it, which keeps a fast drag from queueing calls on the bus;
    // the service's own coalescing does the rest.
    _write(code, value) {
        this._wanted.set(code, {value, at: GLib.get_monotonic_time()});
        let write = this._writes.get(code);
        if (!write) {
            write = {sending: null, waiting: null};
            this._writes.set(code, write);
        }
        if (write.sending !== null)
            write.waiting = value;
        else
            this._send(code, write, value);
        return value;
    }

    _send(code, write, value) {
        write.sending = value;
        this._client.call(this.path, 'SetVcp', new GLib.Variant('(yqsu)', [code, value, WRITE_CONTEXT, VCP_QUEUED]),
            '(q)', (result, error) => {
                write.sending = null;
                if (error) {
                    console.warn(`vcpbridge: ${this.name}: VCP 0x${code.toString(16)} = ${value}: ${error.message}`);
                    if (this._wanted.get(code)?.value === value) {
                        this._wanted.delete(code);
                        this.emit('changed', [code], null);
                    }
                }
                if (write.waiting !== null) {
                    const next = write.waiting;
                    write.waiting = null;
                    this._send(code, write, next);
                }
            });
    }

    // Whether a value this Shell asked for has yet to land: until then the
    // values heard are earlier ones of its own, which would pull a slider
    // back. Another client's write, or a few seconds without news, ends it.
    waiting(code) {
        const wanted = this._wanted.get(code);
        if (wanted && GLib.get_monotonic_time() - wanted.at > WANTED_FOR_US)
            this._wanted.delete(code);
        return this._wanted.has(code);
    }

    // Relative to what the service has pending, else the last known value.
    step(code, delta, percent, onDone) {
        this._client.call(this.path, 'StepVcp',
            new GLib.Variant('(yisu)', [code, delta, WRITE_CONTEXT, VCP_QUEUED | (percent ? VCP_PERCENT : 0)]),
            '(q)', (result, error) => {
                if (error)
                    console.warn(`vcpbridge: ${this.name}: step VCP 0x${code.toString(16)}: ${error.message}`);
                else
                    this._wanted.set(code, {value: result[0], at: GLib.get_monotonic_time()});
                onDone?.(result?.[0] ?? null, error);
            });
    }

    // The values the capabilities list per code (empty when continuous or
    // not listed), asked once and kept.
    listedValues(onDone) {
        if (this._listed) {
            onDone(this._listed);
            return;
        }
        this._client.call(this.path, 'GetParsedCapabilities', null, '(ssa(ysaq))', (result, error) => {
            if (error) {
                console.warn(`vcpbridge: ${this.name}: capabilities: ${error.message}`);
                return;
            }
            this._listed = new Map(result[2].map(([code, , values]) => [code, [...values]]));
            onDone(this._listed);
        });
    }

    // A value not known yet (the service says 0 then): the service's
    // cached one, else one read. Once per monitor and code, never per redraw.
    fetch(code, onDone) {
        this._client.call(this.path, 'GetVcp', new GLib.Variant('(yu)', [code, 1]), '(qqd)', (result, error) => {
            if (!error) {
                onDone(result[0]);
                return;
            }
            this._client.call(this.path, 'GetVcp', new GLib.Variant('(yu)', [code, 0]), '(qqd)', (read, e) => {
                if (!e)
                    onDone(read[0]);
            });
        });
    }
}

// The service and its monitors; 'monitor-added', 'monitor-removed'.
class DisplaysClient extends Listeners {
    constructor() {
        super();
        this.monitors = new Map();
        this._owner = null;
        this._generation = 0;
        this._subscription = 0;
        this._connection = Gio.DBus.session;
    }

    // Our own unique name, as the service's VcpChanged names its senders.
    get uniqueName() {
        return this._connection.get_unique_name();
    }

    enable() {
        // Started on demand where the service is installed for activation.
        this._watch = Gio.bus_watch_name_on_connection(this._connection, DISPLAYS_NAME,
            Gio.BusNameWatcherFlags.AUTO_START,
            (connection, name, owner) => this._ownerChanged(owner),
            () => this._ownerChanged(null));
    }

    disable() {
        Gio.bus_unwatch_name(this._watch);
        this._ownerChanged(null);
    }

    _ownerChanged(owner) {
        if (owner === this._owner)
            return;
        this._generation++;
        if (this._subscription) {
            this._connection.signal_unsubscribe(this._subscription);
            this._subscription = 0;
        }
        for (const path of [...this.monitors.keys()])
            this._remove(path);
        this._owner = owner;
        if (!owner)
            return;
        // Every signal of the owner's, and of no one else.
        this._subscription = this._connection.signal_subscribe(owner, null, null, null, null,
            Gio.DBusSignalFlags.NONE, (connection, sender, path, iface, member, parameters) => {
                if (sender === this._owner)
                    this._signal(path, iface, member, parameters);
            });
        const generation = this._generation;
        this._connection.call(owner, DISPLAYS_ROOT, 'org.freedesktop.DBus.ObjectManager', 'GetManagedObjects',
            null, new GLib.VariantType('(a{oa{sa{sv}}})'), Gio.DBusCallFlags.NO_AUTO_START,
            DISPLAYS_CALL_TIMEOUT_MS, null, (connection, res) => {
                let objects;
                try {
                    [objects] = connection.call_finish(res).recursiveUnpack();
                } catch (e) {
                    console.warn(`vcpbridge: the service's monitors cannot be read: ${e.message}`);
                    return;
                }
                if (generation !== this._generation)
                    return;
                // The answer comes after every signal sent before it: what
                // it holds is the newest.
                for (const path of [...this.monitors.keys()]) {
                    if (!(path in objects) || !objects[path][MONITOR_INTERFACE])
                        this._remove(path);
                }
                for (const [path, interfaces] of Object.entries(objects)) {
                    if (interfaces[MONITOR_INTERFACE])
                        this._add(path, interfaces[MONITOR_INTERFACE]);
                }
            });
    }

    _add(path, properties) {
        const known = this.monitors.get(path);
        if (known) {
            known._propertiesChanged(properties);
            return;
        }
        const monitor = new DisplayMonitor(this, path, properties);
        this.monitors.set(path, monitor);
        this.emit('monitor-added', monitor);
    }

    _remove(path) {
        const monitor = this.monitors.get(path);
        if (!monitor)
            return;
        this.monitors.delete(path);
        this.emit('monitor-removed', monitor);
    }

    _signal(path, iface, member, parameters) {
        if (iface === 'org.freedesktop.DBus.ObjectManager' && path === DISPLAYS_ROOT) {
            if (member === 'InterfacesAdded' && parameters.get_type_string() === '(oa{sa{sv}})') {
                const [monitorPath, interfaces] = parameters.recursiveUnpack();
                if (interfaces[MONITOR_INTERFACE])
                    this._add(monitorPath, interfaces[MONITOR_INTERFACE]);
            } else if (member === 'InterfacesRemoved' && parameters.get_type_string() === '(oas)') {
                const [monitorPath, interfaces] = parameters.deepUnpack();
                if (interfaces.includes(MONITOR_INTERFACE))
                    this._remove(monitorPath);
            }
            return;
        }
        const monitor = this.monitors.get(path);
        if (!monitor)
            return;
        if (iface === 'org.freedesktop.DBus.Properties' && member === 'PropertiesChanged' &&
            parameters.get_type_string() === '(sa{sv}as)') {
            const [changedInterface, changed] = parameters.recursiveUnpack();
            if (changedInterface === MONITOR_INTERFACE)
                monitor._propertiesChanged(changed);
        } else if (iface === MONITOR_INTERFACE && member === 'VcpChanged' &&
                   parameters.get_type_string() === '(yqss)') {
            monitor._vcpChanged(...parameters.deepUnpack());
        }
    }

    // A method of a monitor, asked of the owner by its unique name.
    call(path, method, parameters, replyType, onDone) {
        if (!this._owner) {
            onDone(null, new Error('the vcpbridge service is not running'));
            return;
        }
        this._connection.call(this._owner, path, MONITOR_INTERFACE, method, parameters,
            new GLib.VariantType(replyType), Gio.DBusCallFlags.NO_AUTO_START, DISPLAYS_CALL_TIMEOUT_MS, null,
            (connection, res) => {
                let result;
                try {
                    result = connection.call_finish(res).deepUnpack();
                } catch (e) {
                    onDone(null, e);
                    return;
                }
                onDone(result, null);
            });
    }
}
