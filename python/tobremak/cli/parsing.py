"""Command-line parsing shared by the subcommands: argparse parsers whose errors are one line and a
usage status, and option splitting that lets effect and signal arguments be negative numbers."""

import argparse

from .errors import UsageError


class Parser(argparse.ArgumentParser):
    """An ArgumentParser that raises UsageError (one line, status 2) instead of printing usage."""

    def __init__(self, command, **keywords):
        super().__init__(prog=f"tobremak {command}".strip(),
                         formatter_class=argparse.RawDescriptionHelpFormatter, **keywords)
        self.command = command

    def error(self, message):
        where = f"{self.command}: " if self.command else ""
        raise UsageError(f"{where}{message} (see tobremak {self.command} --help)".replace(
            "tobremak  --help", "tobremak --help"))


def is_number(word):
    """True when word reads as a number (negative ones included), not as an option."""
    try:
        float(word)
    except ValueError:
        return False
    return True


def parse_with_words(parser, argv, valued):
    """Parses argv where options may stand anywhere and every other word, negative numbers
    included, is positional. valued: the option strings that take a value."""
    options, words = [], []
    index = 0
    while index < len(argv):
        word = argv[index]
        if word == "--":
            words.extend(argv[index + 1:])
            break
        name = word.split("=", 1)[0]
        if word.startswith("-") and word != "-" and not is_number(word):
            options.append(word)
            if name in valued and "=" not in word and index + 1 < len(argv):
                options.append(argv[index + 1])
                index += 1
        else:
            words.append(word)
        index += 1
    return parser.parse_args(options + ["--"] + words)


def _whole_number(text):
    try:
        return int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None


def positive_int(text):
    value = _whole_number(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not at least 1")
    return value


def nonnegative_int(text):
    value = _whole_number(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{value} is negative")
    return value


def finite_float(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number") from None
    if value != value or value in (float("inf"), float("-inf")):
        raise argparse.ArgumentTypeError(f"'{text}' is not a finite number")
    return value


# libsndfile keeps the sample rate in a C int.
MOST_RATE = 2**31 - 1


def sample_rate(text):
    """A sample rate in Hz: a whole number from 1 to what libsndfile stores."""
    value = positive_int(text)
    if value > MOST_RATE:
        raise argparse.ArgumentTypeError(f"{value} Hz is above {MOST_RATE} Hz")
    return value


def quality(text):
    """--quality: a number from 0 to 10."""
    value = finite_float(text)
    if not 0.0 <= value <= 10.0:
        raise argparse.ArgumentTypeError(f"{text} is outside 0 .. 10")
    return value


def add_raw_input(parser):
    """--type, --rate, --channels and --subtype: how to read a FILE that is raw (headerless)."""
    parser.add_argument("--type", metavar="EXT",
                        help="the file type of a name without an extension (`-`: raw)")
    parser.add_argument("--rate", type=sample_rate, metavar="HZ",
                        help="the sample rate of a raw (headerless) FILE")
    parser.add_argument("--channels", type=positive_int, metavar="N",
                        help="the channels of a raw FILE")
    parser.add_argument("--subtype", type=str.upper, metavar="SUBTYPE",
                        help="the samples of a raw FILE (default PCM_16)")


def add_output_encoding(parser):
    """--quality and --type: how OUT is encoded and, for a name without an extension, its type."""
    parser.add_argument("--quality", type=quality, metavar="Q",
                        help="compression of a FLAC, OGG (Vorbis, Opus) or MP3 OUT, from 0 (the "
                             "smallest file) to 10 (the least compressed: for lossy formats the "
                             "best sound)")
    parser.add_argument("--type", metavar="EXT",
                        help="the file type of a name without an extension: `-` (standard "
                             "input or output, default wav), a device, a FIFO")
