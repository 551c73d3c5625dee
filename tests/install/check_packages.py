#!/usr/bin/env python3
"""Makes the build's package with CPack and checks it from the outside.

    check_packages.py deb --build DIR --scratch DIR --version V [--udev-rule FILE...]
    check_packages.py zip --build DIR --scratch DIR --version V --arch x86|x64 --wine-run "RUNNER PREFIX"

deb: the fields (name, version, architecture, dependencies, every one of
them installed on this machine in a version that satisfies it; every shared
library that the binaries name without linking it, which they load at run
time, stated as a dependency or a recommendation), no maintainer script but
the ldconfig trigger, and the contents, file for file; lintian finds no
error and no warning that the package does not override with a written
reason; then dpkg installs it into a scratch root with a database of its
own, vcpctl --version runs from there, and dpkg removes it without a trace.

zip: the contents, file for file, the binaries byte for byte those the build
tested, and vcpctl.exe --version run from the unpacked zip under Wine.
"""
import argparse
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import zipfile


def run(*cmd, env=None, check=True):
    r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=240)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: exit status {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def make_package(generator, build, out):
    shutil.rmtree(out, ignore_errors=True)
    run("cpack", "-G", generator, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out)
    found = glob.glob(os.path.join(out, "*.deb" if generator == "DEB" else "*.zip"))
    if len(found) != 1:
        raise RuntimeError(f"cpack made {found}")
    return found[0]


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


# ---- .deb -------------------------------------------------------------------

def lintian_problems(deb, overrides):
    """lintian's errors and warnings, and every override without a comment
    above it that says why."""
    if not shutil.which("lintian"):
        return ["lintian is not installed (scripts/setup.sh installs it)"]
    problems = []
    r = run("lintian", "--no-tag-display-limit", deb, check=False)
    problems += [f"lintian: {line}" for line in r.stdout.splitlines() if re.match(r"[EW]: ", line)]
    if r.returncode not in (0, 2) and not problems:  # 2: it found errors, which are listed
        problems.append(f"lintian: exit status {r.returncode}\n{r.stderr}")
    reason = False
    for line in open(overrides).read().splitlines():
        if line.startswith("#"):
            reason = True
        elif line.strip():
            if not reason:
                problems.append(f"a lintian override without a reason above it: {line}")
        else:
            reason = False
    return problems



def satisfied(dependency):
    """Whether this machine has a package that satisfies 'name (op version)'."""
    for alternative in dependency.split("|"):
        m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\w+)?\s*(?:\((<<|<=|=|>=|>>)\s*([^)\s]+)\))?\s*", alternative)
        if not m:
            return False
        r = run("dpkg-query", "-W", "-f=${Status} ${Version}\n", m[1], check=False)
        for line in r.stdout.splitlines():
            status, _, installed = line.rpartition(" ")
            if status != "install ok installed":
                continue
            if not m[2] or run("dpkg", "--compare-versions", installed, m[2], m[3], check=False).returncode == 0:
                return True
    return False


def check_deb(a, problems):
    deb = make_package("DEB", a.build, os.path.join(a.scratch, "out"))
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Section"):
        fields[name] = run("dpkg-deb", "--field", deb, name).stdout.strip()
    arch = run("dpkg", "--print-architecture").stdout.strip()
    if fields["Package"] != "vcpbridge" or fields["Version"] != a.version or fields["Architecture"] != arch:
        problems.append(f"package {fields['Package']} {fields['Version']} {fields['Architecture']}, "
                        f"want vcpbridge {a.version} {arch}")
    depends = [d.strip() for d in fields["Depends"].split(",") if d.strip()]
    names = {re.split(r"[\s(:]", d, maxsplit=1)[0] for d in depends}
    for want in ("libc6", "libstdc++6"):
        if want not in names:
            problems.append(f"Depends does not state {want}: {fields['Depends']!r}")
    for d in depends:
        if not satisfied(d):
            problems.append(f"this machine does not satisfy the dependency {d}")
    if not fields["Maintainer"]:
        problems.append("no Maintainer")

    # Libraries loaded at run time: sonames in the binaries that they do not
    # link. dpkg-shlibdeps sees only the linked ones.
    stated = names | {re.split(r"[\s(:]", d.strip(), maxsplit=1)[0]
                      for d in run("dpkg-deb", "--field", deb, "Recommends").stdout.split(",") if d.strip()}
    arch_packages = {}
    for binary in (os.path.join(a.build, "vcpctl"), *glob.glob(os.path.join(a.build, "libvcpbridge.so.*.*"))):
        data = open(binary, "rb").read()
        linked = set(re.findall(r"NEEDED\s+(\S+)", run("objdump", "-p", binary).stdout))
        own = {os.path.basename(p) for p in glob.glob(os.path.join(a.build, "libvcpbridge.so.*"))}
        for soname in sorted({m.decode() for m in re.findall(rb"lib[A-Za-z0-9_+-]+\.so\.[0-9]+", data)}
                             - linked - own):
            if soname not in arch_packages:
                owners = run("dpkg", "-S", f"*/{soname}", check=False).stdout
                arch_packages[soname] = {line.split(":")[0] for line in owners.splitlines()
                                         if line.split(":")[1] in (arch, " ") or line.count(":") == 1}
            if not arch_packages[soname]:
                problems.append(f"{os.path.basename(binary)} loads {soname}, which no package here provides")
            elif not arch_packages[soname] & stated:
                problems.append(f"{os.path.basename(binary)} loads {soname} ({', '.join(sorted(arch_packages[soname]))}) "
                                "at run time, but the package neither depends on it nor recommends it")

    control = os.path.join(a.scratch, "control")
    shutil.rmtree(control, ignore_errors=True)
    run("dpkg-deb", "--control", deb, control)
    # dpkg would run a maintainer script on this machine: the ldconfig
    # trigger serves instead.
    scripts = sorted(f for f in os.listdir(control) if f in ("preinst", "postinst", "prerm", "postrm"))
    if scripts:
        problems.append(f"maintainer scripts {scripts}; the package needs none")
    triggers = os.path.join(control, "triggers")
    if not os.path.exists(triggers) or open(triggers).read().split() != ["activate-noawait", "ldconfig"]:
        problems.append("no ldconfig trigger (activate-noawait ldconfig)")
    shlibs = open(os.path.join(control, "shlibs")).read().split() if os.path.exists(
        os.path.join(control, "shlibs")) else []
    major = a.version.split(".")[0]
    if shlibs[:2] != ["libvcpbridge", major]:
        problems.append(f"shlibs {shlibs}, want libvcpbridge {major}")

    listing = run("dpkg-deb", "--contents", deb).stdout
    files = {line.split()[5].lstrip(".") for line in listing.splitlines() if not line.startswith("d")}
    libdir = f"/usr/{a.libdir}"
    want = {
        f"{libdir}/libvcpbridge.so.{a.version}", f"{libdir}/libvcpbridge.so.{major}", f"{libdir}/libvcpbridge.so",
        "/usr/bin/vcpctl", "/usr/share/man/man1/vcpctl.1.gz",
        "/usr/share/bash-completion/completions/vcpctl", "/usr/share/zsh/vendor-completions/_vcpctl",
        "/usr/share/fish/vendor_completions.d/vcpctl.fish",
        f"{libdir}/cmake/vcpbridge/vcpbridgeConfig.cmake", f"{libdir}/cmake/vcpbridge/vcpbridgeConfigVersion.cmake",
        f"{libdir}/cmake/vcpbridge/vcpbridgeTargets.cmake", f"{libdir}/pkgconfig/vcpbridge.pc",
        "/usr/share/doc/vcpbridge/README.md", "/usr/share/doc/vcpbridge/LICENSE",
        "/usr/share/doc/vcpbridge/copyright", "/usr/share/doc/vcpbridge/changelog.gz",
        "/usr/share/lintian/overrides/vcpbridge",
        os.path.join("/usr", a.systemd_user_unit_dir, "vcpctl-serve.service"),
        os.path.join("/usr", a.systemd_user_unit_dir, "vcpctl-watch.service"),
        "/usr/share/dbus-1/services/org.vcpbridge.Displays1.service",
        "/usr/share/dbus-1/interfaces/org.vcpbridge.Displays1.xml",
        "/usr/share/gnome-shell/extensions/focus@vcpbridge/metadata.json",
        "/usr/share/gnome-shell/extensions/focus@vcpbridge/extension.js",
        "/usr/share/gnome-shell/extensions/focus@vcpbridge/prefs.js",
        "/usr/share/gnome-shell/extensions/focus@vcpbridge/schemas/org.gnome.shell.extensions.vcpbridge.gschema.xml",
        "/usr/share/gnome-shell/extensions/focus@vcpbridge/schemas/gschemas.compiled",
    } | {os.path.join("/usr", a.udev_rules_dir, os.path.basename(r)) for r in a.rules}
    want |= {f"/usr/include/{h}" for h in os.listdir(os.path.join(a.source, "include")) if h.endswith(".h")}
    files = {f for f in files if not f.startswith(f"{libdir}/cmake/vcpbridge/vcpbridgeTargets-")}
    for f in sorted(want - files):
        problems.append(f"not in the package: {f}")
    for f in sorted(files - want):
        problems.append(f"in the package, but not expected: {f}")
    problems += lintian_problems(deb, os.path.join(a.source, "data", "debian", "lintian-overrides"))
    if problems:
        return

    # dpkg, into a root and a database of the test's own.
    root = os.path.join(a.scratch, "root")
    shutil.rmtree(root, ignore_errors=True)
    admin = os.path.join(root, "var", "lib", "dpkg")
    for d in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, d))
    open(os.path.join(admin, "status"), "w").close()
    dpkg = ["dpkg", f"--root={root}", f"--admindir={admin}", "--force-not-root", "--force-depends",
            "--force-script-chrootless", f"--log={os.path.join(a.scratch, 'dpkg.log')}"]
    run(*dpkg, "--install", deb)
    status = run("dpkg", f"--root={root}", f"--admindir={admin}", "--status", "vcpbridge").stdout
    if "Status: install ok installed" not in status:
        problems.append("dpkg did not install it:\n" + status)
    version = run(os.path.join(root, "usr", "bin", "vcpctl"), "--version").stdout.strip()
    if version != f"vcpctl {a.version}":
        problems.append(f"the installed vcpctl --version printed {version!r}")
    run(*dpkg, "--purge", "vcpbridge")
    left = [os.path.join(folder, f) for folder, _, fs in os.walk(os.path.join(root, "usr")) for f in fs]
    if left:
        problems.append(f"dpkg --purge left {left}")

    if not problems:
        print(f"ok: {os.path.basename(deb)}: Depends {fields['Depends']}; loaded at run time "
              f"{', '.join(sorted(arch_packages)) or 'nothing'}, recommended; {len(want)} files; installed into "
              f"{root} and purged; vcpctl {a.version}")


# ---- .zip -------------------------------------------------------------------

def check_zip(a, problems):
    package = make_package("ZIP", a.build, os.path.join(a.scratch, "out"))
    top = f"vcpbridge-{a.version}-{'win64' if a.arch == 'x64' else 'win32'}"
    if os.path.basename(package) != top + ".zip":
        problems.append(f"the zip is {os.path.basename(package)}, want {top}.zip")
    built = {
        "bin/vcpbridge.dll": "vcpbridge.dll", "bin/vcpctl.exe": "vcpctl.exe", "bin/vcpbridge-tray.exe": "vcpbridge-tray.exe",
        "lib/vcpbridge.lib": "vcpbridge.lib", "lib/libvcpbridge.dll.a": "libvcpbridge.dll.a",
    }
    sources = {"include/vcpbridge.h": "include/vcpbridge.h", "README.md": "README.md", "LICENSE": "LICENSE"}
    with zipfile.ZipFile(package) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
        want = {f"{top}/{n}" for n in list(built) + list(sources)}
        for n in sorted(want - names):
            problems.append(f"not in the zip: {n}")
        for n in sorted(names - want):
            problems.append(f"in the zip, but not expected: {n}")
        unpacked = os.path.join(a.scratch, "unpacked")
        shutil.rmtree(unpacked, ignore_errors=True)
        z.extractall(unpacked)
    for name, path in list(built.items()) + [(n, os.path.join(a.source, p)) for n, p in sources.items()]:
        mine = os.path.join(unpacked, top, name)
        theirs = path if os.path.isabs(path) else os.path.join(a.build, path)
        if os.path.exists(mine) and not same_bytes(mine, theirs):
            problems.append(f"{name} is not the build's {theirs}")
    if problems:
        return
    runner = shlex.split(a.wine_run)
    r = run(*runner, os.path.join(unpacked, top, "bin", "vcpctl.exe"), "--version", check=False)
    if r.returncode != 0 or r.stdout.strip() != f"vcpctl {a.version}":
        problems.append(f"vcpctl.exe --version from the zip: exit status {r.returncode}, {r.stdout!r} {r.stderr!r}")
    if not problems:
        print(f"ok: {os.path.basename(package)}: {len(want)} files, the binaries the build tested; "
              f"vcpctl.exe {a.version} runs from it")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kind", choices=["deb", "zip"])
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--libdir", default="lib")
    ap.add_argument("--udev-rules-dir", default="lib/udev/rules.d")
    ap.add_argument("--systemd-user-unit-dir", default="lib/systemd/user")
    ap.add_argument("--arch", choices=["x86", "x64"])
    ap.add_argument("--wine-run")
    ap.add_argument("--udev-rule", dest="rules", action="append", default=[], help="a udev rule of the source tree")
    a = ap.parse_args()
    problems = []
    try:
        (check_deb if a.kind == "deb" else check_zip)(a, problems)
    except RuntimeError as e:
        problems.append(str(e))
    if problems:
        print(f"FAIL: the {a.kind} package of {a.build}")
        for p in problems:
            print("  " + p)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
