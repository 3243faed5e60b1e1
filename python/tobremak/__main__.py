"""python3 -m tobremak: the `tobremak` command."""

import sys

from .cli import main

sys.exit(main())
