// The extension for GNOME Shell 43 and 44, made from the shared parts at
// build.
const {Clutter, Gio, GLib, GObject, Meta, Shell, St} = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;
const QuickSettings = imports.ui.quickSettings;

@SOURCES@
function init() {
    return new VcpbridgeShell(() => ExtensionUtils.getSettings());
}
