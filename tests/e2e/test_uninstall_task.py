"""Uninstall and the self-heal task of the real program under Wine, with a local management server
on 127.0.0.1 that records every request. The uninstall's fixed pauses are real, so there is one
uninstall run per server state, and the task scenarios share one sample installation."""
import contextlib
import http.server
import json
import re
import shutil
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import ROOT, Sample, build_dir, held_open, prefix, run_wine, wine_env

ENDPOINT = "8d5b2f47-1c3e-4a9b-b6d0-3f7e9a2c5d18"
SW = r"HKLM\SOFTWARE"
COMPONENTS = SW + r"\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Components"
DEPENDENCIES = SW + r"\Classes\Installer\Dependencies"
UNINSTALL = SW + r"\Microsoft\Windows\CurrentVersion\Uninstall"
GUID = "{6F1B7A52-3C9D-4E80-B1A2-5D7C9E0F4A13}"
OTHER_GUID = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"
TASK_NAME = "Korvalis Self-heal Utility"
SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Korvalis Watchdog"
# Another product's message file that exists in every prefix.
OTHER_MESSAGE_FILE = r"%SystemRoot%\system32\kernel32.dll"


class Recorder(http.server.BaseHTTPRequestHandler):
    """Answers every request with 200 and keeps method, path, headers and body."""

    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.requests.append((self.command, self.path, dict(self.headers.items()), body))
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    do_GET = do_POST = do_DELETE = do_PUT = handle_one

    def log_message(self, *args):
        pass


@pytest.fixture
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    httpd.requests = []
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield httpd
    httpd.shutdown()
    httpd.server_close()


def closed_port():
    httpd = http.server.HTTPServer(("127.0.0.1", 0), Recorder)
    port = httpd.server_address[1]
    httpd.server_close()
    return port


def install(agent_url, start=True):
    env = wine_env(WD_SAMPLE_AGENT_SERVICE_URL=agent_url)
    args = [str(ROOT / "scripts" / "sample-install")] + (["--start"] if start else []) + [str(build_dir())]
    subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL, timeout=300)


def remove_sample():
    subprocess.run([str(ROOT / "scripts" / "sample-install"), "--remove"], env=wine_env(), stdout=subprocess.DEVNULL,
                   timeout=300)


def batch(lines):
    """Runs Windows commands as one batch file (one Wine start instead of many)."""
    path = prefix() / "drive_c" / "wd-e2e-batch.cmd"
    path.write_bytes(("@echo off\r\n" + "\r\n".join(lines) + "\r\nexit /b 0\r\n").encode())
    done = run_wine(["cmd", "/c", r"C:\wd-e2e-batch.cmd"])
    path.unlink()
    return done


def key_exists(key, view):
    return run_wine(["reg", "query", key, f"/reg:{view}"]).returncode == 0


def service_exists(name):
    return run_wine(["sc", "query", name]).returncode == 0


def plant_installer_traces():
    add = 'reg add "{}" /v {} /t REG_SZ /d "{}" /reg:{} /f >nul'
    batch([
        # Mentioned only in a grandchild key, in both views.
        add.format(COMPONENTS + r"\AB12CD34\Child\Grandchild", "Path",
                   r"C:\Program Files (x86)\Korvalis\agentcore\tarvex-agent-core.exe", 32),
        add.format(COMPONENTS + r"\AB12CD34\Child", "Other", "unrelated", 32),
        add.format(COMPONENTS + r"\EF56AB78\Child\Grandchild", "Path", r"C:\KORVALIS\x.dll", 64),
        # A GUID-named dependency and its uninstall entry, which names the product nowhere.
        add.format(DEPENDENCIES + "\\" + GUID, "DisplayName", "Korvalis Agent", 64),
        add.format(UNINSTALL + "\\" + GUID, "DisplayName", "Agent Bundle", 64),
        # An uninstall entry found by its display name, and an unrelated one.
        add.format(UNINSTALL + r"\KorvalisAgent", "DisplayName", "KORVALIS Agent", 32),
        add.format(UNINSTALL + "\\" + OTHER_GUID, "DisplayName", "Unrelated Tool", 32),
        add.format(UNINSTALL + "\\" + OTHER_GUID, "InstallLocation", r"C:\Korvalis-tools", 32),
    ])


def remove_unrelated_entry():
    batch([f'reg delete "{UNINSTALL}\\{OTHER_GUID}" /reg:32 /f >nul 2>&1'])


def register_source(message_file):
    """Registers the sample's event source by hand, as an administrator or another product would."""
    # Not through a batch file, whose interpreter would expand the variables of the value.
    for value, kind, data in (("EventMessageFile", "REG_EXPAND_SZ", message_file), ("TypesSupported", "REG_DWORD", "7")):
        assert run_wine(["reg", "add", SOURCE_KEY, "/v", value, "/t", kind, "/d", data, "/f"]).returncode == 0


def unregister_source():
    run_wine(["reg", "delete", SOURCE_KEY, "/f"])


def source_values():
    """The source's values as `reg query` shows them: name -> (type, data); None when not registered."""
    done = run_wine(["reg", "query", SOURCE_KEY])
    if done.returncode != 0:
        return None
    values = {}
    for line in done.stdout.decode(errors="replace").splitlines():
        parts = re.split(r"\s{4}", line.strip(), maxsplit=2)
        if len(parts) == 3:
            values[parts[0]] = (parts[1], parts[2])
    return values


def uninstall_run(program):
    return run_wine([program, "-action=uninstall", "-display=no"], timeout=400)


def test_uninstall_removes_the_agent_and_tells_the_server(program, server):
    url = f"http://127.0.0.1:{server.server_address[1]}/agent/v1"
    install(url)
    s = Sample()
    setup_logs = s.dir.parent / "KorvalisSetupLogs"
    (setup_logs / "watchdog" / "backup").mkdir(parents=True, exist_ok=True)
    (setup_logs / "watchdog" / "backup" / "kept.json").write_text("{}")
    plant_installer_traces()
    outside = prefix() / "drive_c" / "wd-outside"
    shutil.rmtree(outside, ignore_errors=True)
    (outside / "deep").mkdir(parents=True)
    (outside / "keep.txt").write_text("keep")
    (outside / "deep" / "keep2.txt").write_text("keep")
    # A junction inside the installation pointing outside it, planted as Windows would. Wine 8's
    # mklink answers 0 and makes nothing (and Wine shows no reparse points), so under Wine this
    # only shows that the outside folder is untouched; the rule itself is proven with a real
    # symbolic link by the host build's unit tests of the clean service.
    batch([rf'mklink /J "{s.win_dir}\plugin\linked" "C:\wd-outside" >nul 2>&1'])
    # The registration that createselfhealtask makes when the setup runs the installed watchdog.
    register_source(s.win_program)
    try:
        # Run from the build, not from the installation folder it deletes: Windows (and Wine)
        # refuse to delete a running program's file.
        done = uninstall_run(program)
        assert done.returncode == 0

        assert not service_exists("KorvalisManager")
        assert not service_exists("Korvalis")
        assert not s.dir.exists()
        for view in (32, 64):
            assert not key_exists(SW + r"\Korvalis", view)
        assert not key_exists(COMPONENTS + r"\AB12CD34", 32)
        assert not key_exists(COMPONENTS + r"\EF56AB78", 64)
        assert not key_exists(DEPENDENCIES + "\\" + GUID, 64)
        assert not key_exists(UNINSTALL + "\\" + GUID, 64)
        assert not key_exists(UNINSTALL + r"\KorvalisAgent", 32)
        assert key_exists(UNINSTALL + "\\" + OTHER_GUID, 32), "an entry naming the product elsewhere stays"
        assert not (setup_logs / "watchdog").exists()
        run_log = setup_logs / "watchdog_agent_plugin.log"
        assert run_log.is_file()
        assert "Uninstall action of Korvalis completed." in run_log.read_text()
        assert source_values() is None, "the registration of this program goes"
        assert 'Event source "Korvalis Watchdog" removed from the Application log]' in run_log.read_text()
        assert (outside / "keep.txt").read_text() == "keep"
        assert (outside / "deep" / "keep2.txt").is_file()

        deletes = [r for r in server.requests if r[0] == "DELETE"]
        assert len(deletes) == 1
        method, path, headers, body = deletes[0]
        assert path == f"/agent/v1/{ENDPOINT}/heartbeat"
        assert body == b""
        lower = {k.lower(): v for k, v in headers.items()}
        assert "content-type" not in lower
        assert lower["orventa-plugin-broker-path"] == "/heartbeat"
        assert lower["x-request-id"] == "tarvex-watchdog-uninstall"
        assert lower["orventa-plugin-force-send"] == "true"
        assert lower["user-agent"] == "AgentCore"
        assert lower["orventa-agent-delete-source"] == "tarvex-watchdog uninstall"
        assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d*[1-9])? \+0000 UTC",
                            lower["orventa-agent-delete-timestamp"])

        records = [json.loads(r[3]) for r in server.requests if r[0] == "POST" and r[1].endswith("/watchdog")]
        assert len(records) == 1
        status = records[0]["lastActionStatus"]
        assert status[-1] == f"DeleteHeartbeatRequest sent on {url} for {ENDPOINT}, SUCCESS"
        assert status[:4] == ["RegistryClean Started", "RegistryClean Completed", "DeleteWatchdogFolder Started",
                              "DeleteWatchdogFolder Completed"]
        assert records[0]["finalAgentStatus"] == "Uninstall action of Korvalis completed."
    finally:
        unregister_source()
        remove_unrelated_entry()
        shutil.rmtree(outside, ignore_errors=True)
        remove_sample()


PENDING_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager"
# A line of the run log naming what waits for the restart: a file under the name it was set aside
# to, a folder with the reason it waits.
WAITING = re.compile(r"In use, deleted at the next restart: (.*?)(?: \((?:set aside from|open|remove) .*?\))?\]")


def pending_deletions():
    out = run_wine(["reg", "query", PENDING_KEY, "/v", "PendingFileRenameOperations"]).stdout.decode(errors="replace")
    return out.lower()


def test_uninstall_run_as_the_setup_runs_it_leaves_only_what_waits_for_a_restart(program):
    """Run from plugin\\watchdog, as the agent's setup runs it, with the server down and a file of
    the installation held open by another program: what is in use waits for the next restart
    under a name of its own, and nothing else is left. Installed again and run once before that
    restart, the new installation is whole after it."""
    url = f"http://127.0.0.1:{closed_port()}/agent/v1"
    install(url, start=False)
    s = Sample()
    register_source(OTHER_MESSAGE_FILE)
    held = s.dir / "plugin" / "asset" / "asset-data.dll"
    held.write_bytes(b"held by another program")
    held_win = s.win_dir + r"\plugin\asset\asset-data.dll"
    try:
        with held_open(held_win, exclusive=True):
            done = s.run("-action=uninstall", "-display=no", timeout=400)
            assert done.returncode == 0
            log = (s.dir.parent / "KorvalisSetupLogs" / "watchdog_agent_plugin.log").read_text()
            # A registration for another file is not the uninstall's to remove.
            assert source_values()["EventMessageFile"] == ("REG_EXPAND_SZ", OTHER_MESSAGE_FILE)
            assert ('Event source "Korvalis Watchdog" is registered for another message file, left as it is: '
                    + OTHER_MESSAGE_FILE + "]") in log
            # The status record could not be posted either; the run log keeps it whole.
            assert f"DeleteHeartbeatRequest sent on {url} for {ENDPOINT}, FAILED" in log
            assert f"{ENDPOINT}, SUCCESS" not in log
            assert "DeleteHeartbeatRequest failed: " in log
            assert "Uninstall action of Korvalis completed." in log

            # Files wait under a name of their own, never under one a later installation may use;
            # the folders that hold them follow.
            waiting = WAITING.findall(log)
            for entry in waiting:
                path = s.dir / entry[len(s.win_dir) + 1:].replace("\\", "/")
                assert path.is_dir() or re.fullmatch(r"~.+\.[0-9a-f]{16}\.del", path.name), entry
            asset = s.win_dir + r"\plugin\asset"
            assert asset in waiting and s.win_dir in waiting, waiting
            assert waiting.index(asset) < waiting.index(s.win_dir)
            # Held without shared deletion, the file can be neither deleted nor set aside: it is named
            # and left, never queued under its own name.
            assert f"In use and not deleted, not even at the next restart:  {held_win} " in log
            # The run still ends completed, and its status record names what stays.
            assert f"Not deleted, not even at the next restart: {held_win} Error: " in log
            left = sorted(str(p.relative_to(s.dir)) for p in s.dir.rglob("*"))
            left_windows = {s.win_dir + "\\" + p.replace("/", "\\") for p in left}
            assert left_windows <= set(waiting) | {held_win}, f"left without a deletion queued: {sorted(left_windows - set(waiting))}"
            pending = pending_deletions()
            for entry in waiting:
                assert entry.lower() in pending, entry
            assert held_win.lower() not in pending

        # The administrator installs again before the restart, and the new installation runs once,
        # which writes its logs.
        subprocess.run([str(ROOT / "scripts" / "sample-install"), "--over", str(build_dir())], check=True,
                       env=wine_env(WD_SAMPLE_AGENT_SERVICE_URL=url), stdout=subprocess.DEVNULL, timeout=300)
        set_aside = sorted(p.name for p in s.dir.rglob("~*.del"))
        assert s.run("-action=healthcheck", "-display=no", timeout=400).returncode == 0
        installed = sorted(str(p.relative_to(s.dir)) for p in s.dir.rglob("*") if not p.name.startswith("~"))
        assert "log/watchdog_agent_plugin.log" in installed, installed

        # The restart takes what was set aside and nothing of the new installation.
        run_wine(["wineboot", "-r"], timeout=300)
        after = sorted(str(p.relative_to(s.dir)) for p in s.dir.rglob("*"))
        assert after == installed, (set_aside, sorted(set(installed) ^ set(after)))
    finally:
        unregister_source()
        remove_sample()


@contextlib.contextmanager
def prompt_in(folder):
    """A command prompt whose current folder is `folder` (seen from Linux) while the block runs."""
    process = subprocess.Popen([str(ROOT / "scripts" / "wine-run"), "cmd", "/k", "cd"], cwd=folder,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=wine_env())
    try:
        line = process.stdout.readline().decode(errors="replace").strip()
        assert line.lower().endswith(folder.name.lower()), (folder, line)
        yield
    finally:
        process.stdin.close()
        process.wait(timeout=60)


def test_uninstall_started_inside_the_installation_leaves_nothing_after_a_restart(program):
    """Started as an administrator starts it, from a prompt in plugin\\watchdog, while other prompts
    sit in plugin\\asset and in the installation folder itself: the program leaves its own folder,
    the held folders are emptied and wait for the restart after their entries, and after the
    restart (the prompts gone, as a restart ends them) nothing of the installation is left."""
    install(f"http://127.0.0.1:{closed_port()}/agent/v1", start=False)
    s = Sample()
    asset = s.win_dir + r"\plugin\asset"
    try:
        with prompt_in(s.dir / "plugin" / "asset"), prompt_in(s.dir):
            done = run_wine([s.win_program, "-action=uninstall", "-display=no"], cwd=s.dir / "plugin" / "watchdog",
                            timeout=400)
            assert done.returncode == 0
            log = (s.dir.parent / "KorvalisSetupLogs" / "watchdog_agent_plugin.log").read_text()
            assert "Uninstall action of Korvalis completed." in log
            assert "not even at the next restart" not in log and "Unable to delete: " not in log, log
            waiting = WAITING.findall(log)
            # Each held folder says why it waits, after what it held and before the folders above it.
            for folder in (asset, s.win_dir):
                assert f"In use, deleted at the next restart: {folder} (open {folder}: " in log
            assert waiting.index(asset) < waiting.index(s.win_dir + r"\plugin") < waiting.index(s.win_dir), waiting
            assert waiting[-1] == s.win_dir
            # Only the held folders and what the running program needs are left, each queued.
            left = {s.win_dir + "\\" + str(p.relative_to(s.dir)).replace("/", "\\") for p in s.dir.rglob("*")}
            assert left <= set(waiting), sorted(left - set(waiting))
            assert not (s.dir / "plugin" / "asset" / "tarvex-asset-plugin.exe").exists()
            pending = pending_deletions()
            for entry in waiting:
                assert entry.lower() in pending, entry
        run_wine(["wineboot", "-r"], timeout=300)
        assert not s.dir.exists(), sorted(str(p) for p in s.dir.rglob("*"))
    finally:
        remove_sample()


def task_file():
    return prefix() / "drive_c" / "windows" / "system32" / "tasks" / TASK_NAME


def test_self_heal_task_is_created_and_deleted(program):
    install("http://127.0.0.1:9/agent/v1", start=False)
    s = Sample()
    config = s.dir / "plugin" / "watchdog" / "watchdog_agent_plugin_cfg.json"
    xml = s.dir / "plugin" / "watchdog" / "KorvalisSelf-healUtilityUTF-8.xml"
    task_log = s.dir / "log" / "watchdogtaskScheduler.log"
    golden = (ROOT / "tests" / "unit" / "services" / "taskScheduler" / "golden" / "task_sample_installation.xml").read_bytes()
    kept = config.read_text()
    if task_file().exists():
        task_file().unlink()
    # The source is another product's before the first creation: it stays so.
    register_source(OTHER_MESSAGE_FILE)
    try:
        # Without a create parameter the definition is still registered, then the run stops.
        settings = json.loads(kept)
        settings["TaskCreateParameter"] = ""
        config.write_text(json.dumps(settings))
        done = s.run("createselfhealtask", timeout=300)
        assert done.returncode == 0
        assert xml.read_bytes() == golden
        assert task_file().is_file(), "the XML registration reached the command interpreter"
        assert task_log.read_text().endswith("Korvalis create parameter is empty\n")
        assert source_values() == {"EventMessageFile": ("REG_EXPAND_SZ", OTHER_MESSAGE_FILE),
                                   "TypesSupported": ("REG_DWORD", "0x7")}
        assert ('Event source "Korvalis Watchdog" is registered for another message file, left as it is: '
                + OTHER_MESSAGE_FILE + "\n") in task_log.read_text()
        unregister_source()

        # The whole creation: the same definition, the configured command typed (Wine's schtasks
        # refuses /SC, and its PowerShell is a stub, so only the XML-registered task remains).
        config.write_text(kept)
        task_file().unlink()
        done = s.run("createselfhealtask", timeout=300)
        assert done.returncode == 0
        assert xml.read_bytes() == golden
        assert task_file().is_file()
        text = task_log.read_text()
        assert "Writing command schtasks /Create /SC DAILY" in text
        assert re.search(r"/ST (\d\d):(\d\d) /RI 360", text) and "/ST 00:00" not in text
        # Not registered before, so registered now with the program's path.
        assert source_values() == {"EventMessageFile": ("REG_EXPAND_SZ", s.win_program),
                                   "TypesSupported": ("REG_DWORD", "0x7")}
        assert text.startswith('Started task.\nEvent source "Korvalis Watchdog" registered in the Application log '
                               "with message file " + s.win_program + "\n")
        # The interpreter writes to the watchdog's own output (its banner at least).
        assert done.stdout

        done = s.run("deleteselfhealtask", timeout=300)
        assert done.returncode == 0
        assert not task_file().exists()
    finally:
        unregister_source()
        config.write_text(kept)
        if task_file().exists():
            task_file().unlink()
        remove_sample()
