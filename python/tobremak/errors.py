"""Status codes of the init functions and the exceptions they become."""

import math
from enum import IntEnum
from typing import NamedTuple


class Status(IntEnum):
    """The status codes of the library's init functions (0 is success)."""

    OK = 0
    ERR_NULL_RECORD = 1
    ERR_KIND = 2
    ERR_SAMPLE_RATE = 3
    ERR_FREQUENCY = 4
    ERR_WINDOW_TYPE = 5
    ERR_WINDOW_PARAM = 6
    ERR_LENGTH = 7
    ERR_FHT_SIZE = 8
    ERR_NO_LENGTH = 9
    ERR_SHAPE = 10
    ERR_NO_MEMORY = 11


class TobremakError(ValueError):
    """An init function refused its arguments, or the binding refused a setting first.

    ``status`` is the library's status code (a :class:`Status` where it is a known one) and
    ``parameter`` the name of the Python parameter at fault, which the message starts with. A
    setting that is NaN or infinite is refused by the binding before the library sees it, with the
    library's code for that parameter, or None for a parameter the library has no check for
    (amplitudes, phases, offsets, levels of the pulser, the analyser's reference and window).
    """

    def __init__(self, status, message, parameter=None):
        super().__init__(message)
        try:
            self.status = Status(status)
        except ValueError:
            self.status = status
        self.parameter = parameter


class TobremakMemoryError(TobremakError, MemoryError):
    """A record's buffers could not be allocated; the library kept nothing. Both a TobremakError
    and a MemoryError."""


class Check(NamedTuple):
    """One check of an init function: the status it returns, the parameter at fault, the rule
    the value must meet (a text formatted with the settings, "{nyquist}" being half the sample
    rate) and, where several checks share a status, failed(settings) telling whether this one is
    the check that refused. A table lists an init function's checks in the order it makes them."""

    status: Status
    parameter: str
    rule: str
    failed: object = None
    # The message's form: "range" gives "PARAMETER out of range: must be RULE, got VALUE", "plain"
    # gives "PARAMETER RULE".
    form: str = "range"


def explain(table, settings, names=None):
    """The explain(status) function of check() for an init function's table of checks.

    settings maps each parameter to its value; names maps a table's parameter to the name the
    caller knows it by (FIRFilter.lowpass calls freq1 its cutoff)."""
    names = names or {}
    fields = dict(settings)
    if "sample_rate" in fields:
        fields["nyquist"] = f"half the sample rate ({0.5 * fields['sample_rate']!r} Hz)"
    fields.update({f"{key}_name": names.get(key, key) for key in settings})

    def reason(status):
        for row in table:
            if row.status == status and (row.failed is None or row.failed(settings)):
                name = names.get(row.parameter, row.parameter)
                rule = row.rule.format(**fields)
                if row.form == "plain":
                    return name, rule
                return out_of_range(name, settings[row.parameter], rule)
        return None

    return reason


def check(status, explain):
    """Raises for a non-zero status.

    explain(status) gives (parameter, message) for the codes the calling init function can return,
    or None for a code it does not expect.

    Raises:
        TobremakMemoryError: status is ERR_NO_MEMORY.
        TobremakError: any other non-zero status.
    """
    if status == Status.OK:
        return
    if status == Status.ERR_NO_MEMORY:
        raise TobremakMemoryError(status, "out of memory: the record's buffers could not be "
                                  "allocated")
    reason = explain(status)
    if reason is None:
        raise TobremakError(status, f"unexpected status {status}")
    parameter, message = reason
    raise TobremakError(status, f"{parameter} {message}", parameter)


def out_of_range(name, value, rule):
    """The text of a range error: 'sample_rate out of range: must be above 1 Hz, got 0.5'."""
    return name, f"out of range: must be {rule}, got {value!r}"


def finite(status, names=None, **settings):
    """Raises TobremakError for the first setting that is NaN or infinite, naming it (by its name
    in names, when given)."""
    for name, value in settings.items():
        if not math.isfinite(value):
            shown = (names or {}).get(name, name)
            raise TobremakError(status, f"{shown} must be a finite number, got {value!r}", shown)
