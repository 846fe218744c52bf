"""Outputs on a FUSE file system with neither hard links nor RENAME_NOREPLACE nor unnamed files
(the older FUSE library, as some network file systems are): every command line run and the
page's file commands must still create their outputs without replacing anything, and leave
nothing else behind.

Usage: /usr/bin/python3 fuse_outputs_test.py <vantorel-vault> <command_driver>
Exits 77 (skipped) when FUSE cannot be mounted here (no /dev/fuse, no permission, no fusepy).
"""

import errno
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cry_oracle as oracle  # noqa: E402

SKIP = 77
PW = "fuse outputs"


def serve(backing, mountpoint):
    """Runs the file system in this process (the child started by main)."""
    from fusepy import FUSE, FuseOSError, Operations

    class WithoutLinks(Operations):
        """A pass-through to `backing` that refuses hard links; the FUSE library it runs on offers
        neither RENAME_NOREPLACE nor unnamed files."""

        def _path(self, path):
            return os.path.join(backing, path.lstrip("/"))

        def getattr(self, path, fh=None):
            st = os.lstat(self._path(path))
            return {key: getattr(st, key) for key in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime",
                                                      "st_nlink", "st_size", "st_uid")}

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._path(path))

        def create(self, path, mode, fi=None):
            return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

        def open(self, path, flags):
            return os.open(self._path(path), flags)

        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            return os.pwrite(fh, data, offset)

        def truncate(self, path, length, fh=None):
            os.truncate(self._path(path), length)

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, datasync, fh):
            os.fsync(fh)

        def unlink(self, path):
            os.unlink(self._path(path))

        def rename(self, old, new):
            os.rename(self._path(old), self._path(new))

        def link(self, target, source):
            raise FuseOSError(errno.EPERM)

        def symlink(self, target, source):
            os.symlink(source, self._path(target))

        def readlink(self, path):
            return os.readlink(self._path(path))

        def chmod(self, path, mode):
            os.chmod(self._path(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self._path(path), uid, gid)

        def utimens(self, path, times=None):
            os.utime(self._path(path), times)

        def mkdir(self, path, mode):
            os.mkdir(self._path(path), mode)

        def rmdir(self, path):
            os.rmdir(self._path(path))

        def statfs(self, path):
            st = os.statvfs(self._path(path))
            return {key: getattr(st, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                      "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    FUSE(WithoutLinks(), mountpoint, foreground=True, nothreads=True)


def mount(backing, mountpoint):
    """The serving process, or a reason why FUSE cannot be used here."""
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return None, "/dev/fuse is missing or not usable"
    try:
        import fusepy  # noqa: F401
    except ImportError:
        return None, "python3-fusepy is not installed"
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", backing, mountpoint],
                              stderr=subprocess.PIPE)
    for _ in range(500):
        if os.path.ismount(mountpoint):
            return server, None
        if server.poll() is not None:
            return None, "the mount failed: " + server.stderr.read().decode(errors="replace").strip()
        time.sleep(0.01)
    server.kill()
    return None, "the mount did not appear"


def unmount(server, mountpoint):
    for command in (["fusermount", "-u", mountpoint], ["umount", mountpoint]):
        if shutil.which(command[0]) and subprocess.run(command, capture_output=True).returncode == 0:
            break
    try:
        server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()


def check_the_file_system(folder):
    """The failures the commands must get past, seen on this mount."""
    import ctypes
    with open(os.path.join(folder, "probe"), "wb") as f:
        f.write(b"x")
    problems = []
    try:
        os.link(os.path.join(folder, "probe"), os.path.join(folder, "probe-link"))
        problems.append("link() works")
    except OSError as e:
        if e.errno != errno.EPERM:
            problems.append(f"link() fails with {e}")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(-100, os.path.join(folder, "probe").encode(), -100, os.path.join(folder, "probe-2").encode(),
                      1) == 0:
        problems.append("RENAME_NOREPLACE works")
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_RDWR, 0o600))
        problems.append("O_TMPFILE works")
    except OSError:
        pass
    for name in ("probe", "probe-2", "probe-link"):
        if os.path.lexists(os.path.join(folder, name)):
            os.unlink(os.path.join(folder, name))
    return problems


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, **kwargs)


def traced(args, path, inject):
    """`args` run under strace, with `inject` done to every open of `path` (in the commands
    here only the claim of an output's name opens it)."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=openat",
            "-e", "inject=openat:" + inject] + args


def strace_works():
    return shutil.which("strace") is not None and subprocess.run(
        ["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def replace_once_it_appears(backing, mountpoint, name, content):
    """Another writer: once `name` appears, renames a file of its own onto it through the mount."""
    theirs = os.path.join(mountpoint, ".theirs")
    with open(theirs, "wb") as f:
        f.write(content)

    def wait_and_replace():
        deadline = time.monotonic() + 60
        while not os.path.lexists(os.path.join(backing, name)) and time.monotonic() < deadline:
            time.sleep(0.001)
        os.rename(theirs, os.path.join(mountpoint, name))

    writer = threading.Thread(target=wait_and_replace)
    writer.start()
    return writer


def main():
    vault, driver = (os.path.abspath(a) for a in sys.argv[1:3])
    scratch = tempfile.mkdtemp(prefix="fuse-outputs-")
    backing, mountpoint = os.path.join(scratch, "backing"), os.path.join(scratch, "mnt")
    tmp, data = os.path.join(scratch, "tmp"), os.path.join(scratch, "data")
    for folder in (backing, mountpoint, tmp, os.path.join(data, "com.vantorel.radir")):
        os.makedirs(folder)
    with open(os.path.join(data, "com.vantorel.radir", "settings.json"), "w") as f:
        json.dump({"pbkdfAlgo": "ARGON2id"}, f)
    server, why_not = mount(backing, mountpoint)
    if server is None:
        print("SKIPPED: no FUSE mount here: " + why_not)
        shutil.rmtree(scratch, ignore_errors=True)
        return SKIP
    failures = []

    def expect(what, condition, detail=""):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(f"{what}: {detail}")

    try:
        problems = check_the_file_system(mountpoint)
        expect("the mount has neither hard links nor RENAME_NOREPLACE nor unnamed files", not problems, problems)
        env = dict(os.environ, TMPDIR=tmp, XDG_DATA_HOME=data)
        plain, big = b"a small plaintext\n", os.urandom(3 * 1048576 + 12345)
        for name, data_bytes in (("small.txt", plain), ("big.bin", big)):
            with open(os.path.join(mountpoint, name), "wb") as f:
                f.write(data_bytes)

        # The command line: a default name, a given one, then one that is taken.
        for name, data_bytes in (("small.txt", plain), ("big.bin", big)):
            stem = name.split(".")[0]
            proc = run([vault, "encrypt", "-i", name, "-p", PW, "--kdf", "pbkdf2"], cwd=mountpoint, env=env)
            expect(f"encrypt {name} to its default name", proc.returncode == 0, proc.stderr)
            document = os.path.join(mountpoint, f"vantorel_{stem}.cry")
            expect(f"the document of {name} opens",
                   os.path.isfile(document) and oracle.decrypt(open(document, "rb").read(), PW.encode()) == data_bytes)
            proc = run([vault, "decrypt", "-i", f"vantorel_{stem}.cry", "-p", PW, "-o", f"{stem}.out"],
                       cwd=mountpoint, env=env)
            expect(f"decrypt {name} to a given new name", proc.returncode == 0, proc.stderr)
            out = os.path.join(mountpoint, f"{stem}.out")
            expect(f"the plaintext of {name} is whole", os.path.isfile(out) and open(out, "rb").read() == data_bytes)
            proc = run([vault, "decrypt", "-i", f"vantorel_{stem}.cry", "-p", PW, "-o", f"{stem}.out"],
                       cwd=mountpoint, env=env)
            expect(f"a taken name is refused for {name}",
                   proc.returncode == 1 and b"already exists" in proc.stderr, proc.stderr)
            proc = run([vault, "decrypt", "-i", f"vantorel_{stem}.cry", "-p", PW, "-o", f"{stem}.out", "-f"],
                       cwd=mountpoint, env=env)
            expect(f"--force replaces for {name}", proc.returncode == 0 and open(out, "rb").read() == data_bytes,
                   proc.stderr)

        # The page's commands with default names, the second time past the first name.
        replies = []
        for _ in range(2):
            proc = run([driver, "encrypt_file", json.dumps({"filePath": os.path.join(mountpoint, "small.txt"),
                                                             "outputPath": None, "certificateParams": None,
                                                             "encryptionMode": "PASSWORD"})], env=env)
            replies.append(proc.stdout.decode(errors="replace"))
        names = [json.loads(r[len("resolve "):]).get("outputPath") if r.startswith("resolve ") else r for r in replies]
        expect("encrypt_file takes the next free names",
               names == [os.path.join(mountpoint, "vantorel_small-1.cry"),
                         os.path.join(mountpoint, "vantorel_small-2.cry")], replies)
        first = json.loads(replies[0][len("resolve "):]) if replies[0].startswith("resolve ") else {}
        if first.get("success"):
            proc = run([driver, "decrypt_file", json.dumps({"filePath": first["outputPath"],
                                                             "password": first["password"], "outputPath": None})],
                       env=env)
            reply = proc.stdout.decode(errors="replace")
            decrypted = json.loads(reply[len("resolve "):]) if reply.startswith("resolve ") else {}
            expect("decrypt_file takes the next free name",
                   decrypted.get("outputPath") == os.path.join(mountpoint, "small-1.txt")
                   and open(os.path.join(mountpoint, "small-1.txt"), "rb").read() == plain, reply)

        # The name claimed by an empty file: an interrupt there leaves the name free, so a second
        # run without --force writes it; one the run was started to ignore (nohup, `trap '' INT`,
        # a script's background job) changes nothing. Another writer's file renamed onto the claim
        # stays, and a default name moves on past it.
        extra = []
        if strace_works():
            ignoring_int = ["sh", "-c", "trap '' INT; exec \"$0\" \"$@\""]
            # label, started through, signal at the claim, whether it ends the run, the command line or the page
            interrupts = [("Ctrl-C", [], "INT", True, "cli"),
                          ("SIGTERM", [], "TERM", True, "cli"),
                          ("SIGHUP under nohup", ["nohup"], "HUP", False, "cli"),
                          ("Ctrl-C under trap '' INT", ignoring_int, "INT", False, "cli"),
                          ("SIGHUP to the page's command under nohup", ["nohup"], "HUP", False, "page"),
                          ("Ctrl-C to the page's command under trap '' INT", ignoring_int, "INT", False, "page")]
            for index, (label, wrapper, name, ends, front) in enumerate(interrupts):
                if front == "cli":
                    interrupted = os.path.join(mountpoint, f"interrupted-{index}.out")
                    command = [vault, "decrypt", "-i", "vantorel_small.cry", "-p", PW, "-o", interrupted]
                else:
                    # A default name: only a new name is claimed (a given one is replaced).
                    source = os.path.join(mountpoint, f"page{index}.txt")
                    with open(source, "wb") as f:
                        f.write(plain)
                    extra.append(os.path.basename(source))
                    interrupted = os.path.join(mountpoint, f"vantorel_page{index}.cry")
                    command = [driver, "encrypt_file", json.dumps({"filePath": source, "outputPath": None,
                                                                    "certificateParams": None,
                                                                    "encryptionMode": "PASSWORD"})]
                proc = run(traced(wrapper + command, interrupted, "signal=" + name), cwd=mountpoint, env=env,
                           stdin=subprocess.DEVNULL)
                number = getattr(signal, "SIG" + name)
                parts = [n for n in os.listdir(backing) if n.endswith(".part")]
                if ends:
                    expect(f"{label} as the name is claimed ends the run", proc.returncode in (-number, 128 + number),
                           (proc.returncode, proc.stderr))
                    expect(f"{label} as the name is claimed leaves the name free",
                           not os.path.lexists(interrupted) and not parts, os.listdir(backing))
                    proc = run(command, cwd=mountpoint, env=env)
                    expect(f"the run after {label} writes the name", proc.returncode == 0, proc.stderr)
                else:
                    expect(f"{label} at the claim changes nothing",
                           proc.returncode == 0 and proc.stderr == b"" and not parts, (proc.returncode, proc.stderr))
                if front == "cli":
                    whole = os.path.isfile(interrupted) and open(interrupted, "rb").read() == plain
                else:
                    reply = proc.stdout.decode(errors="replace")
                    answer = json.loads(reply[len("resolve "):]) if reply.startswith("resolve ") else {}
                    whole = answer.get("success") is True and os.path.isfile(interrupted) and oracle.decrypt(
                        open(interrupted, "rb").read(), answer["password"].encode()) == plain
                expect(f"the output after {label} is whole", whole, proc.stdout)
                extra.append(os.path.basename(interrupted))

            with open(os.path.join(mountpoint, "race.txt"), "wb") as f:
                f.write(plain)
            claimed = os.path.join(mountpoint, "vantorel_race.cry")
            writer = replace_once_it_appears(backing, mountpoint, "vantorel_race.cry", b"theirs")
            proc = run(traced([driver, "encrypt_file", json.dumps({"filePath": os.path.join(mountpoint, "race.txt"),
                                                                   "outputPath": None, "certificateParams": None,
                                                                   "encryptionMode": "PASSWORD"})],
                              claimed, "delay_exit=2000000"), env=env)
            writer.join()
            reply = proc.stdout.decode(errors="replace")
            expect("encrypt_file moves on past a file renamed onto its claim",
                   reply.startswith("resolve ") and json.loads(reply[len("resolve "):]).get("outputPath")
                   == os.path.join(mountpoint, "vantorel_race-1.cry") and open(claimed, "rb").read() == b"theirs",
                   (reply, proc.stderr))
            extra += ["race.txt", "vantorel_race.cry", "vantorel_race-1.cry"]
        else:
            print("SKIPPED: interrupts and races at the claim: strace cannot trace here")

        left = sorted(os.listdir(backing))
        expected = sorted(["small.txt", "big.bin", "vantorel_small.cry", "vantorel_big.cry", "small.out", "big.out",
                           "vantorel_small-1.cry", "vantorel_small-2.cry", "small-1.txt"] + extra)
        expect("nothing else is left on the mount", left == expected, left)
        expect("nothing is left in $TMPDIR", os.listdir(tmp) == [], os.listdir(tmp))
    finally:
        unmount(server, mountpoint)
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--serve":
        serve(sys.argv[2], sys.argv[3])
        sys.exit(0)
    sys.exit(main())
