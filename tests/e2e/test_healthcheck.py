"""The health check and the auto-update reset of the real program under Wine, on the sample
installation with its services running, run as an administrator would (display on, Enter fed)."""
import json
import re
import shutil
import subprocess

from conftest import ROOT, run_wine, wine_env

EVENT_TRACE = "-all,fixme+advapi,+eventlog"


def run(sample, *options):
    # Wine's event log keeps nothing; the entries show as trace lines on the program's standard error.
    return subprocess.run([str(ROOT / "scripts" / "wine-run"), sample.win_program, *options], input=b"\n",
                          capture_output=True, timeout=300, env=wine_env(WINEDEBUG=EVENT_TRACE))


def events(stderr: bytes):
    """The event identifiers and texts that reached the event log, in order."""
    ids = [int(m.group(1), 16) for m in re.finditer(rb":fixme:advapi:ReportEventW \([0-9A-F]+,0x[0-9a-f]{4},0x[0-9a-f]{4},0x([0-9a-f]{8}),", stderr)]
    texts = [m.group(1).decode() for m in re.finditer(rb":(?:err|warn|trace):eventlog:ReportEventW L\"(.*)\"", stderr)]
    return list(zip(ids, texts))


def saved_events(sample):
    state = json.loads(sample.restore_file.read_text()).get("eventStateHistory") or {}
    return sorted(int(k) for k in state)


def service_state(name):
    out = run_wine(["sc", "query", name]).stdout.decode(errors="replace")
    m = re.search(r"STATE\s*:\s*(\d)", out)
    return int(m.group(1)) if m else None


def test_health_check_of_a_sound_installation_is_healthy_and_backs_it_up(running_sample):
    s = running_sample
    done = run(s, "-action=healthcheck", "-display=yes")
    assert done.returncode == 0
    out = done.stdout.decode()
    assert "Korvalis is healthy.]" in out
    assert "Healthcheck action of Korvalis completed.]" in out
    assert out.count("Press 'Enter' to continue...") == 1
    backup = s.dir / "plugin" / "watchdog" / "backup"
    for relative in ["agentcore/tarvex-agent-core.exe", "agentmanager/tarvex-agent-manager.exe",
                     "config/tarvex_agent_core_cfg.json", "plugin/asset/tarvex-asset-plugin.exe"]:
        assert (backup / relative).is_file(), relative
        assert (backup / relative).read_bytes() == (s.dir / relative).read_bytes()
    log = s.run_log.read_text()
    assert "Korvalis is healthy.]" in log
    assert "WatchdogVersion:1.0.264 " in log


def test_a_missing_core_executable_is_found_recorded_and_its_return_reported(running_sample):
    s = running_sample
    core = s.dir / "agentcore" / "tarvex-agent-core.exe"
    kept = s.dir.parent / "core.kept"
    shutil.copyfile(core, kept)
    core.unlink()
    try:
        done = run(s, "-action=healthcheck", "-display=yes")
        out = done.stdout.decode()
        assert done.returncode == 0
        assert "Health Check - tarvex-agent-core.exe does not exists]" in out
        assert "Korvalis is not healthy.]" in out
        assert "Re-run the tarvex watchdog for repair, e.g tarvex-watchdog -action=restore]" in out
        assert 5111 in saved_events(s), "the repair path saves the recorded problem"
        assert events(done.stderr) == [], "a problem is recorded, not written to the event log"
    finally:
        shutil.copyfile(kept, core)
        kept.unlink()

    # Put back: the next check reports the problem cleared, as its ok event.
    done = run(s, "-action=healthcheck", "-display=yes")
    assert "Korvalis is healthy.]" in done.stdout.decode()
    assert (5112, "tarvex-agent-core.exe exists") in events(done.stderr)
    assert "Event logged successfully." in done.stdout.decode()
    # A healthy run leaves the saved state as it was; the next repair run saves it without 5111.
    assert 5111 in saved_events(s)
    schedule = s.dir / "config" / "tarvex_agent_schedule_cfg.json"
    kept_schedule = schedule.read_text()
    schedule.write_text('{"schedules": []}')
    try:
        done = run(s, "-action=healthcheck", "-display=no")
        assert saved_events(s) == [5125]
    finally:
        schedule.write_text(kept_schedule)


def test_auto_update_cleanup_removes_the_state_files_and_restarts_the_agent(running_sample):
    s = running_sample
    database = s.dir / "db" / "agent_packages_status.db"
    status = s.dir / "plugin" / "version" / "version_agent_plugin_status.json"
    database.write_text("state")
    status.write_text("{}")
    done = run(s, "-action=autoupdatecleanup", "-display=yes")
    assert done.returncode == 0
    out = done.stdout.decode()
    assert "Received autoupdatecleanup action for Korvalis.]" in out
    assert "Autoupdatecleanup action of Korvalis completed.]" in out
    assert not database.exists() and not status.exists()
    assert service_state("Korvalis") == 4
    assert service_state("KorvalisManager") == 4
    assert "Services restart completed after autoupdatecleanup." in s.run_log.read_text()
