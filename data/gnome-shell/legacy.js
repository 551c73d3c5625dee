// The extension for GNOME Shell 43 and 44, made from focus.js at build.
const { Gio, GLib } = imports.gi;

@FOCUS@
function init() {
    return new FocusReporter();
}
