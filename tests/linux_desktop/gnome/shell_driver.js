// What a test asks of our extension inside GNOME Shell, through
// org.gnome.Shell.Eval: its sliders as a person sees them, a drag and key
// presses made with the Shell's own virtual input devices (they go through
// the same event path as a mouse and a keyboard), and the Shell's level
// windows. Evaluated once per login; it leaves `vcpbTest` behind.
(() => {
    const {Clutter, GLib} = imports.gi;
    const PopupMenu = imports.ui.popupMenu;
    const state = () => Main.extensionManager.lookup('focus@vcpbridge').stateObj;
    const slider = path => state().sliders.sliders.get(path);
    // Made now: the seat takes a new device in on its own thread, and what
    // is sent before it has is lost.
    const seat = Clutter.get_default_backend().get_default_seat();
    const pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    const keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    const now = () => GLib.get_monotonic_time();

    globalThis.vcpbTest = {
        extensionState() {
            const e = Main.extensionManager.lookup('focus@vcpbridge');
            return {state: e.state, error: String(e.error ?? '')};
        },

        // In the order the menu shows them.
        sliders() {
            const items = [...state().sliders.sliders.entries()];
            const grid = items[0]?.[1].get_parent();
            const order = grid ? grid.get_children() : [];
            items.sort((a, b) => order.indexOf(a[1]) - order.indexOf(b[1]));
            return items.map(([path, s]) => ({
                path,
                name: s._name.text,
                accessible: s.slider.accessible_name,
                value: s.slider.value,
                target: s.target,
                reactive: s.slider.reactive,
                dragging: s._dragging,
                menu: s.menuEnabled ? s.menu._getMenuItems().map(i => i.label?.text ?? '') : [],
                checked: s.menuEnabled ? s.menu._getMenuItems()
                    .filter(i => i._ornament === PopupMenu.Ornament.CHECK || i._ornament === PopupMenu.Ornament.DOT)
                    .map(i => i.label.text) : [],
            }));
        },

        // The desktop as a person finds it after login: no overview, no
        // notification (of the unsafe mode, among others).
        tidy() {
            Main.overview.hide();
            Main.messageTray.getSources().forEach(s => s.destroy());
            return true;
        },

        openMenu(path = null) {
            this.tidy();
            Main.panel.statusArea.quickSettings.menu.open();
            if (path)
                slider(path).menu.open();
            return true;
        },

        closeMenu() {
            Main.panel.statusArea.quickSettings.menu.close();
            return true;
        },

        activate(path, label) {
            const item = slider(path).menu._getMenuItems().find(i => i.label?.text === label);
            item.activate(Clutter.get_current_event());
            return true;
        },

        // As the keyboard or a scroll moves it, without a drag.
        setValue(path, value) {
            slider(path).slider.value = value;
            return slider(path).target;
        },

        // Presses the button at `from` of the slider's width, moves to `to`
        // in `steps` motions `ms` apart, releases; `dragDone` says when.
        drag(path, from, to, steps, ms) {
            const s = slider(path).slider;
            const [x, y] = s.get_transformed_position();
            const [w, h] = s.get_transformed_size();
            const at = f => [x + f * w, y + h / 2];
            this.dragDone = false;
            this.dragStarted = now();
            pointer.notify_absolute_motion(now(), ...at(from));
            pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
            let i = 0;
            GLib.timeout_add(GLib.PRIORITY_DEFAULT, ms, () => {
                i++;
                pointer.notify_absolute_motion(now(), ...at(from + (to - from) * i / steps));
                if (i < steps)
                    return GLib.SOURCE_CONTINUE;
                pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
                this.dragEnded = now();
                this.dragDone = true;
                return GLib.SOURCE_REMOVE;
            });
            return true;
        },

        // Keys by name (Clutter.KEY_<name>), pressed in turn and released
        // in reverse, as a hand does.
        press(...names) {
            const keys = names.map(n => Clutter[`KEY_${n}`]);
            let t = now();
            for (const key of keys)
                keyboard.notify_keyval(t++, key, Clutter.KeyState.PRESSED);
            for (const key of keys.reverse())
                keyboard.notify_keyval(t++, key, Clutter.KeyState.RELEASED);
            return true;
        },

        // Once the Shell's main loop has nothing more urgent to do (mutter
        // takes a removed key binding out of its tables in an idle of its
        // own; a key pressed before that meets the freed binding, which in
        // GNOME Shell 43 ends the Shell); `settled` says when.
        settle() {
            this.settled = false;
            GLib.idle_add(GLib.PRIORITY_LOW, () => {
                this.settled = true;
                return GLib.SOURCE_REMOVE;
            });
            return true;
        },

        // As the Shell does when the screen locks and unlocks.
        disable() {
            return Main.extensionManager.disableExtension('focus@vcpbridge');
        },

        enable() {
            return Main.extensionManager.enableExtension('focus@vcpbridge');
        },

        // What of ours is left in the Shell: items in the quick settings
        // grid and the overlay of their menus, key bindings.
        leftovers() {
            const menu = Main.panel.statusArea.quickSettings.menu;
            const ours = a => a.constructor.name.includes('MonitorSlider') ||
                a.get_children?.().some(c => c.constructor.name.includes('MonitorSlider'));
            return {
                items: menu._grid.get_children().filter(ours).length,
                overlay: menu._overlay.get_n_children(),
                keys: ['brightness-up', 'brightness-down'].filter(k => Main.wm._allowedKeybindings[k]),
            };
        },

        // From now on, the SetVcp calls the sliders send, counted in the
        // Shell (for a service that keeps no record of them).
        countCalls() {
            this.calls = 0;
            for (const monitor of state().displays.monitors.values()) {
                if (monitor._counted)
                    continue;
                const send = monitor._send.bind(monitor);
                monitor._send = (...args) => {
                    this.calls++;
                    send(...args);
                };
                monitor._counted = true;
            }
            return true;
        },

        osd() {
            return Main.osdWindowManager._osdWindows.map(w => ({
                visible: w.visible,
                icon: w._icon.gicon?.to_string() ?? '',
                label: w._label.visible ? w._label.text : null,
                level: w._level.visible ? w._level.value : null,
            }));
        },

        hideOsd() {
            Main.osdWindowManager.hideAll();
            return true;
        },
    };
    return true;
})()
