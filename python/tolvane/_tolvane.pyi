# SPDX-License-Identifier: MIT
# The extension under the package tolvane: the module's host. Use tolvane.load and
# tolvane.info; these names are the package's own and may change.
import os
from typing import Callable, List, Optional, Sequence, Tuple, Union

from tolvane import ErrorLine as ErrorLine, Info as Info, Message as Message

# Names as os.fsencode takes them; a NUL in one is a ValueError.
_PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Module:
    """The module file at `path`, opened for the life of the process."""

    def __init__(self, path: _PathLike) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def language_queue(self) -> Tuple[int, int]:
        """For tests: the loads that hold the module's language, and those waiting."""

class ImageBuffer:
    """The buffer protocol of tolvane.Image: the bytes of its `_core`'s extent."""

class Core:
    """A finished load: the buffer and what the module said. Addresses are record addresses."""

    @property
    def ok(self) -> bool: ...
    @property
    def data_sum(self) -> int: ...
    @property
    def size(self) -> int: ...
    def verdicts(self) -> List[Tuple[str, bool]]: ...
    def ranges(self) -> List[Tuple[int, int]]: ...
    def extent(self) -> Tuple[int, int]: ...
    def messages(self) -> List[Message]: ...
    def errors(self) -> List[ErrorLine]: ...
    def info(self) -> List[Info]: ...
    def tobytes(self, start: int, end: int) -> bytes: ...
    def byte(self, address: int) -> int: ...
    def save(self, path: _PathLike) -> None: ...

def load(
    module: Module,
    paths: Sequence[_PathLike],
    names: Sequence[_PathLike],
    start: Optional[int],
    offset: int,
    length: Optional[int],
    fill: Optional[str],
    buffer: int,
    size: int,
    language: Optional[str],
    later: bool,
    strict: bool,
    progress: Optional[Callable[[int, int, int], object]],
) -> Core: ...
def info(module: Module, path: _PathLike) -> Info: ...
