"""End-to-end scenarios: the real program under Wine, in the project's prefix.

The prefix is the one scripts/test prepares (WINEPREFIX, default build/wineprefix) with a warm
wineserver; the program is the Windows build's (WD_BUILD_DIR, default build/windows).
"""
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent.parent


def build_dir() -> Path:
    return Path(os.environ.get("WD_BUILD_DIR", ROOT / "build" / "windows")).resolve()


@pytest.fixture(scope="session")
def program() -> Path:
    exe = build_dir() / "src" / "tarvex-watchdog-plugin.exe"
    if not exe.is_file():
        pytest.fail(f"{exe} is missing: build the windows preset first")
    return exe


def run_wine(args, stdin=b"", timeout=120):
    """Runs a Windows program through scripts/wine-run; returns the finished process (bytes)."""
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy")}
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    env["WINEDEBUG"] = env.get("WINEDEBUG", "-all")
    return subprocess.run([str(ROOT / "scripts" / "wine-run"), *map(str, args)], input=stdin,
                          capture_output=True, timeout=timeout, env=env)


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
