"""The equaliser channel: one band boosted or cut by a gain in dB."""

from . import _blocks, _native, _routine
from ._record import Record, channel_count, copy_of, make_records
from .errors import Check, Status, explain, finite


# TOBREMA_initEQUCh's checks, in its order.
INIT_EQUCH_CHECKS = (
    Check(Status.ERR_SAMPLE_RATE, "sample_rate", "above 1 Hz"),
    Check(Status.ERR_LENGTH, "length", "at least 2 taps (after truncation)"),
    Check(Status.ERR_FREQUENCY, "freq1", "at least 1 Hz", lambda s: s["freq1"] < 1),
    Check(Status.ERR_FREQUENCY, "freq1",
          "out of range: must not exceed freq2 ({freq2!r} Hz), got {freq1!r}",
          lambda s: s["freq1"] > s["freq2"], form="plain"),
    Check(Status.ERR_FREQUENCY, "freq2", "below {nyquist}"),
)


class EqualiserChannel(Record):
    """The library's equaliser channel: boosts or cuts the band freq1 .. freq2 Hz by gain_db,
    within -range_db .. +range_db.

    A boost gives block + g * bandpass(block), a cut bandstop(block) + block / g, with
    g = 10 ** (|gain_db| / 20); the direct term is not delayed to match the filters' delay of
    (length - 1) / 2 samples, so the response ripples in and around the band (the mix hosts
    tuned to this channel rely on). The channel starts at 0 dB.

    Parameters:
        sample_rate: Hz, above 1.
        length: taps of both band filters, at least 2 (truncated to an int).
        freq1, freq2: the band in Hz, 1 <= freq1 <= freq2 < sample_rate / 2.
        range_db: the largest boost or cut in dB (its magnitude is used).
        channels: the number of channels, one record each, all at the same gain.

    Raises:
        TobremakError: a setting was refused; its parameter and status say which and why.
        TobremakMemoryError: the buffers could not be allocated.
    """

    _noun = "equaliser channel"

    def __init__(self, sample_rate, length, freq1, freq2, range_db, channels=1):
        arguments = (float(sample_rate), float(length), float(freq1), float(freq2),
                     float(range_db))
        channels = channel_count(channels)
        # In the library's order of checks; a range of infinity would give infinite gains.
        finite(Status.ERR_SAMPLE_RATE, sample_rate=arguments[0])
        finite(Status.ERR_LENGTH, length=arguments[1])
        finite(Status.ERR_FREQUENCY, freq1=arguments[2], freq2=arguments[3])
        finite(None, range_db=arguments[4])
        settings = dict(zip(("sample_rate", "length", "freq1", "freq2", "range_db"), arguments))
        records = make_records(_native.TOBREMA_EQUCh, _native.initEQUCh, arguments, channels,
                               explain(INIT_EQUCH_CHECKS, settings), _native.doneEQUCh)
        self._adopt(records, _native.doneEQUCh, (_native.initEQUCh, arguments))

    @property
    def gain_db(self):
        """The gain in dB; setting it is set_gain()."""
        return self._live().gainDB

    @gain_db.setter
    def gain_db(self, value):
        self.set_gain(value)

    def set_gain(self, gain_db):
        """Sets the gain in dB of every channel, clamped to -range_db .. +range_db.

        Raises:
            TobremakError: gain_db is NaN or infinite.
        """
        gain_db = float(gain_db)
        finite(None, gain_db=gain_db)
        self._each_locked(_native.setEQUChK, gain_db)

    def reset(self):
        """Sets the channel up again with its settings, keeping its gain: both filters' history
        back to zeros, as new."""
        gain_db = self.gain_db
        self._reset()
        self._each_locked(_native.setEQUChK, gain_db)

    process = _blocks.block_method(_native.fast.doEQUCh, False, """Processes a block.

        Parameters:
            block: the samples, one-dimensional for one channel, (frames, channels) for several
                (or (channels, frames) with axis=1); dtypes as FIRFilter.process.
            out: an array of the block's shape, float64 or float32, or None for a new one; when
                it overlaps block, block is copied first.
            axis: the axis that runs over time, for several channels.

        Returns:
            The processed samples (out when given). The filtered part lags by delay samples, the
            direct part does not.

        Raises:
            TypeError, ValueError, RuntimeError: as FIRFilter.process.
        """, _routine.raise_failure, _routine.installed)

    @property
    def delay(self):
        """The latency of the band filters in samples, (length - 1) / 2; the direct term of the
        mix is not delayed, so a boost or cut is not a pure delay of any length."""
        return (self._live().bandPass.length - 1) / 2

    @property
    def gain_factor(self):
        """The linear gain g = 10 ** (|gain_db| / 20) the mix uses."""
        return self._live().gainFactor

    @property
    def range_db(self):
        """The largest boost or cut in dB (positive)."""
        return self._live().range

    @property
    def sample_rate(self):
        """The sample rate in Hz."""
        return self._live().sampleRate

    @property
    def length(self):
        """The taps of each band filter."""
        return self._live().bandPass.length

    @property
    def freq1(self):
        """The lower band edge in Hz."""
        return self._live().bandPass.freq1

    @property
    def freq2(self):
        """The upper band edge in Hz."""
        return self._live().bandPass.freq2

    @property
    def band_pass_coefficients(self):
        """A copy of the band-pass kernel."""
        return self._locked(lambda record: copy_of(record.bandPass.coeffs,
                                                   record.bandPass.length))

    @property
    def band_stop_coefficients(self):
        """A copy of the band-stop kernel."""
        return self._locked(lambda record: copy_of(record.bandStop.coeffs,
                                                   record.bandStop.length))

    def __repr__(self):
        if self._closing:
            return "<EqualiserChannel closed>"
        return (f"<EqualiserChannel {self.freq1!r}..{self.freq2!r} Hz length={self.length} "
                f"gain_db={self.gain_db!r} range_db={self.range_db!r}>")
