// Opens our extension's preferences as GNOME Shell's own preferences
// program does (its dialog class, from its resources, with the extension's
// description asked of the running Shell), on the Shell's display, and
// works the page as a person would: one JSON request a line on standard
// input, one JSON answer a line on standard output.
//   {"op": "state"}                       what the page shows
//   {"op": "pick", "application": "painter", "mode": "Mode 3"}
//   {"op": "type", "executable": "notes.exe", "mode": "The default mode"}
//   {"op": "add"}                         presses Add
//   {"op": "remove", "executable": "racer.exe"}
//   {"op": "default", "mode": "Mode 2"}
//   {"op": "listed"}                      once the applications are listed
//   {"op": "keys", "target": "The one under the pointer", "step": 10}
imports.gi.versions.Adw = '1';
imports.gi.versions.Gdk = '4.0';
imports.gi.versions.Gtk = '4.0';
const {Adw, Gio, GLib} = imports.gi;

Gio.Resource.load('/usr/share/gnome-shell/org.gnome.Shell.Extensions.src.gresource')._register();
imports.searchPath.unshift('resource:///org/gnome/Shell/Extensions/js');
const ExtensionUtils = imports.misc.extensionUtils;
const {ExtensionPrefsDialog} = imports.extensionPrefsDialog;

Adw.init();
const [info] = Gio.DBus.session.call_sync('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell.Extensions',
    'GetExtensionInfo', new GLib.Variant('(s)', ['focus@vcpbridge']), null, Gio.DBusCallFlags.NONE, 5000, null)
    .deepUnpack();
const dialog = new ExtensionPrefsDialog(ExtensionUtils.deserializeExtension(info));
const toasts = [];
const addToast = dialog.add_toast.bind(dialog);
dialog.add_toast = toast => {
    toasts.push(toast.title);
    addToast(toast);
};
dialog.present();
const editor = dialog._vcpbridge;

function find(widget, name) {
    if (widget.name === name)
        return widget;
    for (let child = widget.get_first_child(); child; child = child.get_next_sibling()) {
        const found = find(child, name);
        if (found)
            return found;
    }
    return null;
}

function strings(combo) {
    const model = combo.model;
    return model ? [...Array(model.get_n_items()).keys()].map(i => model.get_string(i)) : [];
}

function select(combo, wanted) {
    const i = strings(combo).findIndex(s => s === wanted || s.endsWith(`(${wanted})`));
    if (i < 0)
        throw new Error(`no "${wanted}" in ${combo.name}: ${strings(combo).join(', ')}`);
    combo.selected = i;
}

function state() {
    const rules = [];
    for (const rule of editor.table?.rules ?? []) {
        const row = find(dialog, `rule:${rule.executable}`);
        rules.push([row.title, row.subtitle]);
    }
    const problem = find(dialog, 'problem');
    const defaultRow = find(dialog, 'default-mode');
    return {
        rules,
        problem: problem.visible ? problem.title : null,
        applications: strings(find(dialog, 'application')),
        modes: strings(find(dialog, 'mode')),
        default: strings(defaultRow)[defaultRow.selected] ?? null,
        editable: find(dialog, 'add').is_sensitive(),
        toasts: toasts.splice(0),
        page: dialog.visible_page?.name ?? null,
    };
}

const requests = {
    state: () => state(),
    listed: () => new Promise(resolve => {
        const check = () => {
            if (editor.applicationsListed) {
                resolve(state());
                return GLib.SOURCE_REMOVE;
            }
            return GLib.SOURCE_CONTINUE;
        };
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 20, check);
    }),
    pick: r => {
        select(find(dialog, 'application'), r.application);
        select(find(dialog, 'mode'), r.mode);
        return state();
    },
    type: r => {
        find(dialog, 'executable').text = r.executable;
        select(find(dialog, 'mode'), r.mode);
        return state();
    },
    add: () => {
        find(dialog, 'add').emit('clicked');
        return state();
    },
    remove: r => {
        find(find(dialog, `rule:${r.executable}`), 'remove').emit('clicked');
        return state();
    },
    default: r => {
        select(find(dialog, 'default-mode'), r.mode);
        return state();
    },
    keys: r => {
        select(find(dialog, 'keys-target'), r.target);
        find(dialog, 'brightness-step').value = r.step;
        return state();
    },
};

const loop = new GLib.MainLoop(null, false);
const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0})});
const output = new Gio.DataOutputStream({base_stream: new Gio.UnixOutputStream({fd: 1})});
function answer(value) {
    output.put_string(`${JSON.stringify(value)}\n`, null);
    output.flush(null);
}
function next() {
    input.read_line_async(GLib.PRIORITY_DEFAULT, null, async (stream, res) => {
        const [line] = stream.read_line_finish_utf8(res);
        if (line === null) {
            loop.quit();
            return;
        }
        try {
            const request = JSON.parse(line);
            answer({ok: true, ...await requests[request.op](request)});
        } catch (e) {
            answer({ok: false, error: `${e}`});
        }
        next();
    });
}
next();
loop.run();
