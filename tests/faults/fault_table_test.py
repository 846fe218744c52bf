"""A failing disk, one call at a time: every write, flush, truncation, allocation, close, rename,
link and unnamed-file open of a run fails in turn (the Nth of its family, for every N up to the
run's own count, with EIO and with ENOSPC; an unnamed-file open also as a file system without
them), through the preload library failing_calls. The flushes and closes fail in turn once more on
a file system without unnamed files, where an output is written under a named stand-in.

Each run of each scenario must end one of two ways:
  - success reported, and the output complete and valid, nothing else changed;
  - a clear error (exit status 1 with an "Error: ..." line; success false with an error key), and
    every file as it was: an output that existed byte-identical, no new file.
Either way nothing stays behind in the folders or in $TMPDIR. A failed flush of a file, or a
failed close of a file written under a name it was not to keep, struck an output's data before
the output took its name: that run must end in the clear error, however whole the output looks
(the disk never confirmed it).

Usage (inside a D-Bus session with an unlocked gnome-keyring):
  /usr/bin/python3 fault_table_test.py <vantorel-vault> <command_driver> <failing_calls.so> [scenario]
"""

import concurrent.futures
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cry_oracle as oracle  # noqa: E402

VAULT, DRIVER, SHIM = (os.path.abspath(a) for a in sys.argv[1:4])
ONLY = sys.argv[4] if len(sys.argv) > 4 else ""  # runs only the scenarios whose name holds it
FAMILIES = ("write", "fsync", "ftruncate", "fallocate", "close", "rename", "link", "tmpfile")
ERRNOS = ("EIO", "ENOSPC")
# Where an output's data is flushed and closed before it takes its name: these families run
# again on a file system without unnamed files, where the stand-in is closed before the commit.
DATA_FLUSH_FAMILIES = ("fsync", "close")
# The tally file (see failing_calls.c): the counters, whether the chosen call failed, and what
# that call was made on (kind, open for writing, path).
TALLY = struct.Struct(f"<{len(FAMILIES) + 1}q2q256s")
ON_FILE = 1
# A file system without unnamed files: the named stand-in takes over.
EXTRA_ERRNOS = {"tmpfile": ("EOPNOTSUPP",)}
PW = "fault table"
MiB = 1048576
APP = "data/com.vantorel.radir"
IDENTITY_KEYS = "com.vantorel.radir.identity-key"  # the keyring's service name for identity keys

# A streamed document (four chunks, above the 3 MiB threshold) and a whole one.
STREAMED = os.urandom(3 * MiB + MiB // 2)
WHOLE = os.urandom(100_000)
OLD = b"what was here before\n" * 50


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def snapshot(root):
    """Every entry below root: a folder as "dir", a file as the hash of its bytes."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root)] = "dir"
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = hashlib.sha256(read(path)).hexdigest()
    return found


def zipped_document(data):
    """The one .cry entry of an archive, checked against its CRC."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        names = archive.namelist()
        if len(names) != 1 or not names[0].endswith(".cry"):
            raise ValueError(f"entries {names}")
        return archive.read(names[0])


def zip_of(name, document):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(name, document)
    return buffer.getvalue()


class Outcome:
    """What a run reported: success, a clear error, or something else (described)."""

    def __init__(self, success, clear_error, text, reply=None):
        self.success, self.clear_error, self.text, self.reply = success, clear_error, text, reply


def command_line_outcome(proc):
    out, err = proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")
    text = f"status {proc.returncode}, stdout {out!r}, stderr {err!r}"
    success = proc.returncode == 0 and "Successfully" in out
    clear = (proc.returncode == 1 and "Successfully" not in out
             and any(line.startswith("Error: ") for line in err.splitlines()))
    return Outcome(success, clear, text)


def driver_outcome(proc):
    out = proc.stdout.decode("utf-8", "replace")
    text = f"status {proc.returncode}, answer {out.strip()!r}, stderr {proc.stderr.decode('utf-8', 'replace')!r}"
    if proc.returncode != 0 or not out.startswith("resolve "):
        return Outcome(False, False, text)
    reply = json.loads(out[len("resolve "):])
    success = reply.get("success") is True
    key = reply.get("errorKey")
    return Outcome(success, not success and isinstance(key, str) and key != "", text, reply)


def run_driver(command, args, env):
    proc = subprocess.run([DRIVER, command, json.dumps(args)], env=env, capture_output=True, timeout=120)
    return driver_outcome(proc)


class Scenario:
    """One command over one prepared folder. `files` maps paths below the case folder to their
    bytes (None: a folder); `changes` lists what a success may add or change there (a trailing "/"
    for anything below a folder)."""

    shares_keyring = False  # its cases run one at a time, and the keyring is checked after each
    without = ""  # what the file system or kernel lacks (FAILING_CALLS_WITHOUT)

    def __init__(self, name, files, changes):
        self.name, self.files, self.changes = name, files, changes

    def may_change(self, path):
        return any(path == c or (c.endswith("/") and path.startswith(c)) for c in self.changes)

    def run(self, case, env):
        raise NotImplementedError

    def invalid(self, case, outcome):
        """Why a reported success is not a valid output, or None."""
        raise NotImplementedError

    def outside_problems(self, outcome):
        """What the run did wrong outside the case folder."""
        return []


class CommandLine(Scenario):
    def __init__(self, name, files, args, output, expected):
        super().__init__(name, files, [output])
        self.args, self.output, self.expected = args, output, expected

    def run(self, case, env):
        proc = subprocess.run([VAULT] + self.args, cwd=os.path.join(case, "work"), env=env, capture_output=True,
                              timeout=120, start_new_session=True)
        return command_line_outcome(proc)

    def invalid(self, case, outcome):
        path = os.path.join(case, self.output)
        if not os.path.isfile(path):
            return "no output"
        data = read(path)
        plain = oracle.decrypt(data, PW.encode()) if self.output.endswith(".cry") else data
        return None if plain == self.expected else "the output differs from the plaintext"


class PageCommand(Scenario):
    def __init__(self, name, files, command, args, output, expected, form):
        super().__init__(name, files, [output])
        self.command, self.args, self.output, self.expected, self.form = command, args, output, expected, form

    def run(self, case, env):
        args = {k: (v.replace("{case}", case) if isinstance(v, str) else v) for k, v in self.args.items()}
        return run_driver(self.command, args, env)

    def invalid(self, case, outcome):
        if outcome.reply.get("outputPath") != os.path.join(case, self.output):
            return f"output path {outcome.reply.get('outputPath')!r}"
        data = read(os.path.join(case, self.output))
        password = outcome.reply.get("password", PW).encode()
        if self.form == "zip":
            data = zipped_document(data)
        plain = oracle.decrypt(data, password) if self.form in ("cry", "zip") else data
        return None if plain == self.expected else "the output differs from the plaintext"


NEW_SETTINGS = {"cipherAlgo": "CHACHA20-POLY1305", "pbkdfAlgo": "ARGON2id", "encryptionMode": "PASSWORD",
                "encryptedFileFormat": "zip", "myIdSerialNumber": None, "myIdCommonName": None,
                "myIdIssuerOrganization": None, "myIdIssuerCountry": None, "myIdIssuerName": None,
                "myIdStorage": {"type": "unknown"}, "allowEncryptionWithoutSenderCert": True,
                "myLanguage": "fr"}


class SettingsSave(Scenario):
    def __init__(self):
        old = json.dumps({"cipherAlgo": "AES-GCM_AAD_256", "myLanguage": "en"}, indent=2).encode()
        super().__init__("save_settings", {f"{APP}/settings.json": old}, [f"{APP}/settings.json"])

    def run(self, case, env):
        return run_driver("save_settings", {"settings": NEW_SETTINGS}, env)

    def invalid(self, case, outcome):
        try:
            saved = json.loads(read(os.path.join(case, APP, "settings.json")))
        except ValueError:
            return "settings.json is no JSON"
        wrong = [k for k in ("cipherAlgo", "encryptedFileFormat", "myLanguage") if saved.get(k) != NEW_SETTINGS[k]]
        return f"settings.json lacks the new {wrong}" if wrong else None


class CertificateImport(Scenario):
    def __init__(self, name, files, command, args, listing, serial_number):
        super().__init__(name, files, [f"{APP}/certificates/"])
        self.command, self.args, self.listing, self.serial_number = command, args, listing, serial_number
        self.shares_keyring = command == "import_p12_certificate"

    def run(self, case, env):
        if self.shares_keyring:
            subprocess.run(["secret-tool", "clear", "service", IDENTITY_KEYS], capture_output=True, timeout=30)
        args = {k: v.replace("{case}", case) for k, v in self.args.items()}
        return run_driver(self.command, args, env)

    def outside_problems(self, outcome):
        if not self.shares_keyring:
            return []
        found = subprocess.run(["secret-tool", "search", "--all", "service", IDENTITY_KEYS],
                               capture_output=True, timeout=30)
        held = b"account" in found.stdout + found.stderr
        if outcome.success and not held:
            return ["success, but the identity's key is not in the keyring"]
        if not outcome.success and held:
            return ["failure, but the identity's key stays in the keyring"]
        return []

    def invalid(self, case, outcome):
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(case, "data"), TMPDIR=os.path.join(case, "tmp"))
        listed = run_driver(self.listing, {}, env)
        if not listed.success:
            return "the store cannot be listed: " + listed.text
        serials = [c.get("serialNumber") for c in listed.reply["certificates"]]
        return None if self.serial_number in serials else f"the store lists {serials}"


def certificate_files(folder):
    """A certificate (PEM, serial 0c0d) and an identity (PKCS #12, serial 0a0b, password "pw"), made
    with openssl."""
    def made(name, serial):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                        "-set_serial", serial, "-subj", f"/CN={name}", "-keyout", f"{folder}/{name}.key",
                        "-out", f"{folder}/{name}.pem"], check=True, capture_output=True)
    made("Peer", "0x0c0d")
    made("Me", "0x0a0b")
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", f"{folder}/Me.key", "-in", f"{folder}/Me.pem",
                    "-out", f"{folder}/Me.p12", "-passout", "pass:pw"], check=True, capture_output=True)
    return read(f"{folder}/Peer.pem"), read(f"{folder}/Me.p12")


def scenarios(scratch):
    streamed_doc = oracle.encrypt(STREAMED, PW.encode(), file_name="plain.bin")
    whole_doc = oracle.encrypt(WHOLE, PW.encode(), file_name="z.bin")
    settings = {f"{APP}/settings.json": json.dumps({"pbkdfAlgo": "ARGON2id"}).encode()}
    zip_settings = {f"{APP}/settings.json": json.dumps({"pbkdfAlgo": "ARGON2id",
                                                        "encryptedFileFormat": "zip"}).encode()}
    peer_pem, me_p12 = certificate_files(scratch)
    store = {f"{APP}/certificates/": None}
    encrypt_args = {"filePath": "{case}/work/plain.bin", "outputPath": None, "certificateParams": None,
                    "encryptionMode": "PASSWORD"}
    decrypt_args = {"password": PW, "outputPath": None}
    return [
        CommandLine("encrypt to a new name", {"work/plain.bin": STREAMED},
                    ["encrypt", "-i", "plain.bin", "-p", PW], "work/vantorel_plain.cry", STREAMED),
        CommandLine("encrypt --force over a file", {"work/in.bin": WHOLE, "work/out.cry": OLD},
                    ["encrypt", "-i", "in.bin", "-o", "out.cry", "-p", PW, "-f"], "work/out.cry", WHOLE),
        CommandLine("decrypt --force over a file", {"work/doc.cry": streamed_doc, "work/out.bin": OLD},
                    ["decrypt", "-i", "doc.cry", "-o", "out.bin", "-p", PW, "-f"], "work/out.bin", STREAMED),
        CommandLine("decrypt a ZIP input", {"work/doc.zip": zip_of("doc.cry", whole_doc)},
                    ["decrypt", "-i", "doc.zip", "-p", PW], "work/z.bin", WHOLE),
        PageCommand("encrypt_file .cry", {**settings, "work/plain.bin": STREAMED}, "encrypt_file", encrypt_args,
                    "work/vantorel_plain.cry", STREAMED, "cry"),
        PageCommand("encrypt_file .zip streamed", {**zip_settings, "work/plain.bin": STREAMED}, "encrypt_file",
                    encrypt_args, "work/vantorel_plain.zip", STREAMED, "zip"),
        PageCommand("encrypt_file .zip whole", {**zip_settings, "work/plain.bin": WHOLE}, "encrypt_file",
                    encrypt_args, "work/vantorel_plain.zip", WHOLE, "zip"),
        PageCommand("decrypt_file .cry", {"work/doc.cry": streamed_doc}, "decrypt_file",
                    {**decrypt_args, "filePath": "{case}/work/doc.cry"}, "work/plain.bin", STREAMED, "plain"),
        PageCommand("decrypt_file .zip", {"work/doc.zip": zip_of("doc.cry", whole_doc)}, "decrypt_file",
                    {**decrypt_args, "filePath": "{case}/work/doc.zip"}, "work/z.bin", WHOLE, "plain"),
        SettingsSave(),
        CertificateImport("import_certificate", {**store, "work/peer.pem": peer_pem}, "import_certificate",
                          {"filePath": "{case}/work/peer.pem"}, "list_certificates", "0c0d"),
        CertificateImport("import_p12_certificate", {**store, "work/me.p12": me_p12}, "import_p12_certificate",
                          {"filePath": "{case}/work/me.p12", "password": "pw"}, "list_identity_certificates",
                          "0a0b"),
    ]


def lacking(what, scenario):
    """The scenario on a file system or kernel without `what`: "links" (no hard links, no
    RENAME_NOREPLACE, no unnamed files) or "proc" (no /proc, an unnamed file not linkable)."""
    scenario.without = what
    scenario.name += f" (without {what})"
    return scenario


def scenarios_lacking():
    whole_doc = oracle.encrypt(WHOLE, PW.encode(), file_name="z.bin")
    settings = {f"{APP}/settings.json": json.dumps({"pbkdfAlgo": "ARGON2id"}).encode()}
    return [
        lacking("links", CommandLine("encrypt to a new name", {"work/plain.bin": STREAMED},
                                     ["encrypt", "-i", "plain.bin", "-p", PW], "work/vantorel_plain.cry", STREAMED)),
        lacking("links", PageCommand("decrypt_file .cry", {"work/doc.cry": whole_doc, "work/z.bin": OLD},
                                     "decrypt_file", {"password": PW, "outputPath": None,
                                                      "filePath": "{case}/work/doc.cry"},
                                     "work/z-1.bin", WHOLE, "plain")),
        lacking("links", PageCommand("encrypt_file .cry", {**settings, "work/plain.bin": WHOLE}, "encrypt_file",
                                     {"filePath": "{case}/work/plain.bin", "outputPath": None,
                                      "certificateParams": None, "encryptionMode": "PASSWORD"},
                                     "work/vantorel_plain.cry", WHOLE, "cry")),
        lacking("proc", CommandLine("decrypt to a new name", {"work/doc.cry": whole_doc},
                                    ["decrypt", "-i", "doc.cry", "-o", "out.bin", "-p", PW], "work/out.bin", WHOLE)),
    ]


def prepare(scenario, scratch):
    case = tempfile.mkdtemp(prefix="case-", dir=scratch)
    for sub in ("work", "data", "tmp"):
        os.mkdir(os.path.join(case, sub))
    for path, data in scenario.files.items():
        if data is None:
            os.makedirs(os.path.join(case, path), mode=0o700, exist_ok=True)
        else:
            write(os.path.join(case, path), data)
    return case


class Hit:
    """What the failed call was made on, as the preload library saw it just before the call."""

    def __init__(self, kind, writable, path):
        self.kind, self.writable = kind, bool(writable)
        self.path = path.rstrip(b"\0").decode("utf-8", "replace")

    def struck_data_before_commit(self, family):
        """Whether the failure struck an output's data before the output took its name: a flush
        of a file (a folder is flushed once the name is in place), or the close of a file written
        under a name it was not to keep (a stand-in, renamed or removed since: asked after the run)."""
        if self.kind != ON_FILE:
            return False
        if family == "fsync":
            return True
        if family == "close":
            named = self.path.startswith("/") and not self.path.endswith(" (deleted)")
            return self.writable and named and not os.path.lexists(self.path)
        return False


def run_case(scenario, scratch, family=None, at=0, errno_name="EIO", no_unnamed=False):
    """Runs one case; returns its problems, the calls of each family the run made, whether the
    chosen call failed and whether it struck an output's data before its commit."""
    case = prepare(scenario, scratch)
    tally_path = os.path.join(scratch, os.path.basename(case) + ".tally")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(case, "data"), TMPDIR=os.path.join(case, "tmp"),
               LD_PRELOAD=SHIM, FAILING_CALLS_TALLY=tally_path, FAILING_CALLS_FAMILY=family or "",
               FAILING_CALLS_AT=str(at), FAILING_CALLS_ERRNO=errno_name,
               FAILING_CALLS_NO_UNNAMED="1" if no_unnamed else "", FAILING_CALLS_WITHOUT=scenario.without)
    before = snapshot(case)
    try:
        outcome = scenario.run(case, env)
    except subprocess.TimeoutExpired:
        outcome = Outcome(False, False, "no answer in time")
    words = TALLY.unpack(read(tally_path))
    os.remove(tally_path)
    fired = bool(words[len(FAMILIES)])
    hit = Hit(*words[len(FAMILIES) + 1:])
    on_data = fired and hit.struck_data_before_commit(family)
    after = snapshot(case)

    problems = []
    if family is None and not outcome.success:
        problems.append("the run without faults must succeed: " + outcome.text)
    left = sorted(p for p in after if p.startswith("tmp/"))
    if left:
        problems.append(f"left in $TMPDIR: {left}")
    changed = sorted(p for p in set(before) | set(after)
                     if before.get(p) != after.get(p) and not p.startswith("tmp/"))
    if outcome.success:
        stray = [p for p in changed if not scenario.may_change(p)]
        if stray:
            problems.append(f"success, but also changed {stray}")
        try:
            why = scenario.invalid(case, outcome)
        except Exception as error:  # a damaged output shows as any kind of decoding error
            why = f"{type(error).__name__}: {error}"
        if why:
            problems.append(f"success reported, but {why}")
        if on_data:
            problems.append(f"success reported, but the failed {family} struck the output's data before its "
                            f"commit ({hit.path})")
    else:
        if not outcome.clear_error:
            problems.append("no clear error: " + outcome.text)
        if changed:
            problems.append(f"failure ({outcome.text}), but changed {changed}")
    problems += scenario.outside_problems(outcome)
    shutil.rmtree(case, ignore_errors=True)
    return problems, dict(zip(FAMILIES, words[:len(FAMILIES)])), fired, on_data


def main():
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="fault-table-")
    try:
        table = [s for s in scenarios(scratch) + scenarios_lacking() if ONLY in s.name]
        cases = []
        for scenario in table:
            for no_unnamed in ((False,) if scenario.without else (False, True)):
                problems, counts, _, _ = run_case(scenario, scratch, no_unnamed=no_unnamed)
                where = " without unnamed files" if no_unnamed else ""
                if problems:
                    print(f"{scenario.name}: the run without faults{where} fails: {problems}")
                    return 1
                print(f"{scenario.name}: calls{where} " + ", ".join(f"{f} {counts[f]}" for f in FAMILIES))
                families = DATA_FLUSH_FAMILIES if no_unnamed else FAMILIES
                cases += [(scenario, f, n, e, no_unnamed) for f in families for n in range(1, counts[f] + 1)
                          for e in ERRNOS + (() if no_unnamed else EXTRA_ERRNOS.get(f, ()))]

        locks = {id(s): threading.Lock() for s in table}

        def one(case):
            scenario, family, at, errno_name, no_unnamed = case
            if scenario.shares_keyring:
                with locks[id(scenario)]:
                    return case, run_case(scenario, scratch, family, at, errno_name, no_unnamed)
            return case, run_case(scenario, scratch, family, at, errno_name, no_unnamed)

        failures, per_scenario, unfired, on_data = [], {}, 0, 0
        workers = max(2, min(4, os.cpu_count() or 2))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            for (scenario, family, at, errno_name, no_unnamed), (problems, _, fired, struck) in pool.map(one, cases):
                per_scenario[scenario.name] = per_scenario.get(scenario.name, 0) + 1
                unfired += not fired
                on_data += struck
                where = " without unnamed files" if no_unnamed else ""
                for problem in problems:
                    failures.append(f"{scenario.name} | {family} #{at} {errno_name}{where} | {problem}")

        for name, count in per_scenario.items():
            print(f"{count:5} cases  {name}")
        print(f"{len(cases):5} cases in all ({unfired} whose call was not reached, {on_data} whose failure struck "
              f"an output's data before its commit), {time.monotonic() - started:.0f} s")
        for failure in failures:
            print("FAIL " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
