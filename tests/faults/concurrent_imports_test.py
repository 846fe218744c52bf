"""One identity imported twice at once, with the certificate store's commits slowed as on a network
home (failing_calls: a link or rename into the store's folder waits before it is made):
  - two imports in one process, on the worker pool (the page starts a second import when the
    selector was closed during the first and the file is imported again);
  - two processes importing into the same store;
and a failed import that must not take away a key another store already relied on.

Every round of the first two must end with both imports reporting success, the identity stored
and listed once, and its private key in the keyring.

Usage (inside a D-Bus session with an unlocked gnome-keyring):
  /usr/bin/python3 concurrent_imports_test.py <command_driver> <failing_calls.so>
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

DRIVER, SHIM = (os.path.abspath(a) for a in sys.argv[1:3])
ROUNDS = 10
SLOW_MS = "50"
IDENTITY_KEYS = "com.vantorel.radir.identity-key"  # the keyring's service name for identity keys
STORE = "com.vantorel.radir/certificates"


def make_identity(folder, name):
    """A PKCS #12 file (password "pw") made by openssl, and the hex SHA-256 of its certificate's DER,
    which names the identity's key in the keyring."""
    key, pem, p12 = (os.path.join(folder, name + ext) for ext in (".key", ".pem", ".p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3", "-subj", f"/CN={name}",
                    "-keyout", key, "-out", pem], check=True, capture_output=True, timeout=120)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", p12, "-passout", "pass:pw"],
                   check=True, capture_output=True, timeout=120)
    der = subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"], check=True, capture_output=True,
                         timeout=120).stdout
    return p12, hashlib.sha256(der).hexdigest()


def store_env(data_home, slow=True, **faults):
    env = dict(os.environ, XDG_DATA_HOME=data_home, **faults)
    if slow:
        env.update(LD_PRELOAD=SHIM, FAILING_CALLS_SLOW_UNDER=os.path.join(data_home, STORE) + "/",
                   FAILING_CALLS_SLOW_MS=SLOW_MS)
    return env


def driver_command(*calls):
    command = [DRIVER]
    for name, args in calls:
        command += [name, json.dumps(args)]
    return command


def answers(proc_stdout):
    """The driver's answers: a reply record for each "resolve", the text for each "reject"."""
    found = []
    for line in proc_stdout.decode(errors="replace").splitlines():
        kind, _, rest = line.partition(" ")
        found.append(json.loads(rest) if kind == "resolve" else "rejected: " + rest)
    return found


def run_driver(env, *calls):
    proc = subprocess.run(driver_command(*calls), env=env, capture_output=True, timeout=120)
    if proc.returncode != 0:
        return [f"driver status {proc.returncode}: {proc.stderr.decode(errors='replace')[-300:]}"]
    return answers(proc.stdout)


def key_held(sha):
    found = subprocess.run(["secret-tool", "search", "--all", "service", IDENTITY_KEYS, "account", sha],
                           capture_output=True, timeout=30)
    return b"account" in found.stdout + found.stderr


def import_args(p12):
    return {"filePath": p12, "password": "pw"}


def problems_after(data_home, name, sha, replies):
    """What is wrong once both imports of `name` have answered."""
    problems = [f"an import answered {r}" for r in replies if not (isinstance(r, dict) and r.get("success"))]
    if len(replies) != 2:
        problems.append(f"{len(replies)} answers")
    folder = os.path.join(data_home, STORE)
    entries = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if entries != [e for e in entries if e.endswith(f"-{sha}.identity.cer")] or len(entries) != 1:
        problems.append(f"the store holds {entries}")
    listed = run_driver(store_env(data_home, slow=False), ("list_identity_certificates", {}))
    names = [c.get("commonName") for c in listed[0].get("certificates", [])] if isinstance(listed[0], dict) else listed
    if names != [name]:
        problems.append(f"the store lists {names}")
    if not key_held(sha):
        problems.append("the identity is listed, but its key is not in the keyring")
    return problems


def in_one_process(data_home, p12):
    return run_driver(store_env(data_home), ("import_p12_certificate", import_args(p12)),
                      ("import_p12_certificate", import_args(p12)))


def in_two_processes(data_home, p12):
    env = store_env(data_home)
    procs = [subprocess.Popen(driver_command(("import_p12_certificate", import_args(p12))), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
    replies = []
    for proc in procs:
        out, err = proc.communicate(timeout=120)
        replies += answers(out) if proc.returncode == 0 else [f"driver status {proc.returncode}: {err[-300:]}"]
    return replies


def a_failed_import_keeps_a_key_it_did_not_add(scratch):
    """The identity is stored in one store; importing it into a second store (the same keyring) fails
    when its certificate file takes its name: the key stays, the first store still relies on it."""
    p12, sha = make_identity(scratch, "Kept")
    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
    stored = run_driver(store_env(first, slow=False), ("import_p12_certificate", import_args(p12)))
    if not (isinstance(stored[0], dict) and stored[0].get("success")):
        return [f"the first import answered {stored}"]
    failed = run_driver(store_env(second, slow=False, FAILING_CALLS_FAMILY="link", FAILING_CALLS_AT="1",
                                  LD_PRELOAD=SHIM), ("import_p12_certificate", import_args(p12)))
    problems = []
    if not (isinstance(failed[0], dict) and failed[0].get("errorKey") == "BRENIK_ERROR_CERTIFICATE_IMPORT"):
        problems.append(f"the failing import answered {failed}")
    if not key_held(sha):
        problems.append("the failed import took away the key the first store relies on")
    return problems


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for label, both_imports in (("in one process", in_one_process), ("in two processes", in_two_processes)):
            failed_rounds = 0
            for n in range(ROUNDS):
                name = f"{both_imports.__name__}_{n}"
                p12, sha = make_identity(scratch, name)
                data_home = os.path.join(scratch, name)
                os.makedirs(data_home)
                problems = problems_after(data_home, name, sha, both_imports(data_home, p12))
                if problems:
                    failed_rounds += 1
                    failures.append(f"{label}, round {n + 1}: " + "; ".join(problems))
            print(f"two imports {label}: {ROUNDS - failed_rounds} of {ROUNDS} rounds whole")
        failures += ["a failed import: " + p for p in a_failed_import_keeps_a_key_it_did_not_add(scratch)]
    for failure in failures:
        print("FAIL", failure)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
