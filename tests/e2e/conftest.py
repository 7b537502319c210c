"""End-to-end scenarios: the real program under Wine, in the project's prefix.

The prefix is the one scripts/test prepares (WINEPREFIX, default build/wineprefix) with a warm
wineserver; the program is the Windows build's (WD_BUILD_DIR, default build/windows).

Run in parallel (pytest -n N --dist loadfile), each worker takes a copy of that prefix with a
wineserver of its own and its own local server ports, so that the services, the sample
installation and the reports of one scenario file never meet another's. Most of a scenario's time
is the program's own pauses, so workers cost little processor time.
"""
import atexit
import contextlib
import fcntl
import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent.parent

WORKER = os.environ.get("PYTEST_XDIST_WORKER", "")
# The local management server and package server the sample installation names. WD_E2E_PORT_BASE
# moves them, so that scenarios of two checkouts can run on one machine at once.
SERVER_PORT = int(os.environ.get("WD_E2E_PORT_BASE", "18080")) + (10 * (int(WORKER[2:]) + 1) if WORKER.startswith("gw") else 0)
PACKAGE_PORT = SERVER_PORT + 1


def _worker_prefix():
    base = Path(os.environ.get("WINEPREFIX", ROOT / "build" / "wineprefix"))
    own = base.with_name(f"{base.name}-{WORKER}")
    with open(f"{own}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (own / "system.reg").is_file():
            if not (base / "system.reg").is_file():
                subprocess.run([str(ROOT / "scripts" / "wine-prefix"), str(base)], check=True, stdout=subprocess.DEVNULL)
            shutil.rmtree(own, ignore_errors=True)
            subprocess.run(["cp", "-a", "--reflink=auto", str(base), str(own)], check=True)
    os.environ["WINEPREFIX"] = str(own)
    # The server must not hold the worker's pipes to the main pytest process.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], check=True, **quiet)
    # The first start in a copied prefix updates it and boots its services: done once here, so that
    # no scenario's time-out pays for it.
    subprocess.run([str(ROOT / "scripts" / "wine-run"), "cmd", "/c", "exit"], timeout=600, **quiet)
    atexit.register(lambda: subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(own)), **quiet))


if WORKER:
    _worker_prefix()
if WORKER or "WD_E2E_PORT_BASE" in os.environ:
    os.environ["WD_SAMPLE_AGENT_SERVICE_URL"] = f"http://127.0.0.1:{SERVER_PORT}/agent/v1"
    os.environ["WD_SAMPLE_PACKAGE_URL"] = f"http://127.0.0.1:{PACKAGE_PORT}/packages"


def build_dir() -> Path:
    return Path(os.environ.get("WD_BUILD_DIR", ROOT / "build" / "windows")).resolve()


@pytest.fixture(scope="session")
def program() -> Path:
    exe = build_dir() / "src" / "tarvex-watchdog-plugin.exe"
    if not exe.is_file():
        pytest.fail(f"{exe} is missing: build the windows preset first")
    return exe


def run_wine(args, stdin=b"", timeout=120, cwd=None):
    """Runs a Windows program through scripts/wine-run; returns the finished process (bytes). A
    `cwd` inside the prefix's drive_c is the program's current folder (C:\\...)."""
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy")}
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    env["WINEDEBUG"] = env.get("WINEDEBUG", "-all")
    command = [str(ROOT / "scripts" / "wine-run"), *map(str, args)]
    done = subprocess.run(command, input=stdin, capture_output=True, timeout=timeout, env=env, cwd=cwd)
    # A loaded machine now and then fails to start a Wine program at all: a failed exit with
    # nothing on standard output. A query of Wine's own tools (sc, reg) changes nothing, so it is
    # asked once more; everything else is never run twice.
    if len(args) > 1 and str(args[1]).lower() == "query" and done.returncode != 0 and not done.stdout:
        done = subprocess.run(command, input=stdin, capture_output=True, timeout=timeout, env=env, cwd=cwd)
    return done


def prefix() -> Path:
    return Path(os.environ.get("WINEPREFIX", ROOT / "build" / "wineprefix"))


class Sample:
    """The sample Korvalis installation of scripts/sample-install, seen from Linux and from Windows."""

    win_dir = r"C:\Program Files (x86)\Korvalis"

    def __init__(self):
        self.dir = prefix() / "drive_c" / "Program Files (x86)" / "Korvalis"
        self.program = self.dir / "plugin" / "watchdog" / "tarvex-watchdog-plugin.exe"
        self.win_program = self.win_dir + r"\plugin\watchdog\tarvex-watchdog-plugin.exe"
        self.run_log = self.dir / "log" / "watchdog_agent_plugin.log"
        self.restore_file = self.dir / "plugin" / "watchdog" / "watchdog_agent_restore_cfg.json"

    def install(self):
        env = dict(os.environ, WINEPREFIX=str(prefix()))
        subprocess.run([str(ROOT / "scripts" / "sample-install"), str(build_dir())], check=True, env=env,
                       stdout=subprocess.DEVNULL, timeout=300)

    def run(self, *options, stdin=b"\n", timeout=120):
        """Runs the installed watchdog as an administrator would, with Enter fed on standard input."""
        return run_wine([self.win_program, *options], stdin=stdin, timeout=timeout)


@pytest.fixture(scope="module")
def sample(program):
    s = Sample()
    s.install()
    yield s
    env = dict(os.environ, WINEPREFIX=str(prefix()))
    subprocess.run([str(ROOT / "scripts" / "sample-install"), "--remove"], env=env, stdout=subprocess.DEVNULL,
                   timeout=300)


def wine_env(**extra):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy")}
    env.setdefault("WINEPREFIX", str(prefix()))
    env["WINEDEBUG"] = env.get("WINEDEBUG", "-all")
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def running_sample(program):
    """The sample installation with both agent services running."""
    s = Sample()
    env = wine_env()
    subprocess.run([str(ROOT / "scripts" / "sample-install"), "--start", str(build_dir())], check=True, env=env,
                   stdout=subprocess.DEVNULL, timeout=300)
    yield s
    subprocess.run([str(ROOT / "scripts" / "sample-install"), "--remove"], env=env, stdout=subprocess.DEVNULL,
                   timeout=300)


@contextlib.contextmanager
def held_open(win_path, exclusive=False):
    """Another program holding the file open while the block runs: sharing reading and deleting as
    the system does for a loaded DLL (renamed, never overwritten), or, exclusive, reading only."""
    holder = build_dir() / "tests" / "fixtures" / "file-holder.exe"
    command = [str(ROOT / "scripts" / "wine-run"), str(holder), win_path] + (["--exclusive"] if exclusive else [])
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=wine_env())
    try:
        line = process.stdout.readline()
        assert line.strip() == b"held", (win_path, line)
        yield
    finally:
        process.stdin.close()
        process.wait(timeout=60)
