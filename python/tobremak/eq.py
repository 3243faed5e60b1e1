"""The equaliser channel: one band boosted or cut by a gain in dB."""

from . import _blocks, _native
from ._record import Record, copy_of
from .errors import Status, check, finite, out_of_range
from . import fir


class EqualiserChannel(Record):
    """Boosts or cuts the band freq1 .. freq2 Hz by gain_db, within -range_db .. +range_db.

    A boost gives block + g * bandpass(block), a cut bandstop(block) + block / g, with
    g = 10 ** (|gain_db| / 20); the direct term is not delayed to match the filters' delay of
    (length - 1) / 2 samples. The channel starts at 0 dB.
    """

    _noun = "equaliser channel"

    def __init__(self, sample_rate, length, freq1, freq2, range_db):
        arguments = (float(sample_rate), float(length), float(freq1), float(freq2),
                     float(range_db))
        # In the library's order of checks; a range of infinity would give infinite gains.
        finite(Status.ERR_SAMPLE_RATE, sample_rate=arguments[0])
        finite(Status.ERR_LENGTH, length=arguments[1])
        finite(Status.ERR_FREQUENCY, freq1=arguments[2], freq2=arguments[3])
        finite(None, range_db=arguments[4])
        record = _native.TOBREMA_EQUCh()
        status = _native.initEQUCh(record, *arguments)
        sample_rate, length, freq1, freq2, _ = arguments

        def explain(code):
            if code == 3:
                return out_of_range("sample_rate", sample_rate, "above 1 Hz")
            if code == 7:
                return out_of_range("length", length, "at least 2 taps (after truncation)")
            if code == 4:
                if freq1 < 1:
                    return out_of_range("freq1", freq1, "at least 1 Hz")
                if freq1 > freq2:
                    return ("freq1", f"out of range: must not exceed freq2 ({freq2!r} Hz), got "
                            f"{freq1!r}")
                return out_of_range("freq2", freq2,
                                    f"below half the sample rate ({0.5 * sample_rate!r} Hz)")
            return None

        check(status, explain)
        self._adopt(record, _native.doneEQUCh, (_native.initEQUCh, arguments))

    @property
    def gain_db(self):
        return self._live().gainDB

    @gain_db.setter
    def gain_db(self, value):
        self.set_gain(value)

    def set_gain(self, gain_db):
        """Sets the gain in dB, clamped to -range_db .. +range_db."""
        gain_db = float(gain_db)
        finite(None, gain_db=gain_db)
        self._locked(_native.setEQUChK, gain_db)

    def reset(self):
        """Sets the channel up again with its settings, keeping its gain: both filters' history
        back to zeros, as new."""
        gain_db = self.gain_db
        self._reset()
        self._locked(_native.setEQUChK, gain_db)

    process = _blocks.block_method(_native.fast.doEQUCh, False, """Processes one block. out
        must be another array; when it overlaps block, block is copied first. The filtered part
        lags by delay samples, the direct part does not.""", fir._raise_routine_failure,
                                   fir._installed_routines)

    @property
    def delay(self):
        """The latency of the band filters in samples, (length - 1) / 2; the direct term of the
        mix is not delayed, so a boost or cut is not a pure delay of any length."""
        return (self._live().bandPass.length - 1) / 2

    @property
    def gain_factor(self):
        return self._live().gainFactor

    @property
    def range_db(self):
        return self._live().range

    @property
    def sample_rate(self):
        return self._live().sampleRate

    @property
    def length(self):
        return self._live().bandPass.length

    @property
    def freq1(self):
        return self._live().bandPass.freq1

    @property
    def freq2(self):
        return self._live().bandPass.freq2

    @property
    def band_pass_coefficients(self):
        return self._locked(lambda record: copy_of(record.bandPass.coeffs,
                                                   record.bandPass.length))

    @property
    def band_stop_coefficients(self):
        return self._locked(lambda record: copy_of(record.bandStop.coeffs,
                                                   record.bandStop.length))

    def __repr__(self):
        if self.closed:
            return "<EqualiserChannel closed>"
        return (f"<EqualiserChannel {self.freq1!r}..{self.freq2!r} Hz length={self.length} "
                f"gain_db={self.gain_db!r} range_db={self.range_db!r}>")
