"""Records shared between threads: calls on one record take turns, close() waits for a call in
flight and everything after it raises, and a routine's arrays outlive the call safely."""

import threading
import time

import numpy as np
import pytest

import tobremak
from tobremak import Analyser, EqualiserChannel, Fade, FIRFilter, Oscillator, Pulser

from conftest import assert_bits_equal

RATE = 8000.0


def make_channel():
    channel = EqualiserChannel(RATE, 31, 500.0, 1500.0, 12.0)
    channel.gain_db = 6.0
    return channel


# name: (make a record, run one block on it and return what the call gives).
KINDS = {
    "lowpass": (lambda: FIRFilter.lowpass(RATE, 31, 900.0), lambda r, b: r.process(b)),
    "median": (lambda: FIRFilter.median(RATE, 8), lambda r, b: r.process(b)),
    "maximum": (lambda: FIRFilter.maximum(RATE, 5), lambda r, b: r.process(b)),
    "equaliser": (make_channel, lambda r, b: r.process(b)),
    "analyser": (lambda: Analyser(64, RATE, beta=4.0), lambda r, b: r.process(b)),
    "sine": (lambda: Oscillator(440.0, RATE, 0.5, 10.0), lambda r, b: r.sine(b.size)),
    "cosine": (lambda: Oscillator(97.0, RATE), lambda r, b: r.cosine(out=np.empty(b.size))),
    "pulser": (lambda: Pulser(50.0, RATE, 3.0), lambda r, b: r.generate(b.size)),
    "fade": (lambda: Fade(1.0, 0.01, 0.05, RATE, linear=False), lambda r, b: r.process(b)),
}


class TicketLock:
    """The record's own lock, numbering its acquisitions in the order they succeed; the number of
    a thread's latest acquisition is kept per thread."""

    def __init__(self, lock):
        self._lock = lock
        self._next = 0
        self._mine = threading.local()

    def acquire(self, *arguments):
        taken = self._lock.acquire(*arguments)
        if taken:
            self._mine.ticket = self._next
            self._next += 1
        return taken

    def release(self):
        self._lock.release()

    __enter__ = acquire

    def __exit__(self, *exception):
        self.release()

    @property
    def ticket(self):
        return self._mine.ticket


def shared_records():
    records = {}
    for name, (make, _) in KINDS.items():
        record = make()
        record._lock = TicketLock(record._lock)
        records[name] = record
    return records


def hammer(records, seed, until_closed, rounds, log):
    """Runs random blocks on random records; logs (kind, ticket, block, result) of every call that
    ran and stops at the first ValueError when until_closed."""
    rng = np.random.default_rng(seed)
    names = list(records)
    refused = set()
    for _ in range(rounds):
        name = names[rng.integers(len(names))]
        block = rng.standard_normal(int(rng.integers(0, 300)))
        try:
            result = KINDS[name][1](records[name], block)
        except ValueError as error:
            assert until_closed and "is closed" in str(error), error
            log.append((name, None, block, None))
            refused.add(name)
            if len(refused) == len(names):
                return
            continue
        log.append((name, records[name]._lock.ticket, block, result))


def assert_serial_results(logs, analyser=None):
    """Every block gave what the same blocks give run one after another on a fresh record in the
    order they took the lock; after the first refused call on a record no call ran. The running
    mean of analyser, when given, is the serial one too."""
    calls = {name: [] for name in KINDS}
    for log in logs:
        refused = set()
        for name, ticket, block, result in log:
            if ticket is None:
                refused.add(name)
                continue
            assert name not in refused, f"{name} ran a call after refusing one"
            calls[name].append((ticket, block, result))
    for name, entries in calls.items():
        entries.sort(key=lambda entry: entry[0])
        assert [ticket for ticket, _, _ in entries] == list(range(len(entries))), name
        make, run = KINDS[name]
        with make() as fresh:
            for _, block, result in entries:
                assert_bits_equal(result, run(fresh, block))
            if name == "analyser" and analyser is not None:
                assert_bits_equal(analyser.mean, fresh.mean)


def run_threads(target, count, *arguments):
    logs = [[] for _ in range(count)]
    threads = [threading.Thread(target=target, args=(*arguments, seed, logs[seed]))
               for seed in range(count)]
    for thread in threads:
        thread.start()
    return threads, logs


def test_threads_sharing_records_get_the_serial_results():
    records = shared_records()
    threads, logs = run_threads(lambda *a: hammer(records, a[0], False, 150, a[1]), 8)
    for thread in threads:
        thread.join()
    assert_serial_results(logs, records["analyser"])
    for record in records.values():
        record.close()


@pytest.mark.parametrize("delay", [0.0, 0.002, 0.02])
def test_close_races_process_without_harm(delay):
    records = shared_records()
    threads, logs = run_threads(lambda *a: hammer(records, a[0], True, 100000, a[1]), 6)
    time.sleep(delay)
    for record in records.values():
        record.close()
    for thread in threads:
        thread.join()
    assert_serial_results(logs)
    for name, record in records.items():
        with pytest.raises(ValueError, match="is closed"):
            KINDS[name][1](record, np.ones(8))


def test_close_waits_for_the_call_in_flight(rng):
    entered, go_on = threading.Event(), threading.Event()
    kept = []

    def slow_copy(coeffs, history, out, block, pos):
        kept.extend((coeffs, history, out, block))
        entered.set()
        go_on.wait(10)
        out[:] = block
        return pos

    block = rng.standard_normal(32)
    design = FIRFilter.lowpass(RATE, 9, 900.0)
    results, closing = [], threading.Thread(target=design.close)
    with tobremak.fir_routine(slow_copy):
        filtering = threading.Thread(target=lambda: results.append(design.process(block)))
        filtering.start()
        assert entered.wait(10)
        closing.start()
        closing.join(0.2)
        assert closing.is_alive() and not design.closed
        go_on.set()
        filtering.join()
        closing.join()
    assert design.closed
    assert_bits_equal(results[0], block)
    with pytest.raises(ValueError, match="filter is closed"):
        design.process(block)
    # The routine's arrays were copies: readable after the buffers were freed, no longer writable.
    assert kept[0].size == 9 and np.all(np.isfinite(kept[1]))
    for array in kept:
        with pytest.raises(ValueError, match="read-only"):
            array[:] = 0.0


def test_a_record_cannot_be_closed_from_inside_its_own_call(rng):
    design = FIRFilter.lowpass(RATE, 9, 900.0)

    def closing(coeffs, history, out, block, pos):
        design.close()
        return pos

    with tobremak.fir_routine(closing):
        with pytest.raises(RuntimeError) as caught:
            design.process(rng.standard_normal(4))
    assert "inside one of its own calls" in str(caught.value.__cause__)
    assert not design.closed
    design.close()


def test_records_on_different_threads_run_at_the_same_time():
    # A routine that waits for a second filter's routine to start can only finish when the two
    # calls overlap: one lock per record, not one for the library.
    both = threading.Barrier(2, timeout=10)

    def meeting(coeffs, history, out, block, pos):
        both.wait()
        out[:] = 1.0
        return pos

    designs = [FIRFilter.lowpass(RATE, 9, 900.0) for _ in range(2)]
    results = []
    with tobremak.fir_routine(meeting):
        threads = [threading.Thread(target=lambda d=d: results.append(d.process(np.ones(4))))
                   for d in designs]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert len(results) == 2
    for design in designs:
        design.close()


def test_once_close_is_asked_new_calls_raise_and_close_waits_only_for_the_call_in_flight():
    # Calls that keep coming cannot starve close(): a call that starts while close() waits
    # raises at once instead of queueing for the lock.
    entered, go_on = threading.Event(), threading.Event()

    def slow_copy(coeffs, history, out, block, pos):
        entered.set()
        go_on.wait(10)
        out[:] = block
        return pos

    design = FIRFilter.lowpass(RATE, 9, 900.0)
    outcomes = []

    def late_call():
        try:
            design.process(np.ones(8))
            outcomes.append("ran")
        except ValueError as error:
            outcomes.append(str(error))

    with tobremak.fir_routine(slow_copy):
        in_flight = threading.Thread(target=design.process, args=(np.ones(8),), daemon=True)
        in_flight.start()
        assert entered.wait(10)
        closing = threading.Thread(target=design.close, daemon=True)
        closing.start()
        closing.join(0.1)
        late = threading.Thread(target=late_call, daemon=True)
        late.start()
        late.join(2)
        refused_at_once = not late.is_alive()
        go_on.set()
        in_flight.join(10)
        closing.join(10)
        late.join(10)
    assert refused_at_once, "a call made while close() waited queued behind it"
    assert outcomes == ["filter is closed"] and design.closed


def run_script(script, timeout=60):
    """Runs script in a fresh interpreter with this package; returns its output."""
    import os
    import subprocess
    import sys
    from pathlib import Path
    environment = dict(os.environ)
    package = str(Path(tobremak.__file__).resolve().parents[1])
    environment["PYTHONPATH"] = os.pathsep.join(
        [package] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p])
    result = subprocess.run([sys.executable, "-c", script], env=environment, timeout=timeout,
                            capture_output=True, text=True)
    return result


FORK_WHILE_ANOTHER_THREAD_CALLS = r"""
import os, threading, time
import numpy as np
import tobremak

parent = os.getpid()
entered, go_on = threading.Event(), threading.Event()

def slow(coeffs, history, out, block, pos):
    if os.getpid() == parent:
        entered.set()
        go_on.wait(30)
    out[:] = block
    return pos

design = tobremak.FIRFilter.lowpass(8000.0, 9, 900.0)
tobremak.set_fir_routine(slow)
caller = threading.Thread(target=design.process, args=(np.ones(16),))
caller.start()
assert entered.wait(10)
child = os.fork()
if child == 0:
    out = design.process(np.ones(16))
    os._exit(0 if out[0] == 1.0 else 3)
deadline = time.monotonic() + 10
while True:
    pid, status = os.waitpid(child, os.WNOHANG)
    if pid:
        print("child exit", os.waitstatus_to_exitcode(status))
        break
    if time.monotonic() > deadline:
        os.kill(child, 9)
        os.waitpid(child, 0)
        print("child hung")
        break
    time.sleep(0.01)
go_on.set()
caller.join()
"""


def test_a_forked_child_can_call_a_record_another_thread_was_inside():
    result = run_script(FORK_WHILE_ANOTHER_THREAD_CALLS)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "child exit 0", result.stdout + result.stderr


INTERRUPTS_BETWEEN_LOCK_AND_UNLOCK = r"""
import signal, threading
import numpy as np
import tobremak

design = tobremak.FIRFilter.lowpass(8000.0, 31, 900.0)
block, out = np.ones(64), np.empty(64)
# The handler raises only while the calls run (inside the try below), once per arming.
state = {"inside": False, "interrupts": 0}

def interrupt(signum, frame):
    if state["inside"]:
        state["inside"] = False
        state["interrupts"] += 1
        raise KeyboardInterrupt

signal.signal(signal.SIGALRM, interrupt)
signal.setitimer(signal.ITIMER_REAL, 0.0002, 0.00013)
while state["interrupts"] < 2000:
    try:
        state["inside"] = True
        while True:
            design.process(block)
            design.process(block, out=out)
    except KeyboardInterrupt:
        pass
signal.setitimer(signal.ITIMER_REAL, 0)
results = []
other = threading.Thread(target=lambda: results.append(design.process(block)), daemon=True)
other.start()
other.join(5)
print("another thread's call", "returned" if results else "hung")
"""


def test_an_interrupt_at_any_point_of_a_call_leaves_no_lock_held():
    result = run_script(INTERRUPTS_BETWEEN_LOCK_AND_UNLOCK)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "another thread's call returned", result.stdout
