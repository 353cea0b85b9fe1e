"""Builds quarvel's Python module with CMake for pip: the extension is the
quarvel_python target, configured without the tools and the tests."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(quarvel\s+VERSION\s+(\S+)", text)[1]


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        for tool in ("cmake", "ninja"):
            if shutil.which(tool) is None:
                sys.exit(f"building quarvel needs {tool} (the Debian packages cmake and ninja-build)")
        # One build folder per interpreter, kept between installs so that a second
        # pip install builds only what changed.
        tag = f"{sys.implementation.cache_tag}-{sys.platform}"
        build = ROOT / "build" / f"pip-{tag}"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_TESTING=OFF",
            "-DQUARVEL_BUILD_CHECK=OFF",
            "-DQUARVEL_BUILD_RUN=OFF",
            "-DQUARVEL_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "quarvel_python"], check=True)
        built = next((build / "python" / "quarvel").glob("_quarvel*" + os.path.splitext(
            self.get_ext_filename("x"))[1]))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["quarvel"],
    package_dir={"": "python"},
    package_data={"quarvel": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("quarvel._quarvel")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
