#!/usr/bin/env python3
"""The large-package section of tools/bench (BENCH_SECTIONS="large"): the Linux side.

  large.py prepare DIR --build B
      generates the payloads (bench/large_payload.py, kept between runs), packs each
      with our packer (packager/makemedium/single_file.py, behind setup_stub.exe) and with
      makensis (solid LZMA, bench/peer-large.nsi), each timed with its peak memory
      (bench/peak_memory.py), and mixed200 once more in the first format
      (first_format_stream), for the decoding figure of the program that read it whole;
      writes DIR/raw-large-pack.txt ("<payload> <figure> <value>") and the files
  large.py report BENCH
      the section of the report, from BENCH/large/raw-large-pack.txt and the hosts'
      BENCH/raw-large-<host>.txt (written by tools/bench with bench_package.exe under
      Wine: "<payload> <t1|all|write|alone> <figure> <value>")

Environment: BENCH_LARGE_PAYLOADS (default "mixed200 small2000 mixed50 mixed1g"),
BENCH_LARGE_INSTALL (the install-time payloads; default "install200 app5000"),
BENCH_LARGE_PEER (the payloads makensis packs too; default "mixed200 small2000"),
BENCH_LARGE_CONFIGS (block MiB:preset of our packer, the first is the one decoded;
default "4:6").
"""
import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "packager"))
sys.path.insert(0, HERE)
import large_payload  # noqa: E402

PAYLOADS = os.environ.get("BENCH_LARGE_PAYLOADS", "mixed200 small2000 mixed50 mixed1g").split()
PEER = os.environ.get("BENCH_LARGE_PEER", "mixed200 small2000").split()
# The install-time payloads: our single file, the medium folder and the peer's installers
# of the same files, each installed under Wine by tools/bench.
INSTALLS = os.environ.get("BENCH_LARGE_INSTALL", "install200 app5000").split()
CONFIGS = [tuple(int(x) for x in c.split(":")) for c in os.environ.get("BENCH_LARGE_CONFIGS", "4:6").split()]
MB = 1e6


def timed(label, command, raw, payload):
    """Runs command under peak_memory.py and records its figures for payload, with the
    machine's load (1 minute) as it starts."""
    with open("/proc/loadavg") as f:
        raw.write("%s %s_load %s\n" % (payload, label, f.read().split()[0]))
    out = subprocess.run([sys.executable, os.path.join(HERE, "peak_memory.py"), "--label", label, "--"] + command,
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    for line in out.splitlines():
        raw.write("%s %s\n" % (payload, line))
    raw.flush()


def prepare(build, out):
    os.makedirs(out, exist_ok=True)
    payload_root = os.path.join(out, "payloads")
    stub = os.path.join(build, "bin", "setup_stub.exe")
    with open(os.path.join(out, "raw-large-pack.txt"), "w") as raw:
        prepare_installs(build, out, raw)
        for name in PAYLOADS:
            print("bench: large payload %s" % name, file=sys.stderr)
            medium = large_payload.generate(payload_root, name, os.path.join(build, "medium"))
            raw.write("%s payload_bytes %d\n" % (name, tree_bytes(os.path.join(medium, "Application"))))
            for i, (block, preset) in enumerate(CONFIGS):
                tag = "b%dp%d" % (block, preset)
                target = os.path.join(out, "%s-%s.exe" % (name, tag))
                code = ("import sys; sys.path.insert(0, %r); from makemedium import single_file as sp; "
                        "sp.write_single_file(%r, %r, %r, block_bytes=%d << 20, preset=%d)"
                        % (os.path.join(REPO, "packager"), stub, medium, target, block, preset))
                timed("pack_" + tag, [sys.executable, "-c", code], raw, name)
                raw.write("%s size_%s %d\n" % (name, tag, os.path.getsize(target)))
                if i == 0:
                    os.replace(target, os.path.join(out, "%s.exe" % name))
            if name in PEER:
                target = os.path.join(out, "%s-peer.exe" % name)
                timed("makensis", ["makensis", "-V2", "-DPAYLOAD=" + os.path.join(medium, "Application"),
                                   "-DOUTFILE=" + target, os.path.join(HERE, "peer-large.nsi")], raw, name)
                raw.write("%s size_peer %d\n" % (name, os.path.getsize(target)))
            if name == "mixed200":
                target = os.path.join(out, "%s.alone" % name)
                code = ("import sys; sys.path.insert(0, %r); import large; large.first_format_stream(%r, %r)"
                        % (HERE, medium, target))
                timed("pack_alone", [sys.executable, "-c", code], raw, name)
                raw.write("%s size_alone %d\n" % (name, os.path.getsize(target)))


def prepare_installs(build, out, raw):
    """The single file and the peer's installers (solid LZMA and zlib) of each install
    payload: <name>-single.exe, <name>-peer.exe, <name>-peerzlib.exe; the medium folder
    is the payload's own (payloads/<name>)."""
    stub = os.path.join(build, "bin", "setup_stub.exe")
    for name in INSTALLS:
        print("bench: install payload %s" % name, file=sys.stderr)
        medium = large_payload.generate(os.path.join(out, "payloads"), name, os.path.join(build, "medium"))
        raw.write("%s payload_bytes %d\n" % (name, tree_bytes(os.path.join(medium, "Application"))))
        stamp = os.path.join(out, "payloads", name + ".stamp")
        target = os.path.join(out, "%s-single.exe" % name)
        if not fresh(target, [stub, stamp, os.path.join(REPO, "packager", "makemedium", "single_file.py")]):
            # As make-medium packs it, its progress lines to a log.
            code = ("import sys; sys.path.insert(0, %r); from makemedium import single_file as sp; "
                    "from makemedium.progress import Progress; "
                    "sp.write_single_file(%r, %r, %r, progress=Progress('packing %s', interval=30))"
                    % (os.path.join(REPO, "packager"), stub, medium, target, name))
            timed("pack_single", [sys.executable, "-c", code], raw, name)
        raw.write("%s size_single %d\n" % (name, os.path.getsize(target)))
        for tag, compressor in (("peer", "lzma"), ("peerzlib", "zlib")):
            target = os.path.join(out, "%s-%s.exe" % (name, tag))
            if not fresh(target, [stamp, os.path.join(HERE, "peer-large.nsi")]):
                timed("makensis_" + compressor, ["makensis", "-V2", "-DPAYLOAD=" + os.path.join(medium, "Application"),
                                                 "-DCOMPRESSOR=" + compressor, "-DOUTFILE=" + target,
                                                 os.path.join(HERE, "peer-large.nsi")], raw, name)
            raw.write("%s size_%s %d\n" % (name, tag, os.path.getsize(target)))


def fresh(target, inputs):
    """Whether target exists and is newer than every input: the installers of the install
    payloads are kept between runs while the stub and the payload stay the same (their
    packing times are the payloads' section's figures)."""
    if not os.path.exists(target):
        return False
    return all(os.path.getmtime(target) > os.path.getmtime(i) for i in inputs if os.path.exists(i))


def first_format_stream(medium, target):
    """The packed medium of the first single-file format, which the program read whole
    (an LZMA "alone" stream of a file list and the files), kept here for its decoding
    figure only."""
    import lzma
    import struct
    files = sorted(((os.path.relpath(os.path.join(r, f), medium).replace(os.sep, "\\"), os.path.join(r, f))
                    for r, _, fs in os.walk(medium) for f in fs), key=lambda e: (e[0].lower() != "setup.exe", e[0].lower()))
    head, data = [b"CVSKLIST", struct.pack("<I", len(files))], []
    for name, path in files:
        with open(path, "rb") as f:
            data.append(f.read())
        encoded = name.encode("utf-16-le")
        head.append(struct.pack("<IH", len(data[-1]), len(encoded) // 2) + encoded)
    stream = lzma.compress(b"".join(head + data), format=lzma.FORMAT_ALONE,
                           filters=[{"id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME}])
    with open(target, "wb") as f:
        f.write(stream)


def tree_bytes(folder):
    return sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(folder) for f in fs)


def read_raw(path, fields):
    """{key: [values]} from lines of fields words then a value."""
    values = {}
    if not os.path.exists(path):
        return values
    for line in open(path):
        parts = line.split()
        if len(parts) != fields + 1:
            continue
        try:
            values.setdefault(tuple(parts[:fields]), []).append(float(parts[fields]))
        except ValueError:
            pass
    return values


def med(values, key):
    v = values.get(key)
    return statistics.median(v) if v else None


def fmt(v, digits=1, unit=""):
    return "" if v is None else ("%.*f%s" % (digits, v, unit))


def ratio(a, b):
    return "" if a is None or b in (None, 0) else "%.2f×" % (a / b)


def report(out):
    pack = read_raw(os.path.join(out, "large", "raw-large-pack.txt"), 2)
    lines = ["## Large packages", ""]
    tag = "b%dp%d" % CONFIGS[0]
    lines += [] if not PAYLOADS else ["Packing on Linux (both cores; the machine's load shows in the wall times, less in the CPU "
              "times); our packer with %d MiB blocks and preset %d." % CONFIGS[0], "",
              "| payload | ours: size | NSIS solid LZMA: size | ours/NSIS | ours: s (CPU s) | makensis: s (CPU s) "
              "| ours/makensis | ours: peak MiB | makensis: peak MiB |",
              "|---|---|---|---|---|---|---|---|---|"]
    for name in PAYLOADS:
        g = lambda f: med(pack, (name, f))  # noqa: E731
        lines.append("| %s | %s | %s | %s | %s (%s) | %s (%s) | %s | %s | %s |" % (
            name, fmt(g("size_" + tag), 0), fmt(g("size_peer"), 0), ratio(g("size_" + tag), g("size_peer")),
            fmt(g("pack_%s_s" % tag)), fmt(g("pack_%s_cpu_s" % tag)), fmt(g("makensis_s")),
            fmt(g("makensis_cpu_s")), ratio(g("pack_%s_s" % tag), g("makensis_s")),
            fmt(g("pack_%s_peak_mib" % tag)), fmt(g("makensis_peak_mib"))))
    if len(CONFIGS) > 1:
        lines += ["", "Our packer's settings side by side:", "",
                  "| payload | blocks MiB : preset | size | s (CPU s) | peak MiB |", "|---|---|---|---|---|"]
        for name in PAYLOADS:
            for block, preset in CONFIGS:
                t = "b%dp%d" % (block, preset)
                g = lambda f: med(pack, (name, f))  # noqa: E731
                lines.append("| %s | %d : %d | %s | %s (%s) | %s |" % (
                    name, block, preset, fmt(g("size_" + t), 0), fmt(g("pack_%s_s" % t)),
                    fmt(g("pack_%s_cpu_s" % t)), fmt(g("pack_%s_peak_mib" % t))))
    alone = med(pack, ("mixed200", "pack_alone_s"))
    if alone is not None:
        lines += ["", "The first format (one LZMA stream, preset 9e, one process) packed mixed200 in %s s "
                  "(%s s CPU), %s bytes." % (fmt(alone), fmt(med(pack, ("mixed200", "pack_alone_cpu_s"))),
                                             fmt(med(pack, ("mixed200", "size_alone")), 0))]

    if INSTALLS:
        lines += ["", "Packing the install payloads on Linux, side by side (our packer as `--single-file` runs "
                  "it, every core; makensis solid LZMA and zlib; one run each, in turn):", "",
                  "| payload | ours: size | NSIS solid LZMA: size | ours/NSIS | ours: s (CPU s) | makensis LZMA: "
                  "s (CPU s) | ours/makensis wall | ours: peak MiB | makensis: peak MiB | load at the start: ours, "
                  "makensis |",
                  "|---|---|---|---|---|---|---|---|---|---|"]
        for name in INSTALLS:
            g = lambda f: med(pack, (name, f))  # noqa: E731
            lines.append("| %s | %s | %s | %s | %s (%s) | %s (%s) | %s | %s | %s | %s, %s |" % (
                name, fmt(g("size_single"), 0), fmt(g("size_peer"), 0), ratio(g("size_single"), g("size_peer")),
                fmt(g("pack_single_s")), fmt(g("pack_single_cpu_s")), fmt(g("makensis_lzma_s")),
                fmt(g("makensis_lzma_cpu_s")), ratio(g("pack_single_s"), g("makensis_lzma_s")),
                fmt(g("pack_single_peak_mib")), fmt(g("makensis_lzma_peak_mib")), fmt(g("pack_single_load"), 2),
                fmt(g("makensis_lzma_load"), 2)))

    for host in ("xp32", "w7x64"):
        path = os.path.join(out, "raw-large-%s.txt" % host)
        if not os.path.exists(path):
            continue
        dec = read_raw(path, 3)
        if any(med(dec, (n, "single", "install_ms")) is not None for n in INSTALLS):
            lines += ["", "### Silent installs under Wine, %s (medians)" % host, "",
                      "Start to exit of the install, silently (ours: `s /quiet`; the peer's: `/S`), the "
                      "payload's files placed in Program Files; the peak working set is the largest of the "
                      "processes of the run (the single file and its setup.exe), sampled every 25 ms.", "",
                      "| payload, affinity | way | file bytes | install s | peak WS MiB | ×peer solid LZMA | ×peer zlib "
                      "| load (1 min) |",
                      "|---|---|---|---|---|---|---|---|"]
            for name in INSTALLS:
                for pin, pinned in (("", "both cores"), ("_pin", "pinned to CPU 0")):
                    peer = med(dec, (name, "peer" + pin, "install_ms"))
                    peerzlib = med(dec, (name, "peerzlib" + pin, "install_ms"))
                    for way, label, size in (("single", "our single file", "size_single"),
                                             ("medium", "our medium folder", None),
                                             ("peer", "peer, solid LZMA", "size_peer"),
                                             ("peerzlib", "peer, zlib", "size_peerzlib")):
                        ms = med(dec, (name, way + pin, "install_ms"))
                        ws = med(dec, (name, way + pin, "install_peak_ws_kib"))
                        if ms is None:
                            continue
                        lines.append("| %s, %s | %s | %s | %s | %s | %s | %s | %s |" % (
                            name, pinned, label, fmt(med(pack, (name, size)), 0) if size else "",
                            fmt(ms / 1000.0, 2),
                            fmt(ws / 1024.0 if ws is not None else None), ratio(ms, peer), ratio(ms, peerzlib),
                            fmt(med(dec, (name, way + pin, "load")), 2)))
        if not PAYLOADS:
            continue
        lines += ["", "### Decoding under Wine, %s (medians)" % host, "",
                  "MB are 10^6 bytes of the unpacked payload per second of the pass (every block read and "
                  "checked against its SHA-256); the first format's figure is its one-call decoding on one "
                  "thread (no digest). The peak working set is the whole process's.", "",
                  "| payload | first format MB/s | ours, 1 thread | ours, every core | ×first format "
                  "| into a folder MB/s | CPU s per GB | peak WS KiB | peak WS into a folder KiB | list ms |",
                  "|---|---|---|---|---|---|---|---|---|---|"]
        first = med(dec, ("mixed200", "alone", "alone_mbps"))
        for name in PAYLOADS:
            g = lambda mode, f: med(dec, (name, mode, f))  # noqa: E731
            size = med(pack, (name, "payload_bytes"))
            cpu = g("all", "decode_cpu_ms")
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                name, fmt(first) if name == "mixed200" else "", fmt(g("t1", "decode_mbps")),
                fmt(g("all", "decode_mbps")), ratio(g("all", "decode_mbps"), first) if name == "mixed200" else "",
                fmt(g("write", "decode_mbps")),
                fmt(cpu / 1000.0 / (size / 1e9), 2) if cpu is not None and size else "",
                fmt(g("all", "peak_ws_kib"), 0), fmt(g("write", "peak_ws_kib"), 0), fmt(g("all", "list_ms"))))
        sha = [(impl, threads, med(dec, ("sha", "%s%d" % (impl, threads), "sha_mbps")),
                med(dec, ("sha", "%s%d" % (impl, threads), "sha_cpu_mbps")))
               for impl in ("ours", "cryptoapi") for threads in (1, 2)]
        if any(s[2] for s in sha):
            lines += ["", "SHA-256 of 64 MiB per thread, MB/s (per second of CPU time in brackets):", "",
                      "| implementation | 1 thread | 2 threads |", "|---|---|---|"]
            for impl in ("ours", "cryptoapi"):
                row = [s for s in sha if s[0] == impl]
                lines.append("| %s | %s (%s) | %s (%s) |" % (
                    "ours (FIPS 180-4, engine/package/Sha256.cpp)" if impl == "ours" else "CryptoAPI (PROV_RSA_AES)",
                    fmt(row[0][2]), fmt(row[0][3]), fmt(row[1][2]), fmt(row[1][3])))
        worst = max((med(dec, (n, m, "peak_ws_kib")) or 0) for n in PAYLOADS for m in ("all", "write"))
        allm = med(dec, ("mixed200", "all", "decode_mbps"))
        lines += ["", "Targets on %s:" % host,
                  "- decoding at least 4× the first format: %s" % (
                      "%s (%s)" % (ratio(allm, first), "met" if allm and first and allm >= 4 * first else "not met")),
                  "- peak working set at most 64 MB (65536 KiB) at every size: %.0f KiB at most (%s)" % (
                      worst, "met" if worst <= 65536 else "not met")]
    if not PAYLOADS:
        print("\n".join(lines))
        return
    size = med(pack, ("mixed200", "size_" + tag))
    peer = med(pack, ("mixed200", "size_peer"))
    ours_s = med(pack, ("mixed200", "pack_%s_s" % tag))
    nsis_s = med(pack, ("mixed200", "makensis_s"))
    peak = max((med(pack, (n, "pack_%s_peak_mib" % tag)) or 0) for n in PAYLOADS)
    lines += ["", "Targets of the packer:"]
    if size and peer:
        lines.append("- our file at most 2 %% larger than NSIS's solid LZMA (mixed200): %s (%s)" % (
            ratio(size, peer), "met" if size <= 1.02 * peer else "not met"))
    if ours_s and nsis_s:
        lines.append("- packing no slower than makensis (mixed200, wall): %s (%s)" % (
            ratio(ours_s, nsis_s), "met" if ours_s <= nsis_s else "not met"))
    lines.append("- packing in at most 512 MB: %.0f MiB at most (%s)" % (peak, "met" if peak * 1.048576 <= 512
                                                                           else "not met"))
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["prepare", "report"])
    parser.add_argument("out")
    parser.add_argument("--build")
    args = parser.parse_args()
    if args.command == "prepare":
        prepare(os.path.abspath(args.build), os.path.abspath(args.out))
    else:
        report(os.path.abspath(args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
