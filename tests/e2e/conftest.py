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
