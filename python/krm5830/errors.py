# SPDX-License-Identifier: MIT
"""The library's result codes as exceptions."""

from __future__ import annotations

import errno as _errno
import os

# Result codes of libKRM5830 (krm5830.h).
OK = 1
BAD_REPLY = 0
E_PORT = -1
E_WRITE = -2
E_TIMEOUT = -4
E_THREAD = -5
E_RANGE = -6
E_NULL = -13


class Error(Exception):
    """Any failure of a request to the MCU.

    ``code`` is the library's result code (None when the binding itself
    refused before calling it), ``function`` the library function called.
    """

    code: int | None

    def __init__(self, message: str, code: int | None = None, function: str | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.function = function

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class LibraryNotFound(Error, OSError):
    """libKRM5830 could not be loaded."""


class PortError(Error, OSError):
    """The MCU's port is not open, or could not be opened.

    Also an OSError: ``errno`` names the cause (ENOENT, EACCES, EBUSY, ENOTTY,
    ECONNREFUSED when krm5830d is not running, ETIMEDOUT when it does not
    answer, ENOLINK when it has no line,
    ENOTCONN when the connection was closed), ``filename`` the port, and
    ``strerror`` the same sentence krm5830ctl prints.
    """

    def __init__(self, message: str, code: int | None = E_PORT, function: str | None = None, *,
                 errno: int, path: str | os.PathLike[str] | None = None) -> None:
        super().__init__(message, code, function)
        self.errno = errno
        self.strerror = message
        self.filename = None if path is None else os.fspath(path)


class PortNotFound(PortError, FileNotFoundError):
    """The port does not exist (errno ENOENT)."""


class PortPermissionDenied(PortError, PermissionError):
    """The port may not be opened by this user (errno EACCES)."""


class ServiceNotRunning(PortError, ConnectionRefusedError):
    """The port is krm5830d's socket, and krm5830d does not answer on it (errno ECONNREFUSED)."""


_PORT_ERRORS: dict[int, type[PortError]] = {
    _errno.ENOENT: PortNotFound, _errno.EACCES: PortPermissionDenied, _errno.ECONNREFUSED: ServiceNotRunning,
}


def port_error(message: str, function: str, errno: int, path: str | os.PathLike[str] | None) -> PortError:
    """The PortError for a diagnosis: the subclass that also is Python's OSError for `errno`."""
    kind = _PORT_ERRORS.get(errno, PortError)
    return kind(message, E_PORT, function, errno=errno, path=path)


class NoReply(Error):
    """The MCU did not answer within 1 s, or the request could not be written."""

    code: int

    def __init__(self, message: str, code: int, function: str | None = None) -> None:
        super().__init__(message, code, function)


class Refused(Error):
    """The MCU refused a setting, replied with the wrong length, or reported an unknown value."""

    code: int

    def __init__(self, message: str, code: int, function: str | None = None) -> None:
        super().__init__(message, code, function)


class InvalidValue(Error, ValueError):
    """An argument is out of range; nothing was sent to the MCU."""


class NoSuchChannel(InvalidValue, IndexError):
    """A channel index outside the feature's channels; nothing was sent."""


class LinkLost(Error, ConnectionError):
    """The line to the MCU is down: raised by an alarm iterator that waits on it."""


def closed_error(function: str) -> PortError:
    """The error of a request on a closed connection."""
    return PortError(f"{function}: the connection is closed", E_PORT, function, errno=_errno.ENOTCONN)


def error_for(code: int, function: str) -> Error:
    """The exception for a failed result `code` of `function`."""
    if code == E_PORT:
        return PortError(f"{function}: the MCU's port is not open (the connection was closed)", code, function,
                         errno=_errno.ENOTCONN)
    if code == E_TIMEOUT:
        return NoReply(f"{function}: no reply from the MCU within 1 s", code, function)
    if code == E_WRITE:
        return NoReply(f"{function}: the request could not be written to the MCU's port", code, function)
    if code == E_THREAD:
        return PortError(f"{function}: the library could not start its receiver thread", code, function,
                         errno=_errno.EAGAIN)
    if code in (E_RANGE, E_NULL):
        return InvalidValue(f"{function}: the library refused an argument (code {code})", code, function)
    if code == BAD_REPLY:
        return Refused(f"{function}: refused by the MCU, or a reply of the wrong length", code, function)
    return Refused(f"{function}: refused by the MCU (acknowledged {code}, not 1)", code, function)


def check(code: int, function: str) -> None:
    """Raises the exception for `code` unless it is success (1)."""
    if code != OK:
        raise error_for(code, function)
