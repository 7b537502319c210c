"""Run control of the real program under Wine, on the sample installation: options and usage, the
single-instance rule, discovery failures, the quiet display, the scheduled-run gate and the
restore file's state through runs that are cut short."""
import json
import os
import re
import signal
import subprocess
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from conftest import ROOT, run_wine

USAGE = (
    "Usage of tarvex-watchdog\n"
    "-action=healthcheck|restore|healthcheckandrestore|uninstall|autoupdatecleanup\n"
    "\tSupports agent 'healthcheck', 'restore', 'healthcheckandrestore', 'uninstall' or 'autoupdatecleanup'.  (default is 'healthcheck')\n"
    "\t\thealthcheck: Checks the health of the agent.\n"
    "\t\trestore: Restores the agent.\n"
    "\t\thealthcheckandrestore: Checks the health of the agent and restores it.\n"
    "\t\tuninstall: Uninstalls the agent.\n"
    "\t\tautoupdatecleanup: Cleans up the auto update local db files.\n"
    "-display=yes|no\n"
    "\tSupports 'yes' or 'no'. Used to show results on the screen.  (default is 'yes')\n"
    "\t\tyes: Shows the results on the screen.\n"
    "\t\tno: Does not show the results on the screen.\n"
    "-usage|-help|?|/?\n"
    "\tDisplays the usage of the tarvex-watchdog.\n"
    "e.g. tarvex-watchdog -action=healthcheck -display=yes\n"
    "Press 'Enter' to continue..."
)


def rfc3339(t: datetime) -> str:
    return t.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


@pytest.mark.parametrize("options", [["-action=bogus"], ["-action=healthcheck", "-action=bogus"]])
def test_invalid_options_show_the_usage_and_log_the_error(sample, options):
    done = sample.run(*options)
    assert done.returncode == 0
    out = done.stdout.decode()
    # The preparation lines come first (the display is "yes"), then exactly the usage, then the
    # parsing error, which is logged and displayed like every other line.
    usage = out.find("Invalid arguments\n" + USAGE)
    assert usage > 0, out
    rest = out[usage + len("Invalid arguments\n" + USAGE):]
    assert re.fullmatch(r"\[\d\d \w{3} \d\d \d\d:\d\d \w+ Error Received While ParseArguments\(\)  ErrParsingArgumentsFromCommand\]\n", rest), rest
    log = sample.run_log.read_text()
    assert log.endswith(" Error Received While ParseArguments()  ErrParsingArgumentsFromCommand]\n"), log[-300:]
    assert " action for Korvalis." not in log, "no action ran"


@pytest.mark.parametrize("word", ["-usage", "-help", "?", "/?"])
def test_usage_requests_show_the_usage(sample, word):
    done = sample.run(word)
    assert done.returncode == 0
    out = done.stdout.decode()
    assert USAGE + "[" in out
    assert out.endswith(" Error Received While ParseArguments()  ErrParsingArgumentsFromCommand]\n")
    assert "Invalid arguments" not in out


def test_display_no_writes_nothing_to_the_console_and_everything_to_the_run_log(sample):
    done = sample.run("-action=healthcheck", "-display=no", stdin=b"")
    assert done.returncode == 0
    assert done.stdout == b""
    log = sample.run_log.read_text()
    for text in ["Tarvex watchdog started on ", "Korvalis Directory is  " + sample.win_dir + "]",
                 "Any arguments  [" + sample.win_program + " -action=healthcheck -display=no]]",
                 "Received healthcheck action for Korvalis.]", "Healthcheck action of Korvalis completed.]",
                 "Complete Self Heal API Model : {CreateTimeUTC:"]:
        assert text in log, text
    # The record names the machine's facts that preparation found.
    assert "LegacyRegid:100200300 PartnerID:50001" in log
    assert r"DURVEXDirectory:C:\PROGRAM FILES (X86)\DURVEX " in log


def test_a_second_instance_ends_silently_and_touches_nothing(sample):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy")}
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    env["WINEDEBUG"] = "-all"
    # A run log left by an earlier run would show the awaited line before the first run has begun.
    sample.run_log.unlink(missing_ok=True)
    first = subprocess.Popen([str(ROOT / "scripts" / "wine-run"), sample.win_program, "-action=healthcheck"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        # The first run waits at its final Enter pause once its work is done.
        deadline = time.monotonic() + 60
        while "Healthcheck action of Korvalis completed." not in (sample.run_log.read_text() if sample.run_log.exists() else ""):
            assert time.monotonic() < deadline, "the first run did not reach its pause"
            assert first.poll() is None, "the first run ended early"
            time.sleep(0.2)
        log_before = sample.run_log.read_bytes()

        second = sample.run("-action=restore", "-display=yes")
        assert second.returncode == 0
        assert second.stdout == b""
        assert sample.run_log.read_bytes() == log_before
    finally:
        out, _ = first.communicate(b"\n", timeout=60)
    assert first.returncode == 0
    assert b"Press 'Enter' to continue..." in out


def test_without_the_korvalis_service_the_console_shows_the_error_and_no_run_log_is_made(sample):
    assert run_wine(["sc", "delete", "Korvalis"]).returncode == 0
    try:
        sample.run_log.unlink(missing_ok=True)
        done = sample.run("-action=healthcheck")
        assert done.returncode == 0
        out = done.stdout.decode()
        assert "Error Received While Getting model.KorvalisPath &errors.errorString{s:" in out
        assert "Error Received While PreliminarySteps() " in out
        assert "Unable to process Request " in out
        assert not sample.run_log.exists()
    finally:
        sample.install()


def write_restore(sample, **keys):
    sample.restore_file.write_text(json.dumps(keys, indent=3) + "\n")


def scheduled(sample):
    return sample.run("-action=healthcheckandrestoreviatask", "-display=no", stdin=b"")


def test_a_scheduled_run_within_the_window_is_skipped(sample):
    last = rfc3339(datetime.now(timezone.utc) - timedelta(hours=5))
    write_restore(sample, Value="2", LastExecutionTime=last, TimeWindowInHours="6")
    before = sample.restore_file.read_bytes()
    done = scheduled(sample)
    assert done.returncode == 0 and done.stdout == b""
    log = sample.run_log.read_text()
    assert f"Skipping execution: Less than 6 hours have passed since last execution at {last}\n]" in log
    assert " action for Korvalis." not in log
    assert f"LastActionStatusError:[Skipping execution" not in log, "the run ends before the record is logged"
    assert sample.restore_file.read_bytes() == before, "no time update"


def test_a_first_scheduled_run_runs_and_stores_its_time(sample):
    # An identifier the health check does not own: its entry must come through the run untouched
    # (a cleared finding of its own would be reported as an ok event, on standard output).
    history = {"10001": {"eventId": 10001, "eventType": "Error", "message": "kept", "triggeredAt": "2026-01-01T00:00:00Z",
                         "triggeredBy": "healthcheck", "triggerCount": 3}}
    write_restore(sample, Value="2", LastExecutionTime="", TimeWindowInHours="6", eventStateHistory=history)
    started = datetime.now(timezone.utc).replace(microsecond=0)
    done = scheduled(sample)
    # The sample's services are stopped here, so the run repairs; the event writer's own line is the
    # only thing that reaches standard output without a display.
    assert done.returncode == 0
    assert all(line == b"Event logged successfully." for line in done.stdout.splitlines()), done.stdout
    log = sample.run_log.read_text()
    assert "RandomSleep() : Sleeping For" in log
    assert "Received healthcheckandrestoreviatask action for Korvalis.]" in log
    assert "Last execution time successfully updated to:" in log
    stored = json.loads(sample.restore_file.read_text())
    assert stored["eventStateHistory"]["10001"] == history["10001"], "the event state is kept"
    assert datetime.strptime(stored["LastExecutionTime"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc) >= started
    assert stored["TimeWindowInHours"] == "6"


def test_a_zero_window_warns_and_uses_six_hours(sample):
    last = rfc3339(datetime.now(timezone.utc) - timedelta(hours=5))
    write_restore(sample, LastExecutionTime=last, TimeWindowInHours="0")
    done = scheduled(sample)
    assert done.returncode == 0
    log = sample.run_log.read_text()
    assert " Warning: Invalid TimeWindowInHours, using default 6 hours]" in log
    assert "Skipping execution: Less than 6 hours have passed" in log


def beyond_catalogue(history):
    """The recorded events whose identifiers are not the health check's own (5001 to 5142)."""
    return {k: v for k, v in history.items() if not 5001 <= int(k) <= 5142}


def test_a_run_killed_while_it_stores_the_time_leaves_a_parsable_restore_file(sample):
    # A large event state makes the final rewrite of the restore file long enough to be cut in
    # the middle; at every cut the file must be the old one or the new one, never a torn one.
    history = {str(5001 + 2 * i): {"eventId": 5001 + 2 * i, "eventType": "Error", "message": "x" * 2000,
                                   "triggeredAt": "2026-01-01T00:00:00Z", "triggerCount": i} for i in range(4000)}
    original = {"Value": "1", "LastExecutionTime": "", "TimeWindowInHours": "6", "eventStateHistory": history}
    config = sample.dir / "plugin" / "watchdog" / "watchdog_agent_plugin_cfg.json"
    saved_config = config.read_text()
    config.write_text(json.dumps(dict(json.loads(saved_config), minSleepStartupInSeconds="0", maxSleepStartupInSeconds="0")))
    try:
        write_restore(sample, **original)
        # How long a whole run takes here, to spread the cuts over it.
        began = time.monotonic()
        assert scheduled(sample).returncode == 0
        whole = time.monotonic() - began
        assert json.loads(sample.restore_file.read_text())["LastExecutionTime"] != ""

        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy")}
        env.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
        env["WINEDEBUG"] = "-all"
        outcomes = []
        for fraction in (0.3, 0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.95, 1.0, 3.0):
            write_restore(sample, **original)
            run = subprocess.Popen([str(ROOT / "scripts" / "wine-run"), sample.win_program,
                                    "-action=healthcheckandrestoreviatask", "-display=no"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            time.sleep(whole * fraction)
            run.send_signal(signal.SIGKILL)
            run.wait(timeout=60)
            stored = json.loads(sample.restore_file.read_text())  # parses: a whole file, old or new
            # The health check of the run records its own findings (catalogue identifiers) and
            # saves the event state before the time is stored; every other entry comes through
            # each rewrite untouched.
            assert beyond_catalogue(stored["eventStateHistory"]) == beyond_catalogue(history)
            if stored == original:
                outcomes.append("old")
            elif stored["LastExecutionTime"] == "":
                assert {k: v for k, v in stored.items() if k != "eventStateHistory"} == \
                    {k: v for k, v in original.items() if k != "eventStateHistory"}
                outcomes.append("events saved")
            else:
                datetime.strptime(stored["LastExecutionTime"], "%Y-%m-%dT%H:%M:%SZ")
                assert stored["TimeWindowInHours"] == "6"
                outcomes.append("new")
        print("cut outcomes:", outcomes)
        assert outcomes[-1] == "new", "a run left to its end stores the time"
    finally:
        config.write_text(saved_config)
