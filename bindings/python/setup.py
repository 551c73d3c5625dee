"""The wheel carries a shared library, so it is tagged for the library's
platform (py3-none-linux_x86_64, say) rather than pure; any Python 3 can
load it. build_wheel.py names the platform of a Windows DLL it packs.

A wheel or source package without the library inside would fail at import
on a machine without the .deb, so both stop with what to run instead:
build_wheel.py puts the library built by CMake beside the sources first."""

import os
from pathlib import Path

from setuptools import setup
from setuptools.command.sdist import sdist
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
LIBRARIES = ("libvcpbridge.so.1", "vcpbridge.dll")

NO_LIBRARY = """the vcpbridge package needs the vcpbridge library inside it ({libraries} in
{folder}), and there is none. Build the library, then the wheel with it, from
the repository's top folder:

    cmake --preset dev && cmake --build --preset dev -j6
    /usr/bin/python3 bindings/python/build_wheel.py --library build/dev/libvcpbridge.so.1 --out dist/

(build_wheel.py copies the library beside the sources and runs this build;
see docs/python.md)."""


def require_library() -> None:
    folder = HERE / "src" / "vcpbridge"
    if not any((folder / name).exists() for name in LIBRARIES):
        raise SystemExit("error: " + NO_LIBRARY.format(libraries=" or ".join(LIBRARIES), folder=folder))


class PlatformWheel(bdist_wheel):
    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", os.environ.get("VCPBRIDGE_WHEEL_PLATFORM", platform)

    def run(self) -> None:
        require_library()
        super().run()


class LibrarySdist(sdist):
    def run(self) -> None:
        require_library()
        super().run()


setup(cmdclass={"bdist_wheel": PlatformWheel, "sdist": LibrarySdist})
