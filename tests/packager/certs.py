"""Throwaway certificates for the signing tests, made with openssl: a self-signed
code-signing certificate, an expired one and one made for web servers only, each as
a PKCS#12 file with its password file (and the certificate as PEM for verify)."""
import os
import subprocess

PASSWORD = "correct horse\n"


def _run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make(folder, name, usage="codeSigning", expired=False):
    """Writes {name}.pfx, {name}.pem, {name}.key and {name}.pass in folder; returns the
    paths of the .pfx and the password file."""
    os.makedirs(folder, exist_ok=True)
    password = os.path.join(folder, name + ".pass")
    with open(password, "w") as f:
        f.write(PASSWORD)
    key, pem, pfx = (os.path.join(folder, name + ext) for ext in (".key", ".pem", ".pfx"))
    subject = "/CN=%s test signer/O=Test" % name
    extensions = ["-addext", "extendedKeyUsage=" + usage, "-addext", "keyUsage=critical,digitalSignature"]
    if not expired:
        _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem, "-days", "30",
              "-subj", subject] + extensions, folder)
    else:
        # openssl ca can set both dates of a self-signed certificate.
        ca = os.path.join(folder, name + "-ca")
        os.makedirs(ca, exist_ok=True)
        open(os.path.join(ca, "index.txt"), "w").close()
        conf = os.path.join(ca, "ca.conf")
        with open(conf, "w") as f:
            f.write("[ca]\ndefault_ca=own\n[own]\ndir=%s\ndatabase=$dir/index.txt\nnew_certs_dir=$dir\n"
                    "serial=$dir/serial\ndefault_md=sha256\npolicy=any\ncopy_extensions=copy\n"
                    "[any]\ncommonName=supplied\norganizationName=optional\n" % ca)
        with open(os.path.join(ca, "serial"), "w") as f:
            f.write("01\n")
        csr = os.path.join(ca, "req.csr")
        _run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
              subject] + extensions, folder)
        _run(["openssl", "ca", "-batch", "-config", conf, "-selfsign", "-keyfile", key, "-in", csr, "-out", pem,
              "-startdate", "20200101000000Z", "-enddate", "20210101000000Z", "-notext"], folder)
    _run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", pfx, "-passout", "file:" + password],
         folder)
    return pfx, password
