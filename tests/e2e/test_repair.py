"""The repair of the real program under Wine, on the sample installation with its services running:
packages served by a local package server on 127.0.0.1 and checked against the manifest, the
backup copy when the package path fails, services reinstalled, and the reports received by a local
management server. Each run takes about a minute: the repair's pauses are real."""
import hashlib
import http.server
import io
import json
import re
import shutil
import subprocess
import threading
import time
import zipfile

import pytest

from conftest import PACKAGE_PORT, ROOT, SERVER_PORT, build_dir, held_open, run_wine, wine_env

EVENT_TRACE = "-all,fixme+advapi,+eventlog"
VERSION = "1.0.100"
# component folder, executable, package name
PACKAGES = [("agentcore", "tarvex-agent-core.exe", "tarvex-agent-core"),
            ("agentmanager", "tarvex-agent-manager.exe", "tarvex-agent-manager"),
            ("plugin/asset", "tarvex-asset-plugin.exe", "tarvex-asset-plugin")]
# Appended to each packaged executable (after the image, where Windows never looks), so that a file
# put back from the package can be told from one put back from the backup.
PACKAGE_MARK = b"\0from-package-" + VERSION.encode()


class Recorder(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, files):
        self.requests, self.files, self.trickle = [], files, 0.0
        super().__init__(("127.0.0.1", port), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.requests.append((self.command, self.path, body))
        content = self.server.files.get(self.path) or b""
        status = 200 if self.path in self.server.files or self.command != "GET" else 404
        self.send_response(status)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        # A slow server (trickle seconds per 64 KiB) keeps a download under way long enough to watch.
        step = 1 << 16 if self.server.trickle else len(content) or 1
        try:
            for at in range(0, len(content), step):
                self.wfile.write(content[at:at + step])
                time.sleep(self.server.trickle)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_DELETE = _answer


def package_zip(folder, exe, name):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"{name}-{VERSION}/", "")
        z.writestr(f"{name}-{VERSION}/{exe}", (build_dir() / "tests" / "fixtures" / exe).read_bytes() + PACKAGE_MARK)
    return data.getvalue()


@pytest.fixture(scope="module")
def servers():
    packages = {f"/packages/{name}-{VERSION}.zip": package_zip(*p) for p in PACKAGES for name in [p[2]]}
    package_server, management = Recorder(PACKAGE_PORT, packages), Recorder(SERVER_PORT, {})
    for s in (package_server, management):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    yield package_server, management
    for s in (package_server, management):
        s.shutdown()
        s.server_close()


def write_manifest(s, package_server):
    """The agent's manifest naming the package server's current packages with their SHA-256."""
    manifest = {"version": VERSION, "packages": []}
    for folder, exe, name in PACKAGES:
        path = f"/packages/{name}-{VERSION}.zip"
        manifest["packages"].append({
            "name": name, "sourceUrl": f"http://127.0.0.1:{PACKAGE_PORT}{path}",
            "checksum": [{"type": "SHA256", "value": hashlib.sha256(package_server.files[path]).hexdigest()}]})
    (s.dir / "config" / "agent_packages.json").write_text(json.dumps(manifest, indent=3))


@pytest.fixture
def sample(running_sample, servers):
    """The sound sample installation, backed up once, with a manifest that lists checksums."""
    s = running_sample
    package_server, management = servers
    write_manifest(s, package_server)
    shutil.rmtree(s.dir / "tmp", ignore_errors=True)
    (s.dir / "tmp").mkdir()
    if not (s.dir / "plugin" / "watchdog" / "backup" / "agentcore").is_dir():
        run(s, "-action=healthcheck")
        assert "Korvalis is healthy.]" in s.run_log.read_text()
    package_server.requests.clear()
    management.requests.clear()
    return s


def run(sample, *options):
    # Wine's event log keeps nothing; the entries show as trace lines on standard error.
    return subprocess.run([str(ROOT / "scripts" / "wine-run"), sample.win_program, *options, "-display=no"],
                          input=b"\n", capture_output=True, timeout=600, env=wine_env(WINEDEBUG=EVENT_TRACE))


def run_scheduled(sample):
    """A run as the self-heal task starts it, with its gate passed at once: no start-up delay, and no
    scheduled run within the window."""
    config = sample.dir / "plugin" / "watchdog" / "watchdog_agent_plugin_cfg.json"
    kept_config = config.read_text()
    settings = json.loads(kept_config)
    settings["minSleepStartupInSeconds"] = settings["maxSleepStartupInSeconds"] = "0"
    config.write_text(json.dumps(settings))
    restore = json.loads(sample.restore_file.read_text())
    restore["LastExecutionTime"] = ""
    sample.restore_file.write_text(json.dumps(restore))
    try:
        return run(sample, "-action=healthcheckandrestoreviatask")
    finally:
        config.write_text(kept_config)


def events(stderr: bytes):
    ids = [int(m.group(1), 16) for m in
           re.finditer(rb":fixme:advapi:ReportEventW \([0-9A-F]+,0x[0-9a-f]{4},0x[0-9a-f]{4},0x([0-9a-f]{8}),", stderr)]
    texts = [m.group(1).decode() for m in re.finditer(rb":(?:err|warn|trace):eventlog:ReportEventW L\"(.*)\"", stderr)]
    return list(zip(ids, texts))


def saved_events(s):
    return sorted(int(k) for k in json.loads(s.restore_file.read_text()).get("eventStateHistory") or {})


def service(name):
    """The service's state number and command line, or None when it is not installed. (Wine's sc
    has no "qc": the command line is read from the service's key.)"""
    out = run_wine(["sc", "query", name]).stdout.decode(errors="replace")
    state = re.search(r"STATE\s*:\s*(\d)", out)
    if not state:
        return None
    key = run_wine(["reg", "query", f"HKLM\\SYSTEM\\CurrentControlSet\\Services\\{name}", "/v", "ImagePath"])
    path = re.search(r"ImagePath\s+REG_\w+\s+(.*)", key.stdout.decode(errors="replace"))
    return int(state.group(1)), path.group(1).strip() if path else ""


def start_type(name):
    key = run_wine(["reg", "query", f"HKLM\\SYSTEM\\CurrentControlSet\\Services\\{name}", "/v", "Start"])
    m = re.search(r"Start\s+REG_DWORD\s+0x(\d+)", key.stdout.decode(errors="replace"))
    return int(m.group(1), 16) if m else None


def status_record(management):
    posts = [json.loads(body) for method, path, body in management.requests if method == "POST" and path.endswith("/watchdog")]
    assert posts, management.requests
    return posts[-1]


def fixture_bytes(exe):
    return (build_dir() / "tests" / "fixtures" / exe).read_bytes()


def test_a_deleted_core_comes_back_from_its_package(sample, servers):
    package_server, management = servers
    core = sample.dir / "agentcore" / "tarvex-agent-core.exe"
    core.unlink()
    done = run(sample, "-action=healthcheckandrestore")
    assert done.returncode == 0
    assert core.read_bytes() == fixture_bytes(core.name) + PACKAGE_MARK
    assert ("GET", f"/packages/tarvex-agent-core-{VERSION}.zip") in [r[:2] for r in package_server.requests]
    assert (sample.dir / "tmp" / f"tarvex-agent-core-{VERSION}.zip").is_file()
    assert not list((sample.dir / "tmp").glob("*.part")) and not (sample.dir / "tmp" / "extract_agentcore").exists()
    assert service("Korvalis")[0] == 4 and service("KorvalisManager")[0] == 4
    assert (9112, "tarvex-agent-core.exe exists : Event identified & resolved at the same time : 5111 & 5112") \
        in events(done.stderr)
    assert 5111 not in saved_events(sample)
    log = sample.run_log.read_text()
    assert "Korvalis is not healthy, running restore operations.]" in log
    assert "Restoration completed successfully using agent_packages.json approach" in log
    record = status_record(management)
    assert record["finalAgentStatus"] == "Korvalis is not healthy, running restore operations."
    assert "Successfully extracted package to " + sample.win_dir + "\\agentcore" in record["lastActionStatus"]
    assert any(path.endswith("/agentError") for method, path, _ in management.requests)


def test_a_corrupted_core_is_replaced_and_cleared_on_the_next_check(sample):
    core = sample.dir / "agentcore" / "tarvex-agent-core.exe"
    # Windows lets nobody write over an executable in use, so the damaged file is a new one.
    core.unlink()
    shutil.copyfile(build_dir() / "tests" / "windows" / "version_fixtures" / "wd_version_none.exe", core)
    done = run(sample, "-action=healthcheckandrestore")
    assert core.read_bytes() == fixture_bytes(core.name) + PACKAGE_MARK
    # 5127 is looked at again only after 5111, which this run did not record: its mark stays.
    assert not [e for e in events(done.stderr) if e[0] in (5127, 9128)]
    assert 5127 in saved_events(sample)
    done = run(sample, "-action=healthcheck")
    assert "Korvalis is healthy.]" in sample.run_log.read_text()
    assert (5128, "tarvex-agent-core.exe is not corrupted") in events(done.stderr)


def test_the_backup_steps_in_when_the_package_cannot_be_trusted_or_reached(sample, servers):
    """Run as the scheduled task runs: the core's package is forged (and a cut download of it lies
    in tmp under its final name), the asset plugin's package host is down."""
    package_server, management = servers
    path = f"/packages/tarvex-agent-core-{VERSION}.zip"
    genuine = package_server.files[path]
    forged = io.BytesIO()
    with zipfile.ZipFile(forged, "w") as z:
        z.writestr(f"tarvex-agent-core-{VERSION}/tarvex-agent-core.exe", fixture_bytes("tarvex-agent-core.exe") + b"forged")
    package_server.files[path] = forged.getvalue()
    (sample.dir / "tmp" / f"tarvex-agent-core-{VERSION}.zip").write_bytes(genuine[: len(genuine) // 2])
    manifest_file = sample.dir / "config" / "agent_packages.json"
    manifest = json.loads(manifest_file.read_text())
    manifest["packages"][2]["sourceUrl"] = "http://127.0.0.1:1/packages/tarvex-asset-plugin.zip"
    manifest_file.write_text(json.dumps(manifest))
    core = sample.dir / "agentcore" / "tarvex-agent-core.exe"
    asset = sample.dir / "plugin" / "asset" / "tarvex-asset-plugin.exe"
    core.unlink()
    asset.unlink()
    try:
        done = run_scheduled(sample)
    finally:
        package_server.files[path] = genuine
    backup = sample.dir / "plugin" / "watchdog" / "backup"
    assert core.read_bytes() == (backup / "agentcore" / core.name).read_bytes()  # not the forged package
    assert asset.read_bytes() == (backup / "plugin" / "asset" / asset.name).read_bytes()
    log = sample.run_log.read_text()
    assert "Performing backup-based restore for component:  agentcore]" in log
    assert "Performing backup-based restore for component:  plugin\\asset]" in log
    # The cut archive was refused, and the forged download never took its name.
    assert (sample.dir / "tmp" / f"tarvex-agent-core-{VERSION}.zip").read_bytes() == genuine[: len(genuine) // 2]
    assert not list((sample.dir / "tmp").glob("*.part"))
    assert not (sample.dir / "tmp" / "extract_agentcore").exists()
    resolved = [e[0] for e in events(done.stderr)]
    assert 9112 in resolved and 9118 in resolved
    errors = status_record(management)["lastActionStatusError"]
    assert any("Zip file in tmp rejected: checksum mismatch" in e for e in errors), errors
    assert any(e.startswith("Download failed: checksum mismatch") for e in errors), errors
    assert any(e.startswith("Download failed: failed to download file from http://127.0.0.1:1/") for e in errors), errors
    assert json.loads(sample.restore_file.read_text())["LastExecutionTime"] != ""


def test_nothing_unverified_or_half_written_reaches_the_agent(sample, servers):
    """The core's package meets its SHA-256 but one of its entries fails its CRC; the asset plugin's
    package lists no checksum and is served over plain HTTP. Neither is installed: the backup puts
    both back, and no file of either package reaches a component folder."""
    package_server, management = servers
    core_path = f"/packages/tarvex-agent-core-{VERSION}.zip"
    genuine = package_server.files[core_path]
    damaged = io.BytesIO()
    with zipfile.ZipFile(damaged, "w", zipfile.ZIP_STORED) as z:
        z.writestr(f"tarvex-agent-core-{VERSION}/tarvex-agent-core.exe", fixture_bytes("tarvex-agent-core.exe") + PACKAGE_MARK)
        z.writestr(f"tarvex-agent-core-{VERSION}/zz-library.dll", b"library bytes " * 64)
    # One byte of the stored library changed after its CRC was written: the archive as shipped.
    damaged = damaged.getvalue().replace(b"library bytes library", b"library bytes lIbrary", 1)
    package_server.files[core_path] = damaged
    manifest_file = sample.dir / "config" / "agent_packages.json"
    manifest = json.loads(manifest_file.read_text())
    manifest["packages"][0]["checksum"] = [{"type": "SHA256", "value": hashlib.sha256(damaged).hexdigest()}]
    del manifest["packages"][2]["checksum"]
    manifest_file.write_text(json.dumps(manifest))
    core = sample.dir / "agentcore" / "tarvex-agent-core.exe"
    asset = sample.dir / "plugin" / "asset" / "tarvex-asset-plugin.exe"
    core.unlink()
    asset.unlink()
    try:
        run(sample, "-action=healthcheckandrestore")
    finally:
        package_server.files[core_path] = genuine
    backup = sample.dir / "plugin" / "watchdog" / "backup"
    assert core.read_bytes() == (backup / "agentcore" / core.name).read_bytes()
    assert asset.read_bytes() == (backup / "plugin" / "asset" / asset.name).read_bytes()
    assert not (sample.dir / "agentcore" / "zz-library.dll").exists()
    assert not (sample.dir / "tmp" / "extract_agentcore").exists()
    asked = [r[1] for r in package_server.requests]
    assert f"/packages/tarvex-asset-plugin-{VERSION}.zip" not in asked, "an unverified package is never fetched"
    errors = status_record(management)["lastActionStatusError"]
    assert f"Failed to extract file tarvex-agent-core-{VERSION}/zz-library.dll: failed to copy content: zip: checksum error" \
        in errors, errors
    assert any(e.startswith("Extraction failed: failed to extract ") for e in errors), errors
    assert (f"Package refused: package tarvex-asset-plugin is not verified: no checksum and not HTTPS: "
            f"http://127.0.0.1:{PACKAGE_PORT}/packages/tarvex-asset-plugin-{VERSION}.zip, trying backup restore") in errors
    log = sample.run_log.read_text()
    assert "Package refused, proceeding with backup restore approach: " in log


def test_a_package_goes_in_whole_or_not_at_all(sample, servers):
    """The core's package brings a new build of a DLL that another program holds open: the old DLL
    is moved aside and the package goes in whole. The asset plugin's package has a settings file
    where the installation has a folder of that name: nothing of it goes in, and the backup puts the
    plugin back."""
    package_server, management = servers
    paths = [f"/packages/tarvex-agent-core-{VERSION}.zip", f"/packages/tarvex-asset-plugin-{VERSION}.zip"]
    genuine = {path: package_server.files[path] for path in paths}

    def with_extra(name, exe, extra):
        data = io.BytesIO()
        with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(f"{name}-{VERSION}/{exe}", fixture_bytes(exe) + PACKAGE_MARK)
            z.writestr(f"{name}-{VERSION}/{extra}", b"new library " + VERSION.encode())
        return data.getvalue()

    package_server.files[paths[0]] = with_extra("tarvex-agent-core", "tarvex-agent-core.exe", "helper.dll")
    package_server.files[paths[1]] = with_extra("tarvex-asset-plugin", "tarvex-asset-plugin.exe", "asset_settings.json")
    write_manifest(sample, package_server)
    core = sample.dir / "agentcore" / "tarvex-agent-core.exe"
    asset = sample.dir / "plugin" / "asset" / "tarvex-asset-plugin.exe"
    helper = sample.dir / "agentcore" / "helper.dll"
    blocker = sample.dir / "plugin" / "asset" / "asset_settings.json"
    helper.write_bytes(b"old library")
    blocker.mkdir()
    (blocker / "keep.txt").write_text("kept")
    core.unlink()
    asset.unlink()
    try:
        with held_open(sample.win_dir + "\\agentcore\\helper.dll"):
            run(sample, "-action=healthcheckandrestore")
        assert core.read_bytes() == fixture_bytes(core.name) + PACKAGE_MARK
        assert helper.read_bytes() == b"new library " + VERSION.encode()
        assert not list(core.parent.glob("~*.new"))
        pending = run_wine(["reg", "query", r"HKLM\System\CurrentControlSet\Control\Session Manager", "/v",
                            "PendingFileRenameOperations"]).stdout.decode(errors="replace")
        for old in core.parent.glob("~*.old"):  # deleted at once, or queued when still in use
            assert old.name in pending, old
        backup = sample.dir / "plugin" / "watchdog" / "backup"
        assert asset.read_bytes() == (backup / "plugin" / "asset" / asset.name).read_bytes()
        assert (blocker / "keep.txt").read_text() == "kept"
        assert not list(asset.parent.glob("~*"))
        record = status_record(management)
        assert "Successfully extracted package to " + sample.win_dir + "\\agentcore" in record["lastActionStatus"]
        assert not [s for s in record["lastActionStatus"] if s.endswith("\\plugin\\asset")]
        errors = record["lastActionStatusError"]
        assert any(e.startswith("Failed to copy file asset_settings.json: a folder of that name is in the way") for e in errors), errors
        assert any(e.startswith("Extraction failed: failed to copy folder contents: ") for e in errors), errors
        log = sample.run_log.read_text()
        assert "Performing backup-based restore for component:  plugin\\asset]" in log
        assert "Performing backup-based restore for component:  agentcore]" not in log
    finally:
        package_server.files.update(genuine)
        write_manifest(sample, package_server)
        shutil.rmtree(blocker, ignore_errors=True)
        helper.unlink(missing_ok=True)


def test_restore_reinstalls_a_deleted_manager_service(sample):
    assert run_wine(["sc", "stop", "KorvalisManager"]).returncode in (0, 1)
    run_wine(["sc", "delete", "KorvalisManager"])
    assert service("KorvalisManager") is None
    done = run(sample, "-action=restore")
    assert done.returncode == 0
    state, command_line = service("KorvalisManager")
    d = sample.win_dir
    assert command_line == (f'"{d}\\agentmanager\\tarvex-agent-manager.exe" "Korvalis" '
                            f'"{d}\\log\\tarvex_agent_manager.log" "{d}\\config\\tarvex_agent_core_cfg.json"')
    assert state == 4
    assert start_type("KorvalisManager") == 2  # automatic
    assert "KorvalisManager service installed successfully" in sample.run_log.read_text()
    assert "Restore action of Korvalis completed.]" in sample.run_log.read_text()


def test_restore_of_a_healthy_installation_does_the_whole_round(sample):
    done = run(sample, "-action=restore")
    log = sample.run_log.read_text()
    assert "Received restore action for Korvalis.]" in log
    assert "Removing DB file " in log and "Restore action of Korvalis completed.]" in log
    assert "Restoration Started For" not in log
    assert service("Korvalis")[0] == 4 and service("KorvalisManager")[0] == 4
    assert done.returncode == 0
    run(sample, "-action=healthcheck")
    assert "Korvalis is healthy.]" in sample.run_log.read_text()


def test_one_scheduled_run_reinstalls_a_deleted_service_and_restores_a_plugin(sample):
    """The manager service deleted (as an uninstaller or a clean-up tool leaves it) and the version
    plugin deleted: the check goes on past the service that cannot be queried, and the one
    scheduled run reinstalls the service, puts the plugin back and leaves nothing unresolved."""
    assert run_wine(["sc", "stop", "KorvalisManager"]).returncode in (0, 1)
    run_wine(["sc", "delete", "KorvalisManager"])
    assert service("KorvalisManager") is None
    plugin = sample.dir / "plugin" / "version" / "tarvex-version-plugin.exe"
    plugin.unlink()
    done = run_scheduled(sample)
    assert done.returncode == 0
    state, command_line = service("KorvalisManager")
    assert state == 4 and command_line.startswith(f'"{sample.win_dir}\\agentmanager\\tarvex-agent-manager.exe" ')
    assert service("Korvalis")[0] == 4
    assert plugin.read_bytes() == (sample.dir / "plugin" / "watchdog" / "backup" / "plugin" / "version" / plugin.name).read_bytes()
    log = sample.run_log.read_text()
    assert "Unable to determine health status" not in log and "Error while checking KorvalisManager service status" not in log
    assert "KorvalisManager service installed successfully" in log
    assert "Performing backup-based restore for component:  plugin\\version]" in log
    resolved = [e[0] for e in events(done.stderr)]
    assert 9008 in resolved and 9120 in resolved, resolved
    assert not {5003, 5007, 5119, 5141} & set(saved_events(sample)), saved_events(sample)


def test_a_configuration_repair_keeps_a_changed_manifest_for_the_program_repair(sample, servers):
    """The manifest was changed after the last backup (the saved one is older and lists no
    checksums), the static configuration is garbled and the installation manager, which has no
    saved copy, is deleted. The configuration repair puts back only the garbled file, so the
    program comes from its package, verified against the changed manifest."""
    package_server, management = servers
    name = "tarvex-installation-manager"
    path = f"/packages/{name}-{VERSION}.zip"
    package_server.files[path] = package_zip("installationmanager", f"{name}.exe", name)
    manifest_file = sample.dir / "config" / "agent_packages.json"
    manifest = json.loads(manifest_file.read_text())
    manifest["packages"].append({"name": name, "sourceUrl": f"http://127.0.0.1:{PACKAGE_PORT}{path}",
                                 "checksum": [{"type": "SHA256",
                                               "value": hashlib.sha256(package_server.files[path]).hexdigest()}]})
    older = {"version": VERSION, "packages": [{k: v for k, v in p.items() if k != "checksum"} for p in manifest["packages"]]}
    backup = sample.dir / "plugin" / "watchdog" / "backup"
    (backup / "config" / "agent_packages.json").write_text(json.dumps(older, indent=3))
    manifest_file.write_text(json.dumps(manifest, indent=3))
    changed = manifest_file.read_bytes()
    shutil.rmtree(backup / "installationmanager")
    static = sample.dir / "config" / "tarvex_agent_core_static_cfg.json"
    static.write_text('{"RegisterBrokerPath": "/reg')
    program = sample.dir / "installationmanager" / f"{name}.exe"
    program.unlink()
    try:
        done = run(sample, "-action=healthcheckandrestore")
    finally:
        del package_server.files[path]
    assert done.returncode == 0
    assert manifest_file.read_bytes() == changed
    assert static.read_bytes() == (backup / "config" / static.name).read_bytes()
    assert program.read_bytes() == fixture_bytes(program.name) + PACKAGE_MARK
    assert ("GET", path) in [r[:2] for r in package_server.requests]
    log = sample.run_log.read_text()
    assert f"Kept {sample.win_dir}\\config\\agent_packages.json: intact, newer than the backup]" in log
    assert f"Kept {sample.win_dir}\\config\\{static.name}" not in log
    assert not {5115, 5121} & set(saved_events(sample)), saved_events(sample)
