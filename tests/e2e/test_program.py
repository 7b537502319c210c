"""The shipped executable: what it imports, and its version record."""
import json
import re
import subprocess

from conftest import run_wine

# The DLLs of Windows itself that the program may import; anything else would have to ship beside it.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "crypt32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll",
               "ntdll.dll", "user32.dll", "winhttp.dll", "wintrust.dll", "ws2_32.dll", "ole32.dll", "shell32.dll"}


def test_imports_only_system_dlls(program):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program)], capture_output=True, text=True,
                          check=True).stdout
    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
    assert dlls, "no import table found"
    assert dlls <= SYSTEM_DLLS, f"non-system DLLs: {sorted(dlls - SYSTEM_DLLS)}"
    # version.dll is loaded by name at run time, never imported.
    assert "version.dll" not in dlls


def test_version_word_prints_the_record_without_line_break(program):
    done = run_wine([program, "Version"])
    assert done.returncode == 0
    out = done.stdout.decode()
    assert not out.endswith("\n")
    record = json.loads(out)
    assert list(record) == ["name", "file_version", "product_version", "lastModifiedOn", "build_sha",
                            "compiled_on", "running_since"]
    assert record["name"] == "tarvex-watchdog-plugin.exe"
    assert record["file_version"] == "1.0.264.0"
    assert record["product_version"] == "1.0.264"
    assert record["lastModifiedOn"] == "0001-01-01T00:00:00Z"
    assert re.fullmatch(r"[0-9a-f]{40}", record["build_sha"])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)", record["compiled_on"])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)", record["running_since"])
    assert done.stderr == b""
