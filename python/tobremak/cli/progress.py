"""Progress on stderr: a tqdm bar, shown only when stderr is a terminal, --quiet is off and the work
has taken longer than about a second."""

import sys

# Seconds of work before a bar appears: short runs stay silent.
SHOW_AFTER = 1.0


class _Silent:
    def update(self, count):
        pass

    def close(self):
        pass


def progress(total, unit, quiet, description=None):
    """An object with update(count) and close()."""
    if quiet or not sys.stderr.isatty():
        return _Silent()
    from tqdm import tqdm
    return tqdm(total=total, unit=unit, unit_scale=True, delay=SHOW_AFTER, file=sys.stderr,
                desc=description, leave=False, dynamic_ncols=True)
