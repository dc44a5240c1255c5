# SPDX-License-Identifier: MIT
"""The package's version: the kit's version (the project's in CMakeLists.txt)."""

__version__ = "1.0.0"
