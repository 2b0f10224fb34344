"""The stand-in service's own formats, read the way the client reads them."""

import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import member_service  # noqa: E402

UPLOAD = "/cgi-bin/Mossfield/FileUpload.cgi"
LOGIN = "/cgi-bin/login.cgi"
DIR = "/home/X123456/photos"


def multipart(fields):
    """fields: (name, value) for text parts or (name, (filename, bytes)) for file parts."""
    boundary = "----" + uuid.uuid4().hex
    out = bytearray()
    for name, value in fields:
        out += b"--" + boundary.encode() + b"\r\n"
        if isinstance(value, tuple):
            filename, data = value
            out += ('Content-Disposition: form-data; name="%s"; filename="%s"\r\n'
                    'Content-Type: application/octet-stream\r\n\r\n'
                    % (name, member_service.form_escape(filename))).encode()
            out += data
        else:
            out += ('Content-Disposition: form-data; name="%s"\r\n\r\n' % name).encode() + value.encode()
        out += b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return bytes(out), "multipart/form-data; boundary=" + boundary


def text_of(element):
    """An element's text as the client reads it: its first child's text, stripped."""
    return (element.text or "").strip()


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="member-service-test-")
        cls.server = member_service.make_server(cls.root, {})
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stopping.set()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.cookie = None
        self.control("reset")

    # -- helpers -------------------------------------------------------------

    def request(self, method, path, body=None, headers=None, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = dict(headers or {})
        if self.cookie:
            headers["Cookie"] = self.cookie
        try:
            conn.request(method, path, body=body, headers=headers)
            reply = conn.getresponse()
            data = reply.read()
        finally:
            conn.close()
        cookie = reply.getheader("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";")[0]
        return reply.status, reply.getheader("Content-Type"), data

    def control(self, what, payload=None):
        if what in ("log", "files", "stats", "config"):
            status, _, data = self.request("GET", "/_control/" + what)
        else:
            status, _, data = self.request("POST", "/_control/" + what, json.dumps(payload or {}).encode(),
                                           {"Content-Type": "application/json"})
        self.assertEqual(200, status, data)
        return json.loads(data)

    def post(self, path, fields, headers=None):
        body, ctype = multipart(fields)
        all_headers = {"Content-Type": ctype}
        all_headers.update(headers or {})
        return self.request("POST", path, body, all_headers)

    def xml(self, path, fields):
        status, ctype, data = self.post(path, fields)
        self.assertEqual(200, status)
        self.assertTrue(ctype.startswith("text/xml"))
        return ET.fromstring(data)

    def login(self, member="X123456", password="secret"):
        return self.xml(LOGIN, [("Username", member), ("Password", password), ("ACTLOGIN", "1"),
                                ("xml_response", "1")])

    def member(self, **extra):
        m = {"password": "secret", "upload_limit": "4096",
             "dirs": [{"path": "photos", "type": "dir_root", "upload_prefix": "/home/X123456/"}]}
        m.update(extra)
        self.control("configure", {"members": {"X123456": m}})

    def upload(self, items, directory=DIR):
        """items: (fsize, filename, bytes)."""
        fields = [("SUID", "X123456"), ("mode", "DrovikClient"), ("funct", "Upload"), ("destDir", directory)]
        for fsize, name, data in items:
            fields += [("fsize", str(fsize)), ("file", (name, data))]
        return self.xml(UPLOAD, fields)

    def start_upload(self, body, ctype):
        """A connection with the headers of an upload-script POST of body sent, and no body yet."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.putrequest("POST", UPLOAD)
        conn.putheader("Content-Type", ctype)
        conn.putheader("Content-Length", str(len(body)))
        conn.putheader("Cookie", self.cookie)
        conn.endheaders()
        return conn

    def stored(self):
        return {f["name"]: f for f in self.control("files")}

    # -- configuration document, login, listing ---------------------------------

    def test_configuration_document_points_at_the_scripts(self):
        status, _, data = self.request("GET", "/DrovikInfo.xml")
        self.assertEqual(200, status)
        root = ET.fromstring(data)
        urls = {e.get("type"): text_of(e) for e in root if e.tag == "url"}
        host = "http://127.0.0.1:%d" % self.port
        self.assertEqual(host + LOGIN, urls["login"])
        self.assertEqual(host + UPLOAD, urls["upload"])
        self.assertIn("help", urls)
        self.assertEqual("11", [text_of(e) for e in root if e.tag == "tool_id" and e.get("type") == "file_manager"][0])

        self.control("configure", {"config_path": "/elsewhere.xml",
                                   "config_document": '<c><url type="login">http://@HOST@/x</url></c>'})
        self.assertEqual(404, self.request("GET", "/DrovikInfo.xml")[0])
        status, _, data = self.request("GET", "/elsewhere.xml")
        self.assertEqual("http://127.0.0.1:%d/x" % self.port, text_of(ET.fromstring(data)[0]))

    def test_every_login_code_and_the_accepted_reply(self):
        self.member()
        for code in range(0, 9):
            self.control("configure", {"members": {"X%06d" % code: {"password": "p", "login_code": code}}})
            root = self.login("X%06d" % code, "p")
            self.assertEqual("no", text_of(root.find("authenticated")))
            self.assertEqual(str(code), text_of(root.find("reason/code")))
        self.assertEqual("3", text_of(self.login("X123456", "wrong").find("reason/code")))
        self.assertEqual("4", text_of(self.login("X999999", "secret").find("reason/code")))
        missing = self.xml(LOGIN, [("Username", "X123456"), ("Password", "secret")])
        self.assertEqual("1", text_of(missing.find("reason/code")))
        self.assertIsNone(self.cookie)
        root = self.login()
        self.assertEqual("yes", text_of(root.find("authenticated")))
        self.assertIsNone(root.find("reason"))
        self.assertTrue(self.cookie.startswith("DROVIKSESSION="))

    def test_too_many_failed_logins(self):
        self.member(max_failed_logins=2)
        codes = [text_of(self.login("X123456", pw).find("reason/code")) for pw in ("a", "b", "secret")]
        self.assertEqual(["3", "3", "5"], codes)

    def test_listing_needs_the_session_of_the_same_member(self):
        self.member(dirs=[{"path": "photos", "type": "dir_root", "upload_prefix": "/home/X123456/", "title": "P"},
                          {"path": "photos/2024", "type": "album"},
                          {"path": "plain"}], upload_limit=" 12ab")
        listing = [("SUID", "X123456"), ("mode", "DrovikClient")]
        root = self.xml(UPLOAD, listing)
        self.assertEqual("drovik_report", root.tag)
        self.assertIsNone(root.find("upload_limit"))
        self.assertTrue(text_of(root.find("error/message")))

        self.login()
        self.control("configure", {"members": {"X654321": {"password": "x"}}})
        self.assertEqual("drovik_report", self.xml(UPLOAD, [("SUID", "X654321"), ("mode", "DrovikClient")]).tag)

        root = self.xml(UPLOAD, listing)
        self.assertEqual(" 12ab", root.find("upload_limit").text)
        dirs = [(text_of(d), d.get("type"), d.get("upload_prefix"), d.get("title")) for d in root.findall("dir")]
        self.assertEqual([("photos", "dir_root", "/home/X123456/", "P"), ("photos/2024", "album", None, None),
                          ("plain", None, None, None)], dirs)

        self.control("expire_sessions")
        self.assertEqual("drovik_report", self.xml(UPLOAD, listing).tag)

    # -- uploads ----------------------------------------------------------------

    def test_whole_files_are_stored_by_sanitised_base_name(self):
        self.member()
        self.login()
        names = ["/home/me/pics/a.jpg", "C:\\Users\\me\\b.png", "../../../etc/c.txt", "d\\..\\e.txt"]
        root = self.upload([(0, n, n.encode()) for n in names] + [(0, "/x/..", b"no"), (0, "dir/", b"no")])
        self.assertEqual("drovik_report", root.tag)
        bad = [text_of(e.find("file")) for e in root.findall("error")]
        self.assertEqual(["..", ""], bad)
        files = self.stored()
        self.assertEqual({"a.jpg", "b.png", "c.txt", "e.txt"}, set(files))
        for n in names:
            f = files[member_service.base_name(n)]
            self.assertEqual(hashlib.sha256(n.encode()).hexdigest(), f["sha256"])
            real = os.path.realpath(f["path"])
            self.assertTrue(real.startswith(os.path.realpath(self.root) + os.sep), real)
            with open(real, "rb") as fh:
                self.assertEqual(n.encode(), fh.read())

    def test_destination_never_leaves_the_root(self):
        self.member()
        self.login()
        for directory in ("../../outside", "/", "", "..", "a/../../b"):
            self.assertEqual("drovik_report", self.upload([(0, "f.txt", b"x")], directory).tag)
        for f in self.control("files"):
            real = os.path.realpath(f["path"])
            self.assertTrue(real.startswith(os.path.realpath(self.root) + os.sep), real)
        self.assertEqual(5, len(self.control("files")))

    def test_pieces_are_joined_in_arrival_order(self):
        self.member()
        self.login()
        data = os.urandom(5000)
        other = os.urandom(3000)
        # Two files of one name from different folders, interleaved.
        self.upload([(5000, "/a/x.bin", data[:2048]), (3000, "/b/x.bin", other[:2048])])
        self.assertEqual({}, self.stored())
        self.assertEqual(2, len(self.control("stats")["open_joins"]))
        root = self.upload([(5000, "/a/x.bin", data[2048:4096]), (3000, "/b/x.bin", other[2048:]),
                            (5000, "/a/x.bin", data[4096:])])
        # /b/x.bin completed first; /a/x.bin then found its name taken.
        self.assertEqual("drovik_existing", root.tag)
        self.assertEqual(["x.bin"], [text_of(f) for f in root.findall("file")])
        self.assertEqual(hashlib.sha256(other).hexdigest(), self.stored()["x.bin"]["sha256"])
        pending = self.control("stats")["pending"]
        self.assertEqual([hashlib.sha256(data).hexdigest()], [p["sha256"] for p in pending])

    def test_pieces_that_do_not_add_up_are_errors(self):
        self.member()
        self.login()
        # More than fsize.
        root = self.upload([(3000, "/a/over.bin", b"o" * 2048), (3000, "/a/over.bin", b"o" * 2048)])
        self.assertEqual(["over.bin"], [text_of(e.find("file")) for e in root.findall("error")])
        # A piece for a file that already completed.
        root = self.upload([(10, "/a/done.bin", b"d" * 10), (10, "/a/done.bin", b"d" * 4)])
        self.assertEqual(["done.bin"], [text_of(e.find("file")) for e in root.findall("error")])
        # Missing bytes at the end of the upload: the album notice closes it.
        self.upload([(4000, "/a/short.bin", b"s" * 2048)])
        notice = self.xml(UPLOAD, [("SUID", "X123456"), ("mode", "Pellory"), ("successfulUploads", "1"),
                                   ("destDir", DIR)])
        self.assertEqual("drovik_report", notice.tag)
        self.assertEqual({"done.bin"}, set(self.stored()))
        stats = self.control("stats")
        self.assertEqual(1, stats["album_notices"])
        self.assertEqual([], stats["open_joins"])
        self.assertEqual(["/a/over.bin", "/a/done.bin", "/a/short.bin"], [d["file"] for d in stats["dropped"]])

    def test_a_piece_cut_off_leaves_its_file_as_it_was(self):
        self.member()
        self.login()
        data = os.urandom(300000)
        self.upload([(len(data), "/a/cut.bin", data[:100000])])
        # The client gives up in the middle of the next piece.
        body, ctype = multipart([("SUID", "X123456"), ("mode", "DrovikClient"), ("funct", "Upload"),
                                 ("destDir", DIR), ("fsize", str(len(data))), ("file", ("/a/cut.bin", data[100000:]))])
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.putrequest("POST", UPLOAD)
        for k, v in (("Content-Type", ctype), ("Content-Length", str(len(body))), ("Cookie", self.cookie)):
            conn.putheader(k, v)
        conn.endheaders()
        conn.send(body[:150000])
        conn.close()
        cut = self.wait_for_log(3)[-1]
        self.assertFalse(cut["complete"])
        self.assertEqual(("file", False), (cut["parts"][-1]["name"], cut["parts"][-1]["complete"]))
        self.assertEqual([100000], [j["received"] for j in self.control("stats")["open_joins"]])
        self.assertEqual("drovik_report", self.upload([(len(data), "/a/cut.bin", data[100000:])]).tag)
        stored = self.stored()["cut.bin"]
        self.assertEqual(hashlib.sha256(data).hexdigest(), stored["sha256"])
        with open(stored["path"], "rb") as f:
            self.assertEqual(data, f.read())

    def test_existing_files_wait_for_the_overwrite_request(self):
        self.member(existing=[{"dir": DIR, "name": "a.jpg", "content": "old a"},
                              {"dir": DIR, "name": "c.jpg", "content": "old c"}])
        self.login()
        root = self.upload([(0, "/p/a.jpg", b"new a"), (0, "/p/b.jpg", b"new b"), (0, "/p/c.jpg", b"new c")])
        self.assertEqual("drovik_existing", root.tag)
        self.assertEqual(["a.jpg", "c.jpg"], [text_of(f) for f in root.findall("file")])
        self.assertEqual(hashlib.sha256(b"old a").hexdigest(), self.stored()["a.jpg"]["sha256"])
        self.assertEqual(2, len(self.control("stats")["pending"]))

        reply = self.xml(UPLOAD, [("file", "c.jpg"), ("sFile", "c.jpg"), ("file", "a.jpg"), ("SUID", "X123456"),
                                  ("mode", "DrovikClient"), ("funct", "Overwrite"), ("op", "OverwriteSelected"),
                                  ("currentDir", DIR)])
        self.assertEqual([], reply.findall("error"))
        files = self.stored()
        self.assertEqual(hashlib.sha256(b"old a").hexdigest(), files["a.jpg"]["sha256"])
        self.assertEqual(hashlib.sha256(b"new b").hexdigest(), files["b.jpg"]["sha256"])
        self.assertEqual(hashlib.sha256(b"new c").hexdigest(), files["c.jpg"]["sha256"])
        self.assertEqual([], self.control("stats")["pending"])

        # A name with nothing waiting is an error entry.
        reply = self.xml(UPLOAD, [("file", "z.jpg"), ("sFile", "z.jpg"), ("SUID", "X123456"),
                                  ("mode", "DrovikClient"), ("funct", "Overwrite"), ("op", "OverwriteSelected"),
                                  ("currentDir", DIR)])
        self.assertEqual(["z.jpg"], [text_of(e.find("file")) for e in reply.findall("error")])

    # -- log ----------------------------------------------------------------------

    def test_log_keeps_parts_in_order_with_repeated_names(self):
        self.member()
        self.login()
        self.control("clear_log")
        self.upload([(0, "/p/one.txt", b"1"), (0, "/p/two.txt", b"22")])
        log = self.control("log")
        self.assertEqual(1, len(log))
        entry = log[0]
        self.assertEqual(("POST", UPLOAD), (entry["method"], entry["path"]))
        self.assertIn("DROVIKSESSION=", entry["headers"]["Cookie"])
        self.assertTrue(entry["headers"]["Content-Type"].startswith("multipart/form-data"))
        names = [p["name"] for p in entry["parts"]]
        self.assertEqual(["SUID", "mode", "funct", "destDir", "fsize", "file", "fsize", "file"], names)
        two = entry["parts"][7]
        self.assertEqual(("/p/two.txt", "application/octet-stream", 2), (two["filename"], two["content_type"],
                                                                          two["size"]))
        self.assertEqual(hashlib.sha256(b"22").hexdigest(), two["sha256"])
        self.assertNotIn("value", two)
        self.assertEqual("0", entry["parts"][6]["value"])

    def test_escaped_file_names_are_read_exactly(self):
        """Quote and backslash come backslash-escaped; a percent sign is only a percent sign."""
        cases = [
            ('form-data; name="file"; filename="100%22.jpg"', "file", "100%22.jpg"),
            ('form-data; name="file"; filename="100\\".jpg"', "file", '100".jpg'),
            ('form-data; name="file"; filename="C:\\\\x\\\\a.jpg"', "file", "C:\\x\\a.jpg"),
            ('form-data; name="f\\"x"; filename="a\\\\\\"; b=c.jpg"', 'f"x', 'a\\"; b=c.jpg'),
            ('form-data; name="file"; filename="%0A%0D"', "file", "%0A%0D"),
        ]
        for value, name, filename in cases:
            params = member_service.parse_disposition(value)
            self.assertEqual((name, filename), (member_service.form_unescape(params["name"]),
                                                member_service.form_unescape(params["filename"])), value)
            self.assertEqual(filename, member_service.form_unescape(member_service.form_escape(filename)))

        self.member()
        self.login()
        self.control("clear_log")
        names = ["/p/100%22.jpg", '/p/100".jpg', '/p/a\\"b%5C.txt']
        self.upload([(0, n, b"x") for n in names])
        parts = self.control("log")[-1]["parts"]
        self.assertEqual(names, [p["filename"] for p in parts if p["name"] == "file"])
        self.assertEqual([None, '/p/100\\".jpg', '/p/a\\\\\\"b%5C.txt'],
                         [p.get("filename_raw") for p in parts if p["name"] == "file"])
        # Stored by base name: the text after the last "/" or "\\".
        self.assertEqual({"100%22.jpg", '100".jpg', '"b%5C.txt'}, set(self.stored()))

    def test_expect_header_is_answered_and_logged(self):
        self.member()
        self.login()
        body, ctype = multipart([("SUID", "X123456"), ("mode", "DrovikClient")])
        status, _, data = self.request("POST", UPLOAD, body, {"Content-Type": ctype, "Expect": "100-continue"})
        self.assertEqual(200, status)
        self.assertEqual("100-continue", self.control("log")[-1]["headers"]["Expect"])

    # -- faults -----------------------------------------------------------------------

    def test_fault_modes(self):
        self.member()
        self.login()
        listing = [("SUID", "X123456"), ("mode", "DrovikClient")]
        self.control("configure", {"faults": [
            {"path": UPLOAD, "index": 1, "mode": "status", "status": 503},
            {"path": UPLOAD, "index": 2, "mode": "body", "body": "<a>x\u0000y</a>"},
            {"path": UPLOAD, "index": 3, "mode": "close"},
            {"path": UPLOAD, "index": 4, "mode": "short"},
        ]})
        self.assertEqual(503, self.post(UPLOAD, listing)[0])
        self.assertEqual(b"<a>x\x00y</a>", self.post(UPLOAD, listing)[2])
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.post(UPLOAD, listing)
        with self.assertRaises(http.client.IncompleteRead):
            self.post(UPLOAD, listing)
        self.assertEqual(200, self.post(UPLOAD, listing)[0])
        log = self.control("log")
        self.assertEqual(["status", "body", "close", "short", None], [e["fault"] for e in log[-5:]])

    def test_close_after_the_work_and_cookie_floods(self):
        self.member()
        self.login()
        self.control("configure", {"faults": [
            {"path": UPLOAD, "index": 1, "mode": "close", "process": True},
            {"path": "/c", "index": None, "mode": "body", "body": "<ok/>",
             "cookies": {"count": 3, "bytes": 100, "path": "/x"}}]})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.upload([(0, "a.jpg", b"stored, never answered")])
        self.assertEqual({"a.jpg"}, set(self.stored()))
        self.assertEqual("close", self.control("log")[-1]["fault"])

        def cookies():
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            try:
                conn.request("GET", "/c")
                reply = conn.getresponse()
                reply.read()
                return reply.msg.get_all("Set-Cookie")
            finally:
                conn.close()
        first, second = cookies(), cookies()
        self.assertEqual(3, len(first))
        self.assertTrue(all(len(c) == 100 and c.endswith("; Path=/x") for c in first), first)
        names = {c.partition("=")[0] for c in first + second}
        self.assertEqual(6, len(names), "every reply names its cookies anew")


    def raw_get(self, path, wait=5.0):
        """The raw bytes of a GET's reply, read for up to wait seconds or until the close."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=wait)
        try:
            sock.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
            data = b""
            end = time.monotonic() + wait
            while time.monotonic() < end:
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                data += chunk
            return data
        finally:
            sock.close()

    def test_trailers_and_a_body_that_trickles_after_its_headers(self):
        self.control("configure", {"faults": [
            {"path": "/t", "index": 1, "mode": "trailers", "body": "<r/>", "bytes": 3500, "line_bytes": 1000},
            {"path": "/s", "index": 1, "mode": "trickle", "headers_first": True, "bytes_per_second": 4,
             "body": "abcdefgh", "seconds": 1}]})
        data = self.raw_get("/t")
        head, _, rest = data.partition(b"\r\n\r\n")
        self.assertIn(b"Transfer-Encoding: chunked", head)
        self.assertTrue(rest.startswith(b"4\r\n<r/>\r\n0\r\n"), rest[:40])
        trailers = rest[len(b"4\r\n<r/>\r\n0\r\n"):]
        self.assertEqual(3, trailers.count(b"X-Flood: "))
        self.assertTrue(all(len(line) == 998 for line in trailers.split(b"\r\n")[:3]))
        self.assertTrue(trailers.endswith(b"\r\n\r\n"))

        data = self.raw_get("/s")
        head, sep, body = data.partition(b"\r\n\r\n")
        self.assertEqual(b"\r\n\r\n", sep)
        self.assertIn(b"Content-Length: 8", head)
        self.assertTrue(0 < len(body) < 8, body)   # cut off after a second at 4 bytes a second

    def test_generated_fault_bodies(self):
        self.control("configure", {"faults": [
            {"path": "/x", "index": 1, "mode": "body", "head": "<r>", "body": "<d>@N@</d>", "repeat": 3,
             "tail": "</r>"},
            {"path": "/x", "index": 2, "mode": "body", "head": "[", "body": "ab", "repeat": 2},
            {"path": "/x", "index": 3, "mode": "body", "body": "<a/>", "repeat": 0}]})
        self.assertEqual(b"<r><d>0</d><d>1</d><d>2</d></r>", self.request("GET", "/x")[2])
        self.assertEqual(b"[abab", self.request("GET", "/x")[2])
        self.assertEqual(b"", self.request("GET", "/x")[2])

    def test_faults_while_the_body_is_read(self):
        """A reset and an abandoned slow read are logged as incomplete, as far as they were read."""
        self.member()
        self.login()
        data = os.urandom(200000)
        body, ctype = multipart([("SUID", "X123456"), ("mode", "DrovikClient"), ("funct", "Upload"),
                                 ("destDir", DIR), ("fsize", "0"), ("file", ("/p/big.bin", data))])
        self.control("configure", {"faults": [
            {"path": UPLOAD, "index": 1, "mode": "reset", "after_bytes": 1000},
            {"path": UPLOAD, "index": 2, "mode": "slow_read", "bytes_per_second": 20000},
            {"path": UPLOAD, "index": 3, "mode": "stall", "seconds": 5},
        ]})
        self.control("clear_log")
        with self.assertRaises((ConnectionError, http.client.HTTPException)):
            self.request("POST", UPLOAD, body, {"Content-Type": ctype})

        # The client gives up half-way through a slow read.
        conn = self.start_upload(body, ctype)
        conn.send(body[:50000])
        conn.close()

        with self.assertRaises(TimeoutError):
            self.request("POST", UPLOAD, body, {"Content-Type": ctype}, timeout=1)

        log = self.wait_for_log(3)
        reset, abandoned, stalled = log
        self.assertEqual(("reset", False, 1000), (reset["fault"], reset["complete"], reset["body_size"]))
        self.assertEqual(["SUID", "mode", "funct", "destDir", "fsize", "file"], [p["name"] for p in reset["parts"]][:6])
        self.assertEqual(("slow_read", False, 50000),
                         (abandoned["fault"], abandoned["complete"], abandoned["body_size"]))
        self.assertFalse(abandoned["parts"][-1].get("complete", True))
        self.assertEqual(("stall", True, len(body)), (stalled["fault"], stalled["complete"], stalled["body_size"]))
        self.assertEqual({}, self.stored())

    def test_hold_reads_the_body_only_after_its_time(self):
        """A held request is read, logged and stored only once the hold is over."""
        self.member()
        self.login()
        self.control("configure", {"faults": [{"path": UPLOAD, "index": 1, "mode": "hold", "seconds": 0.5}]})
        self.control("clear_log")
        data = os.urandom(100000)
        body, ctype = multipart([("SUID", "X123456"), ("mode", "DrovikClient"), ("funct", "Upload"),
                                 ("destDir", DIR), ("fsize", "0"), ("file", ("/p/held.bin", data))])
        conn = self.start_upload(body, ctype)
        conn.send(body)
        time.sleep(0.2)
        self.assertEqual([], self.control("log"), "nothing is read during the hold")
        reply = conn.getresponse()
        self.assertEqual(200, reply.status)
        reply.read()
        conn.close()
        entry = self.control("log")[-1]
        self.assertEqual(("hold", True, len(body)), (entry["fault"], entry["complete"], entry["body_size"]))
        self.assertEqual(hashlib.sha256(data).hexdigest(), self.stored()["held.bin"]["sha256"])

    def test_early_answer_comes_before_the_body_is_read(self):
        self.member()
        self.login()
        self.control("configure", {"faults": [{"path": UPLOAD, "index": 1, "mode": "early", "pause": 0.2}]})
        self.control("clear_log")
        body, ctype = multipart([("SUID", "X123456"), ("mode", "DrovikClient"), ("funct", "Upload"),
                                 ("destDir", DIR), ("fsize", "0"), ("file", ("/p/big.bin", b"x" * 100000))])
        conn = self.start_upload(body, ctype)
        conn.send(body[:100])   # the reply comes with most of the body still unsent
        reply = conn.getresponse()
        self.assertEqual((200, "close"), (reply.status, reply.getheader("Connection")))
        self.assertEqual("drovik_report", ET.fromstring(reply.read()).tag)
        conn.send(body[100:])   # read and dropped: the connection ends without a reset
        conn.close()
        entry = self.control("log")[-1]
        self.assertEqual(("early", False, []), (entry["fault"], entry["complete"], entry["parts"]))
        self.assertEqual({}, self.stored())
        # The next request is answered as usual.
        self.assertEqual("drovik_report", self.upload([(0, "/p/a.txt", b"a")]).tag)
        self.assertEqual(["a.txt"], list(self.stored()))

    def wait_for_log(self, count, seconds=10):
        deadline = time.monotonic() + seconds
        while True:
            log = self.control("log")
            if len(log) >= count or time.monotonic() > deadline:
                return log
            time.sleep(0.05)



class StandaloneTest(unittest.TestCase):
    def test_a_refusing_member_port_drops_connections_while_control_goes_on(self):
        root = tempfile.mkdtemp(prefix="member-service-refuse-")
        server = member_service.make_server(root, {})
        control = member_service.make_control_server(server)
        threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
                   for s in (server, control)]
        for t in threads:
            t.start()

        def call(port, method, path, body=None):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            try:
                conn.request(method, path, body)
                reply = conn.getresponse()
                return reply.status, reply.getheader("Connection"), reply.read()
            finally:
                conn.close()

        def connects(port, wait=1.0):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=wait).close()
                return True
            except OSError:
                return False

        try:
            member, ctl = server.server_address[1], control.server_address[1]
            call(ctl, "POST", "/_control/configure",
                 json.dumps({"faults": [{"path": "/DrovikInfo.xml", "index": 1, "mode": "refuse"}]}))
            status, connection, data = call(member, "GET", "/DrovikInfo.xml")
            self.assertEqual((200, "close"), (status, connection))
            self.assertIn(b"drovik_info", data)
            self.assertFalse(connects(member))
            self.assertEqual(1, len(json.loads(call(ctl, "GET", "/_control/log")[2])))
            call(ctl, "POST", "/_control/reset")
            self.assertTrue(connects(member, 5.0))  # a dropped SYN is sent again after 1 s
            self.assertEqual(200, call(member, "GET", "/DrovikInfo.xml")[0])

            call(ctl, "POST", "/_control/refuse", json.dumps({"seconds": 1}))
            self.assertFalse(connects(member))
            time.sleep(1.0)
            self.assertEqual(200, call(member, "GET", "/DrovikInfo.xml")[0])
        finally:
            server.stopping.set()
            for s in (server, control):
                s.shutdown()
                s.server_close()
            shutil.rmtree(root, ignore_errors=True)

    def test_demo_member_logs_in_and_lists_its_tree(self):
        folder = tempfile.mkdtemp(prefix="member-service-demo-")
        port_file = os.path.join(folder, "port")
        proc = subprocess.Popen([sys.executable, member_service.__file__, "--demo", "--port-file", port_file,
                                 "--root", os.path.join(folder, "root")], stdout=subprocess.PIPE, text=True)
        try:
            first = proc.stdout.readline()
            with open(port_file) as f:
                port = int(f.read())
            self.assertEqual("PORT %d\n" % port, first)
            self.assertIn("demo1234", proc.stdout.readline())
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            body, ctype = multipart([("Username", "X123456"), ("Password", "demo1234"), ("ACTLOGIN", "1"),
                                     ("xml_response", "1")])
            conn.request("POST", LOGIN, body, {"Content-Type": ctype})
            reply = conn.getresponse()
            self.assertEqual("yes", text_of(ET.fromstring(reply.read()).find("authenticated")))
            cookie = reply.getheader("Set-Cookie").split(";")[0]
            body, ctype = multipart([("SUID", "X123456"), ("mode", "DrovikClient")])
            conn.request("POST", UPLOAD, body, {"Content-Type": ctype, "Cookie": cookie})
            listing = ET.fromstring(conn.getresponse().read())
            conn.close()
            self.assertEqual("2097152", text_of(listing.find("upload_limit")))
            types = {d.get("type") for d in listing.findall("dir")}
            self.assertEqual({"dir_root", "dir", "album_root", "album"}, types)
        finally:
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(0, proc.wait(timeout=10))
            proc.stdout.close()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
