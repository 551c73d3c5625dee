// The preferences for GNOME Shell 43 and 44 (GTK 4 and libadwaita), made
// from the shared parts at build.
const {Adw, Gio, GLib, Gtk} = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;

@PREFS@
function init() {
}

function fillPreferencesWindow(window) {
    window._vcpbridge = new RulesEditor(window, ExtensionUtils.getSettings());
}
