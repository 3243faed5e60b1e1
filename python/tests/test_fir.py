"""FIR filters against SciPy: responses against freqz, filtering against lfilter, rank filters
against sorted sliding windows; the automatic designs, errors, the closed record, the routine."""

import copy
import gc
import pickle

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy import signal

import tobremak
from tobremak import FIRFilter, Kind, TobremakError, Window

from conftest import assert_bits_equal

RATE = 1000.0

LINEAR_DESIGNS = [
    ("lowpass cubic", lambda: FIRFilter.lowpass(RATE, 31, 120.0, Window.CUBIC)),
    ("lowpass sinc even", lambda: FIRFilter.lowpass(RATE, 24, 200.0, Window.SINC)),
    ("highpass cubic wide", lambda: FIRFilter.highpass(RATE, 41, 250.0, Window.CUBIC, 0.8)),
    ("highpass sinc", lambda: FIRFilter.highpass(RATE, 40, 90.0, Window.SINC)),
    ("bandpass sinc", lambda: FIRFilter.bandpass(RATE, 51, 100.0, 300.0, Window.SINC)),
    ("bandpass cubic even", lambda: FIRFilter.bandpass(RATE, 32, 150.0, 200.0, Window.CUBIC)),
    ("bandstop sinc", lambda: FIRFilter.bandstop(RATE, 45, 200.0, 260.0, Window.SINC)),
    ("bandstop cubic narrow", lambda: FIRFilter.bandstop(RATE, 60, 50.0, 400.0, Window.CUBIC, 1.7)),
]


@pytest.fixture(params=LINEAR_DESIGNS, ids=[name for name, _ in LINEAR_DESIGNS])
def linear_filter(request):
    with request.param[1]() as design:
        yield design


def test_response_matches_freqz(linear_filter):
    frequencies = np.linspace(0.0, RATE / 2, 257)
    _, transfer = signal.freqz(linear_filter.coefficients, worN=frequencies, fs=RATE)
    magnitude = np.abs(transfer)
    # The library evaluates the transform tap by tap with its own 2-pi constant and angles k * w;
    # freqz evaluates the polynomial another way, so the two agree to rounding, not bit for bit.
    np.testing.assert_allclose(linear_filter.response(frequencies), magnitude, rtol=0, atol=1e-12)
    audible = magnitude > 1e-6
    np.testing.assert_allclose(linear_filter.response_db(frequencies)[audible],
                               20 * np.log10(magnitude[audible]), rtol=0, atol=1e-6)
    assert linear_filter.response(125.0) == linear_filter.response(np.array([125.0]))[0]


def test_filtering_matches_lfilter(linear_filter, rng):
    block = rng.standard_normal(700)
    expected = signal.lfilter(linear_filter.coefficients, 1.0, block)
    # Both compute the convolution sum; the library adds the products from the oldest sample to
    # the newest, lfilter in its own order, so the sums differ by rounding.
    np.testing.assert_allclose(linear_filter.process(block), expected, rtol=0, atol=1e-12)


def test_kernels_are_symmetric(linear_filter):
    taps = linear_filter.coefficients
    assert_bits_equal(taps, taps[::-1])


def test_blocks_of_any_size_give_one_blocks_output(rng):
    block = rng.standard_normal(300)
    with FIRFilter.lowpass(RATE, 33, 150.0) as whole, FIRFilter.lowpass(RATE, 33, 150.0) as split:
        expected = whole.process(block)
        pieces = np.split(block, [1, 4, 11, 11, 150, 299])
        assert_bits_equal(np.concatenate([split.process(piece) for piece in pieces]), expected)


def test_in_place_filtering_matches_separate_blocks(rng):
    block = rng.standard_normal(200)
    with FIRFilter.bandpass(RATE, 21, 100.0, 200.0) as separate, \
            FIRFilter.bandpass(RATE, 21, 100.0, 200.0) as in_place:
        expected = separate.process(block)
        data = block.copy()
        assert in_place.process(data, out=data) is data
        assert_bits_equal(data, expected)


@pytest.mark.parametrize("maker, rank", [
    (FIRFilter.minimum, lambda length: 0),
    (FIRFilter.median, lambda length: length // 2),
    (FIRFilter.maximum, lambda length: length - 1)])
@pytest.mark.parametrize("length", [2, 4, 5])
def test_rank_filters_pick_from_the_sorted_window(maker, rank, length, rng):
    block = rng.standard_normal(120)
    # The window starts full of zeros, as if the filter had been fed zeros forever.
    windows = sliding_window_view(np.concatenate([np.zeros(length - 1), block]), length)
    expected = np.sort(windows, axis=1)[:, rank(length)]
    with maker(RATE, length) as rank_filter:
        assert_bits_equal(rank_filter.process(block), expected)
        assert rank_filter.response(123.0) == 1.0
        assert rank_filter.response_db(123.0) == 0.0


@pytest.mark.parametrize("maker, length", [
    (lambda length: FIRFilter.lowpass(RATE, length, 100.0), 31),
    (lambda length: FIRFilter.bandpass(RATE, length, 100.0, 200.0, Window.SINC), 24),
    (lambda length: FIRFilter.median(RATE, length), 7),
    (lambda length: FIRFilter.maximum(RATE, length), 4),
])
def test_delay_is_half_the_length_less_one(maker, length):
    with maker(length) as design:
        assert design.delay == design.group_delay == (length - 1) / 2
        if design.kind <= Kind.BANDSTOP:
            # The impulse response is the symmetric kernel, centred delay samples late.
            impulse = np.zeros(length)
            impulse[0] = 1.0
            response = design.process(impulse)
            assert_bits_equal(response, design.coefficients)
            _, delays = signal.group_delay((response, 1.0), w=[0.05, 0.1], fs=1.0)
            np.testing.assert_allclose(delays, design.delay, atol=1e-9)
        elif design.kind == Kind.MEDIAN:
            # A median moves an edge by the distance from the newest sample to the centre.
            moved = design.process(np.repeat([0.0, 1.0, 0.0], 20))
            assert np.flatnonzero(moved)[0] == 20 + design.delay


@pytest.mark.parametrize("maker, nan_from", [
    (FIRFilter.minimum, lambda length: length),
    (FIRFilter.median, lambda length: length - length // 2),
    (FIRFilter.maximum, lambda length: 1),
])
@pytest.mark.parametrize("length", [3, 4, 5])
def test_rank_filters_sort_nan_after_every_number(maker, nan_from, length, rng):
    # Windows holding 0 .. length NaNs among numbers: the output is NaN from nan_from NaNs on.
    for nans in range(length + 1):
        window = rng.standard_normal(length)
        window[rng.permutation(length)[:nans]] = np.nan
        with maker(RATE, length) as rank_filter:
            result = rank_filter.process(window)[-1]
        assert np.isnan(result) == (nans >= nan_from(length)), (length, nans)
        if not np.isnan(result):
            numbers = np.sort(window[~np.isnan(window)])
            rank = {FIRFilter.minimum: 0, FIRFilter.median: length // 2}.get(maker, length - 1)
            assert result == numbers[rank]


def attenuation_by_freqz(taps, cutoff, measuring_point):
    _, transfer = signal.freqz(taps, worN=[cutoff, measuring_point], fs=RATE)
    at_cutoff, at_point = 20 * np.log10(np.abs(transfer))
    return at_cutoff - at_point


@pytest.mark.parametrize("design, kind, measuring_point, attenuation, length", [
    (FIRFilter.lowpass_auto, Kind.LOWPASS, 200.0, 20.0, 11),
    (FIRFilter.lowpass_auto, Kind.LOWPASS, 200.0, 40.0, 21),
    (FIRFilter.highpass_auto, Kind.HIGHPASS, 50.0, 20.0, 23),
    (FIRFilter.highpass_auto, Kind.HIGHPASS, 50.0, 40.0, 27),
])
def test_automatic_designs_are_the_shortest_that_reach_the_attenuation(
        design, kind, measuring_point, attenuation, length):
    with design(RATE, attenuation, 100.0) as found:
        assert (found.kind, found.length, found.freq1, found.freq2) == (kind, length, 100.0, 0.0)
        assert attenuation_by_freqz(found.coefficients, 100.0, measuring_point) >= attenuation
        for shorter in range(7, found.length, 2):
            with FIRFilter(RATE, shorter, kind, 100.0, 0.0, Window.SINC, 1.0) as trial:
                measured = attenuation_by_freqz(trial.coefficients, 100.0, measuring_point)
                assert measured < attenuation, shorter
        with FIRFilter(RATE, found.length, kind, 100.0, 0.0, Window.SINC, 1.0) as same:
            assert_bits_equal(found.coefficients, same.coefficients)


ERRORS = [
    (lambda: FIRFilter(RATE, 5, Kind.LOWPASS, 100.0, window=2), 5, "window"),
    (lambda: FIRFilter(0.0, 0, 9, -1.0, window=2), 5, "window"),
    (lambda: FIRFilter(RATE, 5, Kind.LOWPASS, 100.0, window_param=0.0), 6, "window_param"),
    (lambda: FIRFilter(1.0, 5, Kind.LOWPASS, 100.0), 3, "sample_rate"),
    (lambda: FIRFilter(RATE, 1, Kind.LOWPASS, 100.0), 7, "length"),
    (lambda: FIRFilter(RATE, 5, 8, 100.0), 2, "kind"),
    (lambda: FIRFilter(RATE, 5, Kind.LOWPASS, 0.5), 4, "freq1"),
    # The named constructors call the cut-off by its name.
    (lambda: FIRFilter.lowpass(RATE, 5, 0.5), 4, "cutoff"),
    (lambda: FIRFilter.highpass(RATE, 5, 500.0), 4, "cutoff"),
    (lambda: FIRFilter.bandpass(RATE, 5, 200.0, 100.0), 4, "freq1"),
    (lambda: FIRFilter.bandstop(RATE, 5, 100.0, 0.5), 4, "freq2"),
    (lambda: FIRFilter.bandpass(RATE, 5, 100.0, 500.0), 4, "freq2"),
    (lambda: FIRFilter.lowpass_auto(1.0, 20.0, 100.0), 3, "sample_rate"),
    (lambda: FIRFilter.highpass_auto(RATE, 20.0, 0.5), 4, "cutoff"),
    (lambda: FIRFilter.lowpass_auto(RATE, 20.0, 400.0), 9, "attenuation"),
]


@pytest.mark.parametrize("make, status, parameter", ERRORS)
def test_refused_designs_name_the_parameter(make, status, parameter):
    with pytest.raises(TobremakError) as caught:
        make()
    assert caught.value.status == status
    assert caught.value.parameter == parameter
    assert str(caught.value).startswith(parameter + " ")


def test_accepted_edges():
    with FIRFilter.lowpass(RATE, 2, 1.0) as low, \
            FIRFilter.bandpass(RATE, 3, 100.0, 100.0) as band, \
            FIRFilter.median(RATE, 3) as median:
        assert (low.length, band.freq1, band.freq2, median.kind) == (2, 100.0, 100.0, Kind.MEDIAN)


def test_a_closed_filter_raises_instead_of_touching_freed_buffers():
    design = FIRFilter.lowpass(RATE, 11, 100.0)
    design.close()
    design.close()
    assert design.closed
    for use in (lambda: design.process(np.ones(4)), lambda: design.response(10.0),
                lambda: design.coefficients, lambda: design.length, lambda: design.record):
        with pytest.raises(ValueError, match="filter is closed"):
            use()
    assert repr(design) == "<FIRFilter closed>"


def test_a_filter_cannot_be_copied():
    with FIRFilter.lowpass(RATE, 11, 100.0) as design:
        for duplicate in (copy.copy, copy.deepcopy, pickle.dumps):
            with pytest.raises(TypeError, match="cannot be copied"):
                duplicate(design)


def test_buffers_are_released_by_with_and_by_collection():
    with FIRFilter.lowpass(RATE, 11, 100.0) as design:
        assert not design.closed
    assert design.closed

    collected = FIRFilter.lowpass(RATE, 11, 100.0)
    finalizer = collected._finalizer
    assert finalizer.alive
    del collected
    gc.collect()
    assert not finalizer.alive


def test_an_installed_routine_serves_every_linear_filter(rng):
    block = rng.standard_normal(16)

    def constant(coeffs, history, out, block, pos):
        out[:] = 0.25
        return pos

    with FIRFilter.lowpass(RATE, 9, 100.0) as linear, FIRFilter.maximum(RATE, 2) as rank:
        with tobremak.fir_routine(constant):
            assert_bits_equal(linear.process(block), np.full(16, 0.25))
            assert_bits_equal(rank.process(block),
                              np.maximum(block, np.concatenate([[0.0], block[:-1]])))
        # The default routine is back; the constant routine left the history as it was (empty).
        np.testing.assert_allclose(linear.process(block),
                                   signal.lfilter(linear.coefficients, 1.0, block), atol=1e-12)


def test_a_failing_routine_silences_the_block_and_raises(rng):
    def broken(coeffs, history, out, block, pos):
        out[:] = 1.0
        raise ZeroDivisionError("broken routine")

    def wrong_index(coeffs, history, out, block, pos):
        return len(coeffs)

    with FIRFilter.lowpass(RATE, 9, 100.0) as design:
        out = np.full(8, 7.0)
        for routine, cause in ((broken, ZeroDivisionError), (wrong_index, ValueError)):
            with tobremak.fir_routine(routine):
                with pytest.raises(RuntimeError) as caught:
                    design.process(rng.standard_normal(8), out=out)
            assert isinstance(caught.value.__cause__, cause)
            assert_bits_equal(out, np.zeros(8))
            assert design.pos == 0


@pytest.mark.parametrize("result", [3.7, "1", True, np.bool_(False), np.array([1]),
                                    np.float64(2.0), None])
def test_a_routine_must_return_an_integer_index(result, rng):
    def returning(coeffs, history, out, block, pos):
        out[:] = 1.0
        return result

    with FIRFilter.lowpass(RATE, 9, 100.0) as design:
        out = np.full(8, 7.0)
        with tobremak.fir_routine(returning):
            with pytest.raises(RuntimeError) as caught:
                design.process(rng.standard_normal(8), out=out)
        assert isinstance(caught.value.__cause__, TypeError)
        assert_bits_equal(out, np.zeros(8))


@pytest.mark.parametrize("result", [4, np.int64(4), np.int32(4)])
def test_python_and_numpy_integers_are_write_indices(result, rng):
    def returning(coeffs, history, out, block, pos):
        return result

    with FIRFilter.lowpass(RATE, 9, 100.0) as design, tobremak.fir_routine(returning):
        design.process(rng.standard_normal(8))
        assert design.pos == 4


def test_a_failure_before_the_routine_runs_still_silences_and_raises(monkeypatch, rng):
    # The trampoline's first steps (the routine's working copies) fail: the block must not come
    # out with whatever the output held, and the call must raise.
    def failing(*arguments, **keywords):
        raise MemoryError("no memory for the working copies")

    called = []
    with FIRFilter.lowpass(RATE, 9, 100.0) as design:
        out = np.full(8, 7.0)
        with tobremak.fir_routine(lambda *arguments: called.append(1) or 0):
            monkeypatch.setattr(np.ctypeslib, "as_array", failing)
            try:
                with pytest.raises(RuntimeError) as caught:
                    design.process(rng.standard_normal(8), out=out)
            finally:
                monkeypatch.undo()
        assert isinstance(caught.value.__cause__, MemoryError) and not called
        assert_bits_equal(out, np.zeros(8))


@pytest.mark.parametrize("exception", [KeyboardInterrupt("interrupted"), SystemExit(3)])
def test_interrupts_and_exits_in_a_routine_pass_through_unchanged(exception, rng):
    def raising(coeffs, history, out, block, pos):
        raise exception

    with FIRFilter.lowpass(RATE, 9, 100.0) as design:
        with tobremak.fir_routine(raising):
            with pytest.raises(type(exception)) as caught:
                design.process(rng.standard_normal(8))
        assert caught.value is exception
        # Nothing is left behind for the next call.
        assert design.process(np.zeros(8)).shape == (8,)
