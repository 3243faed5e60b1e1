"""Tests of the tobremak command."""
