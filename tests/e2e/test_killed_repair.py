"""A repair killed from outside at spread moments, on the sample installation under Wine.

The repair has four parts: the core program comes from its package, the version plugin from the
backup, the garbled static configuration from the backup, and the stopped manager service is
started. The program is killed (as an administrator's kill or the end of the self-heal task's time
does: no clean-up of its own) at moments seen from outside, on disk; then ONE more
healthcheckandrestore runs. After it the agent is whole and healthy, and the installation holds no
file it did not hold when it was healthy (its logs, the downloads and the backup aside).
"""
import json
import signal
import subprocess
import time

import pytest

from conftest import ROOT, wine_env
from test_repair import PACKAGE_MARK, fixture_bytes, servers, service, write_manifest  # noqa: F401

CORE = "agentcore/tarvex-agent-core.exe"
PLUGIN = "plugin/version/tarvex-version-plugin.exe"
STATIC = "config/tarvex_agent_core_static_cfg.json"
JOURNAL = "plugin/watchdog/watchdog_agent_install_journal.json"
ASIDE = ("log", "tmp", "plugin/watchdog/backup")


def files_of(s):
    """The installation's files by their path below it, the logs (the run log's folder, the common
    log beside the program), downloads and backup aside."""
    relative = (str(p.relative_to(s.dir)).replace("\\", "/") for p in s.dir.rglob("*") if p.is_file())
    return {r for r in relative if not r.startswith(ASIDE) and ".log" not in r.rsplit("/", 1)[-1]}


def run_log(s):
    return s.run_log.read_text(errors="replace") if s.run_log.exists() else ""


# The moments, in the order the repair reaches them, each seen from outside: the core's files staged
# beside it under the install journal, the plugin going in from the backup, the services being
# started. The configuration is put back between the first two.
MOMENTS = {
    "core install": lambda s: (s.dir / JOURNAL).exists() and "agentcore" in (s.dir / JOURNAL).read_text(errors="replace"),
    "plugin restore": lambda s: "Performing backup-based restore for component:  plugin\\version]" in run_log(s),
    "service start": lambda s: "Starting service  KorvalisManager]" in run_log(s),
}


@pytest.fixture
def healthy(running_sample, servers):
    """The sound sample, backed up once, with a manifest naming checked packages; what it holds."""
    s = running_sample
    package_server, _ = servers
    write_manifest(s, package_server)
    if not (s.dir / "plugin" / "watchdog" / "backup" / "plugin" / "version").is_dir():
        done = s.run("-action=healthcheck", "-display=no", stdin=b"")
        assert done.returncode == 0 and "Korvalis is healthy.]" in run_log(s), run_log(s)[-3000:]
    saved = s.dir / "plugin" / "watchdog" / "backup"
    return s, files_of(s), {PLUGIN: (saved / PLUGIN).read_bytes(), STATIC: (saved / STATIC).read_bytes()}


def break_agent(s):
    (s.dir / CORE).unlink(missing_ok=True)
    (s.dir / PLUGIN).unlink(missing_ok=True)
    (s.dir / STATIC).write_text('{"RegisterBrokerPath": "/reg')
    subprocess.run([str(ROOT / "scripts" / "wine-run"), "sc", "stop", "KorvalisManager"], env=wine_env(),
                   capture_output=True, timeout=120)


def kill_at(s, moment):
    """Starts the repair and kills it from outside once the moment is seen; whether it was cut."""
    s.run_log.unlink(missing_ok=True)
    run = subprocess.Popen([str(ROOT / "scripts" / "wine-run"), s.win_program, "-action=healthcheckandrestore",
                            "-display=no"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=wine_env())
    reached = MOMENTS[moment]
    deadline = time.monotonic() + 300
    while run.poll() is None and time.monotonic() < deadline and not reached(s):
        time.sleep(0.002)
    cut = run.poll() is None
    if cut:
        run.send_signal(signal.SIGKILL)
    run.wait(timeout=60)
    return cut


def test_a_repair_killed_from_outside_at_spread_moments_is_finished_by_the_next_run(healthy):
    """Each run after a cut starts by finishing what the cut left and is cut itself at the next
    moment (so the scenario pays for one whole repair only); after the last cut, one more run."""
    s, held, saved = healthy
    core = fixture_bytes("tarvex-agent-core.exe") + PACKAGE_MARK
    break_agent(s)
    for moment in MOMENTS:
        left_journal = (s.dir / JOURNAL).exists()
        assert kill_at(s, moment), f"the repair ended before the moment: {moment}"
        if left_journal:
            assert "stopped part way" in run_log(s), run_log(s)[-4000:]
        # Whatever the moment, nothing is half-written under its final name.
        for path in (s.dir / "plugin" / "watchdog").glob("*.json"):
            json.loads(path.read_text())
        assert not (s.dir / CORE).exists() or (s.dir / CORE).read_bytes() == core, moment
        assert not (s.dir / PLUGIN).exists() or (s.dir / PLUGIN).read_bytes() == saved[PLUGIN], moment

    done = s.run("-action=healthcheckandrestore", "-display=no", stdin=b"", timeout=600)
    assert done.returncode == 0
    check = s.run("-action=healthcheck", "-display=no", stdin=b"")
    assert check.returncode == 0
    assert "Korvalis is healthy.]" in run_log(s), run_log(s)[-4000:]
    assert (s.dir / CORE).read_bytes() == core
    for relative, content in saved.items():
        assert (s.dir / relative).read_bytes() == content, relative
    assert service("Korvalis")[0] == 4 and service("KorvalisManager")[0] == 4
    assert files_of(s) <= held, sorted(files_of(s) - held)
