"""Signer pinning of the real program under Wine: the sample agent's executables and packages are
code-signed while the tests are set up, with test certificates made with openssl and signatures made
with osslsigncode (no key material is kept anywhere): the publisher, a lookalike with the same
common name in another organisation, and another publisher. The healthy run of the set-up learns
the signer record (every program file's signer, or "unsigned", and its file version). A package is
installed only when each of its programs (PE files, whatever their names) is signed by the subject
the record holds for the file it replaces (or, for a file the record does not know, the subject of
that file's copies or of the component's program), and is not older; otherwise the backup puts the
component back. Each run takes about a minute: the repair's pauses are real.

Wine's WinVerifyTrust checks the file's digest and names the signer, but does not insist on a
trusted root: a signature from a root nobody trusts verifies (Windows would answer "untrusted root"
and the program would refuse it as not valid). These tests never depend on root trust either way:
every case they show turns on the digest and the signer's name only."""
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import threading
import zipfile

import pytest

from conftest import PACKAGE_PORT, SERVER_PORT, build_dir
from test_repair import Recorder, events, run, status_record

VERSION = "1.0.200"
PUBLISHER = "Korvalis Test Publisher"
OTHER = "Other Test Publisher"
# The subjects as Windows renders them, most specific first.
PUBLISHER_SUBJECT = f"CN={PUBLISHER}, O=Korvalis tests"
LOOKALIKE_SUBJECT = f"CN={PUBLISHER}, O=Lookalike tests"
OTHER_SUBJECT = f"CN={OTHER}, O=Korvalis tests"
# The fixture programs' file version.
FIXTURE_VERSION = "1.0.100.0"
# component folder, executable, package name
COMPONENTS = {"core": ("agentcore", "tarvex-agent-core.exe", "tarvex-agent-core"),
              "manager": ("agentmanager", "tarvex-agent-manager.exe", "tarvex-agent-manager"),
              "asset": ("plugin/asset", "tarvex-asset-plugin.exe", "tarvex-asset-plugin"),
              "version": ("plugin/version", "tarvex-version-plugin.exe", "tarvex-version-plugin")}
# Appended to each packaged executable before it is signed, so that a file put back from the
# package can be told from one put back from the backup.
PACKAGE_MARK = b"\0from-signed-package-" + VERSION.encode()
# A library the agent ships unsigned beside its signed core (any program serves as its bytes).
UNSIGNED_DLL = "sqlite3.dll"
RECORD = r"plugin\watchdog\watchdog_agent_signer_pins.json"


class Signer:
    """A self-signed code-signing certificate made for this test run."""

    def __init__(self, folder, subject, organisation="Korvalis tests"):
        if not shutil.which("osslsigncode") or not shutil.which("openssl"):
            pytest.fail("osslsigncode and openssl are missing: run scripts/setup")
        name = f"{organisation}-{subject}".replace(" ", "-")
        self.key, self.cert = folder / f"{name}.key", folder / f"{name}.crt"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", self.key, "-out", self.cert, "-subj", f"/O={organisation}/CN={subject}",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)

    def sign(self, data: bytes) -> bytes:
        folder = self.key.parent
        unsigned, signed = folder / "unsigned.bin", folder / "signed.bin"
        unsigned.write_bytes(data)
        signed.unlink(missing_ok=True)
        subprocess.run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-n", "Korvalis agent",
                        "-in", unsigned, "-out", signed], check=True, capture_output=True)
        return signed.read_bytes()


def changed_byte(data: bytes) -> bytes:
    """One byte of the code changed after signing: the digest no longer matches."""
    changed = bytearray(data)
    changed[0x1000] ^= 0x01
    return bytes(changed)


def with_file_version(data: bytes, version: str) -> bytes:
    """The program with another file version in its fixed file information (before signing)."""
    at = data.index(struct.pack("<I", 0xFEEF04BD))
    a, b, c, d = (int(part) for part in version.split("."))
    return data[:at + 8] + struct.pack("<II", a << 16 | b, c << 16 | d) + data[at + 16:]


def fixture(exe):
    return (build_dir() / "tests" / "fixtures" / exe).read_bytes()


def package_zip(name, exe, data, extra=None):
    """A package of the program and, beside it, any other files ({name: bytes})."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"{name}-{VERSION}/", "")
        z.writestr(f"{name}-{VERSION}/{exe}", data)
        for other, content in (extra or {}).items():
            z.writestr(f"{name}-{VERSION}/{other}", content)
    return out.getvalue()


@pytest.fixture(scope="module")
def signers(tmp_path_factory):
    """The publisher, another publisher, and a lookalike of the publisher."""
    folder = tmp_path_factory.mktemp("signers")
    yield Signer(folder, PUBLISHER), Signer(folder, OTHER), Signer(folder, PUBLISHER, "Lookalike tests")
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def servers():
    package_server, management = Recorder(PACKAGE_PORT, {}), Recorder(SERVER_PORT, {})
    for s in (package_server, management):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    yield package_server, management
    for s in (package_server, management):
        s.shutdown()


@pytest.fixture(scope="module")
def signed_sample(running_sample, signers, servers):
    """The sample installation with its core, manager and version plugin signed by the publisher
    (the asset plugin stays unsigned, as a publisher's unsigned build would be, and so does a
    library beside the core), backed up once by a healthy run, which learns the signer record."""
    s = running_sample
    publisher = signers[0]
    for key in ("core", "manager", "version"):
        folder, exe, _ = COMPONENTS[key]
        installed = s.dir / folder / exe
        staged = installed.with_name(exe + ".signed")
        staged.write_bytes(publisher.sign(installed.read_bytes()))
        os.replace(staged, installed)
    (s.dir / "agentcore" / UNSIGNED_DLL).write_bytes(fixture("tarvex-installation-manager.exe"))
    shutil.rmtree(s.dir / "plugin" / "watchdog" / "backup", ignore_errors=True)
    (s.dir / RECORD.replace("\\", "/")).unlink(missing_ok=True)
    run(s, "-action=healthcheck")
    assert "Korvalis is healthy.]" in s.run_log.read_text()
    record = json.loads((s.dir / RECORD.replace("\\", "/")).read_text())["files"]
    core = record["agentcore\\tarvex-agent-core.exe"]
    assert (core["signer"], core["signerName"], core["fileVersion"]) == (PUBLISHER_SUBJECT, PUBLISHER, FIXTURE_VERSION)
    assert record[f"agentcore\\{UNSIGNED_DLL}"]["signer"] == "unsigned"
    assert record["plugin\\asset\\tarvex-asset-plugin.exe"]["signer"] == "unsigned"
    return s


def serve(s, package_server, packages, extras=None):
    """Serves the given executables (and other files beside them) as the components' packages and
    lists them, with their SHA-256, in the agent's manifest: every package is exactly what the
    manifest names."""
    manifest = {"version": VERSION, "packages": []}
    package_server.files.clear()
    for key, data in packages.items():
        _, exe, name = COMPONENTS[key]
        path = f"/packages/{name}-{VERSION}.zip"
        package_server.files[path] = package_zip(name, exe, data, (extras or {}).get(key))
        manifest["packages"].append({
            "name": name, "sourceUrl": f"http://127.0.0.1:{PACKAGE_PORT}{path}",
            "checksum": [{"type": "SHA256", "value": hashlib.sha256(package_server.files[path]).hexdigest()}]})
    (s.dir / "config" / "agent_packages.json").write_text(json.dumps(manifest, indent=3))
    shutil.rmtree(s.dir / "tmp", ignore_errors=True)
    (s.dir / "tmp").mkdir()


def test_the_same_publisher_repairs_and_an_unsigned_installation_installs_as_before(signed_sample, signers, servers):
    """The signed core and the unsigned asset plugin are deleted: the core's package, signed by the
    same publisher, passes the pin the record holds, and so does the same publisher's new DLL beside
    it (pinned by the component's program); the package's new build of the library the core ships
    unsigned passes too, as the record knows it unsigned (without the record it would take the
    component's signer and refuse the package); the asset plugin has no pin and its unsigned
    package installs as it always did."""
    s = signed_sample
    publisher = signers[0]
    package_server, management = servers
    core_package = publisher.sign(fixture("tarvex-agent-core.exe") + PACKAGE_MARK)
    new_dll = publisher.sign(fixture("tarvex-installation-manager.exe"))
    unsigned_dll = fixture("tarvex-installation-manager.exe") + PACKAGE_MARK
    asset_package = fixture("tarvex-asset-plugin.exe") + PACKAGE_MARK
    serve(s, package_server, {"core": core_package, "asset": asset_package},
          {"core": {"helper.dll": new_dll, UNSIGNED_DLL: unsigned_dll}})
    management.requests.clear()
    core = s.dir / "agentcore" / "tarvex-agent-core.exe"
    asset = s.dir / "plugin" / "asset" / "tarvex-asset-plugin.exe"
    core.unlink()
    asset.unlink()
    done = run(s, "-action=healthcheckandrestore")
    assert done.returncode == 0
    assert core.read_bytes() == core_package
    assert (s.dir / "agentcore" / "helper.dll").read_bytes() == new_dll
    assert asset.read_bytes() == asset_package
    assert (s.dir / "agentcore" / UNSIGNED_DLL).read_bytes() == unsigned_dll
    log = s.run_log.read_text()
    for file in ("tarvex-agent-core.exe", "helper.dll"):
        assert (f'Signer check passed for {s.win_dir}\\agentcore\\{file}: signed by "{PUBLISHER}" '
                f'[{PUBLISHER_SUBJECT}] as before]') in log, file
    assert log.count("Signer check for plugin\\asset: not signed: no signer to keep (") == 1
    assert log.count(f"Signer check for agentcore: not signed: no signer to keep ({s.win_dir}\\agentcore\\"
                     f"{UNSIGNED_DLL}: the signer record has it unsigned)]") == 1
    assert "Signer check refused" not in log
    resolved = [e[0] for e in events(done.stderr)]
    assert 9112 in resolved and 9118 in resolved
    errors = status_record(management).get("lastActionStatusError", [])  # left out when empty
    assert not [e for e in errors if "Signer" in e or "Extraction failed" in e], errors


def test_another_publisher_no_signature_or_a_changed_byte_is_refused_and_the_backup_restores(
        signed_sample, signers, servers):
    """Three signed components deleted, three packages that each fail the pin the record holds in
    their own way: the core's is signed by another publisher, the manager's is not signed, the
    version plugin's is signed by the publisher but has one byte changed. None is installed; the
    backup puts back the publisher's copies."""
    s = signed_sample
    publisher, other, _ = signers
    package_server, management = servers
    packages = {"core": other.sign(fixture("tarvex-agent-core.exe") + PACKAGE_MARK),
                "manager": fixture("tarvex-agent-manager.exe") + PACKAGE_MARK,
                "version": changed_byte(publisher.sign(fixture("tarvex-version-plugin.exe") + PACKAGE_MARK))}
    serve(s, package_server, packages)
    management.requests.clear()
    backup = s.dir / "plugin" / "watchdog" / "backup"
    found = {"core": f'found signer "{OTHER}" [{OTHER_SUBJECT}]',
             "manager": "found no signature",
             "version": "found a signature that does not verify (the file's digest does not match its signature "
                        "(0x80096010))"}
    for key in packages:
        folder, exe, _ = COMPONENTS[key]
        (s.dir / folder / exe).unlink()
    done = run(s, "-action=healthcheckandrestore")
    assert done.returncode == 0
    log = s.run_log.read_text()
    errors = status_record(management)["lastActionStatusError"]
    for key in packages:
        folder, exe, name = COMPONENTS[key]
        installed = s.dir / folder / exe
        assert installed.read_bytes() == (backup / folder / exe).read_bytes(), key
        assert PACKAGE_MARK not in installed.read_bytes(), key
        win_folder = folder.replace("/", "\\")
        target = f"{s.win_dir}\\{win_folder}\\{exe}"
        refusal = (f'Signer check refused {target}: pinned signer "{PUBLISHER}" [{PUBLISHER_SUBJECT}] (from '
                   f'the signer record {s.win_dir}\\{RECORD}), {found[key]} in {s.win_dir}\\tmp\\extract_{win_folder}\\'
                   f'{name}-{VERSION}\\{exe}')
        assert f"{refusal}]" in log, key
        assert refusal in errors, (key, errors)
        assert not (s.dir / "tmp" / f"extract_{folder}").exists(), key
    assert ("Extraction failed: package refused: 1 file(s) not signed by the signer of the file they would replace, "
            "trying backup restore") in errors, errors
    resolved = [e[0] for e in events(done.stderr)]
    assert 9112 in resolved and 9114 in resolved and 9120 in resolved


def test_a_zero_filled_core_foreign_dlls_an_older_build_and_a_lookalike_publisher_are_refused(
        signed_sample, signers, servers):
    """One repair of three components whose packages each fail the pin their own way: the core,
    zero-filled where it is installed (as after a power cut) and with no backup copy, so that no
    copy on disk vouches for anything, gets another publisher's package, which the record refuses;
    the manager's package holds the publisher's common name in another organisation, an unsigned
    DLL and one signed by another publisher (pinned by the component's program); the version
    plugin's is the publisher's own older build. Nothing of any package is installed; the backup
    puts back the publisher's copies where it has them, and the core stays as it was."""
    s = signed_sample
    publisher, other, lookalike = signers
    package_server, management = servers
    backup = s.dir / "plugin" / "watchdog" / "backup"
    foreign = fixture("tarvex-installation-manager.exe")
    packages = {"core": other.sign(fixture("tarvex-agent-core.exe") + PACKAGE_MARK),
                "manager": lookalike.sign(fixture("tarvex-agent-manager.exe") + PACKAGE_MARK),
                "version": publisher.sign(with_file_version(fixture("tarvex-version-plugin.exe"), "1.0.99.0")
                                          + PACKAGE_MARK)}
    serve(s, package_server, packages, {"manager": {"version.dll": foreign, "helper.dll": other.sign(foreign)}})
    management.requests.clear()
    core = s.dir / "agentcore" / "tarvex-agent-core.exe"
    zeros = bytes(core.stat().st_size)
    core.write_bytes(zeros)
    (backup / "agentcore" / "tarvex-agent-core.exe").unlink()
    for key in ("manager", "version"):
        folder, exe, _ = COMPONENTS[key]
        (s.dir / folder / exe).unlink()
    done = run(s, "-action=healthcheckandrestore")
    assert done.returncode == 0
    log = s.run_log.read_text()
    errors = status_record(management)["lastActionStatusError"]
    win_backup = f"{s.win_dir}\\plugin\\watchdog\\backup"
    pinned = f'pinned signer "{PUBLISHER}" [{PUBLISHER_SUBJECT}]'
    record = f"the signer record {s.win_dir}\\{RECORD}"

    def extracted(key, file):
        folder, _, name = COMPONENTS[key]
        return f"{s.win_dir}\\tmp\\extract_{folder.replace('/', chr(92))}\\{name}-{VERSION}\\{file}"

    refusals = [
        f'Signer check refused {s.win_dir}\\agentcore\\tarvex-agent-core.exe: {pinned} (from {record}), found signer '
        f'"{OTHER}" [{OTHER_SUBJECT}] in ' + extracted("core", "tarvex-agent-core.exe"),
        f'Signer check refused {s.win_dir}\\agentmanager\\tarvex-agent-manager.exe: {pinned} (from {record}), found '
        f'signer "{PUBLISHER}" [{LOOKALIKE_SUBJECT}] in ' + extracted("manager", "tarvex-agent-manager.exe"),
        f'Signer check refused {s.win_dir}\\agentmanager\\version.dll: {pinned} (from {win_backup}\\agentmanager\\'
        f'tarvex-agent-manager.exe), found no signature in ' + extracted("manager", "version.dll"),
        f'Signer check refused {s.win_dir}\\agentmanager\\helper.dll: {pinned} (from {win_backup}\\agentmanager\\'
        f'tarvex-agent-manager.exe), found signer "{OTHER}" [{OTHER_SUBJECT}] in ' + extracted("manager", "helper.dll"),
        f'Signer check refused {s.win_dir}\\plugin\\version\\tarvex-version-plugin.exe: {pinned} (from {record}), '
        f'found a file older than the copy it replaces (1.0.99.0 < {FIXTURE_VERSION}) in '
        + extracted("version", "tarvex-version-plugin.exe"),
    ]
    for refusal in refusals:
        assert f"{refusal}]" in log, refusal
        assert refusal in errors, (refusal, errors)
    assert ("Extraction failed: package refused: 3 file(s) not signed by the signer of the file they would replace, "
            "trying backup restore") in errors, errors
    assert core.read_bytes() == zeros
    for key in packages:
        folder, exe, _ = COMPONENTS[key]
        installed = s.dir / folder / exe
        if key != "core":
            assert installed.read_bytes() == (backup / folder / exe).read_bytes(), key
        assert PACKAGE_MARK not in installed.read_bytes(), key
        assert not (s.dir / "tmp" / f"extract_{folder}").exists(), key
    for dll in ("version.dll", "helper.dll"):
        assert not (s.dir / "agentmanager" / dll).exists(), dll
