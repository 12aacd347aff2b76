#!/usr/bin/python3
"""Installs Morvane into a temporary prefix and asks a real desktop thumbnail
service, Xfce's tumbler, for thumbnails of SVG and SVGZ files over D-Bus, as
a file manager does.

tumbler runs on a private session bus with private XDG folders, its own
settings written out as Debian ships them (its image thumbnailer at priority
2), so the priority in our thumbnailer file is what must make it win. Checks:
every good file gets a thumbnail in each flavour's cache folder under the
MD5 of its URI, fitted into 128 or 256 pixels, with the Thumb::URI and
Thumb::MTime chunks, holding exactly the pixels the installed program makes
(so ours is the program that ran); broken files come back in the service's
Error signal and leave no thumbnail; the service is still the same process
afterwards.

usage: tumbler_e2e.py BUILD_DIR
Exit status 77 (skipped) when tumbler, dbus-daemon or the Python modules
are missing: scripts/deps.sh --desktop installs them.
"""
import ctypes
import gzip
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TUMBLERD = "/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd"
SERVICE = "org.freedesktop.thumbnails.Thumbnailer1"
PATH = "/org/freedesktop/thumbnails/Thumbnailer1"
FLAVOURS = {"normal": 128, "large": 256}
TIMEOUT_SECONDS = int(os.environ.get("E2E_TIMEOUT", "150"))

try:
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    from PIL import Image
except (ImportError, ValueError) as e:
    print(f"skipped: {e} (scripts/deps.sh --desktop installs it)")
    sys.exit(SKIP)


def find_tumblerd():
    for candidate in [TUMBLERD] + [os.path.join(d, "tumbler-1", "tumblerd") for d in ("/usr/lib", "/usr/libexec")]:
        if os.access(candidate, os.X_OK):
            return candidate
    return None


GOOD = {
    # Twice as wide as tall: the thumbnail is cut to that shape.
    "wide drawing.svg": b"<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                        b"<rect width='200' height='100' fill='#c00'/></svg>",
    "tall.svg": b"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 50 100'>"
                b"<ellipse cx='25' cy='50' rx='25' ry='50' fill='navy'/></svg>",
    # Compressed, and a name that needs escaping in its URI.
    "ic\u00f4ne #1.svgz": gzip.compress(
        b"<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'>"
        b"<circle cx='24' cy='24' r='20' fill='green' stroke='black' stroke-width='2'/></svg>"),
}
BROKEN = {
    "broken.svg": b"<svg xmlns='http://www.w3.org/2000/svg'><rect width='10'",
    "broken.svgz": b"\x1f\x8b\x08\x00garbage that is no deflate stream",
}


def mime_of(name):
    return "image/svg+xml-compressed" if name.endswith(".svgz") else "image/svg+xml"


class failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise failure(message)


def install(build_dir, prefix):
    subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    for relative in ("bin/morvane-thumb", "lib/morvane/morvane-shell.so", "share/thumbnailers/morvane.thumbnailer",
                     "share/man/man1/morvane-thumb.1.gz"):
        check(os.path.exists(os.path.join(prefix, relative)), f"not installed: {relative}")
    with open(os.path.join(prefix, "share/thumbnailers/morvane.thumbnailer")) as f:
        entry = f.read()
    # The prefix holds a space: the service must get the program's path back as one argument.
    check(f'Exec="{prefix}/bin/morvane-thumb" -s %s %u %o' in entry, "thumbnailer Exec line:\n" + entry)


def die_with_parent():
    """Runs in each child before exec: should this script be killed (a test
    runner's timeout), the bus and the service end too."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_bus(env, work):
    errors = open(os.path.join(work, "dbus-daemon.log"), "w+")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdout=subprocess.PIPE, stderr=errors, text=True,
                           preexec_fn=die_with_parent)
    address = bus.stdout.readline().strip()
    if not address:
        bus.wait()
        errors.seek(0)
        raise failure("dbus-daemon gave no address: " + errors.read())
    return bus, address


class thumbnailer_client:
    """Queue requests and collect the service's signals per handle."""

    def __init__(self, address):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.signals = {}
        self.connection.signal_subscribe(None, SERVICE, None, PATH, None, Gio.DBusSignalFlags.NONE, self.on_signal)

    def on_signal(self, _connection, _sender, _path, _interface, name, parameters):
        values = parameters.unpack()
        self.signals.setdefault(values[0], []).append((name, values[1:]))

    def owner(self):
        try:
            reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "GetNameOwner", GLib.Variant("(s)", (SERVICE,)), None,
                                              Gio.DBusCallFlags.NONE, 2000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None

    def wait_for(self, predicate, seconds):
        context = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while not predicate():
            if time.monotonic() > end:
                return False
            context.iteration(False) or time.sleep(0.02)
        return True

    def queue(self, uris, mimes, flavour):
        reply = self.connection.call_sync(SERVICE, PATH, SERVICE, "Queue",
                                          GLib.Variant("(asasssu)", (uris, mimes, flavour, "default", 0)),
                                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NO_AUTO_START, 10000, None)
        handle = reply.unpack()[0]
        finished = lambda: any(name == "Finished" for name, _ in self.signals.get(handle, []))
        check(self.wait_for(finished, 60), f"no Finished signal for the {flavour} request")
        ready, errors = [], []
        for name, values in self.signals[handle]:
            if name == "Ready":
                ready += values[0]
            elif name == "Error":
                errors.append((list(values[0]), values[1], values[2]))
        return ready, errors


def run(build_dir, tumblerd, work):
    prefix = os.path.join(work, "install prefix")
    install(build_dir, prefix)
    program = os.path.join(prefix, "bin", "morvane-thumb")

    files = os.path.join(work, "files")
    os.makedirs(files)
    uris = {}
    for name, data in {**GOOD, **BROKEN}.items():
        path = os.path.join(files, name)
        with open(path, "wb") as f:
            f.write(data)
        uris[name] = Gio.File.new_for_path(path).get_uri()

    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_"))}
    env.update(HOME=os.path.join(work, "home"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/local/share:/usr/share",
               XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
    for key in ("HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700)
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "tumbler"))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "tumbler", "tumbler.rc"), "w") as f:
        # The image thumbnailers as Debian ships them; the rest are off, to start quickly.
        f.write("[PixbufThumbnailer]\nDisabled=false\nPriority=2\n\n[DesktopThumbnailer]\nDisabled=false\nPriority=0\n")
        for plugin in ("JPEGThumbnailer", "RawThumbnailer", "CoverThumbnailer", "FfmpegThumbnailer", "GstThumbnailer",
                       "FontThumbnailer", "PopplerThumbnailer", "OdfThumbnailer", "EpubThumbnailer"):
            f.write(f"\n[{plugin}]\nDisabled=true\n")

    bus, address = start_bus(env, work)
    service = None
    try:
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        log = open(os.path.join(work, "tumblerd.log"), "w+")
        service = subprocess.Popen([tumblerd], env=env, stdout=log, stderr=subprocess.STDOUT,
                                   preexec_fn=die_with_parent)
        client = thumbnailer_client(address)
        check(client.wait_for(lambda: client.owner() is not None or service.poll() is not None, 30),
              "tumblerd never took its bus name")
        check(service.poll() is None, f"tumblerd exited at start ({service.returncode})")
        owner = client.owner()

        names = list(GOOD) + list(BROKEN)
        for flavour, size in FLAVOURS.items():
            ready, errors = client.queue([uris[n] for n in names], [mime_of(n) for n in names], flavour)
            check(sorted(ready) == sorted(uris[n] for n in GOOD), f"{flavour}: Ready for {ready}")
            failed = sorted(u for e in errors for u in e[0])
            check(failed == sorted(uris[n] for n in BROKEN), f"{flavour}: Error for {errors}")
            for name in GOOD:
                check_thumbnail(program, env, flavour, size, uris[name], os.path.join(files, name))
            for name in BROKEN:
                cached = cache_path(env, flavour, uris[name])
                check(not os.path.exists(cached), f"{flavour}: a thumbnail of the broken {name}")
            print(f"{flavour}: {len(ready)} thumbnails of {size} px, {len(failed)} failures signalled")

        check(service.poll() is None and client.owner() == owner, "tumblerd did not survive the broken files")
    except failure as e:
        if service:
            log.seek(0)
            raise failure(f"{e}\ntumblerd's last words:\n" + "".join(log.readlines()[-20:])) from None
        raise
    finally:
        for process in (service, bus):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def cache_path(env, flavour, uri):
    return os.path.join(env["XDG_CACHE_HOME"], "thumbnails", flavour, hashlib.md5(uri.encode()).hexdigest() + ".png")


def check_thumbnail(program, env, flavour, size, uri, path):
    cached = cache_path(env, flavour, uri)
    check(os.path.exists(cached), f"{flavour}: no thumbnail {cached} for {uri}")
    image = Image.open(cached)
    image.load()
    width, height = image.size
    check(max(width, height) == size and min(width, height) > 0, f"{flavour}: {uri} gave {width} x {height}")
    check(image.text.get("Thumb::URI") == uri, f"{flavour}: Thumb::URI {image.text.get('Thumb::URI')!r}")
    # tumbler writes the time with its fraction of a second; readers take the whole seconds.
    mtime = image.text.get("Thumb::MTime", "")
    check(mtime.replace(".", "", 1).isdigit() and int(float(mtime)) == int(os.stat(path).st_mtime),
          f"{flavour}: Thumb::MTime {mtime!r}")
    # The program itself, run as the thumbnailer file says: the same pixels.
    direct = cached + ".direct.png"
    subprocess.run([program, "-s", str(size), uri, direct], check=True, env=env)
    expected = Image.open(direct).convert("RGBA")
    os.remove(direct)
    check(expected.size == image.size and expected.tobytes() == image.convert("RGBA").tobytes(),
          f"{flavour}: the cached thumbnail of {uri} is not the picture morvane-thumb makes")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-3])
        return 2
    tumblerd = find_tumblerd()
    if not tumblerd or not shutil.which("dbus-daemon"):
        print("skipped: tumbler or dbus-daemon is not installed (scripts/deps.sh --desktop installs them)")
        return SKIP

    def out_of_time(_signum, _frame):
        raise failure(f"no result after {TIMEOUT_SECONDS} seconds")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(TIMEOUT_SECONDS)
    work = tempfile.mkdtemp(prefix="morvane-tumbler-")
    try:
        run(os.path.abspath(sys.argv[1]), tumblerd, work)
    except (failure, subprocess.CalledProcessError, GLib.Error) as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        signal.alarm(0)
        shutil.rmtree(work, ignore_errors=True)
    print("tumbler made every thumbnail with morvane-thumb")
    return 0


if __name__ == "__main__":
    sys.exit(main())
