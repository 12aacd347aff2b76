#!/usr/bin/python3
"""Builds the Debian package with cpack and checks it: the files a desktop
needs at their places, a Depends line naming the package of every system
library the program and the module load, and the unpacked program making a
thumbnail with the module unpacked beside it (paths inside the package are
relative, so it runs wherever it lies).

usage: debian_package.py BUILD_DIR
Exit status 77 (skipped) without dpkg-deb and dpkg-shlibdeps.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
# The ELF files first: the program, the module and the libraries it loads.
EXPECTED_FILES = ["./usr/bin/morvane-thumb", "./usr/lib/morvane/morvane-shell.so",
                  "./usr/lib/morvane/libmorvane-system.so", "./usr/lib/morvane/libmorvane-fonts.so",
                  "./usr/share/thumbnailers/morvane.thumbnailer", "./usr/share/man/man1/morvane-thumb.1.gz"]
ELF_FILES = EXPECTED_FILES[:4]
FULL_PROGRAM = "./usr/lib/morvane/morvane-thumb-full"


class failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise failure(message)


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def needed_libraries(path):
    try:
        dynamic = output("readelf", "-d", path)
    except subprocess.CalledProcessError:
        return []  # not an ELF file
    return [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]


def package_of(soname):
    """The Debian package that ships a system library, from the loader cache."""
    for line in output("ldconfig", "-p").splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] == soname and "x86-64" in parts[0]:
            owner = subprocess.run(["dpkg", "-S", os.path.realpath(parts[1])], capture_output=True, text=True)
            if owner.returncode == 0:
                return owner.stdout.split(":")[0]
            owner = subprocess.run(["dpkg", "-S", parts[1]], capture_output=True, text=True)
            if owner.returncode == 0:
                return owner.stdout.split(":")[0]
    return None


def run(build_dir, work):
    subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-G", "DEB", "-B", work],
                   check=True, stdout=subprocess.DEVNULL)
    packages = [f for f in os.listdir(work) if f.endswith(".deb")]
    check(len(packages) == 1, f"cpack made {packages}")
    deb = os.path.join(work, packages[0])

    contents = output("dpkg-deb", "-c", deb)
    for path in EXPECTED_FILES:
        check(f" {path}\n" in contents, f"the package lacks {path}:\n{contents}")
    # A statically linked program hands what needs shared objects to the
    # complete one beside the module.
    elf_files = ELF_FILES + [FULL_PROGRAM] if f" {FULL_PROGRAM}\n" in contents else ELF_FILES

    fields = {name: output("dpkg-deb", "-f", deb, name).strip() for name in ("Package", "Version", "Depends")}
    check(fields["Package"] == "morvane" and fields["Version"], f"control fields {fields}")
    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}

    tree = os.path.join(work, "tree")
    subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
    for relative in elf_files:
        for soname in needed_libraries(os.path.join(tree, relative)):
            if soname.startswith("libmorvane-"):
                continue
            package = package_of(soname)
            check(package is not None, f"no installed package ships {soname}")
            check(package in depends, f"{relative} loads {soname} from {package}, not in Depends: {fields['Depends']}")

    with open(os.path.join(tree, "usr/share/thumbnailers/morvane.thumbnailer")) as f:
        entry = f.read()
    check("Exec=/usr/bin/morvane-thumb -s %s %u %o\n" in entry, "thumbnailer entry:\n" + entry)
    check("MimeType=image/svg+xml;image/svg+xml-compressed;" in entry, "thumbnailer entry:\n" + entry)

    svg = os.path.join(work, "in.svg")
    with open(svg, "w") as f:
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' height='10'/></svg>")
    png = os.path.join(work, "out.png")
    subprocess.run([os.path.join(tree, "usr/bin/morvane-thumb"), "-s", "64", svg, png], check=True)
    with open(png, "rb") as f:
        header = f.read(24)
    check(header[:8] == b"\x89PNG\r\n\x1a\n", "the unpacked program wrote no PNG")
    width, height = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
    check(width == 64 and 0 < height < 64, f"the unpacked program made {width} x {height}")

    # Text needs the font library, which the module loads only then: it
    # must be found beside the module wherever the package is unpacked.
    with open(svg, "w") as f:
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><text y='15'>Aa</text></svg>")
    traced = subprocess.run([os.path.join(tree, "usr/bin/morvane-thumb"), "-s", "64", svg, png], check=True,
                            capture_output=True, text=True, env=dict(os.environ, LD_DEBUG="files"))
    fonts = os.path.realpath(os.path.join(tree, "usr/lib/morvane/libmorvane-fonts.so"))
    inits = [line.split("calling init:", 1)[1].strip() for line in traced.stderr.splitlines() if "calling init:" in line]
    check(fonts in map(os.path.realpath, inits), "the unpacked program did not load " + fonts)
    print(f"{packages[0]}: Depends: {fields['Depends']}")


def main():
    if len(sys.argv) != 2:
        print("usage: debian_package.py BUILD_DIR")
        return 2
    if not (shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps") and shutil.which("cpack")):
        print("skipped: dpkg-deb, dpkg-shlibdeps (dpkg-dev) or cpack is missing")
        return SKIP
    work = tempfile.mkdtemp(prefix="morvane-deb-")
    try:
        run(os.path.abspath(sys.argv[1]), work)
    except (failure, subprocess.CalledProcessError) as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
