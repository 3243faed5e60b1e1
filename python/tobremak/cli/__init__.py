"""The `tobremak` command (`python3 -m tobremak`, or the console script `tobremak`)."""

from .main import main

__all__ = ["main"]
