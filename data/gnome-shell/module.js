// The extension for GNOME Shell 45 and later (an ES module), made from the
// shared parts at build.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import GObject from 'gi://GObject';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import St from 'gi://St';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';
import * as QuickSettings from 'resource:///org/gnome/shell/ui/quickSettings.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

@SOURCES@
export default class VcpbridgeExtension extends Extension {
    enable() {
        this._shell = new VcpbridgeShell(() => this.getSettings());
        this._shell.enable();
    }

    disable() {
        this._shell.disable();
        this._shell = null;
    }
}
