#!/usr/bin/env python3
"""The Debian package as a user gets it: CPack makes it from the build, dpkg
installs it into a scratch root with a package database of its own, and the
installed pdbprep and its manual page are used from there. Nothing outside
the fresh temporary folder is touched: the package is made there, and it is
unpacked (installed without configuring; it has no scripts) into a root
there.
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys

import pdbprep_host_test as host

PACKAGE = "morvatchwordplugin"
INSTALLED = ["/usr/bin/pdbprep", "/usr/share/man/man1/pdbprep.1.gz", "/usr/share/doc/%s/README.md" % PACKAGE,
             "/usr/share/doc/%s/docs/design.md" % PACKAGE,
             "/usr/share/doc/%s/copyright" % PACKAGE, "/usr/share/doc/%s/changelog.gz" % PACKAGE]


def run(command, **options):
    done = subprocess.run(command, capture_output=True, timeout=300, **options)
    return (done.returncode, done.stdout.decode("utf-8", errors="replace"),
            done.stderr.decode("utf-8", errors="replace"))


def make_package(args, checks, tmp):
    """cpack of the build, into tmp/out; the .deb's path, or None."""
    out = os.path.join(tmp, "out")
    rc, stdout, stderr = run([args.cpack, "-G", "DEB", "--config",
                              os.path.join(args.build, "CPackConfig.cmake"),
                              "-B", out, "-D", "CPACK_OUTPUT_FILE_PREFIX=" + out])
    debs = glob.glob(os.path.join(out, "*.deb"))
    if not checks.expect(rc == 0 and len(debs) == 1, "cpack makes one .deb", stdout + stderr):
        return None
    return debs[0]


def plugin_path(args):
    """Where the package puts the plug-in: pdbprep's alone, in a folder of
    its own below /usr/lib (the build says which, as --plugindir)."""
    return os.path.join(args.plugindir, "libMorvatchWordPlugin.so")


def install_into(args, checks, deb, root):
    """dpkg --unpack into `root`, which gets a package database of its own."""
    installed = INSTALLED + [plugin_path(args)]
    admin = os.path.join(root, "var", "lib", "dpkg")
    for folder in ("info", "updates"):
        os.makedirs(os.path.join(admin, folder))
    open(os.path.join(admin, "status"), "w").close()
    rc, out, err = run(["dpkg", "--root=" + root, "--admindir=" + admin, "--force-not-root",
                        "--log=/dev/null", "--unpack", deb])
    if not checks.expect(rc == 0, "dpkg installs the package into a scratch root", out + err):
        return False
    rc, out, err = run(["dpkg-query", "--admindir=" + admin, "-L", PACKAGE])
    listed = out.split("\n")
    checks.expect(rc == 0 and all(path in listed for path in installed),
                  "the package database lists pdbprep, the plug-in, the manual page, the docs",
                  out + err)
    missing = [path for path in installed if not os.path.isfile(root + path)]
    return checks.expect(not missing, "every file is where the package put it", str(missing))


def use_installed(args, checks, tmp, root):
    """The installed pdbprep finds the installed plug-in and sends a book; man
    reads the installed page."""
    pdbprep = root + "/usr/bin/pdbprep"
    rc, out, err = run([pdbprep, "--version"])
    checks.expect(rc == 0 and out.startswith("pdbprep "), "installed pdbprep --version", out + err)
    rc, out, err = run([pdbprep, "info"])
    loaded = out.split("plug-in", 1)[-1].split()[0] if "plug-in" in out else ""
    checks.expect(rc == 0 and os.path.normpath(loaded) == root + plugin_path(args),
                  "installed pdbprep loads the installed plug-in", out + err)
    book = os.path.join(tmp, "book.pdb")
    shutil.copyfile(os.path.join(args.samples, "harbour-clock.pdb"), book)
    rc, out, err = run([pdbprep, "send", book])
    checks.expect(rc == 0 and "prepared" in out, "installed pdbprep sends a book", out + err)

    page = root + "/usr/share/man/man1/pdbprep.1.gz"
    env = dict(os.environ, MANWIDTH="80", MAN_DISABLE_SECCOMP="1", LC_ALL="C.UTF-8")
    rc, out, err = run(["man", "--warnings", "-l", page], env=env)
    checks.expect(rc == 0 and "PDBPREP(1)" in out and "EXIT STATUS" in out,
                  "man -l shows the page", out[:400] + err)
    checks.expect(err.strip() == "", "the page formats without warnings", err)
    # The page names the options pdbprep takes (in its source, where no line
    # break can split one).
    with gzip.open(page, "rt", encoding="utf-8") as f:
        source = f.read().replace("\\-", "-")
    for command in ("send", "show"):
        _, usage, _ = run([pdbprep, command, "--help"])
        for option in sorted(set(re.findall(r"--[a-z][a-z-]*", usage))):
            checks.expect(option in source, "the page names %s's %s" % (command, option))


def group_deb(args, runner, checks, tmp):
    if args.platform != "native":
        print("deb: the Linux build only")
        return
    deb = make_package(args, checks, tmp)
    if deb and shutil.which("lintian"):
        rc, out, err = run(["lintian", "--allow-root", deb])
        errors = [line for line in (out + err).splitlines() if line.startswith("E:")]
        checks.expect(not errors, "lintian finds no error in the package", out + err)
    root = os.path.join(tmp, "root")
    if deb and install_into(args, checks, deb, root):
        use_installed(args, checks, tmp, root)


GROUPS = {"deb": group_deb}


def main():
    return host.run_groups(GROUPS, ["cpack"], ["build", "samples", "plugindir"],
                           "pdbprep-package-")


if __name__ == "__main__":
    sys.exit(main())
