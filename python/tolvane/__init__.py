# SPDX-License-Identifier: MIT
"""Motorola S-record files (.s19, .srec, .mot) loaded through the Tolvane module.

    import tolvane
    image = tolvane.load("firmware.s19")
    image.save("firmware.bin")          # or image.tobytes(), image[0x8000:0x8100]

The module does the loading, as it does for every host: its rules (address window, fill
pattern, record count check, lowercase files, the header marker), its messages and its
64-bit data sum. The image stays in memory, held sparsely: a file with data at 0x08000000
and 0xFFFF0000 costs what its data costs.

The module file is the one shipped in this package (Plugins/Tolvane.so), unless `module=`
or the environment variable TOLVANE_MODULE names another.
"""

import _thread
import errno as _errno
import os

from . import _tolvane
from ._tolvane import Difference, ErrorLine, Info, Message
from ._version import __version__

__all__ = [
    "load", "info", "Image", "Info", "Message", "ErrorLine", "Difference", "Differences",
    "loads", "Error", "ModuleError", "InputError", "LoadError", "InputNotFoundError",
    "InputIsADirectoryError", "InputNotADirectoryError", "InputPermissionError",
]

# The types are in __init__.pyi; nothing here imports typing, which would cost more time at
# import than the rest of the package.


class Error(Exception):
    """Every error that this package raises; `path` names the file (a str, as os.fsdecode
    gives a name that is not UTF-8), `reason` says why. Errors pickle with their fields, so
    they pass from a worker process (concurrent.futures, multiprocessing) as they are."""

    def __init__(self, path, reason):
        super().__init__(f"{path}: {reason}" if path else reason)
        self.path = path
        self.reason = reason

    def __str__(self):
        return f"{self.path}: {self.reason}" if self.path else self.reason

    def __reduce__(self):
        return (_rebuild, (type(self), (self.path, self.reason)), self.__dict__)


def _rebuild(cls, arguments):
    # Exception.__new__ and OSError.__new__ would read the arguments as their own; __init__
    # alone takes them, and pickle's state (errno, strerror, filename) is set after.
    error = cls.__new__(cls)
    cls.__init__(error, *arguments)
    return error


class ModuleError(Error):
    """The module is missing or unusable (not a Tolvane module, gives no parser object)."""


class InputError(Error, OSError):
    """An input file cannot be read: missing, not a regular file, no access, locked. An
    OSError, with `errno`, `strerror` and `filename` where the system said why (None
    otherwise): a missing file is also a FileNotFoundError, a folder an IsADirectoryError,
    no access a PermissionError, as open() raises them."""

    def __init__(self, path, reason):
        Error.__init__(self, path, reason)
        number = _errno_of(reason)
        if number is None and reason.startswith("is a directory"):
            number = _errno.EISDIR
        self.errno = number
        self.strerror = None if number is None else os.strerror(number)
        self.filename = path


class InputNotFoundError(InputError, FileNotFoundError):
    """InputError: the file does not exist."""


class InputIsADirectoryError(InputError, IsADirectoryError):
    """InputError: the path names a folder."""


class InputNotADirectoryError(InputError, NotADirectoryError):
    """InputError: a part of the path that should be a folder is not."""


class InputPermissionError(InputError, PermissionError):
    """InputError: no access to the file."""


_INPUT_ERRORS = {
    _errno.ENOENT: InputNotFoundError,
    _errno.EISDIR: InputIsADirectoryError,
    _errno.ENOTDIR: InputNotADirectoryError,
    _errno.EACCES: InputPermissionError,
    _errno.EPERM: InputPermissionError,
}
_errno_by_text = None


def _errno_of(text):
    """The errno whose strerror text ends `text` ("x: No such file or directory")."""
    global _errno_by_text
    if _errno_by_text is None:
        _errno_by_text = {os.strerror(number): number for number in _errno.errorcode}
    return _errno_by_text.get(text.rsplit(": ", 1)[-1])


def _input_error(path, reason):
    """The InputError for `reason`, of the OSError subclass that its errno calls for."""
    number = _errno_of(reason)
    if number is None and reason.startswith("is a directory"):
        number = _errno.EISDIR
    return _INPUT_ERRORS.get(number, InputError)(path, reason)


class LoadError(Error):
    """Raised by load(..., check=True) when the module did not load a file; `image` is
    the Image it gave, with its errors, and `errors` its errors. The image stays in the
    process that loaded it: pickled (to another process), `image` becomes None and
    `errors` travels."""

    def __init__(self, path, reason, image):
        super().__init__(path, reason)
        self.image = image
        self.errors = [] if image is None else image.errors

    def __reduce__(self):
        state = {key: value for key, value in self.__dict__.items() if key != "image"}
        return (_rebuild, (type(self), (self.path, self.reason, None)), state)


class Image(_tolvane.ImageBuffer):
    """What a load made: the buffer the module wrote into, and its verdict and messages.

    Addresses are record addresses; with `start` and `offset` given to load(), the byte of
    address A lies at buffer offset A - start + offset. Bytes that no record wrote hold
    the fill pattern where the pre-fill wrote it, and 00 elsewhere.

    As a sequence, an image is its bytes from `start` to `end` (what tobytes() gives):
    len(image) is their count, iterating gives them as ints, and the buffer protocol
    (memoryview(image), bytes(image), numpy.frombuffer(image, numpy.uint8)) shows them
    read-only, without a copy where they lie in one stretch of the buffer's memory.
    Indexing, by contrast, is by address, over the whole buffer.
    """

    __slots__ = ("_core", "_inputs")

    def __init__(self, core):
        self._core = core
        self._inputs = ()

    @property
    def ok(self):
        """True when the module loaded every file (and no two files wrote different bytes at
        one address)."""
        return self._core.ok

    @property
    def data_sum(self):
        """The module's 64-bit sum of the data bytes read, the S0 header's included; of
        several files, the sum of their sums modulo 2^64."""
        return self._core.data_sum

    @property
    def ranges(self):
        """The address ranges that records wrote, as (start, end) pairs, end exclusive."""
        return self._core.ranges()

    @property
    def start(self):
        """The image's first address: where tobytes() and save() begin."""
        return self._core.extent()[0]

    @property
    def end(self):
        """The address after the image's last byte."""
        return self._core.extent()[1]

    @property
    def errors(self):
        """The errors of the load as tolvane-load shows them: each with its file, the line
        of the record it concerns (None: no one record) and what is wrong ("Invalid
        S-record: checksum B5, should be B4"); at most 20 bad records a file, then a count."""
        return self._core.errors()

    @property
    def messages(self):
        """The load's messages in order: the module's status texts, the errors (error
        True), and warnings (a file that ends without a termination record, an unknown
        language, a window that takes no data byte, two files that overlap when the later
        one is to win)."""
        return self._core.messages()

    @property
    def info(self):
        """Facts about each file loaded, in load order; read from the file when first
        asked for."""
        return self._core.info()

    def tobytes(self, start=None, end=None):
        """The image as tolvane-load writes it: without a window (no start, offset or
        length given to load()) from the lowest to the highest byte written, as objcopy
        -O binary writes it (with `fill` alone the gaps hold the pattern, as with objcopy
        --gap-fill); with one, from `start`, `length` bytes or up to the highest byte
        written. `start` and `end` (addresses, end exclusive) cut another part out of the
        buffer; IndexError outside it. One copy of the bytes is made, into the result."""
        first, last = self._core.extent()
        return self._core.tobytes(first if start is None else start,
                                  last if end is None else end)

    def segments(self):
        """Yields (address, bytes) for each range that records wrote, in address order."""
        for first, last in self._core.ranges():
            yield first, self._core.tobytes(first, last)

    def __bytes__(self):
        """bytes(image) is tobytes(): one copy, into memory whose pages are filled in at once."""
        return self.tobytes()

    def __len__(self):
        """The image's size in bytes: end - start."""
        return self._core.size

    def __iter__(self):
        """The image's bytes as ints, from start to end, read a part at a time."""
        first, last = self._core.extent()
        for at in range(first, last, _ITER_STEP):
            yield from self._core.tobytes(at, min(at + _ITER_STEP, last))

    def __contains__(self, value):
        """Whether a byte of the image (start to end) has the value."""
        if not isinstance(value, int):  # as bytes takes it: 1 in image, True in image
            raise TypeError(f"an image holds ints, not {type(value).__name__}")
        if not 0 <= value <= 0xFF:
            return False
        needle = bytes((value,))
        first, last = self._core.extent()
        return any(needle in self._core.tobytes(at, min(at + _ITER_STEP, last))
                   for at in range(first, last, _ITER_STEP))

    def read(self, address, count):
        """`count` bytes from `address` on."""
        if count < 0:
            raise ValueError(f"count must not be negative, not {count}")
        return self._core.tobytes(address, address + count)

    def __getitem__(self, key):
        """image[address] is one byte; image[start:end] the bytes of that address range,
        with the image's start and end where a bound is left out."""
        if isinstance(key, slice):
            if key.step not in (None, 1):
                raise ValueError("an image slice takes no step")
            return self.tobytes(key.start, key.stop)
        return self._core.byte(key)

    def save(self, path, format=None, *, record_bytes=16, header=None, address_length=None):
        """Writes the image to `path` atomically, as tolvane-load writes its image: into a
        new file beside it that has no name until it is renamed into place; an existing file
        stays as it was until then, and on every failure (OSError) no partial image is left.
        A signal that ends the process while images are being saved (SIGTERM, even SIGKILL)
        leaves no partial image and the process dies by the signal; the saves it cut short
        raise nothing. Where the file system has no unnamed files, a named temporary file
        is used instead, and such a signal removes it and says so in one line on stderr.

        format: "binary" (tobytes()), "ihex" (to_ihex()) or "srec" (to_srec()); by default
        by the name's extension as tolvane-load takes it (.hex, .ihex, .ihx Intel HEX; .srec,
        .s19, .s28, .s37, .mot, .mhx S-record, .s19/.s28/.s37 also fixing the address
        length), binary for any other name. record_bytes, header, address_length: as
        to_srec() takes them, for the text formats. ValueError: a format that cannot hold
        the image, or options that cannot be (no file is made)."""
        name = os.fsdecode(path)
        kind = self._core.format_of(name, format)
        options = _text_options(record_bytes, header, address_length)
        try:
            if kind == "binary":
                self._core.save(name)
            else:
                self._core.save_text(name, kind, *options)
        except OSError as error:
            if error.errno is not None:
                raise
            text = str(error)
            number = _errno_of(text)
            if number is None:
                raise
            # The matching subclass (FileNotFoundError, PermissionError, ...), as open() gives.
            raise OSError(number, text, name) from None

    def __repr__(self):
        ranges = self._core.ranges()
        return (f"<tolvane.Image {'ok' if self.ok else 'NOT loaded'}, "
                f"{len(ranges)} range{'' if len(ranges) == 1 else 's'}, "
                f"data sum 0x{self.data_sum:016X}>")

    def to_ihex(self, *, record_bytes=16):
        """The image as Intel HEX text, as tolvane-load -O ihex writes it (and objcopy
        -O ihex the same data): the bytes the records wrote inside the image (with a fill,
        every byte of it) and a stored checksum, `record_bytes` data bytes a record (1 to
        255), the first file's entry address, CR LF line ends. ValueError past 0xFFFFFFFF."""
        return self._core.text("ihex", *_text_options(record_bytes, None, None))

    def to_srec(self, *, record_bytes=16, header=None, address_length=None):
        """The image as S-record text, as tolvane-load -O srec writes it: the S0 header
        (`header`, a str or bytes; by default the first file's S0, if any), data records of
        `record_bytes` bytes and one address length (`address_length` 2, 3 or 4 bytes: S1,
        S2 or S3; by default the smallest that holds every address), an S5 count, and the
        termination record with the first file's entry address. ValueError when an address,
        the header or a record does not fit."""
        return self._core.text("srec", *_text_options(record_bytes, header, address_length))

    def crc(self, algo="crc32", at=None, endian="little"):
        """The checksum of the image's bytes (tobytes(), gaps and fill included) as an int,
        as tolvane-load --crc gives it: "crc32" (zlib's), "crc32-mpeg2" or "crc16-ccitt"
        (CRC-16/CCITT-FALSE). With `at`, an address, it is computed over the image from its
        first address up to `at` and stored there in 4 (or 2) bytes, `endian` "little" or
        "big", as --crc-at stores it: the image grows to hold it, and the text formats and
        verify() include it. ValueError: another name, an address below the image, bytes
        that records write, past the buffer, or another address or algo than a checksum
        stored already (one checksum an image). BufferError: a view of the image's bytes
        (memoryview, numpy) is out, or another thread reads them, while a checksum would be
        stored."""
        if endian not in ("little", "big"):
            raise ValueError(f'endian must be "little" or "big", not {endian!r}')
        if not isinstance(algo, str):
            raise TypeError(f"algo must be a str, not {type(algo).__name__}")
        if at is not None:
            at = _number("at", at, 0, (1 << 64) - 1)
        return self._core.crc(algo, at, endian == "big")

    def verify(self, dump, at=None, *, limit=None):
        """Compares a binary read-back of a device with what the files define, as
        tolvane-load --verify does: every byte the records write (with a fill, every byte of
        the image) and a stored checksum. `dump`: a path (str or os.PathLike), the bytes
        themselves (bytes, bytearray, memoryview) or a binary file object, read whole; its
        first byte lies at address `at` (by default the image's start); bytes it does not
        cover differ. Returns the runs that differ, as Difference(start, end, file, device,
        missing), in a list that also holds `ranges`, `bytes` and `compared` (the counts of
        all runs, even past `limit`, the most runs listed). Empty when the dump matches.
        InputError: the dump cannot be read."""
        if at is not None:
            at = _number("at", at, 0, (1 << 64) - 1)
        if limit is not None:
            limit = _number("limit", limit, 0, (1 << 63) - 1)
        if isinstance(dump, (str, os.PathLike)):
            found = self._core.verify_file(os.fsdecode(dump), at, limit)
        else:
            if hasattr(dump, "read"):
                dump = dump.read()
                if not isinstance(dump, (bytes, bytearray)):
                    raise TypeError("a dump's file object must be opened in binary mode")
            try:
                found = self._core.verify_bytes(memoryview(dump).cast("B"), at, limit)
            except TypeError:
                raise TypeError("dump must be a path, bytes-like or a binary file object, "
                                f"not {type(dump).__name__}") from None
        differences = Differences(found[0])
        differences.ranges, differences.bytes, differences.compared = found[1:]
        return differences

    def _repr_svg_(self):
        """The memory map as an SVG picture, as tolvane-load --map-svg draws it: the ranges
        each file wrote along an address axis, the overlaps and the image's extent; shown
        by notebooks (IPython, Jupyter)."""
        return self._core.map_svg()


class Differences(list):
    """What Image.verify() found: the runs that differ (Difference), and the counts of all
    of them: `ranges` (runs), `bytes` (bytes that differ) and `compared` (bytes compared)."""

    __slots__ = ("ranges", "bytes", "compared")


def _text_options(record_bytes, header, address_length):
    """(record bytes, header bytes or None, address bytes or 0) for the text formats."""
    _number("record_bytes", record_bytes, 1, 255)
    if address_length is not None:
        _number("address_length", address_length, 2, 4)
    if isinstance(header, str):
        header = header.encode("utf-8", "surrogateescape")
    elif header is not None:
        header = bytes(header)
    return record_bytes, header, address_length or 0


_ITER_STEP = 1 << 16
_HERE = os.path.dirname(os.path.abspath(__file__))
_modules = {}
_modules_lock = _thread.allocate_lock()


def _module(module):
    """The module at `module`, TOLVANE_MODULE or in this package, opened once a process."""
    if module is None:
        module = os.environ.get("TOLVANE_MODULE") or os.path.join(_HERE, "Plugins", "Tolvane.so")
    path = os.path.abspath(os.fsdecode(module))
    with _modules_lock:
        handle = _modules.get(path)
        if handle is None:
            handle = _modules[path] = _tolvane.Module(path)
        return handle


def _memory_file(data):
    """A file without a name that holds `data`, open for as long as the result lives; the
    module reads it by its path in /proc/self/fd, as the host reads standard input."""
    if hasattr(os, "memfd_create"):
        held = open(os.memfd_create("tolvane-input", os.MFD_CLOEXEC), "w+b", buffering=0)
    else:
        import tempfile
        held = tempfile.TemporaryFile(buffering=0)
    try:
        with memoryview(data) as view:
            for at in range(0, len(view), 1 << 24):
                held.write(view[at:at + (1 << 24)])
    except BaseException:
        held.close()
        raise
    return held


def _inputs(source, held):
    """The paths to load and the names they are shown by ("" for a path's own), from
    paths, binary file objects (read whole first) and `bytes` given to loads()."""
    one = isinstance(source, (str, bytes, os.PathLike, _Data)) or hasattr(source, "read")
    paths, names = [], []
    for item in [source] if one else source:
        if isinstance(item, _Data):
            data, name = item.data, "<bytes>"
        elif hasattr(item, "read"):
            data = item.read()
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError(f"a file object to load must be binary: its read() gave "
                                f"{type(data).__name__}, not bytes")
            name = getattr(item, "name", None)
            name = name if isinstance(name, str) else "<bytes>"
        else:
            paths.append(os.fsdecode(item))
            names.append("")
            continue
        held.append(_memory_file(data))
        paths.append(f"/proc/self/fd/{held[-1].fileno()}")
        names.append(name)
    if not paths:
        raise ValueError("no input file given")
    return paths, names


class _Data:
    """The data given to loads(), told apart from paths."""

    __slots__ = ("data",)

    def __init__(self, data):
        self.data = data


def _progress_function(progress):
    """`progress` as the extension calls it, with (position, total, file): a function that
    takes two arguments is called with the first two."""
    if not callable(progress):
        raise TypeError("progress must be callable")
    import inspect  # only here: it costs more at import than the rest of the package
    try:
        inspect.signature(progress).bind(0, 0, 0)
    except TypeError:
        return lambda position, total, file: progress(position, total)
    except ValueError:  # no signature to read (some builtins): the documented two
        return lambda position, total, file: progress(position, total)
    return progress


def _number(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must lie between {low:#x} and {high:#x}, not {value:#x}")
    return value


def _fill(fill):
    """The pattern as hex digits, as tolvane-load's --fill takes it."""
    if fill is None:
        return None
    if isinstance(fill, str):
        return fill
    if isinstance(fill, (bytes, bytearray, memoryview)):
        if not 1 <= len(fill) <= 4:
            raise ValueError(f"fill takes 1 to 4 bytes, not {len(fill)}")
        return bytes(fill).hex()
    return "%02X" % _number("fill", fill, 0, 0xFF)


def load(path_or_paths, *, start=None, offset=0, length=None, fill=None, buffer=0,
         size=8 << 30, language=None, overlap="error", strict=False, progress=None, module=None,
         check=False):
    """Loads one S-record file, or several into one image, through the module.

    Paths, here and in save(), info() and `module`, are str, bytes or os.PathLike, as the os
    module takes them (a NUL in one is a ValueError).
    A binary file object (open(..., "rb"), io.BytesIO, sys.stdin.buffer) may stand in for a
    path: it is read whole first, as tolvane-load reads standard input, and its errors name
    it by its `name` (<bytes> without one); loads() takes the data itself.

    start, offset, length: the address window. Records from address `start` on (and below
    start + length) are loaded; the byte of address A lands at buffer offset
    A - start + offset. fill: a pre-fill pattern of 1 to 4 bytes (bytes, an int for one
    byte, or hex digits such as "DEADBEEF"), written over the window (without a length,
    over the whole buffer) before the first file. buffer, size: the host buffer's number
    and size; writes past the size are refused. language: the module's message language,
    matched without regard to case against its translations (default from the locale:
    Chinese for a zh locale, else English; an unknown name gives English and a warning).
    The module has one language at a time: a load in another one waits for the loads in
    the language in force to end, and loads asked for later wait behind it. A load made by
    a progress function takes the language of the load that called it (RuntimeError for
    another).
    overlap: with several files, loaded in turn into one buffer, "error" makes two files
    that write different bytes at one address a failed load, "later" lets the later file
    win; the same bytes are only a note (in messages). A file whose only refusals are S6
    count records that match its data records loads, with a warning.
    strict: as tolvane-load --strict, warnings of the load itself fail it (ok False): a
    window filled with the pattern alone, an image made mostly of one gap, a file with no
    data byte inside the window, and S6 count records.
    progress(position, total, file): the load's progress in bytes of the text of file
    number `file` (from 0, in load order): `position` of `total`, 0 while a pre-fill runs
    before the first file, at most about 20 times a second; a function of two arguments
    gets (position, total). An exception it raises stops the load and passes on from
    load(); Ctrl-C raises KeyboardInterrupt within about 0.1 s, also during a pre-fill or in
    a window that takes no byte. The interpreter lock is released while the module works.

    A file that the module refuses is no exception: the Image's `ok` is False and its
    `errors` say why; with check=True, LoadError is raised instead, carrying the Image. A
    window (start, offset or length) that takes no data byte fails the load too, as it fails
    tolvane-load, unless `fill` and `length` are both given (then the image is the pattern,
    with a warning).
    InputError: an input cannot be read. ModuleError: the module cannot be used.
    ValueError: a window or pattern that cannot be. MemoryError: memory ran out outside
    the module.
    """
    held = []  # the files made of data in memory, open while the Image lives
    paths, names = _inputs(path_or_paths, held)
    if overlap not in ("error", "later"):
        raise ValueError(f'overlap must be "error" or "later", not {overlap!r}')
    if progress is not None:
        progress = _progress_function(progress)
    limit = (1 << 63) - 1
    core = _tolvane.load(
        _module(module), paths, names,
        None if start is None else _number("start", start, 0, limit),
        _number("offset", offset, 0, limit),
        None if length is None else _number("length", length, 1, limit),
        _fill(fill),
        _number("buffer", buffer, -(1 << 31), (1 << 31) - 1),
        _number("size", size, 1, limit),
        language, overlap == "later", bool(strict), progress)
    image = Image(core)
    image._inputs = held
    if check and not image.ok:
        errors = image.errors
        if errors:
            raise LoadError(errors[0].file, errors[0].message, image)
        failed = [path for path, ok in core.verdicts() if not ok]
        raise LoadError(failed[0] if failed else paths[0], "not loaded", image)
    return image


def loads(data, **options):
    """Loads S-record text held in memory (bytes, bytearray, memoryview, or str, taken as
    UTF-8), as load() loads a file, with load()'s options; errors name the file <bytes>."""
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"loads() takes bytes or str, not {type(data).__name__}")
    return load(_Data(data), **options)


def info(path, *, module=None):
    """Facts about an S-record file: its header text, entry address, records by type,
    count record, line ends. No image is built. InputError: the file cannot be read."""
    return _tolvane.info(_module(module), os.fsdecode(path))
