"""Every way the command refuses or fails: one line naming what is wrong, exit status 2 for the
command line and 1 for files, no traceback, and nothing left behind."""

import os
import re
import resource
import signal
import subprocess
import sys
import time

import pytest
import soundfile
from .command_support import children, command, environment, sox, workers

import tobremak
from tobremak.cli import pipeline
from tobremak.cli.errors import Failure

# (words after `tobremak`, with IN and OUT for the input and output; status; text of the line)
CASES = [
    (["process", "IN", "OUT", "lowpass", "30000"], 2,
     "lowpass: cut-off 30000 Hz is not below half the sample rate (24000 Hz)"),
    (["process", "IN", "OUT", "highpass", "0.5", "31"], 2, "highpass: cut-off 0.5 Hz is below 1 Hz"),
    (["process", "IN", "OUT", "lowpass", "1000", "100"], 2,
     "lowpass: TAPS 100 is not an odd number from 7 to 32767"),
    (["process", "IN", "OUT", "lowpass", "1000", "32769"], 2,
     "lowpass: TAPS 32769 is not an odd number from 7 to 32767"),
    (["process", "IN", "OUT", "lowpass", "20000"], 2,
     "lowpass: the stopband would start at 40000 Hz, not below half the sample rate (24000 Hz); "
     "give TAPS"),
    (["process", "IN", "OUT", "lowpass", "1000", "--attenuation", "400"], 2,
     "lowpass: --attenuation 400 dB is not above 0 dB and at most 200 dB"),
    (["process", "IN", "OUT", "lowpass", "1000", "101", "5"], 2,
     "lowpass: too many arguments ('5')"),
    (["process", "IN", "OUT", "lowpass"], 2, "lowpass: missing arguments; usage: lowpass HZ"),
    (["process", "IN", "OUT", "lowpass", "fast"], 2, "lowpass: cut-off 'fast' is not a number"),
    (["process", "IN", "OUT", "bandpass", "3000", "500", "63"], 2,
     "bandpass: LOW 3000 Hz is above HIGH 500 Hz"),
    (["process", "IN", "OUT", "median", "1"], 2, "median: TAPS 1 is not an odd number from 3"),
    (["process", "IN", "OUT", "eqchannel", "800", "1200", "20"], 2,
     "eqchannel: DB 20 dB is outside the range -12 .. 12 dB"),
    (["process", "IN", "OUT", "eq", "800", "1200", "-200"], 2,
     "eq: no length up to 32767 taps keeps -200 dB within 1 dB over 800 Hz .. 1200 Hz; give "
     "TAPS"),
    (["process", "IN", "OUT", "fade", "sideways", "1"], 2,
     "fade: direction 'sideways' is not one of in, out"),
    (["process", "IN", "OUT", "fade", "in", "0"], 2, "fade: SECONDS 0 s is not above 0 s"),
    (["process", "IN", "OUT", "fade", "in", "1", "linear", "-40"], 2,
     "fade: FLOOR_DB applies to an exponential fade only"),
    (["process", "IN", "OUT", "gain", "300"], 2, "gain: DB 300 dB is outside -200 .. 200 dB"),
    (["process", "IN", "OUT", "gain", "200.0000001"], 2,
     "gain: DB 200.0000001 dB is outside -200 .. 200 dB"),
    (["process", "IN", "OUT", "rectify", "both"], 2, "rectify: mode 'both' is not one of"),
    (["process", "IN", "OUT", "reverb", "3"], 2, "process: unknown effect 'reverb'"),
    (["process", "IN", "OUT", "remix", "3"], 2, "remix: channel 3 is not among the 2 channels"),
    (["process", "IN", "OUT", "remix", "2-1"], 2, "remix: MIX '2-1': the range runs backwards"),
    (["process", "IN", "OUT", "remix", "1+2"], 2, "remix: MIX '1+2' is not channels joined"),
    (["process", "IN", "OUT", "norm", "3"], 2, "norm: DBFS 3 dB is outside -200 .. 0 dB"),
    (["process", "IN", "OUT"], 2, "process: no effect given"),
    (["process", "IN", "OUT", "--jobs", "0", "gain", "0"], 2, "--jobs: 0 is not at least 1"),
    (["process", "IN", "OUT", "--subtype", "PCM_12", "gain", "0"], 2, "--subtype PCM_12 is not a subtype libsndfile knows"),
    (["process", "IN", "IN", "gain", "0"], 2, "is IN itself"),
    (["process", "IN", "out.xyz", "gain", "0"], 2, "unknown file type '.xyz'"),
    (["process", "IN", "out", "gain", "0"], 2, "out: no file type: give the name an extension"),
    (["process", "IN", "out.sd2", "gain", "0"], 2, "out.sd2: SD2 files are not written"),
    (["process", "IN", "out.xi", "-q", "gain", "0"], 1,
     "cannot write out.xi: libsndfile cannot write a XI file of DPCM_16 samples with 2 channels"),
    (["process", "CORRUPT", "OUT", "gain", "0"], 1, "corrupt.flac: cannot decode: "),
    (["process", "NEWLINE", "OUT", "gain", "0"], 1, "bad\\nname.wav: no such file"),
    (["process", "IN", "out.flac", "--subtype", "DOUBLE", "gain", "0"], 2,
     "FLAC files cannot hold DOUBLE samples"),
    (["process", "TRUNCATED", "OUT", "gain", "0"], 1, "truncated: the header announces"),
    (["process", "TEXT", "OUT", "gain", "0"], 1, "not a sound file libsndfile can read"),
    (["process", "MISSING", "OUT", "gain", "0"], 1, "no such file"),
    (["process", "RAW", "OUT", "gain", "0"], 2,
     "a raw (headerless) input needs --rate and --channels"),
    (["process", "--out-dir", "notes.wav", "IN", "--", "gain", "0"], 2,
     "--out-dir notes.wav: not a directory"),
    (["process", "--out-dir", ".", "IN", "gain", "0"], 2, "(the effects after --)"),
    (["process", "IN", "nowhere/out.wav", "gain", "0"], 1, "cannot write nowhere/out.wav"),
    (["info", "TRUNCATED"], 1, "truncated"),
    (["spectrum", "IN", "--size", "1000"], 2, "--size 1000 is not a power of two from 32"),
    (["spectrum", "IN", "--channel", "3"], 2, "--channel 3 is outside 1 .. 2"),
    (["spectrum", "-", "--scheduler", "tcp://127.0.0.1:9"], 2,
     "--scheduler measures files, not standard input"),
    (["generate", "OUT", "1", "sine", "30000"], 2,
     "sine: frequency 30000 Hz is not below half the sample rate (24000 Hz)"),
    (["generate", "OUT", "1", "noise"], 2, "unknown signal 'noise'"),
    (["generate", "OUT", "-1", "white"], 2, "SECONDS -1 s is not above 0 s"),
    (["generate", "OUT", "1", "white", "--rate", "2147483648"], 2,
     "--rate: 2147483648 Hz is above 2147483647 Hz"),
    (["design", "lowpass", "1000", "--rate", "48000"], 2,
     "one of the arguments --taps --attenuation is required"),
    (["design", "bandpass", "300", "3000", "--rate", "48000", "--attenuation", "40"], 2,
     "bandpass: give --taps"),
    (["frobnicate"], 2, "unknown command 'frobnicate'"),
]


@pytest.fixture
def places(sounds, tmp_path):
    text = tmp_path / "notes.wav"
    text.write_text("not audio at all\n" * 100)
    raw = tmp_path / "take.raw"
    raw.write_bytes(bytes(4000))
    return {"IN": str(sounds["stereo24.wav"]), "OUT": "out.wav",
            "TRUNCATED": str(sounds["truncated.wav"]), "TEXT": str(text),
            "MISSING": str(tmp_path / "missing.wav"), "CORRUPT": str(sounds["corrupt.flac"]),
            "NEWLINE": "bad\nname.wav", "RAW": str(raw)}


@pytest.mark.parametrize("words, status, text", CASES, ids=[" ".join(case[0][:4]) for case in CASES])
def test_one_line_and_the_exit_status(run, places, tmp_path, monkeypatch, words, status, text):
    monkeypatch.chdir(tmp_path)
    if "IN" in words[2:] and words[0] == "process":
        # OUT given as IN: a copy of IN in the working directory, named both ways.
        (tmp_path / "in.wav").write_bytes(open(places["IN"], "rb").read())
        places = dict(places, IN="in.wav")
    result = run(*[places.get(word, word) for word in words])
    assert result.status == status
    lines = result.err.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("tobremak: ") and text in lines[0], result.err
    assert "Traceback" not in result.err
    left = sorted(name for name in os.listdir(tmp_path)
                  if name not in ("notes.wav", "in.wav", "take.raw"))
    assert left == [], left


def test_a_failure_leaves_an_existing_out_untouched(run, sounds, tmp_path):
    out = tmp_path / "out.wav"
    out.write_bytes(b"the previous take")
    result = run("process", sounds["truncated.wav"], out, "gain", "0")
    assert result.status == 1
    assert out.read_bytes() == b"the previous take"
    assert os.listdir(tmp_path) == ["out.wav"]


def test_the_module_runs_as_a_command(sounds, tmp_path):
    done = command("process", sounds["stereo24.wav"], tmp_path / "out.wav", "lowpass", "1000",
                   "101")
    assert done.returncode == 0 and done.stderr == "" and done.stdout == ""
    refused = command("process", sounds["stereo24.wav"], tmp_path / "bad.wav", "lowpass",
                      "30000")
    assert refused.returncode == 2
    assert refused.stderr == ("tobremak: lowpass: cut-off 30000 Hz is not below half the sample "
                              "rate (24000 Hz)\n")
    assert not (tmp_path / "bad.wav").exists()


def test_the_command_leaves_with_its_output_flushed_and_its_exit_handlers_run(sounds, tmp_path):
    # The command's process ends at once when its work is done: whatever it wrote through
    # buffered streams still arrives whole, the exit handlers still run, the status is its own.
    # Buffered standard streams, and an exit handler that leaves a mark.
    hooks = tmp_path / "hooks"
    hooks.mkdir()
    mark = tmp_path / "exit-handler-ran"
    (hooks / "sitecustomize.py").write_text(
        f"import atexit\natexit.register(lambda: open({str(mark)!r}, 'w').close())\n")
    env = environment()
    env.pop("PYTHONUNBUFFERED", None)
    env["PYTHONPATH"] = os.pathsep.join([str(hooks), env["PYTHONPATH"]])
    start = [sys.executable, "-m", "tobremak"]
    stream = subprocess.run(start + ["generate", "-", "3", "pink", "--type", "au"],
                            capture_output=True, env=env)
    assert stream.returncode == 0 and stream.stderr == b""
    (tmp_path / "pink.au").write_bytes(stream.stdout)
    assert soundfile.info(str(tmp_path / "pink.au")).frames == 3 * 48000
    assert mark.exists()
    mark.unlink()
    listing = subprocess.run(start + ["info", sounds["stereo24.wav"], sounds["brown.flac"]],
                             capture_output=True, text=True, env=env)
    assert listing.returncode == 0
    assert listing.stdout.count("sample rate") == 2 and listing.stdout.endswith("\n")
    assert mark.exists()
    refused = subprocess.run(start + ["info", tmp_path / "missing.wav"], capture_output=True,
                             text=True, env=env)
    assert refused.returncode == 1 and refused.stderr.startswith("tobremak: ")


def _raise_in_a_later_chunk(chain, plan, *arguments):
    if plan.writes[0] > 0:
        raise ValueError("a fault in the chain")
    return real_filter_chunk(chain, plan, *arguments)


def _die_in_a_later_chunk(chain, plan, *arguments):
    if plan.writes[0] > 0:
        os.kill(os.getpid(), signal.SIGKILL)
    return real_filter_chunk(chain, plan, *arguments)


real_filter_chunk = pipeline.filter_chunk


@pytest.mark.parametrize("fault, text", [
    (_raise_in_a_later_chunk, "internal error: ValueError: a fault in the chain"),
    (_die_in_a_later_chunk, "a worker process was killed by signal 9 (SIGKILL)")])
@pytest.mark.parametrize("jobs", [1, 3])
def test_a_failing_worker_is_one_line_and_leaves_nothing(run, sounds, tmp_path, monkeypatch,
                                                         fault, text, jobs):
    # The workers are forked with the fault in place.
    monkeypatch.setattr(pipeline, "filter_chunk", fault)
    result = run("process", sounds["stereo24.wav"], tmp_path / "out.wav", "--jobs", jobs,
                 "--chunk", "1000", "lowpass", "1000", "101")
    assert result.status == 1
    assert result.err == f"tobremak: {text}\n"
    assert os.listdir(tmp_path) == []
    assert children() == []


def test_ctrl_c_stops_every_process_and_leaves_nothing(sounds, tmp_path):
    # The terminal interrupts the whole process group: the command and its workers.
    running = subprocess.Popen(
        [sys.executable, "-m", "tobremak", "process", sounds["long.wav"], tmp_path / "out.wav",
         "--jobs", "2", "lowpass", "1000", "4095"],
        stderr=subprocess.PIPE, text=True, start_new_session=True)
    # Both workers, not a short-lived child of the start-up (a library search runs one while the
    # modules load).
    deadline = time.monotonic() + 30
    while len(workers(running.pid)) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    started = workers(running.pid)
    assert started, "the workers did not start"
    os.killpg(running.pid, signal.SIGINT)
    assert running.wait(30) == 130
    assert running.stderr.read() == "tobremak: interrupted\n"
    assert os.listdir(tmp_path) == []
    assert not [pid for pid in started if os.path.exists(f"/proc/{pid}")]


def _library_error_in_a_later_chunk(chain, plan, *arguments):
    if plan.writes[0] > 0:
        raise tobremak.TobremakError(3, "taps: a fault of the library")
    return real_filter_chunk(chain, plan, *arguments)


def _truncation_found_in_a_later_chunk(chain, plan, *arguments):
    if plan.writes[0] > 0:
        raise Failure("in.wav: truncated: the file ends after 1000 of 72000 frames")
    return real_filter_chunk(chain, plan, *arguments)


@pytest.mark.parametrize("fault, text", [
    (_library_error_in_a_later_chunk,
     "internal error: TobremakError: taps: a fault of the library"),
    (_truncation_found_in_a_later_chunk,
     "in.wav: truncated: the file ends after 1000 of 72000 frames")])
def test_a_worker_failure_reaches_the_user_as_itself(run, sounds, tmp_path, monkeypatch, fault,
                                                     text):
    monkeypatch.setattr(pipeline, "filter_chunk", fault)
    for _ in range(5):  # the workers that fail first may end while the main process sends
        result = run("process", sounds["stereo24.wav"], tmp_path / "out.wav", "--jobs", "3",
                     "--chunk", "1000", "lowpass", "1000", "101")
        assert result.status == 1
        assert result.err == f"tobremak: {text}\n"
        assert os.listdir(tmp_path) == []


# Truncated to half: every format that states its length in its header.
TRUNCATED = [("aiff", "sox"), ("au", "sox"), ("w64", "sox"), ("wav", "sox"), ("rf64", "RF64"),
             ("wavex", "WAVEX"), ("svx", "SVX")]


@pytest.mark.parametrize("suffix, maker", TRUNCATED, ids=[suffix for suffix, _ in TRUNCATED])
def test_a_truncated_file_of_every_format_is_refused(run, sounds, tmp_path, suffix, maker):
    whole = tmp_path / f"whole.{suffix}"
    if maker == "sox":
        sox(sounds["sweep16.wav"], whole)
    else:
        signal, rate = soundfile.read(str(sounds["sweep16.wav"]))
        soundfile.write(str(whole), signal, rate, format=maker, subtype="PCM_16")
    data = whole.read_bytes()
    cut = tmp_path / f"cut.{suffix}"
    cut.write_bytes(data[:len(data) // 2])
    result = run("info", cut)
    assert result.status == 1
    assert "truncated: the header announces" in result.err and result.err.count("\n") == 1
    assert run("info", whole).status == 0


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                                    signal.SIGALRM])
def test_a_stopping_signal_stops_every_process_and_leaves_nothing(sounds, tmp_path, number):
    running = subprocess.Popen(
        [sys.executable, "-m", "tobremak", "process", sounds["long.wav"], tmp_path / "out.wav",
         "--jobs", "2", "lowpass", "1000", "4095"],
        stderr=subprocess.PIPE, text=True, start_new_session=True, env=environment())
    deadline = time.monotonic() + 30
    while len(workers(running.pid)) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    started = workers(running.pid)
    assert started, "the workers did not start"
    # Ctrl-C reaches the whole process group; the others the command alone.
    if number == signal.SIGINT:
        os.killpg(running.pid, number)
    else:
        os.kill(running.pid, number)
    assert running.wait(30) == 128 + number
    message = "interrupted" if number == signal.SIGINT else \
        f"stopped by {signal.Signals(number).name}"
    assert running.stderr.read() == f"tobremak: {message}\n"
    assert os.listdir(tmp_path) == []
    assert not [pid for pid in started if os.path.exists(f"/proc/{pid}")]


def test_workers_a_stop_kept_from_their_with_block_are_still_stopped():
    # A stop that strikes between the making of the workers and the with block that would take
    # them over never reaches its exit: the workers go as the stop unwinds, not after the command.
    from tobremak.cli import signals
    from tobremak.cli.workers import Workers

    def made_then_stopped():
        running = Workers(2, lambda connection: connection.recv())
        assert len(children()) == 2
        raise signals.Stopped(signal.SIGTERM)
        with running:  # never reached
            pass

    try:
        made_then_stopped()
    except signals.Stopped:
        pass
    assert children() == []


def before_the_guard(err):
    """Whether a traceback ends before the package's start-up guard took Ctrl-C: none of its frames
    lies in the package, but for the guard's own import line and the guard module's imports."""
    package = os.path.dirname(os.path.abspath(tobremak.__file__))
    init = os.path.join(package, "__init__.py")
    startup = os.path.join(package, "_startup.py")
    with open(init) as source:
        guard_line = next(number for number, line in enumerate(source, 1) if "_startup" in line)
    with open(startup) as source:
        first_definition = next(number for number, line in enumerate(source, 1)
                                if line.startswith("def "))
    for path, line in re.findall(r'File "([^"]+)", line (\d+)', err):
        if not path.startswith(package + os.sep):
            continue
        if (path, int(line)) == (init, guard_line) or \
                (path == startup and int(line) < first_definition):
            continue
        return False
    return True


@pytest.mark.parametrize("launcher", ["module", "script"])
def test_ctrl_c_while_the_command_starts_is_a_quiet_interruption(tmp_path, launcher):
    # From the interpreter's start through the imports of NumPy and the library to the command's
    # own handling: always the one line and 130. A moment that falls inside the interpreter's
    # own start-up, before any code of the package runs, is out of the command's reach. The
    # later moments stop the generator at work: nothing is left behind either.
    if launcher == "module":
        start = [sys.executable, "-m", "tobremak"]
    else:
        script = tmp_path / "bin" / "tobremak"
        script.parent.mkdir()
        script.write_text(f"#!{sys.executable}\nimport sys\nfrom tobremak.cli import main\n"
                          "sys.exit(main())\n")
        script.chmod(0o755)
        start = [str(script)]
    # Moments from 20 ms on, each a third later than the one before, past 0.25 s and until six have
    # fallen after the guard took over: a slow or loaded machine starts later, not differently.
    # The hour of sine takes seconds to write, so every moment falls before it is done.
    reached = 0
    delay = 0.015
    while (reached < 6 or delay < 0.25) and delay < 10.0:
        delay *= 4.0 / 3.0
        running = subprocess.Popen(start + ["generate", tmp_path / "tone.wav", "3600", "sine",
                                            "1000", "-20"], stderr=subprocess.PIPE, text=True,
                                   env=environment())
        time.sleep(delay)
        running.send_signal(signal.SIGINT)
        err = running.stderr.read()
        status = running.wait(30)
        # Still inside the interpreter's own start-up, before the guard is in place: killed
        # silently, a traceback of the interpreter's own imports, or its fatal error while it
        # sets itself up (the site module's imports, its streams), which names no frame of ours.
        interpreter = "Traceback" in err or err.startswith("Fatal Python error: ")
        if (status == -signal.SIGINT and not err) or (interpreter and before_the_guard(err)):
            continue
        assert (status, err) == (130, "tobremak: interrupted\n"), delay
        reached += 1
    assert reached >= 6
    assert os.listdir(tmp_path) in ([], ["bin"])


def test_ctrl_c_inside_a_generator_call_is_an_interruption(run, tmp_path, monkeypatch):
    from tobremak.cli import generate

    def interrupted(source, count):
        # A record struck inside its call cannot be closed while the interruption unwinds.
        for record in source.records:
            monkeypatch.setattr(record, "close", refuse)
        raise KeyboardInterrupt

    def refuse():
        raise RuntimeError("a record cannot be closed from inside one of its own calls")

    monkeypatch.setattr(generate._Source, "block", interrupted)
    result = run("generate", tmp_path / "tone.wav", "1", "sine", "440")
    assert (result.status, result.err) == (130, "tobremak: interrupted\n")
    assert os.listdir(tmp_path) == []


def test_a_file_size_limit_and_a_full_standard_output_are_one_line(sounds, tmp_path):
    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, resource.RLIM_INFINITY))

    done = subprocess.run([sys.executable, "-m", "tobremak", "process", sounds["stereo24.wav"],
                           tmp_path / "out.wav", "gain", "0"], capture_output=True, text=True,
                          preexec_fn=limited, env=environment())
    assert (done.returncode, done.stderr) == (1, "tobremak: cannot write out.wav: File too large\n"
                                              .replace("out.wav", str(tmp_path / "out.wav")))
    assert os.listdir(tmp_path) == []
    with open("/dev/full", "w") as full:
        done = subprocess.run([sys.executable, "-m", "tobremak", "info", sounds["stereo24.wav"]],
                              stdout=full, stderr=subprocess.PIPE, text=True, env=environment())
    assert done.returncode == 1
    assert done.stderr == "tobremak: No space left on device\n"


def test_a_reader_that_stops_early_ends_the_command_quietly(sounds):
    for words in (["process", sounds["long.wav"], "-", "gain", "0"],
                  ["generate", "-", "10", "pink", "--type", "au"]):
        shell = subprocess.run(
            f"{sys.executable} -m tobremak {' '.join(map(str, words))} | head -c 100 >/dev/null;"
            " echo ${PIPESTATUS[0]}", shell=True, executable="/bin/bash", capture_output=True,
            text=True, env=environment())
        assert (shell.stdout, shell.stderr) == ("1\n", "")


def test_a_name_that_is_not_utf8_is_read_and_written(run, sounds, tmp_path):
    source = os.fsencode(tmp_path) + b"/take\xff.wav"
    with open(source, "wb") as handle:
        handle.write(sounds["sweep16.wav"].read_bytes())
    out = os.fsdecode(os.fsencode(tmp_path) + b"/out\xfe.wav")
    result = run("process", os.fsdecode(source), out, "gain", "0")
    assert result.status == 0, result.err
    described = run("info", out)
    assert described.status == 0 and "out\\xfe.wav:" in described.out
