"""The web process extension through the real engine: the program gives the engine a folder of the
user's that holds its own module alone, so a module planted there is never loaded into a web process
and is gone at the next start, while the pages' calls keep working."""

import ctypes
import os
import shutil
from pathlib import Path

from harness import IDENTIFIER, check, wait_for_window
from test_bridge import report

PLANTED = Path(os.environ.get("TAVOLIX_E2E_PLANTED_MODULE", ""))
MODULE = "libuvanto-page-bridge.so"


def module_folders(session):
    """The folders of the program's runtime folder that hold its web process extension."""
    return sorted(p for p in (session.runtime_dir / IDENTIFIER).glob("web-extension*") if (p / MODULE).exists())


def test_planted_module_never_loaded(session):
    check(PLANTED.is_file(), "the planted module is built", PLANTED)
    # The planted module marks whatever process loads it: this one, to show that it does.
    here = session.work / "loaded-here"
    os.environ["TAVOLIX_E2E_PLANTED_MARKER"] = str(here)
    ctypes.CDLL(str(PLANTED))
    check(here.exists(), "the planted module marks the process that loads it")

    app = session.start_app()
    wait_for_window("Tavolix", 45)
    report(session, "admission")
    folders = module_folders(session)
    check(len(folders) == 1, "one folder holds the program's web process extension", folders)
    folder = folders[0]
    check(sorted(os.listdir(folder)) == [MODULE], "the folder holds the module alone", os.listdir(folder))
    check(app.terminate() == 0, "the program ends with code 0 when asked")

    for name in ("libplanted.so", "libzz-planted.so"):
        shutil.copy(PLANTED, folder / name)
    marker = session.work / "planted-module-loaded"
    app = session.start_app(extra_env={"TAVOLIX_E2E_PLANTED_MARKER": str(marker)})
    wait_for_window("Tavolix", 45)
    # The page's calls run on the program's own extension, loaded before the page's script ran.
    report(session, "admission", count=2)
    check(not marker.exists(), "no web process loaded a planted module")
    check(module_folders(session) == [folder] and sorted(os.listdir(folder)) == [MODULE],
          "the planted modules are gone from the folder", os.listdir(folder))
    check(app.terminate() == 0, "the program ends with code 0 when asked")
