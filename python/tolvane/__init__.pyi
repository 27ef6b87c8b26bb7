# SPDX-License-Identifier: MIT
# The types of the package tolvane; the behaviour and the full texts are in __init__.py.
import os
from _typeshed import structseq
from typing import (Any, BinaryIO, Callable, Dict, Iterator, List, Literal, Optional, Sequence, Tuple,
                    Union, Final, final, overload)

from . import _tolvane

__version__: str  # the project's version, as in the package's metadata

_PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Error(Exception):
    """Every error that this package raises; `path` names the file, `reason` says why."""

    path: str
    reason: str
    def __init__(self, path: str, reason: str) -> None: ...

class ModuleError(Error):
    """The module is missing or unusable."""

def _rebuild(cls: type, arguments: Tuple[Any, ...]) -> Error: ...

class InputError(Error, OSError):
    """An input file cannot be read; errno, strerror, filename where the system said why."""

    def __init__(self, path: str, reason: str) -> None: ...

class InputNotFoundError(InputError, FileNotFoundError): ...
class InputIsADirectoryError(InputError, IsADirectoryError): ...
class InputNotADirectoryError(InputError, NotADirectoryError): ...
class InputPermissionError(InputError, PermissionError): ...

def _errno_of(text: str) -> Optional[int]: ...
def _input_error(path: str, reason: str) -> InputError: ...
def _progress_function(
    progress: Union[Callable[[int, int], object], Callable[[int, int, int], object]]
) -> Callable[[int, int, int], object]: ...

class LoadError(Error):
    """load(..., check=True): the module did not load a file; `image` says why."""

    image: Optional[Image]
    errors: List[ErrorLine]
    def __init__(self, path: str, reason: str, image: Optional[Image]) -> None: ...

@final
class Message(structseq[object], Tuple[str, bool]):
    """A message of the module, in the order it came."""

    __match_args__: Final = ("text", "error")
    @property
    def text(self) -> str: ...
    @property
    def error(self) -> bool: ...

@final
class ErrorLine(structseq[object], Tuple[str, Optional[int], str]):
    """An error of a load: the file, the line of its record (None: no one record), what."""

    __match_args__: Final = ("file", "line", "message")
    @property
    def file(self) -> str: ...
    @property
    def line(self) -> Optional[int]: ...
    @property
    def message(self) -> str: ...

@final
class Difference(structseq[object], Tuple[int, int, int, int, bool]):
    """A run of bytes where a read-back differs: its addresses (end exclusive), its first
    byte as the files define it and as the read-back holds it, and whether it is missing."""

    __match_args__: Final = ("start", "end", "file", "device", "missing")
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def file(self) -> int: ...
    @property
    def device(self) -> int: ...
    @property
    def missing(self) -> bool: ...

class Differences(List[Difference]):
    """What Image.verify() found: the runs listed, and the counts of all of them."""

    ranges: int
    bytes: int
    compared: int

@final
class Info(
    structseq[object],
    Tuple[str, Optional[str], Optional[int], Dict[str, int], Optional[int], Optional[bool], str,
          bool],
):
    """Facts about an S-record file."""

    __match_args__: Final = ("path", "header", "entry", "records", "count_record",
                             "count_matches", "line_ends", "terminated")
    @property
    def path(self) -> str: ...
    @property
    def header(self) -> Optional[str]: ...
    @property
    def entry(self) -> Optional[int]: ...
    @property
    def records(self) -> Dict[str, int]: ...
    @property
    def count_record(self) -> Optional[int]: ...
    @property
    def count_matches(self) -> Optional[bool]: ...
    @property
    def line_ends(self) -> str: ...
    @property
    def terminated(self) -> bool: ...

class Image(_tolvane.ImageBuffer):
    """What a load made: the buffer the module wrote into, its verdict and messages."""

    def __init__(self, core: _tolvane.Core) -> None: ...
    @property
    def ok(self) -> bool: ...
    @property
    def data_sum(self) -> int: ...
    @property
    def ranges(self) -> List[Tuple[int, int]]: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def errors(self) -> List[ErrorLine]: ...
    @property
    def messages(self) -> List[Message]: ...
    @property
    def info(self) -> List[Info]: ...
    def tobytes(self, start: Optional[int] = None, end: Optional[int] = None) -> bytes: ...
    def segments(self) -> Iterator[Tuple[int, bytes]]: ...
    def __bytes__(self) -> bytes: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[int]: ...
    def __contains__(self, value: object) -> bool: ...
    def read(self, address: int, count: int) -> bytes: ...
    @overload
    def __getitem__(self, key: int) -> int: ...
    @overload
    def __getitem__(self, key: slice) -> bytes: ...
    def save(
        self,
        path: _PathLike,
        format: Optional[Literal["binary", "ihex", "srec"]] = None,
        *,
        record_bytes: int = 16,
        header: Union[None, str, bytes] = None,
        address_length: Optional[Literal[2, 3, 4]] = None,
    ) -> None: ...
    def to_ihex(self, *, record_bytes: int = 16) -> str: ...
    def to_srec(
        self,
        *,
        record_bytes: int = 16,
        header: Union[None, str, bytes] = None,
        address_length: Optional[Literal[2, 3, 4]] = None,
    ) -> str: ...
    def crc(
        self,
        algo: Literal["crc32", "crc32-mpeg2", "crc16-ccitt"] = "crc32",
        at: Optional[int] = None,
        endian: Literal["little", "big"] = "little",
    ) -> int: ...
    def verify(
        self,
        dump: Union[str, os.PathLike[str], bytes, bytearray, memoryview, BinaryIO],
        at: Optional[int] = None,
        *,
        limit: Optional[int] = None,
    ) -> Differences: ...
    def _repr_svg_(self) -> str: ...

_Input = Union[_PathLike, BinaryIO]

def load(
    path_or_paths: Union[_Input, Sequence[_Input]],
    *,
    start: Optional[int] = None,
    offset: int = 0,
    length: Optional[int] = None,
    fill: Union[None, int, bytes, bytearray, str] = None,
    buffer: int = 0,
    size: int = 8 << 30,
    language: Optional[str] = None,
    overlap: Literal["error", "later"] = "error",
    strict: bool = False,
    progress: Union[None, Callable[[int, int], object], Callable[[int, int, int], object]] = None,
    module: Optional[_PathLike] = None,
    check: bool = False,
) -> Image: ...
def loads(
    data: Union[bytes, bytearray, memoryview, str],
    *,
    start: Optional[int] = None,
    offset: int = 0,
    length: Optional[int] = None,
    fill: Union[None, int, bytes, bytearray, str] = None,
    buffer: int = 0,
    size: int = 8 << 30,
    language: Optional[str] = None,
    overlap: Literal["error", "later"] = "error",
    strict: bool = False,
    progress: Union[None, Callable[[int, int], object], Callable[[int, int, int], object]] = None,
    module: Optional[_PathLike] = None,
    check: bool = False,
) -> Image: ...
def info(path: _PathLike, *, module: Optional[_PathLike] = None) -> Info: ...
