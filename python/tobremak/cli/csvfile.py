"""CSV tables (spectra, coefficients), written whole or not at all (output.Output): `-` is
standard output."""

import csv
import io
import os

from .errors import Failure, shown
from .output import Output


def write_csv(path, header, rows):
    text = io.StringIO(newline="")
    writer = csv.writer(text)
    writer.writerow(header)
    for row in rows:
        writer.writerow([repr(float(value)) if not isinstance(value, int) else value
                         for value in row])
    write_whole(path, text.getvalue().encode())


def write_whole(path, data):
    """Writes data (bytes) to path through output.Output; Failure naming path when it fails."""
    with Output(path) as output:
        view = memoryview(data)
        while view:
            view = view[_write(output, view):]


def _write(output, view):
    try:
        return os.write(output.descriptor, view)
    except BrokenPipeError:
        raise
    except OSError as error:
        raise Failure(f"cannot write {shown(output.path)}: {error.strerror or error}") from None
