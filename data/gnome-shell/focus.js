// Tells the programs of this session which window has the focus, and whose
// process it is: a FocusChanged signal on the session bus, sent from the
// Shell's own connection so that a listener can tell it from look-alikes,
// and a GetFocus method for the window in front when one starts listening.
const FOCUS_PATH = '/org/vcpbridge/Focus';
const FOCUS_INTERFACE = `<node>
  <interface name="org.vcpbridge.Focus">
    <method name="GetFocus">
      <arg type="i" direction="out" name="pid"/>
      <arg type="s" direction="out" name="window"/>
    </method>
    <signal name="FocusChanged">
      <arg type="i" name="pid"/>
      <arg type="s" name="window"/>
    </signal>
  </interface>
</node>`;

class FocusReporter {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(FOCUS_INTERFACE, this);
        this._object.export(Gio.DBus.session, FOCUS_PATH);
        this._handler = global.display.connect('notify::focus-window', () => this._focusChanged());
    }

    disable() {
        global.display.disconnect(this._handler);
        this._object.unexport();
        this._object = null;
    }

    // A window's process as the compositor took it from the client's
    // socket (-1 when it has none), and its number as text.
    _describe(window) {
        return window ? [window.get_pid(), String(window.get_id())] : [0, ''];
    }

    GetFocus() {
        return this._describe(global.display.focus_window);
    }

    _focusChanged() {
        const window = global.display.focus_window;
        // Between two windows there may be none; the next one follows.
        if (!window)
            return;
        this._object.emit_signal('FocusChanged', new GLib.Variant('(is)', this._describe(window)));
    }
}
