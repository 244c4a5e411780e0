"""What the tools' tests in Python share: packages made with Python's zipfile, the tools
run as a vendor runs them, and the checks counted and told."""
import subprocess
import zipfile

LINK, READ_ONLY, FOLDER = 0o120777, 0o100444, 0o040755


def add(archive, name, data="x", mode=0o100644, method=zipfile.ZIP_DEFLATED):
    """An entry with a Unix mode (a file, a folder, a link, a read-only file)."""
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    archive.writestr(info, data, compress_type=method)


def run(command, *arguments):
    """The exit status, standard output and standard error of a tool's run."""
    done = subprocess.run(command + list(arguments), capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


class Checks:
    """Each check told in a line; the test's exit status from how many failed."""

    def __init__(self):
        self.failed = []

    def __call__(self, what, condition, detail=""):
        print(("ok   " if condition else "FAIL ") + what + ("" if condition or not detail else f": {detail}"))
        if not condition:
            self.failed.append(what)

    def status(self):
        if self.failed:
            print(f"{len(self.failed)} failed")
            return 1
        return 0
