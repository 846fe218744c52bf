"""The whole memory of a program, dumped by the debugger when it calls exit() (after main
returned and everything it held is gone), and the search of that dump for a secret."""
import os
import shlex
import subprocess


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
    return command + ["-ex", "set breakpoint pending on", "-ex", "break exit", "-ex", run,
                      "-ex", "gcore " + core, "-ex", "kill", "--args", *args]


def take_core(test, log, core):
    """The dump the debugger wrote (and removes it); `log` is the debugger's output."""
    test.assertIn(b"Saved corefile", log, log)
    with open(core, "rb") as f:
        dump = f.read()
    os.remove(core)
    test.assertGreater(len(dump), 1 << 20)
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
