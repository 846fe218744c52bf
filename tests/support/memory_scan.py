"""The whole memory of a program, dumped when it calls exit() (after main returned and
everything it held is gone), and the search of that dump for a secret.
The dump holds every page of every writable mapping that is in memory or swapped out, thread
stacks and the allocator's heaps included; pages never touched are left out (a script engine
reserves gigabytes it never uses). While the debugger holds the program at exit, this file
writes the dump as a script:
    memory_scan.py <pid> <dump file>"""
import os
import shlex
import struct
import subprocess
import sys

PAGE = 4096


def built_with_sanitizer(exe):
    """A sanitizer build keeps freed memory in quarantine: nothing it frees is reused."""
    with open(exe, "rb") as f:
        return b"__asan_init" in f.read()


def debugger_command(core, args, tty=None, stdin=None, preload=None):
    """gdb running `args`, stopping at exit() to write the core file `core`. The program gets
    `tty` as its terminal, or reads its standard input from the file `stdin`; `preload` is a
    library loaded into it first (the allocator that keeps what was freed)."""
    command = ["gdb", "-q", "-nx", "-batch"]
    if tty:
        command += ["-ex", "tty " + tty]
    if preload:
        command += ["-ex", "set environment LD_PRELOAD=" + preload]
    run = "run"
    if stdin:  # arguments given to "run" replace those of --args
        run = " ".join(["run", *map(shlex.quote, args[1:]), "<", shlex.quote(stdin)])
    dump = ("python import gdb, subprocess; subprocess.run([%r, %r, str(gdb.selected_inferior().pid), %r], "
            "check=True); print('Saved the memory')" % (sys.executable, os.path.abspath(__file__), core))
    return command + ["-ex", "set breakpoint pending on", "-ex", "break exit", "-ex", run,
                      "-ex", dump, "-ex", "kill", "--args", *args]


def write_dump(pid, out):
    """Every present or swapped page of the writable mappings of `pid`, each run of pages
    followed by a page of zeros so that no piece is found across two of them."""
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem, \
            open(f"/proc/{pid}/pagemap", "rb", 0) as pagemap, open(out, "wb") as dump:
        for line in maps:
            fields = line.split()
            if "w" not in fields[1] or "r" not in fields[1]:
                continue
            low, high = (int(x, 16) for x in fields[0].split("-"))
            for first in range(low, high, PAGE * 65536):
                count = min(65536, (high - first) // PAGE)
                pagemap.seek(first // PAGE * 8)
                entries = struct.unpack(f"<{count}Q", pagemap.read(count * 8))
                run_start = None
                for i, entry in enumerate(entries + (0,)):
                    kept = i < count and entry & (3 << 62)  # present, or swapped out
                    if kept and run_start is None:
                        run_start = i
                    elif not kept and run_start is not None:
                        mem.seek(first + run_start * PAGE)
                        dump.write(mem.read((i - run_start) * PAGE) + bytes(PAGE))
                        run_start = None


def take_core(test, log, core):
    """The dump written at exit (and removes it); `log` is the debugger's output."""
    test.assertIn(b"Saved the memory", log, log)
    with open(core, "rb") as f:
        dump = f.read()
    os.remove(core)
    test.assertGreater(len(dump), 1 << 18)  # the touched pages of even the smallest program
    return dump


def memory_at_exit(test, args, cwd, stdin, preload=None):
    """Runs `args` in `cwd` under the debugger with its input from the file `stdin` (and
    `preload` loaded first); returns (the debugger's output with the program's, the dump)."""
    core = os.path.join(cwd, "memory.core")
    run = subprocess.run(debugger_command(core, args, stdin=stdin, preload=preload), cwd=cwd,
                         stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return run.stdout, take_core(test, run.stdout, core)


def assert_no_piece(test, dump, name, secret):
    """No 12-byte piece of `secret` in the dump: the allocator writes its own bookkeeping over
    the start of a freed block, so a whole copy need not be found to be there."""
    for start in range(0, len(secret) - 11, 4):
        test.assertFalse(secret[start:start + 12] in dump, f"{name} bytes {start}..{start + 11} remain")


if __name__ == "__main__":
    write_dump(int(sys.argv[1]), sys.argv[2])
