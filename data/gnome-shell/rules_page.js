// The preferences: the application rules of the profile table (pick an
// application with a window, or name its executable, and the display mode
// it gets; the mode for all others), and the brightness keys. Every change
// reads the file afresh, changes that and saves it at once, so an edit
// made meanwhile by hand or by another program is kept.
const SHELL_NAME = 'org.gnome.Shell';
const SHELL_FACES_PATH = '/org/vcpbridge/Focus';
const MODES_OFFERED = 16;  // 0..15 where no monitor lists its modes
const ASK_TIMEOUT_MS = 3000;

const KEY_TARGETS = [
    ['all', 'Every monitor'],
    ['focused', 'The one showing the focused window'],
    ['pointer', 'The one under the pointer'],
];

// A row's title and subtitle shown as they are (libadwaita reads them as
// markup by default, and a name may hold an '&').
function plainRow(row) {
    if (row.use_markup !== undefined)
        row.use_markup = false;
    return row;
}

function modeLabel(mode) {
    return mode === null ? 'The default mode' : `Mode ${mode}`;
}

// A D-Bus call's answer, or null when there is none.
function ask(name, path, iface, method, replyType) {
    return new Promise(resolve => {
        Gio.DBus.session.call(name, path, iface, method, null, new GLib.VariantType(replyType),
            Gio.DBusCallFlags.NONE, ASK_TIMEOUT_MS, null, (connection, res) => {
                try {
                    resolve(connection.call_finish(res).recursiveUnpack());
                } catch (e) {
                    resolve(null);
                }
            });
    });
}

class RulesEditor {
    constructor(window, settings, path = profilesPath()) {
        this._window = window;
        this._settings = settings;
        this._path = path;
        this.applications = [];  // [executable, name]
        this.listedModes = [];
        this.problem = null;
        this._ruleRows = [];

        this.page = new Adw.PreferencesPage({
            title: 'Rules and keys', icon_name: 'video-display-symbolic', name: 'vcpbridge-rules',
        });
        this._buildRules();
        this._buildAdd();
        this._buildOthers();
        this._buildKeys();
        window.add(this.page);
        this.refresh();
        this.listApplications();
        this._listModes();
    }

    _buildRules() {
        this._rules = new Adw.PreferencesGroup({
            title: 'Display mode by application',
            description: 'When one of these applications comes to the front, the monitor switches to its display ' +
                `mode (VCP 0xE0). Kept in ${this._path}, which vcpctl watch and the vcpbridge service read.`,
        });
        this.page.add(this._rules);
        this._problemRow = plainRow(new Adw.ActionRow({name: 'problem', title: '', css_classes: ['error'],
            visible: false}));
        this._problemRow.set_title_lines?.(0);
        this._rules.add(this._problemRow);
        this._emptyRow = new Adw.ActionRow({title: 'No application has a rule yet', visible: false});
        this._rules.add(this._emptyRow);
    }

    _buildAdd() {
        const group = new Adw.PreferencesGroup({title: 'Add a rule'});
        this.page.add(group);
        const reload = new Gtk.Button({
            icon_name: 'view-refresh-symbolic', valign: Gtk.Align.CENTER, tooltip_text: 'List the applications again',
            css_classes: ['flat'],
        });
        reload.connect('clicked', () => this.listApplications());
        group.set_header_suffix(reload);
        this._applicationRow = new Adw.ComboRow({name: 'application', title: 'Application with a window'});
        group.add(this._applicationRow);
        // Picking one from the list takes the place of a name typed below.
        this._pickedId = this._applicationRow.connect('notify::selected', () => {
            this._executableRow.text = '';
        });
        this._executableRow = new Adw.EntryRow({name: 'executable', title: 'Or its executable\'s file name'});
        group.add(this._executableRow);
        this._modeRow = new Adw.ComboRow({name: 'mode', title: 'Display mode'});
        group.add(this._modeRow);
        this._addButton = new Gtk.Button({
            name: 'add', label: 'Add', valign: Gtk.Align.CENTER, css_classes: ['suggested-action'],
        });
        this._addButton.connect('clicked', () => this.addChosen());
        const addRow = new Adw.ActionRow({title: 'The application gets this mode', activatable_widget: this._addButton});
        addRow.add_suffix(this._addButton);
        group.add(addRow);
        this._addGroup = group;
    }

    _buildOthers() {
        const others = new Adw.PreferencesGroup({title: 'Every other application'});
        this.page.add(others);
        this._defaultRow = new Adw.ComboRow({
            name: 'default-mode', title: 'Display mode', subtitle: 'When no rule names the application in front',
        });
        others.add(this._defaultRow);
        this._defaultId = this._defaultRow.connect('notify::selected', () => {
            const mode = this._defaultModes[this._defaultRow.selected];
            this.change(table => table.setDefaultMode(mode));
        });
    }

    _buildKeys() {
        const group = new Adw.PreferencesGroup({
            title: 'Brightness keys',
            description: 'The brightness keys with Ctrl step the monitors; the keys alone stay with the laptop\'s ' +
                'panel. Other keys: gsettings set org.gnome.shell.extensions.vcpbridge brightness-up …',
        });
        this.page.add(group);
        const target = new Adw.ComboRow({
            name: 'keys-target', title: 'The keys move',
            model: Gtk.StringList.new(KEY_TARGETS.map(([, label]) => label)),
        });
        const syncTarget = () => {
            const i = KEY_TARGETS.findIndex(([value]) => value === this._settings.get_string('keys-target'));
            target.selected = Math.max(i, 0);
        };
        syncTarget();
        this._settings.connect('changed::keys-target', syncTarget);
        target.connect('notify::selected', () => {
            const value = KEY_TARGETS[target.selected]?.[0];
            if (value && value !== this._settings.get_string('keys-target'))
                this._settings.set_string('keys-target', value);
        });
        group.add(target);

        const step = new Gtk.SpinButton({
            name: 'brightness-step', valign: Gtk.Align.CENTER,
            adjustment: new Gtk.Adjustment({lower: 1, upper: 50, step_increment: 1, page_increment: 5}),
        });
        this._settings.bind('brightness-step', step, 'value', Gio.SettingsBindFlags.DEFAULT);
        const stepRow = new Adw.ActionRow({title: 'One press moves', subtitle: 'Percent of each monitor\'s range'});
        stepRow.add_suffix(step);
        group.add(stepRow);

        const keysRow = new Adw.ActionRow({title: 'Keys'});
        const up = new Gtk.ShortcutLabel({valign: Gtk.Align.CENTER});
        const down = new Gtk.ShortcutLabel({valign: Gtk.Align.CENTER});
        const syncKeys = () => {
            up.accelerator = this._settings.get_strv('brightness-up').join(' ');
            down.accelerator = this._settings.get_strv('brightness-down').join(' ');
        };
        syncKeys();
        this._settings.connect('changed::brightness-up', syncKeys);
        this._settings.connect('changed::brightness-down', syncKeys);
        keysRow.add_suffix(down);
        keysRow.add_suffix(up);
        group.add(keysRow);
    }

    // The file's table, or null (and the page says why, and offers no edit).
    _load() {
        try {
            const table = ProfileTable.load(this._path);
            this.problem = null;
            return table;
        } catch (e) {
            this.problem = `${e.message}. Nothing is written to it until it is mended.`;
            return null;
        }
    }

    // Reads the file, changes it, saves it, shows it. False when the file
    // cannot be read or written, or the change is refused.
    change(edit) {
        const table = this._load();
        if (!table) {
            this._show(null);
            return false;
        }
        try {
            edit(table);
            table.save(this._path);
        } catch (e) {
            this._window.add_toast(new Adw.Toast({title: e.message, timeout: 5}));
            this._show(table);
            return false;
        }
        this._show(table);
        return true;
    }

    refresh() {
        this._show(this._load());
    }

    _modes(table) {
        const modes = new Set([...Array(MODES_OFFERED).keys()]);
        if (this.listedModes.length > 0)
            modes.clear();
        this.listedModes.forEach(m => modes.add(m));
        for (const rule of table?.rules ?? []) {
            if (rule.mode !== null)
                modes.add(rule.mode);
        }
        if (table?.defaultMode !== null && table?.defaultMode !== undefined)
            modes.add(table.defaultMode);
        return [...modes].sort((a, b) => a - b);
    }

    _show(table) {
        this.table = table;
        this._problemRow.visible = this.problem !== null;
        this._problemRow.title = this.problem ?? '';
        for (const row of this._ruleRows)
            this._rules.remove(row);
        this._ruleRows = [];
        for (const rule of table?.rules ?? []) {
            const row = plainRow(new Adw.ActionRow({name: `rule:${rule.executable}`, title: rule.executable,
                subtitle: modeLabel(rule.mode)}));
            const remove = new Gtk.Button({
                name: 'remove', icon_name: 'user-trash-symbolic', valign: Gtk.Align.CENTER,
                tooltip_text: `Remove the rule for ${rule.executable}`, css_classes: ['flat'],
            });
            remove.connect('clicked', () => this.change(t => t.removeRule(rule.executable)));
            row.add_suffix(remove);
            this._rules.add(row);
            this._ruleRows.push(row);
        }
        this._emptyRow.visible = table !== null && table.rules.length === 0;
        this._addGroup.sensitive = table !== null;
        this._defaultRow.sensitive = table !== null;

        const modes = this._modes(table);
        const kept = this._modeChoices?.[this._modeRow.selected];
        this._modeChoices = [null, ...modes];
        this._modeRow.model = Gtk.StringList.new(this._modeChoices.map(modeLabel));
        this._modeRow.selected = Math.max(this._modeChoices.indexOf(kept ?? null), 0);

        this._defaultRow.block_signal_handler(this._defaultId);
        this._defaultModes = [null, ...modes];
        this._defaultRow.model = Gtk.StringList.new(['Left as it is', ...modes.map(modeLabel)]);
        this._defaultRow.selected = Math.max(this._defaultModes.indexOf(table?.defaultMode ?? null), 0);
        this._defaultRow.unblock_signal_handler(this._defaultId);
    }

    // The applications with a window, from our extension in the Shell.
    async listApplications() {
        const answer = await ask(SHELL_NAME, SHELL_FACES_PATH, 'org.vcpbridge.Shell', 'ListApplications', '(a(ss))');
        this.applications = answer ? answer[0] : [];
        this._applicationRow.block_signal_handler(this._pickedId);
        this._applicationRow.model = Gtk.StringList.new(this.applications.map(([executable, name]) =>
            name && name !== executable ? `${name} (${executable})` : executable));
        this._applicationRow.unblock_signal_handler(this._pickedId);
        this._applicationRow.subtitle = answer ? ''
            : 'Listed while the extension runs in GNOME Shell; name the executable below meanwhile';
        this.applicationsListed = true;
    }

    // The modes the service's monitors list for VCP 0xE0, where it runs.
    async _listModes() {
        const answer = await ask('org.vcpbridge.Displays1', '/org/vcpbridge/Displays1',
            'org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', '(a{oa{sa{sv}}})');
        const modes = new Set();
        for (const path of Object.keys(answer?.[0] ?? {})) {
            const caps = await ask('org.vcpbridge.Displays1', path, 'org.vcpbridge.Displays1.Monitor',
                'GetParsedCapabilities', '(ssa(ysaq))');
            for (const [code, , values] of caps?.[2] ?? []) {
                if (code === 0xE0)
                    values.forEach(v => modes.add(v));
            }
        }
        this.listedModes = [...modes];
        if (modes.size > 0)
            this._show(this.table ?? null);
    }

    // The rule the rows above describe.
    addChosen() {
        const typed = this._executableRow.text.trim();
        const executable = typed || this.applications[this._applicationRow.selected]?.[0];
        if (!executable) {
            this._window.add_toast(new Adw.Toast({title: 'Pick an application, or name its executable', timeout: 5}));
            return false;
        }
        const mode = this._modeChoices[this._modeRow.selected] ?? null;
        const done = this.change(table => table.setRule(executable, mode));
        if (done)
            this._executableRow.text = '';
        return done;
    }
}
