# SPDX-License-Identifier: MIT
"""Finds libKRM5830 and declares the C signatures the binding calls."""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

SONAME = "libKRM5830.so.1"

_P = ctypes.POINTER
_int_p = _P(ctypes.c_int)

#: The C alarm callback type: void (*)(unsigned char alarm).
ALARM_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_ubyte)

# name -> (restype, argtypes); every request function returns int.
_SIGNATURES: dict[str, tuple[object, list[object]]] = {
    "Connect": (ctypes.c_int, []),
    "Disconnect": (None, []),
    "RegisterSystemAlarmCallBackFunction": (None, [ALARM_CALLBACK]),
    "Get_BIOS_Version": (ctypes.c_ubyte, [ctypes.c_char_p, ctypes.c_int]),
    "Get_DLL_Version": (None, [_int_p, _int_p]),
    "GetGsensorData": (ctypes.c_int, [ctypes.c_int, _P(ctypes.c_ubyte), ctypes.c_int]),
    "SetGsensorData": (ctypes.c_int, [ctypes.c_int, _P(ctypes.c_ubyte), ctypes.c_int]),
}

# The kit's extensions beyond the 52 (krm5830_extensions.h): connecting to a
# named port without the environment, and krm5830ctl's port diagnosis.
_EXTENSIONS: dict[str, tuple[object, list[object]]] = {
    "KRM5830_ConnectPort": (ctypes.c_int, [ctypes.c_char_p]),
    "KRM5830_ExplainPortFailure": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                                  ctypes.c_char_p, ctypes.c_int]),
}

# Queries with N int outputs, sets with N int inputs.
_QUERIES = {
    "GetMCUVersion": 1, "GetHWVersion": 1, "GetDTPVersion": 1, "GetBLVersion": 1,
    "GetIgnitionStatus": 1, "GetSupplyVoltage": 1, "GetPowerType": 1,
    "GetDelayTimeOption": 4, "GetStartupShutdownOption": 1, "GetAlarmTimer": 3,
    "GetRTCStatus": 1, "GetWatchdogConfig": 2, "GetFlashStatus": 1,
    "GetWWANStatus": 5, "GetWiFiStatus": 6, "GetBTStatus": 3, "GetGPSStatus": 1,
    "GetUSBStatus": 4, "GetSIMCardStatus": 4, "GetPCIESlotMode": 2,
    "GetGPOStatus": 4, "GetGPIStatus": 4, "GetProgramLEDStatus": 4,
    "GetWakeOnLanStatus": 1, "GetExternal12VStatus": 1,
}
_SETS = {
    "SetDelayTimeOption": 4, "SetStartupShutdownOption": 1, "SetAlarmTimer": 3,
    "SetRTCTimer": 3, "SetRTCControl": 1, "SetWatchdogControl": 1, "SetWatchdogTimer": 1,
    "SetFlashUpdate": 0, "SetLoadDefault": 0, "SetWWANControl": 5, "SetWiFiControl": 6,
    "SetBTControl": 3, "SetGPSControl": 1, "SetUSBControl": 4, "SetSIMCardSelect": 4,
    "SetGPOControl": 4, "SetProgramLEDControl": 4, "SetWakeOnLanControl": 1,
    "SetExternal12VControl": 1,
}
for _name, _count in _QUERIES.items():
    _SIGNATURES[_name] = (ctypes.c_int, [_int_p] * _count)
for _name, _count in _SETS.items():
    _SIGNATURES[_name] = (ctypes.c_int, [ctypes.c_int] * _count)

_lock = threading.Lock()
_library: ctypes.CDLL | None = None


def candidates() -> list[str]:
    """Where the library is looked for, in order.

    ``$KRM5830_LIBRARY`` alone when set; else the build tree beside this
    source tree (``build/lib``), then the system's loader by SONAME.
    """
    named = os.environ.get("KRM5830_LIBRARY")
    if named:
        return [named]
    build_tree = Path(__file__).resolve().parents[2] / "build" / "lib" / SONAME
    found = [str(build_tree)] if build_tree.is_file() else []
    return found + [SONAME]


def library() -> ctypes.CDLL:
    """The loaded library with its signatures declared (loaded once)."""
    global _library
    with _lock:
        if _library is None:
            _library = _load()
        return _library


def _load() -> ctypes.CDLL:
    from .errors import LibraryNotFound

    tried = []
    for path in candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path}: {e}")
            continue
        missing = [name for name in _EXTENSIONS if not hasattr(lib, name)]
        if missing:
            tried.append(f"{path}: lacks {', '.join(missing)} (a libKRM5830 older than this binding)")
            continue
        for name, (restype, argtypes) in (_SIGNATURES | _EXTENSIONS).items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        return lib
    raise LibraryNotFound("cannot load libKRM5830 (set KRM5830_LIBRARY to its path): " + "; ".join(tried))


def query_count(name: str) -> int:
    """How many int outputs the query `name` has."""
    return _QUERIES[name]
