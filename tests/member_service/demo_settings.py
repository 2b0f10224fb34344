#!/usr/bin/env python3
"""Writes the settings of the demo: the demo member X123456 remembered, with auto-login,
on the local member service at HOST.

    demo_settings.py CONFIG_DIR HOST [--member ID] [--password TEXT] [--no-auto-login]

CONFIG_DIR is the XDG_CONFIG_HOME under which the program keeps Drovik/Drovik.conf; only the
[User] group of that file is replaced. The stored password is Twofish-128-CBC over the
space-padded password with the program's default key and IV, in lowercase hex, computed
here with the system's nettle library (through ctypes: the standard library has no
Twofish)."""

import argparse
import ctypes
import ctypes.util
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from member_service import DEMO_PASSWORD  # noqa: E402

DEFAULT_KEY = "4be17c30d8f25a6e0c93b7d14f2ae856"
DEFAULT_IV = "d30b5f8c21e7a4960fc3d85e1b7a2c4f"
BLOCK = 16


def _nettle():
    name = ctypes.util.find_library("nettle") or "libnettle.so.8"
    lib = ctypes.CDLL(name)
    lib.nettle_twofish128_set_key.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.nettle_twofish_encrypt.argtypes = [ctypes.c_void_p, ctypes.c_size_t,
                                           ctypes.c_void_p, ctypes.c_char_p]
    return lib


def encrypt_password(password, key_hex=DEFAULT_KEY, iv_hex=DEFAULT_IV):
    """The stored form of a password: lowercase hex of Twofish-128-CBC over the UTF-8
    bytes filled up with spaces to whole 16-byte blocks."""
    lib = _nettle()
    ctx = ctypes.create_string_buffer(8192)  # larger than nettle's struct twofish_ctx
    lib.nettle_twofish128_set_key(ctx, bytes.fromhex(key_hex))
    data = password.encode("utf-8")
    data += b" " * (-len(data) % BLOCK)
    chain = bytes.fromhex(iv_hex)
    out = b""
    for i in range(0, len(data), BLOCK):
        block = bytes(a ^ b for a, b in zip(data[i:i + BLOCK], chain))
        dst = ctypes.create_string_buffer(BLOCK)
        lib.nettle_twofish_encrypt(ctx, BLOCK, dst, block)
        chain = dst.raw
        out += chain
    return out.hex()


def user_group(member, password, host, auto_login):
    return ["[User]",
            "UploadHost=%s" % host,
            "AutoLogin=%d" % (1 if auto_login else 0),
            "Id=%s" % member,
            "Password=%s" % encrypt_password(password)]


def write_settings(config_dir, host, member="X123456", password=DEMO_PASSWORD, auto_login=True):
    """Replaces the [User] group of CONFIG_DIR/Drovik/Drovik.conf and returns the file's path."""
    folder = os.path.join(config_dir, "Drovik")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "Drovik.conf")
    kept = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            skipping = False
            for line in f.read().splitlines():
                if line.startswith("["):
                    skipping = line.strip() == "[User]"
                if not skipping:
                    kept.append(line)
    while kept and not kept[-1].strip():
        kept.pop()
    lines = kept + ([""] if kept else []) + user_group(member, password, host, auto_login)
    fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(path + ".tmp", path)
    return path


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("config_dir")
    ap.add_argument("host")
    ap.add_argument("--member", default="X123456")
    ap.add_argument("--password", default=DEMO_PASSWORD)
    ap.add_argument("--no-auto-login", action="store_true")
    args = ap.parse_args(argv)
    path = write_settings(args.config_dir, args.host, args.member, args.password,
                          not args.no_auto_login)
    print("Demo settings in %s" % path)


if __name__ == "__main__":
    main()
