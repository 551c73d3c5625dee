// Activate(pids): gives each process's window the focus in turn, as fast as
// the Shell does; the number of windows found. AllowEval(): the Shell's
// unsafe mode, in which org.gnome.Shell.Eval and the Screenshot interface
// answer anyone, so that a test can drive our extension inside the Shell
// and take pictures of it.
const { Gio } = imports.gi;
const Main = imports.ui.main;

const TEST_INTERFACE = `<node>
  <interface name="org.vcpbridge.Test">
    <method name="Activate">
      <arg type="ai" direction="in" name="pids"/>
      <arg type="i" direction="out" name="found"/>
    </method>
    <method name="AllowEval"/>
  </interface>
</node>`;

class Activator {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(TEST_INTERFACE, this);
        this._object.export(Gio.DBus.session, '/org/vcpbridge/Test');
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }

    AllowEval() {
        global.context.unsafe_mode = true;
    }

    Activate(pids) {
        let found = 0;
        for (const pid of pids) {
            const actor = global.get_window_actors().find(a => a.get_meta_window().get_pid() === pid);
            if (!actor)
                continue;
            Main.activateWindow(actor.get_meta_window());
            ++found;
        }
        return found;
    }
}

function init() {
    return new Activator();
}
