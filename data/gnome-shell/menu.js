// One brightness slider per monitor in the quick settings, under the
// Shell's own sliders, named by the monitor's model; its menu holds the
// inputs and power modes the monitor lists. A slider shows the last value
// the service knows and follows its signals, so a change made by a key, a
// rule or another client moves it; while the person drags it, and until
// the Shell's own last value has landed, it follows the hand.

// MCCS's names of the values people pick from a menu (as vcpctl's
// readers/mccs_table.cpp names them).
const INPUT_NAMES = {
    0x01: 'VGA 1', 0x02: 'VGA 2', 0x03: 'DVI 1', 0x04: 'DVI 2', 0x05: 'Composite 1', 0x06: 'Composite 2',
    0x07: 'S-Video 1', 0x08: 'S-Video 2', 0x09: 'Tuner 1', 0x0A: 'Tuner 2', 0x0B: 'Tuner 3',
    0x0C: 'Component 1', 0x0D: 'Component 2', 0x0E: 'Component 3', 0x0F: 'DisplayPort 1',
    0x10: 'DisplayPort 2', 0x11: 'HDMI 1', 0x12: 'HDMI 2',
};
const POWER_NAMES = {0x01: 'On', 0x02: 'Standby', 0x03: 'Suspend', 0x04: 'Off', 0x05: 'Off, as the power button'};
const QUICK_SETTINGS_COLUMNS = 2;

function valueName(names, code, value) {
    return names[value] ?? `${code === VCP_INPUT ? 'Input' : 'Mode'} ${value} (0x${value.toString(16).padStart(2, '0')})`;
}

const MonitorSlider = GObject.registerClass({
    GTypeName: 'VcpbridgeMonitorSlider',
}, class MonitorSlider extends QuickSettings.QuickSlider {
    _init(monitor) {
        super._init({iconName: 'display-brightness-symbolic'});
        this.monitor = monitor;
        this._dragging = false;
        this._shown = null;  // the value the slider stands at now

        // The model's name above the slider, which the Shell's own sliders
        // do not need: there is one of them.
        this._name = new St.Label({
            text: monitor.name,
            style: 'font-size: 90%; padding-left: 12px;',
            x_expand: true,
        });
        const bin = this.slider.get_parent();
        const column = new St.BoxLayout({x_expand: true, y_align: Clutter.ActorAlign.CENTER});
        // A box says how it lays out by 'orientation' from GNOME 48 on.
        if (column.orientation !== undefined)
            column.orientation = Clutter.Orientation.VERTICAL;
        else
            column.vertical = true;
        bin.get_parent().replace_child(bin, column);
        column.add_child(this._name);
        column.add_child(bin);
        this.slider.accessible_name = monitor.name;

        this._valueId = this.slider.connect('notify::value', () => this._moved());
        this.slider.connect('drag-begin', () => {
            this._dragging = true;
        });
        this.slider.connect('drag-end', () => {
            this._dragging = false;
            this._sync();
        });
        this._changedId = monitor.connect('changed', codes => this._changed(codes));
        this.connect('destroy', () => {
            monitor.disconnect(this._changedId);
            this.menu.destroy();
        });

        this._sync();
        if (!monitor.values.get(VCP_BRIGHTNESS)) {
            monitor.fetch(VCP_BRIGHTNESS, value => {
                if (monitor.values.get(VCP_BRIGHTNESS))
                    return;
                monitor.values.set(VCP_BRIGHTNESS, value);
                this._sync();
            });
        }
        if (monitor.lists(VCP_INPUT) || monitor.lists(VCP_POWER))
            monitor.listedValues(listed => this._fillMenu(listed));
    }

    // Where the slider points, as a value of the monitor's range.
    get target() {
        return Math.round(this.slider.value * this.monitor.maximum(VCP_BRIGHTNESS));
    }

    _moved() {
        const value = this.target;
        if (value === this._shown)
            return;
        this._shown = this.monitor.set(VCP_BRIGHTNESS, value);
    }

    _changed(codes) {
        this._name.text = this.monitor.name;
        this.slider.accessible_name = this.monitor.name;
        this.reactive = this.monitor.online;
        this.opacity = this.monitor.online ? 255 : 128;
        if (codes.includes(VCP_BRIGHTNESS) || codes.length === 0)
            this._sync();
        if (this._menuItems)
            this._syncMenu();
    }

    _sync() {
        this.reactive = this.monitor.online;
        this.slider.reactive = this.monitor.online;
        if (this._dragging || this.monitor.waiting(VCP_BRIGHTNESS))
            return;
        const value = this.monitor.values.get(VCP_BRIGHTNESS) ?? 0;
        this._shown = value;
        this.slider.block_signal_handler(this._valueId);
        this.slider.value = Math.min(value / this.monitor.maximum(VCP_BRIGHTNESS), 1);
        this.slider.unblock_signal_handler(this._valueId);
    }

    _fillMenu(listed) {
        if (!this.menu)
            return;
        const sections = [[VCP_INPUT, 'Input', INPUT_NAMES], [VCP_POWER, 'Power', POWER_NAMES]]
            .filter(([code]) => this.monitor.lists(code) && (listed.get(code) ?? []).length > 0);
        if (sections.length === 0)
            return;
        this.menu.setHeader('video-display-symbolic', this.monitor.name,
            [this.monitor.maker, this.monitor.connector].filter(s => s).join(' · '));
        this._menuItems = [];
        for (const [code, title, names] of sections) {
            this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem(title));
            for (const value of listed.get(code)) {
                const item = new PopupMenu.PopupMenuItem(valueName(names, code, value));
                item.connect('activate', () => this.monitor.choose(code, value));
                this.menu.addMenuItem(item);
                this._menuItems.push({code, value, item});
            }
        }
        this.menuEnabled = true;
        this._syncMenu();
    }

    _syncMenu() {
        const checked = PopupMenu.Ornament.CHECK ?? PopupMenu.Ornament.DOT;
        for (const {code, value, item} of this._menuItems) {
            item.setOrnament(this.monitor.values.get(code) === value ? checked : PopupMenu.Ornament.NONE);
            item.reactive = this.monitor.online;
        }
    }
});

// The sliders of the service's monitors, in the quick settings menu while
// the extension runs.
class MonitorSliders {
    constructor(displays) {
        this._displays = displays;
        this.sliders = new Map();  // path -> MonitorSlider
    }

    enable() {
        this._quickSettings = Main.panel.statusArea.quickSettings;
        this._ids = [
            this._displays.connect('monitor-added', monitor => this._add(monitor)),
            this._displays.connect('monitor-removed', monitor => this._remove(monitor)),
        ];
        for (const monitor of this._displays.monitors.values())
            this._add(monitor);
    }

    disable() {
        this._ids.forEach(id => this._displays.disconnect(id));
        for (const slider of this.sliders.values())
            slider.destroy();
        this.sliders.clear();
    }

    _add(monitor) {
        if (this.sliders.has(monitor.path) || !monitor.lists(VCP_BRIGHTNESS))
            return;
        const slider = new MonitorSlider(monitor);
        this._quickSettings.menu.addItem(slider, QUICK_SETTINGS_COLUMNS);
        // Below the Shell's own brightness slider, or the last of ours, in
        // the service's order of monitors.
        const grid = slider.get_parent();
        const anchor = [...this.sliders.values()].pop() ??
            this._quickSettings._brightness?.quickSettingsItems?.[0];
        if (anchor && anchor.get_parent() === grid)
            grid.set_child_above_sibling(slider, anchor);
        this.sliders.set(monitor.path, slider);
    }

    _remove(monitor) {
        this.sliders.get(monitor.path)?.destroy();
        this.sliders.delete(monitor.path);
    }
}
