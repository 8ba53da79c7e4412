"""The README's Python blocks run as written against the fake services `scripts/fakes` starts:
each "##" section's blocks in order in one fresh namespace, as a reader pastes them into one
interpreter, with the variables the command prints. A failure names the block and the README
line that raised."""

import os
import re
import traceback
from pathlib import Path
from unittest import mock

import pytest

import tabulon_casework_client as casework
import tabulon_vorn_client as vorn
from support.readme_services import ReadmeServices

README = Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^```python\n(.*?)^```$", re.M | re.S)


def sections(text: str) -> dict[str, list[tuple[int, str]]]:
    """The Python blocks of each "##" section that has any, as (first line, source), in order."""
    found: dict[str, list[tuple[int, str]]] = {}
    headings = [(m.start(), m.group(1)) for m in re.finditer(r"^## (.+)$", text, re.M)]
    for match in FENCE.finditer(text):
        heading = next((h for start, h in reversed(headings) if start < match.start()), "")
        first_line = text.count("\n", 0, match.start(1)) + 1
        found.setdefault(heading, []).append((first_line, match.group(1)))
    return found


SECTIONS = sections(README.read_text())


def test_the_readme_has_python_blocks_in_the_sections_that_use_the_services():
    assert {"Install and import", "Using the engine client",
            "Using the casework client"} <= set(SECTIONS)


@pytest.mark.parametrize("cls", [vorn.BaseTabulonClient, casework.CaseworkClient],
                         ids=lambda cls: cls.__name__)
def test_every_client_method_appears_in_an_example(cls):
    code = "\n".join(source for blocks in SECTIONS.values() for _, source in blocks)
    missing = [name for name in vars(cls)
               if not name.startswith("_") and not re.search(rf"\.{name}\b", code)]
    assert missing == []


@pytest.fixture(scope="module")
def services(test_certs, tmp_path_factory):
    with ReadmeServices(test_certs, tmp_path_factory.mktemp("readme")) as started, \
            mock.patch.dict(os.environ, started.environment()):
        yield started


def run_block(first_line: int, source: str, namespace: dict) -> None:
    """Runs one block with README line numbers; a failure names the block and the line."""
    code = compile("\n" * (first_line - 1) + source, str(README), "exec")
    try:
        exec(code, namespace)  # noqa: S102 - the README's own examples
        return
    except Exception as error:  # noqa: BLE001 - reported below with the README line
        frames = [f for f in traceback.extract_tb(error.__traceback__) if f.filename == str(README)]
        failure = error
    line = frames[-1].lineno if frames else first_line
    text = README.read_text().splitlines()[line - 1].strip()
    pytest.fail(f"README.md block at line {first_line} failed at line {line} ({text}): "
                f"{type(failure).__name__}: {failure}", pytrace=False)


@pytest.mark.parametrize("heading", list(SECTIONS))
def test_section_runs_as_written(services, heading):
    namespace = {"__name__": "__readme__"}
    for first_line, source in SECTIONS[heading]:
        run_block(first_line, source, namespace)
