// The brightness keys with a modifier (Ctrl by default; the extension's
// settings say which keys, how far a press goes and which monitors it
// moves), stepping monitors through the service with the Shell's own
// on-screen level; and, on the extension's D-Bus object, what the other
// faces of vcpbridge ask of the Shell: that level for `vcpctl step`, and
// the applications with windows for the preferences' rules.
const SHELL_INTERFACE = `<node>
  <interface name="org.vcpbridge.Shell">
    <method name="ShowOSD">
      <arg type="s" direction="in" name="connector"/>
      <arg type="s" direction="in" name="icon"/>
      <arg type="s" direction="in" name="label"/>
      <arg type="d" direction="in" name="level"/>
    </method>
    <method name="ListApplications">
      <arg type="a(ss)" direction="out" name="applications"/>
    </method>
  </interface>
</node>`;

const OSD_ICON = 'display-brightness-symbolic';
const OSD_LABEL_LONGEST = 64;

// The Shell's monitor for a connector ("DP-1"; the kernel's "card0-DP-1"
// too), or -1 when the Shell has none of that name.
function shellMonitorFor(connector) {
    if (!connector)
        return -1;
    const manager = global.backend?.get_monitor_manager?.() ?? Meta.MonitorManager.get();
    return manager.get_monitor_for_connector(connector.replace(/^card[0-9]+-/, ''));
}

// The Shell's level on a monitor (-1: all of them); level 0..1, or null
// for none. The Shell renamed its call in 49.
function showLevel(index, icon, label, level) {
    const osd = Main.osdWindowManager;
    const gicon = new Gio.ThemedIcon({name: icon});
    if (osd.showOne) {
        if (index < 0)
            osd.showAll(gicon, label, level, 1);
        else
            osd.showOne(index, gicon, label, level, 1);
    } else {
        osd.show(index, gicon, label, level, 1);
    }
}

class BrightnessKeys {
    constructor(settings, displays) {
        this._settings = settings;
        this._displays = displays;
    }

    enable() {
        for (const [name, sign] of [['brightness-up', 1], ['brightness-down', -1]]) {
            Main.wm.addKeybinding(name, this._settings, Meta.KeyBindingFlags.NONE,
                Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW | Shell.ActionMode.POPUP,
                () => this.step(sign));
        }
    }

    disable() {
        Main.wm.removeKeybinding('brightness-up');
        Main.wm.removeKeybinding('brightness-down');
    }

    // The monitors a press moves: every one, or the one showing the
    // focused window or the pointer (by its connector).
    _targets() {
        const monitors = [...this._displays.monitors.values()]
            .filter(m => m.online && m.lists(VCP_BRIGHTNESS));
        const target = this._settings.get_string('keys-target');
        if (target === 'all')
            return monitors;
        const index = target === 'pointer' ? global.display.get_current_monitor()
            : global.display.focus_window?.get_monitor() ?? global.display.get_current_monitor();
        return monitors.filter(m => shellMonitorFor(m.connector) === index);
    }

    step(sign) {
        const targets = this._targets();
        const percent = this._settings.get_int('brightness-step');
        // Each level on its own monitor; where the Shell knows a monitor
        // by none of their connectors, the level of the one moved (or of
        // the last to answer) on all of them.
        const places = targets.map(m => shellMonitorFor(m.connector));
        const placed = places.some(index => index >= 0);
        targets.forEach((monitor, n) => {
            monitor.step(VCP_BRIGHTNESS, sign * percent, true, target => {
                if (target !== null && (places[n] >= 0 || !placed))
                    showLevel(places[n], OSD_ICON, monitor.name, target / monitor.maximum(VCP_BRIGHTNESS));
            });
        });
    }
}

class ShellFaces {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(SHELL_INTERFACE, this);
        this._object.export(Gio.DBus.session, FOCUS_PATH);
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }

    // Any client of the session may ask, so what it sends is bounded: an
    // icon name of the theme's form, a short label, a level in 0..1
    // (anything else: no level bar).
    ShowOSD(connector, icon, label, level) {
        if (!/^[A-Za-z0-9_.-]{1,64}$/.test(icon))
            icon = OSD_ICON;
        label = [...label].slice(0, OSD_LABEL_LONGEST).join('').replace(/[\n\r\t]/g, ' ');
        const shown = Number.isFinite(level) && level >= 0 ? Math.min(level, 1) : null;
        showLevel(connector ? shellMonitorFor(connector) : -1, icon, label || null, shown);
    }

    // The applications with a window, as the watcher matches them: the
    // file name of the process's executable, with the name people see.
    ListApplications() {
        const tracker = Shell.WindowTracker.get_default();
        const seen = new Map();
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            const pid = window.get_pid();
            if (pid <= 0)
                continue;
            let executable;
            try {
                executable = GLib.file_read_link(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '');
            } catch (e) {
                continue;
            }
            executable = executable.slice(executable.lastIndexOf('/') + 1);
            if (!executable || seen.has(executable))
                continue;
            const name = tracker.get_window_app(window)?.get_name() || window.get_title() || executable;
            seen.set(executable, name);
        }
        return [...seen.entries()];
    }
}
