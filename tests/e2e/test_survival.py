"""Faults the program survives, on the sample installation under Wine.

Hostile configuration: the watchdog's own files and the agent's configuration files are replaced,
all at once, by one kind of hostile content per row; one health check runs on each (display off,
so each row costs one Wine run). The run must end by itself with status 0, say what it could not
read, and keep the problems already recorded in the restore file. The restore file itself is
made hostile in its own rows, where it can hold no event state to keep.

A full disk: the installation folder gets a small file system of its own (a tmpfs mounted over it,
which needs root, as in CI) that runs out of space in the middle of the run's writes.

A killed repair: the program is killed while it downloads, extracts and copies a package.

After each fault, every state file of the watchdog parses, no agent or backup file is half-written
under its final name, and the next run, free of the fault, completes the work.
"""
import contextlib
import io
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

import pytest

from conftest import ROOT, build_dir, run_wine, wine_env
from test_repair import PACKAGES, VERSION, fixture_bytes, servers, service, write_manifest  # noqa: F401

AGENT_FILES = ["config/tarvex_agent_core_cfg.json", "config/tarvex_agent_core_static_cfg.json",
               "config/tarvex_agent_plugin_cfg.json", "config/tarvex_agent_schedule_cfg.json",
               "config/agent_packages.json"]
OWN_FILES = ["plugin/watchdog/watchdog_agent_plugin_cfg.json", "plugin/watchdog/watchdog_agent_checksum_cfg.json"]
RESTORE_FILE = "plugin/watchdog/watchdog_agent_restore_cfg.json"


def nested(depth):
    return "[" * depth + "]" * depth


HOSTILE = {
    "garbage": lambda: bytes(range(256)) * 4,
    "50 MB": lambda: b'{"EndpointID": "' + b"x" * (50 * 1024 * 1024) + b'"}',
    "deeply nested": lambda: ('{"EndpointID": ' + nested(200_000) + "}").encode(),
    "wrong types": lambda: b'{"EndpointID": 7, "eventSourceName": [], "TimeWindowInHours": {}, "Value": true,'
                           b' "SendSnapshotInSeconds": "soon", "eventStateHistory": [1, 2]}',
    "invalid UTF-8": lambda: b'{"EndpointID": "\xff\xfe\xc0\x80", "eventSourceName": "\xed\xa0\x80"}',
}

ROWS = [(kind, False) for kind in HOSTILE] + [("garbage", True), ("deeply nested", True)]


@pytest.fixture(scope="module")
def baseline(sample):
    """One health check on the sample (its services stopped) records problems; its files are kept
    to start each row from."""
    done = sample.run("-action=healthcheck", "-display=no", stdin=b"")
    assert done.returncode == 0
    kept = {}
    for relative in AGENT_FILES + OWN_FILES + [RESTORE_FILE]:
        path = sample.dir / relative
        kept[relative] = path.read_bytes() if path.exists() else None
    events = set(json.loads(kept[RESTORE_FILE]).get("eventStateHistory") or {})
    assert events, "the baseline run records the stopped services"
    return kept, events


@pytest.mark.parametrize("kind,restore_too", ROWS, ids=[f"{k}{' +restore' if r else ''}" for k, r in ROWS])
def test_hostile_configuration_is_reported_never_fatal(sample, baseline, kind, restore_too):
    kept, events = baseline
    for relative, content in kept.items():
        path = sample.dir / relative
        if content is None:
            path.unlink(missing_ok=True)
        else:
            path.write_bytes(content)
    content = HOSTILE[kind]()
    targets = AGENT_FILES + OWN_FILES + ([RESTORE_FILE] if restore_too else [])
    for relative in targets:
        (sample.dir / relative).write_bytes(content)

    # No hang: the run must end well inside the time-out; no crash: status 0 and no fault trace.
    done = sample.run("-action=healthcheck", "-display=no", stdin=b"", timeout=240)
    assert done.returncode == 0, done.stderr[-2000:]
    assert b"Unhandled exception" not in done.stderr and b"page fault" not in done.stderr

    log = sample.run_log.read_text(errors="replace")
    assert "Healthcheck action of Korvalis completed." in log, log[-3000:]

    restore = sample.dir / RESTORE_FILE
    if not restore_too:
        state = json.loads(restore.read_text()).get("eventStateHistory") or {}
        assert events <= set(state), "recorded problems were lost"
    # The watchdog's own state files it rewrote parse again.
    for relative in [RESTORE_FILE, "plugin/watchdog/watchdog_agent_checksum_cfg.json"]:
        path = sample.dir / relative
        if path.exists() and path.read_bytes() != content:
            json.loads(path.read_text())
    # A clear error line naming the file: with the reason when it cannot be read. The 50 MB file and
    # the one with invalid UTF-8 (read as replacement characters) are JSON without the entries the
    # checks need, named as files with missing entries.
    if kind in ("50 MB", "invalid UTF-8"):
        assert "Health Check - Missing entries found, in static core config file " in log, log[-3000:]
    else:
        assert "Health Check - Unable to read " in log and "tarvex_agent_core_cfg.json: " in log, log[-3000:]


def test_a_planted_dll_beside_the_program_is_never_loaded(sample, tmp_path):
    """A file of a delay-loaded DLL's name beside the program: the loader would take it first and
    fail to start the program (or run its code); the program takes it from the system folder only."""
    folder = sample.program.parent
    planted = [folder / name for name in ("winhttp.dll", "iphlpapi.dll", "bcrypt.dll", "version.dll")]
    try:
        for path in planted:
            path.write_bytes(b"MZ not a library")
        done = run_wine([sample.win_program, "Version"], stdin=b"")
        assert done.returncode == 0, done.stderr[-2000:]
        assert b"1.0.264" in done.stdout
    finally:
        for path in planted:
            path.unlink(missing_ok=True)
    shutil.rmtree(tmp_path, ignore_errors=True)


# ---- Faults during the run's writes: a full disk, a killed process

WATCHDOG = "plugin/watchdog"
CORE = "agentcore/tarvex-agent-core.exe"


def state_files_parse(s):
    for path in (s.dir / WATCHDOG).glob("*.json"):
        json.loads(path.read_text())


def agent_files_whole(s, expected):
    """Each agent executable is absent or one whole version of itself (installed, packaged or saved),
    and each saved copy in the backup is a whole copy of its source."""
    for relative, versions in expected.items():
        path = s.dir / relative
        assert not path.exists() or path.read_bytes() in versions, f"{relative} is half-written"


def stop_agent():
    for name in ("KorvalisManager", "Korvalis"):
        run_wine(["sc", "stop", name])
    for exe in ("tarvex-agent-manager.exe", "tarvex-agent-core.exe"):
        run_wine(["taskkill", "/F", "/IM", exe])


@contextlib.contextmanager
def small_disk(folder: Path, size_mib: int):
    """The folder's files on a tmpfs of its own; yields a function that leaves that many bytes free
    (a filler file takes the rest; None removes the filler)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    aside = Path(tempfile.mkdtemp(prefix="wd-disk-"))
    shutil.copytree(folder, aside / "tree", symlinks=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_mib}m", "tmpfs", str(folder)], check=True)
    filler = folder / "filler.bin"

    def leave_free(free):
        filler.unlink(missing_ok=True)
        if free is None:
            return
        stat = os.statvfs(folder)
        with filler.open("wb") as f:
            f.write(b"\0" * max(0, stat.f_bavail * stat.f_frsize - free))

    try:
        shutil.copytree(aside / "tree", folder, symlinks=True, dirs_exist_ok=True)
        yield leave_free
    finally:
        stop_agent()  # programs started from the small disk keep it busy
        for _ in range(50):
            if subprocess.run(["umount", str(folder)], capture_output=True).returncode == 0:
                break
            time.sleep(0.2)
        else:
            subprocess.run(["umount", "-l", str(folder)], check=True)
        shutil.rmtree(aside, ignore_errors=True)


def package_path(name):
    return f"/packages/{name}-{VERSION}.zip"


def packaged_core(padding: int) -> tuple[bytes, bytes]:
    """A core package whose executable carries padding after its image (where Windows never looks),
    so that its download, extraction and copy take long enough to be cut; (archive, executable)."""
    exe = fixture_bytes("tarvex-agent-core.exe") + b"\0big-" + random.Random(7).randbytes(padding)
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as z:
        z.writestr(f"tarvex-agent-core-{VERSION}/tarvex-agent-core.exe", exe)
    return data.getvalue(), exe


@pytest.fixture
def repairable(running_sample, servers):
    """The running sample, backed up once, with a manifest naming a large core package."""
    s = running_sample
    package_server, management = servers
    genuine = package_server.files[package_path("tarvex-agent-core")]
    archive, exe = packaged_core(24 << 20)
    package_server.files[package_path("tarvex-agent-core")] = archive
    write_manifest(s, package_server)
    shutil.rmtree(s.dir / "tmp", ignore_errors=True)
    (s.dir / "tmp").mkdir()
    if not (s.dir / WATCHDOG / "backup" / "agentcore").is_dir():
        s.run("-action=healthcheck", "-display=no", stdin=b"")
    installed = (s.dir / CORE).read_bytes()
    yield s, archive, exe, installed
    package_server.files[package_path("tarvex-agent-core")] = genuine
    package_server.trickle = 0.0


DISK_ROWS = {
    # row: (what the row breaks, the action, bytes left free given the package archive and executable)
    "backup": ("backup", "-action=healthcheck", lambda archive, exe: 300 << 10),
    "repair": ("core", "-action=healthcheckandrestore", lambda archive, exe: len(archive) + len(exe) + len(exe) // 2),
}


@pytest.mark.parametrize("row", DISK_ROWS)
def test_a_full_disk_leaves_nothing_half_written_and_the_next_run_completes(repairable, row):
    s, archive, exe, installed = repairable
    breaks, action, free = DISK_ROWS[row]
    backup = s.dir / WATCHDOG / "backup"
    if breaks == "backup":
        shutil.rmtree(backup)
    else:
        (s.dir / CORE).unlink()
    sources = [p.relative_to(s.dir) for p in s.dir.glob("agent*/*.exe")]
    expected = {str(r): {(s.dir / r).read_bytes(), exe} for r in sources if (s.dir / r).exists()}
    expected[CORE] = {installed, exe}
    with small_disk(s.dir, 128) as leave_free:
        leave_free(free(archive, exe))
        done = s.run(action, "-display=no", stdin=b"", timeout=600)
        assert done.returncode == 0, done.stderr[-2000:]
        state_files_parse(s)
        agent_files_whole(s, expected)
        log = s.run_log.read_text(errors="replace")
        assert "Diskfull" in log, log[-6000:]  # the run log says what failed, while it has room
        for saved in backup.rglob("*") if backup.exists() else []:
            source = s.dir / saved.relative_to(backup)
            if saved.is_file() and not saved.name.endswith(".copy.tmp") and source.exists():
                assert saved.read_bytes() == source.read_bytes(), f"{saved.name} saved half-written"

        leave_free(None)
        done = s.run(action, "-display=no", stdin=b"", timeout=600)
        assert done.returncode == 0, done.stderr[-2000:]
        state_files_parse(s)
        log = s.run_log.read_text(errors="replace")
        if breaks == "backup":
            assert "Korvalis is healthy.]" in log, log[-3000:]
            for source in sources:
                assert (backup / source).read_bytes() == (s.dir / source).read_bytes()
        else:
            assert (s.dir / CORE).read_bytes() in (exe, installed)
            assert service("Korvalis")[0] == 4 and service("KorvalisManager")[0] == 4
    # Give the next row the agent it found: a sound installation (the folder under the mount is
    # the one from before the row).
    (s.dir / CORE).write_bytes(installed)
    run_wine(["sc", "start", "KorvalisManager"])
    run_wine(["sc", "start", "Korvalis"])


# The moments of a repair at which it is killed, in the order the repair reaches them: each is seen
# from outside, by what has appeared on disk.
KILL_POINTS = {
    "download": lambda s: any(p.stat().st_size for p in (s.dir / "tmp").glob("*.part")),
    "extraction": lambda s: any(p.is_file() for p in (s.dir / "tmp").glob("extract_agentcore/**/*.exe")),
    "copy into place": lambda s: any((s.dir / "agentcore").glob("*.copy.tmp")),
}


def test_a_repair_killed_at_any_point_leaves_nothing_half_written_and_the_next_run_completes(repairable, servers):
    s, archive, exe, installed = repairable
    package_server, _ = servers
    package_server.trickle = 0.002  # about 0.8 s for the archive
    (s.dir / CORE).unlink()
    expected = {CORE: {installed, exe}}
    expected.update({str(p.relative_to(s.dir)): {p.read_bytes()} for p in s.dir.glob("agent*/*.exe")
                     if p.name != "tarvex-agent-core.exe"})
    hits = []
    for point, reached in KILL_POINTS.items():
        run = subprocess.Popen([str(ROOT / "scripts" / "wine-run"), s.win_program, "-action=healthcheckandrestore",
                                "-display=no"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=wine_env())
        deadline = time.monotonic() + 300
        while run.poll() is None and time.monotonic() < deadline and not reached(s):
            time.sleep(0.002)
        if run.poll() is None:
            run.send_signal(signal.SIGKILL)
            hits.append(point)
        elif (s.dir / CORE).exists():
            (s.dir / CORE).unlink()  # the run ended before the point: break the agent again
        run.wait(timeout=60)
        state_files_parse(s)
        agent_files_whole(s, expected)
    print("killed during:", hits)
    assert hits, "no run was cut"

    package_server.trickle = 0.0
    done = s.run("-action=healthcheckandrestore", "-display=no", stdin=b"", timeout=600)
    assert done.returncode == 0
    state_files_parse(s)
    assert (s.dir / CORE).read_bytes() == exe
    assert not list((s.dir / "agentcore").glob("*.copy.tmp")) and not list((s.dir / "tmp").glob("*.part"))
    assert service("Korvalis")[0] == 4 and service("KorvalisManager")[0] == 4
    assert "Restoration completed successfully using agent_packages.json approach" in s.run_log.read_text()
