#!/usr/bin/env python3
"""Local member service: configuration document, login script and upload script on
127.0.0.1, for the tests and the demo. Standard library only. See README.md."""

import argparse
import copy
import hashlib
import html
import json
import os
import re
import secrets
import select
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape as xml_escape

CHUNK = 1 << 20              # bytes read from the socket at a time
TEXT_IN_MEMORY = 64 * 1024   # text parts up to this size are kept in memory (and logged)
HEADER_BLOCK_MAX = 64 * 1024
SESSION_COOKIE = "DROVIKSESSION"
XML_TYPE = "text/xml; charset=utf-8"
HTML_TYPE = "text/html; charset=utf-8"

DEFAULTS = {
    "members": {},
    "config_path": "/DrovikInfo.xml",
    "config_document": None,
    "login_path": "/cgi-bin/login.cgi",
    "upload_path": "/cgi-bin/Mossfield/FileUpload.cgi",
    "help_path": "/RizezoZede/Construction/Mossfield/Drovik.html",
    "listing_document": None,
    "require_session": True,
    "answer_expect": True,
    "faults": [],
}

DEMO_PASSWORD = "demo1234"
DEMO_MEMBER = {
    "password": DEMO_PASSWORD,
    "upload_limit": "2097152",
    "dirs": [
        {"path": "files", "type": "dir_root", "upload_prefix": "/home/X123456/", "title": "My files"},
        {"path": "files/documents", "type": "dir", "upload_prefix": "/home/X123456/"},
        {"path": "files/documents/letters", "type": "dir", "upload_prefix": "/home/X123456/"},
        {"path": "files/music", "type": "dir", "upload_prefix": "/home/X123456/"},
        {"path": "albums", "type": "album_root", "upload_prefix": "/albums/X123456/", "title": "My albums"},
        {"path": "albums/holiday", "type": "album", "upload_prefix": "/albums/X123456/", "title": "Holiday"},
        {"path": "albums/family", "type": "album", "upload_prefix": "/albums/X123456/", "title": "Family"},
    ],
    "existing": [
        {"dir": "/home/X123456/files/documents", "name": "readme.txt",
         "content": "Stored on the service before the demo started.\n"},
    ],
}


# ---------------------------------------------------------------------------
# Small pure helpers

def base_name(received):
    """The part of a received file name after its last "/" or "\\"."""
    return re.split(r"[/\\]", received)[-1]


def valid_base_name(name):
    return name not in ("", ".", "..") and "\x00" not in name


def disk_key(prefix, text):
    """A single, safe path component for any text: escaped, or hashed when long."""
    key = urllib.parse.quote(text, safe="")
    if len(key) > 200:
        key = "h" + hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()
    return prefix + key


def form_unescape(text):
    """Undoes the escaping of names in Content-Disposition: a backslash takes the character
    after it as it is (the client sends a quote as \\" and a backslash as \\\\)."""
    return re.sub(r"\\(.)", r"\1", text, flags=re.S)


def form_escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def parse_disposition(value):
    """The parameters of a Content-Disposition value, as sent. A quoted value ends at the
    first quote that no backslash escapes."""
    return {m.group(1).lower(): m.group(2) if m.group(2) is not None else m.group(3).strip()
            for m in re.finditer(r';\s*([A-Za-z0-9_*.-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))', value, re.S)}


def xml_text(text):
    """Text for an XML element or attribute; characters XML cannot carry become "?"."""
    return xml_escape(re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]", "?", text))


def xml_document(root, children):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<%s>\n%s</%s>\n'
            % (root, "".join("  " + c + "\n" for c in children), root)).encode("utf-8")


def error_entry(name, message):
    return "<error><file>%s</file><message>%s</message></error>" % (xml_text(name), xml_text(message))


def login_reply(code):
    if code is None:
        return xml_document("login", ["<authenticated>yes</authenticated>"])
    return xml_document("login", ["<authenticated>no</authenticated>",
                                  "<reason><code>%s</code></reason>" % xml_text(str(code))])


def listing_reply(member):
    children = []
    limit = member.get("upload_limit", "1048576")
    if limit is not None:
        children.append("<upload_limit>%s</upload_limit>" % xml_text(str(limit)))
    for d in member.get("dirs", []):
        attrs = "".join(' %s="%s"' % (k, xml_text(str(d[k])).replace('"', "&quot;")) for k in ("type", "upload_prefix", "title") if k in d)
        children.append("<dir%s>%s</dir>" % (attrs, xml_text(d.get("path", ""))))
    return xml_document("drovik_dirs", children)


def config_document(host, cfg):
    def url(path):
        return "http://%s%s" % (host, path)
    return xml_document("drovik_info", [
        '<url type="login">%s</url>' % xml_text(url(cfg["login_path"])),
        '<url type="upload">%s</url>' % xml_text(url(cfg["upload_path"])),
        '<url type="help">%s</url>' % xml_text(url(cfg["help_path"])),
        '<tool_id type="file_manager">11</tool_id>',
        '<version type="min">0.9</version>',
        '<version type="latest">0.9</version>',
    ])


def html_page(title, text):
    return ("<!DOCTYPE html>\n<html><head><title>%s</title></head><body><h1>%s</h1><p>%s</p></body></html>\n"
            % (html.escape(title), html.escape(title), html.escape(text))).encode("utf-8")


def fault_body(fault, host):
    """A fault's reply body: "head", then "body" "repeat" times, then "tail". In a repeated
    body "@N@" counts the copies from 0, so large replies are described in a few bytes."""
    unit = fault["body"]
    count = int(fault.get("repeat", 1))
    if "@N@" in unit:
        middle = "".join(unit.replace("@N@", str(i)) for i in range(count))
    else:
        middle = unit * count
    text = fault.get("head", "") + middle + fault.get("tail", "")
    return text.replace("@HOST@", host).encode("utf-8")


def fault_cookies(spec):
    """Set-Cookie headers of a fault: "count" cookies with names of their own in every
    reply, each line "bytes" long (name, value and attributes), for "path"."""
    count = int(spec.get("count", 50))
    size = int(spec.get("bytes", 1200))
    path = spec.get("path", "/")
    tag = secrets.token_hex(6)
    headers = []
    for i in range(count):
        head = "c%s_%d=" % (tag, i)
        tail = "; Path=%s" % path
        headers.append(("Set-Cookie", head + "v" * max(1, size - len(head) - len(tail)) + tail))
    return headers


# ---------------------------------------------------------------------------
# Request bodies

class BodyError(Exception):
    """The request body ended before its announced length."""


class ResetNow(Exception):
    """A fault asks for the connection to be reset here."""


class BodyReader:
    """Reads a request body (Content-Length or chunked), optionally slowly or up to a reset."""

    def __init__(self, rfile, length, chunked, rate=None, reset_after=None):
        self.rfile = rfile
        self.remaining = length
        self.chunked = chunked
        self.chunk_left = 0
        self.done = not chunked and length == 0
        self.ended = False
        self.rate = rate
        self.reset_after = reset_after
        self.count = 0

    def _raw(self, n):
        if self.chunked:
            if self.chunk_left == 0:
                line = self.rfile.readline(1024)
                if not line:
                    raise BodyError("body ended inside chunked encoding")
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    self.done = True
                    return b""
                self.chunk_left = size
            data = self.rfile.read(min(n, self.chunk_left))
            if not data:
                raise BodyError("body ended inside a chunk")
            self.chunk_left -= len(data)
            if self.chunk_left == 0:
                self.rfile.readline(16)
            return data
        if self.ended:
            raise BodyError("body ended after %d bytes" % self.count)
        n = min(n, self.remaining)
        data = self.rfile.read(n) if n > 0 else b""
        if n > 0 and len(data) < n:
            self.ended = True   # hand over what came; the next read reports the end
        self.remaining -= len(data)
        if self.remaining == 0:
            self.done = True
        return data

    def read(self, n=CHUNK):
        if self.done:
            if self.reset_after is not None:
                raise ResetNow()   # a body shorter than the reset point: reset at its end
            return b""
        if self.reset_after is not None:
            if self.count >= self.reset_after:
                raise ResetNow()
            n = min(n, self.reset_after - self.count)
        if self.rate:
            n = max(1, min(n, int(self.rate / 10) or 1))
            time.sleep(n / self.rate)
        data = self._raw(n)
        self.count += len(data)
        return data


class Part:
    """One part of a multipart body: text kept in memory, files streamed to a spool file,
    or, for the next piece of a split file, straight onto the end of its join (undone by
    release() unless the piece is accepted)."""

    def __init__(self, headers, spool_dir, choose_join=None, header_block=b""):
        self.header_block = header_block
        disposition = headers.get("content-disposition", "")
        params = parse_disposition(disposition)
        self.name_raw = params.get("name")
        self.name = form_unescape(self.name_raw) if self.name_raw is not None else None
        self.filename_raw = params.get("filename")
        self.filename = form_unescape(self.filename_raw) if self.filename_raw is not None else None
        self.content_type = headers.get("content-type")
        self.size = 0
        self.hasher = hashlib.sha256()
        self.memory = bytearray() if self.filename is None else None
        self.spool_dir = spool_dir
        self.file = None
        self.path = None
        self.complete = False
        self.join = choose_join(self) if choose_join and self.filename is not None else None
        self.accepted = False
        if self.join is not None:
            self.join_start = self.join.size
            self.join_hasher = self.join.hasher.copy()
            self.file = open(self.join.path, "ab")
        elif self.filename is not None:
            self._open()

    def _open(self):
        fd, self.path = tempfile.mkstemp(dir=self.spool_dir, prefix="part")
        self.file = os.fdopen(fd, "wb")

    def write(self, data):
        if not data:
            return
        self.size += len(data)
        self.hasher.update(data)
        if self.join is not None:
            self.join_hasher.update(data)
        if self.memory is not None:
            if len(self.memory) + len(data) <= TEXT_IN_MEMORY:
                self.memory += data
                return
            self._open()
            self.file.write(self.memory)
            self.memory = None
        self.file.write(data)

    def finish(self, complete=True):
        self.complete = complete
        if self.file:
            self.file.close()
            self.file = None

    def text(self):
        return bytes(self.memory).decode("utf-8", "replace") if self.memory is not None else None

    def release(self):
        """Gives the join back; a piece that was not accepted is cut off it again."""
        self.finish(self.complete)
        if not self.accepted and os.path.exists(self.join.path):
            os.truncate(self.join.path, self.join_start)
        self.join.busy = False
        self.join = None

    def discard(self):
        self.finish(self.complete)
        if self.path and os.path.exists(self.path):
            os.unlink(self.path)
        self.path = None

    def log(self):
        entry = {"name": self.name, "filename": self.filename, "content_type": self.content_type,
                 "size": self.size, "sha256": self.hasher.hexdigest()}
        if self.filename_raw is not None and self.filename_raw != self.filename:
            entry["filename_raw"] = self.filename_raw
        if self.filename is not None:
            entry["header_block"] = self.header_block.decode("utf-8", "replace")
        if self.filename is None:
            entry["value"] = self.text()
        if not self.complete:
            entry["complete"] = False
        return entry


def parse_headers(block):
    headers = {}
    for line in block.decode("utf-8", "replace").split("\r\n"):
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    return headers


class MultipartParser:
    """Parses a multipart body incrementally from a reader into Parts, appended in order to
    the given list, which holds what was parsed so far also when reading stops half-way."""

    def __init__(self, reader, boundary, spool_dir, parts, choose_join=None):
        self.reader = reader
        self.choose_join = choose_join
        self.delim = b"\r\n--" + boundary
        self.spool_dir = spool_dir
        self.parts = parts
        self.buf = bytearray(b"\r\n")
        self.eof = False

    def _fill(self):
        data = self.reader.read(CHUNK)
        if data:
            self.buf += data
        else:
            self.eof = True

    def _find(self, pattern):
        """Index of pattern in the buffer, reading as needed; -1 at the end of the body."""
        start = 0
        while True:
            i = self.buf.find(pattern, start)
            if i >= 0 or self.eof:
                return i
            start = max(0, len(self.buf) - len(pattern) + 1)
            self._fill()

    def parse(self):
        i = self._find(self.delim)
        if i < 0:
            return self.parts
        del self.buf[:i + len(self.delim)]
        while True:
            while len(self.buf) < 2 and not self.eof:
                self._fill()
            if self.buf[:2] == b"--" or len(self.buf) < 2:
                return self.parts
            i = self._find(b"\r\n")
            if i < 0:
                return self.parts
            del self.buf[:i + 2]
            while len(self.buf) < 2 and not self.eof:
                self._fill()
            block = b""
            if self.buf[:2] == b"\r\n":
                headers = {}
                del self.buf[:2]
            else:
                i = self._find(b"\r\n\r\n")
                if i < 0 or i > HEADER_BLOCK_MAX:
                    return self.parts
                block = bytes(self.buf[:i])
                headers = parse_headers(block)
                del self.buf[:i + 4]
            part = Part(headers, self.spool_dir, self.choose_join, block)
            self.parts.append(part)
            self._data(part)
            if not part.complete:
                return self.parts

    def _data(self, part):
        keep = len(self.delim) - 1
        while True:
            i = self.buf.find(self.delim)
            if i >= 0:
                with memoryview(self.buf) as mv:
                    part.write(mv[:i])
                del self.buf[:i + len(self.delim)]
                part.finish(True)
                return
            if self.eof:
                part.write(bytes(self.buf))
                self.buf.clear()
                part.finish(False)
                return
            if len(self.buf) > keep:
                n = len(self.buf) - keep
                with memoryview(self.buf) as mv:
                    part.write(mv[:n])
                del self.buf[:n]
            self._fill()


# ---------------------------------------------------------------------------
# State

class Join:
    """A split file being put together from its pieces."""

    def __init__(self, path, fsize):
        self.path = path
        self.fsize = fsize
        self.size = 0
        self.hasher = hashlib.sha256()
        self.busy = False   # a piece is being written straight onto it


class State:
    def __init__(self, root, initial):
        self.lock = threading.RLock()
        self.root = root
        self.initial = initial
        self.spool = os.path.join(root, ".spool")
        self.host = None
        self.reset()

    def reset(self):
        with self.lock:
            for entry in os.listdir(self.root):
                if entry.startswith("m_") or entry == ".spool":
                    shutil.rmtree(os.path.join(self.root, entry), ignore_errors=True)
            os.makedirs(self.spool)
            self.cfg = copy.deepcopy(DEFAULTS)
            self.log = []
            self.index = 0
            self.path_index = {}
            self.sessions = {}
            self.failed_logins = {}
            self.stored = {}          # (member, dir, name) -> {"size", "sha256", "path"}
            self.pending = []         # [{"member", "dir", "name", "size", "sha256", "path"}]
            self.joins = {}           # (member, dir, full name) -> Join
            self.completed = set()    # (member, dir, full name) whose last piece arrived
            self.dropped = []         # pieces and joins refused, for the tests
            self.album_notices = []
            self.logins = 0
            if getattr(self, "member_server", None) is not None:
                self.member_server.refuse(0)
            self.configure(copy.deepcopy(self.initial))

    def configure(self, changes):
        with self.lock:
            for key, value in changes.items():
                if key == "members":
                    for member_id, member in value.items():
                        if member is None:
                            self.cfg["members"].pop(member_id, None)
                            continue
                        self.cfg["members"][member_id] = member
                        for e in member.get("existing", []):
                            data = e.get("content", "")
                            data = data.encode("utf-8") if isinstance(data, str) else bytes(data)
                            self._store_bytes(member_id, e.get("dir", ""), e["name"], data)
                elif key in DEFAULTS:
                    self.cfg[key] = value
                else:
                    raise ValueError("unknown configuration key %r" % key)

    def _file_path(self, member, directory, name):
        folder = os.path.join(self.root, disk_key("m_", member), disk_key("d_", directory))
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, disk_key("f_", name))

    def _store_bytes(self, member, directory, name, data):
        path = self._file_path(member, directory, name)
        with open(path, "wb") as f:
            f.write(data)
        self.stored[(member, directory, name)] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                                                  "path": path}

    def store(self, member, directory, name, spool_path, size, sha):
        path = self._file_path(member, directory, name)
        os.replace(spool_path, path)
        self.stored[(member, directory, name)] = {"size": size, "sha256": sha, "path": path}

    def spool_path(self, prefix):
        fd, path = tempfile.mkstemp(dir=self.spool, prefix=prefix)
        os.close(fd)
        return path

    def files(self):
        with self.lock:
            return [dict(member=k[0], dir=k[1], name=k[2], **v) for k, v in sorted(self.stored.items())]

    def stats(self):
        with self.lock:
            return {
                "album_notices": len(self.album_notices),
                "album_notice_dirs": [dict(member=m, dir=d) for m, d in self.album_notices],
                "pending": [{k: p[k] for k in ("member", "dir", "name", "size", "sha256")} for p in self.pending],
                "open_joins": [{"member": k[0], "dir": k[1], "file": k[2], "received": j.size, "fsize": j.fsize}
                               for k, j in sorted(self.joins.items())],
                "dropped": list(self.dropped),
                "logins": self.logins,
                "sessions": len(self.sessions),
            }

    # -- joins of split files -------------------------------------------------

    def close_upload(self, member, directory=None):
        """The end of an upload into a directory (None: every directory of the member):
        files still missing pieces there are incomplete and dropped."""
        errors = []
        for key in [k for k in self.joins if k[0] == member and directory in (None, k[1])]:
            join = self.joins.pop(key)
            os.unlink(join.path)
            message = "Incomplete file: %d of %d bytes received" % (join.size, join.fsize)
            self.dropped.append({"member": member, "dir": key[1], "file": key[2], "reason": message})
            errors.append((base_name(key[2]), message))
        self.completed = {k for k in self.completed if not (k[0] == member and directory in (None, k[1]))}
        return errors

    def take_pending(self, member, directory=None):
        """Removes and returns the pending files of a member (in one directory)."""
        taken = [p for p in self.pending if p["member"] == member and directory in (None, p["dir"])]
        self.pending = [p for p in self.pending if not (p["member"] == member and directory in (None, p["dir"]))]
        return taken

    def forget_member_uploads(self, member):
        """A login or a listing lies between uploads: nothing of an earlier upload stays open."""
        self.close_upload(member)
        for p in self.take_pending(member):
            os.unlink(p["path"])


class Handled(Exception):
    """The reply was sent (or the connection handled) in a special way."""


# ---------------------------------------------------------------------------
# HTTP

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, Nagle and delayed ACKs
    # hold every body back for ~40 ms.
    disable_nagle_algorithm = True
    server_version = "DrovikMemberService/1.0"
    state = None  # set by make_server

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("member_service: " + (fmt % args) + "\n")

    def handle_expect_100(self):
        if self.state.cfg.get("answer_expect", True):
            return super().handle_expect_100()
        return True

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_HEAD(self):
        self.send_error(405)

    # -- replies ------------------------------------------------------------

    def reply(self, status, body, content_type=XML_TYPE, headers=(), close=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def raw_reply(self, status, body, content_type, headers):
        lines = ["HTTP/1.1 %d %s" % (status, self.responses.get(status, ("",))[0]),
                 "Content-Type: " + content_type, "Content-Length: %d" % len(body)]
        lines += ["%s: %s" % kv for kv in headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body

    # -- dispatch -----------------------------------------------------------

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/_control/"):
            return self.control(url.path[len("/_control/"):])
        st = self.state
        with st.lock:
            st.index += 1
            index = st.index
            path_index = st.path_index[url.path] = st.path_index.get(url.path, 0) + 1
            fault = self.find_fault(url.path, index, path_index)
        entry = {"index": index, "path_index": path_index, "method": self.command, "path": url.path,
                 "query": url.query, "headers": self.header_dict(), "body_size": 0, "parts": [],
                 "complete": True, "fault": fault["mode"] if fault else None}
        parts = []  # every part read so far, also when reading stops half-way
        mode = fault["mode"] if fault else None
        if mode == "early":
            return self.answer_early(entry, fault)
        process = fault.get("process", mode in ("trickle", "short", "slow_read", "refuse", "hold")) if fault else True
        if mode == "hold":
            # The headers are read, the body not yet: what the client sends meanwhile
            # waits in the socket buffers, and the client waits for room.
            self.server.stopping.wait(float(fault.get("seconds", 2)))
        try:
            try:
                self.read_body(entry, fault, parts, process)
            except ResetNow:
                entry["complete"] = False
                self.add_log(entry, parts)
                self.server.reset_on_close(self.connection)
                self.close_connection = True
                return
            except (BodyError, ConnectionError, socket.timeout, ValueError) as e:
                entry["complete"] = False
                entry["error"] = str(e)
                self.add_log(entry, parts)
                self.close_connection = True
                return
            self.add_log(entry, parts)
            self.answer(url, parts, fault, process)
        finally:
            with st.lock:
                for p in parts:
                    if p.join is not None:
                        p.release()
            for p in parts:
                p.discard()

    def header_dict(self):
        headers = {}
        for k, v in self.headers.items():
            headers[k] = headers[k] + ", " + v if k in headers else v
        return headers

    def add_log(self, entry, parts):
        entry["parts"] = [p.log() for p in parts if p.name is not None or p.filename is not None]
        with self.state.lock:
            self.state.log.append(entry)

    def find_fault(self, path, index, path_index):
        for f in self.state.cfg["faults"]:
            if f.get("path", "*") == "*":
                if f.get("index") in (None, index):
                    return f
            elif f["path"] == path and f.get("index") in (None, path_index):
                return f
        return None

    def read_body(self, entry, fault, parts, process):
        """Reads the request body into parts (multipart: in order; a form: its fields)."""
        mode = fault["mode"] if fault else None
        chunked = "chunked" in self.headers.get("Transfer-Encoding", "").lower()
        try:
            length = max(0, int(self.headers.get("Content-Length", "0") or 0))
        except ValueError:
            length = 0
        reader = BodyReader(self.rfile, length, chunked,
                            rate=float(fault.get("bytes_per_second", 1024)) if mode == "slow_read" else None,
                            reset_after=int(fault.get("after_bytes", 0)) if mode == "reset" else None)
        try:
            ctype = self.headers.get("Content-Type", "")
            m = re.search(r'boundary=(?:"([^"]+)"|([^;\s]+))', ctype)
            if ctype.lower().startswith("multipart/") and m:
                choose = (lambda part: self.join_for(part, parts)) if process else None
                parser = MultipartParser(reader, (m.group(1) or m.group(2)).encode("latin-1"),
                                         self.state.spool, parts, choose)
                parser.parse()
                while reader.read():   # whatever follows the closing delimiter
                    pass
                return
            body = Part({}, self.state.spool)
            parts.append(body)
            while True:
                data = reader.read()
                if not data:
                    break
                body.write(data)
            body.finish()
            entry["body_sha256"] = body.hasher.hexdigest()
            if ctype.lower().startswith("application/x-www-form-urlencoded") and body.memory is not None:
                pairs = urllib.parse.parse_qsl(body.text(), keep_blank_values=True)
                parts.extend(text_part(k, v) for k, v in pairs)
            body.discard()
            parts.remove(body)
        finally:
            entry["body_size"] = reader.count

    # -- faults and normal answers --------------------------------------------

    def answer(self, url, parts, fault, process):
        mode = fault["mode"] if fault else None
        if mode == "close":
            # With "process" the request is done first (files stored, login made): the
            # work happened, only its reply never comes.
            if process:
                self.handle_request(url, parts)
            self.close_connection = True
            return
        if mode == "stall":
            self.close_connection = True
            self.server.stopping.wait(float(fault.get("seconds", 30)))
            return
        if process:
            status, body, ctype, headers = self.handle_request(url, parts)
        else:
            status, body, ctype, headers = 200, b"", XML_TYPE, []
        if mode == "status":
            status = int(fault.get("status", 500))
            body, ctype = html_page("Error %d" % status, "The service failed."), HTML_TYPE
        if fault and "body" in fault:
            body = fault_body(fault, self.state.host)
            ctype = fault.get("content_type", XML_TYPE)
            status = int(fault.get("status", status))
        if fault and "cookies" in fault:
            headers = list(headers) + fault_cookies(fault["cookies"])
        if mode == "trickle":
            data = self.raw_reply(status, body, ctype, headers + [("Connection", "close")])
            rate = float(fault.get("bytes_per_second", 1))
            end = time.monotonic() + float(fault.get("seconds", 30))
            self.close_connection = True
            start = 0
            if fault.get("headers_first"):
                # Status line and headers at once: only the body trickles, which is what
                # a speed rule that counts body bytes sees.
                start = data.index(b"\r\n\r\n") + 4
                self.wfile.write(data[:start])
            for i in range(start, len(data)):
                if time.monotonic() >= end or self.server.stopping.is_set():
                    return
                self.wfile.write(data[i:i + 1])
                time.sleep(1.0 / rate)
            return
        if mode == "refuse":
            # The queue is full before the reply goes out: the client's next connection
            # attempt already finds no answer.
            self.state.member_server.refuse(float(fault.get("seconds", 30)))
            self.reply(status, body, ctype, headers, close=True)
            return
        if mode == "trailers":
            self.send_trailer_flood(status, body, ctype, fault)
            return
        if mode == "short":
            missing = int(fault.get("missing", 100))
            data = self.raw_reply(status, body, ctype, headers + [("Connection", "close")])
            data = data.replace(b"Content-Length: %d\r\n" % len(body),
                                b"Content-Length: %d\r\n" % (len(body) + missing), 1)
            self.wfile.write(data)
            self.close_connection = True
            return
        self.reply(status, body, ctype, headers)

    def send_trailer_flood(self, status, body, ctype, fault):
        """A chunked reply whose trailer section never ends: trailer lines of "line_bytes"
        bytes each follow the last chunk until "bytes" are sent, "seconds" pass, or the
        client closes; then the blank line that ends the reply. "bytes" is rounded down to
        whole lines."""
        self.close_connection = True
        head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nTransfer-Encoding: chunked\r\n"
                "Trailer: X-Flood\r\nConnection: close\r\n\r\n"
                % (status, self.responses.get(status, ("",))[0], ctype)).encode("latin-1")
        chunk = (b"%x\r\n" % len(body)) + body + b"\r\n" if body else b""
        self.wfile.write(head + chunk + b"0\r\n")
        line = b"X-Flood: " + b"f" * max(0, int(fault.get("line_bytes", 1000)) - 11) + b"\r\n"
        batch = line * max(1, CHUNK // len(line))
        limit = int(fault.get("bytes", 1 << 40)) // len(line) * len(line)  # whole lines
        end = time.monotonic() + float(fault.get("seconds", 30))
        sent = 0
        try:
            while sent < limit and time.monotonic() < end and not self.server.stopping.is_set():
                data = batch[:limit - sent]
                self.wfile.write(data)
                sent += len(data)
            self.wfile.write(b"\r\n")
        except OSError:
            pass

    def answer_early(self, entry, fault):
        """Answers (and closes) before reading the request body; then reads and drops what
        the client still sends until it closes, so that the connection ends without a reset."""
        entry["complete"] = False
        entry["error"] = "answered before the body was read"
        self.add_log(entry, [])
        body = fault_body(fault, self.state.host) if "body" in fault else report([])[0]
        self.reply(int(fault.get("status", 200)), body, fault.get("content_type", XML_TYPE), close=True)
        # A pause before reading lets the client see the reply while its body is still going out.
        self.server.stopping.wait(float(fault.get("pause", 0.5)))
        self.connection.settimeout(10)
        try:
            while self.rfile.read1(CHUNK):
                pass
        except OSError:
            pass

    def handle_request(self, url, parts):
        """The service's own answer: (status, body, content type, extra headers)."""
        st = self.state
        cfg = st.cfg
        fields = [(p.name, p.text()) for p in parts if p.filename is None]
        if url.path == cfg["config_path"] and self.command == "GET":
            doc = cfg["config_document"]
            body = doc.replace("@HOST@", st.host).encode("utf-8") if doc is not None else config_document(st.host, cfg)
            return 200, body, XML_TYPE, []
        if url.path == cfg["login_path"]:
            if self.command == "GET":
                fields = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
            return self.login(dict(fields), browser=self.command == "GET")
        if url.path == cfg["upload_path"]:
            return (200,) + self.upload_script(parts) + ([],)
        if url.path == cfg["help_path"]:
            return 200, html_page("Drovik help", "Help for the upload client."), HTML_TYPE, []
        return 404, html_page("Not found", url.path), HTML_TYPE, []

    # -- login script -----------------------------------------------------------

    def login(self, fields, browser):
        st = self.state
        user, password = fields.get("Username"), fields.get("Password")
        with st.lock:
            if user is None or password is None or "ACTLOGIN" not in fields or (
                    not browser and "xml_response" not in fields):
                code = 1
            else:
                member = st.cfg["members"].get(user)
                limit = member.get("max_failed_logins") if member else None
                if member is None:
                    code = 4
                elif limit is not None and st.failed_logins.get(user, 0) >= limit:
                    code = 5
                elif member.get("login_code") is not None:
                    code = member["login_code"]
                elif member.get("password") != password:
                    st.failed_logins[user] = st.failed_logins.get(user, 0) + 1
                    code = 3
                else:
                    code = None
            headers = []
            if code is None:
                st.failed_logins.pop(user, None)
                token = secrets.token_hex(16)
                st.sessions[token] = user
                st.logins += 1
                st.forget_member_uploads(user)
                headers.append(("Set-Cookie", "%s=%s; Path=/; HttpOnly" % (SESSION_COOKIE, token)))
        if browser:
            text = "You are logged in." if code is None else "Login refused (code %s)." % code
            return 200, html_page("Member login", text), HTML_TYPE, headers
        return 200, login_reply(code), XML_TYPE, headers

    # -- upload script ------------------------------------------------------------

    def session_member(self):
        cookie = self.headers.get("Cookie", "")
        for item in cookie.split(";"):
            k, _, v = item.strip().partition("=")
            if k == SESSION_COOKIE and v in self.state.sessions:
                return self.state.sessions[v]
        return None

    def upload_script(self, parts):
        st = self.state
        first = {}
        for p in parts:
            if p.filename is None and p.name not in first:
                first[p.name] = p.text()
        suid = first.get("SUID")
        mode = first.get("mode")
        with st.lock:
            if st.cfg["require_session"] and (suid is None or self.session_member() != suid):
                return report([error_entry("", "Your login session has expired. Please log in again.")])
            if suid not in st.cfg["members"]:
                return report([error_entry("", "Unknown member.")])
            if mode == "Pellory":
                directory = first.get("destDir", "")
                st.album_notices.append((suid, directory))
                st.close_upload(suid, directory)
                return report([])
            if mode != "DrovikClient":
                return report([error_entry("", "Unknown mode.")])
            funct = first.get("funct")
            if funct is None:
                if st.cfg["listing_document"] is not None:
                    return st.cfg["listing_document"].replace("@HOST@", st.host).encode("utf-8"), XML_TYPE
                st.forget_member_uploads(suid)
                return listing_reply(st.cfg["members"][suid]), XML_TYPE
            if funct == "Upload":
                return self.upload_batch(suid, first.get("destDir"), parts)
            if funct == "Overwrite" and first.get("op") == "OverwriteSelected":
                return self.overwrite(suid, first.get("currentDir"), parts)
            return report([error_entry("", "Unknown function.")])

    def upload_batch(self, member, directory, parts):
        st = self.state
        if directory is None:
            return report([error_entry("", "No destination directory.")])
        existing, errors = [], []
        fsize = None
        for p in parts:
            if p.filename is None:
                if p.name == "fsize":
                    fsize = p.text()
                continue
            if p.name != "file":
                continue
            name = base_name(p.filename)
            given, fsize = fsize, None
            if not valid_base_name(name):
                errors.append(error_entry(name, "Invalid file name."))
                continue
            try:
                total = int(given)
            except (TypeError, ValueError):
                errors.append(error_entry(name, "File size missing or invalid."))
                continue
            if total < 0:
                errors.append(error_entry(name, "File size missing or invalid."))
                continue
            if total == 0:
                self.finish_file(member, directory, name, p.path, p.size, p.hasher.hexdigest(), existing)
                p.path = None
                continue
            message = self.add_piece(member, directory, p, total, existing)
            if message:
                st.dropped.append({"member": member, "dir": directory, "file": p.filename, "reason": message})
                errors.append(error_entry(name, message))
        if existing:
            return xml_document("drovik_existing", ["<file>%s</file>" % xml_text(n) for n in existing] + errors), \
                XML_TYPE
        return report(errors)

    def join_for(self, part, parts):
        """The open join that a file part may be written onto directly while it arrives:
        the next piece of a split file, in an upload batch of the member's own session.
        parts: the parts before this one."""
        st = self.state
        fields = {}
        for p in parts:
            if p.filename is None and p.name not in fields:
                fields[p.name] = p.text()
        if (part.name != "file" or not parts or parts[-1].name != "fsize" or parts[-1].filename is not None
                or fields.get("mode") != "DrovikClient" or fields.get("funct") != "Upload"):
            return None
        try:
            total = int(parts[-1].text())
        except (TypeError, ValueError):
            return None
        suid = fields.get("SUID")
        with st.lock:
            if (st.cfg["require_session"] and self.session_member() != suid) or suid not in st.cfg["members"]:
                return None
            join = st.joins.get((suid, fields.get("destDir"), part.filename))
            if join is None or join.busy or join.fsize != total:
                return None
            join.busy = True
            return join

    def add_piece(self, member, directory, part, total, existing):
        """Appends one piece to its file; returns an error message or None."""
        st = self.state
        key = (member, directory, part.filename)
        join = st.joins.get(key)
        if part.join is not None:
            if join is not part.join:
                return "The upload of this file was interrupted."
            join.size = part.join_start + part.size
            join.hasher = part.join_hasher
            part.accepted = True
        elif join is None:
            if key in st.completed:
                return "Piece out of order: the file was already complete."
            join = Join(part.path, total)
            join.size = part.size
            join.hasher = part.hasher.copy()
            part.path = None
            st.joins[key] = join
        else:
            if join.fsize != total:
                del st.joins[key]
                os.unlink(join.path)
                return "Piece out of order: the file size changed from %d to %d." % (join.fsize, total)
            with open(part.path, "rb") as src, open(join.path, "ab") as dst:
                while True:
                    data = src.read(CHUNK)
                    if not data:
                        break
                    join.hasher.update(data)
                    dst.write(data)
            join.size += part.size
        if join.size > join.fsize:
            del st.joins[key]
            os.unlink(join.path)
            return "Piece out of order: %d bytes received for a file of %d bytes." % (join.size, join.fsize)
        if join.size == join.fsize:
            del st.joins[key]
            st.completed.add(key)
            self.finish_file(member, directory, base_name(part.filename), join.path, join.size,
                             join.hasher.hexdigest(), existing)
        return None

    def finish_file(self, member, directory, name, path, size, sha, existing):
        """A whole file has arrived: stored, or held pending when the name exists."""
        st = self.state
        if (member, directory, name) in st.stored:
            pending = st.spool_path("pending")
            os.replace(path, pending)
            st.pending.append({"member": member, "dir": directory, "name": name, "size": size, "sha256": sha,
                               "path": pending})
            existing.append(name)
        else:
            st.store(member, directory, name, path, size, sha)

    def overwrite(self, member, directory, parts):
        st = self.state
        if directory is None:
            return report([error_entry("", "No current directory.")])
        named, chosen = [], {}
        for p in parts:
            if p.filename is None and p.name == "file":
                named.append(p.text())
            elif p.filename is None and p.name == "sFile":
                chosen[p.text()] = chosen.get(p.text(), 0) + 1
        errors = []
        here = st.take_pending(member, directory)
        for name in dict.fromkeys(named):
            count = named.count(name)
            candidates = [p for p in here if p["name"] == name]
            # The newest pending files of a name belong to this upload.
            use = candidates[-count:] if len(candidates) >= count else candidates
            if len(candidates) < count:
                errors.append(error_entry(name, "No uploaded file is waiting under this name."))
            for p in use:
                if chosen.get(name, 0) > 0:
                    chosen[name] -= 1
                    st.store(member, directory, name, p["path"], p["size"], p["sha256"])
                    p["path"] = ""
        for p in here:
            if p["path"] and os.path.exists(p["path"]):
                os.unlink(p["path"])
        errors += [error_entry(n, m) for n, m in st.close_upload(member, directory)]
        return report(errors)

    # -- control interface --------------------------------------------------------

    def control(self, what):
        st = self.state
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        try:
            if what == "reset" and self.command == "POST":
                st.reset()
                result = {"ok": True}
            elif what == "configure" and self.command == "POST":
                st.configure(json.loads(body.decode("utf-8") or "{}"))
                result = {"ok": True}
            elif what == "clear_log" and self.command == "POST":
                with st.lock:
                    st.log = []
                result = {"ok": True}
            elif what == "expire_sessions" and self.command == "POST":
                with st.lock:
                    st.sessions.clear()
                result = {"ok": True}
            elif what == "refuse" and self.command == "POST":
                seconds = float(json.loads(body.decode("utf-8") or "{}").get("seconds", 30))
                st.member_server.refuse(seconds)
                result = {"ok": True}
            elif what == "log":
                with st.lock:
                    result = sorted(st.log, key=lambda e: e["index"])
            elif what == "files":
                result = st.files()
            elif what == "stats":
                result = st.stats()
            elif what == "config":
                with st.lock:
                    result = copy.deepcopy(st.cfg)
            else:
                return self.reply(404, json.dumps({"error": "unknown control request"}).encode(), "application/json")
        except (ValueError, KeyError, TypeError) as e:
            return self.reply(400, json.dumps({"error": str(e)}).encode(), "application/json")
        self.reply(200, json.dumps(result).encode("utf-8"), "application/json")


def text_part(name, value):
    p = Part({"content-disposition": 'form-data; name="%s"' % form_escape(name)}, None)
    p.write(value.encode("utf-8"))
    p.finish()
    return p


def report(errors):
    return xml_document("drovik_report", errors), XML_TYPE


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.resets = set()
        self.resets_lock = threading.Lock()
        self.refuse_lock = threading.Lock()
        self.refusing_until = 0.0
        self.fillers = []

    def reset_on_close(self, sock):
        """Closes this connection with a reset instead of an orderly end."""
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        with self.resets_lock:
            self.resets.add(id(sock))

    def shutdown_request(self, request):
        with self.resets_lock:
            reset = id(request) in self.resets
            self.resets.discard(id(request))
        if reset:
            self.close_request(request)
        else:
            super().shutdown_request(request)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)

    # -- a host that never accepts ---------------------------------------------

    def refuse(self, seconds):
        """Accepts no connection for that long (0: from now on again). The accept queue is
        filled with connections of the service's own, so the kernel drops further
        connection attempts: to a client the host never answers, like a firewalled one."""
        with self.refuse_lock:
            self.refusing_until = time.monotonic() + seconds
            if seconds <= 0:
                return
            # The serving thread may have been about to accept one more: the queue is
            # topped up once it has had time to.
            for top_up in range(2):
                if top_up:
                    time.sleep(0.2)
                self._fill_accept_queue()

    def _fill_accept_queue(self):
        for _ in range(4096):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(self.server_address)
            _, writable, _ = select.select([], [s], [], 0.25)
            if not writable or s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                s.close()   # dropped: the queue is full
                return
            self.fillers.append(s)

    def get_request(self):
        while not self.stopping.is_set():
            with self.refuse_lock:
                if time.monotonic() >= self.refusing_until:
                    fillers, self.fillers = self.fillers, []
                    break
            time.sleep(0.02)
        else:
            fillers, self.fillers = self.fillers, []
        for s in fillers:
            s.close()
        return super().get_request()


def make_server(root, initial, port=0, verbose=False):
    state = State(root, initial)
    handler = type("BoundHandler", (Handler,), {"state": state})
    server = Server(("127.0.0.1", port), handler)
    server.verbose = verbose
    server.stopping = threading.Event()
    server.state = state
    state.host = "127.0.0.1:%d" % server.server_address[1]
    state.member_server = server
    return server


def make_control_server(server):
    """A second listener on its own port with the same handlers and state: control
    requests sent there still go through while the member port refuses connections."""
    handler = server.RequestHandlerClass
    control = Server(("127.0.0.1", 0), handler)
    control.verbose = server.verbose
    control.stopping = server.stopping
    control.state = server.state
    return control


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Local member service for the tests and the demo.")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--control-port-file",
                    help="also listen on a second port, written to this file, that never refuses")
    ap.add_argument("--root", help="where uploaded files are kept (default: a temporary folder)")
    ap.add_argument("--demo", action="store_true", help="a demo member X123456 with a small tree")
    ap.add_argument("--config", help="a JSON file with configuration keys applied at start and at reset")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)

    initial = {}
    if args.demo:
        initial["members"] = {"X123456": copy.deepcopy(DEMO_MEMBER)}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            extra = json.load(f)
        initial.setdefault("members", {}).update(extra.pop("members", {}))
        initial.update(extra)

    own_root = args.root is None
    root = tempfile.mkdtemp(prefix="member-service-") if own_root else os.path.abspath(args.root)
    os.makedirs(root, exist_ok=True)
    server = make_server(root, initial, args.port, args.verbose)
    port = server.server_address[1]

    control = make_control_server(server) if args.control_port_file else None

    def stop(signum, frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()
        if control:
            threading.Thread(target=control.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    if control:
        threading.Thread(target=control.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
        write_port_file(args.control_port_file, control.server_address[1])
    if args.port_file:
        write_port_file(args.port_file, port)
    print("PORT %d" % port, flush=True)
    if args.demo:
        print("Demo member X123456, password %s, on 127.0.0.1:%d" % (DEMO_PASSWORD, port), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
        if control:
            control.server_close()
        if own_root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
