"""For a Python test tool that loads one of our libraries by ctypes.

Where that library is the sanitizer build's, the address sanitizer's runtime must be
loaded before anything else: the tool runs itself again with the runtime preloaded (and
without the leak check, which would judge the interpreter's own memory)."""
import os
import subprocess
import sys

_MARK = "ZT_SANITIZER_RUNTIME_FIRST"


def sanitizer_runtime_first(library: str) -> None:
    """library: a file name looked for in the library directories, or a path."""
    if os.environ.get(_MARK):
        return
    for d in ("/usr/lib", "/usr/lib/x86_64-linux-gnu", "/usr/local/lib"):
        lib = os.path.join(d, library)
        if os.path.exists(lib):
            break
    else:
        return
    try:
        out = subprocess.run(["ldd", lib], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return
    runtime = next((line.split("=>")[1].split()[0] for line in out.splitlines()
                    if "libasan.so" in line and "=>" in line), None)
    if runtime is None:
        return
    env = dict(os.environ, LD_PRELOAD=runtime,
               ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
    env[_MARK] = "1"
    os.execve(sys.executable, [sys.executable, os.path.realpath(sys.argv[0])] + sys.argv[1:], env)
