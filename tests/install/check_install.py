#!/usr/bin/env python3
"""Installs the build into a scratch prefix and uses it as a host would.

Fails unless `cmake --install --prefix` puts exactly the expected files in
the GNUInstallDirs places (the library and its soname links, the headers,
vcpctl and its manual page, the udev rules given, the session service's
systemd user unit (also under the old unit's name, a link to it), its D-Bus
activation file and interface XML, the CMake package, the pkg-config file,
README and LICENSE), each named by the install table of docs/packaging.md;
the installed vcpctl --version names the project's version; the unit and
the activation file run the installed vcpctl serve and systemd-analyze
verify --user finds nothing wrong with the unit; and a consumer built
against the installed tree only,
once through find_package(vcpbridge CONFIG) and once through pkg-config,
runs and passes its checks on the simulated platform.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


def run(*cmd, env=None, cwd=None):
    r = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=cwd, timeout=240)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: exit status {r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout


def tree(root):
    """Every file and symbolic link below root, as relative paths."""
    found = set()
    for folder, _, files in os.walk(root):
        for f in files:
            found.add(os.path.relpath(os.path.join(folder, f), root))
    return found


def public_headers(source):
    """Every header of the source tree's include/: a header added there must be installed too."""
    return sorted(f for f in os.listdir(os.path.join(source, "include")) if f.endswith(".h"))


def unit_problems(unit, activation, vcpctl):
    """What is wrong with the installed systemd user unit and the activation
    file: the vcpctl serve they start, the name the one waits for and the
    other names it by, and what systemd-analyze says of the unit (in a
    runtime folder of its own: it needs one, and must not meet this
    session's user manager)."""
    with open(unit, encoding="utf-8") as f:
        lines = f.read().splitlines()
    exec_start = [line for line in lines if line.startswith("ExecStart=")]
    problems = []
    if len(exec_start) != 1 or not exec_start[0].startswith(f"ExecStart={vcpctl} serve "):
        problems.append(f"{unit}: ExecStart does not run {vcpctl} serve: {exec_start}")
    if "BusName=org.vcpbridge.Displays1" not in lines or "Type=dbus" not in lines:
        problems.append(f"{unit}: not a Type=dbus unit of org.vcpbridge.Displays1")
    with open(activation, encoding="utf-8") as f:
        service = f.read().splitlines()
    for want in ("[D-BUS Service]", "Name=org.vcpbridge.Displays1", f"Exec={vcpctl} serve",
                 "SystemdService=vcpctl-serve.service"):
        if want not in service:
            problems.append(f"{activation}: no line {want!r}")
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("note: no systemd-analyze here; the unit's syntax is not checked")
        return problems
    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime, "HOME": runtime}
        r = subprocess.run([analyze, "verify", "--user", "--man=no", unit], capture_output=True, text=True, env=env,
                           timeout=60)
    if r.returncode != 0 or r.stdout.strip() or r.stderr.strip():
        problems.append(f"systemd-analyze verify {unit}: exit status {r.returncode}\n{r.stdout}{r.stderr}")
    return problems


def expected_files(source, version, libdir, udev_dir, rules, unit_dir):
    major = version.split(".")[0]
    files = {
        f"{libdir}/libvcpbridge.so.{version}", f"{libdir}/libvcpbridge.so.{major}", f"{libdir}/libvcpbridge.so",
        "bin/vcpctl", "share/man/man1/vcpctl.1",
        "share/bash-completion/completions/vcpctl", "share/zsh/vendor-completions/_vcpctl",
        "share/fish/vendor_completions.d/vcpctl.fish",
        f"{libdir}/cmake/vcpbridge/vcpbridgeConfig.cmake", f"{libdir}/cmake/vcpbridge/vcpbridgeConfigVersion.cmake",
        f"{libdir}/cmake/vcpbridge/vcpbridgeTargets.cmake",
        f"{libdir}/pkgconfig/vcpbridge.pc",
        "share/doc/vcpbridge/README.md", "share/doc/vcpbridge/LICENSE",
        "share/gnome-shell/extensions/focus@vcpbridge/metadata.json",
        "share/gnome-shell/extensions/focus@vcpbridge/extension.js",
        "share/gnome-shell/extensions/focus@vcpbridge/prefs.js",
        "share/gnome-shell/extensions/focus@vcpbridge/schemas/org.gnome.shell.extensions.vcpbridge.gschema.xml",
        "share/gnome-shell/extensions/focus@vcpbridge/schemas/gschemas.compiled",
    }
    files |= {f"{udev_dir}/{os.path.basename(r)}" for r in rules}
    files |= {f"{unit_dir}/vcpctl-serve.service", f"{unit_dir}/vcpctl-watch.service",
              "share/dbus-1/services/org.vcpbridge.Displays1.service",
              "share/dbus-1/interfaces/org.vcpbridge.Displays1.xml"}
    files |= {f"include/{h}" for h in public_headers(source)}
    return files


def install_table(source):
    """The 'where, below the prefix' entries of docs/packaging.md's install
    table: paths, folders (ending in /) and names with a * in them."""
    import re
    with open(os.path.join(source, "docs", "packaging.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("| what | where, below the prefix |")
    rows = text[start:].split("\n\n", 1)[0].splitlines()[2:]
    return [path for row in rows for path in re.findall(r"`([^`]+)`", row.rsplit("|", 2)[1])]


def listed(path, entries, libdir):
    """Whether the table names an installed file: libdir is written lib/ there."""
    import fnmatch
    if path.startswith(libdir + "/"):
        path = "lib/" + path[len(libdir) + 1:]
    return any(path.startswith(e) if e.endswith("/") else fnmatch.fnmatch(path, e) for e in entries)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--consumer", required=True, help="the consumer project's folder")
    ap.add_argument("--version", required=True)
    ap.add_argument("--libdir", required=True)
    ap.add_argument("--udev-rules-dir", required=True)
    ap.add_argument("--systemd-user-unit-dir", required=True)
    ap.add_argument("--c-compiler", required=True)
    ap.add_argument("--c-flags", default="")
    ap.add_argument("--link-flags", default="")
    ap.add_argument("--udev-rule", dest="rules", action="append", default=[], help="a udev rule of the source tree")
    a = ap.parse_args()

    shutil.rmtree(a.scratch, ignore_errors=True)
    prefix = os.path.join(a.scratch, "prefix")
    problems = []
    run("cmake", "--install", a.build, "--prefix", prefix)

    # The installed tree, file for file (the build's configuration adds its
    # own vcpbridgeTargets-<config>.cmake).
    got = {f for f in tree(prefix) if not f.startswith(f"{a.libdir}/cmake/vcpbridge/vcpbridgeTargets-")}
    want = expected_files(a.source, a.version, a.libdir, a.udev_rules_dir, a.rules, a.systemd_user_unit_dir)
    for f in sorted(want - got):
        problems.append(f"not installed: {f}")
    for f in sorted(got - want):
        problems.append(f"installed, but not expected: {f}")
    # The packagers' guide names every file installed.
    entries = install_table(a.source)
    for f in sorted(got):
        if not listed(f, entries, a.libdir):
            problems.append(f"installed, but not in docs/packaging.md's install table: {f}")
    major = a.version.split(".")[0]
    lib = os.path.join(prefix, a.libdir)
    if os.path.exists(os.path.join(lib, "libvcpbridge.so")) and (
            os.readlink(os.path.join(lib, "libvcpbridge.so")) != f"libvcpbridge.so.{major}"
            or os.readlink(os.path.join(lib, f"libvcpbridge.so.{major}")) != f"libvcpbridge.so.{a.version}"):
        problems.append("the library's links are not libvcpbridge.so -> .so.MAJOR -> .so.VERSION")

    unit = os.path.join(prefix, a.systemd_user_unit_dir, "vcpctl-serve.service")
    alias = os.path.join(prefix, a.systemd_user_unit_dir, "vcpctl-watch.service")
    activation = os.path.join(prefix, "share", "dbus-1", "services", "org.vcpbridge.Displays1.service")
    if os.path.exists(unit) and os.path.exists(activation):
        problems += unit_problems(unit, activation, os.path.join(prefix, "bin", "vcpctl"))
    # An installed vcpctl-watch.service (enabled by name) goes on working.
    if os.path.lexists(alias) and os.readlink(alias) != "vcpctl-serve.service":
        problems.append(f"{alias} is not a link to vcpctl-serve.service")

    version = run(os.path.join(prefix, "bin", "vcpctl"), "--version").strip()
    if version != f"vcpctl {a.version}":
        problems.append(f"vcpctl --version printed {version!r}")

    env = dict(os.environ, VCPB_PLATFORM="simulated")
    flags = shlex.split(a.c_flags)
    link_flags = shlex.split(a.link_flags)
    consumer_c = os.path.join(a.consumer, "consumer.c")

    # The CMake package's way: a project of its own, told only the prefix.
    build = os.path.join(a.scratch, "cmake-consumer")
    try:
        run("cmake", "-S", a.consumer, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}",
            f"-DCMAKE_C_COMPILER={a.c_compiler}", f"-DCMAKE_C_FLAGS={a.c_flags}",
            f"-DCMAKE_EXE_LINKER_FLAGS={a.link_flags}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")
        run("cmake", "--build", build)
        out = run(os.path.join(build, "consumer"), env=env)
        if "consumer: 0 failed" not in out:
            problems.append(f"the CMake consumer: {out.strip()}")
    except RuntimeError as e:
        problems.append(f"the CMake consumer: {e}")

    # pkg-config's way, with the compiler by hand.
    pc_env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(lib, "pkgconfig"), PKG_CONFIG_LIBDIR="")
    try:
        pc_version = run("pkg-config", "--modversion", "vcpbridge", env=pc_env).strip()
        if pc_version != a.version:
            problems.append(f"pkg-config --modversion vcpbridge: {pc_version!r}")
        cflags = shlex.split(run("pkg-config", "--cflags", "vcpbridge", env=pc_env))
        libs = shlex.split(run("pkg-config", "--libs", "vcpbridge", env=pc_env))
        libdir = run("pkg-config", "--variable=libdir", "vcpbridge", env=pc_env).strip()
        if os.path.realpath(libdir) != os.path.realpath(lib):
            problems.append(f"pkg-config's libdir is {libdir}, the library is in {lib}")
        program = os.path.join(a.scratch, "pkg-config-consumer")
        run(a.c_compiler, *flags, "-std=c11", *cflags, consumer_c, "-o", program, *link_flags, *libs)
        out = run(program, env=dict(env, LD_LIBRARY_PATH=libdir))
        if "consumer: 0 failed" not in out:
            problems.append(f"the pkg-config consumer: {out.strip()}")
    except RuntimeError as e:
        problems.append(f"the pkg-config consumer: {e}")

    if problems:
        print(f"FAIL: the tree installed in {prefix}")
        for p in problems:
            print("  " + p)
        return 1
    print(f"ok: {len(want)} files installed; vcpctl {a.version}; the consumer built and ran, "
          "through find_package(vcpbridge CONFIG) and through pkg-config")
    return 0


if __name__ == "__main__":
    sys.exit(main())
