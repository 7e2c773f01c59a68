#!/usr/bin/python3
"""Benchmark of zov/voz against the compressors a user would pick instead.

Run it through bench/run.sh (see bench/README.md). In one run it builds the inputs, times every
tool in both directions, checks that every output restores the input byte for byte, measures how
the time per MiB of zov/voz grows with the input and what the progress output costs, and writes
results.md, results.json and chart.png.
"""

import argparse
import datetime
import json
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20
RANDOM_SEED = 20240521
GNU_TIME = '/usr/bin/time'

ALL_INPUTS = ['text', 'binaries', 'random', 'zeros', 'golden', 'corpus']
ALL_TOOLS = ['zov', 'gzip', 'bzip2', 'xz', 'zstd', 'ppmd3', 'ppmd6']
REFERENCE = 'ppmd3'

notes = []      # things the reader of the results should know (skipped tools, installs)
failures = []   # round trips or runs that went wrong


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def note(msg):
    notes.append(msg)
    log('note: ' + msg)


def fail(msg):
    failures.append(msg)
    log('\n' + '!' * 72 + '\nFAILED: ' + msg + '\n' + '!' * 72)


# ----------------------------------------------------------------------------------------------
# Packages

_apt_updated = False


def apt_install(package, allow):
    """Installs a Debian package; returns True when it is there afterwards."""
    global _apt_updated
    if not allow:
        return False
    if os.geteuid() != 0 or shutil.which('apt-get') is None:
        note(f'cannot install {package}: not root or no apt-get')
        return False
    env = dict(os.environ, DEBIAN_FRONTEND='noninteractive')
    for attempt in range(2):
        if attempt == 1 and not _apt_updated:
            # the package lists may be missing or old: refresh them once, then try again
            subprocess.run(['apt-get', 'update', '-qq'], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _apt_updated = True
        log(f'installing {package} with apt-get')
        r = subprocess.run(['apt-get', 'install', '-y', '-qq', package], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode == 0:
            note(f'installed Debian package {package}')
            return True
    note(f'apt-get install {package} failed: {r.stderr.strip()[-200:]}')
    return False


def ensure_command(cmd, package, allow):
    path = shutil.which(cmd)
    if path is None and apt_install(package, allow):
        path = shutil.which(cmd)
    return path


def package_version(package):
    r = subprocess.run(['dpkg-query', '-W', '-f', '${Version}', package],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return r.stdout.strip() if r.returncode == 0 else '?'


# ----------------------------------------------------------------------------------------------
# Measuring one process

class Run:
    __slots__ = ('wall', 'cpu', 'rss_kib', 'rc')

    def __init__(self, wall, cpu, rss_kib, rc):
        self.wall, self.cpu, self.rss_kib, self.rc = wall, cpu, rss_kib, rc


def run_measured(argv, cwd, work, stdout_path=None, stderr_mode='file', stderr_path=None):
    """Runs argv under GNU time. Wall time from here, CPU time and peak RSS from time(1).

    stderr_mode: 'null', 'file' (stderr_path) or 'pty' (a pseudo-terminal drained by a thread).
    """
    timefile = os.path.join(work, 'time.out')
    full = [GNU_TIME, '-o', timefile, '-f', '%U %S %M'] + argv
    out = open(stdout_path, 'wb') if stdout_path else subprocess.DEVNULL
    master = slave = None
    drain = None
    if stderr_mode == 'null':
        err = subprocess.DEVNULL
    elif stderr_mode == 'file':
        err = open(stderr_path, 'wb')
    elif stderr_mode == 'pty':
        master, slave = os.openpty()
        err = slave
        got = [0]

        def reader():
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                got[0] += len(chunk)
        drain = threading.Thread(target=reader, daemon=True)
    else:
        raise ValueError(stderr_mode)
    try:
        if drain:
            drain.start()
        t0 = time.perf_counter()
        p = subprocess.Popen(full, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        if slave is not None:
            os.close(slave)
            slave = None
        rc = p.wait()
        wall = time.perf_counter() - t0
    finally:
        if out is not subprocess.DEVNULL:
            out.close()
        if stderr_mode == 'file':
            err.close()
        if slave is not None:
            os.close(slave)
        if drain:
            drain.join(timeout=10)
        if master is not None:
            os.close(master)
    cpu, rss = float('nan'), 0
    try:
        with open(timefile) as f:
            last = [ln for ln in f.read().splitlines() if ln.strip()][-1].split()
        cpu = float(last[0]) + float(last[1])
        rss = int(last[2])
    except (OSError, IndexError, ValueError):
        pass
    return Run(wall, cpu, rss, rc)


def tail_of(path, n=400):
    try:
        with open(path, 'rb') as f:
            f.seek(0, 2)
            size = f.tell()
            f.seek(max(0, size - n))
            return f.read().decode('latin-1').replace('\r', '\\r')
    except OSError:
        return ''


def same_file(a, b):
    return subprocess.run(['cmp', '-s', a, b]).returncode == 0


# ----------------------------------------------------------------------------------------------
# Tools. Each knows how to compress one file and restore it, inside a directory of its own.

class Tool:
    def __init__(self, key, label, package, exe):
        self.key, self.label, self.package, self.exe = key, label, package, exe
        self.cmd_c = self.cmd_d = ''

    def setup(self, tooldir):
        self.dir = tooldir
        os.makedirs(tooldir, exist_ok=True)

    def clean(self):
        for name in os.listdir(self.dir):
            p = os.path.join(self.dir, name)
            if os.path.isdir(p):
                shutil.rmtree(p)
            else:
                os.unlink(p)


class StreamTool(Tool):
    """gzip, bzip2, xz, zstd: compress to and from standard output."""

    def __init__(self, key, label, package, exe, cflags, dflags):
        super().__init__(key, label, package, exe)
        self.cflags, self.dflags = cflags, dflags
        self.cmd_c = ' '.join([key] + cflags) + ' -c IN > OUT'
        self.cmd_d = ' '.join([key] + dflags) + ' -c OUT > IN'

    def compress(self, src, work, errlog):
        self.packed = os.path.join(self.dir, 'packed')
        return run_measured([self.exe] + self.cflags + ['-c', src], self.dir, work,
                            stdout_path=self.packed, stderr_path=errlog)

    def decompress(self, work, errlog):
        self.restored = os.path.join(self.dir, 'restored')
        return run_measured([self.exe] + self.dflags + ['-c', self.packed], self.dir, work,
                            stdout_path=self.restored, stderr_path=errlog)


class SevenZipPPMd(Tool):
    def __init__(self, key, label, exe, order):
        super().__init__(key, label, '7zip', exe)
        self.order = order
        self.cmd_c = f'7zz a -mmt1 -m0=PPMd:o={order} OUT.7z IN'
        self.cmd_d = '7zz e -so OUT.7z > IN'

    def compress(self, src, work, errlog):
        self.packed = os.path.join(self.dir, 'packed.7z')
        if os.path.exists(self.packed):
            os.unlink(self.packed)   # 'a' would add to an existing archive
        return run_measured([self.exe, 'a', '-mmt1', f'-m0=PPMd:o={self.order}', '-bd',
                             self.packed, src], self.dir, work, stderr_path=errlog)

    def decompress(self, work, errlog):
        self.restored = os.path.join(self.dir, 'restored')
        return run_measured([self.exe, 'e', '-so', self.packed], self.dir, work,
                            stdout_path=self.restored, stderr_path=errlog)


class Zov(Tool):
    """zov NAME.dat writes NAME.ZOV beside it; voz NAME.ZOV restores the file under its stored
    extension. Compression runs in dir c/, restoration in dir d/ that holds only the .ZOV file, so
    the restored file is whatever new file appears there."""

    IN_NAME = 'in.dat'
    PACKED_NAME = 'in.ZOV'

    def __init__(self, zov, voz):
        super().__init__('zov', 'zov', None, zov)
        self.voz = voz
        self.cmd_c = 'zov in.dat'
        self.cmd_d = 'voz in.ZOV'

    def stage_input(self, src):
        cdir = os.path.join(self.dir, 'c')
        os.makedirs(cdir, exist_ok=True)
        staged = os.path.join(cdir, self.IN_NAME)
        if os.path.lexists(staged):
            os.unlink(staged)
        try:
            os.link(src, staged)
        except OSError:
            shutil.copyfile(src, staged)
        packed = os.path.join(cdir, self.PACKED_NAME)
        if os.path.exists(packed):
            os.unlink(packed)
        return cdir

    def compress(self, src, work, errlog, stderr_mode='file'):
        cdir = self.stage_input(src)
        self.packed = os.path.join(cdir, self.PACKED_NAME)
        r = run_measured([self.exe, self.IN_NAME], cdir, work,
                         stderr_mode=stderr_mode, stderr_path=errlog)
        if r.rc == 0 and not os.path.exists(self.packed):
            log(f'zov exited 0 but wrote no {self.PACKED_NAME}')
            r.rc = -1000
        return r

    def decompress(self, work, errlog):
        ddir = os.path.join(self.dir, 'd')
        if os.path.isdir(ddir):
            shutil.rmtree(ddir)
        os.makedirs(ddir)
        os.link(self.packed, os.path.join(ddir, self.PACKED_NAME))
        r = run_measured([self.voz, self.PACKED_NAME], ddir, work, stderr_path=errlog)
        made = [n for n in os.listdir(ddir) if n != self.PACKED_NAME]
        self.restored = os.path.join(ddir, made[0]) if len(made) == 1 else None
        if r.rc == 0 and self.restored is None:
            log(f'voz exited 0 but left {made!r} instead of one restored file')
            r.rc = -1000
        return r


def make_tools(wanted, zov, voz, allow_install):
    tools = []
    for key in wanted:
        if key == 'zov':
            tools.append(Zov(zov, voz))
            continue
        spec = {
            'gzip': ('gzip -9', 'gzip', 'gzip', ['-9'], ['-d']),
            'bzip2': ('bzip2 -9', 'bzip2', 'bzip2', ['-9'], ['-d']),
            'xz': ('xz -6', 'xz', 'xz-utils', ['-6', '-T1'], ['-d', '-T1']),
            'zstd': ('zstd -19', 'zstd', 'zstd', ['-19', '-T1', '-q'], ['-d', '-q']),
            'ppmd3': ('PPMd o3', '7zz', '7zip', None, None),
            'ppmd6': ('PPMd o6', '7zz', '7zip', None, None),
        }[key]
        label, cmd, package, cflags, dflags = spec
        exe = ensure_command(cmd, package, allow_install)
        if exe is None:
            note(f'{label} skipped: {cmd} is missing and could not be installed')
            continue
        if key.startswith('ppmd'):
            tools.append(SevenZipPPMd(key, label, exe, int(key[-1])))
        else:
            tools.append(StreamTool(key, label, package, exe, cflags, dflags))
    return tools


# ----------------------------------------------------------------------------------------------
# Inputs

def files_under(root, accept):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            p = os.path.join(dirpath, name)
            if not os.path.islink(p) and os.path.isfile(p) and accept(p):
                found.append(p)
    return sorted(found)


def is_shared_library(path):
    base = os.path.basename(path)
    if not (base.endswith('.so') or '.so.' in base):
        return False
    try:
        with open(path, 'rb') as f:
            return f.read(4) == b'\x7fELF'
    except OSError:
        return False


def concat_to(paths, size, dest, what):
    """Concatenates the files in order, again from the start if they run out, cut to size."""
    if not paths:
        raise SystemExit(f'no files found for the {what} input')
    left = size
    with open(dest, 'wb') as out:
        while left > 0:
            wrote_any = False
            for p in paths:
                try:
                    with open(p, 'rb') as f:
                        data = f.read(left)
                except OSError:
                    continue
                out.write(data)
                left -= len(data)
                wrote_any = wrote_any or bool(data)
                if left == 0:
                    break
            if not wrote_any:
                raise SystemExit(f'the files for the {what} input are all empty')


class InputFactory:
    def __init__(self, workdir):
        self.dir = os.path.join(workdir, 'inputs')
        os.makedirs(self.dir)
        self.made = {}
        self._headers = None
        self._libs = None

    def single(self, kind, size):
        """Path of one generated input of the given kind and size, made once."""
        key = (kind, size)
        if key in self.made:
            return self.made[key]
        dest = os.path.join(self.dir, f'{kind}-{size}')
        t0 = time.perf_counter()
        if kind == 'text':
            if self._headers is None:
                self._headers = files_under('/usr/include', lambda p: p.endswith('.h'))
            concat_to(self._headers, size, dest, 'text')
        elif kind == 'binaries':
            if self._libs is None:
                self._libs = files_under('/usr/lib/x86_64-linux-gnu', is_shared_library)
            concat_to(self._libs, size, dest, 'binaries')
        elif kind == 'random':
            rng = random.Random(RANDOM_SEED)
            with open(dest, 'wb') as out:
                left = size
                while left:
                    n = min(left, 8 * MiB)
                    out.write(rng.randbytes(n))
                    left -= n
        elif kind == 'zeros':
            with open(dest, 'wb') as out:
                out.truncate(size)
        else:
            raise ValueError(kind)
        log(f'made input {kind} of {size // MiB} MiB in {time.perf_counter() - t0:.1f} s')
        self.made[key] = dest
        return dest


def data_set(name):
    root = os.path.join(REPO, 'tests', 'data', 'golden', 'inputs') if name == 'golden' \
        else os.path.join(REPO, 'tests', 'data', 'corpus')
    if not os.path.isdir(root):
        return None
    return files_under(root, lambda p: True)


# ----------------------------------------------------------------------------------------------
# Benchmark proper

class Result:
    """Measurements of one tool on one input (a list of files), over the repetitions so far."""

    def __init__(self, tool, files):
        self.tool = tool
        self.files = files
        self.orig = sum(os.path.getsize(f) for f in files)
        self.packed = {}         # file -> compressed size
        self.c_runs = []         # per repetition: (wall, cpu) summed over the files
        self.d_runs = []
        self.c_rss = 0           # KiB, the largest over files and repetitions
        self.d_rss = 0
        self.ok = True

    def packed_total(self):
        return sum(self.packed.values())

    def med(self, runs, i):
        return statistics.median(r[i] for r in runs) if runs else float('nan')

    def summary(self):
        c_wall, d_wall = self.med(self.c_runs, 0), self.med(self.d_runs, 0)
        return {
            'tool': self.tool.key, 'label': self.tool.label,
            'original_bytes': self.orig, 'compressed_bytes': self.packed_total(),
            'bits_per_byte': 8 * self.packed_total() / self.orig if self.orig else None,
            'compress_s': c_wall, 'decompress_s': d_wall,
            'compress_cpu_s': self.med(self.c_runs, 1), 'decompress_cpu_s': self.med(self.d_runs, 1),
            'compress_MBps': self.orig / 1e6 / c_wall if c_wall > 0 else None,
            'decompress_MBps': self.orig / 1e6 / d_wall if d_wall > 0 else None,
            'compress_rss_kib': self.c_rss, 'decompress_rss_kib': self.d_rss,
            'repetitions': len(self.c_runs), 'round_trip_ok': self.ok,
            'compress_runs_s': [r[0] for r in self.c_runs],
            'decompress_runs_s': [r[0] for r in self.d_runs],
        }


def one_repetition(tool, res, work, input_name):
    errlog = os.path.join(work, 'stderr.log')
    c_wall = c_cpu = d_wall = d_cpu = 0.0
    for src in res.files:
        tool.clean()
        c = tool.compress(src, work, errlog)
        if c.rc != 0:
            fail(f'{tool.label} compress of {input_name} ({os.path.basename(src)}) exited {c.rc}: '
                 f'{tail_of(errlog)}')
            res.ok = False
            continue
        res.packed[src] = os.path.getsize(tool.packed)
        d = tool.decompress(work, errlog)
        if d.rc != 0:
            fail(f'{tool.label} decompress of {input_name} ({os.path.basename(src)}) exited {d.rc}: '
                 f'{tail_of(errlog)}')
            res.ok = False
            continue
        if not same_file(src, tool.restored):
            fail(f'ROUND TRIP FAILED: {tool.label} on {input_name} ({os.path.basename(src)}): '
                 f'the restored file differs from the input')
            res.ok = False
        c_wall += c.wall
        c_cpu += c.cpu
        d_wall += d.wall
        d_cpu += d.cpu
        res.c_rss = max(res.c_rss, c.rss_kib)
        res.d_rss = max(res.d_rss, d.rss_kib)
    tool.clean()
    res.c_runs.append((c_wall, c_cpu))
    res.d_runs.append((d_wall, d_cpu))


def measure_input(input_name, files, tools, reps_of, work, cache_key=None, cache=None):
    """Times every tool on the input; repetitions are interleaved across the tools so that a
    burst of load on the machine hits them alike."""
    results = {t.key: Result(t, files) for t in tools}
    total = sum(os.path.getsize(f) for f in files)
    for rep in range(max(reps_of(t) for t in tools)):
        for t in tools:
            reps = reps_of(t)
            if rep >= reps:
                continue
            t0 = time.perf_counter()
            one_repetition(t, results[t.key], work, input_name)
            s = results[t.key]
            log(f'  {input_name:>10} rep {rep + 1}/{reps} {t.label:>9}: '
                f'c {s.c_runs[-1][0]:7.2f} s  d {s.d_runs[-1][0]:7.2f} s  '
                f'({time.perf_counter() - t0:.1f} s, {total / MiB:.1f} MiB)')
    if cache is not None and cache_key is not None and 'zov' in results:
        cache[cache_key] = results['zov']
    return results


# A compression and decompression that take less than this together are
# repeated in the scaling series whatever the size.
CHEAP_RUN_S = 40.0


def scaling_series(factory, zov_tool, sizes, reps_for, work, cache):
    series = {}
    for kind in ('random', 'text'):
        rows = []
        for size in sizes:
            reps = reps_for(size)
            key = (kind, size)
            res = cache.get(key)
            if res is None:
                res = Result(zov_tool, [factory.single(kind, size)])
            # A size given one run only (a long one) still gets the full count
            # when its run turned out short: one run of a few seconds is at the
            # mercy of a burst of load, and the median of several is not.
            while len(res.c_runs) < reps or (
                    len(res.c_runs) < reps_for(0)
                    and res.c_runs[-1][0] + res.d_runs[-1][0] < CHEAP_RUN_S):
                one_repetition(zov_tool, res, work, f'{kind} {size // MiB} MiB')
                cheap = res.c_runs[-1][0] + res.d_runs[-1][0] < CHEAP_RUN_S
                planned = max(reps, reps_for(0)) if cheap else reps
                log(f'  scaling {kind:>6} {size // MiB:4d} MiB rep {len(res.c_runs)}/{planned}: '
                    f'c {res.c_runs[-1][0]:7.2f} s  d {res.d_runs[-1][0]:7.2f} s')
            cache[key] = res
            mib = size / MiB
            rows.append({
                'kind': kind, 'size_mib': size // MiB, 'repetitions': len(res.c_runs),
                'round_trip_ok': res.ok,
                'compress_s_per_mib': res.med(res.c_runs, 0) / mib,
                'decompress_s_per_mib': res.med(res.d_runs, 0) / mib,
                'compress_cpu_s_per_mib': res.med(res.c_runs, 1) / mib,
                'decompress_cpu_s_per_mib': res.med(res.d_runs, 1) / mib,
                'compress_rss_kib': res.c_rss, 'decompress_rss_kib': res.d_rss,
            })
        series[kind] = rows
    return series


def console_cost(zov_tool, src, reps, work):
    """zov on one input with its standard error to /dev/null, to a file and to a terminal."""
    modes = ['null', 'file', 'pty']
    runs = {m: [] for m in modes}
    errlog = os.path.join(work, 'console.log')
    written = 0
    for rep in range(reps):
        for m in modes:
            zov_tool.clean()
            r = zov_tool.compress(src, work, errlog, stderr_mode=m)
            if r.rc != 0:
                fail(f'zov with its standard error to {m} exited {r.rc}')
                return None
            if m == 'file':
                written = os.path.getsize(errlog)
            runs[m].append((r.wall, r.cpu))
        log(f'  console rep {rep + 1}/{reps}: ' +
            '  '.join(f'{m} {runs[m][-1][0]:.2f} s' for m in modes))
    zov_tool.clean()
    out = {'input_bytes': os.path.getsize(src), 'stderr_bytes': written, 'repetitions': reps,
           'modes': {}}
    base_w = statistics.median(w for w, _ in runs['null'])
    base_c = statistics.median(c for _, c in runs['null'])
    for m in modes:
        w = statistics.median(x for x, _ in runs[m])
        c = statistics.median(x for _, x in runs[m])
        out['modes'][m] = {'wall_s': w, 'cpu_s': c,
                           'wall_overhead_pct': 100 * (w - base_w) / base_w,
                           'cpu_overhead_pct': 100 * (c - base_c) / base_c if base_c else None,
                           'runs_s': [x for x, _ in runs[m]]}
    return out


# ----------------------------------------------------------------------------------------------
# Report

def fmt(v, spec='.2f', none='–'):
    if v is None or (isinstance(v, float) and v != v):
        return none
    return format(v, spec)


def ratio(a, b):
    if a is None or b is None or not b:
        return None
    return a / b


def machine_info():
    cpu = '?'
    try:
        with open('/proc/cpuinfo') as f:
            for ln in f:
                if ln.startswith('model name'):
                    cpu = ln.split(':', 1)[1].strip()
                    break
    except OSError:
        pass
    return {'cpu': cpu, 'cores': os.cpu_count(), 'kernel': os.uname().release,
            'load_average': os.getloadavg()}


def zov_revision():
    r = subprocess.run(['git', '-C', REPO, 'rev-parse', '--short', 'HEAD'],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if r.returncode != 0:
        return '?'
    dirty = subprocess.run(['git', '-C', REPO, 'status', '--porcelain', '--', 'src', 'include',
                            'programs'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True).stdout.strip()
    return r.stdout.strip() + (' with local changes' if dirty else '')


TARGETS = [
    # (what, input, field, minimum ratio to PPMd o3)
    ('text: zov compress', 'text', 'compress', 1.10),
    ('text: voz decompress', 'text', 'decompress', 0.95),
    ('binaries: zov compress', 'binaries', 'compress', 1.15),
    ('binaries: voz decompress', 'binaries', 'decompress', 0.90),
    ('random: zov compress', 'random', 'compress', 1.30),
    ('random: voz decompress', 'random', 'decompress', 1.15),
]
TEXT_RSS_RATIO = 1.5              # peak RSS on text, at most this times PPMd o3's
RANDOM_RSS_MIB = {32: 400, 128: 700}  # peak RSS on random bytes of these sizes, each direction


def targets(report):
    rows = []
    main = report['inputs']
    for what, inp, direction, need in TARGETS:
        r = main.get(inp, {}).get('vs_reference', {}).get(direction)
        if r is not None:
            rows.append((what, f'≥ {need:.2f}× PPMd o3', f'{r:.2f}×', r >= need))
    if 'text' in main:
        rows_by = {row['tool']: row for row in main['text']['tools']}
        z, p = rows_by.get('zov'), rows_by.get(REFERENCE)
        if z and p and p['compress_rss_kib']:
            for d in ('compress', 'decompress'):
                rr = z[f'{d}_rss_kib'] / p[f'{d}_rss_kib']
                rows.append((f'text: peak RSS, {d}', f'≤ {TEXT_RSS_RATIO:.1f}× PPMd o3', f'{rr:.2f}×',
                             rr <= TEXT_RSS_RATIO))
    for row in report.get('scaling', {}).get('random', []):
        limit = RANDOM_RSS_MIB.get(row['size_mib'])
        if limit is not None:
            for d in ('compress', 'decompress'):
                mib = row[f'{d}_rss_kib'] / 1024
                rows.append((f'random {row["size_mib"]} MiB: peak RSS, {d}', f'≤ {limit} MiB', f'{mib:.0f} MiB',
                             mib <= limit))
    for kind, series in report.get('scaling', {}).items():
        if len(series) >= 2:
            lo, hi = series[0], series[-1]
            for d in ('compress', 'decompress'):
                rr = hi[f'{d}_s_per_mib'] / lo[f'{d}_s_per_mib']
                rows.append((f'{kind}: {d} s/MiB, {hi["size_mib"]} vs {lo["size_mib"]} MiB',
                             '≤ 1.2×', f'{rr:.2f}×', rr <= 1.2))
    con = report.get('console')
    if con:
        for m, label in (('file', 'a file'), ('pty', 'a terminal')):
            o = con['modes'][m]['wall_overhead_pct']
            rows.append((f'console cost, standard error to {label}', '< 3 %', f'{o:+.1f} %', o < 3))
    return rows


def write_markdown(report, path):
    L = []
    L.append('# zov benchmark results\n')
    m = report['machine']
    L.append(f'Run of {report["date"]} ({report["mode"]} run), `{report["command"]}`: '
             f'{report["repetitions"]} run(s) of zov/voz and PPMd o3, '
             f'{report["peer_repetitions"]} of the other tools; times are medians.  ')
    L.append(f'Machine: {m["cpu"]}, {m["cores"]} cores, Linux {m["kernel"]}; load average '
             f'{" / ".join(f"{x:.1f}" for x in m["load_average"])} at the start, '
             f'{" / ".join(f"{x:.1f}" for x in report["load_average_end"])} at the end. '
             f'zov {report["zov_revision"]}. The machine is shared and its timings are noisy: '
             f'quote the ratios to PPMd o3 measured in the same run. The whole run took '
             f'{report["elapsed_s"] / 60:.1f} min.  ')
    L.append('MB/s is 10^6 bytes of the original file per second of wall time, in both '
             'directions; sizes include each format\'s own header (the 7z archive for PPMd); '
             'peak RSS from GNU time (c = compress, d = decompress). Every output was restored '
             'and compared with its input.\n')
    if failures:
        L.append('## FAILURES\n')
        for f in failures:
            L.append(f'- {f}')
        L.append('')
    if report['notes']:
        L.append('Notes: ' + '; '.join(report['notes']) + '.\n')
    if report['inputs']:
        L.append('## Size and speed\n')
    for name, inp in report['inputs'].items():
        L.append(f'### {name}: {inp["description"]}\n')
        L.append('| tool | compressed bytes | bits/byte | compress MB/s | decompress MB/s | '
                 'peak RSS c / d MiB | vs PPMd o3 c / d | runs |')
        L.append('|---|---:|---:|---:|---:|---:|---:|---:|')
        for t in inp['tools']:
            vs = t.get('vs_reference') or {}
            ok = '' if t['round_trip_ok'] else ' **FAILED**'
            L.append(f'| {t["label"]}{ok} | {t["compressed_bytes"]:,} | '
                     f'{fmt(t["bits_per_byte"], ".3f")} | {fmt(t["compress_MBps"])} | '
                     f'{fmt(t["decompress_MBps"])} | {t["compress_rss_kib"] / 1024:.1f} / '
                     f'{t["decompress_rss_kib"] / 1024:.1f} | '
                     f'{fmt(vs.get("compress"))}× / {fmt(vs.get("decompress"))}× | '
                     f'{t["repetitions"]} |')
        L.append('')
        if inp.get('per_file'):
            keys = [t['tool'] for t in inp['tools']]
            labels = [t['label'] for t in inp['tools']]
            L.append('<details><summary>compressed bytes per file</summary>\n')
            L.append('| file | bytes | ' + ' | '.join(labels) + ' |')
            L.append('|---|---:|' + '---:|' * len(labels))
            for f in inp['per_file']:
                L.append(f'| {f["file"]} | {f["bytes"]:,} | ' +
                         ' | '.join(f'{f["compressed"].get(k, 0):,}' for k in keys) + ' |')
            L.append('\n</details>\n')
    ref = [(n, i['vs_reference']) for n, i in report['inputs'].items() if i.get('vs_reference')]
    if ref:
        L.append('## zov / voz against PPMd order 3, same run\n')
        L.append('| input | compress throughput | decompress throughput | peak RSS c / d |')
        L.append('|---|---:|---:|---:|')
        for n, v in ref:
            L.append(f'| {n} | {fmt(v.get("compress"))}× | {fmt(v.get("decompress"))}× | '
                     f'{fmt(v.get("compress_rss"))}× / {fmt(v.get("decompress_rss"))}× |')
        L.append('')
    if report.get('scaling'):
        L.append('## Scaling of zov / voz\n')
        L.append('| input | MiB | runs | compress s/MiB | decompress s/MiB | compress CPU s/MiB | '
                 'decompress CPU s/MiB | peak RSS c / d MiB |')
        L.append('|---|---:|---:|---:|---:|---:|---:|---:|')
        for kind, rows in report['scaling'].items():
            for r in rows:
                ok = '' if r['round_trip_ok'] else ' **FAILED**'
                L.append(f'| {kind}{ok} | {r["size_mib"]} | {r["repetitions"]} | '
                         f'{r["compress_s_per_mib"]:.4f} | '
                         f'{r["decompress_s_per_mib"]:.4f} | {r["compress_cpu_s_per_mib"]:.4f} | '
                         f'{r["decompress_cpu_s_per_mib"]:.4f} | '
                         f'{r["compress_rss_kib"] / 1024:.1f} / '
                         f'{r["decompress_rss_kib"] / 1024:.1f} |')
            if len(rows) >= 2:
                lo, hi = rows[0], rows[-1]
                L.append(f'| {kind}: {hi["size_mib"]} vs {lo["size_mib"]} MiB | | | '
                         f'{hi["compress_s_per_mib"] / lo["compress_s_per_mib"]:.2f}× | '
                         f'{hi["decompress_s_per_mib"] / lo["decompress_s_per_mib"]:.2f}× | '
                         f'{hi["compress_cpu_s_per_mib"] / lo["compress_cpu_s_per_mib"]:.2f}× | '
                         f'{hi["decompress_cpu_s_per_mib"] / lo["decompress_cpu_s_per_mib"]:.2f}× '
                         f'| |')
        L.append('')
    con = report.get('console')
    if con:
        L.append(f'## Console cost of zov ({con["input_name"]}, {con["input_bytes"] // MiB} MiB, '
                 f'{con["stderr_bytes"]:,} bytes of progress output, medians of '
                 f'{con["repetitions"]} interleaved runs)\n')
        L.append('| standard error to | wall s | vs /dev/null | CPU s | vs /dev/null |')
        L.append('|---|---:|---:|---:|---:|')
        names = {'null': '/dev/null', 'file': 'a file', 'pty': 'a pseudo-terminal'}
        for mname, v in con['modes'].items():
            L.append(f'| {names[mname]} | {v["wall_s"]:.3f} | {v["wall_overhead_pct"]:+.1f} % | '
                     f'{v["cpu_s"]:.3f} | {fmt(v["cpu_overhead_pct"], "+.1f")} % |')
        L.append('')
    trows = targets(report)
    if trows:
        L.append('## Targets\n')
        L.append('| what | target | measured | |')
        L.append('|---|---|---:|---|')
        for what, tgt, got, ok in trows:
            L.append(f'| {what} | {tgt} | {got} | {"met" if ok else "**not met**"} |')
        L.append('')
    if report.get('chart'):
        L.append(f'![throughput against bits per byte]({report["chart"]})\n')
    L.append('## Commands\n')
    L.append('| tool | compress | decompress | package |')
    L.append('|---|---|---|---|')
    for t in report['tool_commands']:
        L.append(f'| {t["label"]} | `{t["compress"]}` | `{t["decompress"]}` | {t["version"]} |')
    L.append('')
    text = '\n'.join(L)
    with open(path, 'w') as f:
        f.write(text)
    return text


def draw_chart(report, names, path, allow_install):
    try:
        import matplotlib
    except ImportError:
        if not apt_install('python3-matplotlib', allow_install):
            note('no chart: matplotlib is missing (Debian package python3-matplotlib)')
            return False
        try:
            import matplotlib
        except ImportError:
            note('no chart: matplotlib cannot be imported by ' + sys.executable)
            return False
    matplotlib.use('Agg')
    import matplotlib.pyplot as plt
    import matplotlib.ticker as mticker
    names = [n for n in names if n in report['inputs']]
    if not names:
        return False
    fig, axes = plt.subplots(len(names), 2, figsize=(11, 4.2 * len(names)), squeeze=False)
    colours = {'zov': 'tab:red', 'ppmd3': 'tab:blue', 'ppmd6': 'tab:cyan', 'gzip': 'tab:green',
               'bzip2': 'tab:olive', 'xz': 'tab:purple', 'zstd': 'tab:orange'}
    for row, name in enumerate(names):
        inp = report['inputs'][name]
        for col, direction in enumerate(('compress', 'decompress')):
            ax = axes[row][col]
            for t in inp['tools']:
                x, y = t['bits_per_byte'], t[f'{direction}_MBps']
                if x is None or y is None:
                    continue
                ax.scatter([x], [y], s=60 if t['tool'] == 'zov' else 40,
                           color=colours.get(t['tool'], 'black'), zorder=3)
                ax.annotate(t['label'], (x, y), textcoords='offset points', xytext=(6, 4),
                            fontsize=9)
            ax.set_yscale('log')
            ax.yaxis.set_major_locator(mticker.LogLocator(subs=(1.0, 2.0, 5.0)))
            ax.yaxis.set_major_formatter(mticker.FuncFormatter(lambda v, _: f'{v:g}'))
            ax.yaxis.set_minor_formatter(mticker.NullFormatter())
            ax.margins(x=0.15, y=0.15)
            ax.set_xlabel('bits per byte (lower is smaller)')
            ax.set_ylabel(f'{direction} MB/s (log scale)')
            ax.set_title(f'{name}, {inp["original_bytes"] / MiB:.0f} MiB: {direction}')
            ax.grid(True, which='both', alpha=0.3)
    fig.suptitle(f'Throughput against bits per byte, one point per tool ({report["date"][:10]})')
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return True


# ----------------------------------------------------------------------------------------------

def build_programs(build_dir, allow_install):
    if shutil.which('cmake') is None or shutil.which('g++') is None:
        script = os.path.join(REPO, 'tools', 'ensure-tools.sh')
        if allow_install and os.path.exists(script):
            subprocess.run(['bash', script], check=False)
    log(f'building zov and voz (Release) in {build_dir}')
    r = subprocess.run(['cmake', '-S', REPO, '-B', build_dir, '-DCMAKE_BUILD_TYPE=Release'],
                       stdout=subprocess.DEVNULL)
    if r.returncode == 0:
        r = subprocess.run(['cmake', '--build', build_dir, '-j4', '--target', 'zov', 'voz'],
                           stdout=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SystemExit('building zov and voz failed')


def parse_sizes(text):
    return [int(x) * MiB for x in text.split(',') if x.strip()]


def main():
    ap = argparse.ArgumentParser(
        description='Benchmark zov/voz against gzip, bzip2, xz, zstd and 7-Zip PPMd.')
    ap.add_argument('--quick', action='store_true',
                    help='one repetition and a scaling series of 2, 8 and 32 MiB')
    ap.add_argument('--reps', type=int, help='repetitions per measurement (default 3, quick 1)')
    ap.add_argument('--peer-reps', type=int,
                    help='repetitions for the tools other than zov and PPMd o3 (default 1)')
    ap.add_argument('--inputs', default=','.join(ALL_INPUTS),
                    help='comma-separated subset of: ' + ', '.join(ALL_INPUTS))
    ap.add_argument('--tools', default=','.join(ALL_TOOLS),
                    help='comma-separated subset of: ' + ', '.join(ALL_TOOLS))
    ap.add_argument('--size', type=int, default=32, help='MiB of each generated input (32)')
    ap.add_argument('--scaling', help='MiB sizes of the scaling series, e.g. 8,32,128; '
                                      '"none" to leave it out')
    ap.add_argument('--scaling-reps', type=int,
                    help='repetitions in the scaling series (default as --reps below 64 MiB, '
                         'and from 64 MiB on one run, or as --reps where a run takes under '
                         f'{CHEAP_RUN_S:.0f} s)')
    ap.add_argument('--console-reps', type=int,
                    help='runs of zov per standard-error target in the console cost '
                         '(default 11, quick 3): a single run moves by several per cent '
                         'with the load, more than the cost it measures')
    ap.add_argument('--no-console', action='store_true', help='leave out the console cost')
    ap.add_argument('--out', help='directory for results.md, results.json and chart.png '
                                  '(default bench/results, quick runs bench/results/quick)')
    ap.add_argument('--build-dir', default=os.path.join(REPO, 'build-bench'),
                    help='build directory for zov and voz (default build-bench)')
    ap.add_argument('--no-build', action='store_true', help='use the binaries as they are')
    ap.add_argument('--zov', help='zov binary to use (implies --no-build)')
    ap.add_argument('--voz', help='voz binary to use (implies --no-build)')
    ap.add_argument('--no-install', action='store_true',
                    help='never apt-get install a missing tool; skip it')
    ap.add_argument('--workdir', help='parent of the temporary work directory (default $TMPDIR)')
    ap.add_argument('--keep-work', action='store_true', help='keep the work directory')
    args = ap.parse_args()

    reps = args.reps or (1 if args.quick else 3)
    peer_reps = args.peer_reps or 1
    if reps < 1 or peer_reps < 1:
        ap.error('--reps and --peer-reps must be at least 1')
    inputs = [x.strip() for x in args.inputs.split(',') if x.strip()]
    tool_keys = [x.strip() for x in args.tools.split(',') if x.strip()]
    for x in inputs:
        if x not in ALL_INPUTS:
            ap.error(f'unknown input {x!r}')
    for x in tool_keys:
        if x not in ALL_TOOLS:
            ap.error(f'unknown tool {x!r}')
    if args.scaling == 'none':
        scaling_sizes = []
    elif args.scaling:
        scaling_sizes = parse_sizes(args.scaling)
    else:
        scaling_sizes = parse_sizes('2,8,32' if args.quick else '8,32,128')
    size = args.size * MiB
    out_dir = args.out or os.path.join(REPO, 'bench', 'results', *(['quick'] if args.quick else []))
    allow_install = not args.no_install

    global GNU_TIME
    if not os.access(GNU_TIME, os.X_OK):
        if not apt_install('time', allow_install):
            raise SystemExit('GNU time (/usr/bin/time, Debian package time) is needed')
    if shutil.which('cmp') is None:
        raise SystemExit('cmp (diffutils) is needed')

    zov, voz = args.zov, args.voz
    if 'zov' in tool_keys:
        if zov is None or voz is None:
            if not (args.no_build or args.zov or args.voz):
                build_programs(args.build_dir, allow_install)
            zov = zov or os.path.join(args.build_dir, 'zov')
            voz = voz or os.path.join(args.build_dir, 'voz')
        for p in (zov, voz):
            if not os.access(p, os.X_OK):
                raise SystemExit(f'{p} is not an executable')
        zov, voz = os.path.abspath(zov), os.path.abspath(voz)
    else:
        scaling_sizes = []
        args.no_console = True

    started = time.perf_counter()
    report = {
        'date': datetime.datetime.now().astimezone().isoformat(timespec='seconds'),
        'mode': 'quick' if args.quick else 'full', 'repetitions': reps,
        'peer_repetitions': peer_reps,
        'command': ' '.join(['bench/run.sh'] + [shlex.quote(a) for a in sys.argv[1:]]),
        'machine': machine_info(), 'zov_revision': zov_revision(), 'inputs': {},
    }
    work = tempfile.mkdtemp(prefix='zov-bench-', dir=args.workdir)
    log(f'work directory {work}')
    try:
        tools = make_tools(tool_keys, zov, voz, allow_install)
        for t in tools:
            t.setup(os.path.join(work, 'tools', t.key))
        report['tool_commands'] = [
            {'tool': t.key, 'label': t.label, 'compress': t.cmd_c, 'decompress': t.cmd_d,
             'version': (f'{t.package} {package_version(t.package)}' if t.package
                         else 'this repository')} for t in tools]
        if not any(t.key == REFERENCE for t in tools):
            note('PPMd o3 is not measured, so there are no ratios to it')
        def reps_of(t):
            return reps if t.key in ('zov', REFERENCE) else peer_reps

        factory = InputFactory(work)
        zov_cache = {}
        for name in inputs:
            if name in ('golden', 'corpus'):
                files = data_set(name)
                if not files:
                    note(f'input {name} skipped: tests/data/{"golden/inputs" if name == "golden" else "corpus"} is missing or empty')
                    continue
                desc = f'the {len(files)} files of tests/data/{"golden/inputs" if name == "golden" else "corpus"}, each compressed on its own, {sum(os.path.getsize(f) for f in files):,} bytes in all'
                key = None
            else:
                files = [factory.single(name, size)]
                desc = {
                    'text': 'C headers under /usr/include (*.h, sorted by path), concatenated',
                    'binaries': 'shared libraries in /usr/lib/x86_64-linux-gnu (sorted by path), '
                                'concatenated',
                    'random': f'random bytes (Python random, seed {RANDOM_SEED})',
                    'zeros': 'zero bytes',
                }[name] + f', {size // MiB} MiB'
                key = (name, size)
            log(f'input {name}: {desc}')
            results = measure_input(name, files, tools, reps_of, work, key, zov_cache)
            rows = [results[t.key].summary() for t in tools]
            entry = {'description': desc, 'original_bytes': results[tools[0].key].orig if tools else 0,
                     'tools': rows}
            ref = results.get(REFERENCE)
            if ref is not None:
                r = ref.summary()
                for row in rows:
                    row['vs_reference'] = {
                        'compress': ratio(row['compress_MBps'], r['compress_MBps']),
                        'decompress': ratio(row['decompress_MBps'], r['decompress_MBps']),
                        'compress_rss': ratio(row['compress_rss_kib'], r['compress_rss_kib']),
                        'decompress_rss': ratio(row['decompress_rss_kib'], r['decompress_rss_kib']),
                    }
                    if row['tool'] == 'zov':
                        entry['vs_reference'] = row['vs_reference']
            if len(files) > 1:
                entry['per_file'] = [
                    {'file': os.path.basename(f),
                     'bytes': os.path.getsize(f),
                     'compressed': {t.key: results[t.key].packed.get(f, 0) for t in tools}}
                    for f in files]
            report['inputs'][name] = entry

        zov_tool = next((t for t in tools if t.key == 'zov'), None)
        if zov_tool and scaling_sizes:
            log('scaling series: ' + ', '.join(f'{s // MiB} MiB' for s in scaling_sizes))
            if args.scaling_reps:
                def reps_for(_):
                    return args.scaling_reps
            else:
                def reps_for(s):
                    # a long run averages the noise over its own length
                    return reps if s < 64 * MiB else 1
            report['scaling'] = scaling_series(factory, zov_tool, scaling_sizes, reps_for, work,
                                               zov_cache)
        if zov_tool and not args.no_console:
            log('console cost')
            src = factory.single('text', size)
            con = console_cost(zov_tool, src, args.console_reps or (3 if args.quick else 11),
                               work)
            if con:
                con['input_name'] = 'text'
                report['console'] = con
        os.makedirs(out_dir, exist_ok=True)
        chart = os.path.join(out_dir, 'chart.png')
        if draw_chart(report, [n for n in ('text', 'binaries') if n in inputs], chart,
                      allow_install):
            report['chart'] = 'chart.png'
    finally:
        if args.keep_work:
            log(f'work directory kept: {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)

    report['load_average_end'] = os.getloadavg()
    report['elapsed_s'] = time.perf_counter() - started
    report['notes'] = notes
    report['failures'] = failures
    text = write_markdown(report, os.path.join(out_dir, 'results.md'))
    with open(os.path.join(out_dir, 'results.json'), 'w') as f:
        json.dump(report, f, indent=1, default=str)
    print(text)
    log(f'results in {out_dir} (results.md, results.json, chart.png); '
        f'{report["elapsed_s"] / 60:.1f} min')
    if failures:
        log(f'{len(failures)} FAILURE(S): see above and the FAILURES section of results.md')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
