"""The wheel carries a shared library, so it is tagged for the library's
platform (py3-none-linux_x86_64, say) rather than pure; any Python 3 can
load it. build_wheel.py names the platform of a Windows DLL it packs."""

import os

from setuptools import setup
from wheel.bdist_wheel import bdist_wheel


class PlatformWheel(bdist_wheel):
    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", os.environ.get("VCPBRIDGE_WHEEL_PLATFORM", platform)


setup(cmdclass={"bdist_wheel": PlatformWheel})
