"""Makes the code signature tests' files from one unsigned program: three test publishers'
self-signed certificates (made here, in the build folder, never kept in the sources; two of them
with the same common name in different organisations), the program signed by each, the first
signed copy with one byte of its code changed and another cut in half, and the program unsigned.

Usage: make_signed_fixtures.py <program.exe> <output folder>"""
import shutil
import subprocess
import sys
from pathlib import Path

# stem: (organisation, common name)
SIGNERS = {"publisher": ("Korvalis tests", "Korvalis Test Publisher"),
           "other": ("Korvalis tests", "Other Test Publisher"),
           "lookalike": ("Lookalike tests", "Korvalis Test Publisher")}


def main():
    program, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for tool in ("openssl", "osslsigncode"):
        if not shutil.which(tool):
            sys.exit(f"make_signed_fixtures: {tool} is missing; run scripts/setup")
    shutil.copyfile(program, out / "unsigned.exe")
    for stem, (organisation, common_name) in SIGNERS.items():
        key, cert = out / f"{stem}.key", out / f"{stem}.crt"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key,
                        "-out", cert, "-subj", f"/O={organisation}/CN={common_name}",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
        signed = out / f"signed_{stem}.exe"
        signed.unlink(missing_ok=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Korvalis test", "-in", program,
                        "-out", signed], check=True, capture_output=True)
    changed = bytearray((out / "signed_publisher.exe").read_bytes())
    changed[0x1000] ^= 0x01  # inside the code, which the signature's digest covers
    (out / "changed_publisher.exe").write_bytes(changed)
    signed = (out / "signed_publisher.exe").read_bytes()
    (out / "cut_publisher.exe").write_bytes(signed[:len(signed) // 2])  # a copy cut short


if __name__ == "__main__":
    main()
