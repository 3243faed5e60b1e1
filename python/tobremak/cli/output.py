"""Where the command's files go: written whole or not at all.

A regular OUT is written into a private temporary file beside it (created exclusively, never
through a link, its name within the directory's length limit), synced, given the mode, owner and
group of the file it replaces, renamed over it and the directory synced, so that neither a failure
nor a power cut leaves a partial OUT. An OUT that is a symbolic link has its target written so,
beside the target, and the link stays. `-` is standard output, and a character device or a FIFO
(a terminal, /dev/null, a named pipe) is written directly: there is nothing to rename there. A
writer that must seek (libsndfile completing a header) writes those through a spill, an unnamed
file of the temporary directory that is copied to them at the end.

    with Output(path) as output:
        os.write(output.descriptor, data)
"""

import contextlib
import errno
import fcntl
import os
import re
import secrets
import stat
import sys
import tempfile
import threading

from . import signals
from .errors import Failure, shown

STDOUT = "-"

# Bytes of a temporary name beyond OUT's own: ".", ".", eight hex digits, ".part".
_TEMPORARY_EXTRA = len(".." + "0" * 8 + ".part")


class Output:
    """An output file being written; see the module's text. descriptor: where to write;
    direct: whether it goes to its place unrenamed (standard output, a device, a FIFO); seekable:
    whether the writer needs to seek (a direct output is then spilled)."""

    def __init__(self, path, seekable=False):
        self.path = path
        self.seekable = seekable
        self.descriptor = None
        self.direct = False
        self.destination = None  # a direct output's own descriptor, while spilling
        self.spill = None
        self.temporary = None
        self.target = None
        self.replaced = None  # the stat of the file renamed over, if any

    def __enter__(self):
        try:
            self._open()
        except OSError as error:
            self.discard()
            raise Failure(f"cannot write {shown(self.path)}: {error.strerror or error}") from None
        except BaseException:
            self.discard()  # a stop while opening
            raise
        return self

    def __exit__(self, kind, error, trace):
        if kind is not None:
            self.discard()
            return False
        self.commit()
        return False

    def _open(self):
        if self.path == STDOUT:
            sys.stdout.flush()
            self._direct(sys.stdout.fileno())
            return
        # A link is followed to the file it names, however many links lead there; a dangling one
        # gets its target made.
        target = os.path.realpath(self.path) if os.path.islink(self.path) else self.path
        try:
            status = os.stat(target)
        except FileNotFoundError:
            status = None
        if status is not None and stat.S_ISDIR(status.st_mode):
            raise IsADirectoryError(errno.EISDIR, "is a directory")
        if status is not None and (stat.S_ISCHR(status.st_mode) or stat.S_ISFIFO(status.st_mode)):
            self._direct(os.open(target, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY))
            return
        self.target = target
        self.replaced = status if status is not None and stat.S_ISREG(status.st_mode) else None
        # A stop between the file's making and the recording of its name would leave it behind:
        # held until the name is kept (signals reach the main thread only).
        main_thread = threading.current_thread() is threading.main_thread()
        with signals.held() if main_thread else contextlib.nullcontext():
            self.descriptor, self.temporary = _private_file(target)

    def _direct(self, descriptor):
        self.direct, self.destination = True, descriptor
        if self.seekable:
            self.spill = tempfile.TemporaryFile()
            self.descriptor = self.spill.fileno()
        else:
            self.descriptor = descriptor

    def commit(self):
        """Puts the written file in its place (for a temporary file: synced, renamed over OUT, the
        directory synced); Failure naming OUT when that fails."""
        if self.direct:
            try:
                if self.spill is not None:
                    _copy(self.spill.fileno(), self.destination)
            except BrokenPipeError:
                self._close_direct()
                raise
            except OSError as error:
                self._close_direct()
                raise Failure(f"cannot write {shown(self.path)}: {error.strerror or error}") \
                    from None
            self._close_direct()
            return
        try:
            os.fsync(self.descriptor)
            _take_over(self.descriptor, self.replaced)
            os.close(self.descriptor)
            self.descriptor = None
            os.replace(self.temporary, self.target)
            self.temporary = None
            _sync_directory(os.path.dirname(os.path.abspath(self.target)))
        except OSError as error:
            self.discard()
            raise Failure(f"cannot write {shown(self.path)}: {error.strerror or error}") from None

    def settle(self):
        """The first half of a commit, for a file committed later with others (commit_group):
        the mode and owner taken over; the file stays open and unsynced."""
        if not self.direct:
            _take_over(self.descriptor, self.replaced)

    def diagnose(self):
        """The system's error behind a failed write that libsndfile reports only as a "System
        error": a block more written where the writing stopped (to a file about to be discarded,
        or to a destination that failed already) fails the same way. The OSError, or None."""
        block = bytes(65536)
        try:
            offset = None if self.direct else os.fstat(self.descriptor).st_size
            for _ in range(16):
                # A write that meets the limit stores what fits; the next one fails.
                if offset is None:
                    os.write(self.destination, block)
                else:
                    offset += os.pwrite(self.descriptor, block, offset)
        except OSError as error:
            return error
        return None

    def discard(self):
        """Removes the temporary file (an existing OUT stays as it was)."""
        if self.direct:
            self._close_direct()
            return
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = None

    def _close_direct(self):
        if self.spill is not None:
            self.spill.close()
            self.spill = None
        if self.destination is not None and self.path != STDOUT:
            os.close(self.destination)
        self.descriptor = self.destination = None


def commit_group(outputs):
    """Puts settled outputs (Output.settle) in place together: every file synced, then every one
    renamed over its OUT, then each directory synced once. The syncs of files written one after
    another with nothing synced between them cost the disk's journal far fewer commits than a
    sync, a rename and a directory sync per file, and a file is still renamed only once it is on
    the disk. Returns a Failure naming OUT, or None, for each output; a failed one is discarded,
    the others go on."""
    failures = [None] * len(outputs)
    for index, each in enumerate(outputs):
        try:
            os.fsync(each.descriptor)
            os.close(each.descriptor)
            each.descriptor = None
        except OSError as error:
            failures[index] = _failed(each, error)
    directories = {}
    for index, each in enumerate(outputs):
        if failures[index] is not None:
            continue
        try:
            os.replace(each.temporary, each.target)
            each.temporary = None
        except OSError as error:
            failures[index] = _failed(each, error)
            continue
        directories.setdefault(os.path.dirname(os.path.abspath(each.target)), []).append(index)
    for directory, indices in directories.items():
        try:
            _sync_directory(directory)
        except OSError as error:
            for index in indices:
                failures[index] = Failure(f"cannot write {shown(outputs[index].path)}: "
                                          f"{error.strerror or error}")
    return failures


def _failed(output, error):
    output.discard()
    return Failure(f"cannot write {shown(output.path)}: {error.strerror or error}")


def _copy(source, destination):
    """Copies the file source from its start to destination."""
    offset, size = 0, os.fstat(source).st_size
    while offset < size:
        try:
            sent = os.sendfile(destination, source, offset, size - offset)
        except OSError as error:
            if error.errno not in (errno.EINVAL, errno.ENOSYS) or offset:
                raise
            break
        offset += sent
    while offset < size:
        data = os.pread(source, min(1 << 20, size - offset), offset)
        view = memoryview(data)
        while view:
            view = view[os.write(destination, view):]
        offset += len(data)


def temporary_names(target):
    """A pattern matching the names of target's temporary files (in its directory)."""
    base = _temporary_base(target)
    return re.compile(re.escape(b"." + base + b".") + rb"[0-9a-f]{8}\.part\Z")


def remove_orphans(targets):
    """Removes the temporary files of targets whose writer is gone (a worker process killed while
    it wrote them): its writer holds a lock on each until it is renamed or removed, and the lock
    ends with the process. Where the file system has no such locks, every one is removed (call
    this only once the writers of targets are done)."""
    by_directory = {}
    for target in targets:
        by_directory.setdefault(os.path.dirname(os.path.abspath(target)), []).append(
            temporary_names(target))
    for directory, patterns in by_directory.items():
        try:
            names = os.listdir(os.fsencode(directory))
        except OSError:
            continue
        for name in names:
            if any(pattern.match(name) for pattern in patterns):
                _remove_orphan(os.path.join(os.fsencode(directory), name))


def _remove_orphan(path):
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return  # its writer is still at work
        except OSError:
            pass  # no locks here
        opened, named = os.fstat(descriptor), os.lstat(path)
        if (opened.st_dev, opened.st_ino) == (named.st_dev, named.st_ino):
            os.unlink(path)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def _temporary_base(target):
    directory = os.path.dirname(os.path.abspath(target))
    try:
        limit = os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        limit = 255
    return os.fsencode(os.path.basename(target))[:max(1, limit - _TEMPORARY_EXTRA)]


def _private_file(target):
    """(descriptor, name) of a new file only this user may read, beside target: made exclusively
    (an existing file or link of that name is never opened), its name OUT's own cut so that it
    stays within the directory's limit."""
    directory = os.path.dirname(os.path.abspath(target))
    base = _temporary_base(target)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    for _ in range(100):
        name = os.path.join(os.fsencode(directory),
                            b"." + base + b"." + secrets.token_hex(4).encode() + b".part")
        try:
            descriptor = os.open(name, flags, 0o600)
        except FileExistsError:
            continue
        try:
            # Held until the file is renamed or removed: remove_orphans knows it from a file a
            # killed process left.
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            pass
        return descriptor, name
    raise FileExistsError(errno.EEXIST, "no free temporary name")


def _take_over(descriptor, replaced):
    """Gives the new file the owner, group and mode of the file it replaces (owner and group as
    far as this user may set them), or the mode any new file gets now."""
    if replaced is None:
        os.fchmod(descriptor, 0o666 & ~_umask())
        return
    for owner, group in ((replaced.st_uid, replaced.st_gid), (-1, replaced.st_gid)):
        try:
            os.fchown(descriptor, owner, group)
            break
        except PermissionError:
            continue
    # After the change of owner, which clears the set-user and set-group bits.
    os.fchmod(descriptor, stat.S_IMODE(replaced.st_mode))


def _umask():
    """The process's umask, read where the system tells it without changing it (another thread
    may be making a file meanwhile); else by setting it and back."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    umask = os.umask(0o077)
    os.umask(umask)
    return umask


def _sync_directory(directory):
    """Syncs the directory, so that the new name survives a power cut."""
    try:
        descriptor = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError as error:
        # File systems that cannot sync a directory say so; their rename is as durable as it gets.
        if error.errno not in (errno.EINVAL, errno.EOPNOTSUPP):
            raise
    finally:
        os.close(descriptor)
