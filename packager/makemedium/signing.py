"""Authenticode signatures: the certificate checked before anything is written, each
program signed after its last change and the signature verified (osslsigncode, openssl)."""
import calendar
import os
import shutil
import subprocess
import tempfile
import time

from .report import ToolError

CODE_SIGNING = "Code Signing"
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def need_program(name):
    path = shutil.which(name)
    if path is None:
        raise ToolError("%s is not installed (run tools/bootstrap medium)" % name)
    return path


def run_quiet(cmd):
    """(exit code, output) of a command; output goes through a file, as in run_wine."""
    with tempfile.TemporaryFile() as out:
        rc = subprocess.call(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        out.seek(0)
        return rc, out.read().decode("utf-8", "replace")


def certificate_pem(pfx, password_file):
    """The certificates of a PKCS#12 file as PEM text, the signer's first; None when the
    file cannot be opened with the password (files exported by older systems need
    OpenSSL's legacy algorithms)."""
    openssl = need_program("openssl")
    base = [openssl, "pkcs12", "-in", pfx, "-passin", "file:" + password_file, "-nokeys"]
    for extra in ([], ["-legacy"]):
        rc, leaf = run_quiet(base + extra + ["-clcerts"])
        if rc == 0 and "BEGIN CERTIFICATE" in leaf:
            rc, chain = run_quiet(base + extra)
            return leaf + (chain if rc == 0 else "")
    return None


def openssl_date(text):
    """Seconds since 1970 of an OpenSSL date ("Jan  1 00:00:00 2021 GMT")."""
    return calendar.timegm(time.strptime(" ".join(text.split()), "%b %d %H:%M:%S %Y %Z"))


def check_certificate(pfx, password_file, rep, now=None):
    """Reports why the certificate cannot sign code: it cannot be opened with the
    password, it is expired or not yet valid, or it is made for other uses. Returns the
    PEM text of its certificates when it can."""
    if not os.path.isfile(pfx):
        rep.error(pfx, None, "no such certificate file")
        return None
    if not os.path.isfile(password_file):
        rep.error(password_file, None, "no such password file")
        return None
    pem = certificate_pem(pfx, password_file)
    if pem is None:
        rep.error(pfx, None, "the certificate cannot be opened with the password in %s: wrong password, or not "
                  "a PKCS#12 (.pfx) file" % password_file)
        return None
    leaf = pem[:pem.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")] + "\n"
    with tempfile.NamedTemporaryFile("w", suffix=".pem", delete=False) as f:
        f.write(leaf[leaf.index("-----BEGIN CERTIFICATE-----"):])
    try:
        rc, out = run_quiet([need_program("openssl"), "x509", "-in", f.name, "-noout", "-subject", "-startdate",
                             "-enddate", "-ext", "keyUsage,extendedKeyUsage"])
    finally:
        os.unlink(f.name)
    if rc != 0:
        rep.error(pfx, None, "the certificate cannot be read: %s" % out.strip())
        return None
    fields = {}
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if "=" in line and not line.startswith(" "):
            k, _, v = line.partition("=")
            fields[k.strip()] = v.strip()
        elif line.strip().startswith("X509v3 "):
            fields[line.strip().replace(" critical", "").rstrip(":")] = lines[i + 1].strip() if i + 1 < len(lines) else ""
    now = time.time() if now is None else now
    subject = fields.get("subject", "")
    if "notAfter" in fields and openssl_date(fields["notAfter"]) < now:
        rep.error(pfx, None, "the certificate (%s) expired on %s: signatures made with it are not trusted"
                  % (subject, fields["notAfter"]))
    elif "notBefore" in fields and openssl_date(fields["notBefore"]) > now:
        rep.error(pfx, None, "the certificate (%s) is not valid before %s" % (subject, fields["notBefore"]))
    usage = fields.get("X509v3 Extended Key Usage")
    if usage is not None and CODE_SIGNING not in usage and "Any Extended Key Usage" not in usage:
        rep.error(pfx, None, "the certificate (%s) is not for code signing (its extended key usage: %s)"
                  % (subject, usage))
    key_usage = fields.get("X509v3 Key Usage")
    if key_usage is not None and "Digital Signature" not in key_usage:
        rep.error(pfx, None, "the certificate (%s) may not make signatures (its key usage: %s)" % (subject, key_usage))
    return pem


class Signer:
    """Authenticode SHA-256 signatures with osslsigncode, each checked with
    osslsigncode verify against the system's authorities and the certificate's own
    chain (so that a self-signed test certificate verifies too)."""

    def __init__(self, args, pem, description, work):
        self.tool = need_program("osslsigncode")
        self.args = args
        self.description = description
        self.bundle = os.path.join(work, "signing-authorities.pem")
        with open(self.bundle, "w") as f:
            if os.path.isfile(SYSTEM_CA_BUNDLE):
                with open(SYSTEM_CA_BUNDLE) as system:
                    f.write(system.read())
            f.write(pem)

    def sign(self, path):
        signed = path + ".signed"
        cmd = [self.tool, "sign", "-pkcs12", self.args.sign_pfx, "-readpass", self.args.sign_password_file,
               "-h", "sha256", "-n", self.description]
        if self.args.timestamp_url:
            cmd += ["-ts", self.args.timestamp_url]
        rc, out = run_quiet(cmd + ["-in", path, "-out", signed])
        if rc != 0:
            if os.path.exists(signed):
                os.remove(signed)
            raise ToolError("signing %s failed: %s" % (os.path.basename(path), out.strip()))
        os.replace(signed, path)
        self.verify(path)

    def verify(self, path):
        rc, out = run_quiet([self.tool, "verify", "-in", path, "-CAfile", self.bundle])
        if rc != 0:
            raise ToolError("the signature of %s does not verify: %s" % (os.path.basename(path), out.strip()))
