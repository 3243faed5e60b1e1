"""CSV tables (spectra, coefficients), written beside their name first and renamed when complete."""

import csv
import os

from .errors import Failure


def write_csv(path, header, rows):
    temporary = os.path.join(os.path.dirname(os.path.abspath(path)),
                             f".{os.path.basename(path)}.part")
    try:
        with open(temporary, "w", newline="") as handle:
            writer = csv.writer(handle)
            writer.writerow(header)
            for row in rows:
                writer.writerow([repr(float(value)) if not isinstance(value, int) else value
                                 for value in row])
        os.replace(temporary, path)
    except OSError as error:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise Failure(f"cannot write {path}: {error.strerror or error}") from None
