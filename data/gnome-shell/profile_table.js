// The profile table, $XDG_CONFIG_HOME/vcpbridge/profiles.json, as the
// preferences edit it: the form vcpctl reads (tools/vcpctl/files/
// profile_file.cpp) and the same limits, so that what is saved here is
// never refused there, and a file that vcpctl would refuse is never
// rewritten from here, which would lose what its author meant.
const PROFILES_CAPACITY = 255;
const LONGEST_EXECUTABLE = 259;  // UTF-16 units, as the library counts them
const LARGEST_PROFILES_FILE = 1 << 20;
const LARGEST_MODE = 0xFFFFFFFF;

function profilesPath() {
    return GLib.build_filenamev([GLib.get_user_config_dir(), 'vcpbridge', 'profiles.json']);
}

function utf16Length(text) {
    let units = 0;
    for (const c of text)
        units += c.codePointAt(0) > 0xFFFF ? 2 : 1;
    return units;
}

// Why an application's name cannot be a rule's, or null.
function executableProblem(executable) {
    if (typeof executable !== 'string' || executable === '')
        return 'an application is named by its executable\'s file name';
    if (executable.includes('\0'))
        return 'holds a NUL character';
    if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(executable))
        return 'is not valid text';
    if (utf16Length(executable) > LONGEST_EXECUTABLE)
        return 'longer than 259 characters';
    if (/[\\/:]/.test(executable))
        return `'${executable}' is a path; the watcher matches the executable's file name only`;
    return null;
}

function isMode(mode) {
    return Number.isInteger(mode) && mode >= 0 && mode <= LARGEST_MODE;
}

class ProfileTable {
    constructor() {
        this.rules = [];  // {executable, mode}; mode null: the default mode
        this.defaultMode = null;
    }

    // The table in a file's text; throws an Error that says where.
    static parse(text) {
        let top;
        try {
            top = JSON.parse(text);
        } catch (e) {
            throw new Error(`not JSON: ${e.message}`);
        }
        if (top === null || typeof top !== 'object' || Array.isArray(top))
            throw new Error('expected an object with "profiles"');
        for (const key of Object.keys(top)) {
            if (key !== 'default_mode' && key !== 'profiles')
                throw new Error(`unknown key "${key}"`);
        }
        const table = new ProfileTable();
        if ('default_mode' in top) {
            if (!isMode(top.default_mode))
                throw new Error('default_mode: expected a whole number from 0 to 4294967295');
            table.defaultMode = top.default_mode;
        }
        if (!Array.isArray(top.profiles))
            throw new Error('profiles: expected a list');
        if (top.profiles.length > PROFILES_CAPACITY)
            throw new Error(`profiles: holds ${top.profiles.length} profiles; the table takes at most 255`);
        top.profiles.forEach((entry, i) => {
            const where = `profiles[${i}]`;
            if (entry === null || typeof entry !== 'object' || Array.isArray(entry))
                throw new Error(`${where}: expected an object`);
            for (const key of Object.keys(entry)) {
                if (key !== 'executable' && key !== 'mode')
                    throw new Error(`${where}: unknown key "${key}"`);
            }
            const problem = executableProblem(entry.executable);
            if (problem)
                throw new Error(`${where}.executable: ${problem}`);
            if (entry.mode !== 'default' && !isMode(entry.mode))
                throw new Error(`${where}.mode: expected a display mode number or "default"`);
            table.rules.push({executable: entry.executable, mode: entry.mode === 'default' ? null : entry.mode});
        });
        return table;
    }

    // The file's table; an empty one where there is no file yet. Throws
    // when the file cannot be read or is not a table.
    static load(path = profilesPath()) {
        const file = Gio.File.new_for_path(path);
        let info;
        try {
            info = file.query_info('standard::type,standard::size', Gio.FileQueryInfoFlags.NONE, null);
        } catch (e) {
            if (e.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.NOT_FOUND))
                return new ProfileTable();
            throw e;
        }
        if (info.get_file_type() !== Gio.FileType.REGULAR)
            throw new Error(`${path} is not a regular file`);
        if (info.get_size() > LARGEST_PROFILES_FILE)
            throw new Error(`${path} is larger than 1 MiB`);
        const [, bytes] = file.load_contents(null);
        try {
            return ProfileTable.parse(new TextDecoder('utf-8', {fatal: true}).decode(bytes));
        } catch (e) {
            throw new Error(`${path}: ${e.message}`);
        }
    }

    _index(executable) {
        // The watcher ignores the letter case of names.
        const wanted = executable.toLowerCase();
        return this.rules.findIndex(r => r.executable.toLowerCase() === wanted);
    }

    // An application's mode (null: the default mode): its rule replaced,
    // or a new one at the end.
    setRule(executable, mode) {
        const problem = executableProblem(executable);
        if (problem)
            throw new Error(problem);
        if (mode !== null && !isMode(mode))
            throw new Error(`${mode} is not a display mode`);
        const i = this._index(executable);
        if (i >= 0) {
            this.rules[i] = {executable, mode};
            return;
        }
        if (this.rules.length >= PROFILES_CAPACITY)
            throw new Error('the table takes at most 255 applications');
        this.rules.push({executable, mode});
    }

    removeRule(executable) {
        const i = this._index(executable);
        if (i >= 0)
            this.rules.splice(i, 1);
    }

    setDefaultMode(mode) {
        if (mode !== null && !isMode(mode))
            throw new Error(`${mode} is not a display mode`);
        this.defaultMode = mode;
    }

    // The file's text, one profile a line as people write it.
    toText() {
        const lines = this.rules.map(r =>
            `    {"executable": ${JSON.stringify(r.executable)}, "mode": ${r.mode === null ? '"default"' : r.mode}}`);
        const head = this.defaultMode === null ? '' : `  "default_mode": ${this.defaultMode},\n`;
        return `{\n${head}  "profiles": [${lines.length ? `\n${lines.join(',\n')}\n  ` : ''}]\n}\n`;
    }

    // Written whole or not at all: a new file beside the old (a name of
    // its own, made exclusively, so nothing planted is followed), synced,
    // then renamed over it. Readable by the user alone.
    save(path = profilesPath()) {
        GLib.mkdir_with_parents(GLib.path_get_dirname(path), 0o700);
        GLib.file_set_contents_full(path, new TextEncoder().encode(this.toText()),
            GLib.FileSetContentsFlags.CONSISTENT | GLib.FileSetContentsFlags.DURABLE, 0o600);
    }
}
