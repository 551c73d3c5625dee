// The preferences for GNOME Shell 45 and later (an ES module), made from
// the shared parts at build.
import Adw from 'gi://Adw';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Gtk from 'gi://Gtk';
import {ExtensionPreferences} from 'resource:///org/gnome/Shell/Extensions/js/extensions/prefs.js';

@PREFS@
export default class VcpbridgePreferences extends ExtensionPreferences {
    fillPreferencesWindow(window) {
        window._vcpbridge = new RulesEditor(window, this.getSettings());
    }
}
