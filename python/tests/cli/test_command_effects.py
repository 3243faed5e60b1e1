"""The effects' settings: parsed once, never changed, bound anew for every file."""

import pickle

import pytest

from tobremak.cli import effects


class Options:
    keep_latency = False
    attenuation = 60.0


def test_settings_are_frozen_and_bind_for_each_rate():
    chain = effects.parse_chain("lowpass 1000 eq 800 1200 6 fade out 0.5 norm -1".split(),
                                Options())
    parsed = repr(chain)
    bound = {rate: effects.bind_chain(chain, rate, 10 * rate) for rate in (48000, 8000)}
    # Each rate gets its own automatic lengths and fade start; the settings stay as parsed.
    assert bound[48000][0].taps != bound[8000][0].taps
    assert bound[48000][1].taps != bound[8000][1].taps
    assert (bound[48000][2].start, bound[8000][2].start) == (9.5 * 48000, 9.5 * 8000)
    assert repr(chain) == parsed
    assert chain == effects.parse_chain("lowpass 1000 eq 800 1200 6 fade out 0.5 norm -1".split(),
                                        Options())
    # Shipped to another process (a cluster's worker) they arrive the same.
    assert pickle.loads(pickle.dumps(chain)) == chain
    for settings in chain:
        with pytest.raises(AttributeError, match="parsed once and never changed"):
            setattr(settings, settings.fields[0], None)
