// The extension's parts, on and off together: the focus for the watcher,
// the faces' D-Bus methods, the sliders and the keys.
class VcpbridgeShell {
    constructor(getSettings) {
        this._getSettings = getSettings;
    }

    enable() {
        this.displays = new DisplaysClient();
        this._parts = [
            new FocusReporter(),
            new ShellFaces(),
            this.sliders = new MonitorSliders(this.displays),
            this.keys = new BrightnessKeys(this._getSettings(), this.displays),
            this.displays,
        ];
        this._parts.forEach(part => part.enable());
    }

    disable() {
        this._parts.reverse().forEach(part => part.disable());
        this._parts = null;
        this.displays = this.sliders = this.keys = null;
    }
}
